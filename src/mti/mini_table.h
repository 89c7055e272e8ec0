// TMiniTable: the cursor component for .mti tables, over one TmtbDBEng.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "dataset/dataset.h"
#include "mti/engine.h"
#include "mti/filter_hook.h"

namespace gl::mti {

class TMiniTable : public TDataSet {
 public:
  TMiniTable();
  ~TMiniTable() override;

  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool v);
  int OpenRetryCount() const { return openRetryCount_; }
  void SetOpenRetryCount(int n) { openRetryCount_ = n; }
  const std::string& IndexName() const { return indexName_; }
  void SetIndexName(const std::string& name);
  const std::string& About() const { return about_; }
  void SetAbout(std::string v) { about_ = std::move(v); }

  bool Locate(const std::string& keyFields, const TVariant& keyValues, TLocateOptions options) override;
  void EmptyTable();

  // Limits the cursor to the records between two keys of the current index;
  // each bound gives values for the index's first key fields in order.
  // "Nil", "NIL", "Null", "NULL" and "" leave a key field null.
  void SetRange(const std::vector<TVariant>& low, const std::vector<TVariant>& high);
  void CancelRange();
  // Master-detail link: the records whose key fields (the current index's
  // first ones) equal the named fields of the master's current record.
  // Call ApplyMasterLink after the master moves.
  void SetMasterLink(TDataSet* master, const std::string& masterFields);
  void ApplyMasterLink();

  bool BookmarkValid(const TBookmark& bookmark) override;

  // The engine behind an open cursor (tools and tests).
  TmtbDBEng* Engine() { return eng_.get(); }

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
  bool GetCanModify() override;
  TBookmark InternalGetBookmark() override;
  void InternalGotoBookmark(const TBookmark& bookmark) override;
  void FilterChanged() override;

 private:
  const std::vector<uint8_t>* BufferForState(int32_t& record) const;
  std::vector<uint8_t> BuildKey(const std::vector<TField*>& fields, const std::vector<TVariant>& values,
                                bool rangeValues);
  void InstallFilter();
  bool EvaluateFilter(int32_t record, const std::vector<uint8_t>& bytes);
  [[noreturn]] void Rethrow(const std::exception& e) const;

  std::unique_ptr<TmtbDBEng> eng_;
  bool readOnly_ = false;
  int openRetryCount_ = 0;
  std::string indexName_;
  std::string about_ = "V5.2";
  std::vector<uint8_t> editBuf_, keyBuf_, filterBuf_;
  int32_t filterRec_ = -1;
  std::unique_ptr<TRecordFilter> expression_;
  TDataSet* master_ = nullptr;
  std::string masterFields_;
};

}  // namespace gl::mti
