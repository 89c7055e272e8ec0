// TFileSystem: every call the storage engines make on files goes through
// this seam. The process uses the POSIX implementation; tests put in their
// own (a layer that stops at write call k as a killed process would, drops
// unsynced writes as a power cut would, or fails a call with ENOSPC/EIO).
//
// Calls report failure as a negative errno value and never throw; byte
// counts and descriptors are >= 0 on success. Locks are open-file-
// description locks (F_OFD_SETLK) over the whole file: they belong to the
// open file description, so a dup of a descriptor shares its lock and two
// opens of one file conflict even inside one process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace gl::journal {

// Identity of a file: device and inode.
struct TFileId {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const TFileId&) const = default;
};

struct TFileStat {
  TFileId id;
  int64_t size = 0;
  bool regular = false;
  bool directory = false;
};

enum class TLockType { kShared, kExclusive };

class TFileSystem {
 public:
  virtual ~TFileSystem() = default;

  // flags and mode as for open(2); O_CLOEXEC is always added.
  virtual int Open(const std::string& path, int flags, unsigned mode = 0644) = 0;
  virtual int Close(int fd) = 0;
  virtual int Dup(int fd) = 0;
  // One call each; callers loop over short transfers (ReadFull, WriteFull).
  virtual int64_t PRead(int fd, void* buffer, size_t count, int64_t offset) = 0;
  virtual int64_t PWrite(int fd, const void* buffer, size_t count, int64_t offset) = 0;
  virtual int Truncate(int fd, int64_t size) = 0;
  // Reserves [offset, offset + length) on the disk; keepSize: the file's
  // length stays as it is (the blocks wait past its end).
  virtual int Allocate(int fd, int64_t offset, int64_t length, bool keepSize) = 0;
  // Makes the file's data and length durable (fdatasync).
  virtual int Sync(int fd) = 0;
  // Makes the names created, renamed or removed in a folder durable.
  virtual int SyncDir(const std::string& dir) = 0;
  virtual int Unlink(const std::string& path) = 0;
  virtual int Rename(const std::string& from, const std::string& to) = 0;
  virtual int Stat(const std::string& path, TFileStat* out) = 0;
  virtual int FStat(int fd, TFileStat* out) = 0;
  // Takes the lock without waiting: -EAGAIN when another open holds a
  // conflicting one.
  virtual int Lock(int fd, TLockType type) = 0;
  virtual int Unlock(int fd) = 0;
  // 1 when another open holds a lock that conflicts with `type`, 0 when
  // not, negative on error.
  virtual int LockHeldElsewhere(int fd, TLockType type) = 0;
};

TFileSystem& PosixFs();

// Passes every call to the POSIX file system: the base of layers (tests,
// benchmarks) that change or watch only a few calls.
class TPassThroughFs : public TFileSystem {
 public:
  int Open(const std::string& path, int flags, unsigned mode = 0644) override { return P().Open(path, flags, mode); }
  int Close(int fd) override { return P().Close(fd); }
  int Dup(int fd) override { return P().Dup(fd); }
  int64_t PRead(int fd, void* b, size_t n, int64_t off) override { return P().PRead(fd, b, n, off); }
  int64_t PWrite(int fd, const void* b, size_t n, int64_t off) override { return P().PWrite(fd, b, n, off); }
  int Truncate(int fd, int64_t size) override { return P().Truncate(fd, size); }
  int Allocate(int fd, int64_t off, int64_t len, bool keep) override { return P().Allocate(fd, off, len, keep); }
  int Sync(int fd) override { return P().Sync(fd); }
  int SyncDir(const std::string& dir) override { return P().SyncDir(dir); }
  int Unlink(const std::string& path) override { return P().Unlink(path); }
  int Rename(const std::string& from, const std::string& to) override { return P().Rename(from, to); }
  int Stat(const std::string& path, TFileStat* out) override { return P().Stat(path, out); }
  int FStat(int fd, TFileStat* out) override { return P().FStat(fd, out); }
  int Lock(int fd, TLockType type) override { return P().Lock(fd, type); }
  int Unlock(int fd) override { return P().Unlock(fd); }
  int LockHeldElsewhere(int fd, TLockType type) override { return P().LockHeldElsewhere(fd, type); }

 protected:
  static TFileSystem& P() { return PosixFs(); }
};

// The file system the engines use now.
TFileSystem& Fs();
// Replaces it (tests); nullptr restores the POSIX one. Not thread-safe:
// set it before the engines run.
void SetFs(TFileSystem* fs);

// Reads up to count bytes, looping over short reads and EINTR; bytes read
// (fewer at the end of the file) or a negative errno.
int64_t ReadFull(int fd, void* buffer, size_t count, int64_t offset);
// Writes all count bytes; 0 or a negative errno (a write that makes no
// progress reports -ENOSPC).
int WriteFull(int fd, const void* buffer, size_t count, int64_t offset);

// "disk full" for ENOSPC and EDQUOT, strerror otherwise.
std::string ErrorText(int negativeErrno);
// The folder of a path ("." for a bare name), and the name without folder.
std::string DirName(const std::string& path);
std::string BaseName(const std::string& path);

}  // namespace gl::journal
