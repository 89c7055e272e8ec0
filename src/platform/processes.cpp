/*
 * Finds processes by executable name through /proc and ends them with SIGKILL. ForEachMatch walks
 * the numeric /proc entries and skips the calling process. For each other process it opens a
 * pidfd, reads three names and passes a match to its callback. Find collects the ids;
 * TerminateByName kills through the pidfd when one was opened, or by id otherwise.
 */
#include "platform/processes.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace gl::platform {
namespace {

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string_view FileNamePart(std::string_view path) {
  // Both separators count, so a Wine path such as C:\dir\prog.exe gives prog.exe.
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// At most `limit` bytes of a small /proc file.
std::string ReadSmall(const std::filesystem::path& file, size_t limit) {
  std::ifstream in(file, std::ios::binary);
  std::string s(limit, '\0');
  in.read(s.data(), static_cast<std::streamsize>(limit));
  // A missing or unreadable file leaves gcount at 0 and gives an empty string, which the matcher
  // skips as no name.
  s.resize(static_cast<size_t>(in.gcount()));
  return s;
}

struct ProcessNames {
  std::string exe, comm, argv0;
};

ProcessNames ReadNames(const std::filesystem::path& dir) {
  ProcessNames n;
  std::error_code ec;
  n.exe = std::filesystem::read_symlink(dir / "exe", ec).string();
  n.comm = ReadSmall(dir / "comm", 64);
  if (!n.comm.empty() && n.comm.back() == '\n') n.comm.pop_back();
  const std::string cmdline = ReadSmall(dir / "cmdline", 4096);
  // cmdline separates arguments with NUL bytes; when there is none, the whole text read is taken
  // as argv[0].
  n.argv0 = cmdline.substr(0, cmdline.find('\0'));
  return n;
}

int PidfdOpen(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  errno = ENOSYS;
  return -1;
#endif
}

bool PidfdKill(int pidfd) {
#ifdef SYS_pidfd_send_signal
  return ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0) == 0;
#else
  (void)pidfd;
  errno = ENOSYS;
  return false;
#endif
}

}  // namespace

bool ProcessNameMatches(std::string_view target, std::string_view exePath, std::string_view comm,
                        std::string_view argv0) {
  if (target.empty()) return false;
  const std::string t = Upper(target);
  for (std::string_view name : {exePath, comm, argv0}) {
    if (name.empty()) continue;
    // Matches either the file-name part or the whole name, so "prog.exe" matches the exePath
    // "/opt/prog.exe".
    if (Upper(FileNamePart(name)) == t || Upper(name) == t) return true;
  }
  return false;
}

// Calls `fn(pid, pidfd)` for every process but this one that matches
// `exeName`. The process is held by a pidfd before its names are read, so
// should the id have been reused meanwhile, the names read belong to the
// process held. pidfd is -1 on kernels without pidfds.
namespace {
template <typename Fn>
void ForEachMatch(const std::string& exeName, Fn fn) {
  const pid_t self = ::getpid();
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    // Only names of one to nine digits are taken as process ids; the length limit keeps stol in
    // range.
    if (name.empty() || name.size() > 9 || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    if (pid == self || pid <= 0) continue;
    const int pidfd = PidfdOpen(pid);
    // Without pidfd support the process is still examined with pidfd -1; any other failure means
    // it is gone or cannot be reached.
    if (pidfd < 0 && errno != ENOSYS) continue;  // gone already
    const ProcessNames n = ReadNames(e.path());
    if (ProcessNameMatches(exeName, n.exe, n.comm, n.argv0)) fn(pid, pidfd);
    // The pidfd is closed only after the callback, so a kill through it hits the process whose
    // names were read.
    if (pidfd >= 0) ::close(pidfd);
  }
}
}  // namespace

std::vector<pid_t> TLinuxProcesses::Find(const std::string& exeName) const {
  std::vector<pid_t> found;
  ForEachMatch(exeName, [&](pid_t pid, int) { found.push_back(pid); });
  return found;
}

void TLinuxProcesses::TerminateByName(const std::string& exeName) {
  ForEachMatch(exeName, [](pid_t pid, int pidfd) {
    if (pidfd >= 0) {
      PidfdKill(pidfd);
    } else {
      ::kill(pid, SIGKILL);
    }
  });
}

}  // namespace gl::platform
