#include "edb/tables/records_cache.h"

#include <gtest/gtest.h>

#include <cstring>

namespace gl::edb {
namespace {

class FakeResources : public TSystemResources {
 public:
  uint32_t TickCount() override { return tick; }
  uint64_t AvailablePhysicalMemory() override { return memory; }
  uint32_t tick = 1000;
  uint64_t memory = uint64_t{1} << 32;
};

// A table of 8-byte records whose first four bytes hold the record number.
class FakeTable : public TRecordsOwner {
 public:
  explicit FakeTable(int32_t count) {
    for (int32_t i = 0; i < count; ++i) images.push_back(i);
  }
  int32_t RecordSize() const override { return 8; }
  int32_t RecordCount() const override { return static_cast<int32_t>(images.size()); }
  int32_t CacheHint() const override { return hint; }
  void ReadRecordImages(int32_t first, int32_t count, uint8_t* dest) override {
    reads += count;
    for (int32_t i = 0; i < count; ++i) {
      std::memset(dest + i * 8, 0, 8);
      std::memcpy(dest + i * 8, &images.at(first + i), 4);
    }
  }
  std::vector<int32_t> images;
  int32_t hint = 1000;
  int reads = 0;
};

int32_t Value(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

TEST(TRecordsArray, SizingFollowsTableAndMemory) {
  FakeResources res;
  struct Case {
    int32_t records;
    int32_t hint;
    uint64_t memory;
    bool disabled;
    bool whole;
    int32_t perPage;
  } cases[] = {
      {16700, 1000, uint64_t{1} << 32, false, true, 334},
      {20000, 1000, uint64_t{1} << 32, false, false, 1},  // 50 pages of 334 hold only 16,700
      {20000, -1, uint64_t{1} << 32, false, true, 1000},
      {100, 1000, 3 * 8 * 99, false, false, 1},  // memory fits 99 records
      {100, 1000, uint64_t{1} << 32, true, false, 1},
  };
  for (const auto& c : cases) {
    FakeTable t(c.records);
    t.hint = c.hint;
    res.memory = c.memory;
    TRecordsArray cache(t, c.disabled, res);
    EXPECT_EQ(cache.WholeTableMode(), c.whole) << c.records;
    EXPECT_EQ(cache.RecordsPerPage(), c.perPage) << c.records;
    EXPECT_EQ(cache.SlotCount(), c.whole ? 50 : 25);
  }
}

TEST(TRecordsArray, ReadsPagesOnceAndReusesLeastRecentlyUsedAfterGrace) {
  FakeResources res;
  FakeTable t(100);
  TRecordsArray cache(t, true, res);  // 25 single-record pages
  for (int32_t i = 0; i < 25; ++i) {
    res.tick += 10;
    EXPECT_EQ(Value(cache.GetRecordPtr(i)), i);
  }
  EXPECT_EQ(t.reads, 25);
  EXPECT_EQ(Value(cache.GetRecordPtr(3)), 3);
  EXPECT_EQ(t.reads, 25);
  // Pages past the grace period: the one accessed longest ago goes.
  cache.GetRecordPtr(50);
  EXPECT_EQ(cache.SlotPage(0), 50);
  // Past the grace period the page accessed longest ago goes, even if used more.
  res.tick += 1000;
  cache.GetRecordPtr(5);  // refresh record 5's page
  cache.GetRecordPtr(1);
  cache.GetRecordPtr(1);
  cache.GetRecordPtr(60);
  EXPECT_EQ(cache.SlotPage(2), 60);  // record 2's page was the oldest unlocked page
}

TEST(TRecordsArray, WithinGracePeriodTheLeastAccessedPageGoes) {
  FakeResources res;
  FakeTable t(100);
  TRecordsArray cache(t, true, res);
  for (int32_t i = 0; i < 25; ++i) {
    cache.GetRecordPtr(i);
    if (i != 9) cache.GetRecordPtr(i);
  }
  cache.GetRecordPtr(70);  // same tick: nobody is past the grace period
  EXPECT_EQ(cache.SlotPage(9), 70);
}

TEST(TRecordsArray, LockedPagesAreNeverReused) {
  FakeResources res;
  FakeTable t(100);
  TRecordsArray cache(t, true, res);
  for (int32_t i = 0; i < 25; ++i) {
    cache.GetRecordPtr(i);
    cache.LockRecordPage(i);
  }
  try {
    cache.GetRecordPtr(80);
    FAIL();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "TRecordsArray.GetPageToUse - There are no free pages.");
  }
  cache.UnlockRecordPage(7);
  EXPECT_EQ(Value(cache.GetRecordPtr(80)), 80);
  try {
    cache.LockRecordPage(7);
    FAIL();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "TRecordsArray.LockRecordPage - Page is already unloaded.");
  }
}

TEST(TRecordsArray, AppendAndDeleteKeepImagesInPlace) {
  FakeResources res;
  FakeTable t(0);
  t.hint = 5;  // two records per page
  TRecordsArray cache(t, false, res);
  ASSERT_EQ(cache.RecordsPerPage(), 2);
  for (int32_t i = 0; i < 3; ++i) {
    uint8_t image[8] = {};
    std::memcpy(image, &i, 4);
    cache.AppendRecord(image);
    t.images.push_back(i);
  }
  EXPECT_EQ(cache.AppendPageNumber(), 1);
  // Deleting record 0 moves the last record (2) into its slot; page 1 empties,
  // is freed, and page 0 becomes the append page.
  t.images[0] = 2;
  t.images.pop_back();
  cache.DeleteRecord(0);
  EXPECT_EQ(cache.AppendPageNumber(), 0);
  EXPECT_EQ(Value(cache.GetRecordPtr(0)), 2);
  EXPECT_EQ(Value(cache.GetRecordPtr(1)), 1);
  EXPECT_THROW(cache.GetRecordPtr(2), std::runtime_error);
}

}  // namespace
}  // namespace gl::edb
