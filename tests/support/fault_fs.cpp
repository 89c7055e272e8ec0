/*
 * Wraps the POSIX file system to count write and sync calls, in total and per path, and to fail or
 * stop at a call number set by the current plan. For each file it changes it keeps the bytes as of
 * the last Sync and an ordered log of data changes since then, and for each name created, removed
 * or renamed since its folder's last SyncDir it records which file the name held before. PowerCut
 * uses these records to bring every file and name back to a durable state, keeping a seeded share
 * of the unsynced changes, and then forgets them. Every public call takes one mutex, and Restart
 * and PowerCut require every descriptor to be closed through the layer first.
 */
#include "support/fault_fs.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <stdexcept>
#include <vector>

namespace gl::test {
namespace {

using TBytes = std::vector<uint8_t>;

// One data change of a file, logged until the file's next Sync.
struct TOp {
  // kWrite puts data at offset; kResize sets the length to size and ignores offset; kExtend grows
  // the file to offset plus size if it is shorter.
  enum class TKind { kWrite, kResize, kExtend } kind = TKind::kWrite;
  uint64_t serial = 0;  // numbers the changes since the last power cut; seeds Keep
  int64_t offset = 0;
  int64_t size = 0;
  TBytes data;
};

// The layer's own reads and writes must not fail: a wrong model of the disk would make every later
// result meaningless, so it prints errno's text and aborts.
[[noreturn]] void Fatal(const std::string& what) {
  std::fprintf(stderr, "TFaultFs: %s: %s\n", what.c_str(), std::strerror(errno));
  std::abort();
}

journal::TFileSystem& Posix() { return journal::PosixFs(); }

// Absolute, without "." or ".." parts or a trailing slash, so one file has
// one key however the code spells its name.
std::string Norm(const std::string& path) {
  // An empty path stays empty, and if absolute() fails the path is normalized as given.
  if (path.empty()) return path;
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(path, ec);
  if (ec) p = path;
  std::string s = p.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

std::string Parent(const std::string& normalized) {
  return std::filesystem::path(normalized).parent_path().string();
}

// The Linux procfs link for a descriptor, which still reaches the file's bytes after its last name
// is gone.
std::string FdPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// The whole file; a file the layer cannot read breaks the test itself.
TBytes ReadAll(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) Fatal("cannot read " + path);
  TBytes out;
  uint8_t buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    // An interrupted read is retried rather than treated as a failure.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Fatal("cannot read " + path);
    if (n == 0) break;
    out.insert(out.end(), buffer, buffer + n);
  }
  ::close(fd);
  return out;
}

void WriteAll(const std::string& path, const TBytes& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) Fatal("cannot write " + path);
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write that returns 0 counts as a failure, so the loop cannot spin forever.
    if (n <= 0) Fatal("cannot write " + path);
    done += static_cast<size_t>(n);
  }
  ::close(fd);
}

// Replays one change on an in-memory copy of the file. Example: a 4-byte file and a write of 2
// bytes at offset 6 gives 8 bytes, with bytes 4 and 5 zero; a kExtend with offset 10 and size 6 on
// 12 bytes gives 16.
void Apply(TBytes& bytes, const TOp& op) {
  switch (op.kind) {
    case TOp::TKind::kWrite: {
      size_t end = static_cast<size_t>(op.offset) + op.data.size();
      if (end > bytes.size()) bytes.resize(end);
      std::copy(op.data.begin(), op.data.end(), bytes.begin() + op.offset);
      break;
    }
    case TOp::TKind::kResize:
      bytes.resize(static_cast<size_t>(op.size));
      break;
    case TOp::TKind::kExtend:
      if (static_cast<size_t>(op.offset + op.size) > bytes.size()) bytes.resize(static_cast<size_t>(op.offset + op.size));
      break;
  }
}

// Scrambles the bits of a 64-bit value so that neighbouring inputs give unrelated outputs; Keep
// uses the low bit, so about half of the changes are kept.
uint64_t Mix(uint64_t z) {
  z += 0x9e3779b97f4a7c15ULL;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// Whether a power cut with this seed keeps change number `serial`: a
// function of both alone, so the choice does not depend on the order in
// which files are visited.
bool Keep(uint64_t seed, uint64_t serial) { return Mix(seed ^ Mix(serial)) & 1; }

}  // namespace

// One record per (device, inode) key; names_ may keep a record alive through its shared pointer
// after inodes_ has dropped it.
struct TFaultFs::TInode {
  TKey key;
  std::string path;  // current name, or the last one once unlinked
  bool named = true;
  // Counts the layer's descriptors for this file; Unname keeps the record in inodes_ while any
  // remain.
  int openFds = 0;
  // The bytes as of the last Sync; unset while they are the file's bytes now.
  std::optional<TBytes> durable;
  // Data changes since, in order (empty while `durable` is unset).
  std::vector<TOp> pending;

  // Takes the snapshot only for the first change since the last Sync, so it holds the state before
  // all of pending; it must run before the change reaches the disk.
  void SaveDurable(const std::string& source) {
    if (!durable) durable = ReadAll(source);
  }
};

TFaultFs::TFaultFs() = default;

TFaultFs::~TFaultFs() {
  // Uninstalls only if still installed, so a file system installed later is not removed.
  if (&journal::Fs() == this) journal::SetFs(nullptr);
}

// ---- faults and reboots ----

void TFaultFs::StopAt(uint64_t writeCall, TStopMode mode) {
  std::lock_guard lock(mutex_);
  // Each setter replaces the whole plan, so one fault is active at a time. Decide counts a call
  // before it compares, so StopAt(1) stops the first write call after a reset.
  plan_ = {TPlan::TKind::kStop, false, writeCall, mode, 0};
}

void TFaultFs::StopAtSync(uint64_t syncCall, TStopMode mode) {
  std::lock_guard lock(mutex_);
  plan_ = {TPlan::TKind::kStop, true, syncCall, mode, 0};
}

void TFaultFs::FailAt(uint64_t writeCall, int err) {
  std::lock_guard lock(mutex_);
  plan_ = {TPlan::TKind::kFailAt, false, writeCall, TStopMode::kSilent, err};
}

// Unlike FailAt, this call and every later write call fail.
void TFaultFs::FailFrom(uint64_t writeCall, int err) {
  std::lock_guard lock(mutex_);
  plan_ = {TPlan::TKind::kFailFrom, false, writeCall, TStopMode::kSilent, err};
}

void TFaultFs::FailSyncAt(uint64_t syncCall, int err) {
  std::lock_guard lock(mutex_);
  plan_ = {TPlan::TKind::kFailAt, true, syncCall, TStopMode::kSilent, err};
}

void TFaultFs::ClearFaults() {
  std::lock_guard lock(mutex_);
  plan_ = {};
}

bool TFaultFs::Crashed() const {
  std::lock_guard lock(mutex_);
  return crashed_;
}

void TFaultFs::Restart() {
  std::lock_guard lock(mutex_);
  // Ends a run without touching the disk or the durable records: files keep the bytes they have
  // now, and the plan, the crash flag and the counters start over.
  RequireNoDescriptors("Restart");
  ResetRun();
}

void TFaultFs::PowerCut(std::optional<uint64_t> keepSeed) {
  std::lock_guard lock(mutex_);
  RequireNoDescriptors("PowerCut");

  // Work out the bytes of every file to restore before anything changes.
  std::map<const TInode*, TBytes> content;
  // Memoized per record, so a file reached under several names is computed once. With `durable`
  // unset the disk already holds the durable bytes, read now before any name is removed. Without a
  // seed every pending change is dropped; with one, each change is kept or dropped on its own and
  // the kept ones are applied in order.
  auto durableBytes = [&](const TInodePtr& inode) -> const TBytes* {
    auto found = content.find(inode.get());
    if (found != content.end()) return &found->second;
    TBytes bytes;
    if (inode->durable) {
      bytes = *inode->durable;
      if (keepSeed) {
        for (const TOp& op : inode->pending) {
          if (Keep(*keepSeed, op.serial)) Apply(bytes, op);
        }
      }
    } else {
      bytes = ReadAll(inode->path);
    }
    return &content.emplace(inode.get(), std::move(bytes)).first->second;
  };
  std::vector<std::pair<std::string, const TBytes*>> writes;
  for (const auto& [name, inode] : names_) {
    // A null entry is a name created since the last directory sync, so it is only removed; any
    // other entry is restored with the bytes of the file it named.
    if (inode) writes.emplace_back(name, durableBytes(inode));
  }
  for (const auto& [key, inode] : inodes_) {
    // Files whose name is unchanged but whose data is not synced get their bytes written back in
    // place; files without `durable` already hold the right bytes.
    if (inode->named && inode->durable && !names_.count(inode->path)) {
      writes.emplace_back(inode->path, durableBytes(inode));
    }
  }

  // Names not yet durable go back to what they named durably: nothing, or a
  // file written afresh. Files whose name is durable get their bytes back.
  for (const auto& [name, inode] : names_) {
    // All names change only after every byte to write has been worked out. Example: after rename
    // a→b, unlinking b removes the moved file's new name, and writing a restores its bytes under
    // its old name.
    if (::unlink(name.c_str()) != 0 && errno != ENOENT) Fatal("cannot remove " + name);
  }
  // WriteAll creates new files with new inode numbers, which is why the records are cleared below.
  for (const auto& [name, bytes] : writes) WriteAll(name, *bytes);

  names_.clear();
  inodes_.clear();
  // Serials restart at zero, so the same seed makes the same choices in a repeated run.
  changes_ = 0;
  journal::SimulateRestart();
  ResetRun();
}

void TFaultFs::RequireNoDescriptors(const char* what) const {
  if (fds_.empty() && dirs_.empty()) return;
  // The message lists every open descriptor with its path, or "(anonymous)" for one that has no
  // file record.
  std::string message = std::string(what) + " with descriptors still open (close them through the layer first):";
  for (const auto& [fd, inode] : fds_) {
    message.append(" ").append(std::to_string(fd)).append("=").append(inode ? inode->path : "(anonymous)");
  }
  for (const auto& [fd, dir] : dirs_) message += " " + std::to_string(fd) + "=" + dir + "/";
  throw std::logic_error(message);
}

void TFaultFs::ResetRun() {
  // Files, names_ and inodes_ are left alone; only the state of the run is reset.
  plan_ = {};
  crashed_ = false;
  writeCalls_ = 0;
  syncCalls_ = 0;
  perPath_.clear();
}

TFaultFs::TVerdict TFaultFs::Decide(bool sync, int* err) {
  // The counter advances before the crash check, so calls skipped after a stop are still numbered.
  // A plan matches only calls of its kind, writes or syncs.
  uint64_t call = sync ? ++syncCalls_ : ++writeCalls_;
  if (crashed_) return TVerdict::kSkip;
  if (plan_.kind == TPlan::TKind::kNone || plan_.onSync != sync) return TVerdict::kApply;
  switch (plan_.kind) {
    case TPlan::TKind::kStop:
      if (call != plan_.call) break;
      crashed_ = true;
      // With kThrow the stop throws TSimulatedCrash carrying the call number; otherwise this call
      // and every later one are skipped while reporting success.
      if (plan_.mode == TStopMode::kThrow) throw TSimulatedCrash{call};
      return TVerdict::kSkip;
    case TPlan::TKind::kFailAt:
    case TPlan::TKind::kFailFrom:
      if (call == plan_.call || (plan_.kind == TPlan::TKind::kFailFrom && call > plan_.call)) {
        *err = plan_.err;
        return TVerdict::kFail;
      }
      break;
    case TPlan::TKind::kNone:
      break;
  }
  return TVerdict::kApply;
}

// True when the caller must return *result without touching the disk: minus the error for a
// failure, or `skipped` after a stop, which PWrite sets to count so a skipped write claims to be
// complete.
bool TFaultFs::Intercepted(bool sync, int64_t skipped, int64_t* result) {
  int err = 0;
  switch (Decide(sync, &err)) {
    case TVerdict::kFail:
      *result = -err;
      return true;
    case TVerdict::kSkip:
      *result = skipped;
      return true;
    case TVerdict::kApply:
      break;
  }
  return false;
}

// ---- counters ----

uint64_t TFaultFs::WriteCalls() const {
  std::lock_guard lock(mutex_);
  return writeCalls_;
}

uint64_t TFaultFs::SyncCalls() const {
  std::lock_guard lock(mutex_);
  return syncCalls_;
}

// The member pointer picks the counter; a path never seen reads 0, and it is normalized the way it
// was when recorded.
uint64_t TFaultFs::PathCounter(const std::string& path, uint64_t TCounters::*field) const {
  std::lock_guard lock(mutex_);
  auto it = perPath_.find(Norm(path));
  return it == perPath_.end() ? 0 : it->second.*field;
}

uint64_t TFaultFs::WriteCallsFor(const std::string& path) const { return PathCounter(path, &TCounters::writeCalls); }
uint64_t TFaultFs::BytesWrittenTo(const std::string& path) const { return PathCounter(path, &TCounters::bytes); }
uint64_t TFaultFs::SyncCountFor(const std::string& path) const { return PathCounter(path, &TCounters::syncs); }
uint64_t TFaultFs::SyncDirCountFor(const std::string& dir) const { return PathCounter(dir, &TCounters::dirSyncs); }

// Unlike ResetRun, this leaves the plan and the crash flag as they are.
void TFaultFs::ResetCounters() {
  std::lock_guard lock(mutex_);
  writeCalls_ = 0;
  syncCalls_ = 0;
  perPath_.clear();
}

size_t TFaultFs::OpenDescriptors() const {
  std::lock_guard lock(mutex_);
  return fds_.size();
}

// ---- bookkeeping of files and descriptors ----

int TFaultFs::Track(int fd, const std::string& path, bool created) {
  if (fd < 0) return fd;
  journal::TFileStat st;
  if (Posix().FStat(fd, &st) != 0) Fatal("cannot stat " + path);
  TKey key{st.id.device, st.id.inode};
  TInodePtr& slot = inodes_[key];
  // A created file replaces any record under its key, since inode numbers are reused after a
  // deletion. Its durable bytes start empty: if its directory is synced but the file is not, a
  // power cut brings it back empty, and without the directory sync the name is removed.
  if (!slot || created) {
    slot = std::make_shared<TInode>();
    slot->key = key;
    slot->path = path;
    if (created) slot->durable = TBytes{};
  }
  ++slot->openFds;
  fds_[fd] = slot;
  return fd;
}

TFaultFs::TInodePtr TFaultFs::ForFd(int fd, bool* ghost) {
  *ghost = false;
  auto it = fds_.find(fd);
  // A known descriptor with a null record is a ghost, the anonymous file of a skipped create.
  if (it != fds_.end()) {
    *ghost = !it->second;
    return it->second;
  }
  // A descriptor opened before the layer was set: take it over.
  journal::TFileStat st;
  if (fd < 0 || Posix().FStat(fd, &st) != 0 || !st.regular) return nullptr;
  char link[4096];
  ssize_t n = ::readlink(FdPath(fd).c_str(), link, sizeof link - 1);
  if (n < 0) return nullptr;
  std::string path(link, static_cast<size_t>(n));
  const std::string deleted = " (deleted)";
  // On Linux, readlink of a procfs descriptor link adds " (deleted)" once the file has no name;
  // such a file keeps its current bytes as its own durable copy, because no name exists to restore
  // it through.
  bool named = !(path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0);
  if (!named) path.resize(path.size() - deleted.size());
  TKey key{st.id.device, st.id.inode};
  TInodePtr& slot = inodes_[key];
  if (!slot) {
    slot = std::make_shared<TInode>();
    slot->key = key;
    slot->path = path;
    slot->named = named;
    if (!named) slot->durable = ReadAll(FdPath(fd));
  }
  ++slot->openFds;
  fds_[fd] = slot;
  return slot;
}

TFaultFs::TInodePtr TFaultFs::AtPath(const std::string& path, const journal::TFileStat& st) {
  TKey key{st.id.device, st.id.inode};
  TInodePtr& slot = inodes_[key];
  if (!slot) {
    slot = std::make_shared<TInode>();
    slot->key = key;
  }
  slot->path = path;
  slot->named = true;
  return slot;
}

// The record leaves inodes_ only when no descriptor is open, and only if the key still maps to
// this record, not a newer file reusing the inode number.
void TFaultFs::Unname(const TInodePtr& inode) {
  inode->named = false;
  if (inode->openFds > 0) return;
  auto it = inodes_.find(inode->key);
  if (it != inodes_.end() && it->second == inode) inodes_.erase(it);
}

// ---- calls ----

std::string TFaultFs::PathIn(int dirFd, const std::string& name) const {
  auto it = dirs_.find(dirFd);
  // Empty when the directory was not opened through the layer; callers then pass the call through
  // untracked.
  return it == dirs_.end() ? std::string() : Norm(it->second + "/" + name);
}

int TFaultFs::OpenTracked(const std::string& path, int flags, unsigned mode, const std::function<int(int)>& open,
                          const std::function<int(journal::TFileStat*)>& stat) {
  (void)mode;
  const std::string name = Norm(path);
  journal::TFileStat st;
  const bool exists = stat(&st) == 0;
  // Only creating a file or emptying a non-empty one counts as a write call; other opens change no
  // bytes and are only tracked.
  const bool creates = (flags & O_CREAT) && !exists;
  const bool empties = (flags & O_TRUNC) && exists && st.regular && st.size > 0;
  if (!creates && !empties) return Track(open(flags), name, false);

  ++perPath_[name].writeCalls;
  int err = 0;
  switch (Decide(false, &err)) {
    case TVerdict::kFail:
      return -err;
    case TVerdict::kSkip:
      // After a stop, a creating open returns an anonymous in-memory descriptor with a null
      // record, so later writes succeed but reach no file.
      if (creates) {
        int fd = ::memfd_create("fault-fs", MFD_CLOEXEC);
        if (fd < 0) return -errno;
        fds_[fd] = nullptr;
        return fd;
      }
      // A skipped emptying opens without O_TRUNC, so the bytes stay.
      return Track(open(flags & ~O_TRUNC), name, false);
    case TVerdict::kApply:
      break;
  }
  if (creates) {
    int fd = open(flags);
    // try_emplace keeps an existing entry, so a name that already recorded an earlier owner keeps
    // it as the file to restore.
    if (fd >= 0) names_.try_emplace(name, nullptr);
    return Track(fd, name, true);
  }
  TInodePtr inode = AtPath(name, st);
  // The snapshot is taken before open truncates, and the truncation is logged as a resize to 0.
  inode->SaveDurable(path);
  int fd = Track(open(flags), name, false);
  if (fd >= 0) inode->pending.push_back({TOp::TKind::kResize, ++changes_, 0, 0, {}});
  return fd;
}

int TFaultFs::Open(const std::string& path, int flags, unsigned mode) {
  std::lock_guard lock(mutex_);
  return OpenTracked(
      path, flags, mode, [&](int f) { return Posix().Open(path, f, mode); },
      [&](journal::TFileStat* st) { return Posix().Stat(path, st); });
}

int TFaultFs::OpenDir(const std::string& path) {
  std::lock_guard lock(mutex_);
  int fd = Posix().OpenDir(path);
  // An empty path is the current directory.
  if (fd >= 0) dirs_[fd] = Norm(path.empty() ? "." : path);
  return fd;
}

int TFaultFs::OpenAt(int dirFd, const std::string& name, int flags, unsigned mode) {
  std::lock_guard lock(mutex_);
  const std::string path = PathIn(dirFd, name);
  if (path.empty() || !journal::IsSingleName(name)) return Posix().OpenAt(dirFd, name, flags, mode);
  return OpenTracked(
      path, flags, mode, [&](int f) { return Posix().OpenAt(dirFd, name, f, mode); },
      [&](journal::TFileStat* st) { return Posix().StatAt(dirFd, name, st); });
}

int TFaultFs::OpenUnnamed(int dirFd, unsigned mode) {
  std::lock_guard lock(mutex_);
  const std::string label = PathIn(dirFd, "(unnamed)");
  // An unnamed file is counted under "(unnamed)" in its directory.
  ++perPath_[label].writeCalls;
  int err = 0;
  switch (Decide(false, &err)) {
    case TVerdict::kFail:
      return -err;
    case TVerdict::kSkip: {
      int fd = ::memfd_create("fault-fs", MFD_CLOEXEC);
      if (fd < 0) return -errno;
      fds_[fd] = nullptr;
      return fd;
    }
    case TVerdict::kApply:
      break;
  }
  int fd = Track(Posix().OpenUnnamed(dirFd, mode), label, true);
  // Track gave it empty durable bytes; it stays unnamed until LinkAt gives it a name.
  if (fd >= 0) fds_[fd]->named = false;
  return fd;
}

int TFaultFs::LinkAt(int fd, int dirFd, const std::string& name) {
  std::lock_guard lock(mutex_);
  const std::string path = PathIn(dirFd, name);
  ++perPath_[path].writeCalls;
  if (int64_t r; Intercepted(false, 0, &r)) return static_cast<int>(r);
  int r = Posix().LinkAt(fd, dirFd, name);
  if (r != 0) return r;
  bool ghost = false;
  // The file takes the new path, and the new name is recorded as created, so a power cut before
  // the directory sync removes it.
  if (TInodePtr inode = ForFd(fd, &ghost)) {
    inode->path = path;
    inode->named = true;
  }
  names_.try_emplace(path, nullptr);
  return 0;
}

int TFaultFs::Close(int fd) {
  std::lock_guard lock(mutex_);
  int r = Posix().Close(fd);
  dirs_.erase(fd);
  auto it = fds_.find(fd);
  if (it == fds_.end()) return r;
  TInodePtr inode = it->second;
  fds_.erase(it);
  // A nameless file whose last descriptor closes leaves inodes_.
  if (inode && --inode->openFds == 0 && !inode->named) Unname(inode);
  return r;
}

int TFaultFs::Dup(int fd) {
  std::lock_guard lock(mutex_);
  bool ghost = false;
  // Looked up before the dup so an untracked descriptor is adopted; the copy of a ghost stays a
  // ghost with a null record.
  TInodePtr inode = ForFd(fd, &ghost);
  int r = Posix().Dup(fd);
  if (r < 0 || (!inode && !ghost)) return r;
  if (inode) ++inode->openFds;
  fds_[r] = inode;
  return r;
}

int64_t TFaultFs::PRead(int fd, void* buffer, size_t count, int64_t offset) {
  // Reads are not counted: the disk always holds the latest bytes.
  return Posix().PRead(fd, buffer, count, offset);
}

int64_t TFaultFs::PWrite(int fd, const void* buffer, size_t count, int64_t offset) {
  std::lock_guard lock(mutex_);
  bool ghost = false;
  TInodePtr inode = ForFd(fd, &ghost);
  if (inode) {
    // Counted before Intercepted, so a failed or skipped write still counts.
    TCounters& counters = perPath_[inode->path];
    ++counters.writeCalls;
    counters.bytes += count;
  }
  if (int64_t r; Intercepted(false, static_cast<int64_t>(count), &r)) return r;
  if (!inode) return Posix().PWrite(fd, buffer, count, offset);
  inode->SaveDurable(FdPath(fd));
  int64_t n = Posix().PWrite(fd, buffer, count, offset);
  if (n > 0) {
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    // The log holds only the n bytes actually written, so a short write replays short.
    inode->pending.push_back({TOp::TKind::kWrite, ++changes_, offset, n, TBytes(bytes, bytes + n)});
  }
  return n;
}

int TFaultFs::Truncate(int fd, int64_t size) {
  std::lock_guard lock(mutex_);
  bool ghost = false;
  TInodePtr inode = ForFd(fd, &ghost);
  if (inode) ++perPath_[inode->path].writeCalls;
  if (int64_t r; Intercepted(false, 0, &r)) return r;
  if (!inode) return Posix().Truncate(fd, size);
  inode->SaveDurable(FdPath(fd));
  int r = Posix().Truncate(fd, size);
  // Logged as a resize whether the file shrinks or grows.
  if (r == 0) inode->pending.push_back({TOp::TKind::kResize, ++changes_, 0, size, {}});
  return r;
}

int TFaultFs::Allocate(int fd, int64_t offset, int64_t length, bool keepSize) {
  std::lock_guard lock(mutex_);
  bool ghost = false;
  TInodePtr inode = ForFd(fd, &ghost);
  if (inode) ++perPath_[inode->path].writeCalls;
  if (int64_t r; Intercepted(false, 0, &r)) return r;
  // Reserving blocks past the end changes no byte of the file.
  if (!inode || keepSize || length <= 0) return Posix().Allocate(fd, offset, length, keepSize);
  inode->SaveDurable(FdPath(fd));
  int r = Posix().Allocate(fd, offset, length, keepSize);
  if (r == 0) inode->pending.push_back({TOp::TKind::kExtend, ++changes_, offset, length, {}});
  return r;
}

int TFaultFs::Sync(int fd) {
  std::lock_guard lock(mutex_);
  bool ghost = false;
  TInodePtr inode = ForFd(fd, &ghost);
  if (inode) ++perPath_[inode->path].syncs;
  if (int64_t r; Intercepted(true, 0, &r)) return r;
  int r = Posix().Sync(fd);
  if (r != 0 || !inode) return r;
  // Everything is now durable, so the log is dropped and, for a named file, the disk itself
  // becomes the durable copy again.
  inode->pending.clear();
  // A file without a name keeps its own copy: nothing else could give a
  // power cut its bytes back.
  if (inode->named) {
    inode->durable.reset();
  } else {
    inode->durable = ReadAll(FdPath(fd));
  }
  return 0;
}

int TFaultFs::SyncDir(const std::string& dir) {
  std::lock_guard lock(mutex_);
  const std::string name = Norm(dir);
  ++perPath_[name].dirSyncs;
  if (int64_t r; Intercepted(true, 0, &r)) return r;
  int r = Posix().SyncDir(dir);
  if (r != 0) return r;
  // Only names directly in this directory become durable: SyncDir("/d") erases "/d/a" but not
  // "/d/e/a".
  for (auto it = names_.begin(); it != names_.end();) {
    it = Parent(it->first) == name ? names_.erase(it) : std::next(it);
  }
  return 0;
}

int TFaultFs::UnlinkTracked(const std::string& path, const std::function<int()>& unlink,
                            const std::function<int(journal::TFileStat*)>& stat) {
  const std::string name = Norm(path);
  ++perPath_[name].writeCalls;
  if (int64_t r; Intercepted(false, 0, &r)) return static_cast<int>(r);
  journal::TFileStat st;
  // A missing or non-regular target passes through untracked.
  if (stat(&st) != 0 || !st.regular) return unlink();
  TInodePtr inode = AtPath(name, st);
  inode->SaveDurable(path);
  int r = unlink();
  if (r != 0) return r;
  // The removed name remembers its file, so a power cut before the directory sync recreates it
  // with its durable bytes.
  names_.try_emplace(name, inode);
  Unname(inode);
  return 0;
}

int TFaultFs::Unlink(const std::string& path) {
  std::lock_guard lock(mutex_);
  return UnlinkTracked(
      path, [&] { return Posix().Unlink(path); }, [&](journal::TFileStat* st) { return Posix().Stat(path, st); });
}

int TFaultFs::UnlinkAt(int dirFd, const std::string& name) {
  std::lock_guard lock(mutex_);
  const std::string path = PathIn(dirFd, name);
  if (path.empty() || !journal::IsSingleName(name)) return Posix().UnlinkAt(dirFd, name);
  return UnlinkTracked(
      path, [&] { return Posix().UnlinkAt(dirFd, name); },
      [&](journal::TFileStat* st) { return Posix().StatAt(dirFd, name, st); });
}

int TFaultFs::RenameTracked(const std::string& from, const std::string& to, const std::function<int()>& rename,
                            const std::function<int(const std::string&, journal::TFileStat*)>& stat) {
  const std::string source = Norm(from);
  const std::string target = Norm(to);
  ++perPath_[source].writeCalls;
  if (target != source) ++perPath_[target].writeCalls;
  if (int64_t r; Intercepted(false, 0, &r)) return static_cast<int>(r);
  journal::TFileStat sourceStat, targetStat;
  if (stat(from, &sourceStat) != 0 || !sourceStat.regular) return rename();
  const bool replaces = stat(to, &targetStat) == 0;
  // Renaming onto the same file, or onto something that is not a regular file, passes through
  // untracked.
  if (replaces && (targetStat.id == sourceStat.id || !targetStat.regular)) return rename();
  TInodePtr moved = AtPath(source, sourceStat);
  TInodePtr replaced = replaces ? AtPath(target, targetStat) : nullptr;
  // Only the replaced file needs a snapshot: the moved file's bytes do not change.
  if (replaced) replaced->SaveDurable(to);
  int r = rename();
  if (r != 0) return r;
  // Each name records its owner before the rename: the source held the moved file, and the target
  // held the replaced one or nothing.
  names_.try_emplace(source, moved);
  names_.try_emplace(target, replaced);
  moved->path = target;
  if (replaced) Unname(replaced);
  return 0;
}

int TFaultFs::Rename(const std::string& from, const std::string& to) {
  std::lock_guard lock(mutex_);
  return RenameTracked(
      from, to, [&] { return Posix().Rename(from, to); },
      [&](const std::string& p, journal::TFileStat* st) { return Posix().Stat(p, st); });
}

int TFaultFs::RenameAt(int dirFd, const std::string& from, const std::string& to) {
  std::lock_guard lock(mutex_);
  const std::string source = PathIn(dirFd, from), target = PathIn(dirFd, to);
  if (source.empty() || !journal::IsSingleName(from) || !journal::IsSingleName(to))
    return Posix().RenameAt(dirFd, from, to);
  return RenameTracked(
      source, target, [&] { return Posix().RenameAt(dirFd, from, to); },
      [&](const std::string& p, journal::TFileStat* st) { return Posix().StatAt(dirFd, p == source ? from : to, st); });
}

// Metadata, listing, identity and lock calls change no file bytes and pass through uncounted.
int TFaultFs::StatAt(int dirFd, const std::string& name, journal::TFileStat* out) {
  return Posix().StatAt(dirFd, name, out);
}
int TFaultFs::ListDir(int dirFd, std::vector<std::string>* names) { return Posix().ListDir(dirFd, names); }
int TFaultFs::Identify(int fd, journal::TFileIdentity* out) { return Posix().Identify(fd, out); }
std::string TFaultFs::BootId() {
  return Posix().BootId();
}

int TFaultFs::Stat(const std::string& path, journal::TFileStat* out) { return Posix().Stat(path, out); }
int TFaultFs::FStat(int fd, journal::TFileStat* out) { return Posix().FStat(fd, out); }
int TFaultFs::Lock(int fd, journal::TLockType type) { return Posix().Lock(fd, type); }
int TFaultFs::Unlock(int fd) { return Posix().Unlock(fd); }
int TFaultFs::LockHeldElsewhere(int fd, journal::TLockType type) { return Posix().LockHeldElsewhere(fd, type); }

}  // namespace gl::test
