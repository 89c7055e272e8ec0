// Bytes on disk: structure levels, record and free-slot layout, index page
// splits in both layouts, directory blocks, memo chains, packs and the data
// file compaction at open, the table info page.
#include <gtest/gtest.h>

#include <filesystem>

#include "dataset/coding.h"
#include "mti/errors.h"
#include "mti/index_pages.h"
#include "mti/memo_file.h"
#include "mti/table_check.h"
#include "mti_fixture.h"

namespace gl::mti::test {
namespace {

using gl::test::ReadFileBytes;
using gl::test::TempDir;
using gl::test::WriteFileBytes;

// Each problem the table check finds is reported as a separate non-fatal failure, so the test
// continues.
void ExpectSound(const std::string& path) {
  TCheckReport r = CheckTable(path);
  for (const auto& p : r.problems) ADD_FAILURE() << p;
}

// A table with a single string field and a unique index TITEL over it. The field's Size is one
// less than the size given here: 41 gives 40, and 9 cuts text to 8 characters.
TTableSchema OneText(int level, int size = 41) {
  TTableSchema s;
  s.level = level;
  s.fields = {{"Titel", 'S', size}};
  s.indexes = {{"TITEL", {"Titel"}, true}};
  return s;
}

// Zero-pads to six digits so that text order equals numeric order, e.g. 42 gives "K000042".
std::string Key(int i) {
  char b[16];
  std::snprintf(b, sizeof b, "K%06d", i);
  return b;
}

void AppendTitles(TMiniTable& t, int from, int to) {
  for (int i = from; i < to; ++i) {
    t.Append();
    t.FieldByName("Titel").SetAsString(Key(i));
    t.Post();
  }
}

// Global({e, 1}) is the position of the first key on page e, counting from 1, so the keys before
// it end page e-1; the last page ends at Count(). Example: 4 keys then 4 keys gives Global({2, 1})
// = 5, so the counts are 5-1-0 = 4 and 8-4 = 4.
std::vector<int32_t> PageCounts(TIndex& idx) {
  std::vector<int32_t> out;
  int32_t prev = 0;
  for (int32_t e = 1; e <= idx.Entries(); ++e) {
    int32_t g = e < idx.Entries() ? idx.Global({e, 1}) - 1 : idx.Count();
    out.push_back(g - prev);
    prev = g;
  }
  return out;
}

// A default text is stored only from level 20 up, and the newer index layout is used only from
// level 30 up.
TEST(Structure, LevelsDecideAttributesAndLayout) {
  TempDir d;
  for (int level : {10, 20, 29, 30, 40}) {
    TTableSchema s = OneText(level);
    if (level >= 20) s.fields[0].defaultText = "neu";
    std::string path = d.file("s" + std::to_string(level) + ".mti");
    CreateTable(path, s);
    TMtiStructure st = DecodeStructure(ReadFileBytes(path));
    EXPECT_EQ(st.level, level);
    EXPECT_EQ(st.NewerIndexLayout(), level >= 30);
    EXPECT_EQ(st.fields[0].defaultText, level >= 20 ? "neu" : "");
    auto t = OpenTable(path);
    EXPECT_EQ(t->FieldByName("Titel").Size(), 40);
    t->Append();
    EXPECT_EQ(t->FieldByName("Titel").AsString(), level >= 20 ? "neu" : "");
    t->Cancel();
  }
  // Count limits.
  std::vector<uint8_t> hdr(520, 0);
  PutI32(hdr, 320, 77);
  PutI32(hdr, 324, 1);
  EXPECT_THROW(
      try { DecodeStructure(hdr); } catch (const EMiniTbDBError& e) {
        EXPECT_STREQ(e.what(), "Number of fields in table exceeds maximum");
        throw;
      },
      EMiniTbDBError);
  PutI32(hdr, 320, 1);
  PutI32(hdr, 324, 27);
  EXPECT_THROW(
      try { DecodeStructure(hdr); } catch (const EMiniTbDBError& e) {
        EXPECT_STREQ(e.what(), "Number of indexes in table exceeds maximum");
        throw;
      },
      EMiniTbDBError);
}

TEST(Records, NullFieldsFreeSlotsAndInfoPage) {
  TempDir d;
  std::string path = d.file("r.mti");
  TTableSchema s = OneText(40, 9);
  s.fields.push_back({"Nr", 'I'});
  s.fields.push_back({"Id", 'A'});
  CreateTable(path, s);
  {
    auto t = OpenTable(path);
    t->Append();
    t->FieldByName("Nr").SetAsInteger(7);
    t->Post();  // Titel null
    t->Append();
    t->FieldByName("Titel").SetAsString("abcdefghijk");  // cut to 8
    t->Post();
    EXPECT_EQ(t->FieldByName("Titel").AsString(), "abcdefgh");
    EXPECT_EQ(t->FieldByName("Id").AsInteger(), 1);
  }
  auto mtd = ReadFileBytes(CompanionPath(path, ".MTD"));
  // Record width: three leading bytes, then 9 bytes for Titel and 4 bytes each for Nr and Id. The
  // first leading byte is 0 because Titel is null, and the second is 1 because Nr is set.
  const size_t R = 3 + 9 + 4 + 4;
  // The data file holds ten slots although only two records were posted; slots 2 to 9 are free.
  ASSERT_EQ(mtd.size(), 10 * R);
  EXPECT_EQ(mtd[0], 0);  // null first field: a 0 byte, never 0xFF
  EXPECT_EQ(mtd[1], 1);
  EXPECT_EQ(GetI32(mtd, 3 + 9), 7);
  // Free slots after close: ascending chain 2 -> 3 -> ... -> 9 -> -1.
  for (size_t n = 2; n < 10; ++n) {
    EXPECT_EQ(mtd[n * R], 0xFF);
    // Each free slot starts with 0xFF and holds the number of the next free slot at byte 4. The
    // chain runs upward and ends in -1.
    EXPECT_EQ(GetI32(mtd, n * R + 4), n < 9 ? static_cast<int32_t>(n + 1) : -1);
  }
  auto ma1 = ReadFileBytes(IndexPagePath(path, 0));
  // The table info page sits at offset 4096 of the first index page file.
  TTableInfo info = DecodeTableInfo(ConstByteSpan(ma1).subspan(4096, kTableInfoSize));
  EXPECT_EQ(info.freeSlots, 8);
  EXPECT_EQ(info.firstFree, 2);
  EXPECT_EQ(info.nextAutoInc, 2);
  // modCount rises once per insert and once per close, so one more open and close makes it 4.
  EXPECT_EQ(info.modCount, 3);  // two inserts and the close
  { auto t = OpenTable(path); }
  ma1 = ReadFileBytes(IndexPagePath(path, 0));
  EXPECT_EQ(DecodeTableInfo(ConstByteSpan(ma1).subspan(4096, kTableInfoSize)).modCount, 4);
}

TEST(Indexes, OlderPageSplitsFourAndFour) {
  TempDir d;
  std::string path = d.file("o.mti");
  CreateTable(path, OneText(20));
  auto t = OpenTable(path);
  // Seven keys still fit on one page of the older layout. The eighth splits it into two pages of
  // four keys each.
  AppendTitles(*t, 0, 7);
  EXPECT_EQ(t->Engine()->Index(0).Entries(), 1);
  AppendTitles(*t, 7, 8);
  EXPECT_EQ(PageCounts(t->Engine()->Index(0)), (std::vector<int32_t>{4, 4}));
  EXPECT_EQ(t->Engine()->Index(0).PageCount(), 7);  // 3 + four appended, three of them free
  ExpectSound(path);
  // Emptying a page frees it and drops its directory entry; the next split reuses it.
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(t->Locate("Titel", Key(i), 0));
    t->Delete();
  }
  EXPECT_EQ(t->Engine()->Index(0).Entries(), 1);
  EXPECT_EQ(t->Engine()->Index(0).FreePages().front(), 2);
  ExpectSound(path);
  AppendTitles(*t, 8, 12);
  EXPECT_EQ(t->Engine()->Index(0).Entries(), 2);
  ExpectSound(path);
}

TEST(Indexes, NewerPageSplitAndDirectoryBlocks) {
  TempDir d;
  std::string path = d.file("n.mti");
  CreateTable(path, OneText(30, 8));
  auto t = OpenTable(path);
  // In the newer layout, 251 keys split one page into pages of 125 and 126 keys.
  AppendTitles(*t, 0, 251);
  EXPECT_EQ(PageCounts(t->Engine()->Index(0)), (std::vector<int32_t>{125, 126}));
  ExpectSound(path);
  // Ascending appends leave 125 entries per page: 201 pages after 25126 records.
  AppendTitles(*t, 251, 25125);
  EXPECT_EQ(t->Engine()->Index(0).Entries(), 200);
  EXPECT_EQ(std::filesystem::file_size(IndexDirPath(path, 0)), 2u * 4096);
  AppendTitles(*t, 25125, 25126);
  EXPECT_EQ(t->Engine()->Index(0).Entries(), 201);
  EXPECT_EQ(std::filesystem::file_size(IndexDirPath(path, 0)), 3u * 4096);
  ExpectSound(path);
  // Deleting the last 126 records empties the last page. Its directory entry goes, and the
  // directory file shrinks back to two blocks.
  for (int i = 0; i < 126; ++i) {
    t->Last();
    t->Delete();
  }
  EXPECT_EQ(t->Engine()->Index(0).Entries(), 200);
  EXPECT_EQ(std::filesystem::file_size(IndexDirPath(path, 0)), 2u * 4096);
  ASSERT_TRUE(t->Locate("Titel", Key(12345), 0));
  // Keys start at 0 and RecNo counts from 1, so K012345 is record 12346 and record 20000 is
  // K019999.
  EXPECT_EQ(t->RecNo(), 12346);
  t->SetRecNo(20000);
  EXPECT_EQ(t->FieldByName("Titel").AsString(), Key(19999));
  ExpectSound(path);
}

// An edit that changes only letter case leaves a case-insensitive index's
// entry, and so its stored prefix, as it was: the check compares prefixes the
// way the index does, and still finds a prefix that names another key.
TEST(Indexes, CheckFoldsCaseInPrefixesOfCaseInsensitiveIndexes) {
  TempDir d;
  std::string path = d.file("c.mti");
  CreateTable(path, NewsSchema(40));  // TITEL folds case; NR's prefix ends with Titel
  {
    auto t = OpenTable(path);
    AppendRow(*t, "alpha", 1);
    AppendRow(*t, "beta", 2);
    ASSERT_TRUE(t->Locate("Titel", "alpha", 0));
    t->Edit();
    t->FieldByName("Titel").SetAsString("ALPHA");
    t->Post();
  }
  auto page = ReadFileBytes(IndexPagePath(path, 0));
  // The edit changed only case, so the stored prefix still begins with the lowercase 'a' of
  // "alpha".
  ASSERT_EQ(page[2 * 4096 + 1024], 'a') << "the entry keeps the prefix of \"alpha\"";
  ExpectSound(path);
  auto t = OpenTable(path, true);
  ASSERT_TRUE(t->Locate("Titel", "Alpha", loCaseInsensitive));
  EXPECT_EQ(t->FieldByName("Titel").AsString(), "ALPHA");
  t->Close();

  // A prefix of another text is damage, with or without case folding.
  page[2 * 4096 + 1024] = 'B';
  WriteFileBytes(IndexPagePath(path, 0), page);
  TCheckReport r = CheckTable(path);
  bool named = false;
  for (const auto& p : r.problems)
    named = named || p.find("entry 1: prefix does not match record 0") != std::string::npos;
  EXPECT_TRUE(named) << ::testing::PrintToString(r.problems);
}

// A block size of 40, sixty records with a 40-character text each, then the deletion of every
// record except those where i%10 is 3. This leaves the six records K000003, K000013 and so on up
// to K000053.
TEST(Indexes, PackAtOpenAndDataCompaction) {
  TempDir d;
  std::string path = d.file("p.mti");
  TTableSchema s = OneText(20);
  s.memoBlockSize = 40;
  s.fields.push_back({"Text", 'M'});
  CreateTable(path, s);
  {
    auto t = OpenTable(path);
    for (int i = 0; i < 60; ++i) {
      t->Append();
      t->FieldByName("Titel").SetAsString(Key(i));
      t->FieldByName("Text").SetAsString(std::string(40, static_cast<char>('a' + i % 26)));
      t->Post();
    }
    for (int i = 0; i < 60; ++i) {
      if (i % 10 == 3) continue;
      ASSERT_TRUE(t->Locate("Titel", Key(i), 0));
      t->Delete();
    }
    ExpectSound(path);
  }
  ExpectSound(path);
  {
    auto t = OpenTable(path);  // compacts the data file and packs the index
    // After the open, the data file holds 16 slots for the 6 live records, and the index has at
    // most five free pages.
    EXPECT_EQ(t->Engine()->FileRecordCount(), 6 + 10);
    EXPECT_LE(t->Engine()->Index(0).FreePages().size(), 5u);
    EXPECT_EQ(t->RecordCount(), 6);
    ExpectSound(path);
    ASSERT_TRUE(t->Locate("Titel", Key(53), 0));
    EXPECT_EQ(t->FieldByName("Text").AsString(), std::string(40, static_cast<char>('a' + 53 % 26)));
  }
  ExpectSound(path);
  // The memo file was packed at close: the used blocks and five free ones.
  auto blb = ReadFileBytes(CompanionPath(path, ".blb"));
  // Each 64-byte block carries 40 data bytes (see the next test), so 24 bytes of each block are
  // not data. A 40-byte block therefore carries 16 data bytes, and each 40-character text takes
  // three blocks. The file size is one leading block, plus three blocks for each of the six
  // records, plus five free blocks.
  EXPECT_EQ(blb.size(), static_cast<size_t>(40 * (1 + 6 * 3 + 5)));
  auto t = OpenTable(path, true);
  for (int i = 3; i < 60; i += 10) {
    ASSERT_TRUE(t->Locate("Titel", Key(i), 0));
    EXPECT_EQ(t->FieldByName("Text").AsString(), std::string(40, static_cast<char>('a' + i % 26)));
  }
}

// With 40 data bytes per block, 40 characters need one block, 41 need two and 120 need three.
// Shrinking the text to "kurz" keeps the chain's first block and frees the other two.
TEST(Memo, ChainLengthsRewriteInPlaceAndClear) {
  TempDir d;
  std::string path = d.file("m.mti");
  TTableSchema s = OneText(40);
  s.memoBlockSize = 64;  // 40 data bytes per block
  s.fields.push_back({"Text", 'M'});
  CreateTable(path, s);
  auto t = OpenTable(path);
  auto blocksOf = [&] {
    // Reads the 4-byte memo reference at the Text field's offset in the current record buffer. A
    // reference of 0 means no chain, which gives an empty list.
    const auto& rec = t->Engine()->CurrentBuffer();
    int32_t ref = GetI32(ConstByteSpan(rec).subspan(static_cast<size_t>(t->Engine()->Structure().fields[1].offset), 4), 0);
    return ref == 0 ? std::vector<int32_t>{} : t->Engine()->BlobFile()->Chain(ref);
  };
  t->Append();
  t->FieldByName("Titel").SetAsString("a");
  t->FieldByName("Text").SetAsString(std::string(40, 'x'));
  t->Post();
  EXPECT_EQ(blocksOf().size(), 1u);
  t->Edit();
  t->FieldByName("Text").SetAsString(std::string(41, 'y'));
  t->Post();
  EXPECT_EQ(blocksOf().size(), 2u);
  t->Edit();
  t->FieldByName("Text").SetAsString(std::string(120, 'z'));
  t->Post();
  auto three = blocksOf();
  ASSERT_EQ(three.size(), 3u);
  size_t freeBefore = t->Engine()->BlobFile()->FreeBlocks().size();
  t->Edit();
  t->FieldByName("Text").SetAsString("kurz");
  t->Post();
  auto one = blocksOf();
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0], three[0]);
  EXPECT_EQ(t->Engine()->BlobFile()->FreeBlocks().size(), freeBefore + 2);
  EXPECT_EQ(t->FieldByName("Text").AsString(), "kurz");
  t->Edit();
  t->FieldByName("Text").SetAsString("");
  t->Post();
  // Setting the empty text clears the chain. Byte 1 of the buffer becomes 0, and the field reads
  // as null.
  EXPECT_EQ(t->Engine()->CurrentBuffer()[1], 0);
  EXPECT_TRUE(t->FieldByName("Text").IsNull());
  ExpectSound(path);
}

TEST(Memo, ForeignOwnerAndFreeChainLimits) {
  TempDir d;
  std::string path = d.file("f.mti");
  TTableSchema s = OneText(40);
  s.memoBlockSize = 64;
  s.fields.push_back({"Text", 'M'});
  CreateTable(path, s);
  {
    auto t = OpenTable(path);
    for (const char* k : {"a", "b"}) {
      t->Append();
      t->FieldByName("Titel").SetAsString(k);
      t->FieldByName("Text").SetAsString(std::string("text of ") + k);
      t->Post();
    }
  }
  // Point record 1's reference at record 0's value: reading it fails.
  auto mtd = ReadFileBytes(CompanionPath(path, ".MTD"));
  // Each record has two leading bytes, 41 bytes for Titel and a 4-byte memo reference. Record 0's
  // reference is copied into record 1, so both records point to the same chain.
  const size_t R = 2 + 41 + 4;
  int32_t ref0 = GetI32(mtd, 2 + 41);
  PutI32(mtd, R + 2 + 41, ref0);
  WriteFileBytes(CompanionPath(path, ".MTD"), mtd);
  auto t = OpenTable(path, true);
  ASSERT_TRUE(t->Locate("Titel", "b", 0));
  EXPECT_THROW(
      try { t->FieldByName("Text").AsString(); } catch (const EBlobError& e) {
        // Reading a chain through a record that does not own it raises EBlobError, and the table
        // check reports the table as not sound.
        EXPECT_STREQ(e.what(), "Internal error in blob access");
        throw;
      },
      EBlobError);
  EXPECT_FALSE(CheckTable(path).Sound());
}

}  // namespace
}  // namespace gl::mti::test

namespace gl::mti::test {
namespace {

TEST(Memo, BlobStreamReadsWritesAndSeeks) {
  TBlob blob;
  TBlobStream s(blob);
  s.Write("hello world", 11);
  EXPECT_EQ(blob.state, TBlob::kChanged);
  // Origin 2 counts from the end: 11 - 5 = 6. The read then returns the remaining 5 bytes even
  // though 16 were asked for, and a further read at the end returns 0.
  EXPECT_EQ(s.Seek(-5, 2), 6u);
  char buf[16] = {};
  EXPECT_EQ(s.Read(buf, sizeof buf), 5u);
  EXPECT_STREQ(buf, "world");
  EXPECT_EQ(s.Read(buf, 1), 0u);
  s.Seek(0, 0);
  // Writing at position 0 overwrites bytes in place rather than inserting them.
  s.Write("J", 1);
  EXPECT_EQ(blob.data, "Jello world");
  s.Truncate();
  EXPECT_EQ(s.Size(), 0u);
}

}  // namespace
}  // namespace gl::mti::test
