// TMtiFile's read cache, write batches and followed length against a model of
// the file's bytes: random writes (some growing the file, some leaving gaps),
// reads, truncations and batches, with a budget small enough to fill up.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "mti/file.h"
#include "support/test_support.h"

namespace gl::mti::test {
namespace {

using gl::test::TempDir;

class FileCacheTest : public ::testing::TestWithParam<size_t> {};

TEST_P(FileCacheTest, ReadsWhatTheFileHolds) {
  TempDir dir;
  const std::string path = dir.file("cached.bin");
  TMtiFile f;
  ASSERT_TRUE(f.Open(path, TMtiFile::TMode::kCreate));
  f.EnableReadCache(GetParam());
  std::vector<uint8_t> model;
  std::mt19937 rng(17);
  auto below = [&](uint64_t n) { return n == 0 ? 0 : rng() % n; };
  constexpr uint64_t kSpan = 6 * TMtiFile::kCacheBlock;
  for (int step = 0; step < 3000; ++step) {
    const int op = static_cast<int>(below(10));
    if (op < 4) {
      uint64_t off = below(std::min<uint64_t>(model.size() + 700, kSpan));
      std::vector<uint8_t> data(1 + below(op == 0 ? 5000 : 200));
      for (auto& b : data) b = static_cast<uint8_t>(rng());
      ASSERT_TRUE(f.WriteAt(off, data));
      if (model.size() < off + data.size()) model.resize(off + data.size(), 0);
      std::copy(data.begin(), data.end(), model.begin() + static_cast<long>(off));
    } else if (op < 8) {
      uint64_t off = below(model.size() + 100);
      std::vector<uint8_t> out(1 + below(op == 4 ? 9000 : 300), 0xEE);
      size_t n = f.ReadAt(off, out);
      size_t expect = off >= model.size() ? 0 : std::min<size_t>(out.size(), model.size() - off);
      ASSERT_EQ(n, expect) << "step " << step;
      ASSERT_TRUE(std::equal(out.begin(), out.begin() + static_cast<long>(n), model.begin() + static_cast<long>(off)))
          << "step " << step;
    } else if (op == 8) {
      uint64_t size = below(model.size() + 1);
      ASSERT_TRUE(f.Truncate(size));
      model.resize(size);
    } else {
      // A batch of overlapping and touching writes; a read inside issues the
      // writes collected so far.
      f.BeginBatch();
      int writes = 1 + static_cast<int>(below(6));
      for (int i = 0; i < writes; ++i) {
        uint64_t off = below(std::min<uint64_t>(model.size() + 300, kSpan));
        std::vector<uint8_t> data(1 + below(1200));
        for (auto& b : data) b = static_cast<uint8_t>(rng());
        ASSERT_TRUE(f.WriteAt(off, data));
        if (model.size() < off + data.size()) model.resize(off + data.size(), 0);
        std::copy(data.begin(), data.end(), model.begin() + static_cast<long>(off));
        ASSERT_EQ(f.Size(), model.size());
        ASSERT_EQ(f.KnownSize(), model.size());
        if (below(5) == 0) {
          std::vector<uint8_t> out(model.size());
          ASSERT_EQ(f.ReadAt(0, out), model.size());
          ASSERT_EQ(out, model);
        }
      }
      ASSERT_TRUE(f.EndBatch());
    }
    ASSERT_EQ(f.Size(), model.size());
    ASSERT_EQ(f.KnownSize(), model.size());
  }
  f.Close();
  EXPECT_EQ(gl::test::ReadFileBytes(path), model);
}

// Budgets: none, smaller than the file (reads past it go to the file), larger.
INSTANTIATE_TEST_SUITE_P(Budgets, FileCacheTest,
                         ::testing::Values(size_t{0}, 2 * TMtiFile::kCacheBlock, 64 * TMtiFile::kCacheBlock),
                         [](const auto& info) { return "Blocks" + std::to_string(info.param / TMtiFile::kCacheBlock); });

}  // namespace
}  // namespace gl::mti::test
