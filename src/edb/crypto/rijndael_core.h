// Block level of the keyed cipher: the key expansion, single blocks, and the
// loops that chain whole blocks. Two sets of kernels produce the same bytes:
// a portable one with lookup tables and one with the x86 AES instructions.
// TRijndaelCipher picks a set; tests call the kernels directly.
//
// Round keys are 60 32-bit words w0..w59. Word i packs the four bytes of the
// key word in order with the first byte in the low bits, so round key r is
// words 4r..4r+3 and its bytes in order are the AES round key bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace gl::edb::rijndael {

constexpr size_t kBlockSize = 16;
constexpr size_t kKeySize = 32;
constexpr int kRounds = 14;
constexpr size_t kRoundKeyWords = 4 * (kRounds + 1);

// The engine's key expansion: each step XORs w(j-1) into all of w1..w7 and
// then applies the AES-256 second half (SubWord of w3 into w4, w4..w6 into
// w5..w7) on top.
void ExpandKey(const uint8_t* key, uint32_t* roundKeys);
// The standard AES-256 key expansion. The engine never uses it; it lets the
// round function be checked against other AES implementations.
void ExpandKeyAes256(const uint8_t* key, uint32_t* roundKeys);

struct Kernels {
  // out := E(in) and out := D(in) for one block under the encryption round
  // keys (decryption derives its inverse keys itself).
  void (*encryptBlock)(const uint32_t* roundKeys, const uint8_t* in, uint8_t* out);
  void (*decryptBlock)(const uint32_t* roundKeys, const uint8_t* in, uint8_t* out);
  // Chaining over `blocks` whole blocks with feedback F (16 bytes, updated):
  // encode C := E(P xor F), F := C xor F; decode P := D(C) xor F, F := C xor F.
  // Each block is read before it is written, so source may equal destination.
  void (*encodeBlocks)(const uint32_t* roundKeys, uint8_t* feedback, const uint8_t* source,
                       uint8_t* destination, size_t blocks);
  void (*decodeBlocks)(const uint32_t* roundKeys, uint8_t* feedback, const uint8_t* source,
                       uint8_t* destination, size_t blocks);
};

const Kernels& PortableKernels();
// The AES-instruction kernels, or nullptr when the build or the processor
// lacks them.
const Kernels* AesNiKernels();

}  // namespace gl::edb::rijndael
