// TMtiFile's read cache, held writes and followed length against a model of
// the file's bytes: random writes (some growing the file, some leaving gaps),
// reads, truncations and commit points of the table's unit, with a cache
// budget small enough to fill up and a held-bytes budget small enough to
// issue in the middle of an operation.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "mti/file.h"
#include "mti/unit.h"
#include "support/test_support.h"

namespace gl::mti::test {
namespace {

using gl::test::TempDir;

class FileCacheTest : public ::testing::TestWithParam<size_t> {};

TEST_P(FileCacheTest, ReadsWhatTheFileWillHold) {
  TempDir dir;
  const std::string path = dir.file("cached.bin");
  gl::test::WriteFileBytes(dir.file("t.mti"), {1, 2, 3});
  TMtiFile structure, f;
  ASSERT_TRUE(structure.Open(dir.file("t.mti"), TMtiFile::TMode::kReadWrite, TMtiFile::TLock::kExclusive));
  ASSERT_TRUE(f.Open(path, TMtiFile::TMode::kCreate));
  const size_t budget = TMtiUnit::HeldBudget();
  TMtiUnit::SetHeldBudget(3000);
  {
    TMtiUnit unit(dir.file("t.mti"));
    unit.Attach(structure);
    unit.Attach(f);
    f.EnableReadCache(GetParam());
    std::vector<uint8_t> model;
    std::mt19937 rng(17);
    auto below = [&](uint64_t n) { return n == 0 ? 0 : rng() % n; };
    constexpr uint64_t kSpan = 6 * TMtiFile::kCacheBlock;
    unit.Begin();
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
        uint64_t size = below(model.size() + 300);  // shorter or longer
        ASSERT_TRUE(f.Truncate(size));
        model.resize(size, 0);
      } else {
        unit.CommitPoint();
        ASSERT_EQ(gl::test::ReadFileBytes(path), model) << "step " << step;
        unit.Begin();
      }
      ASSERT_EQ(f.Size(), model.size());
      ASSERT_EQ(f.KnownSize(), model.size());
    }
    unit.CommitPoint();
    EXPECT_EQ(gl::test::ReadFileBytes(path), model);
  }
  TMtiUnit::SetHeldBudget(budget);
  f.Close();
  structure.Close();
  EXPECT_FALSE(std::filesystem::exists(dir.file("t.mti-journal")));  // an empty journal goes with its unit
}

// Budgets: none, smaller than the file (reads past it go to the file), larger.
INSTANTIATE_TEST_SUITE_P(Budgets, FileCacheTest,
                         ::testing::Values(size_t{0}, 2 * TMtiFile::kCacheBlock, 64 * TMtiFile::kCacheBlock),
                         [](const auto& info) { return "Blocks" + std::to_string(info.param / TMtiFile::kCacheBlock); });

}  // namespace
}  // namespace gl::mti::test
