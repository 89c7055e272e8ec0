// TFastFs: the real file system without syncs, for suites that exercise the
// engines' logic on disk files and do not test durability (a sync costs
// milliseconds, and such suites commit thousands of times). TScopedFs
// installs a file system for its lifetime. A test binary that links
// fast_fs_env.cpp runs on TFastFs from the start.
#pragma once

#include "journal/file_system.h"

namespace gl::test {

class TFastFs final : public journal::TFileSystem {
 public:
  int Open(const std::string& path, int flags, unsigned mode) override { return P().Open(path, flags, mode); }
  int Close(int fd) override { return P().Close(fd); }
  int Dup(int fd) override { return P().Dup(fd); }
  int64_t PRead(int fd, void* b, size_t n, int64_t off) override { return P().PRead(fd, b, n, off); }
  int64_t PWrite(int fd, const void* b, size_t n, int64_t off) override { return P().PWrite(fd, b, n, off); }
  int Truncate(int fd, int64_t size) override { return P().Truncate(fd, size); }
  int Allocate(int fd, int64_t off, int64_t len, bool keep) override { return P().Allocate(fd, off, len, keep); }
  int Sync(int) override { return 0; }
  int SyncDir(const std::string&) override { return 0; }
  int Unlink(const std::string& path) override { return P().Unlink(path); }
  int Rename(const std::string& from, const std::string& to) override { return P().Rename(from, to); }
  int Stat(const std::string& path, journal::TFileStat* out) override { return P().Stat(path, out); }
  int FStat(int fd, journal::TFileStat* out) override { return P().FStat(fd, out); }
  int Lock(int fd, journal::TLockType type) override { return P().Lock(fd, type); }
  int Unlock(int fd) override { return P().Unlock(fd); }
  int LockHeldElsewhere(int fd, journal::TLockType type) override { return P().LockHeldElsewhere(fd, type); }

 private:
  static journal::TFileSystem& P() { return journal::PosixFs(); }
};

// Installs a file system for its lifetime, then puts the previous one back.
class TScopedFs {
 public:
  explicit TScopedFs(journal::TFileSystem& fs) : previous_(&journal::Fs()) { journal::SetFs(&fs); }
  ~TScopedFs() { journal::SetFs(previous_); }
  TScopedFs(const TScopedFs&) = delete;
  TScopedFs& operator=(const TScopedFs&) = delete;

 private:
  journal::TFileSystem* previous_;
};


}  // namespace gl::test
