// Cursor behaviour over the engine: the browse-mode check with pending edits,
// Cancel, bookmarks, EmptyTable with AutoInc, ranges and the master link,
// OnFilterRecord filtering.
#include <gtest/gtest.h>

#include "mti/errors.h"
#include "mti_fixture.h"

namespace gl::mti::test {
namespace {

using gl::test::TempDir;

// Fixture table: the NewsSchema at level 40 plus an AutoInc Id field, filled with 20 rows numbered
// 10 to 29 in Titel, with Nr = i % 5 (so each Nr from 0 to 4 appears four times) and a numbered
// Text memo.
class CursorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.file("News.mti");
    TTableSchema s = NewsSchema(40);
    s.fields.push_back({"Id", 'A'});
    CreateTable(path_, s);
    t_ = OpenTable(path_);
    for (int i = 0; i < 20; ++i) AppendRow(*t_, gl::test::Numbered("T", 10 + i), i % 5, gl::test::Numbered("text ", i));
  }
  std::string Titel() { return t_->FieldByName("Titel").AsString(); }
  TempDir dir_;
  std::string path_;
  std::unique_ptr<TMiniTable> t_;
};

// A pending edit is posted by moving with Next, undone by Cancel and dropped by Close. After the
// reopen there is no edit in progress, so Post raises.
TEST_F(CursorTest, PendingEditIsPostedByNextAndDroppedByClose) {
  t_->First();
  t_->Edit();
  t_->FieldByName("Text").SetAsString("changed");
  t_->Next();
  t_->First();
  EXPECT_EQ(t_->FieldByName("Text").AsString(), "changed");
  t_->Edit();
  t_->FieldByName("Text").SetAsString("lost");
  t_->FieldByName("Nr").SetAsInteger(99);
  t_->Cancel();
  EXPECT_EQ(t_->FieldByName("Text").AsString(), "changed");
  t_->Edit();
  t_->FieldByName("Text").SetAsString("lost too");
  t_->Close();
  t_->Open();
  EXPECT_EQ(t_->FieldByName("Text").AsString(), "changed");
  EXPECT_THROW(t_->Post(), EDatabaseError);
}

// A bookmark is 8 bytes and returns the cursor to the same record from anywhere. Once that record
// is deleted, the bookmark is no longer valid and GotoBookmark raises.
TEST_F(CursorTest, BookmarksFollowTheRecord) {
  ASSERT_TRUE(t_->Locate("Titel", "T15", 0));
  TBookmark b = t_->GetBookmark();
  ASSERT_EQ(b.size(), 8u);
  t_->First();
  t_->GotoBookmark(b);
  EXPECT_EQ(Titel(), "T15");
  EXPECT_TRUE(t_->BookmarkValid(b));
  t_->Delete();
  EXPECT_FALSE(t_->BookmarkValid(b));
  EXPECT_THROW(t_->GotoBookmark(b), EDatabaseError);
}

// After EmptyTable the AutoInc counter starts again at 0 for the three new rows. The file still
// holds 10 record slots, 7 of them free, so the three rows use 3 of the slots.
TEST_F(CursorTest, EmptyTableRestartsAutoInc) {
  t_->EmptyTable();
  EXPECT_TRUE(t_->Eof());
  EXPECT_EQ(t_->RecordCount(), 0);
  for (int i = 0; i < 3; ++i) AppendRow(*t_, gl::test::Numbered("N", i), i);
  std::vector<int> ids;
  for (t_->First(); !t_->Eof(); t_->Next()) ids.push_back(t_->FieldByName("Id").AsInteger());
  EXPECT_EQ(ids, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(t_->Engine()->FileRecordCount(), 10);
  EXPECT_EQ(t_->Engine()->FreeSlots().size(), 7u);
}

// On the descending NR index, a range from 3 down to 1 covers Nr 3, 2 and 1, four rows each, so 12
// rows. A bound pair in ascending order (7 to 5) gives an empty range. A bound that is not a
// number raises. Cancelling the range shows all 20 rows plus the two appended.
TEST_F(CursorTest, RangeLimitsNavigationAndCount) {
  t_->SetIndexName("NR");  // descending on Nr
  t_->SetRange({3}, {1});
  EXPECT_EQ(t_->RecordCount(), 12);
  std::vector<int> nrs;
  for (t_->First(); !t_->Eof(); t_->Next()) nrs.push_back(t_->FieldByName("Nr").AsInteger());
  ASSERT_EQ(nrs.size(), 12u);
  EXPECT_EQ(nrs.front(), 3);
  EXPECT_EQ(nrs.back(), 1);
  t_->Last();
  EXPECT_EQ(t_->RecNo(), 12);
  // A new record inside the range becomes current; one outside leaves the cursor in the range.
  AppendRow(*t_, "A1", 2);
  EXPECT_EQ(Titel(), "A1");
  EXPECT_EQ(t_->RecordCount(), 13);
  // Nr 4 lies outside the range, so the count stays at 13 and the cursor stays on an Nr 3 row.
  AppendRow(*t_, "A2", 4);
  EXPECT_EQ(t_->RecordCount(), 13);
  EXPECT_EQ(t_->FieldByName("Nr").AsInteger(), 3);
  t_->SetRange({"7"}, {"5"});
  EXPECT_EQ(t_->RecordCount(), 0);
  EXPECT_TRUE(t_->Eof());
  t_->CancelRange();
  EXPECT_EQ(t_->RecordCount(), 22);
  EXPECT_THROW(t_->SetRange({"x"}, {"y"}), EDatabaseError);
}

// Keeping only even Nr (0, 2 and 4, four rows each) gives 12 rows. RecNo counts only the visible
// rows, and Locate does not find a filtered-out row. A filter that reads a memo field leaves the
// count at 0.
TEST_F(CursorTest, OnFilterRecordHidesRecords) {
  t_->SetOnFilterRecord([](TDataSet& ds) { return ds.FieldByName("Nr").AsInteger() % 2 == 0; });
  t_->SetFiltered(true);
  EXPECT_EQ(t_->RecordCount(), 12);
  int n = 0;
  for (t_->First(); !t_->Eof(); t_->Next()) {
    EXPECT_EQ(t_->FieldByName("Nr").AsInteger() % 2, 0);
    EXPECT_EQ(t_->RecNo(), ++n);
  }
  EXPECT_EQ(n, 12);
  t_->SetRecNo(5);
  EXPECT_EQ(t_->RecNo(), 5);
  EXPECT_FALSE(t_->Locate("Titel", "T11", 0));  // Nr 1: filtered out
  EXPECT_TRUE(t_->Locate("Titel", "T12", 0));
  t_->SetOnFilterRecord([](TDataSet& ds) {
    (void)ds.FieldByName("Text").AsString();  // memo fields are not readable while filtering
    return true;
  });
  EXPECT_EQ(t_->RecordCount(), 0);
  t_->SetFiltered(false);
  EXPECT_EQ(t_->RecordCount(), 20);
}

// A wrong index name raises at once on an open table. On a closed table it is only checked by
// Open, which raises with this message and leaves the table inactive.
TEST_F(CursorTest, InvalidIndexName) {
  EXPECT_THROW(t_->SetIndexName("nr"), EDatabaseError);  // letter case counts
  t_->Close();
  t_->SetIndexName("NOPE");
  try {
    t_->Open();
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "NOPE is not a valid index name");
  }
  EXPECT_FALSE(t_->Active());
}

}  // namespace
}  // namespace gl::mti::test
