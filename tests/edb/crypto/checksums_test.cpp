/*
 * Checks the XOR-32, CRC-16/ARC and CRC-32 routines against the shared vector file and the
 * catalogue check values. Each vector entry gives hex data and the expected checksums as
 * lower-case hex. TCrc32Hash::DigestText is compared as the text form of the CRC-32 digest.
 */
#include "edb/crypto/checksums.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "cipher_vectors.h"
#include "edb/crypto/crc32_hash.h"

namespace gl::edb {
namespace {

// Formats v as lower-case hex padded with zeros to the given width; the 9-byte buffer holds 8
// digits and the terminating NUL.
std::string Hex32(uint32_t v, int digits) {
  char text[9];
  std::snprintf(text, sizeof text, "%0*x", digits, v);
  return text;
}

TEST(ChecksumsTest, MatchVectors) {
  for (const auto& v : test::CipherVectors()["checksums"]) {
    auto data = test::Hex(v["data"]);
    SCOPED_TRACE("data " + v["data"].get<std::string>());
    EXPECT_EQ(Hex32(Xor32Checksum(data), 8), v["xor32"]);
    EXPECT_EQ(Hex32(Crc16(data), 4), v["crc16_arc"]);
    EXPECT_EQ(TCrc32Hash::DigestText(data), v["crc32_digest_text"]);
  }
}

TEST(ChecksumsTest, CatalogueCheckValues) {
  // The published check values of "123456789".
  const std::string_view text = "123456789";
  ConstByteSpan data(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  EXPECT_EQ(Crc16(data), 0xBB3D);
  EXPECT_EQ(TCrc32Hash::Crc32(data), 0xCBF43926u);
  EXPECT_EQ(TCrc32Hash::EncodeDigest(0xCBF43926u), "Jjn0yw==");
  // The digest of empty input is the encoding of a CRC-32 of 0.
  EXPECT_EQ(TCrc32Hash::DigestText({}), "AAAAAA==");
}

}  // namespace
}  // namespace gl::edb
