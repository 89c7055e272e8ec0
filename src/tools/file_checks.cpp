/*
 * Checks a named file with stat and access before an engine opens it, and turns each failure into
 * a std::runtime_error that names the file's kind and path. CheckFileToWrite first runs the read
 * check, then requires write access to the file and write and search access to its folder.
 */
#include "tools/file_checks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace gl::tool {

void CheckFileToRead(const std::string& path, const std::string& what) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) throw std::runtime_error(what + " " + path + " not found");
    throw std::runtime_error(what + " " + path + " cannot be read: " + std::strerror(errno));
  }
  if (S_ISDIR(st.st_mode)) throw std::runtime_error(path + " is a folder, not a " + what);
  if (::access(path.c_str(), R_OK) != 0)
    throw std::runtime_error(what + " " + path + " cannot be read: " + std::strerror(errno));
}

void CheckFileToWrite(const std::string& path, const std::string& what) {
  CheckFileToRead(path, what);
  if (::access(path.c_str(), W_OK) != 0)
    throw std::runtime_error(what + " " + path + " cannot be written: " + std::strerror(errno));
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  // A bare file name has an empty parent path, so the working directory is checked instead:
  // "t.mti" checks the current folder, "data/t.mti" checks "data".
  const std::string folder = parent.empty() ? std::filesystem::current_path().string() : parent.string();
  if (::access(folder.c_str(), W_OK | X_OK) != 0)
    throw std::runtime_error(what + " " + path + " cannot be changed: its folder " + folder +
                             ", where the journal of a change goes, cannot be written: " + std::strerror(errno));
}

}  // namespace gl::tool
