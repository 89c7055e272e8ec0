/*
 * Keeps one batch state per thread: the outermost TBatch resets it, units join it, and a failure
 * anywhere inside marks it failed. The outermost Commit flushes every joined unit. It then commits
 * a lone active unit by itself, or several through a super-journal that is written, synced and
 * removed in their common folder. Any failure before that removal rolls every unit back.
 */
#include "journal/batch.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <random>
#include <vector>

#include "journal/journal.h"

namespace gl::journal {
namespace {

struct TBatchState {
  int depth = 0;
  std::vector<std::shared_ptr<TJournal>> units;
  bool failed = false;
  std::string message;
};

thread_local TBatchState gBatch;

void RollbackAll(std::vector<std::shared_ptr<TJournal>>& units) {
  for (auto& u : units) {
    try {
      u->Rollback();
    } catch (...) {
      // Its journal stays hot and is rolled back at the next open.
    }
  }
}

// Writes the super-journal `name` in the members' folder.
void WriteSuperJournal(int dirFd, const std::string& dirPath, const std::string& name,
                       const std::vector<std::shared_ptr<TJournal>>& members) {
  std::vector<TSuperJournalMember> list;
  for (const auto& m : members) list.push_back({BaseName(m->Path()), m->LockKind(), BaseName(m->LockFilePath())});
  const auto bytes = EncodeSuperJournal(list);
  // O_EXCL makes a clashing name fail instead of overwriting another file. The file, then the
  // folder, are synced before any member is prepared with the name.
  int fd = Fs().OpenAt(dirFd, name, O_RDWR | O_CREAT | O_EXCL);
  int err = fd < 0 ? fd : WriteFull(fd, bytes.data(), bytes.size(), 0);
  if (err == 0) err = Fs().Sync(fd);
  if (fd >= 0) Fs().Close(fd);
  if (err == 0) err = Fs().SyncDir(dirPath);
  if (err < 0) {
    if (fd >= 0) Fs().UnlinkAt(dirFd, name);
    throw EJournalError("Cannot write \"" + dirPath + "/" + name + "\": " + ErrorText(err) +
                        "; the change was rolled back");
  }
}

// Commits several units as one through a super-journal in their folder.
void CommitTogether(std::vector<std::shared_ptr<TJournal>>& units) {
  const std::string super = TBatch::SuperJournalNameFor();
  const std::string dirPath = DirName(units.front()->Path());
  int dirFd = -1;
  try {
    // A member names its batch by a name in its own folder: one folder.
    dirFd = units.front()->FolderDescriptor();
    TFileStat first;
    if (Fs().FStat(dirFd, &first) < 0) first = {};
    for (auto& u : units) {
      TFileStat st;
      // Folders are compared by device and inode, so two paths to one folder count as one.
      if (Fs().FStat(u->FolderDescriptor(), &st) < 0 || !(st.id == first.id))
        throw EJournalError("The batch changes files in more than one folder (\"" + dirPath + "\", \"" +
                            DirName(u->Path()) + "\"), which cannot commit as one; the change was rolled back");
    }
    WriteSuperJournal(dirFd, dirPath, super, units);
  } catch (...) {
    RollbackAll(units);
    throw;
  }
  try {
    // Each member is prepared with the super-journal's name. Removing that file is the commit
    // point, so it comes only after every member is ready.
    for (auto& u : units) u->PrepareCommit(super);
    int err = Fs().UnlinkAt(dirFd, super);
    if (err < 0)
      throw EJournalError("Cannot remove \"" + dirPath + "/" + super + "\": " + ErrorText(err) +
                          "; the change was rolled back");
  } catch (...) {
    // Rollback comes before removing the super-journal: members that named it stay hot only while
    // it exists, so removing it first would leave them committed.
    RollbackAll(units);
    Fs().UnlinkAt(dirFd, super);
    throw;
  }
  // The commit point is behind: nothing is rolled back from here on. Members
  // are cleared only once the super-journal's removal is durable.
  if (int err = Fs().SyncDir(dirPath); err < 0) {
    for (auto& u : units) u->AbandonCommitted();
    throw ECommitUnconfirmed(dirPath + "/" + super, err);
  }
  for (auto& u : units) u->FinishCommit(true);
}

}  // namespace

// The exception count taken here lets the destructor tell leaving by an exception from a normal
// exit. Only the outermost batch clears the state, so inner ones share its units and failure.
TBatch::TBatch() : outer_(gBatch.depth == 0), uncaught_(std::uncaught_exceptions()) {
  if (outer_) {
    gBatch.units.clear();
    gBatch.failed = false;
    gBatch.message.clear();
  }
  ++gBatch.depth;
}

TBatch::~TBatch() {
  // Leaving by an exception without Commit fails the whole batch, even when an outer catch
  // swallows the exception. An earlier failure keeps its own message.
  if (!done_ && std::uncaught_exceptions() > uncaught_ && !gBatch.failed) {
    gBatch.failed = true;
    gBatch.message = "an operation of the batch failed";
  }
  --gBatch.depth;
  if (outer_ && !done_) {
    auto units = std::move(gBatch.units);
    gBatch.units.clear();
    RollbackAll(units);
  }
}

bool TBatch::Active() { return gBatch.depth > 0; }

void TBatch::Join(std::shared_ptr<TJournal> unit) {
  if (std::find(gBatch.units.begin(), gBatch.units.end(), unit) == gBatch.units.end())
    gBatch.units.push_back(std::move(unit));
}

void TBatch::Fail(const std::string& message) {
  // Outside a batch this does nothing, and the first failure's message wins.
  if (gBatch.depth == 0 || gBatch.failed) return;
  gBatch.failed = true;
  gBatch.message = message;
}

std::string TBatch::SuperJournalNameFor() {
  std::random_device rd;
  return SuperJournalName((static_cast<uint64_t>(rd()) << 32) ^ rd());
}

void TBatch::Commit() {
  // done_ is set first so the destructor never rolls back after Commit. Each failing path below
  // rolls back on its own before raising.
  done_ = true;
  if (!outer_) return;
  auto units = std::move(gBatch.units);
  gBatch.units.clear();
  if (gBatch.failed) {
    RollbackAll(units);
    bool broken = false;
    // If any unit reports Broken, the message says the rollback completes at the next open.
    for (const auto& u : units) broken = broken || u->Broken();
    throw EJournalError(gBatch.message + (broken ? "; the whole change is rolled back when the files are next opened"
                                                 : "; the whole change was rolled back"));
  }
  try {
    for (auto& u : units) u->Flush();
  } catch (...) {
    RollbackAll(units);
    throw;
  }
  std::vector<std::shared_ptr<TJournal>> active;
  // Only units still Active after flushing commit. With none, nothing is written, and a single one
  // commits alone without a super-journal.
  for (auto& u : units)
    if (u->Active()) active.push_back(u);
  if (active.size() == 1) {
    active.front()->Commit();
  } else if (active.size() > 1) {
    CommitTogether(active);
  }
}

}  // namespace gl::journal
