/*
 * Implements the engine's Rijndael stream cipher. A key string is hashed with RIPEMD-256 to a
 * 32-byte key and expanded into round keys. Each cipher keeps a 16-byte feedback register that
 * starts as the encryption of sixteen 0xFF bytes. Whole blocks go to the selected kernel, and a
 * trailing partial block is handled here. The feedback carries over between calls, so decoding
 * must split a stream at the same points as encoding did.
 */
#include "edb/crypto/rijndael_cipher.h"

#include <string.h>  // explicit_bzero

#include <stdexcept>

#include <cryptopp/ripemd.h>

#include "edb/crypto/rijndael_core.h"

namespace gl::edb {

namespace {

static_assert(CryptoPP::RIPEMD256::DIGESTSIZE == rijndael::kKeySize);

// Auto picks the AES kernels when the processor has them and writes the choice back into path, so
// the cipher records the path it actually uses. Asking for AesNi without them throws.
const rijndael::Kernels& SelectKernels(TCipherPath& path) {
  const rijndael::Kernels* aesNi = rijndael::AesNiKernels();
  switch (path) {
    case TCipherPath::Portable:
      return rijndael::PortableKernels();
    case TCipherPath::AesNi:
      if (aesNi == nullptr) throw std::runtime_error("TRijndaelCipher - the processor has no AES instructions");
      return *aesNi;
    case TCipherPath::Auto:
      break;
  }
  path = aesNi != nullptr ? TCipherPath::AesNi : TCipherPath::Portable;
  return aesNi != nullptr ? *aesNi : rijndael::PortableKernels();
}

// The final partial block, the same in both directions: B := E(F), the bytes
// are XORed with B, F := B xor F.
void PartialBlock(const rijndael::Kernels& kernels, const uint32_t* roundKeys, uint8_t* feedback,
                  const uint8_t* source, uint8_t* destination, size_t length) {
  // For the 4-byte tail of a 100-byte buffer, bytes 96..99 are XORed with E(F). F still advances
  // by the whole block, so a later call continues from the new feedback.
  uint8_t b[rijndael::kBlockSize];
  kernels.encryptBlock(roundKeys, feedback, b);
  for (size_t i = 0; i < length; ++i) destination[i] = source[i] ^ b[i];
  for (size_t i = 0; i < rijndael::kBlockSize; ++i) feedback[i] ^= b[i];
}

}  // namespace

TRijndaelKey::TRijndaelKey(std::string_view keyString) {
  uint8_t digest[rijndael::kKeySize];
  CryptoPP::RIPEMD256 hash;
  hash.CalculateDigest(digest, reinterpret_cast<const CryptoPP::byte*>(keyString.data()), keyString.size());
  rijndael::ExpandKey(digest, roundKeys_.data());
  explicit_bzero(digest, sizeof digest);
}

TRijndaelKey::~TRijndaelKey() { explicit_bzero(roundKeys_.data(), sizeof roundKeys_); }

// Each 32-bit round-key word is written least significant byte first, so word i fills bytes
// 4i..4i+3.
std::array<uint8_t, 240> TRijndaelKey::RoundKeyBytes() const {
  std::array<uint8_t, 240> bytes;
  for (size_t i = 0; i < roundKeys_.size(); ++i)
    for (size_t b = 0; b < 4; ++b) bytes[4 * i + b] = static_cast<uint8_t>(roundKeys_[i] >> (8 * b));
  return bytes;
}

TRijndaelCipher::TRijndaelCipher(std::string_view keyString) : TRijndaelCipher(keyString, TCipherPath::Auto) {}

TRijndaelCipher::TRijndaelCipher(std::string_view keyString, TCipherPath path)
    : TRijndaelCipher(TRijndaelKey(keyString), path) {}

// Copies round keys that are already expanded, so one key can seed several ciphers without hashing
// again.
TRijndaelCipher::TRijndaelCipher(const TRijndaelKey& key, TCipherPath path) : roundKeys_(key.roundKeys_) {
  Start(path);
}

TRijndaelCipher::~TRijndaelCipher() {
  explicit_bzero(roundKeys_.data(), sizeof roundKeys_);
  explicit_bzero(feedback_.data(), sizeof feedback_);
}

void TRijndaelCipher::Start(TCipherPath path) {
  kernels_ = &SelectKernels(path);
  path_ = path;
  feedback_.fill(0xFF);
  kernels_->encryptBlock(roundKeys_.data(), feedback_.data(), feedback_.data());
}

bool TRijndaelCipher::AesNiAvailable() { return rijndael::AesNiKernels() != nullptr; }

void TRijndaelCipher::EncodeBuffer(const uint8_t* source, uint8_t* destination, size_t length) {
  size_t blocks = length / rijndael::kBlockSize;
  if (blocks != 0) kernels_->encodeBlocks(roundKeys_.data(), feedback_.data(), source, destination, blocks);
  size_t done = blocks * rijndael::kBlockSize;
  // A length below 16 skips the kernel and is handled only by the partial step.
  if (done != length)
    PartialBlock(*kernels_, roundKeys_.data(), feedback_.data(), source + done, destination + done, length - done);
}

void TRijndaelCipher::DecodeBuffer(const uint8_t* source, uint8_t* destination, size_t length) {
  size_t blocks = length / rijndael::kBlockSize;
  if (blocks != 0) kernels_->decodeBlocks(roundKeys_.data(), feedback_.data(), source, destination, blocks);
  size_t done = blocks * rijndael::kBlockSize;
  if (done != length)
    PartialBlock(*kernels_, roundKeys_.data(), feedback_.data(), source + done, destination + done, length - done);
}

}  // namespace gl::edb
