// TForwardingFs: passes every file call to the POSIX file system (syncs
// included) and knows the path of every descriptor it opened, so that a test
// can disturb or log the calls on one file by overriding them. Installed for
// its lifetime.
#pragma once

#include <map>
#include <string>

#include "journal/file_system.h"

namespace gl::test {

class TForwardingFs : public journal::TPassThroughFs {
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
  int OpenDir(const std::string& path) override {
    int fd = P().OpenDir(path);
    if (fd >= 0) paths_[fd] = path;
    return fd;
  }
  int OpenAt(int dirFd, const std::string& name, int flags, unsigned mode = 0644) override {
    int fd = P().OpenAt(dirFd, name, flags, mode);
    if (fd >= 0) paths_[fd] = PathOf(dirFd) + "/" + name;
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

  std::string PathOf(int fd) const {
    auto it = paths_.find(fd);
    return it == paths_.end() ? std::string() : it->second;
  }

 private:
  journal::TFileSystem* previous_;
  std::map<int, std::string> paths_;
};

}  // namespace gl::test
