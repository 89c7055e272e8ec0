// Checksums of container headers and pages: XOR-32 and CRC-16/ARC.
#pragma once

#include <cstdint>

#include "dataset/coding.h"

namespace gl::edb {

// XOR-32 checksum as the container header and page headers use it: the XOR
// of the (length div 4) little-endian 32-bit words; trailing bytes beyond a
// multiple of 4 are ignored.
uint32_t Xor32Checksum(ConstByteSpan data);
// CRC-16/ARC (polynomial 0xA001 reflected, initial value 0, no final XOR).
// Stored zero-extended to 32 bits where a record keeps it.
uint16_t Crc16(ConstByteSpan data);

}  // namespace gl::edb
