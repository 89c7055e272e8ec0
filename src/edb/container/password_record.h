// The 172-byte password record that unlocks a container's (or a user file's)
// random 32-byte key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace gl::edb {

constexpr size_t kPasswordRecordSize = 172;
constexpr size_t kKeyStringSize = 33;  // 32 key bytes and a zero byte

// Raises std::invalid_argument with the length messages for overlong
// password or question.
void BuildPasswordRecord(std::span<uint8_t, kPasswordRecordSize> record, std::string_view password,
                         std::string_view question = {}, std::string_view answer = {});

// True when a non-empty password opens the record; *keyString then receives
// the 33-character key string.
bool CheckPassword(std::span<const uint8_t, kPasswordRecordSize> record, std::string_view password,
                   std::string* keyString);

}  // namespace gl::edb
