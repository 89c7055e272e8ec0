/*
 * Builds and checks the password record. A random key is encoded under the password and stored
 * next to its CRC-16, so a password can later be tried by decoding the key and comparing the
 * check. The question key is process-wide state behind a mutex and is read once per record build.
 * Key bytes on the stack live only in SecretKey, which wipes them when it leaves scope.
 */
#include "edb/crypto/password_record.h"

#include <string.h>  // explicit_bzero
#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include "dataset/coding.h"
#include "edb/crypto/checksums.h"
#include "edb/crypto/rijndael_cipher.h"

namespace gl::edb {

namespace {

constexpr size_t kKeyOffset = 0;
constexpr size_t kPasswordCopyOffset = 32;
constexpr size_t kKeyCheckOffset = 64;
constexpr size_t kPasswordCheckOffset = 68;
constexpr size_t kQuestionOffset = 72;
static_assert(kPasswordCopyOffset == kKeyOffset + kRecordKeySize);
static_assert(kKeyCheckOffset == kPasswordCopyOffset + kMaxPasswordLength);
static_assert(kQuestionOffset == kPasswordCheckOffset + 4);
static_assert(kPasswordRecordSize == kQuestionOffset + kMaxQuestionLength);
static_assert(kKeyStringSize == kRecordKeySize + 1);

std::mutex questionKeyMutex;
// The function-local static is created on first use, so the setting exists even when called from
// another static initialiser. Access goes only through the two locked functions below.
std::string& QuestionKeySetting() {
  static std::string key(kDefaultQuestionKey);
  return key;
}

void Encode(std::string_view keyString, uint8_t* bytes, size_t length) {
  TRijndaelCipher(keyString).EncodeBuffer(bytes, bytes, length);
}

// Key bytes on the stack, wiped when they go out of scope.
struct SecretKey {
  std::array<uint8_t, kRecordKeySize> bytes;
  ~SecretKey() { explicit_bzero(bytes.data(), bytes.size()); }
};

// getrandom may return fewer bytes than asked, so the loop continues from the count already
// filled. An interrupted call is retried, and any other failure throws std::system_error.
void FillRandom(std::span<uint8_t> out) {
  size_t done = 0;
  while (done < out.size()) {
    ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "BuildPasswordRecord - no random key bytes");
    }
    done += static_cast<size_t>(n);
  }
}

}  // namespace

void SetQuestionKey(std::string_view key) {
  std::lock_guard lock(questionKeyMutex);
  QuestionKeySetting() = key;
}

// Returns a copy, so the record is encoded with one value even if another thread changes the
// setting during the build.
std::string QuestionKey() {
  std::lock_guard lock(questionKeyMutex);
  return QuestionKeySetting();
}

void BuildPasswordRecord(std::span<uint8_t, kPasswordRecordSize> record, std::string_view password,
                         std::string_view question, std::string_view answer) {
  SecretKey key;
  FillRandom(key.bytes);
  BuildPasswordRecord(record, key.bytes, password, question, answer);
}

void BuildPasswordRecord(std::span<uint8_t, kPasswordRecordSize> record,
                         std::span<const uint8_t, kRecordKeySize> keyBytes, std::string_view password,
                         std::string_view question, std::string_view answer) {
  if (password.size() > kMaxPasswordLength)
    throw std::invalid_argument("Password length should be shorter then " + std::to_string(kMaxPasswordLength));
  if (question.size() > kMaxQuestionLength)
    throw std::invalid_argument("Question length should be shorter then " + std::to_string(kMaxQuestionLength));
  if (password.empty()) throw std::invalid_argument("BuildPasswordRecord - the password is empty");

  // Zeroing first makes the padding of the password and the question zero bytes. It also zeroes
  // every part that stays unwritten when no question is given.
  std::ranges::fill(record, 0);
  PutU32(record, kKeyCheckOffset, Crc16(keyBytes));
  TRijndaelCipher(password).EncodeBuffer(keyBytes.data(), record.data() + kKeyOffset, kRecordKeySize);

  if (!question.empty() && !answer.empty()) {
    std::ranges::copy(question, record.begin() + kQuestionOffset);
    std::ranges::copy(password, record.begin() + kPasswordCopyOffset);
    Encode(QuestionKey(), record.data() + kQuestionOffset, kMaxQuestionLength);
    // The CRC covers all 32 bytes of the plain, zero-padded password copy. It must therefore be
    // taken before the next line encodes those bytes under the answer.
    PutU32(record, kPasswordCheckOffset, Crc16(record.subspan(kPasswordCopyOffset, kMaxPasswordLength)));
    Encode(answer, record.data() + kPasswordCopyOffset, kMaxPasswordLength);
  }
}

bool CheckPassword(std::span<const uint8_t, kPasswordRecordSize> record, std::string_view password,
                   std::string* keyString) {
  if (password.empty()) return false;
  SecretKey key;
  TRijndaelCipher(password).DecodeBuffer(record.data() + kKeyOffset, key.bytes.data(), kRecordKeySize);
  // The stored check is the 16-bit CRC zero-extended, so matching the 32-bit read also requires
  // its upper two bytes to be zero.
  if (Crc16(key.bytes) != GetU32(record, kKeyCheckOffset)) return false;
  if (keyString != nullptr) {
    keyString->assign(reinterpret_cast<const char*>(key.bytes.data()), key.bytes.size());
    keyString->push_back('\0');
  }
  return true;
}

}  // namespace gl::edb
