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
  TContainerFileSystem cfs(name, kOpenModeCreate, false, "", 4096, 8);
  std::vector<uint8_t> data(4064 * 2 + 100, 0x33);
  int a = cfs.FileOpen("a.dat", kOpenModeCreate);
  cfs.FileWrite(a, data.data(), static_cast<int64_t>(data.size()));
  int b = cfs.FileOpen("b.dat", kOpenModeCreate);
  cfs.FileWrite(b, data.data(), 10);
}

// Rewrites a clear page through the page manager, so its checksum is right.
void EditPage(TContainerFileSystem& cfs, int32_t page, int32_t length, const std::function<void(TPageRecord&)>& edit) {
  std::vector<uint8_t> buf(static_cast<size_t>(cfs.Pages().DataSize()));
  TPageRecord r;
  r.data = buf.data();
  ASSERT_TRUE(cfs.Pages().ReadPage(r, page, true, nullptr, length));
  edit(r);
  ASSERT_TRUE(cfs.Pages().WritePage(r, page, nullptr, length));
}

int32_t FirstMap(TContainerFileSystem& cfs, const char* name) {
  return cfs.Directory().ReadItem(cfs.Directory().FindItem(name)).firstMapPageNo;
}

TEST(Check, CleanContainerPasses) {
  test::TempDir dir;
  Build(dir.file("c.edb"));
  TCheckReport r = CheckContainerFile(dir.file("c.edb"), "");
  ASSERT_TRUE(r.Ok()) << r.problems.front();
  EXPECT_EQ(r.files, 2);
  EXPECT_EQ(r.systemPages, 3);
  EXPECT_EQ(r.directoryPages, 1);
  EXPECT_EQ(r.fileMapPages, 2);
  EXPECT_EQ(r.fileDataPages, 4);
  EXPECT_EQ(r.pageCount, 1 + r.systemPages + r.directoryPages + r.fileMapPages + r.fileDataPages + r.freePages);
}

TEST(Check, DamageIsReported) {
  struct Case {
    const char* what;
    std::function<void(TContainerFileSystem&)> edit;
    std::string expected;  // part of a reported problem
  };
  std::vector<Case> cases = {
      {"page marked used but unowned",
       [](TContainerFileSystem& cfs) {
         EditPage(cfs, 1, cfs.FreeSpace().PFSBytes(), [&](TPageRecord& r) { r.data[1] &= 0x7F; });  // page 16
       },
       "belongs to nothing (leaked)"},
      {"file page marked free",
       [](TContainerFileSystem& cfs) {
         int32_t page = cfs.PageMaps().GetMaps(cfs.Directory().ReadItem(1)).data[0];
         EditPage(cfs, 1, cfs.FreeSpace().PFSBytes(), [&](TPageRecord& r) { r.data[(page - 1) / 8] |= 1 << ((page - 1) % 8); });
       },
       "but marked free"},
      {"two files share a page",
       [&](TContainerFileSystem& cfs) {
         int32_t shared = cfs.PageMaps().GetMaps(cfs.Directory().ReadItem(0)).data[0];
         EditPage(cfs, FirstMap(cfs, "b.dat"), -1, [&](TPageRecord& r) { PutI32(ByteSpan(r.data, 4064), 0, shared); });
       },
       "is used twice"},
      {"GAM marks a used extent free",
       [](TContainerFileSystem& cfs) { EditPage(cfs, 2, cfs.FreeSpace().GAMBytes(), [](TPageRecord& r) { r.data[0] |= 1; }); },
       "GAM marks it free"},
      {"map chain too short",
       [](TContainerFileSystem& cfs) {
         TFileRec rec = cfs.Directory().ReadItem(1);
         rec.size = 4064LL * 1016 + 1;
         cfs.Directory().WriteItem(1, rec);
       },
       "map chain ends after 1 pages"},
      {"map chain loops",
       [](TContainerFileSystem& cfs) {
         int32_t m = FirstMap(cfs, "b.dat");
         TFileRec rec = cfs.Directory().ReadItem(1);
         rec.size = 4064LL * 1016 * 3;
         cfs.Directory().WriteItem(1, rec);
         EditPage(cfs, m, -1, [&](TPageRecord& r) { r.header.nextPage = m; });
       },
       "loops back to page"},
      {"data page outside the container",
       [](TContainerFileSystem& cfs) {
         EditPage(cfs, FirstMap(cfs, "b.dat"), -1, [](TPageRecord& r) { PutI32(ByteSpan(r.data, 4064), 0, 99999); });
       },
       "lists page 99999 outside the container"},
      {"data page checksum",
       [](TContainerFileSystem& cfs) {
         int32_t page = cfs.PageMaps().GetMaps(cfs.Directory().ReadItem(1)).data[0];
         cfs.Pages().File().Seek(0, cfs.Pages().PageOffset(page) + 40);
         cfs.Pages().File().Write("x", 1);
       },
       "checksum mismatch"},
      {"parent is a file",
       [](TContainerFileSystem& cfs) {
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
      TContainerFileSystem cfs(name, 0x22, false, "", 4096, 8);
      c.edit(cfs);
    }
    TCheckReport r = CheckContainerFile(name, "");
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
  auto dir = test::SourceDir() / "fuzz" / "corpus" / "container";
  size_t seen = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    auto bytes = test::ReadFileBytes(e.path());
    TContainerOptions options;
    options.pageFile.partLoader = [&](const std::string& path) -> std::optional<std::vector<uint8_t>> {
      if (path == "seed.edb") return bytes;
      return std::nullopt;
    };
    TCheckReport r = CheckContainerFile("seed.edb", "fuzz", options);
    EXPECT_TRUE(r.Ok()) << e.path() << ": " << (r.Ok() ? "" : r.problems.front());
    ++seen;
  }
  EXPECT_GE(seen, 5u);
}

}  // namespace
}  // namespace gl::edb
