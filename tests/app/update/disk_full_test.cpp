// A full disk under gltool: a put or an update that does not fit fails with
// exit status 1 and says "disk full", and every file of every generation
// checks sound with gltool's own checks, its rows as before (or, for a
// generation the update had finished before the disk filled, as after).
//
// The disk is a small tmpfs when the test may mount one (root, in a private
// mount namespace), with the rest of it taken by a filler file; otherwise
// the tmpfs case is skipped. The fault layer (every write call from k on
// fails with ENOSPC) runs always, with the commands run in this process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>

#include "demo_state.h"
#include "edb/tables/edb_components.h"
#include "journal/file_system.h"
#include "support/fault_fs.h"
#include "support/test_support.h"
#include "tools/edb_command.h"
#include "tools/update_command.h"

namespace gl::app::update::test {
namespace {

namespace fs = std::filesystem;

enum class TDisk { kTmpfs, kFaultLayer };

// Mounts a tmpfs of `bytes` at `at` in a mount namespace of this process's
// own (the children it starts share it); empty when it could, else why not.
std::string MountSmallDisk(const fs::path& at, size_t bytes) {
  if (::geteuid() != 0) return "not root";
  if (::unshare(CLONE_NEWNS) != 0) return std::string("unshare: ") + std::strerror(errno);
  if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return std::string("private mounts: ") + std::strerror(errno);
  const std::string options = "size=" + std::to_string(bytes);
  if (::mount("tmpfs", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
    return std::string("mount tmpfs: ") + std::strerror(errno);
  return {};
}

// Takes all free space of the file system holding `folder` but `leave` bytes.
void Fill(const fs::path& folder, int64_t leave) {
  struct statvfs st {};
  ASSERT_EQ(::statvfs(folder.c_str(), &st), 0);
  const int64_t free = static_cast<int64_t>(st.f_bavail) * static_cast<int64_t>(st.f_frsize);
  const fs::path filler = folder / "filler";
  const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  if (free > leave) {
    EXPECT_EQ(::posix_fallocate(fd, 0, free - leave), 0);
  }
  ::close(fd);
}

// A gltool command: a child process on the tmpfs, in this process (where
// the fault layer reaches it) otherwise.
ToolRun Gltool(TDisk disk, const std::vector<std::string>& args, const fs::path& scratch) {
  if (disk == TDisk::kTmpfs) return RunGltool(args, scratch);
  ::setenv(kPasswordEnv, kPassword, 1);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  ToolRun r;
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  r.exitCode = args[0] == "update" ? tool::RunUpdate(rest) : tool::kEdbCommand.run(rest);
  r.out = testing::internal::GetCapturedStdout();
  r.err = testing::internal::GetCapturedStderr();
  edb::edbDefaultSession().SetActive(false);
  edb::TPFSManager::Instance().CloseAll();
  return r;
}

class DiskFull : public ::testing::TestWithParam<TDisk> {
 protected:
  void SetUp() override {
    fs::create_directories(small);
    if (GetParam() == TDisk::kTmpfs) {
      // 4 MB: the demo generations (1.7 MB) and their update fit.
      const std::string why = MountSmallDisk(small, 4 << 20);
      if (!why.empty()) GTEST_SKIP() << "no small file system to fill (" << why << "); the fault layer case runs";
      mounted = true;
    }
  }
  void TearDown() override {
    if (mounted) ::umount2(small.c_str(), MNT_DETACH);
  }
  // Runs a command that cannot fit: on the tmpfs with `leave` bytes free,
  // on the fault layer with every write call from `k` on failing.
  ToolRun Overfull(const std::vector<std::string>& args, int64_t leave, uint64_t k) {
    if (GetParam() == TDisk::kTmpfs) {
      Fill(small, leave);
      ToolRun r = RunGltool(args, dir.path());
      fs::remove(small / "filler");
      return r;
    }
    gl::test::TFaultFs faults;
    journal::SetFs(&faults);
    faults.FailFrom(k, ENOSPC);
    return Gltool(TDisk::kFaultLayer, args, dir.path());
  }
  // The write calls of a command that fits, on the fault layer.
  uint64_t WriteCalls(const std::vector<std::string>& args) {
    gl::test::TFaultFs faults;
    journal::SetFs(&faults);
    EXPECT_EQ(Gltool(TDisk::kFaultLayer, args, dir.path()).exitCode, 0);
    return faults.WriteCalls();
  }
  // The failures of gltool's checks, which must all pass. On the fault layer
  // the disk stays full during the rollback too, so a journal may be left
  // hot: the checks name it, and it is rolled back when `open` opens the
  // files again; then the checks run once more.
  void ExpectSound(const std::function<std::vector<std::string>()>& checks, const std::function<void()>& open) {
    const auto first = checks();
    for (const auto& f : first)
      if (GetParam() != TDisk::kFaultLayer || f.find("holds an interrupted change") == std::string::npos)
        ADD_FAILURE() << f;
    open();
    if (!first.empty())
      for (const auto& f : checks()) ADD_FAILURE() << f;
  }

  gl::test::TempDir dir;
  fs::path small = dir.path() / "small";
  bool mounted = false;
};

TEST_P(DiskFull, APutThatDoesNotFitChangesNothing) {
  const fs::path c = small / "c.edb", old = dir.path() / "old.bin", big = dir.path() / "big.bin", back = dir.path() / "back.bin";
  gl::test::WriteFileBytes(old, gl::test::PseudoRandomBytes(100000, 1));
  gl::test::WriteFileBytes(big, gl::test::PseudoRandomBytes(1 << 20, 2));
  ASSERT_EQ(RunGltool({"edb", "create", c.string()}, dir.path()).exitCode, 0);
  ASSERT_EQ(RunGltool({"edb", "put", c.string(), "x", old.string()}, dir.path()).exitCode, 0);
  const auto bytes = gl::test::ReadFileBytes(c);
  const uint64_t writes =
      GetParam() == TDisk::kFaultLayer ? WriteCalls({"edb", "put", c.string(), "y", big.string()}) : 0;
  auto check = [&] {
    std::vector<std::string> failures;
    const ToolRun r = RunGltool({"edb", "check", c.string()}, dir.path());
    if (r.exitCode != 0 || r.out.find(" 0 leaked;") == std::string::npos) failures.push_back(r.out);
    return failures;
  };
  // Over x (whose pages are freed and taken again) and as a new file.
  for (const char* name : {"x", "y"}) {
    SCOPED_TRACE(name);
    gl::test::WriteFileBytes(c, bytes);
    const ToolRun r = Overfull({"edb", "put", c.string(), name, big.string()}, 64 << 10, writes / 2);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("disk full"), std::string::npos) << r.err;
    ExpectSound(check, [&] { RunGltool({"edb", "ls", c.string()}, dir.path()); });
    fs::remove(back);
    ASSERT_EQ(RunGltool({"edb", "get", c.string(), "x", back.string()}, dir.path()).exitCode, 0);
    EXPECT_EQ(gl::test::ReadFileBytes(back), gl::test::PseudoRandomBytes(100000, 1));
    EXPECT_EQ(RunGltool({"edb", "get", c.string(), "y", "-"}, dir.path()).exitCode, 1);
  }
  // With room again, it fits.
  EXPECT_EQ(RunGltool({"edb", "put", c.string(), "x", big.string()}, dir.path()).exitCode, 0);
  fs::remove(back);
  ASSERT_EQ(RunGltool({"edb", "get", c.string(), "x", back.string()}, dir.path()).exitCode, 0);
  EXPECT_EQ(gl::test::ReadFileBytes(back), gl::test::PseudoRandomBytes(1 << 20, 2));
}

TEST_P(DiskFull, AnUpdateThatDoesNotFitLeavesEveryGenerationSound) {
  // The registry names the generations by their full paths: each run works
  // on a copy at the same place.
  const fs::path work = small / "demo", pristine = dir.path() / "pristine";
  MakeDemo(work, dir.path());
  CopyTree(work, pristine);
  const TDemoState made = ReadState(work);
  ASSERT_EQ(RunGltool(UpdateArgs(work), dir.path()).exitCode, 0);
  const TDemoState once = ReadState(work);
  CopyTree(pristine, work);
  const uint64_t writes = GetParam() == TDisk::kFaultLayer ? WriteCalls(UpdateArgs(work)) : 0;
  struct Level {
    int64_t leave;  // tmpfs: bytes left free
    double share;   // fault layer: the share of the run's writes that succeed
  };
  // Where the fault layer's disk fills up depends on how the engines group
  // their writes; several points make sure some land inside a transfer
  // (which is then undone) and some between generations.
  const std::vector<Level> levels =
      GetParam() == TDisk::kTmpfs ? std::vector<Level>{{48 << 10, 0}, {160 << 10, 0}}
                                  : std::vector<Level>{{0, 0.05}, {0, 0.25}, {0, 0.5}, {0, 0.8}};
  int undone = 0;
  for (const Level level : levels) {
    SCOPED_TRACE("free " + std::to_string(level.leave) + " bytes / full after " + std::to_string(level.share) +
                 " of the writes");
    CopyTree(pristine, work);
    const ToolRun r = Overfull(UpdateArgs(work), level.leave, static_cast<uint64_t>(writes * level.share) + 1);
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_NE((r.out + r.err).find("disk full"), std::string::npos) << r.out << r.err;
    const bool wasUndone = r.out.find("was undone") != std::string::npos;
    undone += wasUndone;
    if (GetParam() == TDisk::kTmpfs) {
      EXPECT_TRUE(wasUndone) << r.out;
    }
    TDemoState now;
    ExpectSound([&] { return CheckAll(work, dir.path()); }, [&] { now = ReadState(work); });
    int untouched = 0;
    for (const std::string& key : DemoKeys()) {
      const auto& rows = now.at(key);
      EXPECT_TRUE(rows == made.at(key) || rows == once.at(key)) << key << " is neither as made nor updated";
      untouched += rows == made.at(key);
    }
    EXPECT_GT(untouched, 0);
    EXPECT_EQ(now.at("issue"), made.at("issue"));
    if (HasFailure()) return;
  }
  EXPECT_GT(undone, 0) << "no point of the sweep failed inside a generation's transfer";
}

INSTANTIATE_TEST_SUITE_P(Disks, DiskFull, ::testing::Values(TDisk::kTmpfs, TDisk::kFaultLayer),
                         [](const auto& info) { return info.param == TDisk::kTmpfs ? "Tmpfs" : "FaultLayer"; });

}  // namespace
}  // namespace gl::app::update::test
