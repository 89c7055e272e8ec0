// Filter expressions on a real table: navigation skips rejected records and
// RecordCount counts the accepted ones.
#include <gtest/gtest.h>

#include "mti_fixture.h"

namespace gl::mti::test {
namespace {

using gl::test::TempDir;

// Each test starts from a fresh level-40 News table holding five rows. Nr runs from 1 to 5 in
// title order.
class FilteredTable : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.file("News.mti");
    CreateTable(path_, NewsSchema(40));
    table_ = OpenTable(path_);
    int nr = 0;
    for (const char* t : {"Abyss", "Doom 3", "Half-Life", "halo", "Quake"}) AppendRow(*table_, t, ++nr);
  }
  // Navigates the cursor, so the list holds only the records the current filter accepts.
  std::vector<std::string> Visible() {
    std::vector<std::string> out;
    for (table_->First(); !table_->Eof(); table_->Next()) out.push_back(table_->FieldByName("Titel").AsString());
    return out;
  }
  TempDir dir_;
  std::string path_;
  std::unique_ptr<TMiniTable> table_;
};

TEST_F(FilteredTable, ExpressionAndOptions) {
  table_->SetFilter("Titel = 'Ha*' or Nr > 4");
  table_->SetFiltered(true);
  // With default options, 'Ha*' is a case-sensitive prefix, so "halo" is left out; "Nr > 4" adds
  // Quake.
  EXPECT_EQ(Visible(), (std::vector<std::string>{"Half-Life", "Quake"}));
  EXPECT_EQ(table_->RecordCount(), 2);
  table_->SetFilterOptions(foCaseInsensitive);
  // Changing the options while filtering is on takes effect on the next navigation, and "halo" now
  // matches.
  EXPECT_EQ(Visible(), (std::vector<std::string>{"Half-Life", "halo", "Quake"}));
  table_->SetFiltered(false);
  EXPECT_EQ(table_->RecordCount(), 5);
}

TEST_F(FilteredTable, HandlerAndExpressionMustBothAccept) {
  table_->SetFilter("Nr >= 2");
  table_->SetOnFilterRecord([](TDataSet& ds) { return ds.FieldByName("Titel").AsString() != "Quake"; });
  table_->SetFiltered(true);
  // A record is shown only when both the expression and the handler accept it. Abyss fails "Nr >=
  // 2" and Quake fails the handler.
  EXPECT_EQ(Visible(), (std::vector<std::string>{"Doom 3", "Half-Life", "halo"}));
}

TEST_F(FilteredTable, BadExpressionIsReported) {
  table_->SetFilter("Titel = ");
  // The bad expression is only reported when filtering is switched on, not at SetFilter.
  EXPECT_THROW(table_->SetFiltered(true), EDatabaseError);
}

}  // namespace
}  // namespace gl::mti::test
