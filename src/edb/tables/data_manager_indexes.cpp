// TEdbDataManager: index headers and arrays — reading and writing the index
// file, building, maintenance, searches and the published index definitions.
//
// Readings and mends:
//  - CaseInsensitiveAll is 1 exactly when the options contain
//    case-insensitive, DescendingAll exactly when they contain descending;
//    Options keeps the options as given.
//  - Automatic indexes are created field by field: "@" + field, then
//    "@@" + field for a text field, before the next field.
//  - An index is marked built only when its build has finished, so a build
//    that fails part-way leaves it not built (never a partly sorted array that
//    searches would trust).
//  - Arrays read from an index file are checked in one linear pass at open:
//    each must be a permutation of the records in order under this machine's
//    collation. One that is not (a table written under another sort order, or
//    a damaged file) is rebuilt in memory; the file is rewritten only when the
//    table changes, as usual.
#include <algorithm>
#include <cstring>

#include "dataset/errors.h"
#include "edb/core/tbl_exception.h"
#include "edb/tables/data_manager.h"

namespace gl::edb {
namespace {

// Each error raised in this file is an EDatabaseError carrying only the message text.
[[noreturn]] void Fail(const std::string& message) { throw EDatabaseError(message); }

// Strips every byte with code 32 or below (space and control characters) from both ends, so an
// all-blank string becomes empty.
std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= 32) ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32) --e;
  return s.substr(b, e - b);
}

}  // namespace

// Splits a name list on ';' or ',', trimming each piece and dropping empty ones; the appended ';'
// flushes the last piece, so "A, B;;C" gives A, B and C.
std::vector<std::string> TEdbDataManager::SplitNames(const std::string& list) const {
  std::vector<std::string> out;
  std::string cur;
  for (char c : list + ";") {
    if (c == ';' || c == ',') {
      std::string t = Trim(cur);
      if (!t.empty()) out.push_back(std::move(t));
      cur.clear();
    } else {
      cur += c;
    }
  }
  return out;
}

// Names are matched under the table's collation and the first match wins; -1 means no index has
// that name.
int32_t TEdbDataManager::FindIndex(const std::string& name) const {
  std::lock_guard lock(mutex_);
  for (size_t i = 0; i < indexes_.size(); ++i)
    if (collation_.CompareText(indexes_[i].header.Name, name) == 0) return static_cast<int32_t>(i);
  return -1;
}

// Field number -1 is the auto-increment column and is always accepted; otherwise only the field
// type codes 1 through 11, 24 and 25 can be keys, and an out-of-range number cannot.
bool TEdbDataManager::IsKeyType(int32_t fieldNo) const {
  if (fieldNo == -1) return true;
  if (fieldNo < 0 || fieldNo >= static_cast<int32_t>(fields_.size())) return false;
  const int t = static_cast<int>(fields_[static_cast<size_t>(fieldNo)].FieldType);
  return (t >= 1 && t <= 11) || t == 24 || t == 25;
}

// Checks run in this order: empty name, empty field list, duplicate index name, then per field an
// unknown name (InternalGetFieldNo gives -2, raised as error 1067) or a non-key type.
TIndexHeader TEdbDataManager::MakeIndexHeader(const std::string& name, const std::string& fields,
                                               const std::string& ciFields, const std::string& descFields,
                                               uint8_t options) const {
  if (name.empty()) Fail("Error in TEdbDataManager.InternalAddIndex - name is empty.");
  const auto names = SplitNames(fields);
  if (names.empty()) Fail("Error in TEdbDataManager.InternalAddIndex - empty field name list");
  if (FindIndex(name) >= 0) Fail("Error in TEdbDataManager.InternalAddIndex - index \"" + name + "\" already exists!");
  const auto ci = SplitNames(ciFields);
  const auto desc = SplitNames(descFields);
  auto contains = [&](const std::vector<std::string>& list, const std::string& n) {
    return std::any_of(list.begin(), list.end(), [&](const std::string& x) { return collation_.CompareText(x, n) == 0; });
  };
  TIndexHeader h;
  h.Name = name;
  for (const auto& n : names) {
    const int32_t fn = InternalGetFieldNo(n, false);
    if (fn == -2) throw ETblException::CreateFmt(1067, "", {n});
    if (!IsKeyType(fn)) Fail("Error in TEdbDataManager.InternalAddIndex - unsupported field type!");
    h.FieldNumbers.push_back(fn);
  }
  // The option flags apply to every field, while the per-field lists pick out single fields: with
  // fields "A;B", descending "B" and no options, A sorts up and B sorts down; case folding is only
  // ever set on text fields.
  for (int32_t i = 0; i < h.FieldCount(); ++i) {
    const int32_t fn = h.FieldNumbers[static_cast<size_t>(i)];
    const bool down = (options & ixDescending) || contains(desc, names[static_cast<size_t>(i)]);
    const bool isText = fn >= 0 && IsTextType(fields_[static_cast<size_t>(fn)].FieldType);
    const bool ci1 = isText && ((options & ixCaseInsensitive) || contains(ci, names[static_cast<size_t>(i)]));
    h.SetBits(i, !down, ci1);
  }
  h.CaseInsensitiveAll = (options & ixCaseInsensitive) ? 1 : 0;
  h.DescendingAll = (options & ixDescending) ? 1 : 0;
  h.Options = options;
  return h;
}

// The new index is appended not built and with no array; callers must build it before it is
// searched.
void TEdbDataManager::AddIndexHeader(TIndexHeader header) {
  TIndex idx;
  idx.header = std::move(header);
  indexes_.push_back(std::move(idx));
}

// The index is built at once, and if the build throws it is popped again, so a failed add leaves
// the index list as it was; the file is written only when save is set.
void TEdbDataManager::InternalAddIndex(const std::string& name, const std::string& fields,
                                       const std::string& caseInsensitiveFields, const std::string& descendingFields,
                                       uint8_t options, bool save) {
  std::lock_guard lock(mutex_);
  AddIndexHeader(MakeIndexHeader(name, fields, caseInsensitiveFields, descendingFields, options));
  try {
    EnsureIndexBuilt(IndexCount() - 1);
  } catch (...) {
    indexes_.pop_back();
    throw;
  }
  if (save) WriteIndexFile();
}

// Returns the former position of the removed index. When the erase leaves no index at all, it
// raises after the removal and the file is not written.
int32_t TEdbDataManager::DeleteIndex(const std::string& name, bool save) {
  std::lock_guard lock(mutex_);
  if (!opened_) Fail("Error in TEdbDataManager.DeleteIndex - table is not opened.");
  if (name.empty()) Fail("Error in TEdbDataManager.DeleteIndex - name is empty.");
  const int32_t i = FindIndex(name);
  if (i < 0) Fail("Error in TEdbDataManager.DeleteIndex - index \"" + name + "\" doesn't exist!");
  indexes_.erase(indexes_.begin() + i);
  if (indexes_.empty()) Fail("TEdbDataManager.DeleteIndex - last index deleted!");
  if (save) WriteIndexFile();
  return i;
}

// The auto-increment index is created first and is unique; the field loop then runs over a copy of
// fields_, skips bytes and BLOB fields, and skips names that already exist.
void TEdbDataManager::CreateDefaultIndexes(bool autoIndexes) {
  InternalAddIndex("@" + header_.AutoIncName, header_.AutoIncName, "", "", ixUnique, false);
  if (!autoIndexes) return;
  for (const auto& f : std::vector<TFieldHeader>(fields_)) {
    if (f.FieldType == TFieldType::ftBytes || IsBlobType(f.FieldType)) continue;
    if (FindIndex("@" + f.Name) < 0) InternalAddIndex("@" + f.Name, f.Name, "", "", 0, false);
    if (IsTextType(f.FieldType) && FindIndex("@@" + f.Name) < 0)
      InternalAddIndex("@@" + f.Name, f.Name, "", "", ixCaseInsensitive, false);
  }
}

// --- maintenance rules -------------------------------------------------------------

void TEdbDataManager::NoteModification() {
  // Counts modifications that come less than 1000 ticks after the previous one: changes 200 ticks
  // apart raise burstCount_ by one each, and any gap of 1000 or more resets it to 0.
  const uint32_t now = resources_.TickCount();
  if (haveModTick_ && TicksSince(lastModTick_, now) < 1000)
    ++burstCount_;
  else
    burstCount_ = 0;
  lastModTick_ = now;
  haveModTick_ = true;
}

// Maintenance is allowed for the current index, for any table with more than 10 records, or while
// the burst count is at most 100; only a small table under a long fast burst skips the other
// indexes.
bool TEdbDataManager::MayMaintain(int32_t index, int32_t currentIndex) const {
  return index == currentIndex || header_.RecordCount > 10 || burstCount_ <= 100;
}

// --- searches ------------------------------------------------------------------------

int32_t TEdbDataManager::LowerBound(const TIndex& idx, const uint8_t* rec, const TKeyMode& mode, int32_t n) {
  // Appends in key order (new ids on index 0) land after the last entry:
  // one comparison instead of a search through uncached records.
  if (n > 0 && comparer_.Compare(cache_->GetRecordPtr(idx.array[n - 1]), rec, idx.header, mode) < 0) return n;
  // Binary search for the first array position whose record is not less than rec under the given
  // key mode; lo ends in 0..n.
  int32_t lo = 0, hi = n;
  while (lo < hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    if (comparer_.Compare(cache_->GetRecordPtr(idx.array[mid]), rec, idx.header, mode) < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

// Builds the index on demand, then gives the position at which a record with these key values
// would be inserted under the default key mode.
int32_t TEdbDataManager::InsertPosition(int32_t index, const uint8_t* record) {
  std::lock_guard lock(mutex_);
  EnsureIndexBuilt(index);
  const TIndex& idx = indexes_[static_cast<size_t>(index)];
  return LowerBound(idx, record, TKeyMode{}, idx.array.Count());
}

// Finds where recNo sits in the first n entries of the array (n clamped to the whole array); -1
// for an out-of-range record or when it is absent.
int32_t TEdbDataManager::RecordPosition(int32_t index, int32_t recNo, int32_t n) {
  std::lock_guard lock(mutex_);
  const TIndex& idx = indexes_[static_cast<size_t>(index)];
  if (n < 0 || n > idx.array.Count()) n = idx.array.Count();
  if (recNo < 0 || recNo >= header_.RecordCount) return -1;
  const uint8_t* own = cache_->GetRecordPtr(recNo);
  // LowerBound fetches more records through the same cache while it compares, so the record's own
  // key is compared from a private copy.
  scratch2_.assign(own, own + rec_.RecordSize);
  const int32_t p = LowerBound(idx, scratch2_.data(), TKeyMode{}, n);
  if (p < n && idx.array[p] == recNo) return p;
  // Equal keys can place the record anywhere in a run around p, so the search steps outward one
  // place at a time on both sides: from p=4 it checks 3, 5, 2, 6 and so on until both ends are
  // passed.
  for (int32_t d = 1;; ++d) {
    const bool below = p - d >= 0, above = p + d < n;
    if (!below && !above) break;
    if (below && idx.array[p - d] == recNo) return p - d;
    if (above && idx.array[p + d] == recNo) return p + d;
  }
  return -1;
}

// Returns the first matching position, or the last when last is set. A non-exact search with no
// match returns the insertion point, or the last position when the value sorts after every record;
// an exact miss or an empty table gives -1.
int32_t TEdbDataManager::FindKeyPosition(const uint8_t* value, int32_t index, bool exact, bool last, int32_t m,
                                         bool partial, bool caseInsensitive) {
  std::lock_guard lock(mutex_);
  EnsureIndexBuilt(index);
  const TIndex& idx = indexes_[static_cast<size_t>(index)];
  const TKeyMode mode{m, true, partial, caseInsensitive};
  const int32_t count = header_.RecordCount;
  int32_t p = LowerBound(idx, value, mode, count);
  if (p >= count) return exact || count == 0 ? -1 : count - 1;
  auto equal = [&](int32_t pos) { return comparer_.Compare(cache_->GetRecordPtr(idx.array[pos]), value, idx.header, mode) == 0; };
  if (!equal(p)) return exact ? -1 : p;
  if (last)
    while (p + 1 < count && equal(p + 1)) ++p;
  else
    while (p > 0 && equal(p - 1)) --p;
  return p;
}

// Returns record numbers matching "field op value", taken in index order when a fitting index
// exists and in record order otherwise; source, if given, receives the index used and the first
// equal position.
std::vector<int32_t> TEdbDataManager::MatchedRecords(int32_t fieldNo, TMatchOperator op, const uint8_t* value,
                                                     bool partial, bool caseInsensitive, TMatchSource* source) {
  std::lock_guard lock(mutex_);
  std::vector<int32_t> out;
  if (source) *source = {};
  // A field number outside -1..field count gives an empty result.
  if (fieldNo < -1 || fieldNo >= static_cast<int32_t>(fields_.size())) return out;
  const std::string name = fieldNo < 0 ? header_.AutoIncName : fields_[static_cast<size_t>(fieldNo)].Name;
  TIndexHeader key;
  key.FieldNumbers = {fieldNo};
  key.SetBits(0, true, caseInsensitive);
  const TKeyMode mode{1, true, partial, caseInsensitive};
  // Only indexes whose leading field is this one and that have no descending fields qualify; the
  // case-sensitivity wanted is the opposite of caseInsensitive.
  int32_t served = IsKeyType(fieldNo) ? IndexForFields(name, "", !caseInsensitive) : -1;
  if (served >= 0) {
    // The range search runs the temporary ascending key over the index's
    // array, so the array must be in that order: an index whose first field
    // is descending (DescendingAll) or folds case differently is scanned
    // instead.
    const TIndexHeader& s = indexes_[static_cast<size_t>(served)].header;
    const bool textKey = fieldNo >= 0 && IsTextType(fields_[static_cast<size_t>(fieldNo)].FieldType);
    const bool indexFolds = s.CaseInsensitiveAll == 1 || s.CaseInsensitiveBit(0);
    if (s.Descending(0) || (textKey && indexFolds != caseInsensitive)) served = -1;
  }
  if (served >= 0) {
    // With a usable index, Like and NotLike raise instead of falling back to the scan below.
    if (op == TMatchOperator::Like || op == TMatchOperator::NotLike)
      Fail("TEdbDataSet.GetMatchedRecordsArray - Like operator is not supported in GetMatchedRecordsArray procedure.");
    EnsureIndexBuilt(served);
    const TIndex& idx = indexes_[static_cast<size_t>(served)];
    const int32_t n = header_.RecordCount;
    int32_t lo = 0, hi = n;
    while (lo < hi) {  // first entry not before the value
      const int32_t mid = lo + (hi - lo) / 2;
      if (comparer_.Compare(cache_->GetRecordPtr(idx.array[mid]), value, key, mode) < 0) lo = mid + 1; else hi = mid;
    }
    const int32_t first = lo;
    // The first entry after the value: runs of equal keys are usually short,
    // so gallop forward from the first match before the binary search.
    auto notAfter = [&](int32_t pos) {
      return comparer_.Compare(cache_->GetRecordPtr(idx.array[pos]), value, key, mode) <= 0;
    };
    // Probes at first, first+1, first+3, first+7 and so on until one lies after the value; for an
    // equal run 10..12 it probes 10, 11 and 13, then searches between 11 and 13 and finds after =
    // 13.
    int32_t step = 1;
    while (lo < n && notAfter(lo)) {
      lo = std::min(n, lo + step);
      step *= 2;
    }
    hi = lo;
    // step was doubled after the last probe that still matched, so lo - step/2 is that probe, and
    // the first non-matching entry lies between it and hi.
    lo = std::max(first, lo - step / 2);
    while (lo < hi) {
      const int32_t mid = lo + (hi - lo) / 2;
      if (notAfter(mid)) lo = mid + 1; else hi = mid;
    }
    const int32_t after = lo;
    if (source) *source = {served, first};
    auto take = [&](int32_t a, int32_t b) {
      for (int32_t i = a; i < b; ++i) out.push_back(idx.array[i]);
    };
    // With equal entries in [first, after), each operator takes contiguous slices, for example
    // Less takes [0, first) and NotEqual takes both slices around the equal run.
    switch (op) {
      case TMatchOperator::Equal: take(first, after); break;
      case TMatchOperator::NotEqual: take(0, first); take(after, n); break;
      case TMatchOperator::Less: take(0, first); break;
      case TMatchOperator::LessEqual: take(0, after); break;
      case TMatchOperator::Greater: take(after, n); break;
      case TMatchOperator::GreaterEqual: take(first, n); break;
      default: break;
    }
    return out;
  }
  for (int32_t r = 0; r < header_.RecordCount; ++r) {
    const uint8_t* rec = cache_->GetRecordPtr(r);
    bool match = false;
    // A null field, the auto-increment column or a non-string type yields like = false, so such
    // records never match Like and always match NotLike.
    if (op == TMatchOperator::Like || op == TMatchOperator::NotLike) {
      bool like = false;
      if (fieldNo >= 0 && !IsFieldNull(rec, rec_, fieldNo)) {
        const TFieldHeader& f = fields_[static_cast<size_t>(fieldNo)];
        if (f.FieldType == TFieldType::ftString)
          like = collation_.Like(GetStringField(rec, f), GetStringField(value, f), caseInsensitive);
        else if (f.FieldType == TFieldType::ftWideString)
          like = collation_.Like(GetWideStringField(rec, f), GetWideStringField(value, f), caseInsensitive);
      }
      match = (op == TMatchOperator::Like) == like;
    } else {
      const int c = comparer_.Compare(rec, value, key, mode);
      switch (op) {
        case TMatchOperator::Equal: match = c == 0; break;
        case TMatchOperator::NotEqual: match = c != 0; break;
        case TMatchOperator::Less: match = c < 0; break;
        case TMatchOperator::LessEqual: match = c <= 0; break;
        case TMatchOperator::Greater: match = c > 0; break;
        case TMatchOperator::GreaterEqual: match = c >= 0; break;
        default: break;
      }
    }
    if (match) out.push_back(r);
  }
  return out;
}

// Returns the position, in IndexDefs order, of the first index whose leading fields are the given
// names in order. A descending list of "*" accepts any descending fields; otherwise the descending
// lists must be equal element by element.
int32_t TEdbDataManager::IndexForFields(const std::string& fieldNames, const std::string& descendingFields,
                                        bool caseSensitive) const {
  std::lock_guard lock(mutex_);
  const auto names = SplitNames(fieldNames);
  if (names.empty()) return -1;
  const bool anyDesc = Trim(descendingFields) == "*";
  const auto desc = SplitNames(descendingFields);
  bool allText = true;
  for (const auto& n : names) {
    const int32_t fn = InternalGetFieldNo(n, false);
    if (fn < 0 || !IsTextType(fields_[static_cast<size_t>(fn)].FieldType)) allText = false;
  }
  const auto defs = IndexDefs();
  for (size_t i = 0; i < defs.size(); ++i) {
    const auto fields = SplitNames(defs[i].Fields);
    if (fields.size() < names.size()) continue;
    bool lead = true;
    for (size_t k = 0; k < names.size() && lead; ++k) lead = collation_.CompareText(fields[k], names[k]) == 0;
    if (!lead) continue;
    // The case-insensitive option is compared only when every named field is text, since folding
    // has no effect on other types.
    if (allText && ((defs[i].Options & ixCaseInsensitive) != 0) != !caseSensitive) continue;
    if (!anyDesc) {
      const auto d = SplitNames(defs[i].DescendingFields);
      if (d.size() != desc.size()) continue;
      bool same = true;
      for (size_t k = 0; k < d.size() && same; ++k) same = collation_.CompareText(d[k], desc[k]) == 0;
      if (!same) continue;
    }
    return static_cast<int32_t>(i);
  }
  return -1;
}

// Rebuilds the published definition from each header's bits. With storedOnly, indexes whose names
// start with '@' or '$' are left out.
std::vector<TEdbIndexDef> TEdbDataManager::IndexDefs(bool storedOnly) const {
  std::lock_guard lock(mutex_);
  std::vector<TEdbIndexDef> out;
  for (const auto& idx : indexes_) {
    const TIndexHeader& h = idx.header;
    if (storedOnly && !h.Name.empty() && (h.Name[0] == '@' || h.Name[0] == '$')) continue;
    TEdbIndexDef d;
    d.Name = h.Name;
    auto nameOf = [&](int32_t fn) { return fn < 0 ? header_.AutoIncName : fields_[static_cast<size_t>(fn)].Name; };
    for (int32_t i = 0; i < h.FieldCount(); ++i) {
      const std::string n = nameOf(h.FieldNumbers[static_cast<size_t>(i)]);
      d.Fields += (i ? ";" : "") + n;
      if (h.CaseInsensitiveBit(i)) d.CaseInsensitiveFields += (d.CaseInsensitiveFields.empty() ? "" : ";") + n;
      if (!h.AscendingBit(i)) d.DescendingFields += (d.DescendingFields.empty() ? "" : ";") + n;
    }
    if (h.CaseInsensitiveAll) d.Options |= ixCaseInsensitive;
    if (h.DescendingAll) d.Options |= ixDescending;
    if (h.Options & ixPrimary) d.Options |= ixPrimary;
    // Unique is not reported for an index that starts on the auto-increment column unless that
    // column is visible.
    if ((h.Options & ixUnique) && (header_.AutoIncMode == kAutoIncVisible || h.FieldNumbers[0] != -1))
      d.Options |= ixUnique;
    out.push_back(std::move(d));
  }
  return out;
}

// --- building ----------------------------------------------------------------------

void TEdbDataManager::Progress(double percent, bool start, bool finish) {
  // Each attached dataset that has a progress handler is told; datasets without one are skipped.
  for (auto* ds : datasets_)
    if (ds->Progress) ds->Progress->OnBuildIndexesProgress(*ds, percent, start, finish);
}

// Out-of-range numbers and already built indexes are left alone; otherwise the whole index is
// rebuilt as a single progress slot.
void TEdbDataManager::EnsureIndexBuilt(int32_t index) {
  std::lock_guard lock(mutex_);
  if (index < 0 || index >= IndexCount()) return;
  if (indexes_[static_cast<size_t>(index)].built) return;
  BuildIndex(index, 0, 1);
}

void TEdbDataManager::EnsureAllIndexesBuilt() {
  std::lock_guard lock(mutex_);
  for (int32_t i = 0; i < IndexCount(); ++i) EnsureIndexBuilt(i);
}

// Per-index progress is muted while every index is rebuilt, and the flag is restored even when a
// build throws; only one finishing report follows, and only when there is more than one index.
void TEdbDataManager::RebuildAllIndexes() {
  std::lock_guard lock(mutex_);
  for (auto& idx : indexes_) idx.built = false;
  suppressProgress_ = true;
  try {
    for (int32_t i = 0; i < IndexCount(); ++i) BuildIndex(i, i, IndexCount());
  } catch (...) {
    suppressProgress_ = false;
    throw;
  }
  suppressProgress_ = false;
  if (IndexCount() > 1) Progress(100, false, true);
}

// The array starts as the identity permutation 0..n-1 and is then sorted by the index key; tables
// with 0 or 1 record need no sort.
void TEdbDataManager::BuildIndex(int32_t index, int32_t slot, int32_t count) {
  TIndex& idx = indexes_[static_cast<size_t>(index)];
  idx.built = false;
  const int32_t n = header_.RecordCount;
  idx.array.SetCount(n);
  for (int32_t i = 0; i < n; ++i) idx.array[i] = i;
  if (!suppressProgress_) Progress(0, true, false);
  if (n > 1) SortRange(idx, 0, n - 1, slot, count);
  idx.built = true;
  if (!suppressProgress_) Progress(100, false, true);
}

// A quicksort over array[lo..hi] that compares each record against a copy of the pivot record.
void TEdbDataManager::SortRange(TIndex& idx, int32_t lo, int32_t hi, int32_t slot, int32_t count) {
  const bool report = !suppressProgress_ &&
                      std::any_of(datasets_.begin(), datasets_.end(), [](auto* d) { return d->Progress != nullptr; });
  while (lo < hi) {
    const uint8_t* p = cache_->GetRecordPtr(idx.array[lo + (hi - lo) / 2]);
    pivot_.assign(p, p + rec_.RecordSize);
    int32_t i = lo, j = hi;
    while (i <= j) {
      while (i <= hi && comparer_.Compare(cache_->GetRecordPtr(idx.array[i]), pivot_.data(), idx.header) < 0) ++i;
      while (j >= lo && comparer_.Compare(cache_->GetRecordPtr(idx.array[j]), pivot_.data(), idx.header) > 0) --j;
      if (i <= j) {
        std::swap(idx.array[i], idx.array[j]);
        ++i;
        --j;
      }
    }
    // When the left part still spans the whole range, the partition made no progress, and the sort
    // stops with an error instead of looping.
    if (j - lo >= hi - lo) Fail("TEdbDataManager.BuildIndex - Sorting error");
    // The smaller side recursively, the larger one in this loop: the stack
    // stays logarithmic whatever the keys.
    if (j - lo < hi - i) {
      if (lo < j) SortRange(idx, lo, j, slot, count);
      lo = i;
    } else {
      if (i < hi) SortRange(idx, i, hi, slot, count);
      hi = j;
    }
    if (report) {
      const double n = std::max(1, header_.RecordCount);
      // With count=4, slot=1, hi+1=500 and 1000 records this gives (1/3 + 1/3 * 0.5) * 100 = 50
      // percent; a single index reports (hi+1)/n * 100.
      const double pct = count > 1 ? (slot / double(count - 1) + 1.0 / (count - 1) * (hi + 1) / n) * 100
                                   : (hi + 1) / n * 100;
      Progress(pct, false, false);
    }
  }
}

namespace {
// Largest table read whole for the order check at open.
constexpr int64_t kOrderCheckImageBytes = 64LL << 20;
}  // namespace

// First checks that the array holds each record number 0..n-1 exactly once, using a bitset, then
// that neighbouring entries never compare descending; images, when given, are all records laid out
// contiguously in record order.
bool TEdbDataManager::IndexInOrder(const TIndex& idx, const uint8_t* images) {
  const int32_t n = header_.RecordCount;
  if (idx.array.Count() != n) return false;
  TBitsArray seen(n);
  for (int32_t i = 0; i < n; ++i) {
    const int32_t r = idx.array[i];
    if (r < 0 || r >= n || seen.Test(r)) return false;
    seen.Set(r);
  }
  if (images) {
    const size_t rs = static_cast<size_t>(rec_.RecordSize);
    for (int32_t i = 1; i < n; ++i)
      if (comparer_.Compare(images + rs * static_cast<size_t>(idx.array[i - 1]),
                            images + rs * static_cast<size_t>(idx.array[i]), idx.header) > 0)
        return false;
    return true;
  }
  for (int32_t i = 1; i < n; ++i) {
    const uint8_t* prev = cache_->GetRecordPtr(idx.array[i - 1]);
    // The earlier record is copied to pivot_ before the next cache fetch, so both sides of the
    // comparison stay readable.
    pivot_.assign(prev, prev + rec_.RecordSize);
    if (comparer_.Compare(pivot_.data(), cache_->GetRecordPtr(idx.array[i]), idx.header) > 0) return false;
  }
  return true;
}

// --- index file -----------------------------------------------------------------------

int32_t TEdbDataManager::IndexFileChangeCounter() {
  std::lock_guard lock(mutex_);
  uint8_t b[4];
  // With no index file or fewer than 4 bytes, this returns one less than the table's own counter,
  // so it never equals that counter.
  if (!indexFile_ || indexFile_->ReadAt(0, b, 4) != 4) return header_.ChangeCounter - 1;
  return GetI32(ConstByteSpan(b, 4), 0);
}

// Decodes the index file against the table header. A file that cannot be used, has an unnamed
// index or uses a non-key field is replaced by default indexes (auto indexes when the file held
// more than one '@' name) and rewritten unless the table is read-only.
void TEdbDataManager::ReadIndexFile() {
  std::vector<uint8_t> file(static_cast<size_t>(std::max<int64_t>(0, indexFile_->Size())));
  file.resize(indexFile_->ReadAt(0, file.data(), file.size()));
  TIndexFileContents c = DecodeIndexFile(file, header_.Version, header_.FieldCount, header_.RecordCount,
                                         header_.ChangeCounter);
  bool usable = c.usable;
  if (usable) {
    for (const auto& h : c.headers) {
      if (h.Name.empty()) usable = false;
      for (int32_t fn : h.FieldNumbers)
        if (!IsKeyType(fn)) usable = false;
    }
  }
  indexes_.clear();
  if (!usable) {
    CreateDefaultIndexes(c.atNameCount > 1);
    if (!ReadOnly()) WriteIndexFile();
    return;
  }
  for (auto& h : c.headers) AddIndexHeader(std::move(h));
  // Loaded indexes are first taken as built; an empty table just gets empty arrays, and a file
  // without arrays triggers a full rebuild.
  for (auto& idx : indexes_) idx.built = true;
  if (header_.RecordCount == 0) {
    for (auto& idx : indexes_) idx.array.SetCount(0);
    return;
  }
  if (!c.arraysRead) {
    RebuildAllIndexes();
    return;
  }
  // The order check reads every record once per index; a table of modest
  // size is read in one pass for it instead of record by record.
  std::vector<uint8_t> images;
  const int64_t imageBytes = static_cast<int64_t>(header_.RecordCount) * rec_.RecordSize;
  if (!indexes_.empty() && header_.RecordCount > 1 && imageBytes <= kOrderCheckImageBytes) {
    images.resize(static_cast<size_t>(imageBytes));
    ReadRecordImages(0, header_.RecordCount, images.data());
  }
  // Each array replaces the one in memory and is trusted only after the order check; a failing
  // array is cleared to not built and rebuilt at once.
  for (size_t i = 0; i < indexes_.size(); ++i) {
    indexes_[i].array = std::move(c.arrays[i]);
    if (!IndexInOrder(indexes_[i], images.empty() ? nullptr : images.data())) {
      indexes_[i].built = false;
      EnsureIndexBuilt(static_cast<int32_t>(i));
    }
  }
}

// Does nothing on a closed or read-only table; otherwise the write runs inside Durably after
// CheckUsable.
void TEdbDataManager::WriteIndexFile() {
  std::lock_guard lock(mutex_);
  if (!opened_ || ReadOnly()) return;
  CheckUsable();
  Durably([&] { WriteIndexFileNow(); });
}

void TEdbDataManager::WriteIndexFileNow() {
  std::vector<const TIndexHeader*> headers;
  std::vector<const TIntArray*> arrays;
  for (int32_t i = 0; i < IndexCount(); ++i) {
    const TIndex& idx = indexes_[static_cast<size_t>(i)];
    // Indexes whose names start with '$' are never written; every other index is built first so
    // the file holds full arrays.
    if (!idx.header.Name.empty() && idx.header.Name[0] == '$') continue;
    EnsureIndexBuilt(i);
    headers.push_back(&idx.header);
    arrays.push_back(&idx.array);
  }
  const std::vector<uint8_t> bytes =
      EncodeIndexFile(header_.ChangeCounter, header_.Version, headers, arrays, header_.RecordCount);
  indexFile_->WriteBuffer(0, bytes.data(), bytes.size());
  // The size is set to the encoded length so that no bytes from an older, longer file remain.
  indexFile_->SetSize(static_cast<int64_t>(bytes.size()));
}

}  // namespace gl::edb
