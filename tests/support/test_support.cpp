/*
 * Test helpers over the file system and the environment: a uniquely named temporary folder that
 * removes itself, and paths taken from environment variables with fallbacks. Also an environment
 * override undone on destruction, seeded byte generation, and whole-file reads and writes.
 */
#include "support/test_support.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace gl::test {

TempDir::TempDir() {
  std::random_device rd;
  auto base = std::filesystem::temp_directory_path();
  // create_directory returns false when the random name exists already, so up to 100 names are
  // tried before giving up.
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto p = base / ("gl-test-" + std::to_string(rd()));
    if (std::filesystem::create_directory(p)) {
      path_ = p;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary directory");
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

static std::filesystem::path FromEnv(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  // A variable that is set but empty counts as unset and gives the fallback.
  return v && *v ? std::filesystem::path(v) : std::filesystem::path(fallback);
}

std::string Numbered(const char* prefix, long long n) {
  std::string s = prefix;
  s += std::to_string(n);
  return s;
}

std::filesystem::path TestDataDir() { return FromEnv("GL_TESTDATA", "tests/vectors"); }
std::filesystem::path SourceDir() { return FromEnv("GL_SOURCE_DIR", "."); }
std::filesystem::path BinaryDir() { return FromEnv("GL_BINARY_DIR", "."); }

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name) {
  // The old value is copied before setenv, which may invalidate the pointer getenv returned.
  if (const char* v = std::getenv(name)) previous_ = v;
  ::setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  if (previous_) {
    ::setenv(name_.c_str(), previous_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

std::vector<uint8_t> PseudoRandomBytes(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  // Seed 0 starts the state at 1; each byte is the low 8 bits of the state after one shift-and-xor
  // step.
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : v) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x);
  }
  return v;
}

std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace gl::test
