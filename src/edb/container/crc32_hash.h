// TCrc32Hash: CRC-32 of a buffer rendered as MIME Base64 text (8 characters),
// the engine's checksum text of BLOB values.
#pragma once

#include <string>

#include "dataset/coding.h"

namespace gl::edb {

struct TCrc32Hash {
  static uint32_t Crc32(ConstByteSpan data);
  static std::string DigestText(ConstByteSpan data);
};

}  // namespace gl::edb
