// The .edb dataset cursor through the components, on a real container.
#include <gtest/gtest.h>

#include <cmath>

#include "cursor_fixture.h"
#include "dataset/datetime.h"
#include "edb/tables/store_table_files.h"

namespace gl::edb::test {
namespace {

using Cursor = CursorFixture;

// Runs the same file calls over a disk folder and an in-memory file system through
// TPlainTableStore. It then stores one integer record in a table on disk and reads it back after a
// disconnect and reconnect.
TEST(StoreBinding, TableFilesOverEveryStoreKind) {
  TempFolder folder;
  TDiskPlainFileSystem disk(folder.Path());
  TMemoryPlainFileSystem memory("mem");
  // The casts give both entries the common base pointer type, so the braced list can be iterated.
  for (TAbstractPlainFileSystem* s : {static_cast<TAbstractPlainFileSystem*>(&disk),
                                      static_cast<TAbstractPlainFileSystem*>(&memory)}) {
    TPlainTableStore store(*s);
    {
      auto f = store.OpenFile("t.dat", true, false, false);
      const uint8_t data[] = {1, 2, 3, 4};
      // Writing 4 bytes at offset 10 makes the file 10 + 4 = 14 bytes long.
      EXPECT_EQ(f->WriteAt(10, data, 4), 4u);  // the gap before is zero-filled
      EXPECT_EQ(f->Size(), 14);
      uint8_t back[14] = {};
      // The read asks for 20 bytes but gets the 14 that exist, so a read past the end returns only
      // what is there.
      EXPECT_EQ(f->ReadAt(0, back, 20), 14u);
      EXPECT_EQ(back[0], 0);
      EXPECT_EQ(back[13], 4);
      // Shrinking to 11 drops bytes 11 to 13.
      f->SetSize(11);
      EXPECT_EQ(f->Size(), 11);
      // Offsets beyond the 32-bit range of the file layer are refused.
      EXPECT_EQ(f->WriteAt(int64_t{1} << 31, data, 4), 0u);
      EXPECT_EQ(f->ReadAt(int64_t{1} << 32, back, 4), 0u);
    }
    // f is destroyed at the end of the inner scope, before the file is renamed and deleted.
    EXPECT_TRUE(store.FileExists("t.dat"));
    EXPECT_TRUE(store.RenameFile("t.dat", "u.dat"));
    EXPECT_FALSE(store.FileExists("t.dat"));
    EXPECT_TRUE(store.DeleteFile("u.dat"));
  }
  // A whole table on a disk folder, closed and opened again.
  TPlainTableStore store(disk);
  // info is filled by CreateTable and then passed to every connect and disconnect of the same
  // table.
  TEdbDatasetInfo info;
  {
    // The first data manager lives only in this scope, so creating the table and reopening it go
    // through separate instances.
    TEdbDataManager dm(store, "plain");
    dm.CreateTable({{"N", TFieldType::ftInteger, 0, false}}, {}, 1000, false, info);
  }
  TEdbDataManager dm(store, "plain");
  ASSERT_EQ(dm.ConnectDataset(&info), TEdbOpenStatus::Ok);
  // The record buffer is sized from the connected table's RecordSize, and InitRecord prepares it
  // before the field is set.
  std::vector<uint8_t> r(static_cast<size_t>(dm.RecordSize()));
  dm.InitRecord(r.data());
  SetIntField(r.data(), dm.RecordLayout(), 0, dm.Fields()[0], 77);
  dm.edbInsertRecord(r.data(), 0);
  // Disconnecting and connecting again checks that the inserted record reached the store, not just
  // a buffer.
  dm.DisconnectDataset(&info);
  ASSERT_EQ(dm.ConnectDataset(&info), TEdbOpenStatus::Ok);
  EXPECT_EQ(dm.RecordCount(), 1);
  dm.ReadRecord(0, r.data());
  EXPECT_EQ(GetIntField(r.data(), dm.Fields()[0]), 77);
  dm.DisconnectDataset(&info);
}

// CreateTable with no field list builds the fixture's default items table.
TEST_F(Cursor, OpenNavigateAndCount) {
  CreateTable("items");
  auto t = OpenTable("items");
  // Empty table: RecNo 0, Bof and Eof, Next changes nothing.
  EXPECT_EQ(t->RecordCount(), 0);
  EXPECT_EQ(t->RecNo(), 0);
  EXPECT_TRUE(t->Bof());
  EXPECT_TRUE(t->Eof());
  t->Next();
  EXPECT_TRUE(t->Eof());
  // Fields in file order, the record-id column last as a read-only AutoInc.
  ASSERT_EQ(t->FieldCount(), 5);
  // Field 0 is the title, declared with size 40.
  EXPECT_EQ(t->Fields()[0]->Size(), 40);
  EXPECT_EQ(t->Fields()[4]->DataType(), TFieldType::ftAutoInc);
  EXPECT_TRUE(t->Fields()[4]->ReadOnly());

  // Titles T1 to T5 get Num 10 to 50, and the AutoInc ids 1 to 5 are given in append order.
  for (int i = 1; i <= 5; ++i) AppendItem(*t, "T" + std::to_string(i), i * 10);
  EXPECT_EQ(t->RecordCount(), 5);
  EXPECT_EQ(Titles(*t), (std::vector<std::string>{"T1", "T2", "T3", "T4", "T5"}));
  EXPECT_TRUE(t->Eof());
  EXPECT_EQ(t->FieldByName("Titel").AsString(), "T5");  // the last record stays current
  // Next at the end does not move past record 5.
  t->Next();
  EXPECT_EQ(t->RecNo(), 5);
  t->Last();
  // Prior from the last record gives RecNo 4, and Id 4 shows that RecNo counts from 1.
  t->Prior();
  EXPECT_EQ(t->RecNo(), 4);
  EXPECT_EQ(t->FieldByName("Id").AsInteger(), 4);
  // RecNo 2 is the second append, so Num is 2 * 10 = 20.
  t->SetRecNo(2);
  EXPECT_EQ(t->FieldByName("Num").AsInteger(), 20);
  // RecNo 0 and RecNo 6 both lie outside 1 to 5. Neither call moves the cursor, so it stays on 2.
  t->SetRecNo(0);
  t->SetRecNo(6);
  EXPECT_EQ(t->RecNo(), 2);
  // The Id field is a read-only AutoInc, so setting it throws.
  EXPECT_THROW(t->FieldByName("Id").SetAsInteger(3), EDatabaseError);
}

// Writes one value of each field type, closes the cursor and checks every value after opening a
// new one.
TEST_F(Cursor, FieldValuesAndNullRulesSurviveReopen) {
  CreateTable("types", {{"S", TFieldType::ftString, 5, false},
                        {"I", TFieldType::ftInteger, 0, false},
                        {"Sm", TFieldType::ftSmallint, 0, false},
                        {"L", TFieldType::ftLargeint, 0, false},
                        {"B", TFieldType::ftBoolean, 0, false},
                        {"F", TFieldType::ftFloat, 0, false},
                        {"C", TFieldType::ftCurrency, 0, false},
                        {"D", TFieldType::ftDate, 0, false},
                        {"T", TFieldType::ftTime, 0, false},
                        {"DT", TFieldType::ftDateTime, 0, false},
                        {"M", TFieldType::ftMemo, 0, false},
                        {"Bl", TFieldType::ftBlob, 0, false}});
  // The encoded value has the date in its whole part and the time of day in its fraction, as the D
  // and T checks below show.
  const double when = *EncodeDateTime({2023, 12, 24, 18, 30, 15, 250});
  {
    auto t = OpenTable("types");
    t->Append();
    // S has size 5, so "abcdefgh" is stored as "abcde".
    t->FieldByName("S").SetAsString("abcdefgh");  // cut to the size
    t->FieldByName("I").SetAsInteger(-7);
    t->FieldByName("Sm").SetAsInteger(300);
    t->FieldByName("L").SetAsLargeInt(int64_t{1} << 40);
    // The boolean is set from the text "t" and reads back as "True".
    t->FieldByName("B").SetAsString("t");
    t->FieldByName("F").SetAsFloat(0.1);
    t->FieldByName("C").SetAsFloat(12.5);
    // The same value goes into three fields. D keeps only trunc(when), T keeps only the fraction,
    // and DT keeps both down to the millisecond.
    t->FieldByName("D").SetAsDateTime(when);
    t->FieldByName("T").SetAsDateTime(when);
    t->FieldByName("DT").SetAsDateTime(when);
    // A 3000-character memo checks that long text survives in full.
    t->FieldByName("M").SetAsString(std::string(3000, 'm'));
    t->FieldByName("Bl").SetValue(TVariant(std::vector<uint8_t>{0, 1, 2}));
    t->Post();
    // A second record stays all NULL; empty text and empty memo are NULL too.
    t->Append();
    t->FieldByName("S").SetAsString("");
    t->FieldByName("M").SetAsString("");
    t->Post();
  }
  // The first cursor was destroyed at the end of the block above, so this one reads what was
  // stored.
  auto t = OpenTable("types");
  ASSERT_EQ(t->RecordCount(), 2);
  t->First();
  EXPECT_EQ(t->FieldByName("S").AsString(), "abcde");
  EXPECT_EQ(t->FieldByName("I").AsInteger(), -7);
  EXPECT_EQ(t->FieldByName("Sm").AsInteger(), 300);
  EXPECT_EQ(t->FieldByName("L").AsLargeInt(), int64_t{1} << 40);
  EXPECT_EQ(t->FieldByName("B").AsString(), "True");
  // Exact equality on 0.1 requires the double to come back bit for bit.
  EXPECT_EQ(t->FieldByName("F").AsFloat(), 0.1);
  EXPECT_EQ(t->FieldByName("C").AsFloat(), 12.5);
  EXPECT_EQ(t->FieldByName("D").AsDateTime(), std::trunc(when));
  // A tolerance is used here because the stored time fraction is compared against a value computed
  // with floating-point subtraction.
  EXPECT_NEAR(t->FieldByName("T").AsDateTime(), when - std::trunc(when), 1e-9);
  EXPECT_EQ(t->FieldByName("DT").AsString(), "2023-12-24 18:30:15.250");
  EXPECT_EQ(t->FieldByName("M").AsString(), std::string(3000, 'm'));
  EXPECT_EQ(t->FieldByName("Bl").Value(), TVariant(std::vector<uint8_t>{0, 1, 2}));
  t->Next();
  // The streamed field name shows which field of the second record is not NULL.
  for (const auto& f : t->Fields()) EXPECT_TRUE(f->IsNull()) << f->FieldName();
}

// Two cursors on one table share one data manager, so each sees the other's posts, edits and
// deletes at once.
TEST_F(Cursor, TwoDatasetsSeeEachOthersChanges) {
  CreateTable("items");
  auto a = OpenTable("items");
  auto b = OpenTable("items");
  EXPECT_EQ(a->DataManager(), b->DataManager());
  AppendItem(*a, "first", 1, "memo one");
  // a's append shows up in b's RecordCount without b being reopened.
  EXPECT_EQ(b->RecordCount(), 1);
  b->First();
  EXPECT_EQ(b->FieldByName("Text").AsString(), "memo one");
  // b starts a new record; a inserts first; b's id is renumbered on Post.
  b->Append();
  // The pending insert shows the next id, 2, before it is posted.
  EXPECT_EQ(b->FieldByName("Id").AsInteger(), 2);
  b->FieldByName("Titel").SetAsString("from b");
  AppendItem(*a, "from a", 2);
  b->Post();
  // a took id 2 in the meantime, so b's record gets 3 when it is posted.
  EXPECT_EQ(b->FieldByName("Id").AsInteger(), 3);
  EXPECT_EQ(Titles(*a), (std::vector<std::string>{"first", "from a", "from b"}));
  // An edit through b moves a's view; a's current record stays current.
  a->First();
  b->Last();
  b->Edit();
  b->FieldByName("Titel").SetAsString("changed");
  b->Post();
  // The edit went through b, and a still shows the record it was on.
  EXPECT_EQ(a->FieldByName("Titel").AsString(), "first");
  a->Last();
  EXPECT_EQ(a->FieldByName("Titel").AsString(), "changed");
  // A delete through a: b re-anchors on its record.
  b->First();
  b->Next();
  a->First();
  // a deletes "first" while b sits on RecNo 2 ("from a"). b moves to RecNo 1 and stays on the same
  // record.
  a->Delete();
  EXPECT_EQ(b->RecordCount(), 2);
  EXPECT_EQ(b->RecNo(), 1);
  EXPECT_EQ(b->FieldByName("Titel").AsString(), "from a");
}

TEST_F(Cursor, EditPostCancelDelete) {
  CreateTable("items");
  auto t = OpenTable("items");
  for (int i = 1; i <= 4; ++i) AppendItem(*t, "T" + std::to_string(i), i, "memo " + std::to_string(i));
  t->SetRecNo(2);
  t->Edit();
  t->FieldByName("Num").SetAsInteger(99);
  // Cancel throws away the pending 99, and Num reads back the stored 2.
  t->Cancel();
  EXPECT_EQ(t->FieldByName("Num").AsInteger(), 2);
  // An edit left open is written by the next move.
  t->Edit();
  t->FieldByName("Text").SetAsString("new memo");
  // Moving away posts the open edit, so returning to the record shows the new memo.
  t->Next();
  t->Prior();
  EXPECT_EQ(t->FieldByName("Text").AsString(), "new memo");
  // Deleting keeps the position; the record that was last moved into the
  // deleted slot keeps its memo.
  t->SetRecNo(1);
  t->Delete();
  EXPECT_EQ(t->RecordCount(), 3);
  EXPECT_EQ(t->RecNo(), 1);
  EXPECT_EQ(t->FieldByName("Titel").AsString(), "T2");
  t->Last();
  // This checks the memo of the record on the last position.
  EXPECT_EQ(t->FieldByName("Text").AsString(), "memo 4");
  // Deleting the last of three records leaves the cursor on the new last, RecNo 2.
  t->Delete();
  EXPECT_EQ(t->RecNo(), 2);
  // Two more deletes empty the table, which leaves the cursor at Eof.
  t->Delete();
  t->Delete();
  EXPECT_EQ(t->RecordCount(), 0);
  EXPECT_TRUE(t->Eof());
  // Edit on an empty table inserts.
  t->Edit();
  // On an empty table Edit switches the cursor to dsInsert, not dsEdit.
  EXPECT_EQ(t->State(), TDataSetState::dsInsert);
  t->Cancel();
  // Close drops a pending insert.
  t->Append();
  t->FieldByName("Titel").SetAsString("lost");
  // The pending append is dropped by Close without being posted, so the count after Open is 0.
  t->Close();
  t->Open();
  EXPECT_EQ(t->RecordCount(), 0);
  // After Open no insert or edit is pending, so Post throws.
  EXPECT_THROW(t->Post(), EDatabaseError);
}

// Code is required and covered by the unique index ByCode. Name is optional.
TEST_F(Cursor, RequiredFieldsAndUniqueIndexes) {
  CreateTable("keys", {{"Code", TFieldType::ftString, 10, true}, {"Name", TFieldType::ftString, 20, false}},
              {{"ByCode", "Code", "", "", ixUnique}});
  auto t = OpenTable("keys");
  t->Append();
  t->FieldByName("Name").SetAsString("x");
  try {
    t->Post();
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Field 'Code' must have a value");
  }
  // A failed Post leaves the cursor in dsInsert, so the missing value can still be filled in.
  EXPECT_EQ(t->State(), TDataSetState::dsInsert);
  t->FieldByName("Code").SetAsString("A");
  t->Post();
  t->Append();
  t->FieldByName("Code").SetAsString("A");
  try {
    t->Post();
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(),
                 "TEdbDataSet.InternalPost - key violation.\r\nTable name = \"keys\".\r\nUnique index name = "
                 "\"ByCode\".");
  }
  // Cancel drops the rejected duplicate, and the table keeps only "A".
  t->Cancel();
  // A whole record at once runs the same checks.
  t->AppendRecord({TVariant("B"), TVariant("bee")});
  EXPECT_EQ(t->FieldByName("Name").AsString(), "bee");
  EXPECT_EQ(t->RecordCount(), 2);
  try {
    // Code "B" already exists, so this fails even though Name is NULL.
    t->AppendRecord({TVariant("B"), TVariant()});
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(),
                 "TEdbDataSet.InternalAddRecord - key violation.\r\nTable name = \"keys\".\r\nUnique index name = "
                 "\"ByCode\".");
  }
  // A NULL Code breaks the required rule, and this append fails too.
  EXPECT_THROW(t->AppendRecord({TVariant(), TVariant("x")}), EDatabaseError);
  // Neither failed append left a record behind.
  EXPECT_EQ(t->RecordCount(), 2);
  t->Delete();
  // Posting a record unchanged does not collide with itself.
  t->First();
  // Posting the stored record unchanged must not count it as a duplicate of itself under ByCode.
  t->Edit();
  t->Post();
  EXPECT_EQ(t->RecordCount(), 1);
}

// The same cases run on a table without and with the extra true argument to CreateTable. Both must
// find the same records.
TEST_F(Cursor, LocateAndLookup) {
  CreateTable("items");
  CreateTable("indexed", ItemFields(), {}, true);
  for (const char* name : {"items", "indexed"}) {
    SCOPED_TRACE(name);
    auto t = OpenTable(name);
    // Empty table: false even for an unknown field.
    EXPECT_FALSE(t->Locate("Nope", TVariant("x"), 0));
    // Ids follow the append order: Half-Life 1, halo 2, Doom 3 with Num 12, Halo 4 with Num 4.
    AppendItem(*t, "Half-Life", 1);
    AppendItem(*t, "halo", 2);
    AppendItem(*t, "Doom", 12);
    AppendItem(*t, "Halo", 4);
    struct Case {
      const char* fields;
      TVariant values;
      TLocateOptions options;
      int id;  // 0: not found
    };
    // Worked cases: case-insensitive "HALO" finds halo (id 2) before Halo. Partial "hal" matches
    // only halo, since Half-Life starts with "Ha". "4294967300" is 2^32 + 4 and must not match Num
    // 4. Doom has Num 12, not 1, so "Doom" with "1" fails.
    const Case cases[] = {
        {"Titel", TVariant("Halo"), 0, 4},
        {"titel", TVariant("HALO"), loCaseInsensitive, 2},  // the first in the current order
        {"Titel", TVariant("ha"), loCaseInsensitive | loPartialKey, 1},
        {"Titel", TVariant("hal"), loPartialKey, 2},
        {"Titel", TVariant("HAL"), loPartialKey, 0},
        {"Num", TVariant("12"), 0, 3},  // text converted to the field's type
        {"Num", TVariant(int32_t{4}), 0, 4},
        {"Num", TVariant("4294967300"), 0, 0},  // does not wrap around to 4
        {"Titel;Num", TVariant(TVariantArray{TVariant("halo"), TVariant("4")}), loCaseInsensitive, 4},
        {"Titel,Num", TVariant(TVariantArray{TVariant("Doom"), TVariant("1")}), 0, 0},
        {"Id", TVariant("3"), 0, 3},
        {"Titel", TVariant(), 0, 0},
    };
    for (const auto& c : cases) {
      // Each case starts on record 1, and the check below expects Id 1 after a miss. A failed
      // Locate therefore must not move the cursor.
      t->First();
      EXPECT_EQ(t->Locate(c.fields, c.values, c.options), c.id != 0) << c.fields << " " << c.values.AsString();
      EXPECT_EQ(t->FieldByName("Id").AsInteger(), c.id ? c.id : 1) << c.fields << " " << c.values.AsString();
    }
    try {
      t->Locate("Nope", TVariant("x"), 0);
      FAIL();
    } catch (const EDatabaseError& e) {
      EXPECT_STREQ(e.what(), "Error in TEdbDataManager.InternalGetFieldNo - field \"Nope\" not found!");
    }
    // A pending edit is left alone.
    t->First();
    t->Edit();
    t->FieldByName("Num").SetAsInteger(55);
    // Locate with an edit pending still finds the record and leaves the cursor in dsEdit.
    EXPECT_TRUE(t->Locate("Titel", TVariant("Doom"), 0));
    EXPECT_EQ(t->State(), TDataSetState::dsEdit);
    t->Cancel();
    EXPECT_EQ(t->Lookup("Titel", TVariant("Doom"), "Num"), TVariant(int32_t{12}));
    // With two result fields, Lookup returns an array that holds Halo's title and Id.
    EXPECT_EQ(t->Lookup("Num", TVariant("4"), "Titel;Id"), TVariant(TVariantArray{TVariant("Halo"), TVariant(int32_t{4})}));
    // If no record matches, Lookup returns NULL.
    EXPECT_TRUE(t->Lookup("Titel", TVariant("Quake"), "Num").IsNull());
  }
}

// ByNum is a non-unique index on Num.
TEST_F(Cursor, IndexChoiceAndBookmarks) {
  CreateTable("items", ItemFields(), {{"ByNum", "Num", "", "", 0}});
  auto t = OpenTable("items");
  // The appends store c, a, b, but ByNum orders them by Num as a, b, c.
  AppendItem(*t, "c", 3);
  AppendItem(*t, "a", 1);
  AppendItem(*t, "b", 2);
  t->SetIndexName("ByNum");
  EXPECT_EQ(Titles(*t), (std::vector<std::string>{"a", "b", "c"}));
  // The unknown name throws and leaves ByNum in use.
  EXPECT_THROW(t->SetIndexName("Missing"), EDatabaseError);
  EXPECT_EQ(t->IndexName(), "ByNum");
  // Empty IndexFieldNames goes back to storage order: c, a, b.
  t->SetIndexFieldNames("");
  EXPECT_EQ(Titles(*t), (std::vector<std::string>{"c", "a", "b"}));
  t->Close();
  // IndexFieldNames "Num" is set while the table is closed. On Open it makes CurrentIndex 1.
  t->SetIndexFieldNames("Num");
  t->Open();
  EXPECT_EQ(t->CurrentIndex(), 1);
  t->Close();
  // While the table is closed an unknown name is accepted. It fails only at Open, which leaves the
  // table inactive.
  t->SetIndexName("nothing");
  try {
    t->Open();
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "TEdbDataSet.InternalOpen - Invalid index name 'nothing'");
  }
  EXPECT_FALSE(t->Active());
  t->SetIndexName("");
  t->Open();
  // In storage order RecNo 2 is "a", and Last is "b".
  t->SetRecNo(2);
  const TBookmark a = t->GetBookmark();
  t->Last();
  const TBookmark c = t->GetBookmark();
  EXPECT_EQ(t->CompareBookmarks(a, c), -1);
  EXPECT_EQ(t->CompareBookmarks(c, a), 1);
  EXPECT_EQ(t->CompareBookmarks(a, a), 0);
  // An empty bookmark compares lower than a valid one.
  EXPECT_EQ(t->CompareBookmarks({}, a), -1);
  t->GotoBookmark(a);
  EXPECT_EQ(t->FieldByName("Titel").AsString(), "a");
  // Deleting "a" makes its bookmark invalid. The bookmark for the other record stays valid.
  t->Delete();
  EXPECT_FALSE(t->BookmarkValid(a));
  EXPECT_TRUE(t->BookmarkValid(c));
}

TEST_F(Cursor, BlobStreams) {
  CreateTable("items");
  auto t = OpenTable("items");
  t->Append();
  {
    // The write stream is destroyed at the end of the block, before Modified and Post are checked.
    auto s = t->CreateBlobStream(t->FieldByName("Text"), TBlobStreamMode::bmWrite);
    const std::string part = "hello ";
    // 100 writes of 6 bytes give 600 bytes.
    for (int i = 0; i < 100; ++i) s->Write(reinterpret_cast<const uint8_t*>(part.data()), part.size());
  }
  EXPECT_TRUE(t->Modified());
  t->Post();
  auto s = t->CreateBlobStream(t->FieldByName("Text"), TBlobStreamMode::bmRead);
  EXPECT_EQ(s->Size(), 600u);
  uint8_t buf[6];
  // From offset 594 only 6 of the 10 requested bytes remain.
  s->Seek(594);
  EXPECT_EQ(s->Read(buf, 10), 6u);
  // A read stream refuses Write.
  EXPECT_THROW(s->Write(buf, 1), EDatabaseError);
  // After Post no record is being edited, and a write stream cannot be opened.
  EXPECT_THROW(t->CreateBlobStream(t->FieldByName("Text"), TBlobStreamMode::bmWrite), std::exception);
  // Num is an integer field, not a BLOB, so no stream is opened.
  EXPECT_THROW(t->CreateBlobStream(t->FieldByName("Num"), TBlobStreamMode::bmRead), EDatabaseError);
}

}  // namespace
}  // namespace gl::edb::test

namespace gl::edb::test {
namespace {

TEST_F(CursorFixture, ReadOnlyTableRefusesChanges) {
  CreateTable("items");
  {
    auto t = OpenTable("items");
    AppendItem(*t, "x", 1);
  }
  // The component name "ro" prefixes the error message checked below.
  TEdbTable t("ro");
  t.SetDatabaseName("gamelore");
  t.SetTableName("items");
  t.SetReadOnly(true);
  t.Open();
  EXPECT_FALSE(t.CanModify());
  try {
    t.Append();
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "ro: Cannot modify a read-only dataset");
  }
  EXPECT_THROW(t.Edit(), EDatabaseError);
  EXPECT_THROW(t.Delete(), EDatabaseError);
  // Setting ReadOnly closes an open table.
  t.SetReadOnly(false);
  EXPECT_FALSE(t.Active());
  t.Open();
  EXPECT_TRUE(t.CanModify());
}

}  // namespace
}  // namespace gl::edb::test
