// TForwardingFs: passes every file call to the POSIX file system (syncs
// included) and knows the path of every descriptor it opened, so that a test
// can disturb or log the calls on one file by overriding them. Installed for
// its lifetime.
#pragma once

#include <map>
#include <string>

#include "journal/file_system.h"

namespace gl::test {

class TForwardingFs : public journal::TFileSystem {
 public:
  TForwardingFs() : previous_(&journal::Fs()) { journal::SetFs(this); }
  ~TForwardingFs() override { journal::SetFs(previous_); }
  TForwardingFs(const TForwardingFs&) = delete;
  TForwardingFs& operator=(const TForwardingFs&) = delete;

  int Open(const std::string& path, int flags, unsigned mode = 0644) override {
    int fd = P().Open(path, flags, mode);
    if (fd >= 0) paths_[fd] = path;
    return fd;
  }
  int Close(int fd) override {
    paths_.erase(fd);
    return P().Close(fd);
  }
  int Dup(int fd) override {
    int d = P().Dup(fd);
    if (d >= 0) paths_[d] = PathOf(fd);
    return d;
  }
  int64_t PRead(int fd, void* b, size_t n, int64_t off) override { return P().PRead(fd, b, n, off); }
  int64_t PWrite(int fd, const void* b, size_t n, int64_t off) override { return P().PWrite(fd, b, n, off); }
  int Truncate(int fd, int64_t size) override { return P().Truncate(fd, size); }
  int Allocate(int fd, int64_t off, int64_t len, bool keep) override { return P().Allocate(fd, off, len, keep); }
  int Sync(int fd) override { return P().Sync(fd); }
  int SyncDir(const std::string& dir) override { return P().SyncDir(dir); }
  int Unlink(const std::string& path) override { return P().Unlink(path); }
  int Rename(const std::string& from, const std::string& to) override { return P().Rename(from, to); }
  int Stat(const std::string& path, journal::TFileStat* out) override { return P().Stat(path, out); }
  int FStat(int fd, journal::TFileStat* out) override { return P().FStat(fd, out); }
  int Lock(int fd, journal::TLockType t) override { return P().Lock(fd, t); }
  int Unlock(int fd) override { return P().Unlock(fd); }
  int LockHeldElsewhere(int fd, journal::TLockType t) override { return P().LockHeldElsewhere(fd, t); }

  std::string PathOf(int fd) const {
    auto it = paths_.find(fd);
    return it == paths_.end() ? std::string() : it->second;
  }

 protected:
  static journal::TFileSystem& P() { return journal::PosixFs(); }

 private:
  journal::TFileSystem* previous_;
  std::map<int, std::string> paths_;
};

}  // namespace gl::test
