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
//
// Open and OpenAt open regular files only: they never block on a FIFO or a
// device (the file is opened with O_NONBLOCK, checked with fstat and set to
// blocking again) and fail with -EINVAL for anything else. The *At calls
// work on one folder opened with OpenDir and take a single path component:
// recovery, which acts on what a journal names, reaches nothing outside the
// journal's folder and never follows a link there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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

// What tells one file from another that took its name, or its inode number,
// beyond device and inode: the birth time (statx) and the inode generation
// (FS_IOC_GETVERSION), where the file system gives them. Writing a file
// changes neither (unlike its modification and change times); a new file
// has others, also when it gets the inode number of a removed one.
struct TFileIdentity {
  TFileId id;
  bool hasBirth = false;
  int64_t birthSeconds = 0;
  uint32_t birthNanoseconds = 0;
  bool hasGeneration = false;
  uint32_t generation = 0;
  bool operator==(const TFileIdentity&) const = default;
};

enum class TLockType { kShared, kExclusive };

class TFileSystem {
 public:
  virtual ~TFileSystem() = default;

  // flags and mode as for open(2); O_CLOEXEC is always added. A regular file
  // only (see the top of the file).
  virtual int Open(const std::string& path, int flags, unsigned mode = 0644) = 0;
  // A folder for the *At calls (a link to a folder is followed: the folder
  // is the one the user named).
  virtual int OpenDir(const std::string& path) = 0;
  // Open of the regular file `name` in the folder dirFd, never through a
  // link (O_NOFOLLOW); -EINVAL for a name that is not a single component.
  virtual int OpenAt(int dirFd, const std::string& name, int flags, unsigned mode = 0644) = 0;
  // A new file without a name in the folder (O_TMPFILE), read-write; LinkAt
  // gives it one. -EOPNOTSUPP (or -EISDIR) where the file system has none.
  virtual int OpenUnnamed(int dirFd, unsigned mode) = 0;
  // Names the unnamed file fd `name` in the folder; -EEXIST when taken.
  virtual int LinkAt(int fd, int dirFd, const std::string& name) = 0;
  virtual int UnlinkAt(int dirFd, const std::string& name) = 0;
  // Renames within the folder; never replaces a file (-EEXIST).
  virtual int RenameAt(int dirFd, const std::string& from, const std::string& to) = 0;
  // The entry itself: a link is not followed (it is neither regular nor a
  // directory).
  virtual int StatAt(int dirFd, const std::string& name, TFileStat* out) = 0;
  // The names in the folder, without "." and "..".
  virtual int ListDir(int dirFd, std::vector<std::string>* names) = 0;
  virtual int Identify(int fd, TFileIdentity* out) = 0;
  // The current boot of the machine ("" when unknown). Writes that were not
  // synced can be lost or torn only across a restart: a journal written in
  // this boot holds every byte its writer wrote.
  virtual std::string BootId() = 0;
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
  int OpenDir(const std::string& path) override { return P().OpenDir(path); }
  int OpenAt(int dirFd, const std::string& name, int flags, unsigned mode = 0644) override {
    return P().OpenAt(dirFd, name, flags, mode);
  }
  int OpenUnnamed(int dirFd, unsigned mode) override { return P().OpenUnnamed(dirFd, mode); }
  int LinkAt(int fd, int dirFd, const std::string& name) override { return P().LinkAt(fd, dirFd, name); }
  int UnlinkAt(int dirFd, const std::string& name) override { return P().UnlinkAt(dirFd, name); }
  int RenameAt(int dirFd, const std::string& from, const std::string& to) override {
    return P().RenameAt(dirFd, from, to);
  }
  int StatAt(int dirFd, const std::string& name, TFileStat* out) override { return P().StatAt(dirFd, name, out); }
  int ListDir(int dirFd, std::vector<std::string>* names) override { return P().ListDir(dirFd, names); }
  int Identify(int fd, TFileIdentity* out) override { return P().Identify(fd, out); }
  std::string BootId() override { return P().BootId(); }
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
// A test that models a power cut restarts the machine: the POSIX file
// system's BootId is another one from then on.
void SimulateRestart();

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
// A name of one path component: not empty, neither "." nor "..", without
// '/' or NUL, at most 255 bytes.
bool IsSingleName(const std::string& name);

}  // namespace gl::journal
