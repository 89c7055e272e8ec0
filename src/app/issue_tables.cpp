/*
 * Creates issue tables through a replaceable factory, falling back to read-only TMiniTable
 * components while none is set.
 */
#include "app/issue_tables.h"

#include "mti/mini_table.h"

namespace gl::app {
namespace {

std::unique_ptr<TDataSet> NewMiniTable(const std::string& name, const std::string& fileName) {
  auto table = std::make_unique<mti::TMiniTable>();
  table->SetName(name);
  table->SetReadOnly(true);
  table->SetTableName(fileName);
  return table;
}

TIssueTableFactory& Factory() {
  // Function-local static: built on first use and shared by NewIssueTable and
  // SetIssueTableFactory.
  static TIssueTableFactory factory;
  return factory;
}

}  // namespace

std::unique_ptr<TDataSet> NewIssueTable(const std::string& name, const std::string& fileName) {
  // An empty function tests false, so the default table is made.
  if (Factory()) return Factory()(name, fileName);
  return NewMiniTable(name, fileName);
}

void SetIssueTableFactory(TIssueTableFactory factory) { Factory() = std::move(factory); }

}  // namespace gl::app
