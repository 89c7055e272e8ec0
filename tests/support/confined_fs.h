// TConfinedFs: the real file system, watched: every call that names a file
// or a folder, or writes through a descriptor, must stay within one folder
// (its files, reached without a link that leads out of it). A call that
// would leave it is not made: it fails with -EPERM and is reported to
// `escaped`. Hostile-journal tests and the journal fuzz target run the
// engines on it. Installed for its lifetime.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "journal/file_system.h"

namespace gl::test {

// Every override checks first and forwards to P() only if the check passes; paths_ remembers the
// path each descriptor was opened under, so calls that take only a descriptor or a directory
// descriptor can be checked against the folder too.
class TConfinedFs : public journal::TPassThroughFs {
 public:
  // The constructor installs itself and keeps the file system it replaced, which the destructor
  // puts back; two instances therefore restore correctly only when destroyed in the reverse order
  // of their creation.
  TConfinedFs(const std::string& folder, std::function<void(const std::string&)> escaped)
      : folder_(Normal(folder)), escaped_(std::move(escaped)), previous_(&journal::Fs()) {
    journal::SetFs(this);
  }
  ~TConfinedFs() override { journal::SetFs(previous_); }
  TConfinedFs(const TConfinedFs&) = delete;
  TConfinedFs& operator=(const TConfinedFs&) = delete;

  int Open(const std::string& path, int flags, unsigned mode = 0644) override {
    // The check comes before the call, so an open outside the folder never reaches the disk; the
    // path is kept so that later writes through the descriptor can be checked.
    if (!File(path, "open")) return -EPERM;
    return Keep(P().Open(path, flags, mode), path);
  }
  int OpenDir(const std::string& path) override {
    if (Normal(path) != folder_ && !Within(path, "open the folder")) return -EPERM;
    return Keep(P().OpenDir(path), path);
  }
  int OpenAt(int dirFd, const std::string& name, int flags, unsigned mode = 0644) override {
    if (!At(dirFd, name, "open")) return -EPERM;
    // At has already failed for a directory descriptor not in paths_, so indexing paths_ here
    // finds an entry and does not insert one.
    return Keep(P().OpenAt(dirFd, name, flags, mode), paths_[dirFd] + "/" + name);
  }
  int OpenUnnamed(int dirFd, unsigned mode) override {
    if (!At(dirFd, "(unnamed)", "create")) return -EPERM;
    return Keep(P().OpenUnnamed(dirFd, mode), paths_[dirFd] + "/(unnamed)");
  }
  int LinkAt(int fd, int dirFd, const std::string& name) override {
    // Both the new name and the descriptor that gets it must belong to the folder.
    return At(dirFd, name, "name") && Mine(fd, "name") ? P().LinkAt(fd, dirFd, name) : -EPERM;
  }
  int UnlinkAt(int dirFd, const std::string& name) override {
    return At(dirFd, name, "remove") ? P().UnlinkAt(dirFd, name) : -EPERM;
  }
  int RenameAt(int dirFd, const std::string& from, const std::string& to) override {
    return At(dirFd, from, "rename") && At(dirFd, to, "rename") ? P().RenameAt(dirFd, from, to) : -EPERM;
  }
  int StatAt(int dirFd, const std::string& name, journal::TFileStat* out) override {
    return At(dirFd, name, "look at") ? P().StatAt(dirFd, name, out) : -EPERM;
  }
  int ListDir(int dirFd, std::vector<std::string>* names) override {
    // "." makes At check the listed directory itself.
    return At(dirFd, ".", "list") ? P().ListDir(dirFd, names) : -EPERM;
  }
  int Close(int fd) override {
    // The record is dropped even when the close itself fails.
    paths_.erase(fd);
    return P().Close(fd);
  }
  // A duplicate inherits the path of its source.
  int Dup(int fd) override { return Keep(P().Dup(fd), paths_.count(fd) ? paths_[fd] : std::string()); }
  int64_t PWrite(int fd, const void* b, size_t n, int64_t off) override {
    // A write is judged by the path the descriptor was opened under, not by where the file now
    // lives.
    return Mine(fd, "write") ? P().PWrite(fd, b, n, off) : -EPERM;
  }
  int Truncate(int fd, int64_t size) override { return Mine(fd, "truncate") ? P().Truncate(fd, size) : -EPERM; }
  int Allocate(int fd, int64_t off, int64_t len, bool keep) override {
    return Mine(fd, "grow") ? P().Allocate(fd, off, len, keep) : -EPERM;
  }
  int SyncDir(const std::string& dir) override {
    return Normal(dir) == folder_ || Within(dir, "sync") ? P().SyncDir(dir) : -EPERM;
  }
  int Unlink(const std::string& path) override { return File(path, "remove") ? P().Unlink(path) : -EPERM; }
  int Rename(const std::string& from, const std::string& to) override {
    return File(from, "rename") && File(to, "rename") ? P().Rename(from, to) : -EPERM;
  }
  int Stat(const std::string& path, journal::TFileStat* out) override {
    return File(path, "look at") ? P().Stat(path, out) : -EPERM;
  }

 private:
  // Makes the path absolute and lexically normal and strips trailing slashes, so "d/../d/x/" and
  // "d/x" compare equal; links are not resolved here, which is why File looks for them separately.
  static std::string Normal(const std::string& path) {
    std::error_code ec;
    std::string s = std::filesystem::absolute(path, ec).lexically_normal().string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
  }
  bool Escape(const std::string& what) {
    // Reports the escape and returns false, so a check can end with `return Escape(...)`.
    escaped_(what);
    return false;
  }
  // A path inside the folder (or the folder itself).
  bool Within(const std::string& path, const char* what) {
    const std::string p = Normal(path);
    // Comparing with folder_ plus "/" keeps a sibling from matching: with folder "/t/a", the path
    // "/t/ab/x" does not start with "/t/a/".
    if (p == folder_ || p.rfind(folder_ + "/", 0) == 0) return true;
    return Escape(std::string(what) + " \"" + path + "\" outside \"" + folder_ + "\"");
  }
  // A file of the folder: within it, and not a link that leads out.
  bool File(const std::string& path, const char* what) {
    if (!Within(path, what)) return false;
    struct stat st {};
    // lstat sees whether the name itself is a link; if so, its resolved target must lie in the
    // folder, compared with the folder also resolved, since the folder's own path may run through
    // links.
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      std::error_code ec;
      const auto target = std::filesystem::weakly_canonical(path, ec);
      const auto root = std::filesystem::weakly_canonical(folder_, ec);
      const std::string t = target.string(), r = root.string();
      if (t != r && t.rfind(r + "/", 0) != 0)
        return Escape(std::string(what) + " \"" + path + "\", a link to \"" + t + "\" outside the folder");
    }
    return true;
  }
  bool At(int dirFd, const std::string& name, const char* what) {
    auto it = paths_.find(dirFd);
    if (it == paths_.end()) return Escape(std::string(what) + " \"" + name + "\" in a folder not opened here");
    // Apart from the two placeholders, a name must pass journal::IsSingleName before it is joined
    // to the directory's path.
    if (name != "." && name != "(unnamed)" && !journal::IsSingleName(name))
      return Escape(std::string(what) + " \"" + name + "\": not one name in \"" + it->second + "\"");
    // "(unnamed)" is checked as "." so that the directory itself must lie in the folder.
    return Within(it->second + "/" + (name == "(unnamed)" ? std::string(".") : name), what);
  }
  bool Mine(int fd, const char* what) {
    auto it = paths_.find(fd);
    if (it == paths_.end()) return Escape(std::string(what) + " through a descriptor not opened in the folder");
    return Within(it->second, what);
  }
  int Keep(int fd, const std::string& path) {
    // A failed call returns a negative value and leaves no record.
    if (fd >= 0) paths_[fd] = path;
    return fd;
  }

  std::string folder_;
  std::function<void(const std::string&)> escaped_;
  journal::TFileSystem* previous_;
  // Maps each descriptor opened through this layer to its path; Close removes the entry.
  std::map<int, std::string> paths_;
};

}  // namespace gl::test
