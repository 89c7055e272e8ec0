// The cursor contract, exercised on the memory reference engine.
#include <gtest/gtest.h>

#include "dataset/memory_dataset.h"

namespace gl::test {
namespace {

using FT = TFieldType;

// Titel keeps at most 10 characters, Count gets the text "7" as its default on each new record,
// and Text is a memo.
std::vector<TFieldDef> Schema() {
  return {
      {.name = "Titel", .type = FT::ftString, .size = 10},
      {.name = "Count", .type = FT::ftInteger, .defaultExpression = "7"},
      {.name = "Text", .type = FT::ftMemo},
  };
}

class DataSetTest : public ::testing::Test {
 protected:
  // Each title is appended and posted, which leaves the cursor on the last one added.
  void Fill(std::initializer_list<const char*> titles) {
    for (const char* t : titles) {
      ds.Append();
      ds.FieldByName("Titel").SetAsString(t);
      ds.Post();
    }
  }
  MemoryDataset ds{Schema()};
};

// Without a name the error message has no prefix; once the dataset is named, the message starts
// with the name.
TEST_F(DataSetTest, ClosedCursorRefusesNavigationWithNamePrefix) {
  EXPECT_THROW(ds.First(), EDatabaseError);
  ds.SetName("Table1");
  try {
    ds.Next();
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Table1: Cannot perform this operation on a closed dataset");
  }
}

TEST_F(DataSetTest, TableNameOnlySettableWhileInactive) {
  ds.SetTableName("a.mti");
  ds.Open();
  try {
    ds.SetTableName("b.mti");
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Cannot perform this operation on an open dataset");
  }
  EXPECT_EQ(ds.TableName(), "a.mti");
}

// On an empty table the cursor is at both ends at once, RecNo is -1 and any field reads as null.
// Field names match regardless of case.
TEST_F(DataSetTest, EmptyTableBofEofAndNextDoesNothing) {
  ds.Open();
  EXPECT_EQ(ds.State(), TDataSetState::dsBrowse);
  ds.First();
  EXPECT_TRUE(ds.Bof());
  EXPECT_TRUE(ds.Eof());
  EXPECT_EQ(ds.RecNo(), -1);
  ds.Next();
  EXPECT_TRUE(ds.Eof());
  EXPECT_TRUE(ds.FieldByName("titel").IsNull());
}

// Next on the last record sets Eof but keeps that record, with RecNo still 2. Prior clears Eof
// again, and Last also leaves Eof set.
TEST_F(DataSetTest, NextPastLastKeepsLastRecord) {
  ds.Open();
  Fill({"a", "b"});
  ds.First();
  EXPECT_TRUE(ds.Bof());
  EXPECT_FALSE(ds.Eof());
  ds.Next();
  EXPECT_EQ(ds.FieldByName("Titel").AsString(), "b");
  ds.Next();
  EXPECT_TRUE(ds.Eof());
  EXPECT_EQ(ds.FieldByName("Titel").AsString(), "b");
  ds.Next();
  EXPECT_EQ(ds.RecNo(), 2);
  ds.Prior();
  EXPECT_FALSE(ds.Eof());
  EXPECT_EQ(ds.FieldByName("Titel").AsString(), "a");
  ds.Prior();
  EXPECT_TRUE(ds.Bof());
  ds.Last();
  EXPECT_TRUE(ds.Eof());
  EXPECT_EQ(ds.RecNo(), 2);
}

TEST_F(DataSetTest, AppendCarriesDefaultsAndPostMakesRecordCurrent) {
  ds.Open();
  Fill({"a"});
  ds.Append();
  EXPECT_EQ(ds.State(), TDataSetState::dsInsert);
  EXPECT_EQ(ds.FieldByName("Count").AsInteger(), 7);
  EXPECT_FALSE(ds.Modified());  // defaults do not count as a change
  ds.FieldByName("Titel").SetAsString("new");
  EXPECT_TRUE(ds.Modified());
  ds.Post();
  EXPECT_EQ(ds.State(), TDataSetState::dsBrowse);
  EXPECT_EQ(ds.RecordCount(), 2);
  // After Post the new record is current, at position 2 of 2.
  EXPECT_EQ(ds.RecNo(), 2);
  EXPECT_EQ(ds.FieldByName("Titel").AsString(), "new");
}

// Edit with no record to edit switches to inserting one.
TEST_F(DataSetTest, EditOnEmptyTableInserts) {
  ds.Open();
  ds.Edit();
  EXPECT_EQ(ds.State(), TDataSetState::dsInsert);
  ds.FieldByName("Titel").SetAsString("x");
  ds.Post();
  EXPECT_EQ(ds.StoredCount(), 1u);
}

// Moving while a changed record is open posts it first, so row 0 holds the change and the cursor
// lands on "b".
TEST_F(DataSetTest, BrowseModeCheckPostsModifiedEditBeforeMoving) {
  ds.Open();
  Fill({"a", "b"});
  ds.First();
  ds.Edit();
  ds.FieldByName("Titel").SetAsString("changed");
  ds.Next();
  EXPECT_EQ(ds.State(), TDataSetState::dsBrowse);
  EXPECT_EQ(ds.StoredRow(0)[0].AsString(), "changed");
  EXPECT_EQ(ds.FieldByName("Titel").AsString(), "b");
}

// postCount counts each write by the engine. It shows that the move wrote nothing and the explicit
// Post wrote once.
TEST_F(DataSetTest, BrowseModeCheckCancelsUnmodifiedEditButPostWritesIt) {
  ds.Open();
  Fill({"a"});
  int before = ds.postCount;
  ds.Edit();
  ds.First();  // unmodified: cancelled, nothing written
  EXPECT_EQ(ds.postCount, before);
  ds.Edit();
  ds.Post();  // explicit post writes the unchanged record
  EXPECT_EQ(ds.postCount, before + 1);
}

// Modified follows assignment, not a change of value.
TEST_F(DataSetTest, AssigningTheSameValueCountsAsModified) {
  ds.Open();
  Fill({"a"});
  ds.Edit();
  ds.FieldByName("Titel").SetAsString("a");
  EXPECT_TRUE(ds.Modified());
}

// Close drops both the unposted change and the fields, so field lookups fail afterwards.
TEST_F(DataSetTest, CloseDropsPendingEdit) {
  ds.Open();
  Fill({"a"});
  ds.Edit();
  ds.FieldByName("Titel").SetAsString("lost");
  ds.Close();
  EXPECT_FALSE(ds.Active());
  EXPECT_EQ(ds.StoredRow(0)[0].AsString(), "a");
  EXPECT_THROW(ds.FieldByName("Titel"), EDatabaseError);
}

TEST_F(DataSetTest, PostAndAssignmentOutsideEditStateFail) {
  ds.SetName("Table1");
  ds.Open();
  Fill({"a"});
  try {
    ds.Post();
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Table1: Dataset not in edit or insert mode");
  }
  EXPECT_THROW(ds.FieldByName("Titel").SetAsString("x"), EDatabaseError);
}

// Cancelling an Append puts the cursor back on the record that was current before it, "a".
TEST_F(DataSetTest, CancelRestoresPreviousRecord) {
  ds.Open();
  Fill({"a", "b"});
  ds.First();
  ds.Append();
  ds.FieldByName("Titel").SetAsString("c");
  ds.Cancel();
  EXPECT_EQ(ds.State(), TDataSetState::dsBrowse);
  EXPECT_EQ(ds.RecordCount(), 2);
  EXPECT_EQ(ds.FieldByName("Titel").AsString(), "a");
}

// The refusal leaves the state as it was.
TEST_F(DataSetTest, ReadOnlyCursorRefusesChanges) {
  ds.SetReadOnly(true);
  ds.SetName("T");
  ds.Open();
  try {
    ds.Append();
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "T: Cannot modify a read-only dataset");
  }
  EXPECT_EQ(ds.State(), TDataSetState::dsBrowse);
}

TEST_F(DataSetTest, FieldByNameIgnoresCaseAndNamesMissingField) {
  ds.SetName("Table1");
  ds.Open();
  // The same field object comes back for any spelling of its name.
  EXPECT_EQ(&ds.FieldByName("TITEL"), &ds.FieldByName("titel"));
  EXPECT_EQ(ds.FindField("nope"), nullptr);
  try {
    ds.FieldByName("Nope");
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Table1: Field 'Nope' not found");
  }
}

TEST_F(DataSetTest, FieldValuesGiveNullForNullField) {
  ds.Open();
  Fill({"a"});
  EXPECT_TRUE(ds.FieldValues("Text").IsNull());
  EXPECT_EQ(ds.FieldValues("Titel").AsString(), "a");
}

// Every case starts from the first record, so a miss leaves the cursor on "Alpha". The fifth case
// shows that a prefix match without case folding skips the title that starts in lower case.
TEST_F(DataSetTest, LocateOptions) {
  ds.Open();
  Fill({"Alpha", "half-life", "Halo"});
  struct Case {
    const char* key;
    TLocateOptions options;
    bool found;
    const char* title;
  } cases[] = {
      {"Halo", 0, true, "Halo"},
      {"halo", 0, false, nullptr},
      {"halo", loCaseInsensitive, true, "Halo"},
      {"HA", loCaseInsensitive | loPartialKey, true, "half-life"},
      {"Ha", loPartialKey, true, "Halo"},
      {"zz", loCaseInsensitive | loPartialKey, false, nullptr},
  };
  for (const auto& c : cases) {
    ds.First();
    EXPECT_EQ(ds.Locate("titel", c.key, c.options), c.found) << c.key;
    EXPECT_EQ(ds.FieldByName("Titel").AsString(), c.found ? c.title : "Alpha") << c.key;
  }
  EXPECT_THROW(ds.Locate("Missing", "x", 0), EDatabaseError);
  // Several fields take an array of values in order; 7 is Count's default, compared as text.
  EXPECT_TRUE(ds.Locate("Titel;Count", TVariant(TVariantArray{"Halo", "7"}), 0));
}

// Insert puts "first" before "a", pushing "b" from RecNo 2 to 3, yet the bookmark still finds "b".
TEST_F(DataSetTest, BookmarksAreStableAcrossInserts) {
  ds.Open();
  Fill({"a", "b"});
  ds.Last();
  TBookmark b = ds.GetBookmark();
  ds.First();
  ds.Insert();
  ds.FieldByName("Titel").SetAsString("first");
  ds.Post();
  ds.GotoBookmark(b);
  EXPECT_EQ(ds.FieldByName("Titel").AsString(), "b");
  EXPECT_EQ(ds.RecNo(), 3);
}

class Recorder : public TDataSetObserver {
 public:
  void DataEvent(TDataSet&, TDataEvent e) override { events.push_back(e); }
  std::vector<TDataEvent> events;
};

// While controls are disabled, moves are not reported; enabling them sends one change event in
// their place.
TEST_F(DataSetTest, ObserversHearMovesUnlessControlsDisabled) {
  Recorder r;
  ds.AddObserver(&r);
  ds.Open();
  Fill({"a", "b"});
  r.events.clear();
  ds.Next();
  EXPECT_EQ(r.events, std::vector<TDataEvent>{TDataEvent::deDataSetScroll});
  ds.DisableControls();
  ds.First();
  ds.Next();
  EXPECT_EQ(r.events.size(), 1u);
  ds.EnableControls();
  EXPECT_EQ(r.events.back(), TDataEvent::deDataSetChange);
  ds.RemoveObserver(&r);
}

// Delete moves to the next record. Deleting the last one leaves the table empty at Eof, where a
// further Delete fails.
TEST_F(DataSetTest, DeleteRemovesCurrentRecord) {
  ds.Open();
  Fill({"a", "b"});
  ds.First();
  ds.Delete();
  EXPECT_EQ(ds.RecordCount(), 1);
  EXPECT_EQ(ds.FieldByName("Titel").AsString(), "b");
  ds.Delete();
  EXPECT_TRUE(ds.Eof());
  EXPECT_THROW(ds.Delete(), EDatabaseError);
}

}  // namespace
}  // namespace gl::test
