#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/processes.h"
#include "support/test_support.h"

extern char** environ;

namespace gl::platform {
namespace {

namespace fs = std::filesystem;

TEST(ProcessNameTest, ComparesFileNamePartsWithoutCase) {
  struct Case {
    const char *target, *exe, *comm, *argv0;
    bool match;
  };
  const Case cases[] = {
      {"Gld0401.exe", "/tmp/x/Gld0401.exe", "Gld0401.exe", "/tmp/x/Gld0401.exe", true},
      {"GLD0401.EXE", "/tmp/x/gld0401.exe", "", "", true},
      // Wine: the loader is the executable, the Windows name is in comm and argv[0].
      {"Zidu2002.exe", "/usr/lib/wine/wine64-preloader", "Zidu2002.exe", "C:\\Games\\Zidu2002.exe", true},
      {"zidu2002.exe", "/usr/lib/wine/wine64-preloader", "", "C:\\Games\\ZIDU2002.EXE", true},
      {"C:\\Games\\Zidu2002.exe", "", "", "c:\\games\\zidu2002.exe", true},  // the full name
      {"Gld0401.exe", "/usr/bin/sleep", "sleep", "sleep", false},
      {"Gld0401.exe", "/tmp/Gld0401.exe.bak", "Gld0401.exe.bak", "", false},
      {"Gld0401", "/tmp/Gld0401.exe", "Gld0401.exe", "", false},
      {"", "", "", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ProcessNameMatches(c.target, c.exe, c.comm, c.argv0), c.match) << c.target << " / " << c.argv0;
  }
}

pid_t Spawn(const fs::path& program) {
  std::string path = program.string();
  std::string arg = "600";
  char* argv[] = {path.data(), arg.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ) != 0) return -1;
  return pid;
}

// Waits up to five seconds for the child to end; its wait status, or -1.
int WaitEnded(pid_t pid) {
  for (int i = 0; i < 500; ++i) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

TEST(LinuxProcessesTest, EndsProcessesByExecutableName) {
  test::TempDir dir;
  const fs::path target = dir.path() / "Gld0401.exe";
  const fs::path other = dir.path() / "Zidu2002-not.exe";
  fs::copy_file("/bin/sleep", target);
  fs::copy_file("/bin/sleep", other);
  const pid_t victim = Spawn(target);
  const pid_t bystander = Spawn(other);
  ASSERT_GT(victim, 0);
  ASSERT_GT(bystander, 0);
  // The exec has happened once the kernel shows the new name.
  TLinuxProcesses processes;
  for (int i = 0; i < 500 && processes.Find("gld0401.EXE").empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const auto found = processes.Find("gld0401.EXE");
  EXPECT_NE(std::find(found.begin(), found.end(), victim), found.end());
  EXPECT_EQ(std::find(found.begin(), found.end(), bystander), found.end());

  processes.TerminateByName("gld0401.EXE");
  const int status = WaitEnded(victim);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

  int bystanderStatus = 0;
  EXPECT_EQ(::waitpid(bystander, &bystanderStatus, WNOHANG), 0) << "the other process was ended too";
  // Our own process is never a match, whatever its name. (Asked through Find:
  // ending other processes of this name could hit a parallel test run.)
  const auto self = processes.Find(fs::read_symlink("/proc/self/exe").filename().string());
  EXPECT_EQ(std::find(self.begin(), self.end(), ::getpid()), self.end());

  ::kill(bystander, SIGKILL);
  ::waitpid(bystander, &bystanderStatus, 0);
}

}  // namespace
}  // namespace gl::platform
