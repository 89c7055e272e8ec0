// TRijndaelCipher: the keyed page and BLOB cipher. Created from a key string
// (any bytes); one object per buffer, so chaining always starts from the
// initial vector. Source and destination may be the same buffer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace gl::edb {

class TRijndaelCipher {
 public:
  explicit TRijndaelCipher(std::string_view keyString);
  void EncodeBuffer(const uint8_t* source, uint8_t* destination, size_t length);
  void DecodeBuffer(const uint8_t* source, uint8_t* destination, size_t length);

 private:
  std::array<uint32_t, 60> roundKeys_{};
  std::array<uint8_t, 16> feedback_{};
};

}  // namespace gl::edb
