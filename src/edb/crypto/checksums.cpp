/*
 * Computes the XOR-32 and CRC-16/ARC checksums of container headers and pages; the CRC uses a
 * table built at compile time.
 */
#include "edb/crypto/checksums.h"

#include <array>

namespace gl::edb {

namespace {

// CRC-16/ARC: reflected polynomial 0x8005 (0xA001 reflected), one table
// entry per byte value.
constexpr std::array<uint16_t, 256> MakeCrc16Table() {
  std::array<uint16_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    uint16_t c = static_cast<uint16_t>(i);
    for (int k = 0; k < 8; ++k) c = static_cast<uint16_t>((c & 1) ? (c >> 1) ^ 0xA001 : c >> 1);
    table[i] = c;
  }
  return table;
}

constexpr std::array<uint16_t, 256> kCrc16Table = MakeCrc16Table();

}  // namespace

uint32_t Xor32Checksum(ConstByteSpan data) {
  uint32_t sum = 0;
  // For ten bytes, the result is the XOR of the words at offsets 0 and 4; the last two bytes are
  // skipped. An empty span gives 0.
  for (size_t off = 0; off + 4 <= data.size(); off += 4) sum ^= GetU32(data, off);
  return sum;
}

uint16_t Crc16(ConstByteSpan data) {
  uint16_t crc = 0;
  for (uint8_t b : data) crc = static_cast<uint16_t>((crc >> 8) ^ kCrc16Table[(crc ^ b) & 0xFF]);
  return crc;
}

}  // namespace gl::edb
