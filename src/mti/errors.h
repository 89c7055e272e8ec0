// Exceptions of the .mti engine. All derive from EDatabaseError, so a
// failure inside Post, Edit or Delete reaches the caller as the cursor's
// error class with the engine's own message text.
#pragma once

#include <string>

#include "dataset/errors.h"

namespace gl::mti {

// Base of the engine's own errors.
class EMTBError : public EDatabaseError {
 public:
  using EDatabaseError::EDatabaseError;
};

// Table structure, table operations and index errors.
class EMiniTbDBError : public EMTBError {
 public:
  using EMTBError::EMTBError;
};

// Data file (".MTD") and record cache errors.
class EMiniTbRecMgrError : public EMTBError {
 public:
  using EMTBError::EMTBError;
};

// Memo file (".blb") errors.
class EBlobError : public EMTBError {
 public:
  using EMTBError::EMTBError;
};

// A post that would store a second record with the same primary key.
class EDuplicateKeyError : public EMiniTbDBError {
 public:
  using EMiniTbDBError::EMiniTbDBError;
};

// Message texts used in more than one file.
inline constexpr const char* kMsgInternalTableOps = "Internal error in table operations";
inline constexpr const char* kMsgTableCorrupted = "Internal error in table - table may be corrupted";
inline constexpr const char* kMsgIndexCorrupted = "Index structure may be corrupted. Suggest rebuild";
inline constexpr const char* kMsgBlobError = "Internal error in blob access";
inline constexpr const char* kMsgMtdIo = "I/O error on mtd file";
inline constexpr const char* kMsgCacheInvalid = "Internal error - record cache is invalid";
inline constexpr const char* kMsgDuplicateKey = "Key violation due to duplicate record.";
inline constexpr const char* kMsgRangeEmpty = "Current range is empty";

}  // namespace gl::mti
