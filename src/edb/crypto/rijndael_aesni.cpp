// Rijndael kernels on the x86 AES instructions. This file alone is compiled
// with -maes; the kernels are offered only when the processor reports the
// instructions at run time. Encoding is inherently serial (each block's input
// depends on the previous output); decoding needs only the running XOR of the
// ciphertext, so it runs eight independent blocks through the rounds at once.
#include "edb/crypto/rijndael_core.h"

#if defined(__AES__) && defined(__SSE2__)

#include <wmmintrin.h>

namespace gl::edb::rijndael {
namespace {

constexpr int kLanes = 8;

// Round keys are packed with the first byte in the low bits, which on x86 is
// also their memory order: each round key loads as one 128-bit value.
inline void LoadKeys(const uint32_t* rk, __m128i* k) {
  for (int r = 0; r <= kRounds; ++r) k[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rk + 4 * r));
}

inline void InverseKeys(const uint32_t* rk, __m128i* dk) {
  dk[0] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rk + 4 * kRounds));
  for (int r = 1; r < kRounds; ++r)
    dk[r] = _mm_aesimc_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rk + 4 * (kRounds - r))));
  dk[kRounds] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rk));
}

inline __m128i Encrypt(const __m128i* k, __m128i b) {
  b = _mm_xor_si128(b, k[0]);
  for (int r = 1; r < kRounds; ++r) b = _mm_aesenc_si128(b, k[r]);
  return _mm_aesenclast_si128(b, k[kRounds]);
}

inline __m128i Decrypt(const __m128i* dk, __m128i b) {
  b = _mm_xor_si128(b, dk[0]);
  for (int r = 1; r < kRounds; ++r) b = _mm_aesdec_si128(b, dk[r]);
  return _mm_aesdeclast_si128(b, dk[kRounds]);
}

inline __m128i LoadU(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void StoreU(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

void EncryptBlock(const uint32_t* rk, const uint8_t* in, uint8_t* out) {
  __m128i k[kRounds + 1];
  LoadKeys(rk, k);
  StoreU(out, Encrypt(k, LoadU(in)));
}

void DecryptBlock(const uint32_t* rk, const uint8_t* in, uint8_t* out) {
  __m128i dk[kRounds + 1];
  InverseKeys(rk, dk);
  StoreU(out, Decrypt(dk, LoadU(in)));
}

void EncodeBlocks(const uint32_t* rk, uint8_t* feedback, const uint8_t* source, uint8_t* destination,
                  size_t blocks) {
  __m128i k[kRounds + 1];
  LoadKeys(rk, k);
  __m128i f = LoadU(feedback);
  for (size_t i = 0; i < blocks; ++i) {
    __m128i c = Encrypt(k, _mm_xor_si128(LoadU(source + i * kBlockSize), f));
    StoreU(destination + i * kBlockSize, c);
    f = _mm_xor_si128(f, c);
  }
  StoreU(feedback, f);
}

void DecodeBlocks(const uint32_t* rk, uint8_t* feedback, const uint8_t* source, uint8_t* destination,
                  size_t blocks) {
  __m128i dk[kRounds + 1];
  InverseKeys(rk, dk);
  __m128i f = LoadU(feedback);
  size_t i = 0;
  for (; i + kLanes <= blocks; i += kLanes) {
    const uint8_t* src = source + i * kBlockSize;
    uint8_t* dst = destination + i * kBlockSize;
    // All eight blocks are loaded before any is stored: in place is safe.
    __m128i c[kLanes], b[kLanes];
#pragma GCC unroll 8
    for (int l = 0; l < kLanes; ++l) {
      c[l] = LoadU(src + l * kBlockSize);
      b[l] = _mm_xor_si128(c[l], dk[0]);
    }
    for (int r = 1; r < kRounds; ++r) {
      const __m128i key = dk[r];
#pragma GCC unroll 8
      for (int l = 0; l < kLanes; ++l) b[l] = _mm_aesdec_si128(b[l], key);
    }
#pragma GCC unroll 8
    for (int l = 0; l < kLanes; ++l) {
      StoreU(dst + l * kBlockSize, _mm_xor_si128(_mm_aesdeclast_si128(b[l], dk[kRounds]), f));
      f = _mm_xor_si128(f, c[l]);
    }
  }
  for (; i < blocks; ++i) {
    __m128i c = LoadU(source + i * kBlockSize);
    StoreU(destination + i * kBlockSize, _mm_xor_si128(Decrypt(dk, c), f));
    f = _mm_xor_si128(f, c);
  }
  StoreU(feedback, f);
}

}  // namespace

const Kernels* AesNiKernels() {
  static constexpr Kernels kKernels{EncryptBlock, DecryptBlock, EncodeBlocks, DecodeBlocks};
  static const bool available = [] {
    __builtin_cpu_init();  // the cipher may be used from static initialisers
    return __builtin_cpu_supports("aes") && __builtin_cpu_supports("sse2");
  }();
  return available ? &kKernels : nullptr;
}

}  // namespace gl::edb::rijndael

#else

namespace gl::edb::rijndael {
const Kernels* AesNiKernels() { return nullptr; }
}  // namespace gl::edb::rijndael

#endif
