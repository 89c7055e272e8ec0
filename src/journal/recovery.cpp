// Recovery: a journal found beside a unit's files, read as outside input and
// rolled back only whole, only onto the files it was made for (journal.h).
#include "journal/recovery.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "journal/journal.h"
#include "journal/unit_names.h"

namespace gl::journal {

// --- reading a journal file ---------------------------------------------------

namespace {

// Checks the records the header counts; empty when all are there and sound,
// else what is wrong. Each record is read into a buffer of at most
// kMaxRecordData bytes. spans: filled with every record when given.
std::string CheckRecords(int fd, int64_t size, const TJournalHeader& h, std::vector<TRecordSpan>* spans) {
  // A header that counts no records is not compared with the file size. Otherwise the file must
  // reach recordsEnd before any record is read.
  if (h.recordCount > 0 && h.recordsEnd > size)
    return "it is " + std::to_string(size) + " bytes long, but its header counts records up to byte " +
           std::to_string(h.recordsEnd);
  std::vector<uint8_t> buf;
  TJournalRecord r;
  // Records are walked from kRecordsStart, each one's position coming from the previous one's
  // length. A damaged length therefore stops the walk rather than being skipped.
  int64_t pos = kRecordsStart;
  for (uint32_t i = 0; i < h.recordCount; ++i) {
    const std::string at = "record " + std::to_string(i + 1) + " of " + std::to_string(h.recordCount) +
                           " (at byte " + std::to_string(pos) + ")";
    buf.resize(kRecordHeaderSize);
    // The 24-byte record header itself must end within recordsEnd before it is read.
    if (pos + static_cast<int64_t>(kRecordHeaderSize) > h.recordsEnd) return at + " is missing";
    if (ReadFull(fd, buf.data(), buf.size(), pos) != static_cast<int64_t>(buf.size())) return at + " cannot be read";
    auto n = RecordDataLength(buf);
    // RecordDataLength rejects a length over kMaxRecordData, which keeps the resize below within
    // 24 + kMaxRecordData bytes.
    if (!n) return at + " is damaged";
    const int64_t end = pos + static_cast<int64_t>(kRecordHeaderSize) + *n;
    if (end > h.recordsEnd) return at + " runs past the end of the records";
    buf.resize(kRecordHeaderSize + *n);
    if (ReadFull(fd, buf.data() + kRecordHeaderSize, *n, pos + static_cast<int64_t>(kRecordHeaderSize)) !=
        static_cast<int64_t>(*n))
      return at + " cannot be read";
    if (!CheckRecord(h.nonce, buf, &r)) return at + " is damaged";
    // A record must name an entry of the header, the entry must have existed at the start, and its
    // bytes must lie within the original length. For example, offset 900 with 200 bytes reaches
    // 1100, which is refused for a file that was 1000 bytes long.
    if (r.file >= h.files.size()) return at + " names file " + std::to_string(r.file) + ", which the header lacks";
    const TJournalFileEntry& f = h.files[r.file];
    if (!f.existed) return at + " holds bytes of \"" + f.name + "\", which the change created";
    if (r.offset + static_cast<int64_t>(r.data.size()) > f.originalLength)
      return at + " holds bytes up to " + std::to_string(r.offset + static_cast<int64_t>(r.data.size())) + " of \"" +
             f.name + "\", which was " + std::to_string(f.originalLength) + " bytes long";
    if (spans) spans->push_back({r.file, r.offset, static_cast<int64_t>(r.data.size())});
    pos = end;
  }
  // The counted records must end exactly at recordsEnd, so unaccounted bytes before that point are
  // refused as well.
  if (pos != h.recordsEnd)
    return "its records end at byte " + std::to_string(pos) + ", not at byte " + std::to_string(h.recordsEnd) +
           " as its header says";
  return {};
}

// Reads slot 0 or 1 at slot * 8192. A file that ends inside the slot gives a shorter buffer, and
// one that ends before it gives an empty buffer, which then decodes to nothing. A short read trims
// the buffer; only a read error comes back as text.
std::string SlotBytes(int fd, int64_t size, int slot, std::vector<uint8_t>* out) {
  const int64_t at = slot * kHeaderSlotSize;
  out->assign(static_cast<size_t>(std::clamp<int64_t>(size - at, 0, kHeaderSlotSize)), 0);
  if (out->empty()) return {};
  int64_t n = ReadFull(fd, out->data(), out->size(), at);
  if (n < 0) return ErrorText(static_cast<int>(n));
  out->resize(static_cast<size_t>(n));
  return {};
}

}  // namespace

// Decodes both slots, and refuses a slot found damaged within the current boot. It then picks the
// newer decodable header, checks its rules and its records, and falls back to the previous header
// only when a restart may have left the newest one short.
TJournalRead ReadJournal(int fd) {
  TJournalRead out;
  TFileStat st;
  if (int err = Fs().FStat(fd, &st); err < 0) {
    out.kind = TJournalRead::TKind::kDamaged;
    out.problem = "it cannot be read (" + ErrorText(err) + ")";
    return out;
  }
  // An empty file returns out with its kind unchanged.
  if (st.size == 0) return out;
  const uint64_t boot = BootHash(Fs().BootId());
  std::optional<TJournalHeader> slots[2];
  bool old = false, garbage[2] = {false, false}, thisBoot[2] = {false, false};
  for (int k = 0; k < 2; ++k) {
    std::vector<uint8_t> bytes;
    if (auto err = SlotBytes(fd, st.size, k, &bytes); !err.empty()) {
      out.kind = TJournalRead::TKind::kDamaged;
      out.problem = "it cannot be read (" + err + ")";
      return out;
    }
    slots[k] = TJournalHeader::Decode(bytes);
    old = old || IsOldFormatHeader(bytes);
    // A slot counts as garbage when it neither decodes nor carries the old magic, yet is not all
    // zeros. An all-zero or missing slot is one that was never written.
    garbage[k] = !slots[k] && !IsOldFormatHeader(bytes) &&
                 std::any_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b != 0; });
    // A slot's boot comes from its decoded header, or from the raw field when its CRC failed.
    const std::optional<uint64_t> written = slots[k] ? std::optional<uint64_t>(slots[k]->boot) : SlotBoot(bytes);
    // When this machine's boot id is unknown, boot is 0 and no slot counts as written this boot.
    thisBoot[k] = boot != 0 && written == boot;
  }
  // A writer leaves a header slot torn only when the machine stops: one of
  // this boot that does not decode was damaged since.
  for (int k = 0; k < 2; ++k) {
    // A torn slot of this boot is refused, and so is any torn slot beside a valid header of this
    // boot. Example: slot 0 is garbage and slot 1 decodes with the current boot. The writer ran
    // since the last start, so slot 0 was not torn by a stop; the journal is refused, with slot 1
    // kept for the description.
    if (garbage[k] && (thisBoot[k] || (slots[1 - k] && thisBoot[1 - k]))) {
      out.kind = TJournalRead::TKind::kDamaged;
      out.problem = "its header slot " + std::to_string(k) + " is damaged";
      if (slots[1 - k]) out.header = *slots[1 - k];
      return out;
    }
  }
  // Slot 0 is chosen only when it decoded and either slot 1 did not or slot 0's sequence is
  // strictly higher; equal sequences pick slot 1. Example: sequences 7 and 8 pick slot 1.
  const int newest = !slots[1] || (slots[0] && slots[0]->sequence > slots[1]->sequence) ? 0 : 1;
  if (!slots[newest]) {
    // With no decodable header, old-format magic in either slot gives kOldFormat; otherwise no
    // header was ever completed.
    out.kind = old ? TJournalRead::TKind::kOldFormat : TJournalRead::TKind::kTorn;
    return out;
  }
  const TJournalHeader& h = *slots[newest];
  out.header = h;  // kDamaged keeps it for a description
  if (auto p = h.Problem(); !p.empty()) {
    out.kind = TJournalRead::TKind::kDamaged;
    out.problem = p;
    return out;
  }
  std::string problem = CheckRecords(fd, st.size, h, nullptr);
  if (problem.empty()) {
    out.kind = TJournalRead::TKind::kValid;
    out.header = h;
    return out;
  }
  // Short of its newest header. In the boot that wrote it no write was
  // lost: the journal was damaged since. Across a restart the newest
  // header may have reached the disk without all of its records; their
  // data writes never began, and the previous header holds.
  if (h.boot == 0 || boot == 0 || h.boot != boot) {
    const auto& previous = slots[1 - newest];
    // The previous slot must belong to the same transaction (same nonce), be exactly one sequence
    // behind, and pass both checks itself. For example, a short header 5 falls back to a sound
    // header 4.
    if (previous && previous->nonce == h.nonce && previous->sequence + 1 == h.sequence &&
        previous->Problem().empty() && CheckRecords(fd, st.size, *previous, nullptr).empty()) {
      out.kind = TJournalRead::TKind::kValid;
      out.header = *previous;
      return out;
    }
    // Only a first header with an empty other slot is treated as torn. A later header with no
    // usable predecessor stays damaged.
    if (h.sequence == 1 && !previous) {
      out.kind = TJournalRead::TKind::kTorn;  // its first sync never completed
      return out;
    }
  }
  out.kind = TJournalRead::TKind::kDamaged;
  out.problem = problem;
  return out;
}

// Lists each counted record's file, offset and length. The check's message is dropped, so a stat
// failure or a bad record yields only the spans gathered before it, possibly none.
std::vector<TRecordSpan> RecordSpans(int fd, const TJournalHeader& h) {
  std::vector<TRecordSpan> spans;
  TFileStat st;
  if (Fs().FStat(fd, &st) == 0) CheckRecords(fd, st.size, h, &spans);
  return spans;
}

// --- putting files back ---------------------------------------------------------

void Restore(const std::string& journalPath, int journalFd, const TJournalHeader& h, const std::vector<int>& fds,
             int dirFd, const std::string& dirPath, const std::vector<std::string>& removeNames) {
  // Each failure throws at once, leaving later records, truncations and removals undone and the
  // journal in place.
  auto fail = [&](const std::string& file, const std::string& what, int err) {
    throw EJournalError("Cannot roll back \"" + journalPath + "\": " + what + " \"" + file + "\": " + ErrorText(err) +
                        "; it will be rolled back when the files are opened again");
  };
  auto fileName = [&](size_t i) { return dirPath + "/" + h.files[i].name; };
  std::vector<uint8_t> buf;
  TJournalRecord r;
  int64_t pos = kRecordsStart;
  for (uint32_t i = 0; i < h.recordCount; ++i) {
    // ReadJournal checked every record; one that reads otherwise now was
    // changed meanwhile, and nothing more is written.
    buf.resize(kRecordHeaderSize);
    // n stays empty when the header cannot be read in full or fails its magic or length check.
    auto n = ReadFull(journalFd, buf.data(), buf.size(), pos) == static_cast<int64_t>(buf.size())
                 ? RecordDataLength(buf)
                 : std::nullopt;
    if (n) {
      buf.resize(kRecordHeaderSize + *n);
      if (ReadFull(journalFd, buf.data() + kRecordHeaderSize, *n, pos + static_cast<int64_t>(kRecordHeaderSize)) !=
          static_cast<int64_t>(*n))
        n.reset();
    }
    // Each record is checked again under the header's nonce before any of its bytes are written,
    // so a record that changed since ReadJournal cannot pass.
    if (!n || !CheckRecord(h.nonce, buf, &r) || r.file >= h.files.size())
      fail(journalPath, "a record changed while it was read from", -EIO);
    // Advances by 24 + n, the same walk that CheckRecords made.
    pos += static_cast<int64_t>(buf.size());
    // Retired entries and entries with no open descriptor (fds[i] < 0) receive no writes.
    if (h.files[r.file].retired || fds[r.file] < 0) continue;
    int err = WriteFull(fds[r.file], r.data.data(), r.data.size(), r.offset);
    if (err < 0) fail(fileName(r.file), "cannot write", err);
  }
  // Truncation comes after every record is written, back to the length at the start. Each file is
  // synced before any created file is removed.
  for (size_t i = 0; i < h.files.size(); ++i) {
    if (fds[i] < 0) continue;
    int err = Fs().Truncate(fds[i], h.files[i].originalLength);
    if (err == 0) err = Fs().Sync(fds[i]);
    if (err < 0) fail(fileName(i), "cannot write", err);
  }
  for (const auto& name : removeNames) {
    int err = Fs().UnlinkAt(dirFd, name);
    // A file already gone counts as removed, so a rollback repeated after a failure can pass this
    // step.
    if (err < 0 && err != -ENOENT) fail(dirPath + "/" + name, "cannot remove", err);
  }
  if (!removeNames.empty()) {
    // The folder is synced so the removals are durable before the caller clears the journal.
    int err = Fs().SyncDir(dirPath);
    if (err < 0) fail(dirPath, "cannot sync", err);
  }
}

// Truncates the journal to zero bytes and syncs it. ReadJournal returns early on a size of 0, so a
// cleared journal holds nothing to roll back.
void InvalidateFile(const std::string& journalPath, int journalFd) {
  int err = Fs().Truncate(journalFd, 0);
  if (err == 0) err = Fs().Sync(journalFd);
  if (err < 0)
    throw EJournalError("Cannot clear the journal \"" + journalPath + "\": " + ErrorText(err) +
                        "; it will be rolled back when the files are opened again");
}

// --- recovery -----------------------------------------------------------------

namespace {

// The open errors that recovery reports as "not a regular file" rather than as a failure to open.
bool NotRegular(int err) { return err == -EINVAL || err == -ELOOP || err == -ENXIO || err == -EISDIR; }

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

// Example: 1000 and 1000 give "1000"; 900 and 1000 give "900 to 1000".
std::string Range(int64_t low, int64_t high) {
  return low == high ? std::to_string(low) : std::to_string(low) + " to " + std::to_string(high);
}

// The refusal of a journal recovery will not use.
std::string Unusable(const std::string& journal, const std::string& problem) {
  return "The journal " + Quoted(journal) + " cannot be used: " + problem +
         ". Nothing was rolled back or changed. \"gltool journal show " + journal +
         "\" shows what it holds; \"gltool journal discard " + journal +
         "\" sets it aside to use the files as they are (check them afterwards).";
}

// Why a file the journal names is not the one it was made for.
struct TFileProblem {
  enum class TKind {
    kOther,    // another file, or the same one copied or moved
    kChanged,  // written or removed since
  } kind = TKind::kOther;
  std::string text;
};

// Only kOther offers --files-moved. kChanged means the file was written since, so it offers only
// discarding the journal.
std::string NotTheFile(const std::string& journal, const TFileProblem& p) {
  if (p.kind == TFileProblem::TKind::kOther)
    return "The journal " + Quoted(journal) + " holds an interrupted change, but " + p.text +
           ". Nothing was rolled back or changed. If the folder was copied or moved (its files are then other "
           "files) and these are the files the change was made to, \"gltool journal rollback " + journal +
           " --files-moved\" rolls it back. If another program has put other files there, \"gltool journal discard " +
           journal + "\" sets the journal aside and keeps them. \"gltool journal show " + journal +
           "\" shows what it holds.";
  return "The journal " + Quoted(journal) + " holds an interrupted change, but " + p.text +
         ": another program has written to the files since. Nothing was rolled back or changed, so that program's "
         "work is kept. \"gltool journal show " + journal + "\" shows what the journal holds; " +
         "\"gltool journal discard " + journal +
         "\" sets it aside to use the files as they are now (check them afterwards).";
}

// Device and inode must match. Birth time and generation are compared only when the journal
// recorded them, and then the current file must report them too.
bool SameFile(const TJournalFileEntry& f, const TFileIdentity& now) {
  if (!(now.id == f.identity.id)) return false;
  if (f.identity.hasBirth && (!now.hasBirth || now.birthSeconds != f.identity.birthSeconds ||
                              now.birthNanoseconds != f.identity.birthNanoseconds))
    return false;
  if (f.identity.hasGeneration && (!now.hasGeneration || now.generation != f.identity.generation)) return false;
  return true;
}

// A lock held for the length of a recovery.
struct THeldLock {
  TFd fd;  // the lock file's descriptor (kUnitFile)
  bool held = false;
};

// One journal to roll back: its header and what it acts on, opened.
struct TUnit {
  std::string name;  // in the folder
  std::string path;  // for messages
  TFd fd;
  TJournalHeader header;
  THeldLock lock;
  // Indexed like header.files. Only entries that existed and passed CheckFiles hold an open
  // descriptor.
  std::vector<TFd> files;          // per entry: the open file, when it is restored
  std::vector<std::string> remove;  // files the transaction created, to remove
};

// Examine fills units_, super_ and detail_, and RollBack consumes them, so RollBack runs only
// after an Examine that returned kHot. Locks taken in Examine stay held by units_ until the object
// is destroyed.
class TRecovery {
 public:
  TRecovery(const std::string& journalPath, const TRecoveryOptions& o, bool writing)
      : o_(o), writing_(writing), dirPath_(DirName(journalPath)), name_(BaseName(journalPath)), path_(journalPath) {
    // When the folder cannot be opened, dir_ is not ok and Examine reports kAbsent.
    dir_.Reset(Fs().OpenDir(dirPath_));
  }

  // What the journal needs. For kHot, units_ hold every journal to roll
  // back (the members of its batch), opened and, when writing, locked.
  TJournalState Examine();
  const std::string& Detail() const { return detail_; }
  void RollBack();
  int Folder() const { return dir_.get(); }

  // Removes super-journals of this folder that no member names and no
  // writer may be about to name.
  void RemoveOrphanSuperJournals();

 private:
  TJournalState Refuse(std::string text) {
    detail_ = std::move(text);
    return TJournalState::kRefused;
  }
  std::string PathOf(const std::string& name) const {
    // "." yields the bare name, and "/" avoids a double slash.
    return dirPath_ == "." ? name : dirPath_ == "/" ? "/" + name : dirPath_ + "/" + name;
  }
  // Opens the journal `name` (read-write when writing and allowed).
  int OpenJournal(const std::string& name, TFd* out);
  // Whether a writer holds the lock of the journal (open at fd) with this header.
  bool InUse(int fd, TJournalLock lock, const std::string& lockFile);
  // Takes the lock of a unit; false when a live writer holds it.
  bool TakeLock(TUnit& u, TJournalLock lock, const std::string& lockFile);
  // Reads u.fd into u.header; a refusal text, or empty. state: set for
  // journals that need nothing.
  std::string Read(TUnit& u, std::optional<TJournalState>* state);
  // Opens and checks every file u.header names: a refusal text, or empty.
  std::string CheckFiles(TUnit& u);
  TJournalState ExamineBatch(const std::string& super);
  std::string HotDetail() const;

  TRecoveryOptions o_;
  bool writing_;
  // Cleared by OpenJournal once any journal opens only read-only, and never set back. Examine and
  // ExamineBatch then refuse a hot journal.
  bool writable_ = true;
  std::string dirPath_, name_, path_;
  TFd dir_;
  std::vector<TUnit> units_;
  std::string super_;  // the batch's super-journal, removed after the rollback
  std::string detail_;
};

int TRecovery::OpenJournal(const std::string& name, TFd* out) {
  int fd = Fs().OpenAt(dir_.get(), name, writing_ ? O_RDWR : O_RDONLY);
  // These errors mean write access was denied, so the journal is reopened read-only to learn
  // whether it needs a rollback at all.
  if (writing_ && (fd == -EACCES || fd == -EROFS || fd == -EPERM)) {
    // Readable, not writable: found hot, it is refused below.
    fd = Fs().OpenAt(dir_.get(), name, O_RDONLY);
    if (fd >= 0) writable_ = false;
  }
  if (fd >= 0) out->Reset(fd);
  return fd < 0 ? fd : 0;
}

bool TRecovery::InUse(int fd, TJournalLock lock, const std::string& lockFile) {
  // Own lock: in use when another holder has the journal's exclusive lock. A lock file named by
  // heldLockFile is the caller's own lock, compared by base name, so it never counts as in use.
  if (lock == TJournalLock::kOwn) return Fs().LockHeldElsewhere(fd, TLockType::kExclusive) == 1;
  if (lockFile == BaseName(o_.heldLockFile)) return false;
  TFd lfd(Fs().OpenAt(dir_.get(), lockFile, O_RDONLY));
  // A lock file that cannot be opened counts as not in use.
  return lfd.ok() && Fs().LockHeldElsewhere(lfd.get(), TLockType::kExclusive) == 1;
}

// Either the journal's own descriptor or the lock file's descriptor is locked. -EAGAIN means
// another holder has it, and any other error throws. The descriptor stays in u.lock so the lock
// lasts as long as the unit.
bool TRecovery::TakeLock(TUnit& u, TJournalLock lock, const std::string& lockFile) {
  if (lock == TJournalLock::kOwn) {
    int err = Fs().Lock(u.fd.get(), TLockType::kExclusive);
    if (err == -EAGAIN) return false;
    if (err < 0) throw EJournalError("Cannot lock the journal \"" + u.path + "\": " + ErrorText(err));
    u.lock.held = true;
    return true;
  }
  if (lockFile == BaseName(o_.heldLockFile)) return true;
  int fd = Fs().OpenAt(dir_.get(), lockFile, O_RDWR);
  if (fd < 0) fd = Fs().OpenAt(dir_.get(), lockFile, O_RDONLY);
  if (fd < 0) return true;  // nobody holds the lock of a missing file; the file check tells the rest
  u.lock.fd.Reset(fd);
  int err = Fs().Lock(fd, TLockType::kExclusive);
  if (err == -EAGAIN) return false;
  if (err < 0) throw EJournalError("Cannot lock \"" + PathOf(lockFile) + "\": " + ErrorText(err));
  u.lock.held = true;
  return true;
}

// Empty and torn journals set state and need nothing. Old-format and damaged journals return a
// refusal. For a valid journal, every non-retired file must belong to the journal's unit, so a
// crafted header cannot point recovery at unrelated files.
std::string TRecovery::Read(TUnit& u, std::optional<TJournalState>* state) {
  TJournalRead r = ReadJournal(u.fd.get());
  switch (r.kind) {
    case TJournalRead::TKind::kEmpty: *state = TJournalState::kAbsent; return {};
    case TJournalRead::TKind::kTorn: *state = TJournalState::kCold; return {};
    case TJournalRead::TKind::kOldFormat:
      return Unusable(u.path, "it was written by an earlier version of this program, whose journals recovery no "
                              "longer reads");
    case TJournalRead::TKind::kDamaged: return Unusable(u.path, r.problem);
    case TJournalRead::TKind::kValid: break;
  }
  u.header = std::move(r.header);
  for (size_t i = 0; i < u.header.files.size(); ++i) {
    const auto& f = u.header.files[i];
    if (!f.retired && !IsUnitFileName(u.name, f.name))
      return Unusable(u.path, "file " + std::to_string(i) + " (\"" + f.name + "\") is not a file of its unit");
  }
  return {};
}

std::string TRecovery::CheckFiles(TUnit& u) {
  const TJournalHeader& h = u.header;
  u.files.clear();
  u.files.resize(h.files.size());
  u.remove.clear();
  for (size_t i = 0; i < h.files.size(); ++i) {
    const TJournalFileEntry& f = h.files[i];
    if (f.retired) continue;
    const std::string path = Quoted(PathOf(f.name));
    TFileProblem p;
    // A file is opened read-write only when writing and only when it existed. Created files are
    // only ever removed, never written.
    TFd fd(Fs().OpenAt(dir_.get(), f.name, writing_ && f.existed ? O_RDWR : O_RDONLY));
    const int err = fd.ok() ? 0 : fd.get();
    TFileIdentity now;
    // A failed Identify leaves now empty.
    if (err == 0 && Fs().Identify(fd.get(), &now) < 0) now = {};
    if (!f.existed) {
      // Created by the transaction: removed only when it is the file it
      // created.
      if (err == -ENOENT) continue;
      if (NotRegular(err)) return NotTheFile(u.path, {TFileProblem::TKind::kOther, path + " is not a regular file"});
      if (err < 0) return Unusable(u.path, path + " cannot be opened (" + ErrorText(err) + ")");
      // With filesMoved, identity is not compared, so whatever file now bears a created name is
      // removed.
      if (!o_.filesMoved) {
        if (!f.known)
          return NotTheFile(u.path, {TFileProblem::TKind::kOther,
                                     path + " was to be created by it, and the journal does not record which file "
                                            "that was: it may be another program's"});
        if (!SameFile(f, now))
          return NotTheFile(u.path, {TFileProblem::TKind::kOther, path + " was replaced by another file"});
      }
      u.remove.push_back(f.name);
      continue;
    }
    if (err == -ENOENT) return NotTheFile(u.path, {TFileProblem::TKind::kChanged, path + " is missing"});
    if (NotRegular(err)) return NotTheFile(u.path, {TFileProblem::TKind::kOther, path + " is not a regular file"});
    if (err < 0) return Unusable(u.path, path + " cannot be opened (" + ErrorText(err) + ")");
    // Without filesMoved, an existing file must have a recorded identity that matches. With
    // filesMoved, any regular file under the name is used.
    if (!o_.filesMoved && (!f.known || !SameFile(f, now)))
      return NotTheFile(u.path, {TFileProblem::TKind::kOther, path + " is not the file the journal was made for"});
    TFileStat st;
    if (int e = Fs().FStat(fd.get(), &st); e < 0)
      return Unusable(u.path, path + " cannot be read (" + ErrorText(e) + ")");
    // The length must lie within what the transaction could have left. Example: low 1000, high
    // 1200 and a current size of 1300 means another writer extended the file.
    if (st.size < f.lowLength || st.size > f.highLength)
      return NotTheFile(u.path, {TFileProblem::TKind::kChanged, path + " is " + std::to_string(st.size) +
                                                                    " bytes long, where the interrupted change left " +
                                                                    Range(f.lowLength, f.highLength)});
    // The descriptor is kept open for Restore.
    u.files[i] = std::move(fd);
  }
  return {};
}

// Lists only the files of the journal that was asked about, not those of other batch members.
std::string TRecovery::HotDetail() const {
  std::string d = "the journal \"" + path_ + "\" holds an interrupted change to";
  const char* separator = " \"";
  for (const auto& u : units_) {
    if (u.name != name_) continue;
    for (const auto& f : u.header.files) {
      if (f.retired) continue;
      d += separator + f.name + "\"";
      separator = ", \"";
    }
  }
  if (!super_.empty()) d += " (part of the batch \"" + PathOf(super_) + "\")";
  return d + "; it is rolled back when the files are next opened for writing";
}

TJournalState TRecovery::Examine() {
  units_.clear();
  super_.clear();
  if (!dir_.ok()) return TJournalState::kAbsent;
  TUnit u;
  u.name = name_;
  u.path = path_;
  // A missing journal or folder component means there is nothing to recover.
  if (int err = OpenJournal(name_, &u.fd); err < 0) {
    if (err == -ENOENT || err == -ENOTDIR) return TJournalState::kAbsent;
    if (NotRegular(err))
      return Refuse(Unusable(path_, "it is not a regular file (a link, a FIFO or a device)"));
    return Refuse(Unusable(path_, "it cannot be opened (" + ErrorText(err) + ")"));
  }
  std::optional<TJournalState> state;
  std::string refusal = Read(u, &state);
  // A set state means nothing is to be done.
  if (state) return *state;
  if (!refusal.empty()) {
    // A live writer's journal is sound; but a refusal is not the place to
    // find out (a writer may be between two writes of its own lock kind).
    if (Fs().LockHeldElsewhere(u.fd.get(), TLockType::kExclusive) == 1) return TJournalState::kInUse;
    return Refuse(refusal);
  }
  // Problem already refused a kUnitFile header whose lockFile is outside files, so this index is
  // in range.
  const std::string lockFile =
      u.header.lock == TJournalLock::kUnitFile ? u.header.files[u.header.lockFile].name : std::string();
  if (!writing_) {
    if (InUse(u.fd.get(), u.header.lock, lockFile)) return TJournalState::kInUse;
  } else {
    // When writing, the unit's lock is taken before anything else. A live holder makes the journal
    // kInUse, not refused.
    if (!TakeLock(u, u.header.lock, lockFile)) return TJournalState::kInUse;
    // Read again under the lock: the writer may have finished meanwhile.
    refusal = Read(u, &state);
    if (state) return *state;
    if (!refusal.empty()) return Refuse(refusal);
  }
  if (!u.header.superJournal.empty()) {
    const std::string super = u.header.superJournal;
    if (u.header.lock == TJournalLock::kOwn && u.lock.held) {
      // The batch's recovery takes this lock again through another
      // descriptor.
      Fs().Unlock(u.fd.get());
      u.lock.held = false;
    }
    // A unit locked through one of its files records that file as held. The batch's TakeLock and
    // InUse then skip it rather than lock it again through another descriptor.
    if (o_.heldLockFile.empty() && u.header.lock == TJournalLock::kUnitFile) o_.heldLockFile = PathOf(lockFile);
    // The descriptor is closed; ExamineBatch reopens this journal as one of the batch's members.
    u.fd.Reset();
    return ExamineBatch(super);
  }
  if (!writable_) {
    return Refuse("The journal \"" + path_ + "\" holds an interrupted change that must be rolled back, but it cannot "
                  "be written: open the files with write access once");
  }
  // Every file is opened and matched before the unit counts as hot, so RollBack acts only on
  // checked files.
  if (auto problem = CheckFiles(u); !problem.empty()) return Refuse(problem);
  units_.push_back(std::move(u));
  detail_ = HotDetail();
  return TJournalState::kHot;
}

TJournalState TRecovery::ExamineBatch(const std::string& super) {
  TFd sfd(Fs().OpenAt(dir_.get(), super, O_RDONLY));
  if (sfd.get() == -ENOENT) {
    // The batch committed; this member's journal only was not cleared.
    if (writing_ && writable_) {
      // Cleared only once the super-journal's removal is durable: a power
      // cut must not bring it back beside a member that no longer holds
      // its originals.
      TUnit u;
      if (Fs().SyncDir(dirPath_) == 0 && OpenJournal(name_, &u.fd) == 0) {
        try {
          InvalidateFile(path_, u.fd.get());
        } catch (const EJournalError&) {
        }
      }
    }
    return TJournalState::kCold;
  }
  const std::string superPath = PathOf(super);
  // Any other open error refuses the journal.
  if (!sfd.ok())
    return Refuse(Unusable(path_, "its batch file " + Quoted(superPath) + " is not a regular file"));
  TFileStat st;
  // The size is bounded before a buffer of that size is allocated.
  if (Fs().FStat(sfd.get(), &st) != 0 || st.size > kMaxSuperJournalSize)
    return Refuse(Unusable(path_, "its batch file " + Quoted(superPath) + " cannot be read"));
  std::vector<uint8_t> bytes(static_cast<size_t>(st.size));
  auto members = ReadFull(sfd.get(), bytes.data(), bytes.size(), 0) == st.size ? DecodeSuperJournal(bytes)
                                                                               : std::nullopt;
  if (!members) return Refuse(Unusable(path_, "its batch file " + Quoted(superPath) + " is damaged"));
  sfd.Reset();
  bool self = false;
  for (const auto& m : *members) {
    TUnit u;
    u.name = m.journal;
    u.path = PathOf(m.journal);
    // Members must be journal names of this folder, and a kUnitFile member's lock file must belong
    // to that member's unit.
    if (!IsJournalName(m.journal) || (m.lock == TJournalLock::kUnitFile && !IsUnitFileName(m.journal, m.lockFile)))
      return Refuse(Unusable(path_, "its batch file " + Quoted(superPath) + " names a member that is not a journal"));
    if (int err = OpenJournal(m.journal, &u.fd); err < 0) {
      if (err == -ENOENT) continue;  // a member that never began
      return Refuse(Unusable(u.path, "it cannot be opened (" + ErrorText(err) + ")"));
    }
    if (writing_) {
      // When writing, a member whose lock is held elsewhere stops recovery with an error rather
      // than kInUse.
      if (!TakeLock(u, m.lock, m.lockFile))
        throw EJournalError("The journal \"" + u.path + "\" of an interrupted batch cannot be rolled back: its files "
                            "are in use");
    } else if (InUse(u.fd.get(), m.lock, m.lockFile)) {
      return TJournalState::kInUse;
    }
    std::optional<TJournalState> state;
    if (auto refusal = Read(u, &state); !refusal.empty()) return Refuse(refusal);
    if (state || u.header.superJournal != super) continue;  // cleared, or no longer of this batch
    // The lock kind in the member's own header must match the one the batch file lists.
    if (u.header.lock != m.lock) return Refuse(Unusable(u.path, "its lock is not the one its batch file names"));
    if (!writable_)
      return Refuse("The journal \"" + u.path + "\" holds an interrupted change that must be rolled back, but it "
                    "cannot be written: open the files with write access once");
    if (auto problem = CheckFiles(u); !problem.empty()) return Refuse(problem);
    // self records whether the journal being examined is among the live members.
    self = self || u.name == name_;
    units_.push_back(std::move(u));
  }
  // A member that names the batch is one of its members; a batch file that
  // does not list it is not the one its writer wrote.
  if (!self) return Refuse(Unusable(path_, "its batch file " + Quoted(superPath) + " does not list it"));
  super_ = super;
  detail_ = HotDetail();
  return TJournalState::kHot;
}

// Restores and clears each unit in order, then removes the super-journal. If a later unit throws,
// earlier units are already cleared while the super-journal remains. A later recovery reads the
// cleared ones as empty and skips them.
void TRecovery::RollBack() {
  // Every member was checked before any is written.
  for (auto& u : units_) {
    std::vector<int> fds;
    for (const auto& f : u.files) fds.push_back(f.get());
    Restore(u.path, u.fd.get(), u.header, fds, dir_.get(), dirPath_, u.remove);
    InvalidateFile(u.path, u.fd.get());
  }
  if (!super_.empty()) {
    // The super-journal goes last, and the folder is synced after it. A super-journal already gone
    // is accepted.
    int err = Fs().UnlinkAt(dir_.get(), super_);
    if (err == 0) err = Fs().SyncDir(dirPath_);
    if (err < 0 && err != -ENOENT)
      throw EJournalError("Cannot remove the super-journal \"" + PathOf(super_) + "\": " + ErrorText(err));
  }
}

// Keeps a super-journal that any listed member names, that a member cannot be read well enough to
// tell, or whose lock is held. It is removed only when every listed member is missing, empty, torn
// or valid under another name, and none is in use.
void TRecovery::RemoveOrphanSuperJournals() {
  if (!dir_.ok()) return;
  std::vector<std::string> names;
  if (Fs().ListDir(dir_.get(), &names) != 0) return;
  for (const auto& name : names) {
    if (!IsSuperJournalName(name)) continue;
    TFd sfd(Fs().OpenAt(dir_.get(), name, O_RDONLY));
    TFileStat st;
    if (!sfd.ok() || Fs().FStat(sfd.get(), &st) != 0 || st.size > kMaxSuperJournalSize) continue;
    std::vector<uint8_t> bytes(static_cast<size_t>(st.size));
    if (ReadFull(sfd.get(), bytes.data(), bytes.size(), 0) != st.size) continue;
    sfd.Reset();
    // One that does not decode may be being written by a live batch.
    auto members = DecodeSuperJournal(bytes);
    if (!members) continue;
    bool orphan = true;
    for (const auto& m : *members) {
      // Names that are not journal names are skipped and do not keep the super-journal.
      if (!IsJournalName(m.journal)) continue;
      TFd jfd(Fs().OpenAt(dir_.get(), m.journal, O_RDONLY));
      if (jfd.ok()) {
        TJournalRead r = ReadJournal(jfd.get());
        if (r.kind != TJournalRead::TKind::kEmpty && r.kind != TJournalRead::TKind::kTorn &&
            (r.kind != TJournalRead::TKind::kValid || r.header.superJournal == name))
          orphan = false;  // names it, or cannot be read to tell
        if (m.lock == TJournalLock::kOwn && InUse(jfd.get(), m.lock, "")) orphan = false;
      }
      // A kUnitFile lock is checked even when the member journal cannot be opened; InUse does not
      // use the descriptor for this kind.
      if (m.lock == TJournalLock::kUnitFile && InUse(-1, m.lock, m.lockFile)) orphan = false;
    }
    // The folder is synced only after a successful removal, and the sync's result is not used.
    if (orphan && Fs().UnlinkAt(dir_.get(), name) == 0) Fs().SyncDir(dirPath_);
  }
}

}  // namespace

// --- the public calls ---------------------------------------------------------------

TJournalState InspectJournal(const std::string& journalPath, const TRecoveryOptions& o, std::string* detail) {
  // Read-only: no lock is taken and nothing is written, so the state is only a snapshot.
  TRecovery r(journalPath, o, false);
  const TJournalState state = r.Examine();
  if (detail && (state == TJournalState::kHot || state == TJournalState::kRefused)) *detail = r.Detail();
  return state;
}

bool RecoverJournal(const std::string& journalPath, const TRecoveryOptions& o) {
  if (!kJournalEnabled) return false;
  TRecovery r(journalPath, o, true);
  TFileStat st;
  // A missing folder or journal returns before orphaned super-journals are looked for.
  if (r.Folder() < 0 || Fs().StatAt(r.Folder(), BaseName(journalPath), &st) == -ENOENT) return false;
  // Orphaned super-journals are removed before the examination, so one left by a finished batch
  // does not linger beside this journal.
  r.RemoveOrphanSuperJournals();
  switch (r.Examine()) {
    case TJournalState::kHot: r.RollBack(); return true;
    // A refused journal throws with its detail, so the files are not opened as if nothing were
    // wrong.
    case TJournalState::kRefused: throw EJournalError(r.Detail());
    default: return false;
  }
}

namespace {

std::string StateText(TJournalState s) {
  switch (s) {
    case TJournalState::kAbsent: return "empty: it holds no change";
    case TJournalState::kCold:
      return "cold: it holds no change that needs undoing (committed, or torn before it was synced)";
    case TJournalState::kInUse: return "in use: a program is changing the files now";
    case TJournalState::kHot: return "hot: the change is rolled back when the files are next opened for writing";
    case TJournalState::kRefused: return "refused: recovery will not roll it back";
  }
  return {};
}

// The journals in the folder that name the super-journal `super`.
std::vector<std::string> MembersNaming(int dirFd, const std::string& super) {
  std::vector<std::string> names, out;
  Fs().ListDir(dirFd, &names);
  std::sort(names.begin(), names.end());
  for (const auto& n : names) {
    if (!IsJournalName(n)) continue;
    TFd fd(Fs().OpenAt(dirFd, n, O_RDONLY));
    if (!fd.ok()) continue;
    TJournalRead r = ReadJournal(fd.get());
    if ((r.kind == TJournalRead::TKind::kValid || r.kind == TJournalRead::TKind::kDamaged) &&
        r.header.superJournal == super)
      out.push_back(n);
  }
  return out;
}

}  // namespace

// Builds a text report. A super-journal gets its members and the journals naming it; a journal
// gets its state, its header and a line for each file.
std::string DescribeJournal(const std::string& path) {
  const std::string dirPath = DirName(path), name = BaseName(path);
  TFd dir(Fs().OpenDir(dirPath));
  if (!dir.ok()) return "folder \"" + dirPath + "\": cannot be opened (" + ErrorText(dir.get()) + ")\n";
  std::string out;
  if (IsSuperJournalName(name)) {
    out += "super-journal: " + path + "\n";
    TFd fd(Fs().OpenAt(dir.get(), name, O_RDONLY));
    TFileStat st;
    if (!fd.ok()) return out + "cannot be opened (" + ErrorText(fd.get()) + ")\n";
    if (Fs().FStat(fd.get(), &st) != 0 || st.size > kMaxSuperJournalSize) return out + "cannot be read\n";
    std::vector<uint8_t> bytes(static_cast<size_t>(st.size));
    auto members = ReadFull(fd.get(), bytes.data(), bytes.size(), 0) == st.size ? DecodeSuperJournal(bytes)
                                                                                : std::nullopt;
    if (!members) out += "damaged: it does not decode\n";
    for (const auto& m : members ? *members : std::vector<TSuperJournalMember>{})
      out += "member: " + m.journal +
             (m.lock == TJournalLock::kUnitFile ? " (locked through " + m.lockFile + ")" : "") + "\n";
    for (const auto& m : MembersNaming(dir.get(), name)) out += "journal naming it: " + m + "\n";
    return out;
  }
  out += "journal: " + path + "\n";
  std::string detail;
  // Default options: no held lock file and no moved files.
  const TJournalState state = InspectJournal(path, {}, &detail);
  out += "state: " + StateText(state) + "\n";
  if (state == TJournalState::kRefused) out += "why: " + detail + "\n";
  TFd fd(Fs().OpenAt(dir.get(), name, O_RDONLY));
  if (!fd.ok()) return out + "cannot be opened (" + ErrorText(fd.get()) + ")\n";
  TFileStat st;
  Fs().FStat(fd.get(), &st);
  out += "size: " + std::to_string(st.size) + " bytes\n";
  TJournalRead r = ReadJournal(fd.get());
  // Only a decoded header, valid or damaged, has details to show.
  if (r.kind != TJournalRead::TKind::kValid && r.kind != TJournalRead::TKind::kDamaged) return out;
  const TJournalHeader& h = r.header;
  if (r.kind == TJournalRead::TKind::kDamaged) out += "damage: " + r.problem + "\n";
  const uint64_t boot = BootHash(Fs().BootId());
  out += std::string("written: ") +
         (h.boot != 0 && h.boot == boot ? "since the machine last started" : "before the machine last started") + "\n";
  if (!h.superJournal.empty()) {
    TFileStat sst;
    out += "batch: " + h.superJournal +
           (!IsSuperJournalName(h.superJournal)                   ? " (not named as a super-journal)"
            : Fs().StatAt(dir.get(), h.superJournal, &sst) == 0 ? " (present: the batch did not commit)"
                                                                  : " (gone: the batch committed)") +
           "\n";
  }
  out += "records: " + std::to_string(h.recordCount) + ", bytes " + std::to_string(kRecordsStart) + " to " +
         std::to_string(h.recordsEnd) + "\n";
  // Record spans are listed only for a valid journal; a damaged one may hold no readable records.
  std::vector<TRecordSpan> spans = r.kind == TJournalRead::TKind::kValid ? RecordSpans(fd.get(), h)
                                                                         : std::vector<TRecordSpan>{};
  for (size_t i = 0; i < h.files.size(); ++i) {
    const auto& f = h.files[i];
    out += "file " + std::to_string(i) + ": \"" + f.name + "\"";
    if (f.retired) {
      out += ": no longer used; left alone\n";
      continue;
    }
    if (!IsUnitFileName(name, f.name)) out += " (not a file of this journal's unit)";
    if (f.existed)
      out += ": " + std::to_string(f.originalLength) + " bytes when the change began, left at " +
             Range(f.lowLength, f.highLength) + " bytes";
    else
      out += ": created by the change; a rollback removes it";
    // Only single path components are opened, since a damaged header may hold any name.
    TFd file(IsSingleName(f.name) ? Fs().OpenAt(dir.get(), f.name, O_RDONLY) : -EINVAL);
    TFileStat fst;
    TFileIdentity now;
    if (file.ok() && Fs().FStat(file.get(), &fst) == 0 && Fs().Identify(file.get(), &now) == 0)
      out += "; now " + std::to_string(fst.size) + " bytes, " +
             (f.known && SameFile(f, now) ? "the same file" : "another file (or one copied or moved)");
    else
      out += "; now " + (file.get() == -ENOENT ? std::string("missing") : "not readable (" + ErrorText(file.get()) + ")");
    int64_t bytes = 0, records = 0;
    for (const auto& sp : spans)
      if (sp.file == i) bytes += sp.length, ++records;
    if (records) out += "; " + std::to_string(records) + " records restore " + std::to_string(bytes) + " bytes";
    out += "\n";
  }
  return out;
}

// Renames the journal aside. When it belongs to a batch whose super-journal still exists, the
// super-journal and every member naming it go aside too. Returns one "old -> new" line per rename.
std::vector<std::string> DiscardJournal(const std::string& path) {
  const std::string dirPath = DirName(path), name = BaseName(path);
  if (!IsJournalName(name) && !IsSuperJournalName(name))
    throw EJournalError("\"" + path + "\" is not named as a journal (\"...-journal\" or \"gl-....super-journal\")");
  TFd dir(Fs().OpenDir(dirPath));
  if (!dir.ok()) throw EJournalError("Cannot open the folder \"" + dirPath + "\": " + ErrorText(dir.get()));
  TFileStat st;
  if (int err = Fs().StatAt(dir.get(), name, &st); err < 0)
    throw EJournalError("Cannot set \"" + path + "\" aside: " + ErrorText(err));
  std::string super = IsSuperJournalName(name) ? name : std::string();
  if (super.empty()) {
    TFd fd(Fs().OpenAt(dir.get(), name, O_RDONLY));
    if (fd.ok()) {
      if (Fs().LockHeldElsewhere(fd.get(), TLockType::kExclusive) == 1)
        throw EJournalError("The journal \"" + path + "\" is in use: a program is changing the files now");
      TJournalRead r = ReadJournal(fd.get());
      const bool header = r.kind == TJournalRead::TKind::kValid || r.kind == TJournalRead::TKind::kDamaged;
      // A damaged header may carry a lockFile out of range, so the index is bounded before it is
      // used.
      if (header && r.header.lock == TJournalLock::kUnitFile && r.header.lockFile < r.header.files.size()) {
        TFd lfd(Fs().OpenAt(dir.get(), r.header.files[r.header.lockFile].name, O_RDONLY));
        if (lfd.ok() && Fs().LockHeldElsewhere(lfd.get(), TLockType::kExclusive) == 1)
          throw EJournalError("The journal \"" + path + "\" is in use: a program has its files open for writing");
      }
      TFileStat sst;
      // The batch is taken in only while its super-journal exists; once it is gone, the batch
      // committed and its members are cold.
      if (header && IsSuperJournalName(r.header.superJournal) &&
          Fs().StatAt(dir.get(), r.header.superJournal, &sst) == 0)
        super = r.header.superJournal;
    }
  }
  // A batch goes aside whole: its members rolled back without this one
  // would leave it half undone.
  // The super-journal first: once it is gone, every member is cold.
  std::vector<std::string> names;
  if (!super.empty()) names.push_back(super);
  if (name != super) names.push_back(name);
  if (!super.empty())
    for (const auto& m : MembersNaming(dir.get(), super))
      if (m != name) names.push_back(m);
  std::vector<std::string> done;
  for (const auto& n : names) {
    int err = -EEXIST;
    std::string to;
    // Tries ".discarded", then ".discarded-2" up to ".discarded-999". It moves on to the next name
    // only while the rename reports EEXIST.
    for (int k = 1; err == -EEXIST && k < 1000; ++k) {
      to = n + ".discarded" + (k == 1 ? std::string() : "-" + std::to_string(k));
      err = Fs().RenameAt(dir.get(), n, to);
    }
    if (err < 0) throw EJournalError("Cannot set \"" + n + "\" aside: " + ErrorText(err));
    done.push_back(n + " -> " + to);
  }
  // The folder is synced so the renames are durable before the list is returned.
  int err = Fs().SyncDir(dirPath);
  if (err < 0) throw EJournalError("Cannot sync the folder \"" + dirPath + "\": " + ErrorText(err));
  return done;
}

}  // namespace gl::journal
