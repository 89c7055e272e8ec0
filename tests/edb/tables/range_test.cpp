// Ranges, the master-detail link, key search and the find operations of the
// .edb cursor.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cursor_fixture.h"
#include "edb/core/tbl_exception.h"

namespace gl::edb::test {
namespace {

using Cursor = CursorFixture;
using Strings = std::vector<std::string>;

// Five items, appended out of title order, on a table with a title index.
std::unique_ptr<TEdbTable> OpenByTitle(CursorFixture& f) {
  f.CreateTable("items", CursorFixture::ItemFields(), {{"ByTitel", "Titel", "", "", 0}});
  auto t = f.OpenTable("items");
  const std::vector<std::pair<std::string, int>> rows = {{"d", 4}, {"b", 2}, {"e", 5}, {"a", 1}, {"c", 3}};
  for (const auto& [titel, num] : rows) CursorFixture::AppendItem(*t, titel, num);
  t->SetIndexName("ByTitel");
  return t;
}

TEST_F(Cursor, RangeOnTitleIndex) {
  auto t = OpenByTitle(*this);
  struct Case {
    TVariant low, high;
    Strings titles;
  };
  const std::vector<Case> cases = {
      {TVariant("b"), TVariant("d"), {"b", "c", "d"}},  // both ends included
      {TVariant("d"), TVariant("b"), {}},               // low > high: empty
      {TVariant("c"), TVariant("c"), {"c"}},
      {TVariant("Nil"), TVariant("b"), {"a", "b"}},     // a null low bound starts at the first
      {TVariant("d"), TVariant("zz"), {"d", "e"}},
      {TVariant("bb"), TVariant("cc"), {"c"}},          // bounds between keys
  };
  for (const auto& c : cases) {
    t->SetRange({c.low}, {c.high});
    EXPECT_EQ(Titles(*t), c.titles) << c.low.AsString() << ".." << c.high.AsString();
    EXPECT_EQ(t->RecordCount(), static_cast<int>(c.titles.size()));
  }
  // Navigation inside a range.
  t->SetRange({TVariant("b")}, {TVariant("d")});
  t->Last();
  EXPECT_EQ(t->FieldByName("Titel").AsString(), "d");
  EXPECT_EQ(t->RecNo(), 3);
  t->Prior();
  EXPECT_EQ(t->FieldByName("Titel").AsString(), "c");
  EXPECT_EQ(t->RecNo(), 2);
  EXPECT_FALSE(t->Locate("Titel", TVariant("e"), {}));
  EXPECT_TRUE(t->Locate("Num", TVariant(4), {}));
  EXPECT_EQ(t->RecNo(), 3);
  // A record posted into the range shows up in it; one outside does not.
  AppendItem(*t, "bc", 6);
  AppendItem(*t, "f", 7);
  EXPECT_EQ(Titles(*t), (Strings{"b", "bc", "c", "d"}));
  t->CancelRange();
  EXPECT_EQ(Titles(*t), (Strings{"a", "b", "bc", "c", "d", "e", "f"}));
  // Changing the index drops the range.
  t->SetRange({TVariant("b")}, {TVariant("c")});
  t->SetIndexName("");
  EXPECT_EQ(t->RecordCount(), 7);
}

TEST_F(Cursor, MasterDetailLink) {
  CreateTable("games", {{"Titel", TFieldType::ftString, 40, false}, {"Id", TFieldType::ftAutoInc, 0, false}});
  CreateTable("items", ItemFields(), {{"ByNum", "Num", "", "", 0}});
  auto master = OpenTable("games");
  auto detail = OpenTable("items");
  for (const char* g : {"first", "second", "third"}) {
    master->Append();
    master->FieldByName("Titel").SetAsString(g);
    master->Post();
  }
  // Items of game 1 and 2; none of game 3.
  AppendItem(*detail, "x1", 1);
  AppendItem(*detail, "y2", 2);
  AppendItem(*detail, "z1", 1);
  AppendItem(*detail, "w2", 2);
  detail->SetIndexName("ByNum");
  detail->SetMasterLink(master.get(), "Id");
  struct Case {
    std::string game;
    Strings items;
  };
  const std::vector<Case> cases = {{"first", {"x1", "z1"}}, {"second", {"w2", "y2"}}, {"third", {}}};
  for (const auto& c : cases) {
    ASSERT_TRUE(master->Locate("Titel", TVariant(c.game), {}));
    detail->ApplyMasterLink();
    // Equal keys keep the index's own order; the set is what counts here.
    auto got = Titles(*detail);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.items) << c.game;
    EXPECT_EQ(detail->RecordCount(), static_cast<int>(c.items.size()));
  }
  // A detail record of another master leaves the list when edited.
  ASSERT_TRUE(master->Locate("Titel", TVariant("first"), {}));
  detail->ApplyMasterLink();
  ASSERT_TRUE(detail->Locate("Titel", TVariant("x1"), {}));
  detail->Edit();
  detail->FieldByName("Num").SetAsInteger(3);
  detail->Post();
  EXPECT_EQ(Titles(*detail), (Strings{"z1"}));
  detail->SetMasterLink(nullptr, "");
  EXPECT_EQ(detail->RecordCount(), 4);
}

TEST_F(Cursor, FindWithFilterText) {
  auto t = OpenByTitle(*this);
  t->SetFilter("Num >= 2 and Num <= 4");
  // Not Filtered: every record stays, the find moves over the matching ones.
  EXPECT_EQ(t->RecordCount(), 5);
  auto titel = [&] { return t->FieldByName("Titel").AsString(); };
  struct Step {
    bool (TEdbDataset::*op)();
    bool found;
    std::string titel;  // the current record afterwards
  };
  const std::vector<Step> steps = {
      {&TEdbDataset::FindFirst, true, "b"}, {&TEdbDataset::FindNext, true, "c"},
      {&TEdbDataset::FindNext, true, "d"},  {&TEdbDataset::FindNext, false, "d"},
      {&TEdbDataset::FindPrior, true, "c"}, {&TEdbDataset::FindLast, true, "d"},
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(((*t).*steps[i].op)(), steps[i].found) << "step " << i;
    EXPECT_EQ(titel(), steps[i].titel) << "step " << i;
  }
  // BDELikeFilter without Filtered: plain moves.
  t->SetBDELikeFilter(true);
  const std::vector<Step> plain = {
      {&TEdbDataset::FindFirst, true, "a"}, {&TEdbDataset::FindNext, true, "b"},
      {&TEdbDataset::FindLast, true, "e"},  {&TEdbDataset::FindPrior, true, "d"},
  };
  for (size_t i = 0; i < plain.size(); ++i) {
    EXPECT_EQ(((*t).*plain[i].op)(), plain[i].found) << "plain step " << i;
    EXPECT_EQ(titel(), plain[i].titel) << "plain step " << i;
  }
  // With Filtered the find uses the filter again.
  t->SetFiltered(true);
  EXPECT_TRUE(t->FindLast());
  EXPECT_EQ(titel(), "d");
  EXPECT_EQ(t->RecordCount(), 3);
}

TEST_F(Cursor, SetKeyAcceptsOnlyIndexFields) {
  auto t = OpenByTitle(*this);
  t->SetKey();
  try {
    t->FieldByName("Num").SetAsInteger(1);
    ADD_FAILURE() << "a field outside the index was set";
  } catch (const ETblException& e) {
    EXPECT_EQ(e.NativeError(), 1086);
    EXPECT_NE(std::string(e.what()).find("Field 'Num' is not indexed and cannot be modified"), std::string::npos)
        << e.what();
  }
  t->FieldByName("Titel").SetAsString("c");
  EXPECT_EQ(t->FieldByName("Titel").AsString(), "c");
  EXPECT_TRUE(t->GotoKey());
  EXPECT_EQ(t->State(), TDataSetState::dsBrowse);
  EXPECT_EQ(t->FieldByName("Num").AsInteger(), 3);
  t->SetKey();
  t->FieldByName("Titel").SetAsString("cc");
  EXPECT_FALSE(t->GotoKey());
  EXPECT_EQ(t->FieldByName("Titel").AsString(), "c");
}

}  // namespace
}  // namespace gl::edb::test
