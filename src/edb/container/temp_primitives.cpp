// Placeholder until the real cipher lands: checksums, a trivial reversible
// stand-in for TRijndaelCipher, the password record with its CRC-16 key check
// and the CRC-32 digest text. The checksums follow their definitions exactly;
// the cipher and the record's key encryption do NOT produce the real bytes.
// This file is deleted when the cipher branch is merged.
#include <bit>
#include <cstring>
#include <random>
#include <stdexcept>

#include "edb/container/checksums.h"
#include "edb/container/crc32_hash.h"
#include "edb/container/password_record.h"
#include "edb/container/rijndael_cipher.h"

namespace gl::edb {

uint32_t Xor32Checksum(ConstByteSpan data) {
  uint32_t x = 0;
  size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    uint64_t wide = 0;
    for (; i + 8 <= data.size(); i += 8) {
      uint64_t w;
      std::memcpy(&w, data.data() + i, 8);
      wide ^= w;
    }
    x = static_cast<uint32_t>(wide) ^ static_cast<uint32_t>(wide >> 32);
  }
  for (; i + 4 <= data.size(); i += 4) x ^= GetU32(data, i);
  return x;
}

uint16_t Crc16(ConstByteSpan data) {
  uint16_t crc = 0;
  for (uint8_t b : data) {
    crc ^= b;
    for (int i = 0; i < 8; ++i) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
  }
  return crc;
}

uint32_t TCrc32Hash::Crc32(ConstByteSpan data) {
  uint32_t crc = 0xFFFFFFFFu;
  for (uint8_t b : data) {
    crc ^= b;
    for (int i = 0; i < 8; ++i) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return ~crc;
}

std::string TCrc32Hash::DigestText(ConstByteSpan data) {
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  uint32_t v = Crc32(data);
  uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  std::string out;
  uint32_t n = (b[0] << 16) | (b[1] << 8) | b[2];
  for (int i = 3; i >= 0; --i) out += kAlphabet[(n >> (6 * i)) & 63];
  n = b[3] << 16;
  out += kAlphabet[(n >> 18) & 63];
  out += kAlphabet[(n >> 12) & 63];
  out += "==";
  return out;
}

// Stand-in cipher: a key-dependent byte stream XORed over the data.
TRijndaelCipher::TRijndaelCipher(std::string_view keyString) {
  uint32_t h = 2166136261u;
  for (char c : keyString) h = (h ^ static_cast<uint8_t>(c)) * 16777619u;
  h ^= static_cast<uint32_t>(keyString.size()) * 0x9E3779B9u;
  for (auto& k : roundKeys_) {
    h ^= h << 13;
    h ^= h >> 17;
    h ^= h << 5;
    k = h;
  }
}

void TRijndaelCipher::EncodeBuffer(const uint8_t* source, uint8_t* destination, size_t length) {
  for (size_t i = 0; i < length; ++i)
    destination[i] = source[i] ^ static_cast<uint8_t>(roundKeys_[i % 60] >> (8 * (i / 60 % 4))) ^ static_cast<uint8_t>(i * 31);
}

void TRijndaelCipher::DecodeBuffer(const uint8_t* source, uint8_t* destination, size_t length) {
  EncodeBuffer(source, destination, length);
}

void BuildPasswordRecord(std::span<uint8_t, kPasswordRecordSize> record, std::string_view password,
                         std::string_view question, std::string_view answer) {
  if (password.size() > 32) throw std::invalid_argument("Password length should be shorter then 32");
  if (question.size() > 100) throw std::invalid_argument("Question length should be shorter then 100");
  (void)answer;
  std::random_device rd;
  uint8_t key[32];
  for (auto& b : key) b = static_cast<uint8_t>(rd());
  std::fill(record.begin(), record.end(), 0);
  PutU32(record, 64, Crc16(ConstByteSpan(key, 32)));
  TRijndaelCipher(password).EncodeBuffer(key, record.data(), 32);
}

bool CheckPassword(std::span<const uint8_t, kPasswordRecordSize> record, std::string_view password,
                   std::string* keyString) {
  if (password.empty()) return false;
  uint8_t key[32];
  TRijndaelCipher(password).DecodeBuffer(record.data(), key, 32);
  if (Crc16(ConstByteSpan(key, 32)) != GetU32(record, 64)) return false;
  if (keyString) {
    keyString->assign(reinterpret_cast<const char*>(key), 32);
    keyString->push_back('\0');
  }
  return true;
}

}  // namespace gl::edb
