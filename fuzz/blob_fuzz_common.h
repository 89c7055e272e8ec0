// Shared by the fuzz targets of the buffer decompressors.
//
// Input layout: bytes 0..2 a little-endian 24-bit word w, then the compressed buffer.
// The expected size is 1 + (w & 0x7FFFFF) % kMaxExpected; bit 23 picks level 3 instead
// of level 2 for the PPMd target. The expected size is kept small so that a run stays
// fast; what is checked is that no input crashes, hangs or produces more than allowed,
// and that whatever decodes also survives a round trip.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "edb/compression/compression.h"

namespace gl::fuzz {

constexpr size_t kMaxExpected = size_t{256} << 10;

struct BlobInput {
  size_t expected;
  bool high;  // bit 23
  const uint8_t* data;
  size_t size;
};

inline bool SplitInput(const uint8_t* data, size_t size, BlobInput* in) {
  if (size < 3) return false;
  const uint32_t w = data[0] | (data[1] << 8) | (data[2] << 16);
  in->expected = 1 + (w & 0x7FFFFF) % kMaxExpected;
  in->high = (w >> 23) != 0;
  in->data = data + 3;
  in->size = size - 3;
  return true;
}

// Decompresses, checks the bounds, and round-trips what came out.
inline void CheckDecompress(const BlobInput& in, edb::TCompressionLevel level, size_t allowedOver) {
  static const uint8_t kEmpty = 0;
  std::vector<uint8_t> out;
  size_t outSize = in.expected;
  const uint8_t* data = in.size ? in.data : &kEmpty;
  if (!edb::edbDecompressBuffer(data, in.size, out, level, outSize)) {
    if (outSize != 0 || !out.empty()) std::abort();
    return;
  }
  if (outSize == 0 || outSize != out.size() || outSize > in.expected + allowedOver) std::abort();
  std::vector<uint8_t> packed, back;
  size_t packedSize = 0;
  if (!edb::edbCompressBuffer(out.data(), out.size(), packed, level, packedSize)) return;  // may not fit
  size_t backSize = out.size();
  if (!edb::edbDecompressBuffer(packed.data(), packed.size(), back, level, backSize) || back != out) std::abort();
}

}  // namespace gl::fuzz
