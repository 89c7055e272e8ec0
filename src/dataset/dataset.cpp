/*
 * Holds the cursor state machine shared by every engine. Each public operation checks the state,
 * calls the engine's Internal* hook, then updates bof_, eof_ and modified_ and tells observers
 * what changed. CheckBrowseMode is the common gate: before any move, filter change or new edit it
 * posts or cancels a pending edit. Events go out through NotifyObservers, which stays silent while
 * DisableControls calls outnumber EnableControls.
 */
#include "dataset/dataset.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace gl {
namespace {

// Names of different length never match; otherwise each byte is compared after std::toupper.
bool SameTextAscii(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

bool IsEditing(TDataSetState s) { return s == TDataSetState::dsEdit || s == TDataSetState::dsInsert; }

}  // namespace

std::string WithComponentName(const std::string& componentName, const std::string& message) {
  return componentName.empty() ? message : componentName + ": " + message;
}

TDataSet::TDataSet() = default;
TDataSet::~TDataSet() = default;

void TDataSet::DatabaseError(const std::string& message) const {
  throw EDatabaseError(WithComponentName(name_, message));
}

void TDataSet::CheckActive() const {
  if (!Active()) DatabaseError("Cannot perform this operation on a closed dataset");
}

void TDataSet::CheckInactive() const {
  if (Active()) DatabaseError("Cannot perform this operation on an open dataset");
}

void TDataSet::SetTableName(const std::string& name) {
  CheckInactive();
  tableName_ = name;
}

void TDataSet::SetState(TDataSetState state) {
  // Setting the current state again sends no event.
  if (state_ == state) return;
  auto internal = [](TDataSetState s) {
    return s == TDataSetState::dsFilter || s == TDataSetState::dsCalcFields || s == TDataSetState::dsNewValue ||
           s == TDataSetState::dsSetKey;
  };
  // Entering or leaving an engine-internal state is no change observers see.
  bool notify = !internal(state) && !internal(state_);
  state_ = state;
  if (notify) NotifyObservers(TDataEvent::deUpdateState);
}

void TDataSet::SetActive(bool active) {
  if (active == Active()) return;
  if (active) {
    // Fields are cleared before InternalOpen because the engine adds every column through AddField
    // while opening.
    fields_.clear();
    try {
      InternalOpen();
      // state_ is set directly, so opening sends no deUpdateState; the one deDataSetChange at the
      // end covers it. Bof is then true, and Eof is true only for a table with no record.
      state_ = TDataSetState::dsBrowse;
      bool any = InternalFirst();
      bof_ = true;
      eof_ = !any;
    } catch (...) {
      state_ = TDataSetState::dsInactive;
      try {
        InternalClose();
      } catch (...) {
      }
      fields_.clear();
      bof_ = eof_ = true;
      throw;
    }
    modified_ = false;
  } else {
    // A pending edit or insert is dropped, never written.
    try {
      InternalClose();
    } catch (...) {
      state_ = TDataSetState::dsInactive;
      fields_.clear();
      modified_ = false;
      bof_ = eof_ = true;
      NotifyObservers(TDataEvent::deDataSetChange);
      throw;
    }
    state_ = TDataSetState::dsInactive;
    fields_.clear();
    modified_ = false;
    bof_ = eof_ = true;
  }
  NotifyObservers(TDataEvent::deDataSetChange);
}

TField& TDataSet::AddField(const TFieldDef& def) {
  // Field numbers are 1-based in column order, taken from the count of fields already added.
  fields_.push_back(std::make_unique<TField>(*this, def, static_cast<int>(fields_.size()) + 1));
  return *fields_.back();
}

void TDataSet::CheckBrowseMode() {
  CheckActive();
  // Leaving a record commits it only if a field was written; an untouched edit or insert is
  // cancelled.
  if (IsEditing(state_)) {
    if (modified_)
      Post();
    else
      Cancel();
  }
}

void TDataSet::First() {
  CheckBrowseMode();
  bool any = InternalFirst();
  // After First, Bof is true, and Eof is true only when no record exists; Last mirrors this with
  // the flags swapped.
  bof_ = true;
  eof_ = !any;
  NotifyObservers(TDataEvent::deDataSetScroll);
}

void TDataSet::Last() {
  CheckBrowseMode();
  bool any = InternalLast();
  eof_ = true;
  bof_ = !any;
  NotifyObservers(TDataEvent::deDataSetScroll);
}

void TDataSet::Next() {
  CheckBrowseMode();
  // At Eof, Next does nothing and sends no event. A failed InternalNext sets Eof but still
  // notifies, because Bof has just been cleared.
  if (eof_) return;
  bof_ = false;
  if (!InternalNext()) eof_ = true;
  NotifyObservers(TDataEvent::deDataSetScroll);
}

void TDataSet::Prior() {
  CheckBrowseMode();
  if (bof_) return;
  eof_ = false;
  if (!InternalPrior()) bof_ = true;
  NotifyObservers(TDataEvent::deDataSetScroll);
}

bool TDataSet::IsEmpty() { return !Active() || GetRecordCount() <= 0; }

int TDataSet::RecordCount() { return GetRecordCount(); }

int TDataSet::RecNo() { return GetRecNo(); }

void TDataSet::SetRecNo(int recNo) {
  CheckBrowseMode();
  if (InternalSetRecNo(recNo)) {
    // Only a successful jump clears both flags and notifies; an out-of-range number leaves
    // everything as it was.
    bof_ = eof_ = false;
    NotifyObservers(TDataEvent::deDataSetScroll);
  }
}

TField* TDataSet::FindField(const std::string& name) const {
  for (const auto& f : fields_) {
    // The first field whose name matches, ignoring ASCII case, wins.
    if (SameTextAscii(f->FieldName(), name)) return f.get();
  }
  return nullptr;
}

TField& TDataSet::FieldByName(const std::string& name) const {
  TField* f = FindField(name);
  if (!f) DatabaseError("Field '" + name + "' not found");
  return *f;
}

TVariant TDataSet::FieldValues(const std::string& name) const { return FieldByName(name).Value(); }

void TDataSet::SetFieldValues(const std::string& name, const TVariant& value) { FieldByName(name).SetValue(value); }

void TDataSet::WriteFieldValue(TField& field, const TVariant& value) {
  // Writes are allowed while editing and in the engine-internal states, where the engine builds
  // keys, filter values or computed values. Browse and inactive raise.
  switch (state_) {
    case TDataSetState::dsEdit:
    case TDataSetState::dsInsert:
    case TDataSetState::dsSetKey:
    case TDataSetState::dsCalcFields:
    case TDataSetState::dsFilter:
    case TDataSetState::dsNewValue:
      break;
    default:
      DatabaseError("Dataset not in edit or insert mode");
  }
  // Read-only fields still take values while a key is built, a filter is evaluated or fields are
  // computed. This message is thrown directly, so it has no component-name prefix.
  if (field.ReadOnly() && state_ != TDataSetState::dsSetKey && state_ != TDataSetState::dsFilter &&
      state_ != TDataSetState::dsCalcFields)
    throw EDatabaseError("Field '" + field.FieldName() + "' cannot be modified");
  SetFieldValue(field, value);
  // Only edit and insert writes mark the record modified and notify; internal-state writes are
  // silent.
  if (IsEditing(state_)) {
    modified_ = true;
    NotifyObservers(TDataEvent::deRecordChange);
  }
}

std::vector<TField*> TDataSet::ResolveFieldList(const std::string& names) const {
  std::vector<TField*> out;
  size_t pos = 0;
  // Pieces are trimmed of spaces, and an empty piece is skipped only when it is last. So "A; B"
  // gives two fields, "A;" one and "" none, while "A;;B" passes an empty name to FieldByName.
  while (pos <= names.size()) {
    size_t end = names.find(';', pos);
    if (end == std::string::npos) end = names.size();
    std::string name = names.substr(pos, end - pos);
    while (!name.empty() && name.front() == ' ') name.erase(0, 1);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    if (!name.empty() || end < names.size()) out.push_back(&FieldByName(name));
    pos = end + 1;
  }
  return out;
}

void TDataSet::BeginInsertAppend(bool append) {
  CheckBrowseMode();
  if (!GetCanModify()) DatabaseError("Cannot modify a read-only dataset");
  // The engine fills in the defaults in insert state; they do not count as a change.
  state_ = TDataSetState::dsInsert;
  try {
    // If the engine cannot start the new record, the cursor returns to browse with no event.
    InternalInsert(append);
  } catch (...) {
    state_ = TDataSetState::dsBrowse;
    throw;
  }
  modified_ = false;
  // The state event comes first, then the full reread.
  NotifyObservers(TDataEvent::deUpdateState);
  NotifyObservers(TDataEvent::deDataSetChange);
}

void TDataSet::Append() { BeginInsertAppend(true); }
void TDataSet::Insert() { BeginInsertAppend(false); }

void TDataSet::Edit() {
  if (IsEditing(state_)) return;
  CheckActive();
  // Editing an empty dataset turns into Insert.
  if (GetRecordCount() <= 0) {
    Insert();
    return;
  }
  CheckBrowseMode();
  if (!GetCanModify()) DatabaseError("Cannot modify a read-only dataset");
  InternalEdit();
  modified_ = false;
  // The state changes only after InternalEdit succeeds, so a failing engine leaves the cursor in
  // browse.
  SetState(TDataSetState::dsEdit);
}

void TDataSet::Post() {
  CheckActive();
  if (!IsEditing(state_)) DatabaseError("Dataset not in edit or insert mode");
  // If InternalPost throws, the state and the modified flag stay, so the caller can correct values
  // and post again, or cancel.
  InternalPost();
  modified_ = false;
  SetState(TDataSetState::dsBrowse);
  // The written record is now current, so neither end flag holds.
  bof_ = eof_ = false;
  NotifyObservers(TDataEvent::deDataSetChange);
}

void TDataSet::Cancel() {
  if (!IsEditing(state_)) return;
  InternalCancel();
  modified_ = false;
  SetState(TDataSetState::dsBrowse);
  // Cancelling an insert into an empty table leaves no current record, so both flags are set.
  if (GetRecordCount() <= 0) bof_ = eof_ = true;
  NotifyObservers(TDataEvent::deDataSetChange);
}

void TDataSet::Delete() {
  CheckActive();
  // Deleting the record being inserted only discards it.
  if (state_ == TDataSetState::dsInsert) {
    Cancel();
    return;
  }
  if (GetRecordCount() <= 0) DatabaseError("Cannot perform this operation on an empty dataset");
  if (!GetCanModify()) DatabaseError("Cannot modify a read-only dataset");
  if (state_ == TDataSetState::dsEdit) {
    // A pending edit is discarded, not written, before its record is deleted.
    InternalCancel();
    SetState(TDataSetState::dsBrowse);
  }
  InternalDelete();
  modified_ = false;
  bof_ = false;
  // When the last record is gone both flags become true; otherwise both are false.
  eof_ = GetRecordCount() <= 0;
  if (eof_) bof_ = true;
  NotifyObservers(TDataEvent::deDataSetChange);
}

TBookmark TDataSet::GetBookmark() {
  // An empty bookmark stands for no record: a closed or empty cursor.
  if (!Active() || GetRecordCount() <= 0) return {};
  return InternalGetBookmark();
}

void TDataSet::GotoBookmark(const TBookmark& bookmark) {
  CheckBrowseMode();
  // A pending edit is still resolved, but an empty bookmark then neither moves nor notifies.
  if (bookmark.empty()) return;
  InternalGotoBookmark(bookmark);
  bof_ = eof_ = false;
  NotifyObservers(TDataEvent::deDataSetScroll);
}

bool TDataSet::BookmarkValid(const TBookmark& bookmark) { return !bookmark.empty(); }

int TDataSet::CompareBookmarks(const TBookmark& a, const TBookmark& b) {
  // An empty bookmark sorts before any other. Otherwise bytes compare unsigned through memcmp, and
  // on a common prefix the shorter wins: {1,2} against {1,2,3} gives -1.
  if (a.empty() && b.empty()) return 0;
  if (a.empty()) return -1;
  if (b.empty()) return 1;
  int c = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
  if (c != 0) return c < 0 ? -1 : 1;
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

void TDataSet::SetFilter(const std::string& text) {
  // A pending edit is settled before the filter text changes, and the engine re-filters only when
  // filtering is on.
  if (Active()) CheckBrowseMode();
  filter_ = text;
  if (Active() && filtered_) FilterChanged();
}

void TDataSet::SetFiltered(bool on) {
  if (filtered_ == on) return;
  if (Active()) CheckBrowseMode();
  filtered_ = on;
  // Switching filtering on or off always makes an active cursor re-filter.
  if (Active()) FilterChanged();
}

void TDataSet::SetFilterOptions(TFilterOptions options) {
  if (Active()) CheckBrowseMode();
  filterOptions_ = options;
  if (Active() && filtered_) FilterChanged();
}

void TDataSet::SetOnFilterRecord(TFilterRecordEvent handler) {
  if (Active()) CheckBrowseMode();
  onFilterRecord_ = std::move(handler);
  if (Active() && filtered_) FilterChanged();
}

void TDataSet::AddObserver(TDataSetObserver* observer) {
  // Adding an observer twice keeps one entry, so a single RemoveObserver drops it.
  if (std::find(observers_.begin(), observers_.end(), observer) == observers_.end()) observers_.push_back(observer);
}

void TDataSet::RemoveObserver(TDataSetObserver* observer) {
  observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
}

void TDataSet::EnableControls() {
  // Extra calls past zero are ignored. Reaching zero sends one deDataSetChange, because events
  // raised while disabled were dropped, not queued.
  if (disableCount_ > 0 && --disableCount_ == 0) NotifyObservers(TDataEvent::deDataSetChange);
}

void TDataSet::NotifyObservers(TDataEvent event) {
  if (disableCount_ > 0) return;
  // Iterates a copy and rechecks membership. An observer removed inside a callback gets no further
  // call, and one added inside a callback first hears the next event.
  auto copy = observers_;
  for (auto* o : copy) {
    if (std::find(observers_.begin(), observers_.end(), o) != observers_.end()) o->DataEvent(*this, event);
  }
}

}  // namespace gl
