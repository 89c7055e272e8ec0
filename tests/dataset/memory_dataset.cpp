/*
 * Implements TDataSet's engine hooks over a vector of rows. current_ is the 0-based cursor (-1
 * when there is none), and buffer_ is the one record being edited or inserted. Edit copies the
 * current row into buffer_, field writes go only to buffer_, and Post copies it back or inserts it
 * at the position InternalInsert chose, so Cancel has nothing to undo. Each inserted row gets a
 * fresh id that bookmarks encode, which keeps bookmarks valid when rows shift.
 */
#include "dataset/memory_dataset.h"

#include <cctype>

namespace gl::test {
namespace {

std::string Upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

void MemoryDataset::InternalOpen() {
  for (const auto& def : schema_) AddField(def);
  current_ = rows_.empty() ? -1 : 0;
}

void MemoryDataset::InternalClose() { current_ = -1; }

bool MemoryDataset::InternalFirst() {
  current_ = rows_.empty() ? -1 : 0;
  return current_ >= 0;
}

bool MemoryDataset::InternalLast() {
  current_ = static_cast<int>(rows_.size()) - 1;
  return current_ >= 0;
}

bool MemoryDataset::InternalNext() {
  if (current_ + 1 >= static_cast<int>(rows_.size())) return false;
  ++current_;
  return true;
}

bool MemoryDataset::InternalPrior() {
  if (current_ <= 0) return false;
  --current_;
  return true;
}

int MemoryDataset::GetRecordCount() { return static_cast<int>(rows_.size()); }
// RecNo is 1-based; with no rows it is -1.
int MemoryDataset::GetRecNo() { return rows_.empty() ? -1 : current_ + 1; }

bool MemoryDataset::InternalSetRecNo(int recNo) {
  if (recNo < 1 || recNo > static_cast<int>(rows_.size())) return false;
  current_ = recNo - 1;
  return true;
}

TVariant MemoryDataset::GetFieldValue(const TField& field) const {
  size_t i = static_cast<size_t>(field.FieldNo() - 1);
  // While editing or inserting, reads come from buffer_, so a field shows its unposted value.
  if (State() == TDataSetState::dsEdit || State() == TDataSetState::dsInsert) return buffer_.values[i];
  if (current_ < 0) return {};
  return rows_[current_].values[i];
}

void MemoryDataset::SetFieldValue(const TField& field, const TVariant& value) {
  buffer_.values[static_cast<size_t>(field.FieldNo() - 1)] = value;
}

void MemoryDataset::InternalEdit() { buffer_ = rows_[current_]; }

void MemoryDataset::InternalInsert(bool append) {
  buffer_ = Row{0, std::vector<TVariant>(schema_.size())};
  for (size_t i = 0; i < schema_.size(); ++i) {
    if (!schema_[i].defaultExpression.empty()) Fields()[i]->SetAsString(schema_[i].defaultExpression);
  }
  // Append, or Insert with no current row, goes to the end. Otherwise Insert takes the current
  // row's place and pushes that row one down.
  insertAt_ = append || current_ < 0 ? static_cast<int>(rows_.size()) : current_;
}

void MemoryDataset::InternalPost() {
  ++postCount;
  if (State() == TDataSetState::dsInsert) {
    // Ids start at 1 and only grow, so none is reused, even after a delete.
    buffer_.id = nextId_++;
    rows_.insert(rows_.begin() + insertAt_, buffer_);
    current_ = insertAt_;
  } else {
    rows_[current_] = buffer_;
  }
}

void MemoryDataset::InternalCancel() {}

void MemoryDataset::InternalDelete() {
  rows_.erase(rows_.begin() + current_);
  // Deleting the last row moves the cursor to the new last row, or to -1 once the vector is empty.
  if (current_ >= static_cast<int>(rows_.size())) current_ = static_cast<int>(rows_.size()) - 1;
}

TBookmark MemoryDataset::InternalGetBookmark() {
  uint32_t id = rows_[current_].id;
  // The id is packed into four bytes, most significant first; InternalGotoBookmark reassembles it
  // and scans for the matching row.
  return TBookmark{static_cast<uint8_t>(id >> 24), static_cast<uint8_t>(id >> 16), static_cast<uint8_t>(id >> 8),
                   static_cast<uint8_t>(id)};
}

void MemoryDataset::InternalGotoBookmark(const TBookmark& b) {
  uint32_t id = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
  for (size_t i = 0; i < rows_.size(); ++i) {
    if (rows_[i].id == id) {
      current_ = static_cast<int>(i);
      return;
    }
  }
  DatabaseError("The bookmarked record is unavailable or deleted");
}

bool MemoryDataset::Locate(const std::string& keyFields, const TVariant& keyValues, TLocateOptions options) {
  CheckBrowseMode();
  std::vector<TField*> fields = ResolveFieldList(keyFields);
  std::vector<std::string> keys;
  for (size_t i = 0; i < fields.size(); ++i) {
    // A single key field accepts a plain value. Otherwise the value must be an array, with element
    // i paired with field i.
    const TVariant& v = fields.size() == 1 && !keyValues.IsArray() ? keyValues : keyValues.AsArray().at(i);
    keys.push_back(v.AsString());
  }
  // The scan starts at row 0 whatever the cursor position, and a miss leaves the cursor where it
  // was.
  for (size_t r = 0; r < rows_.size(); ++r) {
    bool match = true;
    for (size_t i = 0; i < fields.size() && match; ++i) {
      std::string have = rows_[r].values[fields[i]->FieldNo() - 1].AsString();
      std::string want = keys[i];
      if (options & loCaseInsensitive) {
        have = Upper(have);
        want = Upper(want);
      }
      // Only the last key field, and only if it is text, is matched by prefix. With loPartialKey
      // alone, key "Ha" skips a title starting "ha" and stops on one starting "Ha".
      if ((options & loPartialKey) && i + 1 == fields.size() && IsTextType(fields[i]->DataType()))
        match = have.compare(0, want.size(), want) == 0;
      else
        match = have == want;
    }
    if (match) {
      current_ = static_cast<int>(r);
      SetBofEof(false, false);
      return true;
    }
  }
  return false;
}

}  // namespace gl::test
