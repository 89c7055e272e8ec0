/*
 * Computes a buffer's zlib CRC-32 and renders its little-endian bytes as unbroken Base64 text.
 */
#include "edb/crypto/crc32_hash.h"

#include <zlib.h>

#include <cryptopp/base64.h>
#include <cryptopp/filters.h>

namespace gl::edb {

uint32_t TCrc32Hash::Crc32(ConstByteSpan data) {
  // A starting value of 0 makes zlib compute a fresh standard CRC-32.
  return static_cast<uint32_t>(crc32_z(0, data.data(), data.size()));
}

std::string TCrc32Hash::DigestText(ConstByteSpan data) { return EncodeDigest(Crc32(data)); }

std::string TCrc32Hash::EncodeDigest(uint32_t crc) {
  uint8_t digest[4];
  PutU32(digest, 0, crc);
  std::string text;
  CryptoPP::StringSource source(digest, sizeof digest, true,
                                new CryptoPP::Base64Encoder(new CryptoPP::StringSink(text), false));
  return text;
}

}  // namespace gl::edb
