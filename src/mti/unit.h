// TMtiUnit: the files of one .mti table opened for writing, and the rollback
// journal beside its structure file ("<table>.mti-journal") that makes every
// operation on them atomic.
//
// The files hold their writes in memory (TMtiFile); at the end of an
// operation (a Post, a Delete, EmptyTable, the compaction at open, Close's
// write-back) CommitPoint announces every held change to the journal, makes
// the originals durable with one sync, writes the changes and commits, or
// joins the open batch (gl::journal::TBatch). A long operation whose held
// bytes pass a budget issues them early in the same way; that costs syncs,
// not atomicity.
//
// The structure file is attached first: its exclusive lock, held by the
// table's opener, governs the journal (a journal is hot when it is valid and
// nobody holds that lock).
//
// A table closed inside an open batch leaves its journal to the batch, and
// with it the structure file's lock, until the batch ends. Opened again for
// writing in that time (by the same thread), the table takes up that
// journal, and its lock, instead of taking a new one.
//
// When an operation fails after it changed something, or the journal rolls
// the files back (a failed write, a batch that did not commit), the engine's
// memory no longer matches the files: the unit fails, and every later change
// raises until the table is opened again. Closing then writes nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace gl::journal {
class TJournal;
}

namespace gl::mti {

class TMtiFile;

class TMtiUnit {
 public:
  // structurePath: the table's structure file, absolute. Takes up the
  // journal an open batch keeps for the table.
  explicit TMtiUnit(const std::string& structurePath);
  // Whether an open batch of this thread keeps the journal, and the lock, of
  // a closed table: its next writing open must neither lock nor recover.
  static bool KeptByBatch(const std::string& structurePath);
  ~TMtiUnit();
  TMtiUnit(const TMtiUnit&) = delete;
  TMtiUnit& operator=(const TMtiUnit&) = delete;

  const std::string& JournalPath() const;
  // Adds an open, writable file; the structure file comes first. A file the
  // journal knows from an earlier open in the batch keeps its number there.
  void Attach(TMtiFile& file);
  // A file closes (TMtiFile::Close); its held changes are gone.
  void Forget(TMtiFile& file);

  // Starts an operation; raises EMiniTbDBError when the unit failed or was
  // rolled back since its last commit point.
  void Begin();
  // Whether the operation since Begin holds or issued a change.
  bool Changed() const { return changed_; }
  // The end of an operation. Raises EMiniTbDBError naming the file and the
  // error when a write, sync or the commit fails; the unit then failed.
  // Inside an open batch the changes stay held and the unit joins the
  // batch, which writes and commits them at its end.
  void CommitPoint();
  // Writes every held change through the journal.
  void Issue();
  // The operation failed with `why` after it changed something: held changes
  // are dropped, the open transaction is rolled back, the open batch fails
  // and the unit refuses further changes.
  void Abandon(const std::string& why);
  // An open that failed: what it changed is dropped or rolled back.
  void Discard();
  bool Failed() const { return failed_; }
  const std::string& Failure() const { return failure_; }
  // False once the unit failed or the journal rolled back behind it.
  bool Usable() const;

  // A file's held bytes changed by delta (TMtiFile).
  void Held(TMtiFile& file, int64_t delta);
  // Held bytes at which an operation issues them early.
  static void SetHeldBudget(size_t bytes);
  static size_t HeldBudget();

 private:
  [[noreturn]] void Raise(const std::string& message);

  std::string table_;
  std::shared_ptr<journal::TJournal> journal_;
  std::vector<TMtiFile*> files_;
  uint64_t epoch_ = 0;
  int64_t heldBytes_ = 0;
  bool changed_ = false;
  mutable bool failed_ = false;
  mutable std::string failure_;
};

}  // namespace gl::mti
