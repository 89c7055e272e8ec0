#include "app/issue_tables.h"

#include "dataset/errors.h"

namespace gl::app {
namespace {

// Stands in for the .mti engine until it is linked in: every open fails
// with a message naming the table.
class TUnavailableTable : public TDataSet {
 public:
  bool Locate(const std::string&, const TVariant&, TLocateOptions) override { return false; }

 protected:
  void InternalOpen() override { DatabaseError("Cannot open table \"" + TableName() + "\": no .mti engine in this build"); }
  void InternalClose() override {}
  bool InternalFirst() override { return false; }
  bool InternalLast() override { return false; }
  bool InternalNext() override { return false; }
  bool InternalPrior() override { return false; }
  int GetRecordCount() override { return 0; }
  int GetRecNo() override { return -1; }
  bool InternalSetRecNo(int) override { return false; }
  TVariant GetFieldValue(const TField&) const override { return {}; }
  void SetFieldValue(const TField&, const TVariant&) override {}
  void InternalEdit() override {}
  void InternalInsert(bool) override {}
  void InternalPost() override {}
  void InternalCancel() override {}
  void InternalDelete() override {}
  bool GetCanModify() override { return false; }
  TBookmark InternalGetBookmark() override { return {}; }
  void InternalGotoBookmark(const TBookmark&) override {}
};

std::unique_ptr<TDataSet> DefaultFactory(const std::string& name, const std::string& fileName) {
  auto table = std::make_unique<TUnavailableTable>();
  table->SetName(name);
  table->SetTableName(fileName);
  return table;
}

TIssueTableFactory& Factory() {
  static TIssueTableFactory factory;
  return factory;
}

}  // namespace

std::unique_ptr<TDataSet> NewIssueTable(const std::string& name, const std::string& fileName) {
  if (Factory()) return Factory()(name, fileName);
  return DefaultFactory(name, fileName);
}

void SetIssueTableFactory(TIssueTableFactory factory) { Factory() = std::move(factory); }

}  // namespace gl::app
