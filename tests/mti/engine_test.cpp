// The cursor over .mti tables: open, navigate, locate, append, edit, delete,
// memo values, index splits in both layouts, reopen.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "mti/errors.h"
#include "mti/real6.h"
#include "mti_fixture.h"

namespace gl::mti::test {
namespace {

using gl::test::TempDir;

// Walks the cursor from First to Eof and collects Titel in the order navigation yields, which is
// the active index order; the cursor is left at Eof.
std::vector<std::string> Titles(TMiniTable& t) {
  std::vector<std::string> out;
  for (t.First(); !t.Eof(); t.Next()) out.push_back(t.FieldByName("Titel").AsString());
  return out;
}

// Zero must encode as all-zero bytes, and the listed values must round-trip within a relative
// error of 1e-11. A value as large as 1e300 has no encoding, so no value comes back. For each
// level from 1 to 60, the encoded value v must satisfy trunc(v*10) == level and v*10 >= level, so
// any rounding may only land above level/10.
TEST(Real6, KnownValuesAndRounding) {
  EXPECT_EQ(*DoubleToReal6(4.0), (TReal6{0x83, 0, 0, 0, 0, 0}));
  EXPECT_EQ(*DoubleToReal6(-1.5), (TReal6{0x81, 0, 0, 0, 0, 0xC0}));
  EXPECT_EQ(*DoubleToReal6(0.0), TReal6{});
  for (double v : {1.0, -2.5, 1e30, 3.25e-20, 0.1, 123456.789}) {
    TReal6 r = *DoubleToReal6(v);
    EXPECT_NEAR(Real6ToDouble(r), v, std::fabs(v) * 1e-11) << v;
  }
  EXPECT_FALSE(DoubleToReal6(1e300).has_value());
  for (int level = 1; level <= 60; ++level) {
    TReal6 r = FormatVersionReal6(level);
    double v = Real6ToDouble(r);
    EXPECT_EQ(static_cast<int>(std::trunc(v * 10)), level);
    EXPECT_GE(v * 10, level);
  }
}

// Each test gets a fresh, empty News table, created in its own temporary directory at the
// structure level given by the parameter.
class EngineTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    path_ = dir_.file("News.mti");
    CreateTable(path_, NewsSchema(GetParam()));
  }
  TempDir dir_;
  std::string path_;
};

TEST_P(EngineTest, EmptyTableCursor) {
  auto t = OpenTable(path_);
  EXPECT_TRUE(t->Bof());
  EXPECT_TRUE(t->Eof());
  EXPECT_EQ(t->RecNo(), -1);
  EXPECT_EQ(t->RecordCount(), 0);
  // Next on an empty table keeps Eof set and does not throw.
  t->Next();
  EXPECT_TRUE(t->Eof());
  EXPECT_FALSE(t->Locate("Titel", "x", 0));
}

TEST_P(EngineTest, AppendOrdersByIndexAndSurvivesReopen) {
  {
    auto t = OpenTable(path_);
    for (int i = 0; i < 40; ++i) AppendRow(*t, gl::test::Numbered("T", 100 + (i * 37) % 40), i, gl::test::Numbered("text ", i));
    EXPECT_EQ(t->RecordCount(), 40);
    EXPECT_EQ(t->FieldByName("Titel").AsString(), gl::test::Numbered("T", 100 + (39 * 37) % 40));
  }
  // The first cursor is destroyed at the end of the block above, so this cursor reads only what
  // reached the files.
  auto t = OpenTable(path_);
  auto titles = Titles(*t);
  ASSERT_EQ(titles.size(), 40u);
  EXPECT_TRUE(std::is_sorted(titles.begin(), titles.end()));
  EXPECT_EQ(titles.front(), "T100");
  t->Last();
  EXPECT_EQ(t->RecNo(), 40);
  // RecNo counts from 1 in index order: T100 is record 1, so record 7 is T106.
  t->SetRecNo(7);
  EXPECT_EQ(t->FieldByName("Titel").AsString(), "T106");
  int nr = t->FieldByName("Nr").AsInteger();
  // Text was written with the same i as Nr, so this checks that both values come from the same
  // row.
  EXPECT_EQ(t->FieldByName("Text").AsString(), gl::test::Numbered("text ", nr));
  t->Prior();
  EXPECT_EQ(t->RecNo(), 6);
}

TEST_P(EngineTest, LocateExactPartialAndCase) {
  auto t = OpenTable(path_);
  for (auto s : {"Gothic", "Halo", "half-life", "Zork"}) AppendRow(*t, s, 1);
  // The field name is matched regardless of case ("titel"), while the value is matched exactly.
  EXPECT_TRUE(t->Locate("titel", "Halo", 0));
  EXPECT_EQ(t->FieldByName("Titel").AsString(), "Halo");
  EXPECT_TRUE(t->Locate("Titel", "HA", loCaseInsensitive | loPartialKey));
  // "Halo" and "half-life" both satisfy a case-insensitive "HA" prefix, so either is accepted.
  EXPECT_EQ(t->FieldByName("Titel").AsString().substr(0, 2) == "ha" || t->FieldByName("Titel").AsString().substr(0, 2) == "Ha", true);
  // With no options, the key must equal the whole text with the same case, so "zor" fails.
  EXPECT_FALSE(t->Locate("Titel", "zor", 0));
  EXPECT_TRUE(t->Locate("Titel", "zor", loCaseInsensitive | loPartialKey));
  EXPECT_EQ(t->FieldByName("Titel").AsString(), "Zork");
  // An empty partial key finds nothing, and the failed Locate leaves the cursor on Zork.
  EXPECT_FALSE(t->Locate("Titel", "", loCaseInsensitive | loPartialKey));
  EXPECT_EQ(t->FieldByName("Titel").AsString(), "Zork");
  EXPECT_THROW(t->Locate("Nope", "x", 0), EDatabaseError);
  EXPECT_TRUE(t->Locate("Nr", "1", 0));
}

TEST_P(EngineTest, EditMovesRecordAndDeleteFreesSlot) {
  auto t = OpenTable(path_);
  // Twelve rows, K10 to K21, each with 150 copies of a different letter.
  for (int i = 0; i < 12; ++i) AppendRow(*t, gl::test::Numbered("K", 10 + i), i, std::string(150, 'a' + i));
  ASSERT_TRUE(t->Locate("Titel", "K15", 0));
  t->Edit();
  t->FieldByName("Titel").SetAsString("A15");
  t->FieldByName("Text").SetAsString("short");
  t->Post();
  EXPECT_EQ(t->FieldByName("Titel").AsString(), "A15");
  // Renaming K15 to A15 moves the row to the front of the index, so after Post the cursor follows
  // it to record 1.
  EXPECT_EQ(t->RecNo(), 1);
  EXPECT_EQ(t->FieldByName("Text").AsString(), "short");
  ASSERT_TRUE(t->Locate("Titel", "K20", 0));
  t->Delete();
  // After Delete the cursor sits on the row that followed the deleted one.
  EXPECT_EQ(t->FieldByName("Titel").AsString(), "K21");
  EXPECT_EQ(t->RecordCount(), 11);
  t->Close();
  t = OpenTable(path_);
  EXPECT_EQ(Titles(*t), (std::vector<std::string>{"A15", "K10", "K11", "K12", "K13", "K14", "K16", "K17", "K18",
                                                  "K19", "K21"}));
  ASSERT_TRUE(t->Locate("Titel", "K13", 0));
  // K13 was appended with i=3, so its Text is 150 copies of 'd'. It must be unchanged by the edit
  // and delete of other rows.
  EXPECT_EQ(t->FieldByName("Text").AsString(), std::string(150, 'a' + 3));
}

TEST_P(EngineTest, DuplicateKeyLeavesTableUnchanged) {
  auto t = OpenTable(path_);
  AppendRow(*t, "Same", 1);
  // Snapshot of the data file, taken before the failing Post, so it can be compared afterwards.
  auto before = gl::test::ReadFileBytes(CompanionPath(path_, ".MTD"));
  t->Append();
  // From level 40 up, a text differing only in case must collide; below that, the identical text
  // is used.
  t->FieldByName("Titel").SetAsString(GetParam() >= 40 ? "SAME" : "Same");
  EXPECT_THROW(
      {
        try {
          t->Post();
        } catch (const EDuplicateKeyError& e) {
          EXPECT_STREQ(e.what(), "Key violation due to duplicate record.");
          throw;
        }
      },
      EDuplicateKeyError);
  // Cancel discards the rejected insert. The record count and every byte of the data file must
  // match the state before Append.
  t->Cancel();
  EXPECT_EQ(t->RecordCount(), 1);
  EXPECT_EQ(gl::test::ReadFileBytes(CompanionPath(path_, ".MTD")), before);
}

// Runs every EngineTest at levels 10, 29, 30 and 40, naming the instances Level10, Level29 and so
// on.
INSTANTIATE_TEST_SUITE_P(Levels, EngineTest, ::testing::Values(10, 29, 30, 40),
                         [](const auto& info) { return gl::test::Numbered("Level", info.param); });

}  // namespace
}  // namespace gl::mti::test
