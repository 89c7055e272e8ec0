// TFileRec: one 512-byte directory entry of the container, and the file
// times it carries.
//
// Layout, little-endian:
//
//   offset  size  type     meaning
//   0       4     int32    first map page of the file; -1 = no pages
//   4       8     int64    file size in bytes
//   12      8     uint64   creation time (FILETIME, UTC)
//   20      8     uint64   last write time (FILETIME, UTC)
//   28      8     uint64   last access time (FILETIME, UTC)
//   36      4     uint32   attributes: 0 file, 16 directory
//   40      4     int32    index of the parent directory's entry; -1 = root
//   44      4     -        zero
//   48      172   bytes    the file's own password record; zero when none
//   220     1     uint8    1 = directory
//   221     1     uint8    1 = deleted (free slot)
//   222     1     uint8    1 = the file has its own password
//   223     1     -        zero
//   224     260   char[]   name without path (Windows-1252), zero-terminated, <= 259
//   484     28    -        zero
//
// Example: a root file "a.dat" of 10 bytes with map page 5 starts
// 05 00 00 00, 0A 00 .. 00, three FILETIMEs, 00 00 00 00, FF FF FF FF, ...,
// and has "a.dat" followed by zeros at 224.
//
// FILETIME counts 100-ns intervals since 1601-01-01 UTC.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "edb/crypto/password_record.h"

namespace gl::edb {

constexpr size_t kDirEntrySize = 512;
constexpr size_t kMaxNameLength = 259;
constexpr uint32_t kAttrDirectory = 16;

struct TFileRec {
  static constexpr size_t kSize = kDirEntrySize;
  int32_t firstMapPageNo = -1;
  int64_t size = 0;
  uint64_t creationTime = 0;
  uint64_t lastWriteTime = 0;
  uint64_t lastAccessTime = 0;
  uint32_t attributes = 0;
  int32_t parentID = -1;
  std::array<uint8_t, kPasswordRecordSize> passwordRecord{};
  uint8_t isDirectory = 0;
  uint8_t deleted = 0;
  uint8_t hasPassword = 0;
  std::string fileName;

  void Encode(uint8_t* out) const;  // writes kSize bytes
  static TFileRec Decode(const uint8_t* bytes);
};
static_assert(TFileRec::kSize == 224 + 260 + 28);

// Now, from the local clock rounded down to the two seconds of a DOS
// date/time, as a UTC FILETIME.
uint64_t NowFileTime();
// A UTC FILETIME as a local DOS date/time (date in the high word).
int32_t FileTimeToLocalDosDateTime(uint64_t fileTime);

}  // namespace gl::edb
