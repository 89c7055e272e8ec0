// BLOB storage: values, blocks, the free list, the BLOB header file, and
// damaged BLOB files. The value suite runs over compression and encryption.
#include <zlib.h>

#include <cstring>
#include <random>

#include "dataset/errors.h"
#include "edb/tables/blob_codec.h"
#include "support/test_support.h"
#include "table_fixture.h"

namespace gl::edb::test {
namespace {

using enum TFieldType;

// Makes n bytes from the letters a to f using a fixed seed. The same (n, seed) always gives the
// same value, so a test can build it again to compare, and the small alphabet makes it
// compressible.
std::vector<uint8_t> Text(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::vector<uint8_t> v(n);
  for (auto& c : v) c = static_cast<uint8_t>('a' + gen() % 6);
  return v;
}

struct BlobTable : TableHarness {
  // Sets the dataset's compression, encryption, password and BLOB block size before Create, then
  // opens the table. Field 1 is the memo and field 2 the graphic.
  void Setup(TCompressionLevel level = TCompressionLevel::clNone, bool encrypted = false, int32_t blockSize = 512) {
    ds.BLOBCompression = level;
    ds.Encrypted = encrypted;
    ds.Password = encrypted ? "blob-pw" : "";
    ds.BLOBBlockSize = blockSize;
    Create({{"Num", ftInteger}, {"Text", ftMemo}, {"Pic", ftGraphic}});
    OpenOk();
  }
  // Appends a record with a memo value, as a dataset posts it.
  void Append(const std::vector<uint8_t>& memo) {
    // The BLOB record is added first. The new record's number is the count before insertion, so
    // the value and the inserted record share one index.
    dm->edbAddBLOBRecord();
    auto r = NewRecord();
    const int32_t recNo = dm->RecordCount();
    dm->WriteBLOBValue(memo, 1, recNo);
    // The memo's null flag follows the value, so an empty value posts a null field.
    SetFieldNull(r.data(), dm->RecordLayout(), 1, memo.empty());
    dm->edbInsertRecord(r.data(), 0);
  }
  std::vector<uint8_t> Read(int32_t recNo, int32_t field = 1) {
    std::vector<uint8_t> v;
    dm->ReadBLOBValue(&v, field, recNo);
    return v;
  }
};

struct Variant {
  TCompressionLevel level;
  bool encrypted;
};

class BlobValues : public ::testing::TestWithParam<Variant> {};

// Writes five values: one empty, one exactly 512 bytes and one spanning many blocks. They are
// read, read again after reopening, then value 2 is replaced and record 0 deleted. The expected
// list treats the former last value as record 0 after the delete. Finally the data file must be
// whole 512-byte blocks, equal to the blocks in use.
TEST_P(BlobValues, WriteReadReplaceDeleteAcrossReopen) {
  BlobTable t;
  t.Setup(GetParam().level, GetParam().encrypted);
  std::vector<std::vector<uint8_t>> values = {Text(1000, 1), {}, Text(5, 2), Text(70000, 3), Text(512, 4)};
  for (const auto& v : values) t.Append(v);
  for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ(t.Read(static_cast<int32_t>(i)), values[i]) << i;
  t.Reopen();
  for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ(t.Read(static_cast<int32_t>(i)), values[i]) << i;
  values[2] = Text(3000, 9);
  t.dm->WriteBLOBValue(values[2], 1, 2);
  t.dm->edbDeleteBLOBRecord(0);
  t.dm->edbDeleteRecord(0, 0);
  values[0] = values[4];
  values.pop_back();
  t.Reopen();
  ASSERT_EQ(t.dm->RecordCount(), 4);
  for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ(t.Read(static_cast<int32_t>(i)), values[i]) << i;
  EXPECT_EQ(t.Bytes(".bdf").size() % 512, 0u);
  EXPECT_EQ(static_cast<int64_t>(t.Bytes(".bdf").size()), int64_t{t.dm->BLOBBlocksInUse()} * 512);
}

INSTANTIATE_TEST_SUITE_P(Variants, BlobValues,
                         ::testing::Values(Variant{TCompressionLevel::clNone, false},
                                           Variant{TCompressionLevel::clFastest, false},
                                           Variant{TCompressionLevel::clNone, true},
                                           Variant{TCompressionLevel::clFastest, true},
                                           Variant{TCompressionLevel::clDefault, false},
                                           Variant{TCompressionLevel::clMax, true}));

// Without compression, 1000 bytes need two 512-byte blocks. The part list is one run from block 0
// of length 2, and after the flush the data file holds 1024 bytes, with the tail padded. The
// stored CRC is 8 bytes.
TEST(Blobs, ThousandBytesTakeTwoPaddedBlocks) {
  BlobTable t;
  t.Setup();
  t.Append(Text(1000, 5));
  const TBLOBHeader& h = t.dm->BLOBHeaderAt(0, 0);
  EXPECT_EQ(h.StoredSize, 1000);
  EXPECT_EQ(h.TrueSize, 1000);
  EXPECT_EQ(h.Parts, (TBLOBPartsArray{{0, 2}}));
  EXPECT_EQ(h.BLOBCRC.size(), 8u);
  t.dm->FlushBuffers();
  EXPECT_EQ(t.Bytes(".bdf").size(), 1024u);
}

// The 1500-byte value takes blocks 0 to 2 and the 100-byte value block 3. Writing an empty stream
// to record 0 clears its parts and CRC and puts {0,3} on the free list. A 10-byte value then takes
// block 0 from that entry, leaving {1,2}, and the list survives a reopen.
TEST(Blobs, EmptyStreamDeletesTheValueIntoTheFreeList) {
  BlobTable t;
  t.Setup();
  t.Append(Text(1500, 1));
  t.Append(Text(100, 2));
  t.dm->WriteBLOBValue({}, 1, 0);
  EXPECT_EQ(t.dm->BLOBHeaderAt(0, 0).PartCount, 0);
  EXPECT_TRUE(t.dm->BLOBHeaderAt(0, 0).BLOBCRC.empty());
  EXPECT_EQ(t.dm->BLOBFreeList(), (TBLOBPartsArray{{0, 3}}));
  EXPECT_TRUE(t.Read(0).empty());
  // The next value takes its first block from the end of the free list.
  t.Append(Text(10, 3));
  EXPECT_EQ(t.dm->BLOBHeaderAt(2, 0).Parts, (TBLOBPartsArray{{0, 1}}));
  EXPECT_EQ(t.dm->BLOBFreeList(), (TBLOBPartsArray{{1, 2}}));
  t.Reopen();
  EXPECT_EQ(t.dm->BLOBFreeList(), (TBLOBPartsArray{{1, 2}}));
  EXPECT_EQ(t.Read(2), Text(10, 3));
}

// The first 600-byte value uses blocks 0 and 1. Its replacement is written to blocks 2 and 3, and
// the old blocks stay off the free list, so four blocks count as in use.
TEST(Blobs, ReplacingAValueLeavesItsOldBlocksUnused) {
  BlobTable t;
  t.Setup();
  t.Append(Text(600, 1));
  t.dm->WriteBLOBValue(Text(600, 2), 1, 0);
  EXPECT_EQ(t.dm->BLOBHeaderAt(0, 0).Parts, (TBLOBPartsArray{{2, 2}}));
  EXPECT_TRUE(t.dm->BLOBFreeList().empty());
  EXPECT_EQ(t.dm->BLOBBlocksInUse(), 4);
}

// Builds a BLOB header file with the given free list and a data file of
// `blocks` blocks for a table of one record (one memo field).
void CraftBlobFiles(BlobTable& t, const TBLOBPartsArray& freeList, int32_t blocks) {
  // The header image declares two BLOB fields, one record with two empty field headers, and the
  // given free list.
  TBLOBFileHeader fh;
  fh.BLOBFieldCount = 2;
  fh.RecordCount = 1;
  TBLOBHeader empty;
  auto image = EncodeBLOBImage(fh, {&empty, &empty}, freeList);
  std::vector<uint8_t> packed;
  ASSERT_TRUE(edbTableCompress(image, TCompressionLevel::clFastest, packed));
  auto& bif = t.Bytes(".bif");
  // The header file is a 4-byte length of the uncompressed image followed by the compressed bytes.
  // The data file is zero-filled to `blocks` whole 512-byte blocks.
  bif.assign(4, 0);
  PutI32(bif, 0, static_cast<int32_t>(image.size()));
  bif.insert(bif.end(), packed.begin(), packed.end());
  t.Bytes(".bdf").assign(static_cast<size_t>(blocks) * 512, 0);
}

// With the free list {10,3},{20,1}, a 1024-byte value needs two blocks. The first comes from the
// last entry (block 20, which empties it) and the second from the start of {10,3}, leaving {11,2}.
TEST(Blobs, AllocationTakesFreePartsFromTheEnd) {
  BlobTable t;
  t.Setup();
  t.Append({});
  t.Close();
  CraftBlobFiles(t, {{10, 3}, {20, 1}}, 30);
  t.OpenOk();
  t.dm->WriteBLOBValue(Text(1024, 7), 1, 0);
  EXPECT_EQ(t.dm->BLOBHeaderAt(0, 0).Parts, (TBLOBPartsArray{{20, 1}, {10, 1}}));
  EXPECT_EQ(t.dm->BLOBFreeList(), (TBLOBPartsArray{{11, 2}}));
  EXPECT_EQ(t.Read(0), Text(1024, 7));
}

// Of four free entries in an 8-block data file, only {2,1} lies inside it. {10,5} runs past the
// end, {-1,1} starts below zero and {3,0} is empty, so all three are dropped at open.
TEST(Blobs, FreePartsOutsideTheDataFileAreDropped) {
  BlobTable t;
  t.Setup();
  t.Append({});
  t.Close();
  CraftBlobFiles(t, {{2, 1}, {10, 5}, {-1, 1}, {3, 0}}, 8);
  t.OpenOk();
  EXPECT_EQ(t.dm->BLOBFreeList(), (TBLOBPartsArray{{2, 1}}));
}

// A graphic value with this 8-byte prefix, followed by "BM" and more bytes, reads back without the
// prefix. The 9-byte value with only "B" after the prefix reads back unchanged.
TEST(Blobs, GraphicHeaderIsDropped) {
  BlobTable t;
  t.Setup();
  t.Append({});
  std::vector<uint8_t> bmp = {1, 0, 0, 1, 9, 0, 0, 0, 'B', 'M', 1, 2, 3};
  t.dm->WriteBLOBValue(bmp, 2, 0);
  EXPECT_EQ(t.Read(0, 2), (std::vector<uint8_t>{'B', 'M', 1, 2, 3}));
  std::vector<uint8_t> shortOne = {1, 0, 0, 1, 9, 0, 0, 0, 'B'};
  t.dm->WriteBLOBValue(shortOne, 2, 0);
  EXPECT_EQ(t.Read(0, 2), shortOne);
}

// Deleting both records leaves no block in use, so on close the data file is empty and the header
// file holds only the length prefix and the compressed 24-byte image. After reopening, allocation
// starts again from block 0.
TEST(Blobs, TableWithoutRecordsSavesTheCompressedHeaderAlone) {
  BlobTable t;
  t.Setup();
  t.Append(Text(2000, 1));
  t.Append(Text(100, 2));
  t.dm->edbDeleteBLOBRecord(1);
  t.dm->edbDeleteRecord(0, 1);
  t.dm->edbDeleteBLOBRecord(0);
  t.dm->edbDeleteRecord(0, 0);
  t.Close();
  EXPECT_TRUE(t.Bytes(".bdf").empty());
  const auto& bif = t.Bytes(".bif");
  ASSERT_GT(bif.size(), 4u);
  EXPECT_EQ(GetI32(bif, 0), 24);
  std::vector<uint8_t> image(24);
  uLongf n = 24;
  ASSERT_EQ(uncompress(image.data(), &n, bif.data() + 4, static_cast<uLong>(bif.size() - 4)), Z_OK);
  EXPECT_EQ(GetI32(image, 0), 512);
  EXPECT_EQ(GetI32(image, 4), 0);   // free list emptied
  EXPECT_EQ(GetI32(image, 8), 2);
  EXPECT_EQ(GetI32(image, 12), 0);
  t.OpenOk();
  EXPECT_EQ(t.dm->BLOBBlocksInUse(), 0);
  t.Append(Text(10, 1));
  EXPECT_EQ(t.dm->BLOBHeaderAt(0, 0).Parts, (TBLOBPartsArray{{0, 1}}));
}

// Each case damages a closed table's files. Damage to the header file (bad compressed bytes, a
// huge length prefix, or an empty file) makes Open fail with CorruptedBLOBHeaders and a stored
// message. Damage to the data file lets Open succeed, and only the read fails, with the message
// matched as a substring.
TEST(Blobs, DamagedFilesGiveNamedErrors) {
  struct Case {
    const char* what;
    void (*edit)(BlobTable&);
    bool openFails;
    const char* message;
  } cases[] = {
      {"header file not zlib", [](BlobTable& t) { t.Bytes(".bif")[6] ^= 0xFF; }, true,
       "Table is corrupted - blob headers cannot be decompressed. TableName = items"},
      {"huge length prefix", [](BlobTable& t) { PutI32(t.Bytes(".bif"), 0, 0x7FFFFFFF); }, true,
       "Table is corrupted - blob headers cannot be decompressed. TableName = items"},
      {"header file empty", [](BlobTable& t) { t.Bytes(".bif").clear(); }, true,
       "Table is corrupted - blob headers cannot be decompressed. TableName = items"},
      {"data byte flipped", [](BlobTable& t) { t.Bytes(".bdf")[3] ^= 1; }, false,
       "Error in TEdbDataManager.edbReadBLOBValue - crc error"},
      {"data file cut", [](BlobTable& t) { t.Bytes(".bdf").resize(512); }, false, "items"},
  };
  for (const auto& c : cases) {
    BlobTable t;
    t.Setup();
    t.Append(Text(1000, 1));
    t.Close();
    c.edit(t);
    const TEdbOpenStatus st = t.Open();
    if (c.openFails) {
      EXPECT_EQ(st, TEdbOpenStatus::CorruptedBLOBHeaders) << c.what;
      EXPECT_EQ(t.dm->LastOpenError(), c.message) << c.what;
      continue;
    }
    ASSERT_EQ(st, TEdbOpenStatus::Ok) << c.what;
    try {
      t.Read(0);
      ADD_FAILURE() << c.what;
    } catch (const EDatabaseError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.what << ": " << e.what();
    }
  }
}

// rfind(..., 0) == 0 checks only that the message starts with this text, so anything after it may
// differ.
TEST(Blobs, ValueThatDoesNotCompressIntoItsBufferFailsWithTheMessage) {
  // Every byte value, twice: PPMd's output does not fit the buffer the level allows.
  std::vector<uint8_t> noise = ::gl::test::ReadFileBytes(::gl::test::TestDataDir() / "ppmd-g" / "all-bytes-512.in");
  BlobTable t;
  t.Setup(TCompressionLevel::clMax);
  t.dm->edbAddBLOBRecord();
  try {
    t.dm->WriteBLOBValue(noise, 1, 0);
    ADD_FAILURE();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Error in TEdbDataManager.edbWriteBLOBValue - edbCompress compressing error! mode = 3, tSize = 512", 0), 0u) << e.what();
  }
  t.dm->edbDeleteBLOBRecord(0);
}

// After the table file's record count is set to 1, opening cuts the BLOB header to one record. The
// second record's blocks 2 and 3 go to the free list, and the first value still reads back.
TEST(Blobs, RecordCountMismatchIsRepairedAtOpen) {
  BlobTable t;
  t.Setup();
  t.Append(Text(700, 1));
  t.Append(Text(700, 2));
  t.Close();
  // Cut the table to one record: the second BLOB record goes at open.
  auto& dat = t.Bytes(".dat");
  PutI32(dat, 264, 1);
  t.OpenOk();
  EXPECT_EQ(t.dm->BLOBFileHeader().RecordCount, 1);
  EXPECT_EQ(t.dm->BLOBFreeList(), (TBLOBPartsArray{{2, 2}}));
  EXPECT_EQ(t.Read(0), Text(700, 1));
}

// Field 0 is the integer field and has no BLOB header, so reading it raises this exact message. A
// null output vector is refused with EDatabaseError as well.
TEST(Blobs, MissingFieldHeaderMessage) {
  BlobTable t;
  t.Setup();
  t.dm->edbAddBLOBRecord();
  std::vector<uint8_t> v;
  try {
    t.dm->ReadBLOBValue(&v, 0, 0);
    ADD_FAILURE();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Error in TEdbDataManager.ReadBLOBValue - 0 pointer to pFieldHeader, fieldNum = .0");
  }
  EXPECT_THROW(t.dm->ReadBLOBValue(nullptr, 1, 0), EDatabaseError);
  t.dm->edbDeleteBLOBRecord(0);
}

}  // namespace
}  // namespace gl::edb::test
