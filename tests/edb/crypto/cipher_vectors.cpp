/*
 * Helpers shared by the crypto tests: they load the JSON vector file from the test data directory
 * and convert between hex text and bytes. CipherVectors parses the file on its first call only and
 * then hands out the same object. Hex turns each pair of hex digits into a byte, HexString returns
 * those bytes as a std::string for use as a key, and ToHex writes bytes back as lower-case hex.
 */
#include "cipher_vectors.h"

#include <fstream>
#include <stdexcept>

#include "support/test_support.h"

namespace gl::edb::test {

const nlohmann::json& CipherVectors() {
  // The static is initialised on the first call only; when the file cannot be opened, that call
  // throws, and the next call tries again.
  static const nlohmann::json vectors = [] {
    auto path = gl::test::TestDataDir() / "cipher" / "vectors.json";
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot open " + path.string());
    return nlohmann::json::parse(in);
  }();
  return vectors;
}

std::vector<uint8_t> Hex(const std::string& hex) {
  // The byte count is the digit count halved, so an odd trailing digit is dropped; for example
  // "abc" gives the single byte 0xab.
  std::vector<uint8_t> bytes(hex.size() / 2);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
  return bytes;
}

std::string HexString(const std::string& hex) {
  auto bytes = Hex(hex);
  return std::string(bytes.begin(), bytes.end());
}

std::string ToHex(const uint8_t* data, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (size_t i = 0; i < size; ++i) {
    // The high nibble is written first, so 0x3c becomes "3c".
    hex += kDigits[data[i] >> 4];
    hex += kDigits[data[i] & 15];
  }
  return hex;
}

}  // namespace gl::edb::test
