// TCrc32Hash: CRC-32 of a buffer rendered as MIME Base64 text (8 characters),
// the engine's checksum text of BLOB values.
//
// CRC-32 is the zlib/zip CRC (reflected polynomial 0xEDB88320, initial value
// and final complement 0xFFFFFFFF). The digest is its 4 bytes, least
// significant first, in Base64 with the RFC 2045 alphabet and "=" padding,
// without line breaks. Example: the empty buffer has CRC 0 and the text
// "AAAAAA=="; the byte 0x49 has CRC 0xDD0216B9, bytes B9 16 02 DD, "uRYC3Q==".
#pragma once

#include <string>

#include "dataset/coding.h"

namespace gl::edb {

struct TCrc32Hash {
  static uint32_t Crc32(ConstByteSpan data);
  static std::string DigestText(ConstByteSpan data);
  // The text of a CRC already computed (e.g. over a value read in pieces).
  static std::string EncodeDigest(uint32_t crc);
};

}  // namespace gl::edb
