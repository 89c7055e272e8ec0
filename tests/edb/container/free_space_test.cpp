// Free-space bitmaps: placement of the map pages, hints, uniform requests,
// freeing and trimming.
#include <gtest/gtest.h>

#include "edb/container/container_fs.h"
#include "edb/container/free_space.h"
#include "support/test_support.h"

namespace gl::edb {
namespace {

using test::TempDir;

TEST(FreeSpace, GeometryOfTheFileModes) {
  struct Row {
    int32_t pageSize, extent, pfsBytes, perPFS, gamBytes, perGAM;
  };
  for (Row r : {Row{544, 2, 512, 2048, 512, 4096}, Row{4096, 8, 4064, 4064, 4064, 32512}, Row{8192, 16, 8160, 4080, 8160, 65280}}) {
    auto g = TFreeSpaceManager::ComputeGeometry(r.pageSize - 32, r.extent);
    EXPECT_EQ(g.pfsBytes, r.pfsBytes);
    EXPECT_EQ(g.extentsPerPFS, r.perPFS);
    EXPECT_EQ(g.gamBytes, r.gamBytes);
    EXPECT_EQ(g.extentsPerGAM, r.perGAM);
  }
}

TEST(FreeSpace, FirstDirectoryPageOfEachMode) {
  struct Row {
    int32_t pageSize, extent, firstPage, pageCount;
  };
  for (Row r : {Row{4096, 8, 4, 9}, Row{544, 2, 4, 5}, Row{8192, 16, 4, 17}}) {
    TContainerFileSystem cfs("mem", kOpenModeCreate, true, "", r.pageSize, r.extent);
    ASSERT_GE(cfs.FileCreate("a"), 0);
    EXPECT_EQ(cfs.Pages().Header().firstDirPage, r.firstPage);
    EXPECT_EQ(cfs.Pages().Header().pageCount, r.pageCount);
    EXPECT_EQ(cfs.Pages().Header().pfsPageCount, 1);
    EXPECT_EQ(cfs.Pages().Header().gamPageCount, 1);
    auto& fsm = cfs.FreeSpace();
    for (int p = 1; p <= 4; ++p) EXPECT_FALSE(fsm.PageFree(p)) << p;
    EXPECT_FALSE(fsm.GAMBit(0));
    if (r.extent == 2) {
      // Extent 0 is full of system pages; extent 1 was mixed and page 4,
      // its last, filled it.
      EXPECT_FALSE(fsm.SGAMBit(0));
      EXPECT_FALSE(fsm.GAMBit(1));
      EXPECT_FALSE(fsm.SGAMBit(1));
    } else {
      EXPECT_TRUE(fsm.SGAMBit(0));
      EXPECT_TRUE(fsm.PageFree(5));
    }
  }
}

struct Fixture {
  TContainerFileSystem cfs{"mem", kOpenModeCreate, true, "", 4096, 8};
  TFreeSpaceManager& fsm = cfs.FreeSpace();
  std::vector<int32_t> Get(int32_t n, int32_t hint, bool uniform) {
    std::vector<int32_t> got;
    EXPECT_TRUE(fsm.GetPages(n, hint, uniform, &got));
    return got;
  }
};

TEST(FreeSpace, UniformRequestReservesAWholeExtent) {
  Fixture f;
  f.Get(1, 1, false);                 // system pages and page 4
  auto grown = f.Get(16, 100000, true);  // two more extents, 9..24
  f.fsm.FreePages(std::vector<int32_t>(grown.begin() + 8, grown.end()));  // extent 2 free again
  ASSERT_TRUE(f.fsm.GAMBit(2));
  auto got = f.Get(3, 100000, true);
  EXPECT_EQ(got, (std::vector<int32_t>{17, 18, 19}));
  EXPECT_FALSE(f.fsm.GAMBit(2));
  EXPECT_FALSE(f.fsm.SGAMBit(2));
  // The other five pages are reached only through a hint inside the extent.
  auto mixed = f.Get(1, 1, false);
  EXPECT_EQ(mixed, std::vector<int32_t>{5});
  EXPECT_EQ(f.Get(2, 19, true), (std::vector<int32_t>{20, 21}));
}

TEST(FreeSpace, FreeingSetsGAMOnlyForWhollyFreeExtents) {
  Fixture f;
  f.Get(1, 1, false);
  auto a = f.Get(8, 9, true);  // extent 1 full
  ASSERT_EQ(a.front(), 9);
  f.fsm.FreePages({10, 11});
  EXPECT_FALSE(f.fsm.GAMBit(1));
  EXPECT_FALSE(f.fsm.SGAMBit(1));
  f.fsm.FreePages({5, 6, 7, 8});
  EXPECT_FALSE(f.fsm.GAMBit(0));  // pages 1..4 still used
  auto b = f.Get(1, 1, false);
  EXPECT_EQ(b, std::vector<int32_t>{5});
}

TEST(FreeSpace, FreeingTheLastPagesTrimsTheFileButNotThePageCount) {
  Fixture f;
  f.Get(1, 1, false);
  auto a = f.Get(16, 9, true);  // pages 9..24
  int32_t count = f.cfs.Pages().Header().pageCount;
  EXPECT_EQ(count, 25);
  f.fsm.FreePages(std::vector<int32_t>(a.begin() + 4, a.end()));  // 13..24
  EXPECT_EQ(f.cfs.Pages().File().GetSize(), 13 * 4096);
  EXPECT_EQ(f.cfs.Pages().Header().pageCount, count);
  auto again = f.Get(2, 13, false);
  EXPECT_EQ(again, (std::vector<int32_t>{13, 14}));
  EXPECT_EQ(f.cfs.Pages().Header().pageCount, count);
}

// With 256 pages per extent, a PFS page holds 16 extents and a GAM page 4 096:
// extent 16 gets a new PFS page without a new GAM pair. When the request is
// then served from inside that extent, nothing else marks the GAM pair
// changed; its bits must still reach the disk.
TEST(FreeSpace, NewPFSPageWithoutGAMPairSavesTheGAMBits) {
  TempDir dir;
  std::string name = dir.file("small.edb");
  {
    TContainerFileSystem cfs(name, kOpenModeCreate, false, "", 544, 256);
    std::vector<int32_t> got;
    ASSERT_TRUE(cfs.FreeSpace().GetPages(16 * 256 - 3, 1, false, &got));  // extents 0..15 full
    ASSERT_TRUE(cfs.FreeSpace().GetPages(4, 1, false, &got));
    EXPECT_EQ(got, (std::vector<int32_t>{4098, 4099, 4100, 4101}));
    EXPECT_EQ(cfs.Pages().Header().pfsPageCount, 2);
    EXPECT_EQ(cfs.Pages().Header().gamPageCount, 1);
  }
  TContainerFileSystem cfs(name, 0x22, false, "", 544, 256);
  EXPECT_EQ(cfs.FreeSpace().PFSPageMap()[1], 1 + 16 * 256);
  EXPECT_FALSE(cfs.FreeSpace().PageFree(1 + 16 * 256));
  EXPECT_FALSE(cfs.FreeSpace().GAMBit(16));
  EXPECT_TRUE(cfs.FreeSpace().SGAMBit(16));
  // A uniform request must not hand out pages of extent 16 again.
  std::vector<int32_t> got;
  ASSERT_TRUE(cfs.FreeSpace().GetPages(4, 1, true, &got));
  for (int32_t p : got) EXPECT_GE(p, 1 + 17 * 256);
}

TEST(FreeSpace, FailedGrowthLeavesTheMapsUnchanged) {
  TContainerOptions options;
  options.pageFile.budget = std::make_shared<TCFSMemoryBudget>();
  options.pageFile.budget->capacity = 60 * 4096;
  TContainerFileSystem cfs("mem", kOpenModeCreate, true, "", 4096, 8, kAutomaticPartSize, options);
  int full = 0;
  cfs.DiskFullEvent = [&](TContainerFileSystem&) { ++full; };
  int h = cfs.FileOpen("a", kOpenModeCreate);
  std::vector<uint8_t> data(4064 * 40, 1);
  ASSERT_EQ(cfs.FileWrite(h, data.data(), static_cast<int64_t>(data.size())), static_cast<int64_t>(data.size()));
  auto& hdr = cfs.Pages().Header();
  int32_t pages = hdr.pageCount;
  int64_t extents = cfs.FreeSpace().ExtentCount();
  EXPECT_EQ(cfs.FileWrite(h, data.data(), static_cast<int64_t>(data.size())), 0);
  EXPECT_EQ(cfs.LastError(), kErrorDiskFull);
  EXPECT_EQ(full, 1);
  EXPECT_EQ(hdr.pageCount, pages);
  EXPECT_EQ(cfs.FreeSpace().ExtentCount(), extents);
  EXPECT_EQ(cfs.FileSize(h), static_cast<int64_t>(data.size()));
}

}  // namespace
}  // namespace gl::edb
