// src/journal: the rollback journal below both engines (journal, its byte
// layout in journal_format), batches and super-journals (batch), the writes a
// unit holds until its commit (write_queue), and the file-system seam every
// engine file call goes through (file_system). Uses nothing of the engines.
//
// TJournal: the rollback journal of one unit of files (a container's part
// files, the files of one .mti table, the files of one table in a folder
// database), so that the unit is always as it was after its last commit.
//
// The file formats of the units have no room for atomicity, so it comes from
// beside them: before a byte range of a file is overwritten or cut off for
// the first time since the last commit, its original bytes go to the journal,
// and the journal is synced before the first such change reaches the file.
// Growth needs no original bytes. A commit syncs the files and then empties
// the journal; that is the commit point. A journal left valid by a killed
// process is "hot": the next writing open rolls it back (RecoverJournal).
//
// A journal found beside the files is outside input (a folder may come from
// elsewhere): recovery reaches only regular files of the journal's own folder
// named as the engines name the files of its unit (unit_names.h), opened
// relative to the folder without following links or blocking; it rolls a
// file back or removes it only when the file is the one the journal was made
// for (device, inode, and the birth time and inode generation where the file
// system keeps them, recorded for files the transaction creates too, and a
// length the transaction could have left); and it applies a journal only
// whole: every record its header counts must be there and lie within the
// lengths it records. Otherwise it refuses, changes nothing and says which
// journal and how to go on ("gltool journal show|discard|rollback").
//
// A header counts the records written before it and is synced with them.
// A power cut can keep that header and lose some of those records; their
// data writes had not begun, so recovery then goes by the previous header.
// Only a journal written in an earlier boot can have lost writes that way
// (a killed process loses none): in the boot that wrote it, a journal that
// falls short of its header was damaged and is refused.
//
// Every change of a journalled file goes through Write, SetLength, Grow or
// the created/removed-file calls, so that the journal sees it first. Engines
// may hold changes in memory within a transaction (Protect announces the
// ranges of many held writes so that one sync covers them all).
//
// Locking. A unit whose files other processes may open for writing (the
// shared part files of a container) uses the journal file's own lock
// (TJournalLock::kOwn): it is taken when a transaction begins and released
// at its end, so writers of the unit take turns, and a valid journal is hot
// only while nobody holds that lock. A unit whose engine already excludes
// other writers (the structure file of an .mti table) names that file
// instead (kUnitFile): the journal keeps a duplicate of its descriptor, and
// with it the lock, for as long as it lives.
//
// Batches (TBatch) join the transactions of several operations, and of
// several units, into one commit; see batch.h.
//
// Not thread-safe: a unit is used by one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "journal/file_system.h"
#include "journal/journal_format.h"

namespace gl::journal {

// The benchmark build measures the engines without the journal
// (GL_JOURNAL=OFF); every other build journals.
#ifdef GL_JOURNAL_OFF
inline constexpr bool kJournalEnabled = false;
#else
inline constexpr bool kJournalEnabled = true;
#endif

// A failed file operation of a journalled unit (the message names the file
// and the error, and says whether the unit was rolled back), a hot journal
// that cannot be rolled back, or a unit that is busy.
class EJournalError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A commit that failed after its commit point: the change is in the files
// (every process sees it), but the disk reported an error while making that
// durable, so a power cut before the disk catches up may still undo it
// (whole: the journal then rolls it back). Not a rolled-back change.
class ECommitUnconfirmed : public EJournalError {
 public:
  // file: what could not be synced.
  ECommitUnconfirmed(const std::string& file, int err);
};

// The journal's name beside a file of the unit: "<file>-journal".
std::string JournalPathFor(const std::string& unitFile);

class TJournal : public std::enable_shared_from_this<TJournal> {
 public:
  // With kUnitFile, the first file attached carries the lock. Create
  // journals with std::make_shared: a batch keeps the units it joins.
  TJournal(std::string journalPath, TJournalLock lock);
  ~TJournal();
  // The journal at `journalPath` that this process holds already (a batch
  // keeps the journal of a unit closed inside it), or a new one. Two journal
  // objects for one unit would each save originals and take the lock.
  static std::shared_ptr<TJournal> Shared(const std::string& journalPath, TJournalLock lock);
  TJournal(const TJournal&) = delete;
  TJournal& operator=(const TJournal&) = delete;

  const std::string& Path() const { return path_; }
  TJournalLock LockKind() const { return lock_; }
  // The file whose lock governs the unit (kUnitFile), else empty.
  std::string LockFilePath() const { return lock_ == TJournalLock::kUnitFile && !files_.empty() ? files_[0].path : ""; }

  // --- files ---------------------------------------------------------------
  // Adds an existing file of the unit (in the journal's folder); fd is
  // duplicated. With kUnitFile the first file attached carries the lock.
  // Returns the file's number.
  int Attach(const std::string& path, int fd);
  // Attach, unless the file is attached already: then its number.
  int AttachOnce(const std::string& path, int fd);
  // A file the transaction is about to create, in the journal's folder,
  // empty (mode as for open). Where the file system can, it is made without
  // a name, recorded with its identity, and then named: the journal never
  // names a created file it could mistake for another program's. The caller
  // opens it then (or creates it, where the file system has no unnamed
  // files) and hands its descriptor to Created. Rollback removes it.
  int AttachNew(const std::string& path, unsigned mode = 0666);
  void Created(int file, int fd);
  // A file the unit no longer uses: removed once the transaction commits
  // (rollback keeps it). It must not be written again.
  void RemoveAfterCommit(int file);
  // Closes every file (no transaction may be open): the unit is closed.
  void DetachAll();
  // Forgets a file that was never changed in the open transaction (closed
  // by its engine); its descriptor is closed.
  void Detach(int file);
  int Descriptor(int file) const { return files_.at(static_cast<size_t>(file)).fd; }
  int64_t Length(int file) const { return files_.at(static_cast<size_t>(file)).length; }

  // --- changes -------------------------------------------------------------
  // Journals the original bytes of [offset, offset + length) that are not
  // saved yet; they become durable with the next Harden.
  void Protect(int file, int64_t offset, int64_t length);
  // The file's length is about to become `length` (a cut journals the tail).
  void WillSetLength(int file, int64_t length);
  // Makes everything journalled so far durable (one sync when anything is new).
  void Harden();
  void Write(int file, int64_t offset, const void* data, size_t count);
  // ftruncate to `length`, shorter or longer.
  void SetLength(int file, int64_t length);
  // Extends the file to `length` with reserved zero bytes (posix_fallocate).
  void Grow(int file, int64_t length);
  // Reserves disk space for [offset, offset + length) without changing the
  // file's length; a negative errno when the disk has no room or the file
  // system cannot reserve. Changes nothing that would need undoing.
  int Reserve(int file, int64_t offset, int64_t length);

  // --- transactions ----------------------------------------------------------
  bool Active() const { return active_; }
  // Held changes are written through this before a commit (the engine's
  // write-back); it may call Protect/Harden/Write.
  // owner: the object the flusher calls into; ClearFlusher by another
  // owner (a second open sharing this journal) leaves it in place.
  void SetFlusher(std::function<void()> flusher, const void* owner) {
    flusher_ = std::move(flusher);
    flusherOwner_ = owner;
  }
  void ClearFlusher(const void* owner) {
    if (flusherOwner_ != owner) return;
    flusher_ = nullptr;
    flusherOwner_ = nullptr;
  }
  void Flush();
  // The engine's commit point: commits now, or joins the open batch.
  void CommitPoint();
  void Commit();
  // Puts every file back as it was at the last commit. Raises when that
  // fails (the journal then stays hot for the next open).
  void Rollback();
  // Counts rollbacks: an engine whose in-memory state was built before the
  // current epoch holds changes that are no longer on disk.
  uint64_t Epoch() const { return epoch_; }
  // A rollback failed: the journal stays hot for the next open.
  bool Broken() const { return broken_; }
  // The message of the last failure that rolled the unit back.
  const std::string& LastError() const { return lastError_; }

  // Commit in two steps, for batches of several units (batch.cpp). After
  // the super-journal's removal (the batch's commit point) a journal that
  // cannot be cleared is left as it is: naming a super-journal that no
  // longer exists, it is cold. superJournal: a name in the journal's folder.
  // FinishCommit raises ECommitUnconfirmed when the commit point could not
  // be made durable, and rolls back (raising EJournalError) when it could
  // not be reached.
  void PrepareCommit(const std::string& superJournal);
  void FinishCommit(bool batchCommitted = false);
  // The commit point was reached but could not be made durable: the journal
  // is left as it is (a power cut that brings the super-journal, or this
  // journal's header, back must find every member hot, with every file it
  // names), and the transaction ends.
  void AbandonCommitted();
  // The journal's folder, opened for the *At calls.
  int FolderDescriptor();

 private:
  struct TFile {
    std::string path;
    std::string name;  // relative to the journal's folder
    int fd = -1;
    bool existed = true;     // at the start of the transaction
    bool created = false;    // by this transaction
    bool removeAfterCommit = false;
    bool written = false;    // changed since the transaction began
    bool detached = false;
    bool known = false;      // identity read
    TFileIdentity identity;
    int64_t length = 0;      // now
    int64_t original = 0;    // at the start of the transaction
    int64_t low = 0, high = 0;
    std::map<int64_t, int64_t> saved;  // journalled ranges: start -> end
  };

  void Begin();
  // Each open file's length and identity now, as the start of a transaction.
  void ResetLengths();
  // The file's identity and length as its descriptor sees them now.
  static void ReadIdentity(TFile& f);
  // The file's state at the start of a transaction: nothing saved, changed
  // or created, its length now the original one.
  static void StartFile(TFile& f);
  void OpenJournalFile();
  void RequireOwnFolder(const std::string& path) const;
  void TakeOwnLock();
  void ReleaseOwnLock();
  // Forgets the ended transaction (committed or rolled back).
  void ResetTransaction();
  TJournalHeader MakeHeader() const;
  void SaveOriginals(int file, int64_t from, int64_t to);
  void FlushRecords();
  [[noreturn]] void Fail(int file, const std::string& what, int err);
  // Restores the files from the journal on disk; throws on failure.
  void RestoreFromDisk();
  void Invalidate();
  TFile& F(int file) { return files_.at(static_cast<size_t>(file)); }

  std::string path_;
  std::string dir_;
  std::string name_;
  TJournalLock lock_;
  int fd_ = -1;
  int dirFd_ = -1;
  bool ownLockHeld_ = false;
  bool needDirSync_ = false;
  std::vector<TFile> files_;
  bool active_ = false;
  bool broken_ = false;
  bool hardenedOnce_ = false;
  bool headerDirty_ = false;
  bool unsynced_ = false;
  uint64_t nonce_ = 0;
  uint64_t boot_ = 0;
  uint64_t sequence_ = 0;
  std::string superJournal_;
  int64_t recordEnd_ = kRecordsStart;
  uint32_t recordCount_ = 0;      // records written to the journal
  std::vector<uint8_t> records_;  // encoded, not yet written to the journal
  uint32_t bufferedCount_ = 0;    // records in records_
  uint64_t epoch_ = 0;
  std::function<void()> flusher_;
  const void* flusherOwner_ = nullptr;
  bool flushing_ = false;
  std::string lastError_;
};

// What an open finds beside a unit.
enum class TJournalState {
  kAbsent,      // no journal, or an empty one
  kCold,        // a journal that needs nothing (committed, or torn before it was synced)
  kInUse,       // a live writer holds the unit
  kHot,         // an interrupted transaction: the files must be rolled back
  kRefused,     // an interrupted transaction recovery will not roll back (see the detail)
};

struct TRecoveryOptions {
  // kUnitFile journals: the caller holds the lock of this file itself (the
  // opener of an .mti table), so recovery need not, and cannot, take it.
  // Compared by name with the journal's lock file.
  std::string heldLockFile;
  // The user confirmed that the files are the journal's although they are
  // other files now (a folder copied or moved): their identity is not
  // compared. Names, lengths and the journal's own soundness still are.
  bool filesMoved = false;
};

// Describes the journal at `journalPath` without changing anything. detail:
// for kHot what the journal holds, for kRefused why recovery refuses and
// how to go on (the text RecoverJournal raises).
TJournalState InspectJournal(const std::string& journalPath, const TRecoveryOptions& options = {},
                             std::string* detail = nullptr);
// Rolls a hot journal back (with the other members of its super-journal);
// true when it did. Before writing anything it checks the journal and every
// file it names (see the top of the file); when it refuses, it raises
// EJournalError naming the journal and changes nothing. Also raises when the
// files cannot be written.
bool RecoverJournal(const std::string& journalPath, const TRecoveryOptions& options = {});
// What the journal at `path` (or the super-journal) would do, in lines for
// a person: its state, its files and their checks, its records.
std::string DescribeJournal(const std::string& path);
// Sets the journal at `path` aside under a name nothing takes for a journal
// ("<name>.discarded", "<name>.discarded-2", ...), with the super-journal
// it belongs to and the other journals of that batch: the files stay as
// they are. Returns "old -> new" per file. Raises when a writer holds it.
std::vector<std::string> DiscardJournal(const std::string& path);

}  // namespace gl::journal
