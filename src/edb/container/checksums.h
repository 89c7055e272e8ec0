// Checksums of container headers and pages: XOR-32 and CRC-16/ARC.
#pragma once

#include <cstdint>

#include "dataset/coding.h"

namespace gl::edb {

// XOR-32 checksum as the container header and page headers use it.
uint32_t Xor32Checksum(ConstByteSpan data);
// CRC-16/ARC (polynomial 0xA001 reflected, initial value 0).
uint16_t Crc16(ConstByteSpan data);

}  // namespace gl::edb
