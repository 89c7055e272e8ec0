/*
 * Tests TFaultFs against real files in a TempDir. Each test writes its fixture files directly with
 * Put, so they count as durable, then drives the layer and compares the folder, read back with
 * ReadTree, to the state each fault should leave. The stop test first replays a fixed script on
 * the plain POSIX file system to record the folder after every step. The power cut tests trace by
 * hand which bytes, lengths and names survive. The counter test also checks that the layer, once
 * installed with SetFs, uninstalls itself on destruction.
 */
#include "support/fault_fs.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace gl::test {
namespace {

using journal::TFileSystem;
// Every regular file under a folder: relative name -> bytes.
using TTree = std::map<std::string, std::string>;

// Reads the disk directly, not through the layer, so it shows what the layer really left. Folders
// are skipped, and names are relative, such as "sub/old".
TTree ReadTree(const std::filesystem::path& dir) {
  TTree tree;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    auto bytes = ReadFileBytes(entry.path());
    tree[std::filesystem::relative(entry.path(), dir).string()] = std::string(bytes.begin(), bytes.end());
  }
  return tree;
}

// Bypasses the layer; files written before a TFaultFs is constructed count as durable for it.
void Put(const std::string& path, const std::string& text) {
  WriteFileBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// Returns PWrite's result: the byte count, or -errno when a fault fails the call.
int64_t Write(TFileSystem& fs, int fd, const std::string& text, int64_t offset) {
  return fs.PWrite(fd, text.data(), text.size(), offset);
}

// A run of file calls in which every step makes exactly one write call
// (and maybe sync calls, which a stop also cuts off).
struct TScript {
  // Held by reference, so the script must not outlive its TempDir.
  const TempDir& dir;
  // -1 until a step opens the file; CloseAll skips negative descriptors.
  int a = -1;
  int b = -1;
  int kept = -1;

  using TStep = std::function<void(TFileSystem&, TScript&)>;
  // Twelve steps. Opens with O_CREAT that create a file, and the O_TRUNC open that empties "kept",
  // count as write calls too. After the whole run the tally is twelve write calls and two sync
  // calls.
  static std::vector<TStep> Steps() {
    return {
        [](TFileSystem& fs, TScript& s) { s.a = fs.Open(s.dir.file("a"), O_CREAT | O_RDWR); },
        [](TFileSystem& fs, TScript& s) {
          // The sync shares the step with the write, so a stop at this step's write also cuts off
          // the sync.
          Write(fs, s.a, "hello", 0);
          fs.Sync(s.a);
        },
        [](TFileSystem& fs, TScript& s) { Write(fs, s.a, "world", 10); },
        [](TFileSystem& fs, TScript& s) { fs.Truncate(s.a, 12); },
        [](TFileSystem& fs, TScript& s) { s.b = fs.Open(s.dir.file("b"), O_CREAT | O_WRONLY | O_TRUNC); },
        [](TFileSystem& fs, TScript& s) {
          Write(fs, s.b, "bee", 0);
          // The second and last sync call of the script.
          fs.SyncDir(s.dir.path().string());
        },
        [](TFileSystem& fs, TScript& s) { fs.Rename(s.dir.file("b"), s.dir.file("c")); },
        [](TFileSystem& fs, TScript& s) { fs.Allocate(s.a, 0, 64, false); },
        [](TFileSystem& fs, TScript& s) { fs.Allocate(s.a, 0, 4096, true); },
        [](TFileSystem& fs, TScript& s) { fs.Unlink(s.dir.file("old")); },
        [](TFileSystem& fs, TScript& s) { s.kept = fs.Open(s.dir.file("kept"), O_WRONLY | O_TRUNC); },
        [](TFileSystem& fs, TScript& s) { Write(fs, s.kept, "k", 3); },
    };
  }

  // Writes "old" and "kept" as existing files, the targets of the Unlink and the truncating Open.
  explicit TScript(const TempDir& d) : dir(d) {
    Put(dir.file("old"), "old bytes");
    Put(dir.file("kept"), "keep me");
  }
  // Closes through the same file system; the test then expects zero open descriptors, and Restart
  // would throw with any still open.
  void CloseAll(TFileSystem& fs) {
    for (int fd : {a, b, kept}) {
      if (fd >= 0) fs.Close(fd);
    }
  }
};

// after[i] is the folder after i steps. Since each step makes one write call, a stop at call k
// must leave after[k-1]. For k = 3, the write of "world" at offset 10 is dropped, so "a" holds
// just "hello".
TEST(FaultFs, StopAtCallKLeavesExactlyTheFirstKMinusOneWrites) {
  const auto steps = TScript::Steps();
  // The folder after 0, 1, ... steps, on the plain file system.
  std::vector<TTree> after;
  {
    TempDir dir;
    TScript script(dir);
    after.push_back(ReadTree(dir.path()));
    for (const auto& step : steps) {
      step(journal::PosixFs(), script);
      after.push_back(ReadTree(dir.path()));
    }
    script.CloseAll(journal::PosixFs());
  }
  {
    TempDir dir;
    TScript script(dir);
    TFaultFs fs;
    for (const auto& step : steps) step(fs, script);
    script.CloseAll(fs);
    // One write call per step.
    EXPECT_EQ(fs.WriteCalls(), steps.size());
    EXPECT_EQ(fs.SyncCalls(), 2u);
    EXPECT_EQ(ReadTree(dir.path()), after.back());
  }

  for (TStopMode mode : {TStopMode::kSilent, TStopMode::kThrow}) {
    // k = steps.size() + 1 is never reached, so nothing crashes and the folder must match the full
    // run.
    for (size_t k = 1; k <= steps.size() + 1; ++k) {
      SCOPED_TRACE("k=" + std::to_string(k) + (mode == TStopMode::kThrow ? " throwing" : " silent"));
      TempDir dir;
      TScript script(dir);
      TFaultFs fs;
      fs.StopAt(k, mode);
      for (size_t i = 0; i < steps.size(); ++i) {
        try {
          // The inner catch flags a TSimulatedCrash that would derive from std::exception. The
          // outer catch checks that the throw came at step k and that the later steps ran on as
          // no-ops.
          try {
            steps[i](fs, script);
          } catch (const std::exception&) {
            ADD_FAILURE() << "the crash must not be a std::exception";
          }
        } catch (const TSimulatedCrash& crash) {
          EXPECT_EQ(mode, TStopMode::kThrow);
          EXPECT_EQ(crash.call, k);
          EXPECT_EQ(i + 1, k);
        }
      }
      // Also closes descriptors handed out after the stop, including anonymous ones from creating
      // opens.
      script.CloseAll(fs);
      EXPECT_EQ(fs.Crashed(), k <= steps.size());
      EXPECT_EQ(fs.OpenDescriptors(), 0u);
      EXPECT_EQ(ReadTree(dir.path()), after[k - 1]);

      // A restart clears the stop; the files stay as the crash left them.
      fs.Restart();
      EXPECT_FALSE(fs.Crashed());
      int fd = fs.Open(dir.file("after"), O_CREAT | O_WRONLY);
      EXPECT_EQ(Write(fs, fd, "x", 0), 1);
      fs.Close(fd);
      EXPECT_EQ(fs.WriteCalls(), 2u);
      TTree expected = after[k - 1];
      expected["after"] = "x";
      EXPECT_EQ(ReadTree(dir.path()), expected);
    }
  }
}

// Expected outcome: "synced" keeps AAAA, which was synced, and loses BBBB. "shrunk" loses its
// truncation and write. "new" vanishes because its folder was never synced. The unlink and the
// rename in the top folder are undone. SyncDir of "sub" makes "final" durable with its synced
// data, "unsynced" durable but empty, and the removal of "old" durable.
TEST(FaultFs, PowerCutKeepsOnlyWhatWasSynced) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "sub");
  Put(dir.file("synced"), "0123456789");
  Put(dir.file("shrunk"), "abcdef");
  Put(dir.file("gone"), "gone bytes");
  Put(dir.file("moved"), "moved bytes");
  Put(dir.file("over"), "over bytes");
  Put(dir.file("sub/old"), "old");
  const std::string sub = dir.file("sub");

  TFaultFs fs;
  int fd = fs.Open(dir.file("synced"), O_RDWR);
  Write(fs, fd, "AAAA", 0);
  ASSERT_EQ(fs.Sync(fd), 0);
  Write(fs, fd, "BBBB", 4);
  fs.Close(fd);

  fd = fs.Open(dir.file("shrunk"), O_RDWR);
  fs.Truncate(fd, 2);
  Write(fs, fd, "zz", 8);
  fs.Close(fd);

  // File synced, name not: gone after the cut.
  fd = fs.Open(dir.file("new"), O_CREAT | O_WRONLY);
  Write(fs, fd, "new", 0);
  fs.Sync(fd);
  fs.Close(fd);

  ASSERT_EQ(fs.Unlink(dir.file("gone")), 0);
  ASSERT_EQ(fs.Rename(dir.file("moved"), dir.file("over")), 0);

  // Names made durable by SyncDir of their folder, one with its data synced
  // and one without.
  fd = fs.Open(dir.file("sub/made"), O_CREAT | O_WRONLY);
  Write(fs, fd, "made", 0);
  fs.Sync(fd);
  fs.Close(fd);
  fs.Rename(dir.file("sub/made"), dir.file("sub/final"));
  fd = fs.Open(dir.file("sub/unsynced"), O_CREAT | O_WRONLY);
  Write(fs, fd, "lost", 0);
  fs.Unlink(dir.file("sub/old"));
  // The trailing slash still names "sub", as the expected tree shows.
  ASSERT_EQ(fs.SyncDir(sub + "/"), 0);

  EXPECT_THROW(fs.PowerCut(), std::logic_error);  // "sub/unsynced" is still open
  fs.Close(fd);
  fs.PowerCut();

  const TTree expected = {
      {"synced", "AAAA456789"}, {"shrunk", "abcdef"}, {"gone", "gone bytes"}, {"moved", "moved bytes"},
      {"over", "over bytes"},   {"sub/final", "made"}, {"sub/unsynced", ""},
  };
  EXPECT_EQ(ReadTree(dir.path()), expected);
  // A power cut also clears the counters.
  EXPECT_EQ(fs.WriteCalls(), 0u);
  EXPECT_FALSE(fs.Crashed());

  // After the reboot what is on disk is durable again.
  fs.PowerCut();
  EXPECT_EQ(ReadTree(dir.path()), expected);
}

TEST(FaultFs, PowerCutAfterAStopRevertsToTheLastSync) {
  TempDir dir;
  Put(dir.file("f"), "....");
  TFaultFs fs;
  // The open of an existing file is no write call, so the writes of "a", "b" and "c" are calls 1,
  // 2 and 3.
  fs.StopAt(3);
  int fd = fs.Open(dir.file("f"), O_RDWR);
  Write(fs, fd, "a", 0);
  fs.Sync(fd);
  Write(fs, fd, "b", 1);
  Write(fs, fd, "c", 2);  // stopped
  fs.Sync(fd);            // after the stop: makes nothing durable
  fs.Close(fd);
  EXPECT_EQ(ReadTree(dir.path()).at("f"), "ab..");
  fs.PowerCut();
  // Only "a" was synced, and the sync after the stop made nothing durable, so "b" goes too.
  EXPECT_EQ(ReadTree(dir.path()).at("f"), "a...");
}

// The durable "....", then unsynced: Truncate(16) and eight writes; write i
// puts the byte i+1 at offsets i and i+1. Byte i equals i+1 exactly when
// write i was kept, so the bytes tell which changes survived, and a later
// write that survived must win over an earlier one.
std::vector<uint8_t> CutWithSeed(std::optional<uint64_t> seed) {
  TempDir dir;
  Put(dir.file("f"), "....");
  TFaultFs fs;
  int fd = fs.Open(dir.file("f"), O_RDWR);
  // Writes reach at most offset 8, so the file ends 16 bytes long only if this truncation was
  // kept.
  fs.Truncate(fd, 16);
  for (uint8_t i = 0; i < 8; ++i) {
    const uint8_t pair[2] = {static_cast<uint8_t>(i + 1), static_cast<uint8_t>(i + 1)};
    fs.PWrite(fd, pair, 2, i);
  }
  fs.Close(fd);
  fs.PowerCut(seed);
  return ReadFileBytes(dir.file("f"));
}

TEST(FaultFs, PowerCutWithASeedKeepsASubsetInOrder) {
  // Without a seed, every unsynced change is dropped.
  EXPECT_EQ(CutWithSeed(std::nullopt), std::vector<uint8_t>({'.', '.', '.', '.'}));
  EXPECT_EQ(CutWithSeed(5), CutWithSeed(5));

  std::set<std::vector<bool>> outcomes;
  for (uint64_t seed = 0; seed < 32; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const std::vector<uint8_t> bytes = CutWithSeed(seed);
    // Replays the kept changes in order to build the expected bytes. Growth pads with zeros: with
    // only write 5 kept, the file is 7 bytes, ". . . . 0 6 6".
    std::vector<bool> kept = {bytes.size() == 16};
    std::vector<uint8_t> expected = {'.', '.', '.', '.'};
    if (kept[0]) expected.resize(16);
    for (uint8_t i = 0; i < 8; ++i) {
      kept.push_back(bytes.size() > i && bytes[i] == i + 1);
      if (!kept.back()) continue;
      if (expected.size() < i + 2u) expected.resize(i + 2u);
      expected[i] = expected[i + 1] = i + 1;
    }
    EXPECT_EQ(bytes, expected);
    outcomes.insert(kept);
  }
  // 32 seeds must give at least eight distinct subsets, so the seed really varies the outcome.
  EXPECT_GE(outcomes.size(), 8u);
}

TEST(FaultFs, FailedCallsReturnTheErrnoWithoutEffect) {
  struct TCase {
    const char* name;
    std::function<void(TFaultFs&)> plan;
    std::vector<int64_t> results;
    std::string bytes;
  };
  const std::vector<TCase> cases = {
      {"FailAt", [](TFaultFs& fs) { fs.FailAt(2, ENOSPC); }, {1, -ENOSPC, 1}, "a.c"},
      {"FailFrom", [](TFaultFs& fs) { fs.FailFrom(2, EIO); }, {1, -EIO, -EIO}, "a.."},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Put(dir.file("f"), "...");
    TFaultFs fs;
    c.plan(fs);
    int fd = fs.Open(dir.file("f"), O_RDWR);
    std::vector<int64_t> results;
    for (int i = 0; i < 3; ++i) results.push_back(Write(fs, fd, std::string(1, static_cast<char>('a' + i)), i));
    fs.Close(fd);
    EXPECT_EQ(results, c.results);
    EXPECT_EQ(ReadTree(dir.path()).at("f"), c.bytes);
    // A failed call is not a stop.
    EXPECT_FALSE(fs.Crashed());
  }

  // A creating open that fails creates nothing.
  TempDir dir;
  TFaultFs fs;
  fs.FailAt(1, ENOSPC);
  // The creating open is write call 1 and fails, so no file appears.
  EXPECT_EQ(fs.Open(dir.file("new"), O_CREAT | O_WRONLY), -ENOSPC);
  EXPECT_TRUE(ReadTree(dir.path()).empty());
}

TEST(FaultFs, AFailedSyncMakesNothingDurable) {
  TempDir dir;
  Put(dir.file("f"), "..");
  TFaultFs fs;
  fs.FailSyncAt(1, EIO);
  int fd = fs.Open(dir.file("f"), O_RDWR);
  Write(fs, fd, "a", 0);
  // With the sync failed, neither "a" nor the later "b" is durable, and the cut restores "..".
  EXPECT_EQ(fs.Sync(fd), -EIO);
  Write(fs, fd, "b", 1);
  fs.Close(fd);
  fs.PowerCut();
  EXPECT_EQ(ReadTree(dir.path()).at("f"), "..");
}

TEST(FaultFs, CountsCallsPerPath) {
  TempDir dir;
  Put(dir.file("data"), "0123456789");
  const std::string journalPath = dir.file("journal");
  const std::string data = dir.file("data");
  {
    TFaultFs fs;
    journal::SetFs(&fs);
    auto& io = journal::Fs();
    int j = io.Open(journalPath, O_CREAT | O_RDWR);
    int d = io.Open(data, O_RDWR);  // opening an existing file changes nothing
    // The 100 bytes are counted under the journal's path, so WriteFull went through the installed
    // layer.
    ASSERT_EQ(journal::WriteFull(j, std::string(100, 'j').data(), 100, 0), 0);
    io.Sync(j);
    Write(io, d, "0123456789", 0);
    Write(io, d, "abcde", 20);
    io.Sync(d);
    io.Sync(d);
    io.SyncDir(dir.path().string());
    io.Truncate(j, 0);
    io.Sync(j);
    io.Close(j);
    io.Close(d);
    io.Rename(journalPath, dir.file("renamed"));

    // Six write calls: create, WriteFull, two data writes, the truncate and the rename. Five sync
    // calls: three Syncs of the two files plus one more, and the SyncDir.
    EXPECT_EQ(fs.WriteCalls(), 6u);
    EXPECT_EQ(fs.SyncCalls(), 5u);
    EXPECT_EQ(fs.SyncCountFor(journalPath), 2u);
    // The path with "." still matches, so the per-path counters normalise names.
    EXPECT_EQ(fs.SyncCountFor((dir.path() / "." / "data").string()), 2u);
    EXPECT_EQ(fs.SyncCountFor(dir.file("other")), 0u);
    EXPECT_EQ(fs.SyncDirCountFor(dir.path().string() + "/"), 1u);
    EXPECT_EQ(fs.BytesWrittenTo(journalPath), 100u);
    EXPECT_EQ(fs.BytesWrittenTo(data), 15u);
    // The rename counts under both the old and the new name.
    EXPECT_EQ(fs.WriteCallsFor(journalPath), 4u);  // create, write, truncate, rename
    EXPECT_EQ(fs.WriteCallsFor(dir.file("renamed")), 1u);
    EXPECT_EQ(fs.WriteCallsFor(data), 2u);

    // Clears the totals and the per-path counters alike.
    fs.ResetCounters();
    EXPECT_EQ(fs.WriteCalls(), 0u);
    EXPECT_EQ(fs.SyncCalls(), 0u);
    EXPECT_EQ(fs.SyncCountFor(journalPath), 0u);
    EXPECT_EQ(fs.BytesWrittenTo(data), 0u);
  }
  // The layer uninstalls itself when it goes away.
  EXPECT_EQ(&journal::Fs(), &journal::PosixFs());
}

}  // namespace
}  // namespace gl::test
