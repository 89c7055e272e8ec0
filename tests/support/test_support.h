// Helpers shared by the test executables.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace gl::test {

// A fresh empty directory, removed when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// `prefix` followed by the number ("T12"). Built by appending: GCC 12 warns
// falsely (-Wrestrict) about "text" + std::to_string(n) in optimised builds.
std::string Numbered(const char* prefix, long long n);

// The compatibility vectors (GL_TESTDATA, tests/vectors), the source tree and the
// build tree, as the test environment names them.
std::filesystem::path TestDataDir();
std::filesystem::path SourceDir();
std::filesystem::path BinaryDir();

// Sets an environment variable for the object's lifetime, then restores its
// previous value or absence.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

// `n` bytes that look random and are the same for the same seed.
std::vector<uint8_t> PseudoRandomBytes(size_t n, uint32_t seed);

std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& path);
void WriteFileBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

}  // namespace gl::test
