// Randomized differential test: files created, written at random offsets,
// grown, shrunk, renamed and deleted in a container and in an in-memory model
// side by side; the container is reopened now and then and checked after
// every step. Fixed seeds, every file mode, with and without a password, and
// with a page cache of a few pages so that page images are evicted and
// written back all the time.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "edb/container/container_check.h"
#include "edb/container/container_fs.h"
#include "support/test_support.h"

namespace gl::edb {
namespace {

// One parameter set for the differential test: the container geometry (page size, extent, part
// size), the password, the seed of the random generator and how many random steps to run. The part
// size and page cache size keep their defaults unless a row gives them.
struct Variant {
  const char* name;
  int32_t pageSize;
  int32_t extent;
  const char* password;
  uint32_t seed;
  int steps;
  int64_t partSize = kAutomaticPartSize;
  int64_t pageCacheBytes = kDefaultPageCacheBytes;
};

// Each row becomes its own test instance, named by its first field. A page cache of 0 bytes makes
// the container evict and write back page images almost all the time. A part size of 10000 splits
// the container over several part files.
const Variant kVariants[] = {
    {"Compact", 544, 2, "", 1, 160},      {"CompactPw", 544, 2, "pw", 2, 160},
    {"Normal", 4096, 8, "", 3, 140},      {"NormalPw", 4096, 8, "secret", 4, 140},
    {"Large", 8192, 16, "", 5, 100},      {"LargePw", 8192, 16, "x", 6, 100},
    // Pages straddle the ends of 10 000-byte part files.
    {"CompactParts", 544, 2, "pw", 7, 120, 10000},
    {"NormalPwTinyCache", 4096, 8, "secret", 8, 140, kAutomaticPartSize, 0},
    {"CompactPartsTinyCache", 544, 2, "pw", 9, 120, 10000, 0},
};

// The fixture keeps the container under test, its temp directory and the in-memory model the
// container is compared against.
class Differential : public ::testing::TestWithParam<Variant> {
 protected:
  // Builds a new container on the same file d.edb with the current variant's geometry, password
  // and cache size, so each reopen sees what the earlier instance left on disk.
  std::unique_ptr<TContainerFileSystem> Make(uint32_t mode) {
    TContainerOptions options;
    options.pageFile.pageCacheBytes = GetParam().pageCacheBytes;
    return std::make_unique<TContainerFileSystem>(dir_.file("d.edb"), mode, false, GetParam().password,
                                                  GetParam().pageSize, GetParam().extent, GetParam().partSize, options);
  }
  // The old instance is released before the new one is constructed, so two containers of this
  // fixture never hold the file at once.
  void Open(uint32_t mode) {
    cfs_.reset();
    cfs_ = Make(mode);
  }
  // The message streams only on failure, so problems.front() is read only when the report has
  // problems.
  void Check(const std::string& step) {
    TCheckReport r = CheckContainer(*cfs_);
    ASSERT_TRUE(r.Ok()) << step << ": " << r.problems.front() << " (" << r.problems.size() << " problems)";
  }
  void CompareAll(const std::string& step) { CompareAll(*cfs_, step); }
  // The listing count catches files the container has and the model does not. The loop then
  // catches missing files, wrong sizes and wrong bytes, one model file at a time.
  void CompareAll(TContainerFileSystem& cfs, const std::string& step) {
    TSearchRec s;
    size_t listed = 0;
    for (int rc = cfs.FindFirst("*", 0, s); rc == 0; rc = cfs.FindNext(s)) ++listed;
    cfs.FindClose(s);
    ASSERT_EQ(listed, model_.size()) << step;
    for (const auto& [name, bytes] : model_) {
      int h = cfs.FileOpen(name, 0x22);
      ASSERT_GE(h, 0) << step << " " << name;
      ASSERT_EQ(cfs.FileSize(h), static_cast<int64_t>(bytes.size())) << step << " " << name;
      std::vector<uint8_t> back(bytes.size());
      ASSERT_EQ(cfs.FileRead(h, back.data(), static_cast<int64_t>(back.size())), static_cast<int64_t>(back.size()));
      ASSERT_TRUE(back == bytes) << step << " " << name;
      cfs.FileClose(h);
    }
  }

  test::TempDir dir_;
  std::unique_ptr<TContainerFileSystem> cfs_;
  // Maps each file name to the full bytes it should hold; gaps are zero.
  std::map<std::string, std::vector<uint8_t>> model_;
};

TEST_P(Differential, MatchesTheModel) {
  const Variant v = GetParam();
  // D is the data bytes per page; the free-space geometry uses the same pageSize - 32. mapSpan is
  // what one map page lists. For 544-byte pages: D = 512 and mapSpan = 128 * 512 = 65536. For
  // 4096-byte pages: D = 4064 and mapSpan = 1016 * 4064 = 4129024.
  const int64_t D = v.pageSize - 32;
  const int64_t mapSpan = (D / 4) * D;  // bytes listed by one map page
  // The fixed seed makes every run of a variant repeat the same steps.
  std::mt19937 rng(v.seed);
  // Both bounds are inclusive.
  auto pick = [&](int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(rng); };
  Open(kOpenModeCreate);
  bool bigDone = false;
  bool reopened = false;  // the first container is exclusive until reopened
  const char* names[] = {"a.dat", "b.idx", "c.bif", "d.bdf", "e", "f.dat", "g.dat"};
  for (int step = 0; step < v.steps; ++step) {
    std::string name = names[pick(0, 6)];
    auto it = model_.find(name);
    int op = static_cast<int>(pick(0, 99));
    std::string what;
    // A file not yet in the model is always written, since the other operations need it to exist;
    // an existing file is written when op is 0..44.
    if (it == model_.end() || op < 45) {
      // Write at a random place, sometimes across a map-page boundary.
      int h = cfs_->FileOpen(name, it == model_.end() ? kOpenModeCreate : 0x22);
      ASSERT_GE(h, 0);
      auto& bytes = model_[name];
      int64_t size = static_cast<int64_t>(bytes.size());
      int64_t pos, len;
      // For smaller pages, each write has a 1 in 41 chance of being big, and this can happen more
      // than once, because bigDone stays false. For 8192-byte pages a big write can come only at
      // step steps - 10, and at most once.
      bool big = !bigDone && (v.pageSize < 8192 ? pick(0, 40) == 0 : step == v.steps - 10);
      if (big) {
        bigDone = v.pageSize == 8192;
        // The write starts 1..D+5 bytes before mapSpan. For 544-byte pages that is offset
        // 65019..65535, with a length up to 1044. Longer writes cross into the second map page.
        pos = mapSpan - pick(1, D + 5);
        len = pick(2, 2 * D + 20);
      } else {
        int kind = static_cast<int>(pick(0, 3));
        // kind 0 overwrites from the start and kind 1 appends. Kinds 2 and 3 write anywhere up to
        // 2D past the end, leaving a hole.
        pos = kind == 0 ? 0 : kind == 1 ? size : pick(0, size + 2 * D);
        len = pick(1, 3 * D + 7);
      }
      std::vector<uint8_t> data(static_cast<size_t>(len));
      for (auto& b : data) b = static_cast<uint8_t>(rng());
      ASSERT_EQ(cfs_->FileSeek(h, 0, pos), pos);
      ASSERT_EQ(cfs_->FileWrite(h, data.data(), len), len) << "last error " << cfs_->LastError();
      // The model zero-fills any hole, so the container must read it back as zeros.
      if (static_cast<int64_t>(bytes.size()) < pos + len) bytes.resize(static_cast<size_t>(pos + len), 0);
      std::copy(data.begin(), data.end(), bytes.begin() + pos);
      cfs_->FileClose(h);
      what = "write " + name + " @" + std::to_string(pos) + " +" + std::to_string(len);
    } else if (op < 65) {
      int h = cfs_->FileOpen(name, 0x22);
      int64_t size = static_cast<int64_t>(it->second.size());
      // Truncates to zero one time in three. Otherwise it picks any size up to 3D past the current
      // one, so a file can shrink or grow.
      int64_t to = pick(0, 2) == 0 ? 0 : pick(0, size + 3 * D);
      ASSERT_EQ(cfs_->FileSetSize(h, to), to);
      // Growth is zero-filled in the model as well.
      it->second.resize(static_cast<size_t>(to), 0);
      cfs_->FileClose(h);
      what = "set size " + name + " " + std::to_string(to);
    } else if (op < 78) {
      std::string to = names[pick(0, 6)];
      if (model_.count(to) && to != name) {
        // Renaming onto another existing file must fail; the model is left as it is.
        EXPECT_FALSE(cfs_->RenameFile(name, to));
      } else {
        // Sometimes only the letter case changes; the model keeps its key.
        std::string target = to;
        // The same name as the target becomes an uppercase target, then is renamed back, so the
        // container must accept a change of letter case only.
        if (to == name) {
          for (auto& c : target) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        ASSERT_TRUE(cfs_->RenameFile(name, target));
        if (to == name) {
          ASSERT_TRUE(cfs_->RenameFile(target, name));
        } else {
          // Inserting into a std::map leaves it valid, so its bytes can be moved before the old
          // key is erased.
          model_[to] = std::move(it->second);
          model_.erase(name);
        }
      }
      what = "rename " + name + " " + to;
    } else if (op < 90) {
      ASSERT_TRUE(cfs_->DeleteFile(name));
      model_.erase(name);
      what = "delete " + name;
    } else if (op < 95 || !reopened) {
      Open(0x22);
      reopened = true;
      what = "reopen";
      ASSERT_NO_FATAL_FAILURE(CompareAll("step " + std::to_string(step) + " " + what));
    } else {
      // After Flush the file alone holds everything: a second reader sees it.
      cfs_->Flush();
      // The reader opens while cfs_ is still open, and is destroyed at the end of the step.
      auto reader = Make(0x40);
      what = "flush and read with a second container";
      ASSERT_NO_FATAL_FAILURE(CompareAll(*reader, "step " + std::to_string(step) + " " + what));
    }
    // The container is checked for consistency after every step.
    ASSERT_NO_FATAL_FAILURE(Check("step " + std::to_string(step) + " " + what));
    // A full comparison runs at steps 9, 19, 29 and so on.
    if (step % 10 == 9) {
      ASSERT_NO_FATAL_FAILURE(CompareAll("step " + std::to_string(step)));
    }
  }
  // The last check runs on a freshly opened container, so it compares only what reached the file.
  Open(0x40);
  ASSERT_NO_FATAL_FAILURE(CompareAll("final"));
  ASSERT_NO_FATAL_FAILURE(Check("final"));
}

INSTANTIATE_TEST_SUITE_P(Modes, Differential, ::testing::ValuesIn(kVariants),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace gl::edb
