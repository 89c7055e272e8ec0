/*
 * Reads, atomically replaces and locks the small files the program keeps, and reports each failure
 * as ERegistryError with the path, the step and the errno text. The two functions own their
 * descriptors through the local Fd guard, so every early throw closes them. TFileLock instead
 * keeps its descriptor, and with it the flock, for its own lifetime.
 */
#include "platform/file_io.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/registry.h"

namespace gl::platform {
namespace {

// errno is read at the throw, so a caller that cleans up first must save and restore errno around
// the cleanup, as the lambda below and the lock constructor do.
[[noreturn]] void FailErrno(const std::filesystem::path& file, const char* what) {
  throw ERegistryError(file.string() + ": " + what + ": " + std::strerror(errno));
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { if (fd_ >= 0) ::close(fd_); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Hands the descriptor over without closing it, so close can be called directly and its result
  // checked.
  int release() { int fd = fd_; fd_ = -1; return fd; }

 private:
  int fd_;
};

}  // namespace

std::optional<std::string> ReadWholeFile(const std::filesystem::path& file, size_t maxBytes) {
  Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    // A missing file is the only open failure that yields nothing instead of an error.
    if (errno == ENOENT) return std::nullopt;
    FailErrno(file, "cannot open");
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) FailErrno(file, "cannot read");
  if (!S_ISREG(st.st_mode)) throw ERegistryError(file.string() + ": not a regular file");
  // This rejects a large file early; the read loop checks again because the file may grow after
  // fstat. The message gives maxBytes in whole MiB, so 64u << 20 shows as 64.
  if (static_cast<uint64_t>(st.st_size) > maxBytes) {
    throw ERegistryError(file.string() + ": larger than " + std::to_string(maxBytes >> 20) + " MiB");
  }
  std::string bytes;
  char buf[65536];
  while (true) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      FailErrno(file, "cannot read");
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<size_t>(n));
    if (bytes.size() > maxBytes) throw ERegistryError(file.string() + ": grew while being read");
  }
  return bytes;
}

void ReplaceFileAtomically(const std::filesystem::path& file, const std::string& bytes) {
  const std::filesystem::path dir = file.has_parent_path() ? file.parent_path() : ".";
  std::string name = ".";
  name += file.filename().string();
  name += ".XXXXXX";
  std::string tmpl = (dir / name).string();
  Fd fd(::mkostemp(tmpl.data(), O_CLOEXEC));
  if (fd.get() < 0) FailErrno(file, "cannot create a temporary file");
  const std::filesystem::path tmp = tmpl;
  auto fail = [&](const char* what) {
    const int saved = errno;
    ::unlink(tmp.c_str());
    errno = saved;
    FailErrno(file, what);
  };
  struct stat st {};
  // A missing or unreadable original gets 0644; the mask keeps the permission, setuid, setgid and
  // sticky bits only.
  const mode_t mode = ::stat(file.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
  if (::fchmod(fd.get(), mode) != 0) fail("cannot set permissions");
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("cannot write");
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd.get()) != 0) fail("cannot sync");
  // Close is checked before the rename because a deferred write error can show up here, and the
  // temporary file must not replace the original then.
  if (::close(fd.release()) != 0) fail("cannot write");
  if (::rename(tmp.c_str(), file.c_str()) != 0) fail("cannot replace");
  Fd dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dirFd.get() >= 0) ::fsync(dirFd.get());  // the rename is durable; failure here changes nothing
}

TFileLock::TFileLock(const std::filesystem::path& lockFile) {
  fd_ = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0) FailErrno(lockFile, "cannot open the lock file");
  // Blocks until the lock is granted and retries after a signal; on any other error it closes the
  // descriptor itself, since a destructor does not run for a constructor that throws.
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    const int saved = errno;
    ::close(fd_);
    errno = saved;
    FailErrno(lockFile, "cannot lock");
  }
}

TFileLock::~TFileLock() {
  if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

}  // namespace gl::platform
