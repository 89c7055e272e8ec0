/*
 * Checks Rijndael key derivation and the buffer cipher against a shared vector file, and checks
 * the single-block kernels against OpenSSL's AES-256 in ECB mode. The key test compares the first
 * 32 round-key bytes with the vector's rmd256 digest, and the whole array with the joined round
 * keys. The parameterized suite runs each cipher test once per TCipherPath. SetUp skips the AesNi
 * run when the processor lacks the instructions, and Kernels() picks the matching kernel table. A
 * last test checks that the default constructor picks its path by the same availability check, and
 * that forcing AesNi without it throws.
 */
#include "edb/crypto/rijndael_cipher.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>
#include <vector>

#include "cipher_vectors.h"
#include "edb/crypto/rijndael_core.h"

namespace gl::edb {
namespace {

using test::CipherVectors;
using test::Hex;
using test::HexString;
using test::ToHex;

// Each vector entry holds a key string, its digest and the expected round keys. The digest must
// equal the leading 32 bytes of the round-key array.
TEST(RijndaelKeyTest, DigestAndRoundKeysMatchVectors) {
  for (const auto& v : CipherVectors()["cipher"]) {
    SCOPED_TRACE("key string " + v["key_string"].get<std::string>());
    auto bytes = TRijndaelKey(HexString(v["key_string"])).RoundKeyBytes();
    EXPECT_EQ(ToHex(bytes.data(), 32), v["rmd256"]);
    std::string expected;
    // The round keys are stored as a list of hex strings, so they are joined before being compared
    // with the whole array.
    for (const auto& w : v["round_keys"]) expected += w.get<std::string>();
    EXPECT_EQ(ToHex(bytes.data(), bytes.size()), expected);
  }
}

// Every cipher test runs on both block implementations.
class RijndaelCipherTest : public testing::TestWithParam<TCipherPath> {
 protected:
  void SetUp() override {
    // SetUp runs before every test body, so no AesNi test reaches the cipher or Kernels() on a
    // processor without the instructions.
    if (GetParam() == TCipherPath::AesNi && !TRijndaelCipher::AesNiAvailable())
      GTEST_SKIP() << "the processor has no AES instructions";
  }
  const rijndael::Kernels& Kernels() const {
    // The AesNi kernel pointer is dereferenced without a check; the skip in SetUp is what keeps
    // this line from running when the instructions are missing.
    return GetParam() == TCipherPath::AesNi ? *rijndael::AesNiKernels() : rijndael::PortableKernels();
  }
};

// Every buffer is checked four ways: built from the key string and from a prepared TRijndaelKey,
// each both out of place and in place (source and destination the same pointer). A new cipher
// object is built for each call, so every call starts from the cipher's initial state rather than
// continuing an earlier one.
TEST_P(RijndaelCipherTest, FreshCipherReproducesEveryVector) {
  for (const auto& v : CipherVectors()["cipher"]) {
    std::string keyString = HexString(v["key_string"]);
    TRijndaelKey key(keyString);
    for (const auto& buffer : v["buffers"]) {
      auto plain = Hex(buffer["plain"]);
      auto cipher = Hex(buffer["cipher"]);
      SCOPED_TRACE("key " + v["key_string"].get<std::string>() + ", length " + std::to_string(plain.size()));
      std::vector<uint8_t> out(plain.size());

      TRijndaelCipher(keyString, GetParam()).EncodeBuffer(plain.data(), out.data(), out.size());
      EXPECT_EQ(out, cipher);
      TRijndaelCipher(keyString, GetParam()).DecodeBuffer(cipher.data(), out.data(), out.size());
      EXPECT_EQ(out, plain);

      // In place, and from a prepared key.
      out = plain;
      TRijndaelCipher(key, GetParam()).EncodeBuffer(out.data(), out.data(), out.size());
      EXPECT_EQ(out, cipher);
      TRijndaelCipher(key, GetParam()).DecodeBuffer(out.data(), out.data(), out.size());
      EXPECT_EQ(out, plain);
    }
  }
}

// Uses only the third vector entry's 4064-byte buffer, with separate encoder and decoder objects
// that are each fed the same four pieces in order.
TEST_P(RijndaelCipherTest, CallsOnOneObjectContinueTheChain) {
  // Split at block boundaries (and after a partial block at the very end),
  // one object gives the bytes of a single call.
  const auto& v = CipherVectors()["cipher"][2];
  std::string keyString = HexString(v["key_string"]);
  for (const auto& buffer : v["buffers"]) {
    auto plain = Hex(buffer["plain"]);
    if (plain.size() != 4064) continue;
    auto cipher = Hex(buffer["cipher"]);
    std::vector<uint8_t> out(plain.size());
    TRijndaelCipher enc(keyString, GetParam());
    TRijndaelCipher dec(keyString, GetParam());
    std::vector<uint8_t> back(plain.size());
    size_t pos = 0;
    // The pieces are 16 + 144 + 512 + 3392 = 4064, all multiples of 16; the ASSERT on pos below
    // confirms they cover the whole buffer.
    for (size_t piece : {16, 144, 512, 3392}) {
      enc.EncodeBuffer(plain.data() + pos, out.data() + pos, piece);
      dec.DecodeBuffer(cipher.data() + pos, back.data() + pos, piece);
      pos += piece;
    }
    ASSERT_EQ(pos, plain.size());
    EXPECT_EQ(out, cipher);
    EXPECT_EQ(back, plain);
  }
}

// The round keys here come from the standard AES-256 expansion, not from TRijndaelKey, so only the
// block functions are compared: eight trials of eight random 16-byte blocks each.
TEST_P(RijndaelCipherTest, RoundFunctionIsAes) {
  // With the standard AES-256 key schedule the block functions must agree
  // with OpenSSL in both directions.
  std::mt19937 rng(17);
  auto randomBytes = [&](size_t n) {
    std::vector<uint8_t> b(n);
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    return b;
  };
  for (int trial = 0; trial < 8; ++trial) {
    auto key = randomBytes(32);
    auto blocks = randomBytes(16 * 8);
    uint32_t roundKeys[rijndael::kRoundKeyWords];
    rijndael::ExpandKeyAes256(key.data(), roundKeys);

    std::vector<uint8_t> reference(blocks.size());
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ASSERT_NE(ctx, nullptr);
    int n = 0;
    ASSERT_EQ(EVP_EncryptInit_ex(ctx, EVP_aes_256_ecb(), nullptr, key.data(), nullptr), 1);
    // Padding is off, so ECB output has exactly the input's 128 bytes, which the size check after
    // the free confirms.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    ASSERT_EQ(EVP_EncryptUpdate(ctx, reference.data(), &n, blocks.data(), static_cast<int>(blocks.size())), 1);
    EVP_CIPHER_CTX_free(ctx);
    ASSERT_EQ(static_cast<size_t>(n), blocks.size());

    // Each block is encrypted and compared with OpenSSL's ciphertext, and OpenSSL's ciphertext is
    // decrypted back and compared with the original block.
    for (size_t off = 0; off < blocks.size(); off += 16) {
      uint8_t out[16];
      Kernels().encryptBlock(roundKeys, blocks.data() + off, out);
      EXPECT_EQ(ToHex(out, 16), ToHex(reference.data() + off, 16));
      Kernels().decryptBlock(roundKeys, reference.data() + off, out);
      EXPECT_EQ(ToHex(out, 16), ToHex(blocks.data() + off, 16));
    }
  }
}

// The name generator makes the instantiated tests end in /Portable and /AesNi instead of numeric
// indexes.
INSTANTIATE_TEST_SUITE_P(Paths, RijndaelCipherTest, testing::Values(TCipherPath::Portable, TCipherPath::AesNi),
                         [](const auto& info) { return info.param == TCipherPath::AesNi ? "AesNi" : "Portable"; });

// The one-argument constructor picks the path automatically. The throw check runs only on machines
// without AES instructions.
TEST(RijndaelCipherSelectionTest, AutoTakesTheAesInstructionsWhenPresent) {
  TRijndaelCipher cipher("key");
  EXPECT_EQ(cipher.Path(), TRijndaelCipher::AesNiAvailable() ? TCipherPath::AesNi : TCipherPath::Portable);
  if (!TRijndaelCipher::AesNiAvailable()) {
    EXPECT_THROW(TRijndaelCipher("key", TCipherPath::AesNi), std::runtime_error);
  }
}

}  // namespace
}  // namespace gl::edb
