/*
 * Implements the file-system seam on POSIX calls and adds the helpers built on it.
 * TPosixFileSystem wraps each system call and turns failure into a negative errno. It loops on
 * EINTR where a call can be repeated, and opens files non-blocking so that only regular files are
 * kept. Fs returns the layer set by SetFs or else the single POSIX instance, and ReadFull and
 * WriteFull go through Fs.
 */
#include "journal/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace gl::journal {
namespace {

int Err() { return -errno; }

// Turns a failing result into -errno and passes other results through. It makes no second attempt,
// so calls that must survive EINTR loop before reaching it.
int Retry(int r) { return r < 0 ? Err() : r; }

// A start of 0 and a length of 0 from SEEK_SET cover the whole file, including bytes it gains
// later.
struct flock WholeFile(short type) {
  struct flock lk {};
  lk.l_type = type;
  lk.l_whence = SEEK_SET;
  lk.l_start = 0;
  lk.l_len = 0;
  return lk;
}

void Fill(const struct stat& st, TFileStat* out) {
  out->id = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  out->size = static_cast<int64_t>(st.st_size);
  out->regular = S_ISREG(st.st_mode);
  out->directory = S_ISDIR(st.st_mode);
}

// A descriptor just opened with O_NONBLOCK: kept when it is a regular file
// (and made blocking again), closed otherwise.
int RegularOnly(int fd) {
  if (fd < 0) return Err();
  struct stat st {};
  // A FIFO, device or folder is refused with -EINVAL and closed.
  int err = ::fstat(fd, &st) != 0 ? Err() : S_ISREG(st.st_mode) ? 0 : -EINVAL;
  if (err == 0) {
    int fl = ::fcntl(fd, F_GETFL);
    // O_NONBLOCK was only for the open; clearing it makes later reads and writes block as usual.
    if (fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) err = Err();
  }
  if (err == 0) return fd;
  ::close(fd);
  return err;
}

class TPosixFileSystem final : public TFileSystem {
 public:
  int Open(const std::string& path, int flags, unsigned mode) override {
    int fd;
    // Without O_NONBLOCK, opening a FIFO would wait for a writer before RegularOnly could refuse
    // it.
    do fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, mode);
    while (fd < 0 && errno == EINTR);
    return RegularOnly(fd);
  }
  int OpenDir(const std::string& path) override {
    return Retry(::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
  int OpenAt(int dirFd, const std::string& name, int flags, unsigned mode) override {
    if (!IsSingleName(name)) return -EINVAL;
    int fd;
    // O_NOFOLLOW makes a link in the last component fail instead of opening its target.
    do fd = ::openat(dirFd, name.c_str(), flags | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW, mode);
    while (fd < 0 && errno == EINTR);
    return RegularOnly(fd);
  }
  int OpenUnnamed(int dirFd, unsigned mode) override {
    return Retry(::openat(dirFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode));
  }
  int LinkAt(int fd, int dirFd, const std::string& name) override {
    if (!IsSingleName(name)) return -EINVAL;
    // Through /proc, which needs no privilege (AT_EMPTY_PATH may).
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    // Linking /proc/self/fd/N with AT_SYMLINK_FOLLOW names the file behind the descriptor. ENOENT,
    // as when /proc is absent, falls back to AT_EMPTY_PATH.
    if (::linkat(AT_FDCWD, self.c_str(), dirFd, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    if (errno != ENOENT) return Err();
    return Retry(::linkat(fd, "", dirFd, name.c_str(), AT_EMPTY_PATH));
  }
  int UnlinkAt(int dirFd, const std::string& name) override {
    if (!IsSingleName(name)) return -EINVAL;
    return Retry(::unlinkat(dirFd, name.c_str(), 0));
  }
  int RenameAt(int dirFd, const std::string& from, const std::string& to) override {
    if (!IsSingleName(from) || !IsSingleName(to)) return -EINVAL;
    // RENAME_NOREPLACE fails with -EEXIST instead of replacing an existing file.
    return Retry(::renameat2(dirFd, from.c_str(), dirFd, to.c_str(), RENAME_NOREPLACE));
  }
  int StatAt(int dirFd, const std::string& name, TFileStat* out) override {
    if (!IsSingleName(name)) return -EINVAL;
    struct stat st {};
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Err();
    Fill(st, out);
    return 0;
  }
  int ListDir(int dirFd, std::vector<std::string>* names) override {
    // A fresh descriptor is opened because closedir closes the one fdopendir took. The caller's
    // dirFd stays open, and the listing starts from the first entry.
    int fd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Err();
    DIR* d = ::fdopendir(fd);
    if (!d) {
      int err = Err();
      ::close(fd);
      return err;
    }
    names->clear();
    while (const dirent* e = ::readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") names->push_back(n);
    }
    ::closedir(d);
    return 0;
  }
  int Identify(int fd, TFileIdentity* out) override {
    struct statx sx {};
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &sx) != 0) return Err();
    *out = TFileIdentity{};
    // makedev rebuilds the device number from major and minor, the same form Fill takes from
    // st_dev, so both identities compare alike.
    out->id = {static_cast<uint64_t>(makedev(sx.stx_dev_major, sx.stx_dev_minor)), sx.stx_ino};
    if (sx.stx_mask & STATX_BTIME) {
      out->hasBirth = true;
      out->birthSeconds = sx.stx_btime.tv_sec;
      out->birthNanoseconds = sx.stx_btime.tv_nsec;
    }
    int generation = 0;
    // Where the file system has no generation, the ioctl fails and hasGeneration stays false.
    if (::ioctl(fd, FS_IOC_GETVERSION, &generation) == 0) {
      out->hasGeneration = true;
      out->generation = static_cast<uint32_t>(generation);
    }
    return 0;
  }
  std::string BootId() override {
    static const std::string id = [] {
      std::ifstream in("/proc/sys/kernel/random/boot_id");
      std::string line;
      std::getline(in, line);
      return line;
    }();
    // After SimulateRestart the id gains '#' and the count, so two restarts of boot id B give B#2.
    // An unknown id stays unknown.
    return restarts_ == 0 || id.empty() ? id : id + "#" + std::to_string(restarts_);
  }
  void Restart() { ++restarts_; }

 private:
  uint64_t restarts_ = 0;  // simulated by tests
  // There is no EINTR loop here: on Linux the descriptor is released even when close reports
  // EINTR, so a second close could hit another file.
  int Close(int fd) override { return Retry(::close(fd)); }
  // The copy shares the open file description, and with it the lock.
  int Dup(int fd) override { return Retry(::fcntl(fd, F_DUPFD_CLOEXEC, 0)); }
  int64_t PRead(int fd, void* buffer, size_t count, int64_t offset) override {
    ssize_t n;
    do n = ::pread(fd, buffer, count, static_cast<off_t>(offset));
    while (n < 0 && errno == EINTR);
    // One call only: the count can be short, and 0 means the end of the file.
    return n < 0 ? Err() : n;
  }
  int64_t PWrite(int fd, const void* buffer, size_t count, int64_t offset) override {
    ssize_t n;
    do n = ::pwrite(fd, buffer, count, static_cast<off_t>(offset));
    while (n < 0 && errno == EINTR);
    return n < 0 ? Err() : n;
  }
  int Truncate(int fd, int64_t size) override {
    int r;
    do r = ::ftruncate(fd, static_cast<off_t>(size));
    while (r < 0 && errno == EINTR);
    return Retry(r);
  }
  int Allocate(int fd, int64_t offset, int64_t length, bool keepSize) override {
    if (length <= 0) return 0;
    if (keepSize) {
      int r;
      do r = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset), static_cast<off_t>(length));
      while (r < 0 && errno == EINTR);
      return Retry(r);
    }
    // posix_fallocate returns the error instead of setting errno.
    int r = ::posix_fallocate(fd, static_cast<off_t>(offset), static_cast<off_t>(length));
    // posix_fallocate returns the error code itself, so 0 stays 0 and a positive code becomes
    // negative.
    return -r;
  }
  int Sync(int fd) override { return Retry(::fdatasync(fd)); }
  int SyncDir(const std::string& dir) override {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Err();
    int r = ::fsync(fd) < 0 ? Err() : 0;
    ::close(fd);
    // Some file systems do not sync folders; their names are as durable as
    // they get.
    return r == -EINVAL ? 0 : r;
  }
  int Unlink(const std::string& path) override { return Retry(::unlink(path.c_str())); }
  int Rename(const std::string& from, const std::string& to) override {
    return Retry(::rename(from.c_str(), to.c_str()));
  }
  int Stat(const std::string& path, TFileStat* out) override {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return Err();
    Fill(st, out);
    return 0;
  }
  int FStat(int fd, TFileStat* out) override {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return Err();
    Fill(st, out);
    return 0;
  }
  int Lock(int fd, TLockType type) override {
    struct flock lk = WholeFile(type == TLockType::kExclusive ? F_WRLCK : F_RDLCK);
    if (::fcntl(fd, F_OFD_SETLK, &lk) == 0) return 0;
    // A conflicting lock may be reported as EACCES or EAGAIN; both come back as -EAGAIN.
    return errno == EACCES ? -EAGAIN : Err();
  }
  int Unlock(int fd) override {
    struct flock lk = WholeFile(F_UNLCK);
    return Retry(::fcntl(fd, F_OFD_SETLK, &lk));
  }
  int LockHeldElsewhere(int fd, TLockType type) override {
    struct flock lk = WholeFile(type == TLockType::kExclusive ? F_WRLCK : F_RDLCK);
    if (::fcntl(fd, F_OFD_GETLK, &lk) != 0) return Err();
    // GETLK sets F_UNLCK when the lock could be taken. Locks of this same open file description
    // never conflict, so only other opens count.
    return lk.l_type == F_UNLCK ? 0 : 1;
  }
};

TFileSystem* gCurrent = nullptr;

}  // namespace

TFileSystem& PosixFs() {
  // Built on first use. SimulateRestart's cast relies on this being the TPosixFileSystem instance.
  static TPosixFileSystem fs;
  return fs;
}

TFileSystem& Fs() { return gCurrent ? *gCurrent : PosixFs(); }

void SetFs(TFileSystem* fs) { gCurrent = fs; }

// Only the POSIX instance counts restarts; TPassThroughFs layers see them because they forward
// BootId to it.
void SimulateRestart() { static_cast<TPosixFileSystem&>(PosixFs()).Restart(); }

int64_t ReadFull(int fd, void* buffer, size_t count, int64_t offset) {
  auto* out = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  while (done < count) {
    // Example: asking for 100 bytes where 60 remain gives 60, once the next read returns 0. An
    // error midway returns the error and drops the count.
    int64_t n = Fs().PRead(fd, out + done, count - done, offset + static_cast<int64_t>(done));
    if (n < 0) return n;
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

int WriteFull(int fd, const void* buffer, size_t count, int64_t offset) {
  const auto* in = static_cast<const uint8_t*>(buffer);
  size_t done = 0;
  while (done < count) {
    int64_t n = Fs().PWrite(fd, in + done, count - done, offset + static_cast<int64_t>(done));
    if (n < 0) return static_cast<int>(n);
    // A write that moves no bytes would loop forever, so it reports a full disk.
    if (n == 0) return -ENOSPC;
    done += static_cast<size_t>(n);
  }
  return 0;
}

std::string ErrorText(int negativeErrno) {
  int e = -negativeErrno;
  if (e == ENOSPC || e == EDQUOT) return "disk full";
  return std::strerror(e);
}

// Examples: 'a/b' gives 'a', '/x' gives '/', and 'x' gives '.'.
std::string DirName(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool IsSingleName(const std::string& name) {
  // The two-byte string holds '/' and NUL; a plain literal would stop at the NUL and search for
  // '/' only.
  return !name.empty() && name.size() <= 255 && name != "." && name != ".." &&
         name.find_first_of(std::string("/\0", 2)) == std::string::npos;
}

// 'a/b' gives 'b', and a bare name comes back whole.
std::string BaseName(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace gl::journal
