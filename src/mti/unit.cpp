#include "mti/unit.h"

#include <algorithm>
#include <exception>

#include "journal/batch.h"
#include "journal/journal.h"
#include "mti/errors.h"
#include "mti/file.h"

namespace gl::mti {
namespace {
size_t gHeldBudget = size_t{4} << 20;
}  // namespace

void TMtiUnit::SetHeldBudget(size_t bytes) { gHeldBudget = bytes; }
size_t TMtiUnit::HeldBudget() { return gHeldBudget; }

TMtiUnit::TMtiUnit(const std::string& structurePath)
    : table_(structurePath),
      journal_(std::make_shared<journal::TJournal>(journal::JournalPathFor(structurePath),
                                                   journal::TJournalLock::kUnitFile)) {
  // Anything still held when a batch commits is written first.
  journal_->SetFlusher([this] { Issue(); });
  epoch_ = journal_->Epoch();
}

TMtiUnit::~TMtiUnit() {
  // The journal may outlive the table in an open batch; it no longer calls in.
  journal_->SetFlusher(nullptr);
  for (TMtiFile* f : files_) f->JoinUnit(nullptr, -1);
}

const std::string& TMtiUnit::JournalPath() const { return journal_->Path(); }

void TMtiUnit::Attach(TMtiFile& file) {
  int n;
  try {
    n = journal_->Attach(file.Path(), file.Descriptor());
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
  Issue();
  try {
    // Nothing written: nothing to commit, and no batch to join.
    if (journal_->Active()) journal_->CommitPoint();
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
