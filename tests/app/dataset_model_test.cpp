// The grid model over a dataset: model contract, cursor coupling, and the
// row cache on a large table.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include "app/dataset_model.h"
#include "dataset/memory_dataset.h"

namespace gl::app {
namespace {

// Titles run "Title 1" to "Title N"; System alternates, even i giving "Playstation 2" and odd i
// "Xbox", so row 1 (i = 1) shows "Xbox". The cursor is left on the first record.
std::unique_ptr<test::MemoryDataset> Titles(int count) {
  auto table = std::make_unique<test::MemoryDataset>(
      std::vector<TFieldDef>{{"Titel", TFieldType::ftString, 40}, {"System", TFieldType::ftString, 20}});
  table->Open();
  for (int i = 0; i < count; ++i) {
    table->Append();
    table->FieldByName("Titel").SetAsString("Title " + std::to_string(i + 1));
    table->FieldByName("System").SetAsString(i % 2 ? "Xbox" : "Playstation 2");
    table->Post();
  }
  table->First();
  return table;
}

// Each column is field name, header text and width.
std::vector<TGridColumn> Columns() { return {{"Titel", "Console Title", 171}, {"System", "System", 96}}; }

TEST(DataSetModel, FollowsTheModelContractThroughOpenCloseAndEdits) {
  auto table = Titles(5);
  TDataSetModel model(*table, Columns());
  // Fatal mode makes any breach of the model contract abort the test during the close, reopen,
  // edit and append that follow.
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);

  EXPECT_EQ(model.rowCount(), 5);
  EXPECT_EQ(model.columnCount(), 2);
  EXPECT_EQ(model.headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), "Console Title");
  EXPECT_EQ(model.data(model.index(4, 0), Qt::DisplayRole).toString(), "Title 5");
  EXPECT_EQ(model.data(model.index(1, 1), Qt::DisplayRole).toString(), "Xbox");

  table->Close();
  EXPECT_EQ(model.rowCount(), 0);
  table->Open();
  EXPECT_EQ(model.rowCount(), 5);

  // RecNo counts from 1, so record 2 appears in model row 1.
  table->SetRecNo(2);
  table->Edit();
  table->FieldByName("Titel").SetAsString("Renamed");
  table->Post();
  EXPECT_EQ(model.data(model.index(1, 0), Qt::DisplayRole).toString(), "Renamed");
  table->Append();
  table->FieldByName("Titel").SetAsString("Appended");
  table->Post();
  EXPECT_EQ(model.rowCount(), 6);
}

TEST(DataSetModel, ReadingRowsLeavesTheCursorWhereItWas) {
  auto table = Titles(200);
  TDataSetModel model(*table, Columns());
  // The spy counts cursor moves the model reports: RecNo 7 must arrive once, as row 6.
  QSignalSpy moved(&model, &TDataSetModel::currentRowChanged);
  table->SetRecNo(7);
  ASSERT_EQ(moved.count(), 1);
  EXPECT_EQ(moved.takeFirst().at(0).toInt(), 6);

  // Reading row 150 must neither move the table's cursor from 7 nor emit currentRowChanged.
  EXPECT_EQ(model.data(model.index(150, 0), Qt::DisplayRole).toString(), "Title 151");
  EXPECT_EQ(table->RecNo(), 7);
  EXPECT_EQ(moved.count(), 0) << "reading rows must not look like a cursor move";

  // Setting row 99 moves the table to RecNo 100, the same 0-based versus 1-based offset in the
  // other direction.
  model.SetCurrentRow(99);
  EXPECT_EQ(table->RecNo(), 100);
  EXPECT_EQ(model.CurrentRow(), 99);
}

TEST(DataSetModel, LargeTableReadsOnlyTheBlocksAskedFor) {
  // With 100000 rows, reading rows 50000 to 50029 five times and then row 99999 must cost at most
  // 3 * 64 = 192 record reads, so repeated paints must come from the cache and the model never
  // walks the whole table.
  auto table = Titles(100000);
  TDataSetModel model(*table, Columns());
  EXPECT_EQ(model.rowCount(), 100000);
  // A screenful of rows, painted several times.
  for (int paint = 0; paint < 5; ++paint) {
    for (int row = 50000; row < 50030; ++row) model.data(model.index(row, 0), Qt::DisplayRole);
  }
  EXPECT_EQ(model.data(model.index(99999, 0), Qt::DisplayRole).toString(), "Title 100000");
  EXPECT_LE(model.RecordsRead(), 3 * 64);
  // Moving the cursor keeps the cache; a data change drops it.
  table->SetRecNo(50010);
  model.data(model.index(50001, 0), Qt::DisplayRole);
  EXPECT_LE(model.RecordsRead(), 3 * 64);
}

}  // namespace
}  // namespace gl::app
