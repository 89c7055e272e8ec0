// src/edb/crypto: the page and BLOB cipher (rijndael_*), the password record,
// page checksums and the BLOB digest text (crc32_hash). Knows nothing of the
// container or of tables.
//
// TRijndaelCipher: the keyed page and BLOB cipher. Created from a key string
// (any bytes); one object per buffer, so chaining always starts from the
// initial vector. Source and destination may be the same buffer.
//
// Key: RIPEMD-256 of the key string's bytes, all of them (a container key
// string is 32 key bytes and a zero byte, and the zero byte counts). Block
// cipher: Rijndael, 16-byte block, 32-byte key, 14 rounds, with the engine's
// own key expansion (rijndael_core.h). Initial vector: E(16 bytes 0xFF).
// Chaining, feedback F starting at the initial vector:
//   whole block P:          C := E(P xor F),  F := C xor F
//   final partial block P:  B := E(F),  C := P xor B (n bytes),  F := B xor F
// Decoding mirrors it: P := D(C) xor F, F := C xor F; the partial block is
// the same XOR with E(F). Successive calls on one object continue the chain.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace gl::edb {

namespace rijndael {
struct Kernels;
}

// Which block implementation runs; both give identical bytes. Auto takes the
// AES instructions when the processor has them.
enum class TCipherPath { Auto, Portable, AesNi };

// The derived key of a key string: the 60 round-key words. Deriving costs a
// RIPEMD-256 hash and the expansion; code that handles many buffers under one
// key string derives it once and creates each buffer's cipher from it.
class TRijndaelKey {
 public:
  explicit TRijndaelKey(std::string_view keyString);
  TRijndaelKey(const TRijndaelKey&) = default;
  TRijndaelKey& operator=(const TRijndaelKey&) = default;
  ~TRijndaelKey();

  // Round-key bytes in order: bytes 0..31 are the RIPEMD-256 digest, round
  // key r is bytes 16r..16r+15.
  std::array<uint8_t, 240> RoundKeyBytes() const;

 private:
  friend class TRijndaelCipher;
  alignas(16) std::array<uint32_t, 60> roundKeys_{};
};

class TRijndaelCipher {
 public:
  explicit TRijndaelCipher(std::string_view keyString);
  TRijndaelCipher(std::string_view keyString, TCipherPath path);
  // Raises std::runtime_error when path is AesNi and the processor lacks it.
  explicit TRijndaelCipher(const TRijndaelKey& key, TCipherPath path = TCipherPath::Auto);
  // A copy continues the chain from the same point.
  TRijndaelCipher(const TRijndaelCipher&) = default;
  TRijndaelCipher& operator=(const TRijndaelCipher&) = default;
  ~TRijndaelCipher();

  void EncodeBuffer(const uint8_t* source, uint8_t* destination, size_t length);
  void DecodeBuffer(const uint8_t* source, uint8_t* destination, size_t length);

  TCipherPath Path() const { return path_; }
  static bool AesNiAvailable();

 private:
  void Start(TCipherPath path);

  alignas(16) std::array<uint32_t, 60> roundKeys_{};
  std::array<uint8_t, 16> feedback_{};
  const rijndael::Kernels* kernels_ = nullptr;
  TCipherPath path_ = TCipherPath::Portable;
};

}  // namespace gl::edb
