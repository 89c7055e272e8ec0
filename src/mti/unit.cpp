#include "mti/unit.h"

#include <algorithm>
#include <exception>
#include <map>

#include "journal/batch.h"
#include "journal/journal.h"
#include "mti/errors.h"
#include "mti/file.h"

namespace gl::mti {
namespace {
size_t gHeldBudget = size_t{4} << 20;

// The journals of this thread's tables, by structure file, while a table or
// a batch holds them.
struct TKeptJournal {
  std::weak_ptr<journal::TJournal> journal;
  bool open = false;  // a table has it
};
thread_local std::map<std::string, TKeptJournal> gJournals;

// The entry of a journal that is still alive.
TKeptJournal* Kept(const std::string& table) {
  auto it = gJournals.find(table);
  if (it == gJournals.end()) return nullptr;
  if (it->second.journal.expired()) {
    gJournals.erase(it);
    return nullptr;
  }
  return &it->second;
}
}  // namespace

void TMtiUnit::SetHeldBudget(size_t bytes) { gHeldBudget = bytes; }
size_t TMtiUnit::HeldBudget() { return gHeldBudget; }

bool TMtiUnit::KeptByBatch(const std::string& structurePath) {
  const TKeptJournal* k = Kept(structurePath);
  return k && !k->open;
}

TMtiUnit::TMtiUnit(const std::string& structurePath) : table_(structurePath) {
  TKeptJournal* k = Kept(structurePath);
  if (k && k->open) throw EMiniTbDBError(structurePath + " is open already");
  if (k) {
    journal_ = k->journal.lock();
  } else {
    journal_ = std::make_shared<journal::TJournal>(journal::JournalPathFor(structurePath),
                                                   journal::TJournalLock::kUnitFile);
    k = &gJournals[structurePath];
    k->journal = journal_;
  }
  k->open = true;
  // Anything still held when a batch commits is written first.
  journal_->SetFlusher([this] { Issue(); }, this);
  epoch_ = journal_->Epoch();
}

TMtiUnit::~TMtiUnit() {
  // The journal may outlive the table in an open batch; it no longer calls in.
  journal_->ClearFlusher(this);
  for (TMtiFile* f : files_) f->JoinUnit(nullptr, -1);
  if (TKeptJournal* k = Kept(table_)) {
    k->open = false;
    if (journal_.use_count() == 1) gJournals.erase(table_);  // no batch keeps it
  }
}

const std::string& TMtiUnit::JournalPath() const { return journal_->Path(); }

void TMtiUnit::Attach(TMtiFile& file) {
  int n;
  try {
    // A file the journal knows from an earlier open in the batch keeps its
    // number: attached again, it would be journalled twice, and a rollback
    // would end with the bytes of the middle of the batch.
    n = journal_->AttachOnce(file.Path(), file.Descriptor());
  } catch (const journal::EJournalError& e) {
    throw EMiniTbDBError(e.what());
  }
  file.JoinUnit(this, n);
  files_.push_back(&file);
}

void TMtiUnit::Forget(TMtiFile& file) {
  files_.erase(std::remove(files_.begin(), files_.end(), &file), files_.end());
  file.JoinUnit(nullptr, -1);
}

bool TMtiUnit::Usable() const {
  if (!failed_ && journal_->Epoch() != epoch_) {
    failed_ = true;
    failure_ = "the change was rolled back";
  }
  return !failed_;
}

void TMtiUnit::Raise(const std::string& message) { throw EMiniTbDBError(message); }

void TMtiUnit::Begin() {
  if (!Usable())
    Raise(table_ + " was rolled back after an error; close and open it again");
  changed_ = false;
}

void TMtiUnit::Held(TMtiFile&, int64_t delta) {
  changed_ = true;
  heldBytes_ += delta;
  if (heldBytes_ > static_cast<int64_t>(gHeldBudget)) Issue();
}

void TMtiUnit::Issue() {
  bool any = false;
  for (TMtiFile* f : files_) any = any || f->HasHeld();
  if (!any) return;
  if (failed_) Raise(table_ + " was rolled back after an error; close and open it again");
  try {
    // One sync covers the originals of every file's changes.
    for (TMtiFile* f : files_) f->ProtectHeld(*journal_);
    journal_->Harden();
    for (TMtiFile* f : files_) f->IssueHeld(*journal_);
  } catch (const journal::EJournalError& e) {
    Abandon(e.what());
    Raise(e.what());
  }
  heldBytes_ = 0;
}

void TMtiUnit::CommitPoint() {
  if (journal::TBatch::Active()) {
    // Inside a batch the changes stay held (reads see them) until the batch
    // commits, which writes them through the flusher, or until they pass
    // the budget: one sync of the journal for many operations.
    if (!Usable()) Raise(table_ + " was rolled back after an error; close and open it again");
    journal::TBatch::Join(journal_);
    epoch_ = journal_->Epoch();
    changed_ = false;
    return;
  }
  Issue();
  try {
    // Nothing written: nothing to commit, and no batch to join.
    if (journal_->Active()) journal_->CommitPoint();
  } catch (const journal::ECommitUnconfirmed& e) {
    // The change is in, as the engine's memory has it: nothing to abandon.
    epoch_ = journal_->Epoch();
    changed_ = false;
    Raise(e.what());
  } catch (const journal::EJournalError& e) {
    Abandon(e.what());
    Raise(e.what());
  }
  epoch_ = journal_->Epoch();
  changed_ = false;
}

void TMtiUnit::Discard() {
  for (TMtiFile* f : files_) f->DropHeld();
  heldBytes_ = 0;
  if (journal_->Active()) {
    try {
      journal_->Rollback();
    } catch (const journal::EJournalError&) {
      // The journal stays hot; the next open rolls it back.
    }
  }
  changed_ = false;
}

void TMtiUnit::Abandon(const std::string& why) {
  failed_ = true;
  if (failure_.empty()) failure_ = why;
  // What reached the files is undone with the rest of the open transaction,
  // and the batch it belongs to fails.
  Discard();
  journal::TBatch::Fail(why);
}

}  // namespace gl::mti
