// A container inside a batch of the journal that rolls back: whatever the
// container still holds in memory from the rolled-back batch must never reach
// the files afterwards, whether the container is used again or only closed.
#include <gtest/gtest.h>

#include "edb/container/container_check.h"
#include "edb/container/container_fs.h"
#include "journal/batch.h"
#include "support/test_support.h"

namespace gl::edb {
namespace {

std::vector<uint8_t> Content(TContainerFileSystem& cfs, const std::string& name) {
  int h = cfs.FileOpen(name, 0x40);
  if (h < 0) return {};
  std::vector<uint8_t> out(static_cast<size_t>(cfs.FileSize(h)));
  EXPECT_EQ(cfs.FileRead(h, out.data(), static_cast<int64_t>(out.size())), static_cast<int64_t>(out.size()));
  cfs.FileClose(h);
  return out;
}

void Write(TContainerFileSystem& cfs, const std::string& name, const std::vector<uint8_t>& data) {
  int h = cfs.FileOpen(name, kOpenModeCreate);
  ASSERT_GE(h, 0);
  ASSERT_EQ(cfs.FileWrite(h, data.data(), static_cast<int64_t>(data.size())), static_cast<int64_t>(data.size()));
  cfs.FileClose(h);
}

std::vector<std::string> Names(TContainerFileSystem& cfs) {
  std::vector<std::string> out;
  TSearchRec s;
  for (int rc = cfs.FindFirst("*", kAttrDirectory, s); rc == 0; rc = cfs.FindNext(s)) out.push_back(s.Name);
  cfs.FindClose(s);
  return out;
}

TEST(ContainerBatch, WhatARolledBackBatchLeftInMemoryNeverReachesTheFiles) {
  const std::vector<uint8_t> before(10000, 0xAA), after(23000, 0xBB);
  // What the container is asked first after the rollback, if anything.
  enum class Then { kClose, kRead, kList, kAskDir };
  for (Then then : {Then::kClose, Then::kRead, Then::kList, Then::kAskDir}) {
    SCOPED_TRACE("case " + std::to_string(static_cast<int>(then)));
    test::TempDir dir;
    const std::string name = dir.file("c.edb");
    {
      TContainerFileSystem cfs(name, kOpenModeCreate, false, "", 4096, 8);
      Write(cfs, "x", before);
    }
    {
      TContainerFileSystem cfs(name, 0x22, false, "", 4096, 8);
      {
        journal::TBatch batch;
        Write(cfs, "x", after);
        Write(cfs, "y", after);
        ASSERT_TRUE(cfs.CreateDir("d"));
      }  // no Commit: rolled back, while the container stays open
      switch (then) {
        case Then::kClose: break;
        case Then::kRead:
          EXPECT_EQ(Content(cfs, "x"), before);
          EXPECT_FALSE(cfs.FileExists("y"));
          break;
        case Then::kList: EXPECT_EQ(Names(cfs), std::vector<std::string>{"x"}); break;
        case Then::kAskDir: EXPECT_FALSE(cfs.DirExists("d")); break;
      }
    }
    TContainerFileSystem cfs(name, 0x40, false, "", 4096, 8);
    EXPECT_EQ(Content(cfs, "x"), before);
    EXPECT_FALSE(cfs.FileExists("y"));
    EXPECT_EQ(Names(cfs), std::vector<std::string>{"x"});
    TCheckReport r = CheckContainer(cfs);
    EXPECT_TRUE(r.Ok()) << (r.problems.empty() ? "" : r.problems.front());
  }
}

}  // namespace
}  // namespace gl::edb
