// src/edb/compression: buffer compression of BLOBs: zlib and PPMd variant G
// (ppmd_g_*). Knows nothing of the container, the cipher or tables.
//
// Compression of buffers: edbCompressBuffer and edbDecompressBuffer.
//
// Level 0 (clNone) stores data as is and is handled by the callers; both functions fail
// for it. Level 1 (clFastest) is one zlib stream (RFC 1950) of the whole buffer made with
// compression level 1, window bits 15, memory level 8 and the default strategy. Levels 2
// (clDefault) and 3 (clMax) are PPMd variant G in independent chunks:
//
//   | Level | Chunk input  | Order | Memory | Parameter word |
//   |-------|--------------|-------|--------|----------------|
//   | 2     | 819 200      | 5     | 20 MB  | 0x6134         |
//   | 3     | 1 638 400    | 16    | 50 MB  | 0x631F         |
//
// Every chunk, little-endian:
//
//   | Offset | Size  | Field                                                          |
//   |--------|-------|----------------------------------------------------------------|
//   | 0      | 4     | L: signed length of the rest of the chunk (parameter + payload) |
//   | 4      | 4     | parameter word: (order - 1) + 16 * (MB - 1) + 0x6000,           |
//   |        |       | bits 12-15 = variant letter - 'A' (6 = G), upper 16 bits 0      |
//   | 8      | L - 4 | PPMd payload: range-coded data, end marker, 4 flush bytes       |
//
// Example: the single byte 0x41 at level 2 is 0A 00 00 00 | 34 61 00 00 | A5 2F 16 36 00 00.
// The decoder takes order and memory from each chunk's own word and refuses any variant
// but G and order 1.
//
// Both functions return true on success. The output buffer is allocated by the function and
// belongs to the caller; on failure it is empty and the output size is 0. Only a missing
// input buffer to edbCompressBuffer raises (std::invalid_argument, "edbCompressBuffer -
// inBuf = nil"); every other problem gives false, with a one-line reason in *failure when
// that is given (for diagnostics; callers raise their own messages).
//
// Both functions are re-entrant: each call owns its model and arena (allocated per chunk),
// so calls may run in different threads at the same time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "edb/core/constants.h"

namespace gl::edb {

// Chunk sizes and parameter words of levels 2 and 3.
inline constexpr size_t kPpmdDefaultChunk = 819200;
inline constexpr size_t kPpmdMaxChunk = 1638400;
inline constexpr uint32_t kPpmdDefaultParameter = 0x6134;  // order 5, 20 MB, variant G
inline constexpr uint32_t kPpmdMaxParameter = 0x631F;      // order 16, 50 MB, variant G

// Level 1 may decode more than the expected size (the caller checks the size); the
// buffer grows in steps of the expected size but never beyond expected + this margin,
// so hostile input cannot make it allocate without bound.
inline constexpr size_t kInflateMargin = size_t{1} << 20;

// Part of the failure text when the data decodes to more than the expected size allows
// (level 1: expected + kInflateMargin; levels 2 and 3: expected).
inline constexpr char kLongerThanExpected[] = "decoded data longer than the expected size";

bool edbCompressBuffer(const uint8_t* inBuf, size_t inSize, std::vector<uint8_t>& outBuf,
                       TCompressionLevel level, size_t& outSize, std::string* failure = nullptr);

// outSize: on entry the expected size of the decompressed data, on return the size produced.
bool edbDecompressBuffer(const uint8_t* inBuf, size_t inSize, std::vector<uint8_t>& outBuf,
                         TCompressionLevel level, size_t& outSize, std::string* failure = nullptr);

// The bytes a level-1 (zlib) stream yields up to where it is damaged, at most
// `limit`: what a repair can still use of a damaged stream. Never raises.
std::vector<uint8_t> edbInflatePrefix(const uint8_t* inBuf, size_t inSize, size_t limit);

// The parameter word of a PPMd chunk and its fields.
constexpr uint32_t PpmdParameterWord(int order, int memoryMb) {
  return static_cast<uint32_t>(order - 1) + 16u * static_cast<uint32_t>(memoryMb - 1) + 0x6000u;
}
static_assert(PpmdParameterWord(5, 20) == kPpmdDefaultParameter);
static_assert(PpmdParameterWord(16, 50) == kPpmdMaxParameter);

}  // namespace gl::edb
