/*
 * Presents a table opened through the cursor dm_ as a dataset whose records can be browsed,
 * edited, searched and bookmarked. The visible records are kept in list_ as physical record
 * numbers in the current index's order. Rebuild fills list_ from the index array and narrows it
 * when a range, master link, filter program or filter handler applies; Fresh calls Rebuild
 * whenever the table's change counter moves. pos_ indexes list_, cur_ holds the current record's
 * image, edit_ the image being edited, keyBuf_ the image typed in set-key state, and blobs_ the
 * pending BLOB contents by field number. Most entry points take the session mutex first and, when
 * they touch the table, the table's lock after it. A post checks required fields and unique keys,
 * writes the record and its BLOBs between BeginOperation and EndOperation, and then Place moves
 * the position onto the written record.
 */
#include "edb/tables/edb_dataset.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "dataset/cp1252.h"
#include "dataset/datetime.h"
#include "edb/core/tbl_exception.h"
#include "edb/tables/search_parser.h"

namespace gl::edb {
namespace {

// Marked noreturn so that value-returning helpers such as VariantToKeyText may end in a call to it
// without a return statement.
[[noreturn]] void Fail(const std::string& message) { throw EDatabaseError(message); }

// Adding this to a date-time value's whole days gives the stored day number, e.g. 1.0 becomes
// 693595; subtracting it converts back.
constexpr int64_t kDateDelta = 693594;  // day number of 1899-12-30 (1 = 0001-01-01)
// Scales the fractional part of a date-time value to milliseconds and back.
constexpr double kMSecsPerDay = 86400000.0;

using Guard = std::lock_guard<std::recursive_mutex>;

// The two states in which edit_ is the buffer being written and ActiveBuffer returns it.
bool IsEditState(TDataSetState s) { return s == TDataSetState::dsEdit || s == TDataSetState::dsInsert; }

// Date-time value to the stored millisecond count of ftDateTime.
double DateTimeToMSecs(double dt) {
  // Days are truncated toward zero and the time uses the absolute fraction, so a value before the
  // base day keeps a positive time of day: -1.25 gives whole -1 and time 21,600,000, so the result
  // is 693593 * 86,400,000 + 21,600,000; 1.5 gives 693595 * 86,400,000 + 43,200,000.
  const double whole = std::trunc(dt);
  const double time = std::round(std::fabs(dt - whole) * kMSecsPerDay);
  return (whole + static_cast<double>(kDateDelta)) * kMSecsPerDay + time;
}

// Splits a field list on ';' or ',' and trims only spaces; empty entries are dropped, so "A; ;B,"
// yields {"A", "B"}.
std::vector<std::string> SplitFieldList(const std::string& list) {
  std::vector<std::string> out;
  std::string cur;
  auto push = [&] {
    size_t b = 0, e = cur.size();
    while (b < e && cur[b] == ' ') ++b;
    while (e > b && cur[e - 1] == ' ') --e;
    if (e > b) out.push_back(cur.substr(b, e - b));
    cur.clear();
  };
  for (char c : list) {
    if (c == ';' || c == ',')
      push();
    else
      cur += c;
  }
  // Flushes the text after the last separator, which no separator pushes.
  push();
  return out;
}

// Platform variant type numbers, for the unsupported-type message.
int VarTypeNumber(TVarType t) {
  switch (t) {
    case TVarType::Null: return 1;
    case TVarType::Integer: return 3;
    case TVarType::Int64: return 20;
    case TVarType::Float: return 5;
    case TVarType::Boolean: return 11;
    case TVarType::DateTime: return 7;
    case TVarType::String: return 256;
    case TVarType::WideString: return 8;
    case TVarType::Bytes: return 0x2011;
    case TVarType::Array: return 0x200C;
  }
  // Any type outside the switch reports 0.
  return 0;
}

// Turns a key value into text that Search parses back into the key field's type. Integer, float,
// date-time, string and boolean values convert directly; any other type, null included, reaches
// the failure at the end.
std::string VariantToKeyText(const TVariant& v) {
  switch (v.Type()) {
    case TVarType::Integer: return std::to_string(v.Get<int32_t>());
    case TVarType::Int64: return std::to_string(v.Get<int64_t>());
    case TVarType::Float: return FloatToText(v.Get<double>());
    case TVarType::DateTime: return DateTimeToText(v.Get<TDateTimeValue>().days);
    case TVarType::String: return v.Get<std::string>();
    case TVarType::WideString: {
      // A wide string converts only when Utf16ToCp1252 yields a value; otherwise the break leads
      // to the unsupported-type failure.
      auto s = Utf16ToCp1252(v.Get<std::u16string>());
      if (s) return *s;
      break;
    }
    case TVarType::Boolean: return v.Get<bool>() ? "true" : "false";
    default: break;
  }
  // The message carries the platform variant type number from VarTypeNumber.
  Fail("TEdbDataset.PrepareAndLocate - Unsupported variant type " + std::to_string(VarTypeNumber(v.Type())));
}

// Range bound texts that leave a key field null.
bool IsNilText(const TVariant& v) {
  if (v.IsNull()) return true;
  // Only narrow strings are checked for nil words; a wide string, even an empty one, counts as a
  // real bound.
  if (v.Type() != TVarType::String) return false;
  const std::string& s = v.Get<std::string>();
  return s.empty() || s == "Nil" || s == "NIL" || s == "Null" || s == "NULL";
}

// Blank means every byte is a space or a control character (code 32 or below); an empty text is
// blank, and bytes of 128 and above count as visible.
bool IsBlankText(const std::string& text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) > 32) return false;
  return true;
}

}  // namespace

// A function-local static created on first use; it is recursive because locked methods call other
// locked methods, such as Locate calling GetRecordCount or FilterChanged calling First, on the
// same thread.
std::recursive_mutex& edbSessionMutex() {
  static std::recursive_mutex m;
  return m;
}

// --- BLOB stream -------------------------------------------------------------------

TEdbBlobStream::TEdbBlobStream(TEdbDataset& dataset, TField& field, TBlobStreamMode mode)
    : dataset_(dataset), field_(field), mode_(mode) {
  // Read and read-write streams start from the field's current content; a write stream starts
  // empty and marked modified, so closing it stores the new content even when nothing was written,
  // leaving the field empty and null.
  if (mode != TBlobStreamMode::bmWrite) data_ = dataset.BlobContent(field);
  else modified_ = true;  // a write stream replaces the content, even with nothing
}

// A destructor must not throw, so any failure while writing the content back on Close is swallowed
// here; call Close directly to see it.
TEdbBlobStream::~TEdbBlobStream() {
  try {
    Close();
  } catch (...) {
  }
}

// Copies at most what remains after pos_: with 10 bytes and pos_ 8, a request for 5 copies 2 and
// returns 2; at or past the end it returns 0.
size_t TEdbBlobStream::Read(uint8_t* buf, size_t n) {
  if (pos_ >= data_.size()) return 0;
  n = std::min(n, data_.size() - pos_);
  std::memcpy(buf, data_.data() + pos_, n);
  pos_ += n;
  return n;
}

// Overwrites from pos_ and grows the buffer when the write runs past its end: 5 bytes with pos_ 3
// and n 4 become 7 bytes.
void TEdbBlobStream::Write(const uint8_t* buf, size_t n) {
  if (mode_ == TBlobStreamMode::bmRead) Fail("Cannot modify a read-only dataset");
  if (n == 0) return;
  if (pos_ + n > data_.size()) data_.resize(pos_ + n);
  std::memcpy(data_.data() + pos_, buf, n);
  pos_ += n;
  modified_ = true;
}

// Runs its body once; only a stream that may write and has changed stores its content, through
// WriteFieldValue, as a string for memo fields and as bytes for the others.
void TEdbBlobStream::Close() {
  if (closed_) return;
  closed_ = true;
  if (mode_ == TBlobStreamMode::bmRead || !modified_) return;
  if (IsMemoType(field_.DataType()))
    dataset_.WriteFieldValue(field_, TVariant(std::string(data_.begin(), data_.end())));
  else
    dataset_.WriteFieldValue(field_, TVariant(data_));
}

// --- dataset -------------------------------------------------------------------------

TEdbDataset::TEdbDataset() = default;
TEdbDataset::~TEdbDataset() = default;

// A null dm_ means no cursor is open; op names the operation in the message.
void TEdbDataset::CheckOpen(const char* op) const {
  if (!dm_) Fail(std::string("Error in TEdbDataSet.") + op + " - no table was opened.");
}

// True whenever list_ is not a plain copy of the current index: a range, a master link, a
// non-blank compiled filter, or a filter handler while Filtered. Rebuild, Fresh, PositionOfPhys
// and Place each choose their path by it.
bool TEdbDataset::Restricted() const {
  return rangeActive_ || masterActive_ || (Filtered() && filterProgram_ && !filterProgram_->Blank()) || (Filtered() && OnFilterRecord());
}

// Resets cur_ to the cursor's empty record image so field reads find no values left over from the
// previous record.
void TEdbDataset::ClearCurrent() {
  hasCur_ = false;
  if (dm_) dm_->InitRecord(cur_.data());
}

// An out-of-range pos_ leaves cur_, curId_ and hasCur_ as they were; callers clamp pos_ or call
// ClearCurrent themselves.
void TEdbDataset::Load() {
  if (pos_ < 0 || pos_ >= static_cast<int32_t>(list_.size())) return;
  dm_->ReadRecord(list_[static_cast<size_t>(pos_)], cur_.data());
  curId_ = GetRecordId(cur_.data(), dm_->RecordLayout());
  hasCur_ = true;
}

// Maps a record id to a physical record number by searching index 0 with a key image in which only
// the id is set, then reading the physical number from that index's array. Ids above LastAutoInc,
// and any id in an empty table, give -1 without a search.
int32_t TEdbDataset::PhysOfId(int32_t id) {
  if (id > dm_->LastAutoInc() || dm_->RecordCount() == 0) return -1;
  std::vector<uint8_t> img(static_cast<size_t>(dm_->RecordSize()));
  dm_->InitRecord(img.data());
  SetRecordId(img.data(), dm_->RecordLayout(), id);
  const int32_t p = dm_->FindKeyPosition(img.data(), 0, true, false, 1);
  if (p < 0) return -1;
  return dm_->IndexArray(0)[p];
}

// Finds a physical record's position in list_, or -1. Unrestricted, list_ equals the index array,
// so the cursor answers directly; restricted, invisible records give -1 and visible ones are found
// by key.
int32_t TEdbDataset::PositionOfPhys(int32_t phys) {
  if (phys < 0) return -1;
  if (!Restricted()) {
    dm_->EnsureIndexBuilt(currentIndex_);
    return dm_->RecordPosition(currentIndex_, phys);
  }
  // visible_ is indexed by physical number and holds the restriction bits Rebuild kept.
  if (phys >= static_cast<int32_t>(visible_.size()) || !visible_[static_cast<size_t>(phys)]) return -1;
  // Binary search of the record's key in the list, then the neighbours.
  std::vector<uint8_t> own(static_cast<size_t>(dm_->RecordSize())), other(own.size());
  dm_->ReadRecord(phys, own.data());
  const TIndexHeader& ih = dm_->IndexHeaderAt(currentIndex_);
  int32_t lo = 0, hi = static_cast<int32_t>(list_.size());
  // Lower bound: lo ends at the first list entry whose key is not less than the record's own key.
  while (lo < hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    dm_->ReadRecord(list_[static_cast<size_t>(mid)], other.data());
    if (dm_->Comparer().Compare(other.data(), own.data(), ih) < 0) lo = mid + 1; else hi = mid;
  }
  const int32_t n = static_cast<int32_t>(list_.size());
  // Records with equal keys can sit on either side of lo, so the scan checks lo, then lo+1 and
  // lo-1, widening until it finds phys or runs off both ends; d > 0 keeps lo from being checked
  // twice.
  for (int32_t d = 0; lo - d >= 0 || lo + d < n; ++d) {
    if (lo + d < n && list_[static_cast<size_t>(lo + d)] == phys) return lo + d;
    if (d > 0 && lo - d >= 0 && list_[static_cast<size_t>(lo - d)] == phys) return lo - d;
  }
  return -1;
}

int32_t TEdbDataset::PositionOfId(int32_t id) {
  const int32_t phys = PhysOfId(id);
  if (phys < 0) return -1;
  // For index 0 with no restriction the cursor's position of the physical record is the list
  // position.
  if (currentIndex_ == 0 && !Restricted()) return dm_->RecordPosition(0, phys);
  return PositionOfPhys(phys);
}

// Refills list_ under the table lock. The index array is clamped to RecordCount; with no
// restriction list_ is a copy of it and visible_ is cleared, otherwise list_ keeps, in index
// order, only records whose restriction bit survives and visible_ keeps the bits.
void TEdbDataset::Rebuild() {
  std::lock_guard tableLock(dm_->Lock());
  dm_->EnsureIndexBuilt(currentIndex_);
  const TIntArray& a = dm_->IndexArray(currentIndex_);
  const int32_t n = std::min(a.Count(), dm_->RecordCount());
  if (!Restricted()) {
    list_.assign(a.Data(), a.Data() + n);
    visible_.clear();
  } else {
    std::vector<uint8_t> bits = RestrictionBits();
    // inFilterHandler_ makes a Rebuild started from inside the handler skip the handler pass
    // instead of re-entering it.
    if (OnFilterRecord() && !inFilterHandler_) {
      // The handler reads the record through the fields as the current one.
      const std::vector<uint8_t> saved = cur_;
      const bool savedHas = hasCur_;
      const TDataSetState st = State();
      inFilterHandler_ = true;
      // In dsFilter, GetFieldValue reads cur_ without needing hasCur_, which lets the handler see
      // each candidate through the fields.
      SetState(TDataSetState::dsFilter);
      try {
        for (int32_t r = 0; r < dm_->RecordCount(); ++r) {
          if (!bits[static_cast<size_t>(r)]) continue;
          dm_->ReadRecord(r, cur_.data());
          if (!OnFilterRecord()(*this)) bits[static_cast<size_t>(r)] = 0;
        }
      } catch (...) {
        // On a handler exception the state, flag and current image are restored before rethrowing,
        // so the dataset is left as before the call.
        SetState(st);
        inFilterHandler_ = false;
        cur_ = saved;
        hasCur_ = savedHas;
        throw;
      }
      SetState(st);
      inFilterHandler_ = false;
      cur_ = saved;
      hasCur_ = savedHas;
    }
    list_.clear();
    for (int32_t i = 0; i < n; ++i) {
      // The bounds check guards against index entries beyond the bit vector, which is sized to
      // RecordCount.
      const int32_t r = a[i];
      if (r >= 0 && r < static_cast<int32_t>(bits.size()) && bits[static_cast<size_t>(r)]) list_.push_back(r);
    }
    visible_ = std::move(bits);
  }
  // Recording the table's counter marks the list as matching this version of the table, which
  // Fresh checks.
  changeCounter_ = dm_->Header().ChangeCounter;
  // Re-anchor on the current record when it is still visible.
  const int32_t count = static_cast<int32_t>(list_.size());
  // A current record still in the list becomes the position again; otherwise pos_ is clamped, e.g.
  // pos_ 7 in a list now holding 5 records becomes 4.
  if (hasCur_) {
    const int32_t p = PositionOfId(curId_);
    if (p >= 0) {
      pos_ = p;
    } else {
      pos_ = std::min(pos_, count - 1);
    }
  } else {
    pos_ = std::min(pos_, count - 1);
  }
  // A dataset that had a current record but no position lands on the first record of a non-empty
  // list.
  if (pos_ < 0 && count > 0 && hasCur_) pos_ = 0;
  if (pos_ >= 0) Load(); else ClearCurrent();
}

// Returns one byte per physical record, 1 when it passes the filter program, the master link and
// the range. The program's result is padded with 0 or cut to RecordCount, so records it did not
// evaluate fail.
std::vector<uint8_t> TEdbDataset::RestrictionBits() {
  const int32_t rc = dm_->RecordCount();
  std::vector<uint8_t> bits;
  if (filterProgram_ && !filterProgram_->Blank())
    bits = filterProgram_->Evaluate();
  else
    bits.assign(static_cast<size_t>(rc), 1);
  bits.resize(static_cast<size_t>(rc), 0);
  const TIndexHeader& ih = dm_->IndexHeaderAt(currentIndex_);
  std::vector<uint8_t> rec(static_cast<size_t>(dm_->RecordSize()));
  if (masterActive_) {
    // The master-detail link: the leading key fields equal the master's values.
    const TKeyMode mode{masterCount_, true, false, false};
    for (int32_t r = 0; r < rc; ++r) {
      if (!bits[static_cast<size_t>(r)]) continue;
      dm_->ReadRecord(r, rec.data());
      if (dm_->Comparer().Compare(rec.data(), masterKey_.data(), ih, mode) != 0) bits[static_cast<size_t>(r)] = 0;
    }
  }
  if (rangeActive_) {
    // The range: the positions from the first key >= low to the last key <= high.
    const TIntArray& a = dm_->IndexArray(currentIndex_);
    const int32_t n = std::min(a.Count(), rc);
    std::vector<int32_t> order(a.Data(), a.Data() + n);
    // first is the first position whose key is >= the low bound and end the first whose key is >
    // the high bound, so positions first..end-1 are inside: keys 1,3,3,5,7 with low 3 and high 5
    // give first 1 and end 4. A bound of no fields leaves that side open.
    const int32_t first = KeyLowerBound(order, n, rangeLow_.data(), rangeLowCount_, false);
    const int32_t end = KeyLowerBound(order, n, rangeHigh_.data(), rangeHighCount_, true);
    // The positions are turned into a mask by physical number, then ANDed with the bits found so
    // far.
    std::vector<uint8_t> inside(bits.size(), 0);
    for (int32_t i = first; i < end; ++i) inside[static_cast<size_t>(order[static_cast<size_t>(i)])] = 1;
    for (size_t r = 0; r < bits.size(); ++r) bits[r] &= inside[r];
  }
  return bits;
}

// The first position in `order` (records in the current index's order) whose
// leading `count` key fields are >= key, or > key when `after`. A key of no
// fields bounds nothing: 0, or n when `after`.
int32_t TEdbDataset::KeyLowerBound(const std::vector<int32_t>& order, int32_t n, const uint8_t* key, int32_t count,
                                   bool after) {
  if (count <= 0) return after ? n : 0;
  const TIndexHeader& ih = dm_->IndexHeaderAt(currentIndex_);
  const TKeyMode mode{count, true, false, false};
  std::vector<uint8_t> rec(static_cast<size_t>(dm_->RecordSize()));
  int32_t lo = 0, hi = n;
  while (lo < hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    dm_->ReadRecord(order[static_cast<size_t>(mid)], rec.data());
    const int c = dm_->Comparer().Compare(rec.data(), key, ih, mode);
    // With after set, equal keys are passed over, so the result is the first key strictly greater.
    if (after ? c <= 0 : c < 0) lo = mid + 1; else hi = mid;
  }
  return lo;
}

void TEdbDataset::Fresh() {
  // Rebuilds when the table changed since the last rebuild, or when an unrestricted list no longer
  // holds as many entries as the table has records.
  if (dm_->Header().ChangeCounter != changeCounter_ ||
      (!Restricted() && static_cast<int32_t>(list_.size()) != dm_->RecordCount()))
    Rebuild();
}

void TEdbDataset::InternalOpen() {
  Guard g(edbSessionMutex());
  // OpenCursor sets the cursor that every later step uses; any failure below drops the filter
  // program, clears dm_ and closes the cursor before rethrowing.
  dm_ = OpenCursor();
  try {
    std::lock_guard tableLock(dm_->Lock());
    // Field definitions, in file order, then the record-id column if shown.
    const auto& fh = dm_->Fields();
    // The record-id column, when shown, is added after the file's fields, so its FieldNo is
    // fieldCount_ + 1; everywhere below a field number at or above fieldCount_ means that column.
    fieldCount_ = static_cast<int32_t>(fh.size());
    for (const auto& f : fh) {
      TFieldDef d;
      d.name = f.Name;
      d.type = f.FieldType;
      d.required = f.Required;
      // The declared size is the stored size less 1 for strings and less 2 for wide strings; byte
      // fields keep the full size.
      if (f.FieldType == TFieldType::ftString) d.size = f.Size - 1;
      else if (f.FieldType == TFieldType::ftWideString) d.size = f.Size - 2;
      else if (f.FieldType == TFieldType::ftBytes) d.size = f.Size;
      AddField(d);
    }
    if (dm_->Header().AutoIncMode == kAutoIncVisible) {
      TFieldDef d;
      d.name = dm_->Header().AutoIncName;
      d.type = TFieldType::ftAutoInc;
      d.readOnly = true;
      AddField(d);
    }
    // The images take the cursor's record size; cur_ is then reset to an empty record.
    cur_.assign(static_cast<size_t>(dm_->RecordSize()), 0);
    edit_ = cur_;
    ClearCurrent();
    blobs_.clear();
    pos_ = -1;
    list_.clear();
    changeCounter_ = dm_->Header().ChangeCounter;
    // The current index.
    int32_t index = 0;
    // An index name wins over index field names; with neither, index 0 is used. A name or field
    // list that matches no index fails the open.
    if (!indexName_.empty()) {
      index = dm_->FindIndex(indexName_);
      if (index < 0) Fail("TEdbDataSet.InternalOpen - Invalid index name '" + indexName_ + "'");
    } else if (!indexFieldNames_.empty()) {
      index = dm_->IndexForFields(indexFieldNames_, "", true);
      if (index < 0) index = dm_->IndexForFields(indexFieldNames_, "*", true);
      if (index < 0) Fail("TEdbDataSet.InternalOpen - Invalid index field names '" + indexFieldNames_ + "'");
    }
    currentIndex_ = index;
    CompileFilter();
    // A range does not survive reopening; the master key is recomputed for the chosen index before
    // the first Rebuild.
    rangeActive_ = false;
    ComputeMasterKey();
    Rebuild();
  } catch (...) {
    filterProgram_.reset();
    dm_ = nullptr;
    CloseCursor();
    throw;
  }
}

// Drops every list, buffer and restriction, then closes the cursor when one is open; calling it
// twice is harmless.
void TEdbDataset::InternalClose() {
  Guard g(edbSessionMutex());
  blobs_.clear();
  list_.clear();
  visible_.clear();
  filterProgram_.reset();
  rangeActive_ = masterActive_ = false;
  keyBuf_.clear();
  pos_ = -1;
  hasCur_ = false;
  if (dm_) {
    dm_ = nullptr;
    CloseCursor();
  }
}

// A compiled program exists only while Filtered is on and the Filter text is not blank; without it
// Restricted depends on the other restrictions only.
void TEdbDataset::CompileFilter() {
  filterProgram_.reset();
  if (!Filtered()) return;
  if (IsBlankText(Filter())) return;
  filterProgram_ = std::make_unique<TSearchParser>(*dm_, Filter(), FilterOptions());
}

// Recompiles the filter, rebuilds the list and moves to the first visible record.
void TEdbDataset::FilterChanged() {
  Guard g(edbSessionMutex());
  CompileFilter();
  Rebuild();
  First();
}

bool TEdbDataset::InternalFirst() {
  Guard g(edbSessionMutex());
  CheckOpen("GetRecord");
  Fresh();
  // Moving to the first or last record drops any pending BLOB content; Next and Prior keep it.
  blobs_.clear();
  if (list_.empty()) {
    pos_ = -1;
    ClearCurrent();
    return false;
  }
  pos_ = 0;
  Load();
  return true;
}

bool TEdbDataset::InternalLast() {
  Guard g(edbSessionMutex());
  CheckOpen("GetRecord");
  Fresh();
  blobs_.clear();
  if (list_.empty()) {
    pos_ = -1;
    ClearCurrent();
    return false;
  }
  pos_ = static_cast<int32_t>(list_.size()) - 1;
  Load();
  return true;
}

bool TEdbDataset::InternalNext() {
  Guard g(edbSessionMutex());
  CheckOpen("GetRecord");
  Fresh();
  if (list_.empty()) return false;
  // At the last record the position stays and the call reports no move.
  if (pos_ + 1 >= static_cast<int32_t>(list_.size())) return false;
  ++pos_;
  Load();
  return true;
}

bool TEdbDataset::InternalPrior() {
  Guard g(edbSessionMutex());
  CheckOpen("GetRecord");
  Fresh();
  if (list_.empty() || pos_ <= 0) return false;
  --pos_;
  Load();
  return true;
}

int TEdbDataset::GetRecordCount() {
  Guard g(edbSessionMutex());
  CheckOpen("GetRecordCount");
  Fresh();
  return static_cast<int>(list_.size());
}

int TEdbDataset::GetRecNo() {
  Guard g(edbSessionMutex());
  CheckOpen("GetRecNo");
  Fresh();
  // During an insert the new record counts as one past the last; with no position the record
  // number is 0.
  if (State() == TDataSetState::dsInsert) return static_cast<int>(list_.size()) + 1;
  if (list_.empty() || pos_ < 0) return 0;
  return pos_ + 1;
}

bool TEdbDataset::InternalSetRecNo(int recNo) {
  Guard g(edbSessionMutex());
  CheckOpen("GetRecord");
  Fresh();
  // Record numbers are 1-based; out-of-range numbers leave the position unchanged.
  if (recNo < 1 || recNo > static_cast<int>(list_.size())) return false;
  pos_ = recNo - 1;
  Load();
  return true;
}

int32_t TEdbDataset::CurrentPhysRecNo() {
  // Checked before locking so a closed dataset answers -1 without touching the mutex.
  if (!dm_) return -1;
  Guard g(edbSessionMutex());
  Fresh();
  if (pos_ < 0 || pos_ >= static_cast<int32_t>(list_.size())) return -1;
  return list_[static_cast<size_t>(pos_)];
}

// --- field values -----------------------------------------------------------------------

const uint8_t* TEdbDataset::ActiveBuffer() const {
  // Set-key state reads and writes keyBuf_, the edit states edit_, and every other state, dsFilter
  // included, cur_.
  if (State() == TDataSetState::dsSetKey) return keyBuf_.data();
  if (IsEditState(State())) return edit_.data();
  return cur_.data();
}

// Returns a BLOB's content for the active buffer. In edit states pending content in blobs_ wins
// and a new record without pending content is empty; otherwise, with a current record and the
// field not null, the content is read from the record whose id the active buffer holds.
std::vector<uint8_t> TEdbDataset::BlobContent(const TField& field) const {
  const int32_t fn = field.FieldNo() - 1;
  if (IsEditState(State())) {
    auto it = blobs_.find(fn);
    if (it != blobs_.end()) return it->second;
    if (State() == TDataSetState::dsInsert) return {};
  } else if (!hasCur_) {
    return {};
  }
  if (IsFieldNull(ActiveBuffer(), dm_->RecordLayout(), fn)) return {};
  // PhysOfId is not const, hence the cast; it only searches the table.
  const int32_t phys = const_cast<TEdbDataset*>(this)->PhysOfId(GetRecordId(ActiveBuffer(), dm_->RecordLayout()));
  if (phys < 0) return {};
  std::vector<uint8_t> out;
  dm_->ReadBLOBValue(&out, fn, phys);
  return out;
}

// Decodes one field from a record image. Field numbers at or above fieldCount_ give the record id;
// null fields give a null value. BLOB content is read only when phys is a record number, so a call
// with -1 yields empty content.
TVariant TEdbDataset::ValueFromImage(const TField& field, const uint8_t* rec, int32_t phys) const {
  const int32_t fn = field.FieldNo() - 1;
  const TRecordLayout& l = dm_->RecordLayout();
  if (fn >= fieldCount_) return TVariant(GetRecordId(rec, l));
  if (IsFieldNull(rec, l, fn)) return TVariant();
  const TFieldHeader& f = dm_->Fields()[static_cast<size_t>(fn)];
  using enum TFieldType;
  switch (f.FieldType) {
    case ftString: return TVariant(GetStringField(rec, f));
    case ftWideString: return TVariant(GetWideStringField(rec, f));
    case ftSmallint: case ftInteger: case ftWord: case ftAutoInc:
      return TVariant(static_cast<int32_t>(GetIntField(rec, f)));
    case ftLargeint: return TVariant(static_cast<int64_t>(GetIntField(rec, f)));
    case ftBoolean: return TVariant(GetIntField(rec, f) != 0);
    case ftFloat: case ftCurrency: case ftBCD: return TVariant(GetFloatField(rec, f));
    case ftDate: {
      const int64_t day = GetIntField(rec, f);
      // A stored day of 0 or below reads as null; day 693595 reads as date-time 1.0.
      if (day <= 0) return TVariant();
      return TVariant::DateTime(static_cast<double>(day - kDateDelta));
    }
    // Times are stored as milliseconds of the day: 43,200,000 reads as 0.5.
    case ftTime: return TVariant::DateTime(static_cast<double>(GetIntField(rec, f)) / kMSecsPerDay);
    case ftDateTime: {
      const double ms = GetFloatField(rec, f);
      // A value of less than one day of milliseconds reads as null, the same rule PutValue applies
      // when storing.
      if (std::trunc(ms / kMSecsPerDay) == 0) return TVariant();
      return TVariant::DateTime(edbMSecsToDateTime(ms));
    }
    case ftBytes: {
      const uint8_t* p = rec + f.FieldOffset;
      // Byte fields are fixed width and always return all Size bytes.
      return TVariant(std::vector<uint8_t>(p, p + f.Size));
    }
    case ftBlob: case ftMemo: case ftGraphic: case ftFmtMemo: {
      std::vector<uint8_t> data;
      if (phys >= 0) dm_->ReadBLOBValue(&data, fn, phys);
      if (IsMemoType(f.FieldType)) return TVariant(std::string(data.begin(), data.end()));
      return TVariant(std::move(data));
    }
    default: break;
  }
  return TVariant();
}

TVariant TEdbDataset::GetFieldValue(const TField& field) const {
  if (!dm_) return TVariant();
  Guard g(edbSessionMutex());
  const int32_t fn = field.FieldNo() - 1;
  // Filter and set-key states read a buffer without needing a current record, like the edit
  // states.
  const bool editing = IsEditState(State()) || State() == TDataSetState::dsFilter ||
                       State() == TDataSetState::dsSetKey;
  if (!editing && !hasCur_) return TVariant();
  const uint8_t* rec = ActiveBuffer();
  // BLOB fields go through BlobContent so pending content in blobs_ is seen; the record-id column
  // never takes this path.
  if (fn < fieldCount_ && IsBlobType(field.DataType())) {
    const auto data = BlobContent(field);
    // Empty content reads as null only when the null flag is set too; otherwise it is an empty
    // value.
    if (data.empty() && IsFieldNull(rec, dm_->RecordLayout(), fn)) return TVariant();
    if (IsMemoType(field.DataType())) return TVariant(std::string(data.begin(), data.end()));
    return TVariant(data);
  }
  return ValueFromImage(field, rec, -1);
}

// Writes a value into the image rec. The record-id column may be written only in set-key state.
// BLOB content is not stored in the image but in blobs_, with the null flag set when the content
// is empty.
void TEdbDataset::PutValue(uint8_t* rec, const TField& field, const TVariant& v) {
  const int32_t fn = field.FieldNo() - 1;
  const TRecordLayout& l = dm_->RecordLayout();
  if (fn >= fieldCount_) {
    if (State() != TDataSetState::dsSetKey) Fail("Field '" + field.FieldName() + "' cannot be modified");
    SetRecordId(rec, l, v.AsInteger());
    return;
  }
  const TFieldHeader& f = dm_->Fields()[static_cast<size_t>(fn)];
  using enum TFieldType;
  if (IsBlobType(f.FieldType)) {
    std::vector<uint8_t> data;
    if (const auto* s = v.TryGet<std::string>()) data.assign(s->begin(), s->end());
    else if (const auto* b = v.TryGet<std::vector<uint8_t>>()) data = *b;
    else if (!v.IsNull()) { const std::string t = v.AsString(); data.assign(t.begin(), t.end()); }
    SetFieldNull(rec, l, fn, data.empty());
    blobs_[fn] = std::move(data);
    return;
  }
  // A null value zeroes the field's bytes before setting its null flag.
  if (v.IsNull()) {
    std::memset(rec + f.FieldOffset, 0, static_cast<size_t>(f.Size));
    SetFieldNull(rec, l, fn, true);
    return;
  }
  switch (f.FieldType) {
    case ftString: {
      const std::string s = v.AsString();
      std::memset(rec + f.FieldOffset, 0, static_cast<size_t>(f.Size));
      // An empty string is stored as null.
      if (s.empty()) { SetFieldNull(rec, l, fn, true); return; }
      SetStringField(rec, l, fn, f, s);
      return;
    }
    case ftWideString: {
      std::u16string w;
      if (const auto* p = v.TryGet<std::u16string>()) w = *p; else w = Cp1252ToUtf16(v.AsString());
      std::memset(rec + f.FieldOffset, 0, static_cast<size_t>(f.Size));
      if (w.empty()) { SetFieldNull(rec, l, fn, true); return; }
      SetWideStringField(rec, l, fn, f, w);
      return;
    }
    case ftSmallint: case ftInteger: case ftWord: case ftAutoInc: case ftLargeint:
      SetIntField(rec, l, fn, f, v.AsInt64());
      return;
    case ftBoolean: SetIntField(rec, l, fn, f, v.AsBoolean() ? 1 : 0); return;
    case ftFloat: case ftCurrency: case ftBCD: SetFloatField(rec, l, fn, f, v.AsFloat()); return;
    case ftDate: {
      // Only whole days are kept: 1.7 becomes 1 + 693594 = 693595. A day of 0 or below, above the
      // 32-bit limit, or NaN (which fails the comparison) is stored as null.
      const double day = std::trunc(v.AsFloat()) + static_cast<double>(kDateDelta);
      if (!(day > 0 && day <= 2147483647.0)) { SetFieldNull(rec, l, fn, true); return; }
      SetIntField(rec, l, fn, f, static_cast<int64_t>(day));
      return;
    }
    case ftTime: {
      const double dt = v.AsFloat();
      if (!std::isfinite(dt)) { SetFieldNull(rec, l, fn, true); return; }
      // Only the time of day is kept, as milliseconds: 2.25 becomes 21,600,000; infinite and NaN
      // values are stored as null.
      SetIntField(rec, l, fn, f, static_cast<int64_t>(std::round(std::fabs(dt - std::trunc(dt)) * kMSecsPerDay)));
      return;
    }
    case ftDateTime: {
      const double ms = DateTimeToMSecs(v.AsFloat());
      // A result of less than one day of milliseconds, or one that is not finite, is stored as
      // null.
      if (!std::isfinite(ms) || std::trunc(ms / kMSecsPerDay) == 0) {
        SetFieldNull(rec, l, fn, true);
        return;
      }
      SetFloatField(rec, l, fn, f, ms);
      return;
    }
    case ftBytes: {
      std::vector<uint8_t> b;
      if (const auto* p = v.TryGet<std::vector<uint8_t>>()) b = *p; else { const auto s = v.AsString(); b.assign(s.begin(), s.end()); }
      std::memset(rec + f.FieldOffset, 0, static_cast<size_t>(f.Size));
      // Bytes longer than the field are cut at Size and shorter ones are padded with zeros; the
      // field is marked not null even when empty.
      std::memcpy(rec + f.FieldOffset, b.data(), std::min(b.size(), static_cast<size_t>(f.Size)));
      SetFieldNull(rec, l, fn, false);
      return;
    }
    // Other field types leave the image unchanged.
    default: break;
  }
}

void TEdbDataset::SetFieldValue(const TField& field, const TVariant& value) {
  Guard g(edbSessionMutex());
  if (!dm_) Fail("Error in TEdbDataSet.SetFieldData - no table was opened.");
  // A field number equal to fieldCount_ is the record-id column and passes this check.
  if (field.FieldNo() - 1 > fieldCount_) Fail("Error in TEdbDataSet.SetFieldData - FieldNo > fieldCount.");
  // Writes are accepted only in edit, set-key, filter, calc-fields and new-value states; any other
  // state raises table error 1085.
  if (!IsEditState(State()) && State() != TDataSetState::dsSetKey && State() != TDataSetState::dsFilter &&
      State() != TDataSetState::dsCalcFields && State() != TDataSetState::dsNewValue)
    throw ETblException::Create(1085, Name());
  if (State() == TDataSetState::dsSetKey) {
    // Only the current index's fields make up a key.
    const int32_t fn = field.FieldNo() - 1 >= fieldCount_ ? -1 : field.FieldNo() - 1;
    const auto& key = dm_->IndexHeaderAt(currentIndex_).FieldNumbers;
    const auto it = std::find(key.begin(), key.end(), fn);
    if (it == key.end()) throw ETblException::CreateFmt(1086, Name(), {field.FieldName()});
    // The key count grows to the highest index position set: on an index over (A, B, C), setting
    // only B gives 2, so GotoKey also compares A, which stays null.
    keyFieldCount_ = std::max(keyFieldCount_, static_cast<int32_t>(it - key.begin()) + 1);
    PutValue(keyBuf_.data(), field, value);
    return;
  }
  PutValue(edit_.data(), field, value);
}

// --- editing ------------------------------------------------------------------------------

bool TEdbDataset::GetCanModify() { return !info_.ReadOnly && !(dm_ && dm_->ReadOnly()); }

void TEdbDataset::InternalEdit() {
  Guard g(edbSessionMutex());
  CheckOpen("InternalEdit");
  Fresh();
  // Editing starts from a copy of the current record; pending BLOB content from before is dropped.
  if (!hasCur_) Fail("TEdbDataSet.GetRecord - No records");
  edit_ = cur_;
  blobs_.clear();
}

// The append flag is ignored: the record's place is decided by the current index when it is
// posted.
void TEdbDataset::InternalInsert(bool /*append*/) {
  Guard g(edbSessionMutex());
  CheckOpen("InternalInsert");
  Fresh();
  edit_.assign(static_cast<size_t>(dm_->RecordSize()), 0);
  dm_->InitRecord(edit_.data());
  blobs_.clear();
}

// Only pending BLOB content needs dropping; edit_ is overwritten by the next edit or insert.
void TEdbDataset::InternalCancel() {
  Guard g(edbSessionMutex());
  blobs_.clear();
}

// Drops the field's pending content, so BlobContent reads the stored value again.
void TEdbDataset::CloseBlob(TField& field) {
  Guard g(edbSessionMutex());
  blobs_.erase(field.FieldNo() - 1);
}

// Only BLOB fields get a stream, and writing streams need an edit state. The stream refers to this
// dataset and the field, so it must be closed or destroyed before either goes away.
std::unique_ptr<TEdbBlobStream> TEdbDataset::CreateBlobStream(TField& field, TBlobStreamMode mode) {
  Guard g(edbSessionMutex());
  if (!dm_) Fail("Error in TEdbDataSet.CreateBlobStream - no table was opened.");
  if (!IsBlobType(field.DataType())) Fail("Field '" + field.FieldName() + "' is not a BLOB field");
  if (mode != TBlobStreamMode::bmRead && !IsEditState(State())) throw ETblException::Create(1085, Name());
  return std::make_unique<TEdbBlobStream>(*this, field, mode);
}

void TEdbDataset::CheckRequired(const uint8_t* rec) {
  for (const auto& f : Fields()) {
    const int32_t fn = f->FieldNo() - 1;
    // The record-id column and fields not marked required are skipped.
    if (fn >= fieldCount_ || !f->Required()) continue;
    if (IsFieldNull(rec, dm_->RecordLayout(), fn)) Fail("Field '" + f->FieldName() + "' must have a value");
  }
}

// Checks edit_ against every unique index, and primary indexes too when renumber is set. An equal
// key is a violation for an insert, and for an update when it belongs to another record id. On an
// insert with renumber, a clash in the index over the record id alone gives edit_ the id
// LastAutoInc + 1 instead of failing.
void TEdbDataset::CheckUniqueKeys(bool insert, bool renumber, const char* where) {
  const TRecordLayout& l = dm_->RecordLayout();
  const int32_t ownId = GetRecordId(edit_.data(), l);
  std::vector<uint8_t> other(static_cast<size_t>(dm_->RecordSize()));
  for (int32_t i = 0; i < dm_->IndexCount(); ++i) {
    const TIndexHeader& ih = dm_->IndexHeaderAt(i);
    const uint8_t opts = renumber ? (ixUnique | ixPrimary) : ixUnique;
    if ((ih.Options & opts) == 0) continue;
    const int32_t p = dm_->FindKeyPosition(edit_.data(), i, true, false, -1);
    // No entry at the key's position means no equal key exists in this index.
    if (p < 0) continue;
    // An index with the single field number -1 is the index over the record id.
    const bool idIndex = ih.FieldCount() == 1 && ih.FieldNumbers[0] == -1;
    if (idIndex && insert && renumber) {
      SetRecordId(edit_.data(), l, dm_->LastAutoInc() + 1);
      continue;
    }
    // Every record with an equal key other than this one is a violation.
    const TIntArray& a = dm_->IndexArray(i);
    const TKeyMode mode{-1, true, false, false};
    // Entries from p onward are read while their key equals edit_'s; the first unequal key ends
    // the scan.
    for (int32_t q = p; q < a.Count(); ++q) {
      dm_->ReadRecord(a[q], other.data());
      if (dm_->Comparer().Compare(other.data(), edit_.data(), ih, mode) != 0) break;
      if (insert || GetRecordId(other.data(), l) != ownId)
        throw EDatabaseError(std::string("TEdbDataSet.") + where + " - key violation.\r\nTable name = \"" +
                             dm_->TableName() + "\".\r\nUnique index name = \"" + ih.Name + "\".");
    }
  }
}

// Writes every pending BLOB to record phys and empties blobs_, so a later post does not write them
// again.
void TEdbDataset::StoreBlobs(int32_t phys) {
  for (auto& [fn, data] : blobs_) dm_->WriteBLOBValue(ConstByteSpan(data.data(), data.size()), fn, phys);
  blobs_.clear();
}

void TEdbDataset::Place(int32_t phys, const TPlaceHint& hint) {
  // Rebuild is a copy of the index array when the list is unrestricted; the
  // record written stays current when it is visible.
  curId_ = GetRecordId(edit_.data(), dm_->RecordLayout());
  hasCur_ = true;
  if (hint.listWasFresh && !Restricted()) {
    // An unrestricted list that was a copy of the current index before the
    // write changes as the index did: an insertion enters where the index
    // took it, an update moves like its index entry. The result is checked
    // against the index; anything else rebuilds the list.
    const TIntArray& a = dm_->IndexArray(currentIndex_);
    const int32_t count = static_cast<int32_t>(list_.size());
    int32_t at = -1;
    // An insertion is taken only when the index grew by exactly one entry.
    if (hint.insertedAt >= 0 && hint.insertedAt <= count && a.Count() == count + 1) {
      list_.insert(list_.begin() + hint.insertedAt, phys);
      at = hint.insertedAt;
    } else if (hint.updatedFrom >= 0 && hint.updatedFrom < count && hint.updatedTo >= 0 && a.Count() == count &&
               list_[static_cast<size_t>(hint.updatedFrom)] == phys) {
      const int32_t from = hint.updatedFrom, to = hint.updatedTo;
      at = from;
      // updatedTo is the old list position the record now stands in front of, so moving down
      // shifts it by one: in a,b,c,d,e, b with from 1 and to 4 is removed and put back at 3,
      // giving a,c,d,b,e. A to of from or from+1 leaves it in place.
      if (to >= count) at = count - 1;                   // after the last entry
      else if (to > from + 1) at = to - 1;               // in front of the entry at `to`
      else if (to < from) at = to;
      if (at != from) {
        list_.erase(list_.begin() + from);
        list_.insert(list_.begin() + at, phys);
      }
    }
    // The shortcut counts only when the record sits at the same place in the index array and the
    // sizes agree; otherwise the list is rebuilt.
    if (at >= 0 && a[at] == phys && list_.size() == static_cast<size_t>(a.Count())) {
      changeCounter_ = dm_->Header().ChangeCounter;
      pos_ = at;
      Load();
      return;
    }
  }
  // Slow path: after the rebuild the record written becomes current when it is visible; otherwise
  // the old position is kept, clamped to the new count.
  const int32_t oldPos = pos_;
  Rebuild();
  const int32_t p = PositionOfPhys(phys);
  if (p >= 0) {
    pos_ = p;
    Load();
  } else {
    pos_ = std::min(oldPos, static_cast<int32_t>(list_.size()) - 1);
    if (pos_ >= 0) Load(); else ClearCurrent();
  }
}

void TEdbDataset::InternalPost() {
  Guard g(edbSessionMutex());
  // Read-only, closed and non-edit datasets fail before any lock is taken on the table.
  if (info_.ReadOnly) Fail("Error in TEdbDataSet.InternalPost - table is read only.");
  if (!dm_) Fail("Error in TEdbDataSet.InternalPost - table is not open.");
  if (!IsEditState(State())) Fail("Error in TEdbDataSet.InternalPost - invalid state.");
  std::lock_guard tableLock(dm_->Lock());
  Fresh();
  const bool insert = State() == TDataSetState::dsInsert;
  // Required fields are checked before unique keys, so a missing value is reported first.
  CheckRequired(edit_.data());
  // On a key violation the state stays; only the id may have been renumbered.
  CheckUniqueKeys(insert, true, "InternalPost");
  dm_->BeginOperation();
  int32_t phys = -1;
  TPlaceHint hint;
  // Must be worked out before the write, which moves the change counter and, on an insert, the
  // record count that these checks compare.
  const bool listWasFresh = changeCounter_ == dm_->Header().ChangeCounter && !Restricted() && currentIndex_ >= 0 &&
                            currentIndex_ < dm_->IndexCount() && dm_->IndexBuilt(currentIndex_) &&
                            static_cast<int32_t>(list_.size()) == dm_->RecordCount();
  try {
    if (insert) {
      // A new record takes the next physical number; its BLOB record is added and filled before
      // the record itself is inserted.
      phys = dm_->RecordCount();
      if (dm_->HasBLOBFields()) {
        dm_->edbAddBLOBRecord();
        StoreBlobs(phys);
      }
      hint.insertedAt = dm_->edbInsertRecord(edit_.data(), currentIndex_);
    } else {
      // An update finds its record by the id held in edit_, so a record deleted since the edit
      // began fails here.
      phys = PhysOfId(GetRecordId(edit_.data(), dm_->RecordLayout()));
      if (phys < 0)
        Fail("TEdbDataSet.SetTablePositionByPhysRecNo - record not found, physRecNo = -1, result = -1, recCount = " +
             std::to_string(list_.size()));
      StoreBlobs(phys);
      // updatedFrom is set only when the current list position holds the record being updated,
      // which is what Place's move assumes.
      if (listWasFresh && pos_ >= 0 && pos_ < static_cast<int32_t>(list_.size()) &&
          list_[static_cast<size_t>(pos_)] == phys)
        hint.updatedFrom = pos_;
      hint.updatedTo = dm_->edbUpdateRecord(edit_.data(), currentIndex_, phys);
    }
  } catch (...) {
    // EndOperation runs on failure too, so every BeginOperation is matched before the exception
    // leaves.
    dm_->EndOperation();
    throw;
  }
  dm_->EndOperation();
  hint.listWasFresh = listWasFresh;
  Place(phys, hint);
}

// Adds a record from values matched to Fields() by position; values past the field count and the
// record-id column are skipped. The state is dsInsert while the values are put and is restored
// before the write, also when a value or a check fails.
void TEdbDataset::InternalAddRecord(const std::vector<TVariant>& values) {
  Guard g(edbSessionMutex());
  if (!dm_) Fail("Error in TEdbDataSet.InternalAddRecord - 0 pointer to Buffer.");
  if (info_.ReadOnly || dm_->ReadOnly()) Fail("Error in TEdbDataSet.InternalAddRecord - table is read only.");
  std::lock_guard tableLock(dm_->Lock());
  Fresh();
  edit_.assign(static_cast<size_t>(dm_->RecordSize()), 0);
  dm_->InitRecord(edit_.data());
  blobs_.clear();
  const TDataSetState st = State();
  SetState(TDataSetState::dsInsert);
  try {
    for (size_t i = 0; i < values.size() && i < Fields().size(); ++i) {
      if (Fields()[i]->FieldNo() - 1 >= fieldCount_) continue;
      PutValue(edit_.data(), *Fields()[i], values[i]);
    }
    CheckRequired(edit_.data());
    // Unlike InternalPost, no renumbering is done here, so any equal key in a unique index fails
    // the add.
    CheckUniqueKeys(true, false, "InternalAddRecord");
  } catch (...) {
    SetState(st);
    blobs_.clear();
    throw;
  }
  SetState(st);
  dm_->BeginOperation();
  const int32_t phys = dm_->RecordCount();
  try {
    // Here the record is inserted before its BLOBs are stored, and pending content is dropped if
    // either step fails.
    if (dm_->HasBLOBFields()) dm_->edbAddBLOBRecord();
    dm_->edbInsertRecord(edit_.data(), currentIndex_);
    StoreBlobs(phys);
  } catch (...) {
    dm_->EndOperation();
    blobs_.clear();
    throw;
  }
  dm_->EndOperation();
  Place(phys);
}

void TEdbDataset::AppendRecord(const std::vector<TVariant>& values) {
  // Requires browse mode and a modifiable dataset; afterwards the dataset is neither at BOF nor at
  // EOF and observers are told the whole dataset changed.
  CheckBrowseMode();
  if (!GetCanModify()) DatabaseError("Cannot modify a read-only dataset");
  InternalAddRecord(values);
  SetBofEof(false, false);
  NotifyObservers(TDataEvent::deDataSetChange);
}

void TEdbDataset::InternalDelete() {
  Guard g(edbSessionMutex());
  if (info_.ReadOnly) Fail("Error in TEdbDataSet.InternalDelete - table is read only.");
  if (!dm_) Fail("Error in TEdbDataSet.InternalDelete - table is not open.");
  std::lock_guard tableLock(dm_->Lock());
  Fresh();
  // Deletes the record at the current list position, which must exist.
  if (list_.empty() || pos_ < 0) Fail("Error in TEdbDataSet.InternalDelete - no records in table.");
  const int32_t phys = list_[static_cast<size_t>(pos_)];
  dm_->BeginOperation();
  try {
    // The BLOB record is removed before the record itself.
    if (dm_->HasBLOBFields()) dm_->edbDeleteBLOBRecord(phys);
    dm_->edbDeleteRecord(currentIndex_, phys);
  } catch (...) {
    dm_->EndOperation();
    throw;
  }
  dm_->EndOperation();
  // The position stays, clamped to the new count.
  hasCur_ = false;
  const int32_t keep = pos_;
  Rebuild();
  pos_ = std::min(keep, static_cast<int32_t>(list_.size()) - 1);
  if (pos_ >= 0) Load(); else ClearCurrent();
  blobs_.clear();
}

// --- bookmarks -------------------------------------------------------------------------------

TBookmark TEdbDataset::InternalGetBookmark() {
  Guard g(edbSessionMutex());
  // A bookmark is 8 bytes holding the current record id in the first four, least significant
  // first: id 258 gives 02 01 00 00 00 00 00 00. With no current record it is empty.
  TBookmark b(8, 0);
  if (!hasCur_) return {};
  const uint32_t id = static_cast<uint32_t>(curId_);
  for (int i = 0; i < 4; ++i) b[static_cast<size_t>(i)] = static_cast<uint8_t>(id >> (8 * i));
  return b;
}

namespace {
int32_t BookmarkId(const TBookmark& b) {
  uint32_t id = 0;
  // Reads up to four bytes in the same order; a shorter bookmark gives a partial id and an empty
  // one gives 0.
  for (size_t i = 0; i < 4 && i < b.size(); ++i) id |= static_cast<uint32_t>(b[i]) << (8 * i);
  return static_cast<int32_t>(id);
}
}  // namespace

void TEdbDataset::InternalGotoBookmark(const TBookmark& bookmark) {
  Guard g(edbSessionMutex());
  CheckOpen("InternalGotoBookmark");
  Fresh();
  const int32_t p = PositionOfId(BookmarkId(bookmark));
  const int32_t count = static_cast<int32_t>(list_.size());
  // A bookmarked record that is no longer visible leaves the dataset on the first record when the
  // list is not empty; with an empty list pos_ is -1 and cur_ is left as it was.
  pos_ = p < 0 ? -1 : std::min(p, count - 1);
  if (pos_ >= 0) Load();
  else if (count > 0) { pos_ = 0; Load(); }
}

bool TEdbDataset::BookmarkValid(const TBookmark& bookmark) {
  Guard g(edbSessionMutex());
  // A bookmark needs at least the four id bytes, and is valid only while its record is in the
  // current list.
  if (!dm_ || bookmark.size() < 4) return false;
  Fresh();
  return PositionOfId(BookmarkId(bookmark)) >= 0;
}

int TEdbDataset::CompareBookmarks(const TBookmark& a, const TBookmark& b) {
  // Empty bookmarks sort first, and two empty ones are equal.
  if (a.empty() && b.empty()) return 0;
  if (a.empty()) return -1;
  if (b.empty()) return 1;
  // Ids compare as unsigned numbers, so the order follows record ids and not list positions: id -1
  // (0xFFFFFFFF) sorts after 5.
  const uint32_t x = static_cast<uint32_t>(BookmarkId(a)), y = static_cast<uint32_t>(BookmarkId(b));
  return x == y ? 0 : (x > y ? 1 : -1);
}

// --- index choice ------------------------------------------------------------------------------

void TEdbDataset::SelectIndex(int32_t index) {
  // The master key is recomputed for the new index before Rebuild uses it.
  currentIndex_ = index;
  // Range bounds and the master key are images of the old index's fields.
  rangeActive_ = false;
  ComputeMasterKey();
  Rebuild();
}

void TEdbDataset::SetIndexName(const std::string& name) {
  Guard g(edbSessionMutex());
  // While closed only the name is stored, to be resolved at open; a non-empty name clears the
  // field names so only one of the two chooses the index.
  if (!Active() || !dm_) {
    indexName_ = name;
    if (!name.empty()) indexFieldNames_.clear();
    return;
  }
  CheckBrowseMode();
  int32_t index = 0;
  // An empty name selects index 0; an unknown name fails and leaves the current index in place.
  if (!name.empty()) {
    index = dm_->FindIndex(name);
    if (index < 0) Fail("Error in TEdbDataSet.OpenIndex - index \"" + name + "\" not found!");
  }
  indexName_ = name;
  indexFieldNames_.clear();
  SelectIndex(index);
  NotifyObservers(TDataEvent::deDataSetChange);
}

void TEdbDataset::SetIndexFieldNames(const std::string& names) {
  Guard g(edbSessionMutex());
  if (!Active() || !dm_) {
    indexFieldNames_ = names;
    if (!names.empty()) indexName_.clear();
    return;
  }
  CheckBrowseMode();
  int32_t index = 0;
  if (!names.empty()) {
    // Unlike InternalOpen, only the "*" form of the lookup is tried here.
    index = dm_->IndexForFields(names, "*", true);
    if (index < 0) Fail("Index for fields \"" + names + "\" does not exist.");
  }
  indexFieldNames_ = names;
  indexName_.clear();
  SelectIndex(index);
  NotifyObservers(TDataEvent::deDataSetChange);
}

std::vector<TEdbIndexDef> TEdbDataset::IndexDefs() {
  Guard g(edbSessionMutex());
  if (!dm_) return {};
  return dm_->IndexDefs();
}

// --- Locate and Lookup ----------------------------------------------------------------------------

int32_t TEdbDataset::Search(const std::string& keyFields, const TVariant& keyValues, bool ci, bool partial,
                            bool* nullKey, int32_t* position) {
  *nullKey = false;
  if (position) *position = -1;
  const auto names = SplitFieldList(keyFields);
  if (names.empty()) return -1;
  const TRecordLayout& l = dm_->RecordLayout();
  std::vector<uint8_t> img(static_cast<size_t>(dm_->RecordSize()));
  dm_->InitRecord(img.data());
  std::vector<int32_t> fns;
  for (size_t i = 0; i < names.size(); ++i) {
    const int32_t fn = dm_->InternalGetFieldNo(names[i], true);
    fns.push_back(fn);
    TVariant v;
    // An array supplies one value per field in order; a single value goes to the first field only,
    // leaving the others null.
    if (keyValues.IsArray()) {
      const auto& arr = keyValues.AsArray();
      if (i < arr.size()) v = arr[i];
    } else if (i == 0) {
      v = keyValues;
    }
    if (v.IsNull()) {
      // A null value for the last key field is reported through nullKey and matches nothing; a
      // null inner value leaves the field null in the image.
      if (i + 1 == names.size()) { *nullKey = true; return -1; }
      continue;  // a null inner key matches NULL
    }
    // Every value goes through text and is parsed back into the field's type, so a value the type
    // cannot parse fails with a message.
    const std::string text = VariantToKeyText(v);
    // The value image of the field's type.
    if (fn < 0) {
      int64_t id = 0;
      if (!TextToInt64(text, id)) Fail("'" + text + "' is not a valid integer value");
      // Ids outside this range match no record.
      if (id < INT32_MIN || id > UINT32_MAX) return -1;
      SetRecordId(img.data(), l, static_cast<int32_t>(id));
      continue;
    }
    const TFieldHeader& f = dm_->Fields()[static_cast<size_t>(fn)];
    using enum TFieldType;
    switch (f.FieldType) {
      case ftString: SetStringField(img.data(), l, fn, f, text); break;
      case ftWideString: SetWideStringField(img.data(), l, fn, f, Cp1252ToUtf16(text)); break;
      case ftSmallint: case ftInteger: case ftWord: case ftAutoInc: case ftLargeint: {
        int64_t n = 0;
        if (!TextToInt64(text, n)) Fail("'" + text + "' is not a valid integer value");
        // A value the field cannot hold matches no record (instead of a wrapped one).
        int64_t lo = INT32_MIN, hi = INT32_MAX;
        // Each integer type gets its own range: a Smallint key of 40000 returns -1 instead of
        // storing a wrapped value.
        if (f.FieldType == ftSmallint) { lo = INT16_MIN; hi = INT16_MAX; }
        else if (f.FieldType == ftWord) { lo = 0; hi = UINT16_MAX; }
        else if (f.FieldType == ftLargeint) { lo = INT64_MIN; hi = INT64_MAX; }
        if (n < lo || n > hi) return -1;
        SetIntField(img.data(), l, fn, f, n);
        break;
      }
      case ftFloat: case ftCurrency: case ftBCD: {
        double d = 0;
        if (!TextToFloat(text, d)) Fail("'" + text + "' is not a valid floating point value");
        SetFloatField(img.data(), l, fn, f, d);
        break;
      }
      case ftDate: case ftTime: case ftDateTime: {
        auto dt = TextToDateTime(text);
        if (!dt) Fail("'" + text + "' is not a valid date and time");
        const double d = *dt;
        if (f.FieldType == ftDate) SetIntField(img.data(), l, fn, f, static_cast<int64_t>(std::trunc(d)) + kDateDelta);
        else if (f.FieldType == ftTime)
          SetIntField(img.data(), l, fn, f, static_cast<int64_t>(std::round(std::fabs(d - std::trunc(d)) * kMSecsPerDay)));
        else SetFloatField(img.data(), l, fn, f, DateTimeToMSecs(d));
        break;
      }
      case ftBoolean: {
        std::string t = text;
        for (auto& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // Only the text "true", in any case, is true; every other text is stored as false.
        SetIntField(img.data(), l, fn, f, t == "true" ? 1 : 0);
        break;
      }
      default: break;  // BLOB and byte fields are not searchable; they match NULL only
    }
  }
  const TKeyComparer& cmp = dm_->Comparer();
  // Compares one field at a time, with partial and case-insensitive matching as requested.
  const TKeyMode mode{1, true, partial, ci};
  std::vector<uint8_t> rec(img.size());
  auto matchesAll = [&](const uint8_t* r) {
    for (int32_t fn : fns)
      if (cmp.CompareField(r, img.data(), fn, ci, mode) != 0) return false;
    return true;
  };
  // One key field with no index to serve it: walk the list.
  if (fns.size() == 1 && dm_->IndexForFields(names[0], "", !ci) < 0) {
    for (int32_t phys : list_) {
      dm_->ReadRecord(phys, rec.data());
      if (matchesAll(rec.data())) return phys;
    }
    return -1;
  }
  // The most selective key field, then the candidates it yields.
  std::vector<int32_t> best;
  TEdbDataManager::TMatchSource bestSource;
  bool have = false;
  // Matching stops once a field yields at most a twentieth of the records: with 1000 records, 50
  // candidates or fewer end the loop.
  const size_t small = static_cast<size_t>(std::max(0, dm_->RecordCount() / 20));
  for (int32_t fn : fns) {
    TEdbDataManager::TMatchSource source;
    auto m = dm_->MatchedRecords(fn, TMatchOperator::Equal, img.data(), partial, ci, &source);
    if (!have || m.size() < best.size()) {
      best = std::move(m);
      bestSource = source;
      have = true;
    }
    if (best.size() <= small) break;
  }
  // When the current index served the candidates of an unrestricted list,
  // the position of the record found is known without another search.
  auto knownPosition = [&](int32_t phys) {
    if (!position || bestSource.index != currentIndex_ || Restricted()) return;
    const auto it = std::find(best.begin(), best.end(), phys);
    // Reads the candidates as consecutive index entries starting at bestSource.first; the position
    // is trusted only when list_ holds phys there.
    const size_t p = static_cast<size_t>(bestSource.first) + static_cast<size_t>(it - best.begin());
    if (it != best.end() && p < list_.size() && list_[p] == phys) *position = static_cast<int32_t>(p);
  };
  std::vector<int32_t> candidates;
  const bool restricted = Restricted();
  for (int32_t phys : best) {
    // Candidates hidden by the restriction are skipped before any record is read.
    if (restricted && (phys >= static_cast<int32_t>(visible_.size()) || !visible_[static_cast<size_t>(phys)])) continue;
    dm_->ReadRecord(phys, rec.data());
    if (matchesAll(rec.data())) candidates.push_back(phys);
  }
  if (candidates.empty()) return -1;
  // Among many candidates the one with the lowest list position wins; among up to nine, the key
  // comparison on the current index picks the earliest, the first candidate winning ties.
  if (candidates.size() > 9) {
    int32_t bestPhys = -1, bestPos = 0;
    for (int32_t phys : candidates) {
      const int32_t p = PositionOfPhys(phys);
      if (p >= 0 && (bestPhys < 0 || p < bestPos)) { bestPhys = phys; bestPos = p; }
    }
    return bestPhys;
  }
  const TIndexHeader& ih = dm_->IndexHeaderAt(currentIndex_);
  int32_t bestPhys = candidates[0];
  std::vector<uint8_t> bestRec(img.size());
  dm_->ReadRecord(bestPhys, bestRec.data());
  for (size_t i = 1; i < candidates.size(); ++i) {
    dm_->ReadRecord(candidates[i], rec.data());
    if (cmp.Compare(rec.data(), bestRec.data(), ih) < 0) {
      bestPhys = candidates[i];
      bestRec = rec;
    }
  }
  knownPosition(bestPhys);
  return bestPhys;
}

bool TEdbDataset::Locate(const std::string& keyFields, const TVariant& keyValues, TLocateOptions options) {
  Guard g(edbSessionMutex());
  CheckActive();
  // GetRecordCount also refreshes the list, and an empty list ends the call before any search.
  if (GetRecordCount() <= 0) return false;
  std::lock_guard tableLock(dm_->Lock());
  bool nullKey = false;
  int32_t known = -1;
  const int32_t phys = Search(keyFields, keyValues, (options & loCaseInsensitive) != 0,
                              (options & loPartialKey) != 0, &nullKey, &known);
  if (phys < 0) return false;
  // The position from Search saves a lookup; a visible match with no list position is reported as
  // a failure.
  const int32_t p = known >= 0 ? known : PositionOfPhys(phys);
  if (p < 0)
    Fail("TEdbDataSet.SetTablePositionByPhysRecNo - record not found, physRecNo = " + std::to_string(phys) +
         ", result = " + std::to_string(p) + ", recCount = " + std::to_string(list_.size()));
  if (IsEditState(State())) {
    // A pending edit stays pending; only the browse position moves.
    pos_ = p;
    dm_->ReadRecord(phys, cur_.data());
    curId_ = GetRecordId(cur_.data(), dm_->RecordLayout());
    hasCur_ = true;
  } else {
    pos_ = p;
    Load();
  }
  // A successful Locate leaves the dataset at neither BOF nor EOF and tells observers it scrolled.
  SetBofEof(false, false);
  NotifyObservers(TDataEvent::deDataSetScroll);
  return true;
}

// Looks a record up case-sensitively and on whole keys without moving the position. One result
// field gives its value; several give an array of values in the listed order; no match gives null.
TVariant TEdbDataset::Lookup(const std::string& keyFields, const TVariant& keyValues, const std::string& resultFields) {
  Guard g(edbSessionMutex());
  CheckActive();
  if (GetRecordCount() <= 0) return TVariant();
  std::lock_guard tableLock(dm_->Lock());
  bool nullKey = false;
  const int32_t phys = Search(keyFields, keyValues, false, false, &nullKey);
  if (phys < 0) return TVariant();
  const auto fields = ResolveFieldList(resultFields);
  std::vector<uint8_t> rec(static_cast<size_t>(dm_->RecordSize()));
  dm_->ReadRecord(phys, rec.data());
  // The record number is passed so BLOB result fields are read from the table.
  if (fields.size() == 1) return ValueFromImage(*fields[0], rec.data(), phys);
  TVariantArray out;
  for (TField* f : fields) out.push_back(ValueFromImage(*f, rec.data(), phys));
  return TVariant(std::move(out));
}

}  // namespace gl::edb

namespace gl::edb {

// --- ranges, master-detail link, keys, find ---------------------------------------------------------

std::vector<uint8_t> TEdbDataset::KeyImage(const std::vector<TVariant>& values, bool nilTexts, int32_t* count) {
  std::vector<uint8_t> img(static_cast<size_t>(dm_->RecordSize()));
  dm_->InitRecord(img.data());  // every field NULL
  const TIndexHeader& ih = dm_->IndexHeaderAt(currentIndex_);
  const int32_t n = std::min(static_cast<int32_t>(values.size()), ih.FieldCount());
  for (int32_t i = 0; i < n; ++i) {
    const TVariant& v = values[static_cast<size_t>(i)];
    if (nilTexts ? IsNilText(v) : v.IsNull()) continue;
    const int32_t fn = ih.FieldNumbers[static_cast<size_t>(i)];
    // A key field number below 0 is the record-id column, which is set directly.
    if (fn < 0) {
      SetRecordId(img.data(), dm_->RecordLayout(), v.AsInteger());
      continue;
    }
    for (const auto& f : Fields())
      if (f->FieldNo() - 1 == fn) PutValue(img.data(), *f, v);
  }
  *count = n;
  return img;
}

void TEdbDataset::SetRange(const std::vector<TVariant>& low, const std::vector<TVariant>& high) {
  Guard g(edbSessionMutex());
  CheckBrowseMode();
  CheckOpen("SetRange");
  // Range bounds accept nil texts such as "NULL" as null, unlike the master key.
  rangeLow_ = KeyImage(low, true, &rangeLowCount_);
  rangeHigh_ = KeyImage(high, true, &rangeHighCount_);
  // The range applies from here until CancelRange, an index change or the next open.
  rangeActive_ = true;
  Rebuild();
  First();
  NotifyObservers(TDataEvent::deDataSetChange);
}

void TEdbDataset::CancelRange() {
  Guard g(edbSessionMutex());
  CheckBrowseMode();
  CheckOpen("CancelRange");
  rangeActive_ = false;
  Rebuild();
  First();
  NotifyObservers(TDataEvent::deDataSetChange);
}

void TEdbDataset::ComputeMasterKey() {
  masterActive_ = false;
  // With no cursor, no master or a blank field list the link is off.
  if (!dm_ || !master_ || IsBlankText(masterFields_)) return;
  std::vector<TVariant> values;
  for (const auto& name : SplitFieldList(masterFields_))
    values.push_back(master_->Active() ? master_->FieldByName(name).Value() : TVariant());
  masterKey_ = KeyImage(values, false, &masterCount_);
  // The link is active only when at least one key field was paired with a value.
  masterActive_ = masterCount_ > 0;
}

void TEdbDataset::SetMasterLink(TDataSet* master, const std::string& masterFields) {
  Guard g(edbSessionMutex());
  master_ = master;
  masterFields_ = masterFields;
  // While the dataset is closed the link is only stored; InternalOpen computes the key from it.
  if (Active()) ApplyMasterLink();
}

void TEdbDataset::ApplyMasterLink() {
  Guard g(edbSessionMutex());
  CheckBrowseMode();
  CheckOpen("ApplyMasterLink");
  ComputeMasterKey();
  Rebuild();
  First();
  NotifyObservers(TDataEvent::deDataSetChange);
}

void TEdbDataset::SetKey() {
  Guard g(edbSessionMutex());
  CheckBrowseMode();
  CheckOpen("SetKey");
  // The key buffer starts as an empty record with every field null and no key field counted;
  // SetFieldValue fills it until GotoKey.
  keyBuf_.assign(static_cast<size_t>(dm_->RecordSize()), 0);
  dm_->InitRecord(keyBuf_.data());
  keyFieldCount_ = 0;
  SetState(TDataSetState::dsSetKey);
}

bool TEdbDataset::GotoKey() {
  Guard g(edbSessionMutex());
  if (State() != TDataSetState::dsSetKey) Fail("Error in TEdbDataSet.GotoKey - dataset is not in set-key state.");
  // The set-key state ends here even when no record is found.
  SetState(TDataSetState::dsBrowse);
  std::lock_guard tableLock(dm_->Lock());
  Fresh();
  if (keyFieldCount_ == 0) return false;
  const int32_t n = static_cast<int32_t>(list_.size());
  // Finds the first list position whose leading keyFieldCount_ fields are >= the key typed, then
  // checks those fields are equal.
  const int32_t p = KeyLowerBound(list_, n, keyBuf_.data(), keyFieldCount_, false);
  if (p >= n) return false;
  std::vector<uint8_t> rec(static_cast<size_t>(dm_->RecordSize()));
  dm_->ReadRecord(list_[static_cast<size_t>(p)], rec.data());
  const TKeyMode mode{keyFieldCount_, true, false, false};
  if (dm_->Comparer().Compare(rec.data(), keyBuf_.data(), dm_->IndexHeaderAt(currentIndex_), mode) != 0) return false;
  pos_ = p;
  Load();
  SetBofEof(false, false);
  NotifyObservers(TDataEvent::deDataSetScroll);
  return true;
}

bool TEdbDataset::FindFrom(bool restart, bool forward) {
  Guard g(edbSessionMutex());
  CheckBrowseMode();
  CheckOpen("FindRecord");
  std::lock_guard tableLock(dm_->Lock());
  Fresh();
  // The find program: the Filter text, compiled apart from the list's filter.
  std::vector<uint8_t> bits;
  // The Filter text is evaluated on its own even while Filtered is off; a blank text accepts every
  // record.
  const bool all = IsBlankText(Filter());
  if (!all) bits = TSearchParser(*dm_, Filter(), FilterOptions()).Evaluate();
  const int32_t n = static_cast<int32_t>(list_.size());
  const int32_t step = forward ? 1 : -1;
  // A restart begins at the first or last list position; otherwise the search starts one step from
  // the current position, so a dataset with no position starts at 0 going forward.
  int32_t p = restart ? (forward ? 0 : n - 1) : pos_ + step;
  for (; p >= 0 && p < n; p += step) {
    const auto phys = static_cast<size_t>(list_[static_cast<size_t>(p)]);
    // Records past the program's result are treated as not matching.
    if (!all && (phys >= bits.size() || !bits[phys])) continue;
    pos_ = p;
    Load();
    SetBofEof(false, false);
    NotifyObservers(TDataEvent::deDataSetScroll);
    return true;
  }
  return false;
}

bool TEdbDataset::FindFirst() {
  // With this option set and filtering off, the find methods act as plain First, Next, Prior and
  // Last; FindLast reports !Bof(), as FindPrior does.
  if (bdeLikeFilter_ && !Filtered()) { First(); return !Eof(); }
  return FindFrom(true, true);
}

bool TEdbDataset::FindNext() {
  if (bdeLikeFilter_ && !Filtered()) { Next(); return !Eof(); }
  return FindFrom(false, true);
}

bool TEdbDataset::FindPrior() {
  if (bdeLikeFilter_ && !Filtered()) { Prior(); return !Bof(); }
  return FindFrom(false, false);
}

bool TEdbDataset::FindLast() {
  if (bdeLikeFilter_ && !Filtered()) { Last(); return !Bof(); }
  return FindFrom(true, false);
}

}  // namespace gl::edb
