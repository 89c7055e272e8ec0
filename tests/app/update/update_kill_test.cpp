// gltool update killed with SIGKILL at seeded random moments: every
// generation is as it was or fully updated, never a mix, and a second run
// finishes the job: each generation then holds the rows of a clean copy
// updated once (the killed run had not got to it) or twice (it had). The
// engines' checks find nothing wrong with any table after the kill.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <random>
#include <thread>

#include "demo_state.h"
#include "support/test_support.h"

namespace gl::app::update::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kSeed = 20231201;
constexpr int kKills = 8;

TEST(UpdateKillTest, EveryGenerationIsBeforeOrAfterAndARerunFinishesIt) {
  gl::test::TempDir dir;
  // The registry names the generations by their full paths, so every run
  // works on a copy at the same place: `work`.
  const fs::path work = dir.path() / "demo", pristine = dir.path() / "pristine";
  MakeDemo(work, dir.path());
  fs::rename(work, pristine);

  // The states a clean copy goes through: as made, updated once, twice.
  CopyTree(pristine, work);
  const TDemoState made = ReadState(work);
  const auto start = Clock::now();
  const ToolRun first = RunGltool(UpdateArgs(work), dir.path());
  const auto runTime = Clock::now() - start;
  ASSERT_EQ(first.exitCode, 0) << first.err;
  const TDemoState once = ReadState(work);
  ASSERT_EQ(RunGltool(UpdateArgs(work), dir.path()).exitCode, 0);
  const TDemoState twice = ReadState(work);
  for (const std::string& key : DemoKeys()) ASSERT_NE(made.at(key), once.at(key)) << key;
  ASSERT_EQ(made.at("issue"), once.at("issue"));

  std::mt19937 random(kSeed);
  std::uniform_int_distribution<int64_t> moment(
      0, std::chrono::duration_cast<std::chrono::microseconds>(runTime).count());
  int interrupted = 0;  // kills that left updated and untouched generations side by side
  for (int kill = 0; kill < kKills; ++kill) {
    const auto delay = std::chrono::microseconds(moment(random));
    SCOPED_TRACE("seed " + std::to_string(kSeed) + ", kill " + std::to_string(kill) + " after " +
                 std::to_string(delay.count()) + " us");
    CopyTree(pristine, work);
    const pid_t pid = StartGltool(UpdateArgs(work));
    std::this_thread::sleep_for(delay);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);

    std::vector<std::string> problems;
    const TDemoState killed = ReadState(work, &problems);
    for (const std::string& problem : problems) ADD_FAILURE() << problem;
    EXPECT_EQ(killed.at("issue"), made.at("issue"));
    std::map<std::string, bool> updated;
    for (const std::string& key : DemoKeys()) {
      const auto& rows = killed.at(key);
      ASSERT_TRUE(rows == made.at(key) || rows == once.at(key)) << key << " is neither as made nor updated";
      updated[key] = rows == once.at(key);
    }
    int count = 0;
    for (const auto& [key, yes] : updated) count += yes;
    interrupted += count > 0 && count < static_cast<int>(updated.size());

    const ToolRun again = RunGltool(UpdateArgs(work), dir.path());
    EXPECT_EQ(again.exitCode, 0) << again.err;
    const TDemoState finished = ReadState(work);
    for (const std::string& key : DemoKeys())
      EXPECT_EQ(finished.at(key), updated[key] ? twice.at(key) : once.at(key)) << key;
    if (HasFailure()) return;
  }
  // Not asserted (the moments are random), but worth seeing.
  std::printf("%d of %d kills left updated and untouched generations side by side\n", interrupted, kKills);
}

}  // namespace
}  // namespace gl::app::update::test
