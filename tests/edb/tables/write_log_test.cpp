// The write-behind log: when it flushes, what a flush writes, and reads of
// records whose newest image is still in the log.
#include "dataset/errors.h"
#include "table_fixture.h"

namespace gl::edb::test {
namespace {

using enum TFieldType;

struct LogTable : TableHarness {
  int64_t DataStart() { return dm->RecordLayout().DataStart; }
  size_t FileRecords() {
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
  for (int i = 0; i < TBufferLogArray::kMaxEntries - 1; ++i) t.InsertInt(i);
  EXPECT_EQ(t.dm->WriteLog()->Count(), TBufferLogArray::kMaxEntries - 1);
  t.InsertInt(0);
  EXPECT_EQ(t.dm->WriteLog()->Count(), 0);
  t.Close();

  LogTable small;
  small.res.memory = 20 * 1000;  // byte limit 1001: 36-byte records flush at the 28th
  small.Setup();
  for (int i = 0; i < 27; ++i) small.InsertInt(i);
  EXPECT_EQ(small.dm->WriteLog()->Count(), 27);
  small.InsertInt(27);
  EXPECT_EQ(small.dm->WriteLog()->Count(), 0);
}

TEST(WriteLog, SuspendedDuringOneOperation) {
  LogTable t;
  t.Setup();
  t.InsertInt(1);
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
  t.dm->edbUpdateRecord(r.data(), 0, 0);
  for (int i = 1; i < 40; ++i) t.Record(i);  // push record 0 out of the cache
  EXPECT_EQ(GetIntField(t.Record(0).data(), t.F(0)), 777);
  EXPECT_EQ(GetI32(t.Bytes(".dat"), static_cast<size_t>(t.DataStart())), 0);  // still only in the log
}

TEST(WriteLog, FailedFlushKeepsEveryEntry) {
  LogTable t;
  t.Setup();
  for (int i = 0; i < 5; ++i) t.InsertInt(i * 3);
  t.store.SetWriteBudget(50);
  EXPECT_THROW(t.dm->FlushBuffers(), std::runtime_error);
  EXPECT_EQ(t.dm->WriteLog()->Count(), 5);
  t.store.SetWriteBudget(-1);
  t.dm->FlushBuffers();
  EXPECT_EQ(t.dm->WriteLog()->Count(), 0);
  t.Reopen();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(GetIntField(t.Record(i).data(), t.F(0)), i * 3);
}

TEST(WriteLog, DeletedRecordsPendingWriteDoesNotLengthenTheFile) {
  LogTable t;
  t.Setup();
  for (int i = 0; i < 4; ++i) t.InsertInt(i);
  t.dm->edbDeleteRecord(0, 3);
  t.dm->FlushBuffers();
  EXPECT_EQ(t.FileRecords(), 3u);
  EXPECT_EQ(t.Bytes(".dat").size(), static_cast<size_t>(t.DataStart() + 3 * t.dm->RecordSize()));
}

}  // namespace
}  // namespace gl::edb::test
