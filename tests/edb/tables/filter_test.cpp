// The filter language of the .edb dataset (TSearchParser) through Filter and
// Filtered.
#include <gtest/gtest.h>

#include "cursor_fixture.h"

namespace gl::edb::test {
namespace {

// Without indexes every comparison scans; with the automatic indexes the
// comparisons are served by them. Both must give the same records.
struct Filters : CursorFixture, ::testing::WithParamInterface<bool> {
  std::unique_ptr<TEdbTable> t;
  void SetUp() override {
    CursorFixture::SetUp();
    CreateTable("items", ItemFields(), {}, GetParam());
    t = OpenTable("items");
    AppendItem(*t, "Ab", 1, "Cheat: IDDQD");
    AppendItem(*t, "Abc", 2, "type iddqd twice");
    AppendItem(*t, "ab", 3);  // memo NULL
    AppendItem(*t, "Xy", 4, std::string(1500, 'x') + " north");  // over several BLOB blocks
    t->Append();
    t->FieldByName("Num").SetAsInteger(5);  // title NULL
    t->Post();
  }
  void TearDown() override {
    t.reset();
    CursorFixture::TearDown();
  }
  std::string Apply(const std::string& text, TFilterOptions options) {
    t->SetFiltered(false);
    t->SetFilter(text);
    t->SetFilterOptions(options);
    t->SetFiltered(true);
    std::string out;
    for (t->First(); !t->Eof(); t->Next()) out += t->FieldByName("Num").AsString();
    return out;
  }
};

TEST_P(Filters, LanguageAndOptions) {
  struct Case {
    const char* text;
    TFilterOptions options;
    const char* nums;  // Num of the visible records, in order
  };
  const Case cases[] = {
      {"titel = 'Ab'", 0, "12"},  // a quoted value compares as a prefix
      {"titel = 'Ab'", foNoPartialCompare, "1"},
      {"titel = 'ab'", foCaseInsensitive, "123"},
      {"titel = 'A*'", 0, "12"},
      {"titel = ''", 0, "5"},
      {"titel <> ''", 0, "1234"},
      {"titel is null", 0, "5"},
      {"TITEL IS NOT NULL and num >= 3", 0, "34"},
      {"[Num] < 2 or num > 4", 0, "15"},
      {"not (num = 2) and not num = 3", 0, "145"},
      {"(num = 1 or num = 2) and titel = \"Abc\"", 0, "2"},
      {"titel like 'A%'", 0, "12"},
      {"titel like '_b'", foCaseInsensitive, "13"},
      {"titel not like '%b%'", 0, "45"},  // as the storage layer: NULL is not like anything
      // "like" on a memo field matches its whole text.
      {"text like '%IDDQD'", 0, "1"},
      {"text like '%iddqd%'", foCaseInsensitive, "12"},
      {"text not like '%iddqd%'", foCaseInsensitive, "345"},
      {"text like 'type _ddqd%'", 0, "2"},
      {"text like '%'", 0, "124"},
      {"num > 1 and [Text] like 'x%north'", 0, "4"},
      {"text like 'x%'", foNoPartialCompare, "4"},
      {"num <= 2", 0, "12"},
      {"Id = 4", 0, "4"},
      {"titel = 'it''s'", 0, ""},
      {"   ", 0, "12345"},
  };
  for (const auto& c : cases) EXPECT_EQ(Apply(c.text, c.options), c.nums) << c.text;
  EXPECT_EQ(t->RecordCount(), 5);
  // A record posted through the filtered cursor that no longer passes leaves it.
  Apply("num < 3", 0);
  t->First();
  t->Edit();
  t->FieldByName("Num").SetAsInteger(10);
  t->Post();
  EXPECT_EQ(t->RecordCount(), 1);
  EXPECT_TRUE(t->Locate("Titel", TVariant("Abc"), 0));
  EXPECT_FALSE(t->Locate("Titel", TVariant("Xy"), 0));
  t->SetFiltered(false);
  EXPECT_EQ(t->RecordCount(), 5);
}

TEST_P(Filters, OnFilterRecord) {
  t->SetOnFilterRecord([](TDataSet& ds) { return ds.FieldByName("Num").AsInteger() % 2 == 1; });
  t->SetFilter("");
  t->SetFiltered(true);
  std::string out;
  for (t->First(); !t->Eof(); t->Next()) out += t->FieldByName("Num").AsString();
  EXPECT_EQ(out, "135");
}

TEST_P(Filters, Errors) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"num = 1 num", "End of line expected, but \"num\" found"},
      {"(num = 1", "Closing bracket \")\" expected, but \"\" found"},
      {"[num = 1", "Closing square bracket \"]\" expected, but not found in \"[num = 1\""},
      {"= 1", "Invalid field name \"= 1\""},
      {"num ! 1", "Operator expected, but \"! 1\"  found"},
      {"num = x", "Number expected, but \"x\"  found"},
      {"num = 1e300", "Number expected, but \"1e300\"  found"},
      {"datum > 1e300", "Number expected, but \"1e300\"  found"},
      {"titel = 'abc", "Unterminated string 'abc"},
      {"nope = 1", "Error in TEdbDataManager.InternalGetFieldNo - field \"nope\" not found!"},
      {"num like '1'",
       "Error in TEdbDataSet.PrepareValueBuffer - 'like / not like' operation call with not AnsiString field!"},
  };
  for (const auto& c : cases) {
    t->SetFiltered(false);
    t->SetFilter(c.text);
    try {
      t->SetFiltered(true);
      ADD_FAILURE() << c.text;
    } catch (const EDatabaseError& e) {
      EXPECT_STREQ(e.what(), c.message) << c.text;
    }
  }
  // Deep nesting is refused, not followed.
  t->SetFiltered(false);
  t->SetFilter(std::string(100000, '(') + "num = 1" + std::string(100000, ')'));
  EXPECT_THROW(t->SetFiltered(true), EDatabaseError);
  t->SetFiltered(false);
  std::string nots;
  for (int i = 0; i < 100000; ++i) nots += "not ";
  t->SetFilter(nots + "num = 1");
  EXPECT_THROW(t->SetFiltered(true), EDatabaseError);
}

INSTANTIATE_TEST_SUITE_P(Indexes, Filters, ::testing::Bool());

}  // namespace
}  // namespace gl::edb::test
