// Reading and atomically replacing small files the program keeps for itself.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace gl::platform {

// The whole file, or nothing when it does not exist. Throws ERegistryError
// when it cannot be read or is larger than `maxBytes`.
std::optional<std::string> ReadWholeFile(const std::filesystem::path& file, size_t maxBytes);

// Writes `bytes` to a temporary file beside `file`, syncs it, gives it the
// permissions of the file it replaces (0644 for a new one) and renames it
// over `file`; then syncs the folder. Throws ERegistryError on failure and
// leaves `file` as it was.
void ReplaceFileAtomically(const std::filesystem::path& file, const std::string& bytes);

// An exclusive advisory lock (flock) on `lockFile`, created when missing,
// held until the object goes away.
class TFileLock {
 public:
  explicit TFileLock(const std::filesystem::path& lockFile);
  ~TFileLock();
  TFileLock(const TFileLock&) = delete;
  TFileLock& operator=(const TFileLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace gl::platform
