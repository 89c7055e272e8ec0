// The cipher vectors (tests/vectors/cipher/vectors.json), parsed once.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace gl::edb::test {

const nlohmann::json& CipherVectors();

// Bytes of a hex string; as std::string when used as a key string.
std::vector<uint8_t> Hex(const std::string& hex);
std::string HexString(const std::string& hex);
std::string ToHex(const uint8_t* data, size_t size);

}  // namespace gl::edb::test
