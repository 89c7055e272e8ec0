// The write-behind log: when it flushes, what a flush writes, and reads of
// records whose newest image is still in the log.
#include "dataset/errors.h"
#include "table_fixture.h"

namespace gl::edb::test {
namespace {

using enum TFieldType;

// Opens an empty table with one integer field; the byte-limit case below relies on this layout
// giving 36-byte records.
struct LogTable : TableHarness {
  int64_t DataStart() { return dm->RecordLayout().DataStart; }
  size_t FileRecords() {
    // Counts whole records past DataStart; integer division drops a partial tail.
    return static_cast<size_t>((static_cast<int64_t>(Bytes(".dat").size()) - DataStart()) / dm->RecordSize());
  }
  void Setup() {
    Create({{"Num", ftInteger}});
    OpenOk();
  }
};

TEST(WriteLog, OldEntriesAreWrittenByTheNextModificationAfter1000ms) {
  LogTable t;
  t.Setup();
  for (int i = 0; i < 3; ++i) t.InsertInt(i);
  EXPECT_EQ(t.dm->WriteLog()->Count(), 3);
  EXPECT_EQ(t.FileRecords(), 0u);
  t.res.tick += 1000;  // exactly 1000 ms: not yet older than the limit
  t.InsertInt(3);
  EXPECT_EQ(t.dm->WriteLog()->Count(), 4);
  // One more millisecond makes the first entries 1001 ms old, so this insert flushes the whole
  // log, itself included: five records on disk, none pending.
  t.res.tick += 1;
  t.InsertInt(4);
  EXPECT_EQ(t.dm->WriteLog()->Count(), 0);
  EXPECT_EQ(t.FileRecords(), 5u);
  EXPECT_EQ(GetI32(t.Bytes(".dat"), 264), 5);  // headers written after the flush
  EXPECT_EQ(GetI32(t.Bytes(".dat"), 280), 5);
}

TEST(WriteLog, EntryAndByteLimits) {
  LogTable t;
  t.Setup();
  // Filling to one below kMaxEntries keeps every entry; the insert that reaches kMaxEntries
  // flushes them all.
  for (int i = 0; i < TBufferLogArray::kMaxEntries - 1; ++i) t.InsertInt(i);
  EXPECT_EQ(t.dm->WriteLog()->Count(), TBufferLogArray::kMaxEntries - 1);
  t.InsertInt(0);
  EXPECT_EQ(t.dm->WriteLog()->Count(), 0);
  t.Close();

  LogTable small;
  small.res.memory = 20 * 1000;  // byte limit 1001: 36-byte records flush at the 28th
  small.Setup();
  // 27 records hold 27 × 36 = 972 bytes, within 1001; the 28th makes 1008, over the limit.
  for (int i = 0; i < 27; ++i) small.InsertInt(i);
  EXPECT_EQ(small.dm->WriteLog()->Count(), 27);
  small.InsertInt(27);
  EXPECT_EQ(small.dm->WriteLog()->Count(), 0);
}

TEST(WriteLog, SuspendedDuringOneOperation) {
  LogTable t;
  t.Setup();
  t.InsertInt(1);
  // The first entry is now 2000 ms old, yet the insert inside the operation does not flush;
  // EndOperation does.
  t.res.tick += 2000;
  t.dm->BeginOperation();
  t.InsertInt(2);
  EXPECT_EQ(t.dm->WriteLog()->Count(), 2);
  t.dm->EndOperation();
  EXPECT_EQ(t.dm->WriteLog()->Count(), 0);
}

TEST(WriteLog, ReadsSeePendingImagesWithoutTheCache) {
  LogTable t;
  t.ds.CacheEnabled = false;  // 25 single-record pages
  t.Setup();
  for (int i = 0; i < 40; ++i) t.InsertInt(i);
  t.dm->FlushBuffers();
  auto r = t.Record(0);
  SetIntField(r.data(), t.dm->RecordLayout(), 0, t.F(0), 777);
  // The update lands only in the log; with the cache off, later reads must find it there.
  t.dm->edbUpdateRecord(r.data(), 0, 0);
  for (int i = 1; i < 40; ++i) t.Record(i);  // push record 0 out of the cache
  EXPECT_EQ(GetIntField(t.Record(0).data(), t.F(0)), 777);
  EXPECT_EQ(GetI32(t.Bytes(".dat"), static_cast<size_t>(t.DataStart())), 0);  // still only in the log
}

TEST(WriteLog, FailedFlushKeepsEveryEntry) {
  LogTable t;
  t.Setup();
  for (int i = 0; i < 5; ++i) t.InsertInt(i * 3);
  // Five 36-byte records need more than 50 bytes, so the flush throws part way.
  t.store.SetWriteBudget(50);
  EXPECT_THROW(t.dm->FlushBuffers(), std::runtime_error);
  EXPECT_EQ(t.dm->WriteLog()->Count(), 5);
  t.store.SetWriteBudget(-1);
  t.dm->FlushBuffers();
  EXPECT_EQ(t.dm->WriteLog()->Count(), 0);
  // Reopening reads only the file; the values i * 3 differ from record numbers, so a shifted
  // record would fail.
  t.Reopen();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(GetIntField(t.Record(i).data(), t.F(0)), i * 3);
}

TEST(WriteLog, DeletedRecordsPendingWriteDoesNotLengthenTheFile) {
  LogTable t;
  t.Setup();
  for (int i = 0; i < 4; ++i) t.InsertInt(i);
  // One of four pending records is deleted before any flush; the file gets three records and no
  // room for it.
  t.dm->edbDeleteRecord(0, 3);
  t.dm->FlushBuffers();
  EXPECT_EQ(t.FileRecords(), 3u);
  EXPECT_EQ(t.Bytes(".dat").size(), static_cast<size_t>(t.DataStart() + 3 * t.dm->RecordSize()));
}

}  // namespace
}  // namespace gl::edb::test

namespace gl::edb::test {
namespace {

TEST(WriteLog, BLOBRunsGoToTheirBlocksInOrder) {
  TMemoryTableStore store;
  FakeResources res;
  auto dat = store.OpenFile("t.dat", true, false, false);
  auto bdf = store.OpenFile("t.bdf", true, false, false);
  TBufferLogArray log(res);
  // Data starts at byte 100, records are 8 bytes and BLOB blocks 4, as the sizes checked below
  // show.
  log.Bind(dat.get(), bdf.get(), 100, 8, 4);
  std::vector<uint8_t> buf = {1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3};
  // Runs are (first block, count) filled from the buffer in order: the 1s go to block 3, the 2s
  // and 3s to blocks 0 and 1, and block 2 stays zero.
  log.AddBLOB(std::move(buf), {{3, 1}, {0, 2}});
  const uint8_t rec[8] = {9, 9, 9, 9, 9, 9, 9, 9};
  log.AddRecord(1, rec);
  log.AddRecord(2, rec);
  EXPECT_EQ(log.BufferedBytes(), 12u + 16u);
  log.Flush();
  EXPECT_EQ(store.Bytes("t.bdf"), (std::vector<uint8_t>{2, 2, 2, 2, 3, 3, 3, 3, 0, 0, 0, 0, 1, 1, 1, 1}));
  // Record 2 ends at 100 + 3 × 8.
  EXPECT_EQ(store.Bytes("t.dat").size(), 100u + 3 * 8);
  EXPECT_EQ(log.Count(), 0);
  EXPECT_EQ(log.FindRecord(1), nullptr);

  log.AddBLOB(std::vector<uint8_t>(8, 7), {{5, 2}});
  // Five bytes of budget cannot take the run's eight, so the flush throws and the entry stays.
  store.SetWriteBudget(5);
  try {
    log.Flush();
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "TBufferLogArray.FlushBuffers - error writing data to blob file, xx = 5, bc = 8");
  }
  EXPECT_EQ(log.Count(), 1);
}

}  // namespace
}  // namespace gl::edb::test
