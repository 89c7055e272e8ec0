/*
 * Connects a dataset layer to the table engine TmtbDBEng. Opening creates the engine, selects the
 * named index and defines one dataset field for each structure field; navigation, counts and
 * bookmarks pass straight to the engine. Field reads and writes go to a buffer chosen by dataset
 * state: the engine's current record in browse mode, editBuf_ while editing or inserting, keyBuf_
 * while building a key, and filterBuf_ while a filter judges a record. Memo fields use the
 * engine's memo cache instead of the buffer. Locate, SetRange and the master link build keys by
 * switching to set-key state and assigning field values, and EvaluateFilter runs the user callback
 * and the expression in filter state.
 */
#include "mti/mini_table.h"

#include "mti/errors.h"
#include "mti/file.h"
#include "mti/record_values.h"

namespace gl::mti {
namespace {

TFieldDef FieldDefOf(const TMtiField& f) {
  TFieldDef d;
  d.name = TrimmedFieldName(f.name);
  d.type = FieldTypeOfCode(f.type);
  // A text field holds size - 1 characters: S 81 gives 80.
  d.size = f.type == 'S' ? f.size - 1 : 0;
  d.readOnly = f.type == 'A';
  // Attributes in order; one that does not convert ends the field's attributes.
  d.required = f.required;
  if (f.hasDefault) d.defaultExpression = f.defaultText;
  bool limited = d.type == TFieldType::ftInteger || d.type == TFieldType::ftFloat || d.type == TFieldType::ftCurrency;
  // Minimum and maximum apply only to integer, float and currency fields. If the minimum does not
  // convert, the maximum is not read either.
  if (limited && f.hasMin) {
    double v;
    if (!TextToFloat(f.minText, v)) return d;
    d.minValue = v;
  }
  if (limited && f.hasMax) {
    double v;
    if (!TextToFloat(f.maxText, v)) return d;
    d.maxValue = v;
  }
  return d;
}

// In range arrays, null, empty text and the four nil spellings stand for no value.
bool IsNilText(const TVariant& v) {
  if (v.IsNull()) return true;
  if (v.Type() != TVarType::String) return false;
  const std::string& s = v.Get<std::string>();
  return s.empty() || s == "Nil" || s == "NIL" || s == "Null" || s == "NULL";
}

void PutRecordNumber(TBookmark& b, size_t off, int32_t n) {
  // The record number is stored as 4 bytes, lowest byte first.
  for (int i = 0; i < 4; ++i) b[off + i] = static_cast<uint8_t>(static_cast<uint32_t>(n) >> (8 * i));
}

int32_t GetRecordNumber(const TBookmark& b, size_t off) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(b[off + i]) << (8 * i);
  return static_cast<int32_t>(v);
}

}  // namespace

TMiniTable::TMiniTable() = default;

TMiniTable::~TMiniTable() {
  // Exceptions from closing are swallowed, so destruction never throws.
  try {
    if (eng_) eng_->Close();
  } catch (...) {
  }
}

void TMiniTable::SetReadOnly(bool v) {
  // Read-only can change only while the table is inactive.
  CheckInactive();
  readOnly_ = v;
}

void TMiniTable::SetIndexName(const std::string& name) {
  // While inactive, the name is only stored, and InternalOpen applies it.
  if (!Active()) {
    indexName_ = name;
    return;
  }
  CheckBrowseMode();
  int k = 0;
  // An empty name selects index 0. An unknown name raises an error before anything is changed.
  if (!name.empty()) {
    const auto& xs = eng_->Structure().indexes;
    k = -1;
    for (size_t i = 0; i < xs.size() && k < 0; ++i)
      if (xs[i].name == name) k = static_cast<int>(i);
    if (k < 0) DatabaseError(name + " is not a valid index name");
  }
  indexName_ = name;
  eng_->SetCurrentIndex(k);
  // After the index switch, the table is marked at its beginning, and at its end too when the
  // engine has no current record.
  SetBofEof(true, eng_->CurrentRecord() < 0);
  NotifyObservers(TDataEvent::deDataSetChange);
}

void TMiniTable::InternalOpen() {
  const std::string& path = TableName();
  if (!FileExists(path)) DatabaseError("File not found: " + path);
  eng_ = std::make_unique<TmtbDBEng>();
  // The table opens writable unless readOnly_ is set, and a negative result means failure.
  int r = eng_->Open(path, !readOnly_, openRetryCount_);
  if (r < 0) {
    std::string msg = path + " cannot be opened for exclusive use.";
    // A journal failure replaces the message with the engine's own text. Other failures, except a
    // structure open, add the corruption hint.
    if (r == orJournal)
      msg = eng_->OpenError();
    else if (r != orStructureOpen)
      msg += "  The table may be corrupted. Suggest rebuild";
    // The engine is released before the error is raised, so a failed open leaves no engine behind.
    eng_.reset();
    DatabaseError(msg);
  }
  if (!indexName_.empty()) {
    const auto& xs = eng_->Structure().indexes;
    int k = -1;
    for (size_t i = 0; i < xs.size() && k < 0; ++i)
      if (xs[i].name == indexName_) k = static_cast<int>(i);
    if (k < 0) DatabaseError(indexName_ + " is not a valid index name");
    eng_->SetCurrentIndex(k);
  }
  // Fields are defined in structure order, so FieldNo() - 1 is the structure field number.
  for (const TMtiField& f : eng_->Structure().fields) AddField(FieldDefOf(f));
  if (Filtered()) InstallFilter();
}

void TMiniTable::InternalClose() {
  expression_.reset();
  editBuf_.clear();
  if (!eng_) return;
  // eng_ is emptied before Close runs, so it is null even if Close throws.
  auto eng = std::move(eng_);
  eng->Close();
}

bool TMiniTable::InternalFirst() { return eng_->First(); }
bool TMiniTable::InternalLast() { return eng_->Last(); }
bool TMiniTable::InternalNext() { return eng_->Next(); }
bool TMiniTable::InternalPrior() { return eng_->Prior(); }
int TMiniTable::GetRecordCount() { return eng_ ? eng_->RecordCount() : 0; }
int TMiniTable::GetRecNo() { return eng_ ? eng_->RecNo() : -1; }
bool TMiniTable::InternalSetRecNo(int recNo) { return eng_->SetRecNo(recNo); }
bool TMiniTable::GetCanModify() { return eng_ && eng_->Writable(); }

// Insert and key buffers get record -1 because no stored record exists yet. In the default states
// the result is nullptr when there is no current record.
const std::vector<uint8_t>* TMiniTable::BufferForState(int32_t& record) const {
  switch (State()) {
    case TDataSetState::dsEdit: record = eng_->CurrentRecord(); return &editBuf_;
    case TDataSetState::dsInsert: record = -1; return &editBuf_;
    case TDataSetState::dsSetKey: record = -1; return &keyBuf_;
    case TDataSetState::dsFilter: record = filterRec_; return &filterBuf_;
    default:
      if (!eng_ || eng_->CurrentRecord() < 0) return nullptr;
      record = eng_->CurrentRecord();
      return &eng_->CurrentBuffer();
  }
}

TVariant TMiniTable::GetFieldValue(const TField& field) const {
  int32_t record = -1;
  const std::vector<uint8_t>* buf = BufferForState(record);
  if (!buf) return {};
  const int i = field.FieldNo() - 1;
  const TMtiField& f = eng_->Structure().fields[static_cast<size_t>(i)];
  // Non-memo values are decoded straight from the buffer.
  if (!f.IsMemo()) return GetRecordValue(f, i, buf->data());
  if (State() == TDataSetState::dsFilter) throw EDatabaseError("Unable to access blob fields in filter mode");
  if (State() == TDataSetState::dsSetKey) return {};
  const std::string& v = eng_->MemoValue(i, record, *buf);
  // An empty memo reads as null. Types M and E return text, and other memo types return bytes.
  if (v.empty()) return {};
  if (f.type == 'M' || f.type == 'E') return v;
  return std::vector<uint8_t>(v.begin(), v.end());
}

void TMiniTable::SetFieldValue(const TField& field, const TVariant& value) {
  int32_t record = -1;
  // BufferForState returns pointers to this object's own buffers or to the engine's current
  // buffer, so the const is cast away for writing.
  auto* buf = const_cast<std::vector<uint8_t>*>(BufferForState(record));
  if (!buf) DatabaseError("Dataset not in edit or insert mode");
  const int i = field.FieldNo() - 1;
  const TMtiField& f = eng_->Structure().fields[static_cast<size_t>(i)];
  if (!f.IsMemo()) {
    SetRecordValue(f, i, buf->data(), value);
    return;
  }
  if (State() != TDataSetState::dsEdit && State() != TDataSetState::dsInsert)
    throw EDatabaseError("Blob data cannot be accessed");
  std::string data;
  // A byte vector is taken as it is, and null becomes empty data. Any other value is converted to
  // text.
  if (const auto* bytes = value.TryGet<std::vector<uint8_t>>())
    data.assign(bytes->begin(), bytes->end());
  else if (!value.IsNull())
    data = value.AsString();
  eng_->SetMemoValue(i, record, std::move(data));
}

void TMiniTable::InternalEdit() { editBuf_ = eng_->CurrentBuffer(); }

void TMiniTable::InternalInsert(bool) { editBuf_ = eng_->NewRecord(); }

void TMiniTable::InternalPost() {
  // On a database error the engine reloads its state, and then the original error is raised again;
  // any error from the reload itself is dropped.
  try {
    if (State() == TDataSetState::dsInsert)
      eng_->InsertRecord(editBuf_);
    else
      eng_->UpdateRecord(editBuf_);
  } catch (const EDatabaseError&) {
    try {
      eng_->Reload();
    } catch (...) {
    }
    throw;
  }
}

void TMiniTable::InternalCancel() {
  // Memo edits are discarded before the record is reloaded.
  eng_->DropMemoCaches();
  try {
    eng_->Reload();
  } catch (const EDatabaseError&) {
    // After a rollback the record may be gone; the table only closes now.
    if (!eng_->Failed()) throw;
  }
}

void TMiniTable::InternalDelete() { eng_->DeleteCurrent(); }

TBookmark TMiniTable::InternalGetBookmark() {
  // The bookmark holds the current record number twice. Goto and BookmarkValid accept it only when
  // both copies agree.
  TBookmark b(8);
  PutRecordNumber(b, 0, eng_->CurrentRecord());
  PutRecordNumber(b, 4, eng_->CurrentRecord());
  return b;
}

void TMiniTable::InternalGotoBookmark(const TBookmark& b) {
  if (b.size() != 8 || GetRecordNumber(b, 0) != GetRecordNumber(b, 4) || !eng_->GotoRecord(GetRecordNumber(b, 0)))
    DatabaseError("The bookmarked record is unavailable or deleted");
}

bool TMiniTable::BookmarkValid(const TBookmark& b) {
  if (!Active() || b.size() != 8 || GetRecordNumber(b, 0) != GetRecordNumber(b, 4)) return false;
  try {
    int32_t n = GetRecordNumber(b, 0);
    // The bookmark is valid only for a slot inside the file that is not marked free. An engine
    // error makes it invalid.
    return n >= 0 && n < eng_->FileRecordCount() && eng_->ReadSlot(n)[0] != kFreeSlotMark;
  } catch (const EDatabaseError&) {
    return false;
  }
}

std::vector<uint8_t> TMiniTable::BuildKey(const std::vector<TField*>& fields, const std::vector<TVariant>& values,
                                          bool rangeValues) {
  // The key buffer starts all zeros, so every field not assigned stays null (flag 0).
  keyBuf_.assign(static_cast<size_t>(eng_->Structure().recordSize), 0);
  TDataSetState prev = State();
  // Set-key state makes the field writes below land in keyBuf_.
  SetState(TDataSetState::dsSetKey);
  try {
    for (size_t i = 0; i < fields.size(); ++i) {
      if (rangeValues && IsNilText(values[i]))
        fields[i]->Clear();
      else
        fields[i]->SetValue(values[i]);
    }
  } catch (const std::exception&) {
    // The previous state is restored before the error is reported.
    SetState(prev);
    if (rangeValues) DatabaseError("Unable to convert array to field values");
    throw;
  }
  SetState(prev);
  return keyBuf_;
}

bool TMiniTable::Locate(const std::string& keyFields, const TVariant& keyValues, TLocateOptions options) {
  CheckBrowseMode();
  std::vector<TField*> fields = ResolveFieldList(keyFields);
  std::vector<TVariant> values;
  if (keyValues.IsArray())
    values = keyValues.AsArray();
  else
    values.push_back(keyValues);
  if (values.size() != fields.size()) DatabaseError("Unable to convert array to field values");
  // Fields the search does not name stay null: a default value there would
  // sort the key after the records it is meant to find.
  std::vector<uint8_t> key = BuildKey(fields, values, false);
  std::vector<int> fieldNos;
  for (TField* f : fields) fieldNos.push_back(f->FieldNo() - 1);
  // The case and partial-key options are passed to the engine as two flags.
  bool ok = eng_->Locate(fieldNos, key, options & loCaseInsensitive, options & loPartialKey);
  if (ok) {
    SetBofEof(false, false);
    NotifyObservers(TDataEvent::deDataSetScroll);
  }
  return ok;
}

void TMiniTable::EmptyTable() {
  CheckBrowseMode();
  if (!GetCanModify()) DatabaseError("Cannot modify a read-only dataset");
  eng_->EmptyTable();
  // The engine goes back to index 0 after emptying, so the stored index name is cleared.
  indexName_.clear();  // the engine is back on index 0
  SetBofEof(true, true);
  NotifyObservers(TDataEvent::deDataSetChange);
}

void TMiniTable::SetRange(const std::vector<TVariant>& low, const std::vector<TVariant>& high) {
  CheckBrowseMode();
  const TMtiIndexDef& x = eng_->Structure().indexes[static_cast<size_t>(eng_->CurrentIndex())];
  // n values fill the first n key fields of the current index; more values than key fields fail.
  auto fieldsFor = [&](size_t n) {
    if (n > x.fields.size()) DatabaseError("Unable to convert array to field values");
    std::vector<TField*> out;
    for (size_t i = 0; i < n; ++i) out.push_back(Fields()[static_cast<size_t>(x.fields[i])].get());
    return out;
  };
  std::vector<uint8_t> lo = BuildKey(fieldsFor(low.size()), low, true);
  std::vector<uint8_t> hi = BuildKey(fieldsFor(high.size()), high, true);
  // Each bound is passed with its own count of fields, so the two bounds may cover different
  // numbers of fields.
  eng_->SetRange(std::move(lo), static_cast<int>(low.size()), std::move(hi), static_cast<int>(high.size()));
  SetBofEof(true, eng_->CurrentRecord() < 0);
  NotifyObservers(TDataEvent::deDataSetChange);
}

void TMiniTable::CancelRange() {
  CheckBrowseMode();
  eng_->CancelRange();
  SetBofEof(true, eng_->CurrentRecord() < 0);
  NotifyObservers(TDataEvent::deDataSetChange);
}

void TMiniTable::SetMasterLink(TDataSet* master, const std::string& masterFields) {
  master_ = master;
  masterFields_ = masterFields;
  // While inactive, the link is only stored.
  if (Active()) ApplyMasterLink();
}

void TMiniTable::ApplyMasterLink() {
  // Without a master or any field names, any range is cancelled.
  if (!master_ || masterFields_.empty()) {
    CancelRange();
    return;
  }
  std::vector<TVariant> values;
  size_t pos = 0;
  // The names are split at ';'. For "A;B", A is found at pos 0 and B at pos 2, and pos then
  // reaches 4 and stops the loop.
  while (pos <= masterFields_.size()) {
    size_t end = masterFields_.find(';', pos);
    if (end == std::string::npos) end = masterFields_.size();
    values.push_back(master_->FieldByName(masterFields_.substr(pos, end - pos)).Value());
    pos = end + 1;
  }
  // The same values as low and high bounds select records whose key equals the master's values.
  SetRange(values, values);
}

void TMiniTable::InstallFilter() {
  expression_.reset();
  if (Filtered()) {
    if (!Filter().empty()) expression_ = CreateExpressionFilter(*this, Filter(), FilterOptions());
    // The engine gets a filter only when there is a callback or a non-empty expression; otherwise
    // its filter is cleared.
    if (OnFilterRecord() || expression_) {
      eng_->SetFilter([this](int32_t record, const std::vector<uint8_t>& bytes) { return EvaluateFilter(record, bytes); });
      return;
    }
  }
  eng_->SetFilter(nullptr);
}

void TMiniTable::FilterChanged() {
  InstallFilter();
  SetBofEof(true, eng_->CurrentRecord() < 0);
  NotifyObservers(TDataEvent::deDataSetChange);
}

bool TMiniTable::EvaluateFilter(int32_t record, const std::vector<uint8_t>& bytes) {
  // The bytes are copied into filterBuf_ so field reads in filter state see this record.
  filterBuf_ = bytes;
  filterRec_ = record;
  TDataSetState prev = State();
  SetState(TDataSetState::dsFilter);
  bool ok;
  try {
    // The callback, when set, is evaluated before the expression, and both must accept the record.
    ok = (!OnFilterRecord() || OnFilterRecord()(*this)) && (!expression_ || expression_->Accept(*this));
  } catch (...) {
    ok = false;  // an error while evaluating one record rejects it
  }
  SetState(prev);
  return ok;
}

}  // namespace gl::mti
