#include "mti/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace gl::mti {

TMtiFile::~TMtiFile() { Close(); }

bool TMtiFile::Open(const std::string& path, TMode mode, TLock lock) {
  Close();
  int flags = O_CLOEXEC;
  switch (mode) {
    case TMode::kRead: flags |= O_RDONLY; break;
    case TMode::kReadWrite: flags |= O_RDWR; break;
    case TMode::kCreate: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
  }
  int fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0) return false;
  if (lock != TLock::kNone) {
    struct flock fl {};
    fl.l_type = lock == TLock::kExclusive ? F_WRLCK : F_RDLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;  // the whole file
    if (::fcntl(fd, F_OFD_SETLK, &fl) != 0) {
      ::close(fd);
      return false;
    }
  }
  fd_ = fd;
  writable_ = mode != TMode::kRead;
  path_ = path;
  return true;
}

void TMtiFile::Close() {
  if (fd_ >= 0) ::close(fd_);  // releases the lock of this open file description
  fd_ = -1;
  writable_ = false;
}

size_t TMtiFile::ReadAt(uint64_t offset, std::span<uint8_t> out) const {
  if (fd_ < 0) return 0;
  size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

bool TMtiFile::WriteAt(uint64_t offset, std::span<const uint8_t> data) {
  if (fd_ < 0 || !writable_) return false;
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::pwrite(fd_, data.data() + done, data.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

uint64_t TMtiFile::Size() const {
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return 0;
  return static_cast<uint64_t>(st.st_size);
}

bool TMtiFile::Truncate(uint64_t size) {
  if (fd_ < 0 || !writable_) return false;
  return ::ftruncate(fd_, static_cast<off_t>(size)) == 0;
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace gl::mti
