#include "journal/journal.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <random>
#include <thread>

#include "journal/batch.h"

namespace gl::journal {
namespace {

// How long a writer waits for another process's transaction on a shared unit.
constexpr auto kLockWait = std::chrono::seconds(10);
// Encoded records are written out (without a sync) past this size.
constexpr size_t kRecordBufferLimit = size_t{4} << 20;
// The highest length the journal allows a file grows by at least this much
// at a time.
constexpr int64_t kGrowthHeadroom = int64_t{1} << 20;
// Original bytes are read and journalled in pieces of at most this size.
constexpr int64_t kMaxRecordData = int64_t{1} << 20;

uint64_t RandomNonce() {
  std::random_device rd;
  return (static_cast<uint64_t>(rd()) << 32) ^ rd();
}

std::string Join(const std::string& dir, const std::string& name) { return dir == "/" ? "/" + name : dir + "/" + name; }

// A descriptor closed when the object goes away.
class TFd {
 public:
  explicit TFd(int fd = -1) : fd_(fd) {}
  ~TFd() { Reset(); }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  TFd(TFd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  void Reset(int fd = -1) {
    if (fd_ >= 0) Fs().Close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// The current header of a journal file: the valid slot with the higher
// sequence number.
std::optional<TJournalHeader> ReadHeader(int fd) {
  std::optional<TJournalHeader> best;
  std::vector<uint8_t> slot(static_cast<size_t>(kHeaderSlotSize));
  for (int k = 0; k < 2; ++k) {
    int64_t n = ReadFull(fd, slot.data(), slot.size(), k * kHeaderSlotSize);
    if (n <= 0) continue;
    auto h = TJournalHeader::Decode(std::span<const uint8_t>(slot.data(), static_cast<size_t>(n)));
    if (h && (!best || h->sequence > best->sequence)) best = std::move(h);
  }
  return best;
}

// Calls fn for every valid record in order; stops at the first invalid one.
// False when reading failed.
template <class Fn>
bool ForEachRecord(int fd, uint64_t nonce, Fn fn) {
  TFileStat st;
  if (Fs().FStat(fd, &st) != 0) return false;
  int64_t pos = kRecordsStart;
  std::vector<uint8_t> buf;
  TJournalRecord record;
  while (pos + static_cast<int64_t>(kRecordHeaderSize) <= st.size) {
    buf.resize(kRecordHeaderSize);
    if (ReadFull(fd, buf.data(), kRecordHeaderSize, pos) != static_cast<int64_t>(kRecordHeaderSize)) return false;
    auto n = RecordDataLength(buf);
    if (!n || static_cast<int64_t>(*n) > st.size - pos - static_cast<int64_t>(kRecordHeaderSize)) break;
    buf.resize(kRecordHeaderSize + *n);
    if (ReadFull(fd, buf.data() + kRecordHeaderSize, *n, pos + static_cast<int64_t>(kRecordHeaderSize)) !=
        static_cast<int64_t>(*n))
      return false;
    if (!CheckRecord(nonce, buf, &record)) break;
    if (!fn(record)) return false;
    pos += static_cast<int64_t>(buf.size());
  }
  return true;
}

// Writes the originals back, sets the lengths, removes files the transaction
// created and syncs. fds: per file, a writable descriptor or -1 (opened by
// path when needed). Throws EJournalError naming the journal on failure.
void Restore(const std::string& journalPath, int journalFd, const TJournalHeader& h, std::vector<int> fds) {
  const std::string dir = DirName(journalPath);
  std::vector<TFd> opened;
  auto fail = [&](const std::string& file, const std::string& what, int err) {
    throw EJournalError("Cannot roll back \"" + journalPath + "\": " + what + " \"" + file + "\": " + ErrorText(err) +
                        "; it will be rolled back when the files are opened again");
  };
  fds.resize(h.files.size(), -1);
  for (size_t i = 0; i < h.files.size(); ++i) {
    if (fds[i] >= 0 || !h.files[i].existed || h.files[i].retired) continue;
    const std::string path = Join(dir, h.files[i].name);
    int fd = Fs().Open(path, O_RDWR);
    if (fd < 0) fail(path, "cannot open", fd);
    opened.emplace_back(fd);
    fds[i] = fd;
  }
  bool ok = ForEachRecord(journalFd, h.nonce, [&](const TJournalRecord& r) {
    if (r.file >= h.files.size()) return true;  // cannot come from a valid journal
    const auto& f = h.files[r.file];
    if (!f.existed || f.retired) return true;
    int err = WriteFull(fds[r.file], r.data.data(), r.data.size(), r.offset);
    if (err < 0) fail(Join(dir, f.name), "cannot write", err);
    return true;
  });
  if (!ok) fail(journalPath, "cannot read", -EIO);
  bool removed = false;
  for (size_t i = 0; i < h.files.size(); ++i) {
    const auto& f = h.files[i];
    if (f.retired) continue;
    const std::string path = Join(dir, f.name);
    if (!f.existed) {
      int err = Fs().Unlink(path);
      if (err < 0 && err != -ENOENT) fail(path, "cannot remove", err);
      removed = true;
      continue;
    }
    int err = Fs().Truncate(fds[i], f.originalLength);
    if (err == 0) err = Fs().Sync(fds[i]);
    if (err < 0) fail(path, "cannot write", err);
  }
  if (removed) {
    int err = Fs().SyncDir(dir);
    if (err < 0) fail(dir, "cannot sync", err);
  }
}

void InvalidateFile(const std::string& journalPath, int journalFd) {
  int err = Fs().Truncate(journalFd, 0);
  if (err == 0) err = Fs().Sync(journalFd);
  if (err < 0)
    throw EJournalError("Cannot clear the journal \"" + journalPath + "\": " + ErrorText(err) +
                        "; it will be rolled back when the files are opened again");
}

// Why a file no longer matches what the journal recorded, or empty.
std::string IdentityProblem(const std::string& dir, const TJournalFileEntry& f) {
  if (f.retired) return {};
  const std::string path = Join(dir, f.name);
  TFileStat st;
  int err = Fs().Stat(path, &st);
  if (!f.existed) {
    if (err == 0 && f.inode != 0 && !(st.id == TFileId{f.device, f.inode}))
      return "\"" + path + "\" was replaced by another file";
    return {};
  }
  if (err < 0) return "\"" + path + "\" is missing";
  if (!(st.id == TFileId{f.device, f.inode})) return "\"" + path + "\" was replaced by another file";
  if (st.size < f.lowLength || st.size > f.highLength)
    return "\"" + path + "\" is " + std::to_string(st.size) + " bytes long, where the interrupted change left " +
           (f.lowLength == f.highLength ? std::to_string(f.lowLength)
                                        : std::to_string(f.lowLength) + " to " + std::to_string(f.highLength));
  return {};
}

std::string RefusalText(const std::string& journalPath, const std::string& problem) {
  return "The journal \"" + journalPath + "\" holds an interrupted change, but " + problem +
         ": another program has written to the files since. The journal was not rolled back, so that program's "
         "work is kept; move the journal away to use the files as they are now.";
}

// A lock taken for the length of a recovery.
struct THeldLock {
  TFd fd;
  bool held = false;
};

// Takes the exclusive lock governing a journal; false when a live writer
// holds it. heldLockFile: already held by the caller.
bool TakeLock(const std::string& journalPath, int journalFd, const TJournalHeader& h, const TRecoveryOptions& o,
              THeldLock* out) {
  if (h.lock == TJournalLock::kOwn) {
    int err = Fs().Lock(journalFd, TLockType::kExclusive);
    if (err == -EAGAIN) return false;
    if (err < 0) throw EJournalError("Cannot lock the journal \"" + journalPath + "\": " + ErrorText(err));
    out->held = true;
    return true;
  }
  const std::string lockPath = Join(DirName(journalPath), h.files[h.lockFile].name);
  if (lockPath == o.heldLockFile) return true;
  int fd = Fs().Open(lockPath, O_RDWR);
  if (fd < 0) fd = Fs().Open(lockPath, O_RDONLY);
  if (fd < 0) return true;  // nobody can hold the lock of a missing file
  out->fd.Reset(fd);
  int err = Fs().Lock(fd, TLockType::kExclusive);
  if (err == -EAGAIN) return false;
  if (err < 0) throw EJournalError("Cannot lock \"" + lockPath + "\": " + ErrorText(err));
  out->held = true;
  return true;
}

bool Exists(const std::string& path) {
  TFileStat st;
  return Fs().Stat(path, &st) == 0;
}

// Rolls back every member of a super-journal that still names it, then
// removes it. Members are checked before any is written.
void RecoverSuper(const std::string& superPath, const TRecoveryOptions& o) {
  TFd sfd(Fs().Open(superPath, O_RDONLY));
  if (!sfd.ok()) return;
  TFileStat st;
  if (Fs().FStat(sfd.get(), &st) != 0) return;
  std::vector<uint8_t> bytes(static_cast<size_t>(std::min<int64_t>(st.size, int64_t{1} << 20)));
  int64_t n = ReadFull(sfd.get(), bytes.data(), bytes.size(), 0);
  auto members = n == st.size ? DecodeSuperJournal(bytes) : std::nullopt;
  sfd.Reset();
  if (members) {
    struct TMember {
      std::string path;
      TFd fd;
      TJournalHeader header;
      THeldLock lock;
    };
    std::vector<TMember> live;
    for (const auto& m : *members) {
      TMember x;
      x.path = m.journal;
      x.fd.Reset(Fs().Open(m.journal, O_RDWR));
      if (!x.fd.ok()) continue;
      auto h = ReadHeader(x.fd.get());
      if (!h || h->superJournal != superPath) continue;
      x.header = std::move(*h);
      if (!TakeLock(x.path, x.fd.get(), x.header, o, &x.lock))
        throw EJournalError("The journal \"" + x.path + "\" of an interrupted batch cannot be rolled back: its files are in use");
      live.push_back(std::move(x));
    }
    for (const auto& x : live)
      for (const auto& f : x.header.files)
        if (auto problem = IdentityProblem(DirName(x.path), f); !problem.empty())
          throw EJournalError(RefusalText(x.path, problem));
    for (auto& x : live) {
      Restore(x.path, x.fd.get(), x.header, {});
      InvalidateFile(x.path, x.fd.get());
    }
  }
  int err = Fs().Unlink(superPath);
  if (err == 0) err = Fs().SyncDir(DirName(superPath));
  if (err < 0 && err != -ENOENT)
    throw EJournalError("Cannot remove the super-journal \"" + superPath + "\": " + ErrorText(err));
}

// A super-journal whose writer died before any member journal named it
// commits nothing and rolls nothing back: it is removed, unless a member is
// in use (its writer may be about to name it).
void RemoveOrphanSuperJournals(const std::string& dir, const TRecoveryOptions& o) {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir.empty() ? "." : dir, ec)) {
    const std::string name = e.path().filename().string();
    if (name.size() != 3 + 16 + 14 || name.rfind("gl-", 0) != 0 || name.substr(19) != ".super-journal") continue;
    const std::string path = Join(dir, name);
    TFd sfd(Fs().Open(path, O_RDONLY));
    TFileStat st;
    if (!sfd.ok() || Fs().FStat(sfd.get(), &st) != 0 || st.size > (int64_t{1} << 20)) continue;
    std::vector<uint8_t> bytes(static_cast<size_t>(st.size));
    if (ReadFull(sfd.get(), bytes.data(), bytes.size(), 0) != st.size) continue;
    sfd.Reset();
    auto members = DecodeSuperJournal(bytes);
    bool orphan = true;
    for (const auto& m : members ? *members : std::vector<TSuperJournalMember>{}) {
      TFd jfd(Fs().Open(m.journal, O_RDONLY));
      if (jfd.ok()) {
        auto h = ReadHeader(jfd.get());
        if (h && h->superJournal == path) orphan = false;
        if (m.lock == TJournalLock::kOwn && Fs().LockHeldElsewhere(jfd.get(), TLockType::kExclusive) == 1) orphan = false;
      }
      if (m.lock == TJournalLock::kUnitFile && m.lockFile != o.heldLockFile) {
        TFd lfd(Fs().Open(m.lockFile, O_RDONLY));
        if (lfd.ok() && Fs().LockHeldElsewhere(lfd.get(), TLockType::kExclusive) == 1) orphan = false;
      }
    }
    if (orphan && Fs().Unlink(path) == 0) Fs().SyncDir(dir);
  }
}

}  // namespace

std::string JournalPathFor(const std::string& unitFile) { return unitFile + "-journal"; }

// --- TJournal ------------------------------------------------------------------

std::shared_ptr<TJournal> TJournal::Shared(const std::string& journalPath, TJournalLock lock) {
  static std::mutex mutex;
  static std::map<std::string, std::weak_ptr<TJournal>> live;
  std::lock_guard guard(mutex);
  for (auto it = live.begin(); it != live.end();) it = it->second.expired() ? live.erase(it) : std::next(it);
  if (auto j = live[journalPath].lock()) return j;
  auto j = std::make_shared<TJournal>(journalPath, lock);
  live[journalPath] = j;
  return j;
}

int TJournal::AttachOnce(const std::string& path, int fd) {
  for (size_t i = 0; i < files_.size(); ++i) {
    TFile& f = files_[i];
    if (f.path != path || f.removeAfterCommit) continue;
    if (f.fd < 0) {
      // A file the unit used before comes back into use, as it is now.
      f.fd = Fs().Dup(fd);
      if (f.fd < 0) throw EJournalError("Cannot keep \"" + path + "\" open: " + ErrorText(f.fd));
      f.detached = false;
      ReadIdentity(f);
      StartFile(f);
      f.existed = true;
      if (active_) headerDirty_ = true;
    }
    return static_cast<int>(i);
  }
  return Attach(path, fd);
}

TJournal::TJournal(std::string journalPath, TJournalLock lock)
    : path_(std::move(journalPath)), dir_(DirName(path_)), lock_(lock) {}

TJournal::~TJournal() {
  try {
    if (active_) Rollback();
  } catch (...) {
    // The journal stays hot; the next open rolls it back.
  }
  if (fd_ >= 0) {
    // An empty journal is removed; one that is hot (a failed rollback) stays.
    bool mayRemove = !broken_;
    if (mayRemove && lock_ == TJournalLock::kOwn && !ownLockHeld_) mayRemove = Fs().Lock(fd_, TLockType::kExclusive) == 0;
    if (mayRemove) {
      TFileStat a, b;
      if (Fs().FStat(fd_, &a) == 0 && a.size == 0 && Fs().Stat(path_, &b) == 0 && a.id == b.id) Fs().Unlink(path_);
    }
    Fs().Close(fd_);
  }
  for (auto& f : files_)
    if (f.fd >= 0) Fs().Close(f.fd);
}

int TJournal::Attach(const std::string& path, int fd) {
  TFile f;
  f.path = path;
  f.name = BaseName(path);
  f.fd = Fs().Dup(fd);
  if (f.fd < 0) throw EJournalError("Cannot keep \"" + path + "\" open: " + ErrorText(f.fd));
  ReadIdentity(f);
  StartFile(f);
  files_.push_back(std::move(f));
  if (active_) headerDirty_ = true;
  return static_cast<int>(files_.size() - 1);
}

int TJournal::AttachNew(const std::string& path) {
  if (!active_) Begin();
  TFile f;
  f.path = path;
  f.name = BaseName(path);
  f.existed = false;
  f.created = true;
  files_.push_back(std::move(f));
  headerDirty_ = true;
  Harden();
  return static_cast<int>(files_.size() - 1);
}

void TJournal::Created(int file, int fd) {
  TFile& f = F(file);
  f.fd = Fs().Dup(fd);
  if (f.fd < 0) Fail(file, "cannot keep open", f.fd);
  ReadIdentity(f);
  f.high = std::max(f.high, f.length);
  f.written = true;
  headerDirty_ = true;
}

void TJournal::RemoveAfterCommit(int file) {
  if (!active_) Begin();
  F(file).removeAfterCommit = true;
}

void TJournal::Detach(int file) {
  TFile& f = F(file);
  if (f.written || f.detached) return;
  if (f.fd >= 0) Fs().Close(f.fd);
  f.fd = -1;
  f.detached = true;
}

void TJournal::DetachAll() {
  if (active_) return;
  for (auto& f : files_)
    if (f.fd >= 0) Fs().Close(f.fd);
  files_.clear();
}

void TJournal::OpenJournalFile() {
  if (fd_ >= 0) return;
  TFileStat st;
  const bool existed = Fs().Stat(path_, &st) == 0;
  fd_ = Fs().Open(path_, O_RDWR | O_CREAT);
  if (fd_ < 0) {
    int err = fd_;
    fd_ = -1;
    throw EJournalError("Cannot create the journal \"" + path_ + "\": " + ErrorText(err));
  }
  if (!existed) needDirSync_ = true;
}

void TJournal::TakeOwnLock() {
  const auto deadline = std::chrono::steady_clock::now() + kLockWait;
  int replaced = 0;
  while (true) {
    OpenJournalFile();
    int err = Fs().Lock(fd_, TLockType::kExclusive);
    if (err == 0) {
      // The file may have been removed by its last user between our open
      // and the lock; then the lock guards nothing and we start again.
      TFileStat a, b;
      if (Fs().FStat(fd_, &a) == 0 && Fs().Stat(path_, &b) == 0 && a.id == b.id) {
        ownLockHeld_ = true;
        return;
      }
      Fs().Close(fd_);
      fd_ = -1;
      if (++replaced > 3) throw EJournalError("The journal \"" + path_ + "\" keeps being replaced; try again later");
      continue;
    }
    if (err != -EAGAIN) throw EJournalError("Cannot lock the journal \"" + path_ + "\": " + ErrorText(err));
    if (std::chrono::steady_clock::now() > deadline)
      throw EJournalError("The files of \"" + path_ + "\" are being changed by another program; try again later");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void TJournal::ReleaseOwnLock() {
  if (lock_ == TJournalLock::kOwn && ownLockHeld_ && fd_ >= 0) Fs().Unlock(fd_);
  ownLockHeld_ = false;
}

void TJournal::Begin() {
  if (broken_)
    throw EJournalError("The files of \"" + path_ + "\" could not be rolled back after an error; close and open them again");
  if (!kJournalEnabled) {
    // The build that measures the journal's cost: changes go straight to
    // the files, and nothing can be rolled back.
    ResetLengths();
    active_ = true;
    return;
  }
  try {
    if (lock_ == TJournalLock::kOwn)
      TakeOwnLock();
    else
      OpenJournalFile();
  } catch (const EJournalError& e) {
    // Whoever swallows this, the batch must not commit without this unit.
    lastError_ = e.what();
    TBatch::Fail(e.what());
    throw;
  }
  // A valid journal here was left by a writer that died after this unit was
  // opened: its change is undone, and what this process holds in memory may
  // no longer match the files.
  if (auto h = ReadHeader(fd_); h && (h->superJournal.empty() || Exists(h->superJournal))) {
    ReleaseOwnLock();
    TRecoveryOptions o;
    if (lock_ == TJournalLock::kUnitFile && !files_.empty()) o.heldLockFile = files_[0].path;
    RecoverJournal(path_, o);
    ++epoch_;
    throw EJournalError("Another program's interrupted change to the files of \"" + path_ +
                        "\" was rolled back; open them again");
  }
  ResetLengths();
  nonce_ = RandomNonce();
  sequence_ = 0;
  headerDirty_ = true;
  active_ = true;
}

void TJournal::ResetLengths() {
  for (TFile& f : files_) {
    if (f.fd < 0) continue;
    ReadIdentity(f);
    StartFile(f);
    f.existed = true;
  }
}

void TJournal::ReadIdentity(TFile& f) {
  TFileStat st;
  if (Fs().FStat(f.fd, &st) != 0) return;
  f.id = st.id;
  f.length = st.size;
}

void TJournal::StartFile(TFile& f) {
  f.original = f.low = f.high = f.length;
  f.created = false;
  f.written = false;
  f.saved.clear();
}

TJournalHeader TJournal::MakeHeader() const {
  TJournalHeader h;
  h.nonce = nonce_;
  h.sequence = sequence_ + 1;
  h.lock = lock_;
  h.lockFile = 0;
  h.superJournal = superJournal_;
  for (const TFile& f : files_) {
    TJournalFileEntry e;
    e.name = f.name;
    e.existed = f.existed;
    // Closed before the transaction began (or since, unchanged): nothing of
    // it is to be put back.
    e.retired = f.fd < 0 && !f.created;
    e.device = f.id.device;
    e.inode = f.id.inode;
    e.originalLength = f.original;
    e.lowLength = f.low;
    e.highLength = f.high;
    h.files.push_back(std::move(e));
  }
  return h;
}

void TJournal::SaveOriginals(int file, int64_t from, int64_t to) {
  TFile& f = F(file);
  std::vector<uint8_t> buf;
  while (from < to) {
    const int64_t n = std::min(to - from, kMaxRecordData);
    buf.resize(static_cast<size_t>(n));
    int64_t got = ReadFull(f.fd, buf.data(), buf.size(), from);
    if (got < 0) Fail(file, "cannot read", static_cast<int>(got));
    if (got < n) buf.resize(static_cast<size_t>(got));  // only what the file holds
    if (!buf.empty()) EncodeRecord(nonce_, static_cast<uint16_t>(file), from, buf, records_);
    from += n;
  }
  if (records_.size() > kRecordBufferLimit) FlushRecords();
}

void TJournal::FlushRecords() {
  if (records_.empty()) return;
  int err = WriteFull(fd_, records_.data(), records_.size(), recordEnd_);
  if (err < 0) Fail(-1, "cannot write", err);
  recordEnd_ += static_cast<int64_t>(records_.size());
  records_.clear();
  unsynced_ = true;
}

void TJournal::Protect(int file, int64_t offset, int64_t length) {
  if (!active_) Begin();
  if (!kJournalEnabled) return;
  TFile& f = F(file);
  const int64_t end = std::min(offset + length, f.original);
  if (!f.existed || offset >= end) return;
  // The gaps of [offset, end) between the ranges saved already.
  int64_t at = offset;
  auto it = f.saved.upper_bound(at);
  if (it != f.saved.begin()) {
    auto prev = std::prev(it);
    if (prev->second >= at) {
      at = std::max(at, prev->second);
      it = prev;
    }
  }
  std::vector<std::pair<int64_t, int64_t>> gaps;
  for (; it != f.saved.end() && it->first < end; ++it) {
    if (it->first > at) gaps.emplace_back(at, it->first);
    at = std::max(at, it->second);
  }
  if (at < end) gaps.emplace_back(at, end);
  for (auto [a, b] : gaps) SaveOriginals(file, a, b);
  if (gaps.empty()) return;
  // Record the union, merging neighbours.
  int64_t lo = offset, hi = end;
  auto first = f.saved.upper_bound(lo);
  if (first != f.saved.begin() && std::prev(first)->second >= lo) --first;
  auto last = first;
  while (last != f.saved.end() && last->first <= hi) {
    lo = std::min(lo, last->first);
    hi = std::max(hi, last->second);
    ++last;
  }
  f.saved.erase(first, last);
  f.saved.emplace(lo, hi);
}

void TJournal::WillSetLength(int file, int64_t length) {
  if (!active_) Begin();
  TFile& f = F(file);
  if (length < f.low) {
    if (length < f.original) Protect(file, length, f.original - length);
    f.low = length;
    headerDirty_ = true;
  }
  if (length > f.high) {
    // The bound grows ahead of the file, so that a file growing by small
    // steps costs a sync of the journal now and then, not at every step.
    f.high = length + std::max(length - f.original, kGrowthHeadroom);
    headerDirty_ = true;
  }
}

void TJournal::Harden() {
  if (!active_ || !kJournalEnabled) return;
  FlushRecords();
  if (headerDirty_) {
    const auto bytes = MakeHeader().Encode();
    if (bytes.empty()) Fail(-1, "too many files for", -EOVERFLOW);
    int err = WriteFull(fd_, bytes.data(), bytes.size(), static_cast<int64_t>((sequence_ + 1) % 2) * kHeaderSlotSize);
    if (err < 0) Fail(-1, "cannot write", err);
    ++sequence_;
    headerDirty_ = false;
    unsynced_ = true;
  }
  if (unsynced_) {
    int err = Fs().Sync(fd_);
    if (err < 0) Fail(-1, "cannot sync", err);
    unsynced_ = false;
    hardenedOnce_ = true;
  }
  if (needDirSync_) {
    int err = Fs().SyncDir(dir_);
    if (err < 0) Fail(-1, "cannot sync the folder of", err);
    needDirSync_ = false;
  }
}

void TJournal::Write(int file, int64_t offset, const void* data, size_t count) {
  if (count == 0) return;
  TFile& f = F(file);
  Protect(file, offset, static_cast<int64_t>(count));
  WillSetLength(file, std::max(f.length, offset + static_cast<int64_t>(count)));
  Harden();
  int err = WriteFull(f.fd, data, count, offset);
  f.written = true;
  if (err < 0) Fail(file, "cannot write", err);
  f.length = std::max(f.length, offset + static_cast<int64_t>(count));
}

void TJournal::SetLength(int file, int64_t length) {
  TFile& f = F(file);
  if (length == f.length && active_) return;
  WillSetLength(file, length);
  Harden();
  f.written = true;
  int err = Fs().Truncate(f.fd, length);
  if (err < 0) Fail(file, "cannot set the length of", err);
  f.length = length;
}

void TJournal::Grow(int file, int64_t length) {
  TFile& f = F(file);
  if (length <= f.length) return;
  WillSetLength(file, length);
  Harden();
  f.written = true;
  int err = Fs().Allocate(f.fd, f.length, length - f.length, false);
  if (err == -EOPNOTSUPP || err == -EINVAL) err = Fs().Truncate(f.fd, length);
  if (err < 0) Fail(file, "cannot grow", err);
  f.length = length;
}

int TJournal::Reserve(int file, int64_t offset, int64_t length) {
  return Fs().Allocate(F(file).fd, offset, length, true);
}

void TJournal::Flush() {
  if (!flusher_ || flushing_) return;
  flushing_ = true;
  try {
    flusher_();
  } catch (...) {
    flushing_ = false;
    throw;
  }
  flushing_ = false;
}

void TJournal::CommitPoint() {
  if (TBatch::Active()) {
    TBatch::Join(shared_from_this());
    return;
  }
  Commit();
}

void TJournal::Commit() {
  if (flushing_) return;
  try {
    Flush();
  } catch (...) {
    if (active_) {
      try {
        Rollback();
      } catch (...) {
      }
    }
    throw;
  }
  if (!active_) return;
  PrepareCommit(std::string());
  FinishCommit();
}

void TJournal::PrepareCommit(const std::string& superJournal) {
  if (!active_ || !kJournalEnabled) return;
  if (!superJournal.empty()) {
    superJournal_ = superJournal;
    headerDirty_ = true;
  }
  Harden();
  bool namesChanged = false;  // files created by the transaction
  for (size_t i = 0; i < files_.size(); ++i) {
    TFile& f = files_[i];
    namesChanged = namesChanged || f.created;
    if (!f.written || f.fd < 0) continue;
    int err = Fs().Sync(f.fd);
    if (err < 0) Fail(static_cast<int>(i), "cannot sync", err);
  }
  if (namesChanged) {
    int err = Fs().SyncDir(dir_);
    if (err < 0) Fail(-1, "cannot sync the folder of", err);
  }
}

void TJournal::Invalidate() {
  // Truncating to nothing is the commit point (or, after a rollback, the end
  // of it): from here on the journal is not valid.
  if (!hardenedOnce_) return;
  InvalidateFile(path_, fd_);
  hardenedOnce_ = false;
}

void TJournal::FinishCommit(bool batchCommitted) {
  if (!active_) return;
  try {
    Invalidate();
  } catch (const EJournalError&) {
    if (!batchCommitted) {
      // A journal that stays valid would undo this commit at the next open;
      // undo it now instead, while the journal holds the originals.
      Rollback();
      throw;
    }
    hardenedOnce_ = false;
  }
  for (TFile& f : files_) {
    if (!f.removeAfterCommit) continue;
    if (f.fd >= 0) Fs().Close(f.fd);
    f.fd = -1;
    Fs().Unlink(f.path);  // a file left behind is not used by anyone
    f.detached = true;
    f.removeAfterCommit = false;
  }
  ResetTransaction();
}

void TJournal::ResetTransaction() {
  for (TFile& f : files_) {
    f.existed = f.fd >= 0 || !f.created;
    StartFile(f);
  }
  // Files no longer in use leave the list (numbers of the others stay: the
  // engines hold them, so only trailing ones go).
  while (!files_.empty() && files_.back().detached) files_.pop_back();
  records_.clear();
  recordEnd_ = kRecordsStart;
  superJournal_.clear();
  unsynced_ = false;
  active_ = false;
  ReleaseOwnLock();
}

void TJournal::RestoreFromDisk() {
  if (!hardenedOnce_) return;  // nothing reached the files
  auto h = ReadHeader(fd_);
  if (!h || h->nonce != nonce_) throw EJournalError("Cannot roll back \"" + path_ + "\": its header cannot be read");
  std::vector<int> fds;
  for (const TFile& f : files_) fds.push_back(f.fd);
  Restore(path_, fd_, *h, fds);
}

void TJournal::Rollback() {
  records_.clear();
  // Also without a transaction: a unit that joined a batch while it held
  // its changes in memory learns so that the batch ended without them.
  ++epoch_;
  if (!active_) return;
  try {
    RestoreFromDisk();
    Invalidate();
  } catch (...) {
    broken_ = true;
    active_ = false;
    ReleaseOwnLock();
    throw;
  }
  for (TFile& f : files_) {
    f.length = f.original;
    f.removeAfterCommit = false;
    if (f.created) {
      if (f.fd >= 0) Fs().Close(f.fd);
      f.fd = -1;
      f.detached = true;
    }
  }
  ResetTransaction();
}

void TJournal::Fail(int file, const std::string& what, int err) {
  const std::string name = file >= 0 ? F(file).path : path_;
  std::string message = "Cannot write \"" + name + "\": " + ErrorText(err);
  if (what != "cannot write") message = "\"" + name + "\": " + what + ": " + ErrorText(err);
  try {
    if (active_) Rollback();
    message += "; the change was rolled back";
  } catch (const EJournalError& e) {
    message += "; ";
    message += e.what();
  }
  lastError_ = message;
  if (TBatch::Active()) TBatch::Fail(message);
  throw EJournalError(message);
}

// --- recovery --------------------------------------------------------------------

TJournalState InspectJournal(const std::string& journalPath, const TRecoveryOptions& o, std::string* detail) {
  TFd fd(Fs().Open(journalPath, O_RDONLY));
  if (!fd.ok()) return TJournalState::kAbsent;
  TFileStat st;
  if (Fs().FStat(fd.get(), &st) == 0 && st.size == 0) return TJournalState::kAbsent;
  auto h = ReadHeader(fd.get());
  if (!h) return TJournalState::kCold;
  if (!h->superJournal.empty() && !Exists(h->superJournal)) return TJournalState::kCold;
  if (h->lock == TJournalLock::kOwn) {
    if (Fs().LockHeldElsewhere(fd.get(), TLockType::kExclusive) == 1) return TJournalState::kInUse;
  } else {
    const std::string lockPath = Join(DirName(journalPath), h->files[h->lockFile].name);
    if (lockPath != o.heldLockFile) {
      TFd lfd(Fs().Open(lockPath, O_RDONLY));
      if (lfd.ok() && Fs().LockHeldElsewhere(lfd.get(), TLockType::kExclusive) == 1) return TJournalState::kInUse;
    }
  }
  if (detail) {
    *detail = "the journal \"" + journalPath + "\" holds an interrupted change to";
    const char* separator = " \"";
    for (const auto& f : h->files) {
      if (f.retired) continue;
      *detail += separator + f.name + "\"";
      separator = ", \"";
    }
    if (!h->superJournal.empty()) *detail += " (part of the batch \"" + h->superJournal + "\")";
    *detail += "; it is rolled back when the files are next opened for writing";
  }
  return TJournalState::kHot;
}

bool RecoverJournal(const std::string& journalPath, const TRecoveryOptions& o) {
  if (!kJournalEnabled) return false;
  TFileStat st;
  if (Fs().Stat(journalPath, &st) != 0) return false;
  RemoveOrphanSuperJournals(DirName(journalPath), o);
  TFd fd(Fs().Open(journalPath, O_RDWR));
  if (!fd.ok()) {
    // Without write access the journal can be read but not cleared.
    if (InspectJournal(journalPath, o) == TJournalState::kHot)
      throw EJournalError("The journal \"" + journalPath + "\" holds an interrupted change that must be rolled back, "
                          "but it cannot be written: open the files with write access once");
    return false;
  }
  auto h = ReadHeader(fd.get());
  if (!h) return false;
  THeldLock lock;
  if (!TakeLock(journalPath, fd.get(), *h, o, &lock)) return false;
  // Read again under the lock: the writer may have finished meanwhile.
  h = ReadHeader(fd.get());
  if (!h) return false;
  if (!h->superJournal.empty()) {
    if (!Exists(h->superJournal)) {
      // The batch committed; this member's journal only was not cleared.
      try {
        InvalidateFile(journalPath, fd.get());
      } catch (const EJournalError&) {
      }
      return false;
    }
    TRecoveryOptions so = o;
    if (h->lock == TJournalLock::kOwn) {
      // Our own lock is taken; the super-journal's recovery takes it again
      // through another descriptor, so let it go first.
      Fs().Unlock(fd.get());
      lock.held = false;
    } else if (so.heldLockFile.empty()) {
      so.heldLockFile = Join(DirName(journalPath), h->files[h->lockFile].name);
    }
    fd.Reset();
    RecoverSuper(h->superJournal, so);
    return true;
  }
  for (const auto& f : h->files)
    if (auto problem = IdentityProblem(DirName(journalPath), f); !problem.empty())
      throw EJournalError(RefusalText(journalPath, problem));
  Restore(journalPath, fd.get(), *h, {});
  InvalidateFile(journalPath, fd.get());
  return true;
}

}  // namespace gl::journal
