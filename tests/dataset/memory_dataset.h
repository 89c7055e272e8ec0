// A tiny reference engine over a vector of records, so the cursor contract is
// tested once, apart from the real engines. Records keep insertion order;
// Append adds at the end, Insert before the current record.
#pragma once

#include <cstdint>
#include <vector>

#include "dataset/dataset.h"

namespace gl::test {

class MemoryDataset : public TDataSet {
 public:
  explicit MemoryDataset(std::vector<TFieldDef> schema) : schema_(std::move(schema)) {}

  void SetReadOnly(bool v) { readOnly_ = v; }
  // Direct access to the stored rows, for checking what was written.
  size_t StoredCount() const { return rows_.size(); }
  const std::vector<TVariant>& StoredRow(size_t i) const { return rows_[i].values; }
  int postCount = 0;

  bool Locate(const std::string& keyFields, const TVariant& keyValues, TLocateOptions options) override;

 protected:
  void InternalOpen() override;
  void InternalClose() override;
  bool InternalFirst() override;
  bool InternalLast() override;
  bool InternalNext() override;
  bool InternalPrior() override;
  int GetRecordCount() override;
  int GetRecNo() override;
  bool InternalSetRecNo(int recNo) override;
  TVariant GetFieldValue(const TField& field) const override;
  void SetFieldValue(const TField& field, const TVariant& value) override;
  void InternalEdit() override;
  void InternalInsert(bool append) override;
  void InternalPost() override;
  void InternalCancel() override;
  void InternalDelete() override;
  bool GetCanModify() override { return !readOnly_; }
  TBookmark InternalGetBookmark() override;
  void InternalGotoBookmark(const TBookmark& bookmark) override;

 private:
  struct Row {
    uint32_t id;
    std::vector<TVariant> values;
  };
  std::vector<TFieldDef> schema_;
  std::vector<Row> rows_;
  uint32_t nextId_ = 1;
  int current_ = -1;
  int insertAt_ = -1;
  bool readOnly_ = false;
  Row buffer_;
};

}  // namespace gl::test
