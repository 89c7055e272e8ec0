// Pieces every storage benchmark program shares: the folder its files go
// to, and a count of the syncs the engines make through their file-system
// seam.
#pragma once

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/vfs.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>

#include "journal/file_system.h"

// The folder used when GL_BENCH_DIR is not set: one inside the build tree
// (bench/CMakeLists.txt), on the disk the project is built on.
#ifndef GL_BENCH_DEFAULT_DIR
#define GL_BENCH_DEFAULT_DIR "bench-files"
#endif

namespace gl::bench {

// The name of the file system holding `path`, from its statfs magic number.
inline std::string FileSystemType(const std::filesystem::path& path) {
  struct statfs s {};
  if (::statfs(path.c_str(), &s) != 0) return "unknown";
  switch (static_cast<uint32_t>(s.f_type)) {
    case 0xEF53u: return "ext2/3/4";
    case 0x58465342u: return "xfs";
    case 0x9123683Eu: return "btrfs";
    case 0xF2F52010u: return "f2fs";
    case 0x2FC12FC1u: return "zfs";
    case 0x01021994u: return "tmpfs";
    case 0x858458F6u: return "ramfs";
    case 0x794C7630u: return "overlayfs";
    case 0x65735546u: return "fuse";
    case 0x6969u: return "nfs";
    case 0x01021997u: return "9p";
    case 0xFF534D42u:
    case 0xFE534D42u: return "cifs/smb";
    default: {
      char b[24];
      std::snprintf(b, sizeof b, "0x%lx", static_cast<unsigned long>(s.f_type));
      return b;
    }
  }
}

// A fresh folder under $GL_BENCH_DIR (default: GL_BENCH_DEFAULT_DIR), removed
// with everything in it. Not under /tmp, which may live in memory, where a
// sync costs nothing and the engines' commits would look free.
class TBenchDir {
 public:
  explicit TBenchDir(const std::string& prefix) {
    const char* env = std::getenv("GL_BENCH_DIR");
    const std::filesystem::path root = env && *env ? env : GL_BENCH_DEFAULT_DIR;
    std::error_code ec;
    std::filesystem::create_directories(root, ec);
    std::string templ = (root / (prefix + ".XXXXXX")).string();
    if (!mkdtemp(templ.data())) throw std::runtime_error("cannot create a folder in " + root.string());
    path_ = std::filesystem::absolute(templ);
  }
  ~TBenchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TBenchDir(const TBenchDir&) = delete;
  TBenchDir& operator=(const TBenchDir&) = delete;
  const std::filesystem::path& Path() const { return path_; }
  std::string File(const std::string& name) const { return (path_ / name).string(); }

  // "files in <folder> (<file system>)", and a warning where syncs are free.
  void PrintPlace(const char* program) const {
    const std::string type = FileSystemType(path_);
    std::printf("%s: files in %s (file system: %s; set GL_BENCH_DIR to change)\n", program, path_.c_str(),
                type.c_str());
    if (type == "tmpfs" || type == "ramfs")
      std::printf("%s: WARNING: this file system keeps files in memory; syncs cost nothing there\n", program);
    std::fflush(stdout);
  }

 private:
  std::filesystem::path path_;
};

// The real file system, counting the syncs (of files and of folders) the
// engines make and the bytes they write to journal files ("-journal",
// ".super-journal"). Installed for the whole program by StartProgram.
class TCountingFs final : public journal::TPassThroughFs {
 public:
  int Open(const std::string& path, int flags, unsigned mode) override {
    const int fd = P().Open(path, flags, mode);
    if (fd >= 0 && IsJournal(path)) Track(fd, true);
    return fd;
  }
  int OpenAt(int dirFd, const std::string& name, int flags, unsigned mode) override {
    const int fd = P().OpenAt(dirFd, name, flags, mode);
    if (fd >= 0 && IsJournal(name)) Track(fd, true);
    return fd;
  }
  int Close(int fd) override {
    Track(fd, false);
    return P().Close(fd);
  }
  int Dup(int fd) override {
    const int d = P().Dup(fd);
    if (d >= 0 && Tracked(fd)) Track(d, true);
    return d;
  }
  int64_t PWrite(int fd, const void* b, size_t n, int64_t off) override {
    const int64_t r = P().PWrite(fd, b, n, off);
    if (r > 0 && counting_ && Tracked(fd)) journalBytes_ += static_cast<uint64_t>(r);
    return r;
  }
  int Sync(int fd) override {
    if (counting_) ++syncs_;
    return P().Sync(fd);
  }
  int SyncDir(const std::string& dir) override {
    if (counting_) ++syncs_;
    return P().SyncDir(dir);
  }

  // Counting is on only in the timed parts of the benchmarks (TTimedSyncs).
  void SetCounting(bool on) { counting_ = on; }
  uint64_t Syncs() const { return syncs_; }
  uint64_t JournalBytes() const { return journalBytes_; }

 private:
  static bool IsJournal(const std::string& path) {
    return path.find("-journal") != std::string::npos || path.find(".super-journal") != std::string::npos;
  }
  void Track(int fd, bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (on)
      journalFds_.insert(fd);
    else
      journalFds_.erase(fd);
  }
  bool Tracked(int fd) {
    std::lock_guard<std::mutex> lock(mutex_);
    return journalFds_.count(fd) != 0;
  }

  std::atomic<bool> counting_{false};
  std::atomic<uint64_t> syncs_{0};
  std::atomic<uint64_t> journalBytes_{0};
  std::mutex mutex_;
  std::set<int> journalFds_;
};

inline TCountingFs& CountingFs() {
  static TCountingFs fs;
  return fs;
}

// The start of every storage benchmark program's main: reads the benchmark
// library's arguments and puts the counting file system under the engines.
// False after an argument the library does not know (it says which).
inline bool StartProgram(int* argc, char** argv) {
  benchmark::Initialize(argc, argv);
  if (benchmark::ReportUnrecognizedArguments(*argc, argv)) return false;
  journal::SetFs(&CountingFs());
  return true;
}

// Counts the syncs of a benchmark's timed part, from its construction (just
// before the timed loop) to its destruction, leaving out what runs between
// Pause and Resume, and reports them per run as the counters "syncs" and
// "journal_kb" (KiB written to journal files; none where the journal is off).
class TTimedSyncs {
 public:
  explicit TTimedSyncs(benchmark::State& state)
      : state_(state), syncs_(CountingFs().Syncs()), bytes_(CountingFs().JournalBytes()) {
    CountingFs().SetCounting(true);
  }
  ~TTimedSyncs() {
    CountingFs().SetCounting(false);
    const double runs = state_.iterations() > 0 ? static_cast<double>(state_.iterations()) : 1.0;
    state_.counters["syncs"] = static_cast<double>(CountingFs().Syncs() - syncs_) / runs;
    state_.counters["journal_kb"] = static_cast<double>(CountingFs().JournalBytes() - bytes_) / 1024.0 / runs;
  }
  TTimedSyncs(const TTimedSyncs&) = delete;
  TTimedSyncs& operator=(const TTimedSyncs&) = delete;

  void Pause() {
    state_.PauseTiming();
    CountingFs().SetCounting(false);
  }
  void Resume() {
    CountingFs().SetCounting(true);
    state_.ResumeTiming();
  }

 private:
  benchmark::State& state_;
  uint64_t syncs_, bytes_;
};

}  // namespace gl::bench
