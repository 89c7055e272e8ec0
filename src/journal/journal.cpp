#include "journal/journal.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <random>
#include <thread>

#include "journal/batch.h"
#include "journal/recovery.h"

namespace gl::journal {
namespace {

// How long a writer waits for another process's transaction on a shared unit.
constexpr auto kLockWait = std::chrono::seconds(10);
// Encoded records are written out (without a sync) past this size.
constexpr size_t kRecordBufferLimit = size_t{4} << 20;
// The highest length the journal allows a file grows by at least this much
// at a time.
constexpr int64_t kGrowthHeadroom = int64_t{1} << 20;

uint64_t RandomNonce() {
  std::random_device rd;
  return (static_cast<uint64_t>(rd()) << 32) ^ rd();
}

bool Exists(int dirFd, const std::string& name) {
  TFileStat st;
  return Fs().StatAt(dirFd, name, &st) == 0;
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
    : path_(std::move(journalPath)), dir_(DirName(path_)), name_(BaseName(path_)), lock_(lock) {}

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
      if (Fs().FStat(fd_, &a) == 0 && a.size == 0 && Fs().StatAt(dirFd_, name_, &b) == 0 && a.id == b.id)
        Fs().UnlinkAt(dirFd_, name_);
    }
    Fs().Close(fd_);
  }
  if (dirFd_ >= 0) Fs().Close(dirFd_);
  for (auto& f : files_)
    if (f.fd >= 0) Fs().Close(f.fd);
}

int TJournal::FolderDescriptor() {
  if (dirFd_ < 0) {
    int fd = Fs().OpenDir(dir_);
    if (fd < 0) throw EJournalError("Cannot open the folder \"" + dir_ + "\": " + ErrorText(fd));
    dirFd_ = fd;
  }
  return dirFd_;
}

void TJournal::RequireOwnFolder(const std::string& path) const {
  // Recovery finds a file by its name in the journal's folder.
  if (DirName(path) != dir_)
    throw EJournalError("\"" + path + "\" is not in the folder of its journal \"" + path_ + "\"");
}

int TJournal::Attach(const std::string& path, int fd) {
  RequireOwnFolder(path);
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

int TJournal::AttachNew(const std::string& path, unsigned mode) {
  RequireOwnFolder(path);
  if (!active_) Begin();
  TFile f;
  f.path = path;
  f.name = BaseName(path);
  f.existed = false;
  f.created = true;
  files_.push_back(std::move(f));
  const int file = static_cast<int>(files_.size() - 1);
  headerDirty_ = true;
  if (!kJournalEnabled) return file;
  // Made without a name and recorded with its identity before it gets one,
  // the file is never one the journal names but cannot tell from another.
  int unnamed = Fs().OpenUnnamed(FolderDescriptor(), mode);
  if (unnamed >= 0) {
    TFd fd(unnamed);
    if (int err = Fs().Identify(unnamed, &F(file).identity); err < 0) Fail(file, "cannot create", err);
    F(file).known = true;
    Harden();
    if (int err = Fs().LinkAt(unnamed, FolderDescriptor(), F(file).name); err < 0) Fail(file, "cannot create", err);
    return file;
  }
  if (unnamed != -EOPNOTSUPP && unnamed != -EISDIR && unnamed != -EINVAL) Fail(file, "cannot create", unnamed);
  // A file system without unnamed files: the name goes first, and until its
  // identity follows, recovery will not remove a file of that name.
  Harden();
  return file;
}

void TJournal::Created(int file, int fd) {
  TFile& f = F(file);
  const bool known = f.known;
  const TFileIdentity made = f.identity;
  f.fd = Fs().Dup(fd);
  if (f.fd < 0) Fail(file, "cannot keep open", f.fd);
  ReadIdentity(f);
  if (known && !(f.identity == made)) Fail(file, "was replaced while it was created", -EEXIST);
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
  const int dir = FolderDescriptor();
  TFileStat st;
  const bool existed = Fs().StatAt(dir, name_, &st) == 0;
  // Never through a link, never a FIFO: the journal is a regular file of
  // the unit's folder.
  fd_ = Fs().OpenAt(dir, name_, O_RDWR | O_CREAT);
  if (fd_ < 0) {
    int err = fd_;
    fd_ = -1;
    if (err == -ELOOP || err == -EINVAL || err == -ENXIO)
      throw EJournalError("Cannot create the journal \"" + path_ +
                          "\": something else has its name (a link, a FIFO or a device); \"gltool journal discard " +
                          path_ + "\" sets it aside");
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
      if (Fs().FStat(fd_, &a) == 0 && Fs().StatAt(dirFd_, name_, &b) == 0 && a.id == b.id) {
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
  // no longer match the files. One recovery refuses fails this change too.
  const TJournalRead found = ReadJournal(fd_);
  using TKind = TJournalRead::TKind;
  const bool committedMember = found.kind == TKind::kValid && !found.header.superJournal.empty() &&
                               !Exists(FolderDescriptor(), found.header.superJournal);
  if ((found.kind == TKind::kValid && !committedMember) || found.kind == TKind::kDamaged ||
      found.kind == TKind::kOldFormat) {
    ReleaseOwnLock();
    TRecoveryOptions o;
    if (lock_ == TJournalLock::kUnitFile && !files_.empty()) o.heldLockFile = files_[0].path;
    try {
      RecoverJournal(path_, o);
    } catch (const EJournalError& e) {
      lastError_ = e.what();
      TBatch::Fail(e.what());
      throw;
    }
    ++epoch_;
    throw EJournalError("Another program's interrupted change to the files of \"" + path_ +
                        "\" was rolled back; open them again");
  }
  if (found.kind != TKind::kEmpty) {
    // What is left (a member of a committed batch, or a journal torn before
    // its first sync) needs nothing, but its headers must not outrank this
    // transaction's. A committed member goes only once the removal of its
    // super-journal is durable.
    int err = committedMember ? Fs().SyncDir(dir_) : 0;
    if (err == 0) err = Fs().Truncate(fd_, 0);
    if (err < 0) {
      lastError_ = "Cannot clear the journal \"" + path_ + "\": " + ErrorText(err);
      TBatch::Fail(lastError_);
      throw EJournalError(lastError_);
    }
  }
  ResetLengths();
  nonce_ = RandomNonce();
  boot_ = BootHash(Fs().BootId());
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
  f.length = st.size;
  f.known = Fs().Identify(f.fd, &f.identity) == 0;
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
  h.boot = boot_;
  h.recordsEnd = recordEnd_;
  h.recordCount = recordCount_;
  h.superJournal = superJournal_;
  for (const TFile& f : files_) {
    TJournalFileEntry e;
    e.name = f.name;
    e.existed = f.existed;
    // Closed before the transaction began (or since, unchanged): nothing of
    // it is to be put back.
    e.retired = f.fd < 0 && !f.created;
    e.known = f.known;
    e.identity = f.identity;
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
    if (!buf.empty()) {
      EncodeRecord(nonce_, static_cast<uint16_t>(file), from, buf, records_);
      ++bufferedCount_;
    }
    from += n;
  }
  if (records_.size() > kRecordBufferLimit) FlushRecords();
}

void TJournal::FlushRecords() {
  if (records_.empty()) return;
  int err = WriteFull(fd_, records_.data(), records_.size(), recordEnd_);
  if (err < 0) Fail(-1, "cannot write", err);
  recordEnd_ += static_cast<int64_t>(records_.size());
  recordCount_ += bufferedCount_;
  records_.clear();
  bufferedCount_ = 0;
  // The next header counts them.
  headerDirty_ = true;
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
  if (batchCommitted) {
    // Past the batch's commit point a journal that cannot be cleared names
    // a super-journal that no longer exists: it is cold.
    try {
      Invalidate();
    } catch (const EJournalError&) {
      hardenedOnce_ = false;
    }
  } else if (hardenedOnce_) {
    // The commit point: the journal cut to nothing. A cut that fails leaves
    // the journal holding the originals: the change is rolled back.
    int err = Fs().Truncate(fd_, 0);
    if (err < 0) Fail(-1, "cannot clear", err);
    hardenedOnce_ = false;
    err = Fs().Sync(fd_);
    if (err < 0) {
      // The change is in; a power cut may still bring the journal back, and
      // its rollback would need the files the unit no longer uses.
      AbandonCommitted();
      ECommitUnconfirmed e(path_, err);
      lastError_ = e.what();
      throw e;
    }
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

void TJournal::AbandonCommitted() {
  if (!active_) return;
  hardenedOnce_ = false;
  for (TFile& f : files_) {
    if (!f.removeAfterCommit) continue;
    if (f.fd >= 0) Fs().Close(f.fd);
    f.fd = -1;
    f.detached = true;  // left on disk, unused
    f.removeAfterCommit = false;
  }
  ResetTransaction();
}

ECommitUnconfirmed::ECommitUnconfirmed(const std::string& file, int err)
    : EJournalError("The change was made, but the disk reported an error while making it durable (\"" + file +
                    "\": " + ErrorText(err) + "): it is in the files, and stays unless the power fails before the "
                    "disk has written it (which would undo it whole)") {}

void TJournal::ResetTransaction() {
  for (TFile& f : files_) {
    f.existed = f.fd >= 0 || !f.created;
    StartFile(f);
  }
  // Files no longer in use leave the list (numbers of the others stay: the
  // engines hold them, so only trailing ones go).
  while (!files_.empty() && files_.back().detached) files_.pop_back();
  records_.clear();
  bufferedCount_ = 0;
  recordEnd_ = kRecordsStart;
  recordCount_ = 0;
  superJournal_.clear();
  unsynced_ = false;
  active_ = false;
  ReleaseOwnLock();
}

void TJournal::RestoreFromDisk() {
  if (!hardenedOnce_) return;  // nothing reached the files
  TJournalRead r = ReadJournal(fd_);
  if (r.kind != TJournalRead::TKind::kValid || r.header.nonce != nonce_)
    throw EJournalError("Cannot roll back \"" + path_ + "\": " +
                        (r.kind == TJournalRead::TKind::kDamaged ? r.problem : std::string("its header cannot be read")) +
                        "; it will be rolled back when the files are opened again");
  const TJournalHeader& h = r.header;
  const int dir = FolderDescriptor();
  std::vector<int> fds(h.files.size(), -1);
  std::vector<TFd> opened;
  std::vector<std::string> remove;
  for (size_t i = 0; i < h.files.size() && i < files_.size(); ++i) {
    const TJournalFileEntry& e = h.files[i];
    const TFile& f = files_[i];
    if (e.retired) continue;
    if (e.existed) {
      fds[i] = f.fd;
      if (fds[i] < 0) {
        // Closed since it was journalled: opened by its name, if it is still
        // the same file.
        TFd fd(Fs().OpenAt(dir, e.name, O_RDWR));
        TFileIdentity now;
        if (!fd.ok() || Fs().Identify(fd.get(), &now) != 0 || !(now == e.identity))
          throw EJournalError("Cannot roll back \"" + path_ + "\": \"" + f.path + "\" is gone or was replaced");
        fds[i] = fd.get();
        opened.push_back(std::move(fd));
      }
      continue;
    }
    // Created by this transaction: removed if its name still names it.
    TFd fd(Fs().OpenAt(dir, e.name, O_RDONLY));
    TFileIdentity now;
    if (f.known && fd.ok() && Fs().Identify(fd.get(), &now) == 0 && now == f.identity) remove.push_back(e.name);
  }
  Restore(path_, fd_, h, fds, dir, dir_, remove);
}

void TJournal::Rollback() {
  records_.clear();
  // Also without a transaction: a unit that joined a batch while it held
  // its changes in memory learns so that the batch ended without them.
  bufferedCount_ = 0;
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

}  // namespace gl::journal
