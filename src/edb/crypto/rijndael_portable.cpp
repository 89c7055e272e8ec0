// Portable Rijndael kernels and the key expansions. The state is four column
// words packed like the round keys (row 0 in the low byte); rounds use four
// 1 KiB tables per direction, built at compile time from GF(2^8) arithmetic.
#include <array>
#include <cstring>

#include "edb/crypto/rijndael_core.h"

namespace gl::edb::rijndael {
namespace {

// Multiplies by x in GF(2^8): shift left and, when the top bit falls out, reduce with 0x1b.
// Example: XTime(0x57) = 0xae, XTime(0x80) = 0x1b.
constexpr uint8_t XTime(uint8_t x) { return static_cast<uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1b : 0)); }

// Shift-and-add product: each set bit of b, lowest first, XORs in a times that power of x.
// Example: Mul(0x57, 0x13) XORs 0x57, 0xae and 0x07 into 0xfe.
constexpr uint8_t Mul(uint8_t a, uint8_t b) {
  uint8_t r = 0;
  while (b != 0) {
    if (b & 1) r ^= a;
    a = XTime(a);
    b >>= 1;
  }
  return r;
}

// Left rotation; bits must be 1 to 31, since a shift by 32 is undefined.
constexpr uint32_t Rotl(uint32_t w, int bits) { return (w << bits) | (w >> (32 - bits)); }

// b0 lands in the low bits, the layout of round-key and state words, whatever the host byte order.
constexpr uint32_t Pack(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
  return static_cast<uint32_t>(b0) | (static_cast<uint32_t>(b1) << 8) |
         (static_cast<uint32_t>(b2) << 16) | (static_cast<uint32_t>(b3) << 24);
}

struct Tables {
  std::array<uint8_t, 256> sbox{};
  std::array<uint8_t, 256> invSbox{};
  // te[k][x]: column contribution of row k holding S(x) after MixColumns;
  // td[k][x]: the same for InvS(x) and InvMixColumns.
  std::array<std::array<uint32_t, 256>, 4> te{};
  std::array<std::array<uint32_t, 256>, 4> td{};
};

constexpr Tables MakeTables() {
  Tables t;
  // Multiplicative inverse through powers of the generator 3.
  std::array<uint8_t, 256> exp{};
  std::array<int, 256> log{};
  // 3 generates all 255 nonzero elements, so exp and log cover each exactly once; log[0] is never
  // set and never read.
  uint8_t x = 1;
  for (int i = 0; i < 255; ++i) {
    exp[i] = x;
    log[x] = i;
    x = Mul(x, 3);
  }
  for (int a = 0; a < 256; ++a) {
    // The inverse of a is 3^(255 - log a); the % 255 maps a = 1 (log 0) to exp[0] = 1. Zero has no
    // inverse and maps to 0.
    uint8_t inv = a == 0 ? 0 : exp[(255 - log[a]) % 255];
    uint8_t s = inv;
    // The inverse is XORed with its left rotations by 1 to 4 bits and then the constant, which is
    // the AES affine step; invSbox is filled as the reverse permutation.
    for (int k = 1; k <= 4; ++k) s ^= static_cast<uint8_t>((inv << k) | (inv >> (8 - k)));
    s ^= 0x63;
    t.sbox[a] = s;
    t.invSbox[s] = static_cast<uint8_t>(a);
  }
  for (int a = 0; a < 256; ++a) {
    uint8_t s = t.sbox[a];
    uint8_t i = t.invSbox[a];
    // One MixColumns column for a byte in row 0, (2s, s, s, 3s) from low byte to high; the
    // decryption column uses 14, 9, 13, 11.
    uint32_t e = Pack(Mul(s, 2), s, s, Mul(s, 3));
    uint32_t d = Pack(Mul(i, 14), Mul(i, 9), Mul(i, 13), Mul(i, 11));
    for (int k = 0; k < 4; ++k) {
      // Row k's column is the row-0 column rotated up by k bytes; k == 0 is kept apart because
      // Rotl by 0 would shift by 32.
      t.te[k][a] = k == 0 ? e : Rotl(e, 8 * k);
      t.td[k][a] = k == 0 ? d : Rotl(d, 8 * k);
    }
  }
  return t;
}

// Built once at compile time; the static_assert checks fixed entries, so a wrong table fails the
// build.
constexpr Tables kT = MakeTables();
static_assert(kT.sbox[0x00] == 0x63 && kT.sbox[0x53] == 0xed && kT.invSbox[0x63] == 0x00);

inline uint8_t B0(uint32_t w) { return static_cast<uint8_t>(w); }
inline uint8_t B1(uint32_t w) { return static_cast<uint8_t>(w >> 8); }
inline uint8_t B2(uint32_t w) { return static_cast<uint8_t>(w >> 16); }
inline uint8_t B3(uint32_t w) { return static_cast<uint8_t>(w >> 24); }

inline uint32_t SubWord(uint32_t w) {
  return Pack(kT.sbox[B0(w)], kT.sbox[B1(w)], kT.sbox[B2(w)], kT.sbox[B3(w)]);
}
// RotWord moves the first byte to the end: a right rotation of the packing.
inline uint32_t RotWord(uint32_t w) { return (w >> 8) | (w << 24); }

inline uint32_t Load(const uint8_t* p) { return Pack(p[0], p[1], p[2], p[3]); }
inline void Store(uint8_t* p, uint32_t w) {
  p[0] = B0(w);
  p[1] = B1(w);
  p[2] = B2(w);
  p[3] = B3(w);
}

struct Block {
  uint32_t c[4];
};

inline Block LoadBlock(const uint8_t* p) { return {{Load(p), Load(p + 4), Load(p + 8), Load(p + 12)}}; }
inline void StoreBlock(uint8_t* p, const Block& b) {
  for (int i = 0; i < 4; ++i) Store(p + 4 * i, b.c[i]);
}
inline Block Xor(const Block& a, const Block& b) {
  return {{a.c[0] ^ b.c[0], a.c[1] ^ b.c[1], a.c[2] ^ b.c[2], a.c[3] ^ b.c[3]}};
}

// An AddRoundKey with words 0..3, then 13 rounds that fold SubBytes, ShiftRows and MixColumns into
// four lookups per column, each advancing rk by four words.
Block Encrypt(const uint32_t* rk, Block in) {
  const auto& te = kT.te;
  uint32_t s0 = in.c[0] ^ rk[0], s1 = in.c[1] ^ rk[1], s2 = in.c[2] ^ rk[2], s3 = in.c[3] ^ rk[3];
  for (int r = 1; r < kRounds; ++r) {
    rk += 4;
    // ShiftRows: output column c takes row k from input column c + k.
    uint32_t t0 = te[0][B0(s0)] ^ te[1][B1(s1)] ^ te[2][B2(s2)] ^ te[3][B3(s3)] ^ rk[0];
    uint32_t t1 = te[0][B0(s1)] ^ te[1][B1(s2)] ^ te[2][B2(s3)] ^ te[3][B3(s0)] ^ rk[1];
    uint32_t t2 = te[0][B0(s2)] ^ te[1][B1(s3)] ^ te[2][B2(s0)] ^ te[3][B3(s1)] ^ rk[2];
    uint32_t t3 = te[0][B0(s3)] ^ te[1][B1(s0)] ^ te[2][B2(s1)] ^ te[3][B3(s2)] ^ rk[3];
    s0 = t0, s1 = t1, s2 = t2, s3 = t3;
  }
  // The last round has no MixColumns, so it uses the plain S-box; rk now points at words 56..59,
  // the 15th round key.
  rk += 4;
  const auto& s = kT.sbox;
  return {{Pack(s[B0(s0)], s[B1(s1)], s[B2(s2)], s[B3(s3)]) ^ rk[0],
           Pack(s[B0(s1)], s[B1(s2)], s[B2(s3)], s[B3(s0)]) ^ rk[1],
           Pack(s[B0(s2)], s[B1(s3)], s[B2(s0)], s[B3(s1)]) ^ rk[2],
           Pack(s[B0(s3)], s[B1(s0)], s[B2(s1)], s[B3(s2)]) ^ rk[3]}};
}

// Round keys of the equivalent inverse cipher: reversed, with InvMixColumns
// applied to the inner ones.
void InverseKeys(const uint32_t* rk, uint32_t* dk) {
  for (int r = 0; r <= kRounds; ++r) {
    const uint32_t* src = rk + 4 * (kRounds - r);
    for (int c = 0; c < 4; ++c) {
      uint32_t w = src[c];
      // Round r of dk is round 14 - r of rk. For the inner keys, td[k][sbox[x]] cancels the InvS
      // built into td, leaving only InvMixColumns; the first and last keys stay plain.
      if (r != 0 && r != kRounds) {
        const auto& td = kT.td;
        const auto& s = kT.sbox;
        w = td[0][s[B0(w)]] ^ td[1][s[B1(w)]] ^ td[2][s[B2(w)]] ^ td[3][s[B3(w)]];
      }
      dk[4 * r + c] = w;
    }
  }
}

Block Decrypt(const uint32_t* dk, Block in) {
  const auto& td = kT.td;
  uint32_t s0 = in.c[0] ^ dk[0], s1 = in.c[1] ^ dk[1], s2 = in.c[2] ^ dk[2], s3 = in.c[3] ^ dk[3];
  for (int r = 1; r < kRounds; ++r) {
    dk += 4;
    // InvShiftRows: output column c takes row k from input column c - k.
    uint32_t t0 = td[0][B0(s0)] ^ td[1][B1(s3)] ^ td[2][B2(s2)] ^ td[3][B3(s1)] ^ dk[0];
    uint32_t t1 = td[0][B0(s1)] ^ td[1][B1(s0)] ^ td[2][B2(s3)] ^ td[3][B3(s2)] ^ dk[1];
    uint32_t t2 = td[0][B0(s2)] ^ td[1][B1(s1)] ^ td[2][B2(s0)] ^ td[3][B3(s3)] ^ dk[2];
    uint32_t t3 = td[0][B0(s3)] ^ td[1][B1(s2)] ^ td[2][B2(s1)] ^ td[3][B3(s0)] ^ dk[3];
    s0 = t0, s1 = t1, s2 = t2, s3 = t3;
  }
  dk += 4;
  const auto& s = kT.invSbox;
  return {{Pack(s[B0(s0)], s[B1(s3)], s[B2(s2)], s[B3(s1)]) ^ dk[0],
           Pack(s[B0(s1)], s[B1(s0)], s[B2(s3)], s[B3(s2)]) ^ dk[1],
           Pack(s[B0(s2)], s[B1(s1)], s[B2(s0)], s[B3(s3)]) ^ dk[2],
           Pack(s[B0(s3)], s[B1(s2)], s[B2(s1)], s[B3(s0)]) ^ dk[3]}};
}

void EncryptBlock(const uint32_t* rk, const uint8_t* in, uint8_t* out) {
  StoreBlock(out, Encrypt(rk, LoadBlock(in)));
}

void DecryptBlock(const uint32_t* rk, const uint8_t* in, uint8_t* out) {
  // The 60 inverse words are derived on the stack on every call; DecodeBlocks derives them once
  // for its whole run.
  uint32_t dk[kRoundKeyWords];
  InverseKeys(rk, dk);
  StoreBlock(out, Decrypt(dk, LoadBlock(in)));
}

void EncodeBlocks(const uint32_t* rk, uint8_t* feedback, const uint8_t* source, uint8_t* destination,
                  size_t blocks) {
  Block f = LoadBlock(feedback);
  for (size_t i = 0; i < blocks; ++i) {
    // Each source block is loaded before its destination is stored, so the work can be done in
    // place. Example: C1 = E(P1 xor F0), then F1 = F0 xor C1.
    Block c = Encrypt(rk, Xor(LoadBlock(source + i * kBlockSize), f));
    StoreBlock(destination + i * kBlockSize, c);
    f = Xor(f, c);
  }
  StoreBlock(feedback, f);
}

void DecodeBlocks(const uint32_t* rk, uint8_t* feedback, const uint8_t* source, uint8_t* destination,
                  size_t blocks) {
  uint32_t dk[kRoundKeyWords];
  InverseKeys(rk, dk);
  Block f = LoadBlock(feedback);
  for (size_t i = 0; i < blocks; ++i) {
    // c stays in a local, so when source equals destination the ciphertext still feeds F after the
    // plaintext overwrites it.
    Block c = LoadBlock(source + i * kBlockSize);
    StoreBlock(destination + i * kBlockSize, Xor(Decrypt(dk, c), f));
    f = Xor(f, c);
  }
  StoreBlock(feedback, f);
}

// The 8 key words come first, then 8 words per step until 60: seven steps, the last writing only
// 4. rcon runs 1, 2, 4 … 0x40 and is XORed into the low byte, which is the word's first byte.
void Expand(const uint8_t* key, uint32_t* out, bool engineVariant) {
  uint32_t w[8];
  for (int j = 0; j < 8; ++j) out[j] = w[j] = Load(key + 4 * j);
  size_t written = 8;
  uint8_t rcon = 1;
  while (written < kRoundKeyWords) {
    w[0] ^= SubWord(RotWord(w[7])) ^ rcon;
    // The engine variant chains all of w1..w7 here and then still adds SubWord(w3) into w4 and
    // chains w5..w7 again; the standard expansion chains only w1..w3 first.
    for (int j = 1; j < (engineVariant ? 8 : 4); ++j) w[j] ^= w[j - 1];
    w[4] ^= SubWord(w[3]);
    for (int j = 5; j < 8; ++j) w[j] ^= w[j - 1];
    for (int j = 0; j < 8 && written < kRoundKeyWords; ++j) out[written++] = w[j];
    rcon = XTime(rcon);
  }
}

}  // namespace

void ExpandKey(const uint8_t* key, uint32_t* roundKeys) { Expand(key, roundKeys, true); }
void ExpandKeyAes256(const uint8_t* key, uint32_t* roundKeys) { Expand(key, roundKeys, false); }

const Kernels& PortableKernels() {
  static constexpr Kernels kKernels{EncryptBlock, DecryptBlock, EncodeBlocks, DecodeBlocks};
  return kKernels;
}

}  // namespace gl::edb::rijndael
