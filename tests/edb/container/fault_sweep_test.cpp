// "Disk full at byte k": a memory container whose parts may only grow to a
// budget, swept over many budgets. Every failure must come back as an error
// code (or a named exception), the files must keep what was reported written,
// and the container must stay consistent.
#include <gtest/gtest.h>

#include <map>

#include "edb/core/cfs_error.h"
#include "edb/container/container_check.h"
#include "edb/container/container_fs.h"

namespace gl::edb {
namespace {

TEST(FaultSweep, DiskFullLeavesAConsistentContainer) {
  const int32_t pageSize = 544;
  int sweptFailures = 0, diskFullEvents = 0;
  for (int64_t capacity = 600; capacity < 60000; capacity += 733) {
    SCOPED_TRACE("capacity " + std::to_string(capacity));
    TContainerOptions options;
    options.pageFile.budget = std::make_shared<TCFSMemoryBudget>();
    options.pageFile.budget->capacity = capacity;
    std::unique_ptr<TContainerFileSystem> cfs;
    try {
      cfs = std::make_unique<TContainerFileSystem>("mem", kOpenModeCreate, true, "", pageSize, 2, 20000, options);
    } catch (const ECFSError&) {
      continue;  // not even the header fits
    }
    int fullEvents = 0;
    cfs->DiskFullEvent = [&](TContainerFileSystem&) { ++fullEvents; };
    std::map<std::string, std::vector<uint8_t>> model;
    bool failed = false;
    for (int i = 0; i < 12 && !failed; ++i) {
      std::string name = std::to_string(i % 5) + ".f";
      try {
        int h = cfs->FileOpen(name, 0x22);
        if (h < 0) h = cfs->FileOpen(name, kOpenModeCreate);
        if (h < 0) {
          failed = true;
          break;
        }
        auto& bytes = model[name];
        std::vector<uint8_t> data(static_cast<size_t>(700 + 517 * i), static_cast<uint8_t>(i + 1));
        cfs->FileSeek(h, 2, 0);
        int64_t put = cfs->FileWrite(h, data.data(), static_cast<int64_t>(data.size()));
        bytes.insert(bytes.end(), data.begin(), data.begin() + put);
        if (put < static_cast<int64_t>(data.size())) failed = true;
        std::string victim = std::to_string((i + 2) % 5) + ".f";
        if (i % 4 == 3 && victim != name && cfs->DeleteFile(victim)) model.erase(victim);
        cfs->FileClose(h);
      } catch (const ECFSError&) {
        failed = true;
      }
    }
    sweptFailures += failed;
    diskFullEvents += fullEvents;
    // What was reported written reads back.
    for (const auto& [name, bytes] : model) {
      int h = cfs->FileOpen(name, 0x40);
      if (h < 0) continue;  // the create itself failed
      ASSERT_GE(cfs->FileSize(h), static_cast<int64_t>(bytes.size())) << name;
      std::vector<uint8_t> back(bytes.size());
      ASSERT_EQ(cfs->FileRead(h, back.data(), static_cast<int64_t>(back.size())), static_cast<int64_t>(back.size()));
      ASSERT_TRUE(back == bytes) << name;
      cfs->FileClose(h);
    }
    TCheckReport r = CheckContainer(*cfs);
    for (const auto& p : r.problems) EXPECT_NE(p.find("(leaked)"), std::string::npos) << p;
  }
  EXPECT_GT(sweptFailures, 20);
  EXPECT_GT(diskFullEvents, 20);
}

}  // namespace
}  // namespace gl::edb
