// The consistency check against one damaging edit each: every row must be
// reported with a message naming the damage, and a clean container passes.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "dataset/coding.h"
#include "edb/container/container_check.h"
#include "edb/container/container_fs.h"
#include "support/test_support.h"

namespace gl::edb {
namespace {

// Two files: a.dat (3 data pages) and b.dat (1 data page), dfmNormal.
void Build(const std::string& name) {
  // With 4096-byte pages a page holds 4064 data bytes, so a.dat's 4064*2+100 = 8228 bytes need
  // three data pages and b.dat's 10 bytes need one. Both handles stay open until cfs is destroyed
  // at the end of the function.
  TContainerFileSystem cfs(name, kOpenModeCreate, false, "", 4096, 8);
  std::vector<uint8_t> data(4064 * 2 + 100, 0x33);
  int a = cfs.FileOpen("a.dat", kOpenModeCreate);
  cfs.FileWrite(a, data.data(), static_cast<int64_t>(data.size()));
  int b = cfs.FileOpen("b.dat", kOpenModeCreate);
  cfs.FileWrite(b, data.data(), 10);
}

// Rewrites a clear page through the page manager, so its checksum is right.
void EditPage(TContainerFileSystem& cfs, int32_t page, int32_t length, const std::function<void(TPageRecord&)>& edit) {
  // The buffer is as large as the page manager's data area, and ReadPage fills it through r.data.
  // The callers pass the free-space map's byte count as length for its pages and -1 for map pages.
  // A failed ASSERT returns from this function before the edit and the write.
  std::vector<uint8_t> buf(static_cast<size_t>(cfs.Pages().DataSize()));
  TPageRecord r;
  r.data = buf.data();
  ASSERT_TRUE(cfs.Pages().ReadPage(r, page, true, nullptr, length));
  edit(r);
  ASSERT_TRUE(cfs.Pages().WritePage(r, page, nullptr, length));
}

// This looks up the entry by name and returns the first page of its map chain, which is where the
// map-editing cases start.
int32_t FirstMap(TContainerFileSystem& cfs, const char* name) {
  return cfs.Directory().ReadItem(cfs.Directory().FindItem(name)).firstMapPageNo;
}

TEST(Check, CleanContainerPasses) {
  test::TempDir dir;
  Build(dir.file("c.edb"));
  TCheckReport r = CheckContainerFile(dir.file("c.edb"), "");
  ASSERT_TRUE(r.Ok()) << r.problems.front();
  // A clean container has two entries, one map page per file and 3 + 1 data pages.
  EXPECT_EQ(r.files, 2);
  EXPECT_EQ(r.systemPages, 3);
  EXPECT_EQ(r.directoryPages, 1);
  EXPECT_EQ(r.fileMapPages, 2);
  EXPECT_EQ(r.fileDataPages, 4);
  // Every page falls in exactly one of the counted groups, plus one page that belongs to none of
  // them.
  EXPECT_EQ(r.pageCount, 1 + r.systemPages + r.directoryPages + r.fileMapPages + r.fileDataPages + r.freePages);
}

// Each case builds a fresh container and damages it through an open container. The check then runs
// on the closed file. A case passes when any reported problem contains the expected text, not only
// the first one.
TEST(Check, DamageIsReported) {
  struct Case {
    const char* what;
    std::function<void(TContainerFileSystem&)> edit;
    std::string expected;  // part of a reported problem
  };
  std::vector<Case> cases = {
      {"page marked used but unowned",
       [](TContainerFileSystem& cfs) {
         // In the page free-space map, page p is bit (p-1)%8 of byte (p-1)/8, and a set bit means
         // free. Clearing bit 7 of byte 1 gives p-1 = 15, which marks page 16 used although
         // nothing owns it.
         EditPage(cfs, 1, cfs.FreeSpace().PFSBytes(), [&](TPageRecord& r) { r.data[1] &= 0x7F; });  // page 16
       },
       "belongs to nothing (leaked)"},
      {"file page marked free",
       [](TContainerFileSystem& cfs) {
         // Entry 1 is b.dat, created second. Setting its first data page's bit marks a page in use
         // as free. For example, page 9 is byte 1, bit 0.
         int32_t page = cfs.PageMaps().GetMaps(cfs.Directory().ReadItem(1)).data[0];
         EditPage(cfs, 1, cfs.FreeSpace().PFSBytes(), [&](TPageRecord& r) { r.data[(page - 1) / 8] |= 1 << ((page - 1) % 8); });
       },
       "but marked free"},
      {"two files share a page",
       [&](TContainerFileSystem& cfs) {
         // a.dat's first data page is written into slot 0 of b.dat's map, so both maps list the
         // same page.
         int32_t shared = cfs.PageMaps().GetMaps(cfs.Directory().ReadItem(0)).data[0];
         EditPage(cfs, FirstMap(cfs, "b.dat"), -1, [&](TPageRecord& r) { PutI32(ByteSpan(r.data, 4064), 0, shared); });
       },
       "is used twice"},
      {"GAM marks a used extent free",
       [](TContainerFileSystem& cfs) { EditPage(cfs, 2, cfs.FreeSpace().GAMBytes(), [](TPageRecord& r) { r.data[0] |= 1; }); },
       "GAM marks it free"},
      {"map chain too short",
       [](TContainerFileSystem& cfs) {
         // A 4064-byte map page lists 4064/4 = 1016 page numbers. 4064*1016+1 bytes need 1017 data
         // pages and so two map pages, but b.dat's chain has only one.
         TFileRec rec = cfs.Directory().ReadItem(1);
         rec.size = 4064LL * 1016 + 1;
         cfs.Directory().WriteItem(1, rec);
       },
       "map chain ends after 1 pages"},
      {"map chain loops",
       [](TContainerFileSystem& cfs) {
         // The size asks for three map pages. The single map page then names itself as next, so
         // the walk returns to page m.
         int32_t m = FirstMap(cfs, "b.dat");
         TFileRec rec = cfs.Directory().ReadItem(1);
         rec.size = 4064LL * 1016 * 3;
         cfs.Directory().WriteItem(1, rec);
         EditPage(cfs, m, -1, [&](TPageRecord& r) { r.header.nextPage = m; });
       },
       "loops back to page"},
      {"data page outside the container",
       [](TContainerFileSystem& cfs) {
         // Slot 0 of b.dat's map now names page 99999, past the end of this small container.
         EditPage(cfs, FirstMap(cfs, "b.dat"), -1, [](TPageRecord& r) { PutI32(ByteSpan(r.data, 4064), 0, 99999); });
       },
       "lists page 99999 outside the container"},
      {"data page checksum",
       [](TContainerFileSystem& cfs) {
         // Writing one raw byte into the file skips the page manager, so the page's stored
         // checksum no longer matches. Offset 40 lies past the first 32 bytes, inside the data.
         int32_t page = cfs.PageMaps().GetMaps(cfs.Directory().ReadItem(1)).data[0];
         cfs.Pages().File().Seek(0, cfs.Pages().PageOffset(page) + 40);
         cfs.Pages().File().Write("x", 1);
       },
       "checksum mismatch"},
      {"parent is a file",
       [](TContainerFileSystem& cfs) {
         // Parent 0 is entry 0, a.dat, which is a file.
         TFileRec rec = cfs.Directory().ReadItem(1);
         rec.parentID = 0;
         cfs.Directory().WriteItem(1, rec);
       },
       "is not a directory"},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    std::string name = dir.file("c.edb");
    Build(name);
    {
      // The container is destroyed at the closing brace, before CheckContainerFile opens the same
      // file.
      TContainerFileSystem cfs(name, 0x22, false, "", 4096, 8);
      c.edit(cfs);
    }
    TCheckReport r = CheckContainerFile(name, "");
    // If the damage went unreported there would be nothing to search, so this stops the case here.
    ASSERT_FALSE(r.Ok()) << c.what;
    bool found = false;
    for (const auto& p : r.problems) found = found || p.find(c.expected) != std::string::npos;
    EXPECT_TRUE(found) << c.what << ": first problem was " << r.problems.front();
  }
}

}  // namespace
}  // namespace gl::edb

namespace gl::edb {
namespace {

// The fuzz seeds are sound containers: each opens from a memory part with
// the fuzz target's password and passes the check.
TEST(Check, FuzzSeedsAreSoundContainers) {
  // A seed that failed to open or check would show here before a fuzz run starts from it.
  auto dir = test::SourceDir() / "fuzz" / "corpus" / "container";
  size_t seen = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    auto bytes = test::ReadFileBytes(e.path());
    TContainerOptions options;
    // The loader serves this iteration's bytes for "seed.edb" and nothing for any other path, so
    // the check never reads the disk. The reference capture stays valid because the check runs
    // inside the same iteration.
    options.pageFile.partLoader = [&](const std::string& path) -> std::optional<std::vector<uint8_t>> {
      if (path == "seed.edb") return bytes;
      return std::nullopt;
    };
    TCheckReport r = CheckContainerFile("seed.edb", "fuzz", options);
    EXPECT_TRUE(r.Ok()) << e.path() << ": " << (r.Ok() ? "" : r.problems.front());
    ++seen;
  }
  // This keeps the test from passing with an empty or missing corpus directory.
  EXPECT_GE(seen, 5u);
}

}  // namespace
}  // namespace gl::edb

namespace gl::edb {
namespace {

// Removing an entry whose map is damaged frees what is really its own and
// nothing else: afterwards the check finds at most leaked pages (the count
// given per case), and the other files read back as they were, also after
// a new file has taken the freed pages.
TEST(Check, RemovingADamagedEntryFreesOnlyItsOwnPages) {
  // 544-byte pages: 512 data bytes, 128 numbers per map page. a.dat has 130
  // data pages and so two map pages.
  constexpr int32_t D = 512;
  auto build = [](const std::string& name) {
    // a.dat has 130 data pages and two map pages (128 + 2 data pages). b.dat's 3*512-12 = 1524
    // bytes need three data pages, and c.dat needs one.
    TContainerFileSystem cfs(name, kOpenModeCreate, false, "", 544, 2);
    for (auto [file, size, fill] : {std::tuple{"a.dat", 130 * D, 0x11}, {"b.dat", 3 * D - 12, 0x22}, {"c.dat", 100, 0x33}}) {
      std::vector<uint8_t> data(static_cast<size_t>(size), static_cast<uint8_t>(fill));
      int h = cfs.FileOpen(file, kOpenModeCreate);
      ASSERT_EQ(cfs.FileWrite(h, data.data(), size), size);
      cfs.FileClose(h);
    }
  };
  auto mapPage = [](TContainerFileSystem& cfs, const char* file, size_t k) {
    return cfs.PageMaps().GetMaps(cfs.Directory().ReadItem(cfs.Directory().FindItem(file))).maps.at(k);
  };
  auto dataPage = [](TContainerFileSystem& cfs, const char* file, size_t k) {
    return cfs.PageMaps().GetMaps(cfs.Directory().ReadItem(cfs.Directory().FindItem(file))).data.at(k);
  };
  // This overwrites slot `slot` (4 bytes each) of a map page through EditPage, so the damaged page
  // still has a valid checksum.
  auto listAt = [](TContainerFileSystem& cfs, int32_t map, int slot, int32_t page) {
    EditPage(cfs, map, -1, [&](TPageRecord& r) { PutI32(ByteSpan(r.data, D), static_cast<size_t>(slot) * 4, page); });
  };
  auto entry = [](TContainerFileSystem& cfs, const std::function<void(TFileRec&)>& edit) {
    const int32_t i = cfs.Directory().FindItem("a.dat");
    TFileRec rec = cfs.Directory().ReadItem(i);
    edit(rec);
    cfs.Directory().WriteItem(i, rec);
  };
  struct Case {
    const char* what;
    std::function<void(TContainerFileSystem&)> damage;
    int64_t leaked;
  };
  // The leaked count is how many of a.dat's pages the delete can no longer reach. For a cut chain
  // that is the second map page and its 2 data pages, which makes 3. For a bad first map page it
  // is 130 + 2 = 132.
  const Case cases[] = {
      {"a map page lists page 0", [&](auto& cfs) { listAt(cfs, mapPage(cfs, "a.dat", 0), 1, 0); }, 1},
      {"a map page lists a page past the end", [&](auto& cfs) { listAt(cfs, mapPage(cfs, "a.dat", 1), 0, 99999); }, 1},
      {"the chain points outside the container",
       [&](auto& cfs) { EditPage(cfs, mapPage(cfs, "a.dat", 0), -1, [](TPageRecord& r) { r.header.nextPage = 99999; }); },
       3},
      {"the chain loops",
       [&](auto& cfs) {
         const int32_t m = mapPage(cfs, "a.dat", 0);
         EditPage(cfs, m, -1, [&](TPageRecord& r) { r.header.nextPage = m; });
       },
       3},
      {"a map page lists a page of b.dat", [&](auto& cfs) { listAt(cfs, mapPage(cfs, "a.dat", 0), 0, dataPage(cfs, "b.dat", 1)); }, 1},
      {"a map page lists b.dat's map page, a free-space map and a directory page",
       [&](auto& cfs) {
         const int32_t m = mapPage(cfs, "a.dat", 0);
         listAt(cfs, m, 0, mapPage(cfs, "b.dat", 0));
         listAt(cfs, m, 5, cfs.FreeSpace().PFSPageMap().front());
         // This lists the page after the first GAM page.
         listAt(cfs, m, 6, cfs.FreeSpace().GAMPageMap().front() + 1);
         listAt(cfs, m, 7, cfs.Directory().Pages().front());
       },
       4},
      {"the chain goes on into c.dat's map",
       [&](auto& cfs) {
         const int32_t c = mapPage(cfs, "c.dat", 0);
         EditPage(cfs, mapPage(cfs, "a.dat", 1), -1, [&](TPageRecord& r) { r.header.nextPage = c; });
       },
       0},
      {"a map page fails its checksum",
       [&](auto& cfs) {
         cfs.Pages().File().Seek(0, cfs.Pages().PageOffset(mapPage(cfs, "a.dat", 0)) + 32 + 4 * 200);
         cfs.Pages().File().Write("x", 1);
       },
       0},
      {"the entry names a page past the end", [&](auto& cfs) { entry(cfs, [](TFileRec& r) { r.firstMapPageNo = 99999; }); }, 132},
      {"the entry names b.dat's map", [&](auto& cfs) { entry(cfs, [&](TFileRec& r) { r.firstMapPageNo = mapPage(cfs, "b.dat", 0); }); }, 132},
      {"the size needs more pages than the chain has", [&](auto& cfs) { entry(cfs, [](TFileRec& r) { r.size = 500LL * D; }); }, 0},
      {"the size is negative", [&](auto& cfs) { entry(cfs, [](TFileRec& r) { r.size = -5; }); }, 0},
  };
  auto contentOf = [](TContainerFileSystem& cfs, const char* file) {
    int h = cfs.FileOpen(file, 0x40);
    // The max keeps a negative size from a failed open from becoming a huge unsigned length.
    std::vector<uint8_t> out(static_cast<size_t>(std::max<int64_t>(cfs.FileSize(h), 0)));
    EXPECT_EQ(cfs.FileRead(h, out.data(), static_cast<int64_t>(out.size())), static_cast<int64_t>(out.size())) << file;
    cfs.FileClose(h);
    return out;
  };
  auto expectOnlyLeaks = [](const std::string& name, int64_t leaked) {
    TCheckReport r = CheckContainerFile(name, "");
    for (const auto& p : r.problems) EXPECT_NE(p.find("(leaked)"), std::string::npos) << p;
    EXPECT_EQ(r.leakedPages, leaked);
    // Two entries remain after a.dat is deleted: b.dat and c.dat.
    EXPECT_EQ(r.files, 2);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    const std::string name = dir.file("c.edb");
    build(name);
    std::vector<uint8_t> b, cc;
    {
      TContainerFileSystem cfs(name, 0x22, false, "", 544, 2);
      b = contentOf(cfs, "b.dat");
      cc = contentOf(cfs, "c.dat");
      c.damage(cfs);
    }
    // Each damage must be detectable before the delete, or the case would prove nothing.
    ASSERT_FALSE(CheckContainerFile(name, "").Ok());
    {
      TContainerFileSystem cfs(name, 0x22, false, "", 544, 2);
      // Deleting must succeed despite the damage, and must not free pages that the damaged map
      // wrongly lists but that belong to b.dat, c.dat or the container's own structures.
      ASSERT_TRUE(cfs.DeleteFile("a.dat"));
      EXPECT_FALSE(cfs.FileExists("a.dat"));
    }
    expectOnlyLeaks(name, c.leaked);
    {
      // A new file takes the freed pages (and more).
      TContainerFileSystem cfs(name, 0x22, false, "", 544, 2);
      // 200 data pages are more than a.dat's 130. d.dat must take the freed pages plus new ones,
      // and b.dat and c.dat must survive that.
      std::vector<uint8_t> d(200 * D, 0x44);
      int h = cfs.FileOpen("d.dat", kOpenModeCreate);
      ASSERT_EQ(cfs.FileWrite(h, d.data(), static_cast<int64_t>(d.size())), static_cast<int64_t>(d.size()));
      cfs.FileClose(h);
      EXPECT_EQ(contentOf(cfs, "b.dat"), b);
      EXPECT_EQ(contentOf(cfs, "c.dat"), cc);
      EXPECT_EQ(contentOf(cfs, "d.dat"), d);
    }
    TCheckReport r = CheckContainerFile(name, "");
    for (const auto& p : r.problems) EXPECT_NE(p.find("(leaked)"), std::string::npos) << p;
    // The leak count is unchanged after d.dat is written, so no leaked page was handed out again.
    EXPECT_EQ(r.leakedPages, c.leaked);
  }
}

}  // namespace
}  // namespace gl::edb
