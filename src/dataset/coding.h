// Little-endian encoding of fixed-size numbers in byte buffers.
// Every on-disk structure of both engines is little-endian; all reads and
// writes of multi-byte numbers go through these helpers instead of casting
// raw bytes to structs. Offsets are checked by the callers' size asserts.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>

namespace gl {

using ByteSpan = std::span<uint8_t>;
using ConstByteSpan = std::span<const uint8_t>;

inline uint16_t GetU16(ConstByteSpan b, size_t off) {
  return static_cast<uint16_t>(b[off] | (b[off + 1] << 8));
}
inline uint32_t GetU32(ConstByteSpan b, size_t off) {
  return static_cast<uint32_t>(b[off]) | (static_cast<uint32_t>(b[off + 1]) << 8) |
         (static_cast<uint32_t>(b[off + 2]) << 16) | (static_cast<uint32_t>(b[off + 3]) << 24);
}
inline uint64_t GetU64(ConstByteSpan b, size_t off) {
  return static_cast<uint64_t>(GetU32(b, off)) | (static_cast<uint64_t>(GetU32(b, off + 4)) << 32);
}
inline int16_t GetI16(ConstByteSpan b, size_t off) { return static_cast<int16_t>(GetU16(b, off)); }
inline int32_t GetI32(ConstByteSpan b, size_t off) { return static_cast<int32_t>(GetU32(b, off)); }
inline int64_t GetI64(ConstByteSpan b, size_t off) { return static_cast<int64_t>(GetU64(b, off)); }
inline double GetF64(ConstByteSpan b, size_t off) {
  uint64_t u = GetU64(b, off);
  double d;
  std::memcpy(&d, &u, sizeof d);
  return d;
}

inline void PutU16(ByteSpan b, size_t off, uint16_t v) {
  b[off] = static_cast<uint8_t>(v);
  b[off + 1] = static_cast<uint8_t>(v >> 8);
}
inline void PutU32(ByteSpan b, size_t off, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[off + i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void PutU64(ByteSpan b, size_t off, uint64_t v) {
  for (int i = 0; i < 8; ++i) b[off + i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void PutI16(ByteSpan b, size_t off, int16_t v) { PutU16(b, off, static_cast<uint16_t>(v)); }
inline void PutI32(ByteSpan b, size_t off, int32_t v) { PutU32(b, off, static_cast<uint32_t>(v)); }
inline void PutI64(ByteSpan b, size_t off, int64_t v) { PutU64(b, off, static_cast<uint64_t>(v)); }
inline void PutF64(ByteSpan b, size_t off, double v) {
  uint64_t u;
  std::memcpy(&u, &v, sizeof u);
  PutU64(b, off, u);
}

}  // namespace gl
