// The 172-byte password record that unlocks a container's (or a user file's)
// random 32-byte key. Kept at offset 52 of the container header and at offset
// 48 of a directory entry; this file alone encodes and decodes it.
//
// | Offset | Size | Type  | Meaning                                              |
// |--------|------|-------|------------------------------------------------------|
// | 0      | 32   | bytes | key bytes K, encoded with TRijndaelCipher(password)  |
// | 32     | 32   | bytes | password zero-padded to 32, encoded under the answer; |
// |        |      |       | zero when no question was given                      |
// | 64     | 4    | u32   | key check: CRC-16/ARC of K, zero-extended            |
// | 68     | 4    | u32   | password check: CRC-16/ARC of the plain padded       |
// |        |      |       | password copy; zero when no question was given       |
// | 72     | 100  | bytes | question zero-padded to 100, encoded under the       |
// |        |      |       | question key (a setting); zero when none             |
//
// Numbers are little-endian. Each field is encoded by a fresh cipher, so the
// question (six blocks and a 4-byte tail) ends with a partial block.
// Example: password "123456789", no question, K = 7c 5e 49 42 ... 04 65:
// bytes 0..31 = 9a 58 d6 d8 8b ba a1 cb ... 4d bc, bytes 64..67 = 45 14 00 00
// (CRC-16 0x1445), every other byte 0. The key string of that container is
// K followed by one zero byte.
//
// Only the key part is ever read back: the password copy, its check and the
// question are written for the record's format but not used by the engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace gl::edb {

constexpr size_t kPasswordRecordSize = 172;
constexpr size_t kRecordKeySize = 32;
constexpr size_t kKeyStringSize = 33;  // 32 key bytes and a zero byte
constexpr size_t kMaxPasswordLength = 32;
constexpr size_t kMaxQuestionLength = 100;

// The question key of records built from now on. Default: the value existing
// records were written with.
constexpr std::string_view kDefaultQuestionKey = "EdbQuestionKey017";
void SetQuestionKey(std::string_view key);
std::string QuestionKey();

// Builds a record for a non-empty password with 32 fresh key bytes from the
// operating system's random source. Raises std::invalid_argument with
// "Password length should be shorter then 32" / "Question length should be
// shorter then 100" for overlong texts, and for an empty password (a record
// no password could open). The question part is written only when both
// question and answer are non-empty.
void BuildPasswordRecord(std::span<uint8_t, kPasswordRecordSize> record, std::string_view password,
                         std::string_view question = {}, std::string_view answer = {});
// The same with the key bytes given (reproducible records).
void BuildPasswordRecord(std::span<uint8_t, kPasswordRecordSize> record,
                         std::span<const uint8_t, kRecordKeySize> keyBytes, std::string_view password,
                         std::string_view question = {}, std::string_view answer = {});

// True when a non-empty password opens the record; *keyString (when not null)
// then receives the 33-character key string. On failure *keyString is left
// unchanged. The check is 16 bits wide: a wrong password passes it with a
// chance of 1 in 65 536.
bool CheckPassword(std::span<const uint8_t, kPasswordRecordSize> record, std::string_view password,
                   std::string* keyString);

}  // namespace gl::edb
