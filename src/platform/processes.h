// Ending the running copies of a program by executable name.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace gl::platform {

class TProcesses {
 public:
  virtual ~TProcesses() = default;
  // Ends every process whose executable is named `exeName` (e.g.
  // "Gld0401.exe"), compared without regard to ASCII case. Failures are
  // ignored; the calling process is never ended.
  virtual void TerminateByName(const std::string& exeName) = 0;
};

// True when `target` names the process whose names are given: equal, after
// upper-casing, to the file-name part (after the last "/" or "\") or to the
// whole of the executable path, the kernel's command name or argv[0]. Empty
// names never match.
bool ProcessNameMatches(std::string_view target, std::string_view exePath, std::string_view comm,
                        std::string_view argv0);

// Scans /proc: the executable link, comm and argv[0] of each process (a
// Windows program under Wine shows its .exe name in comm and argv[0]).
// Matching processes get SIGKILL through a pidfd opened before the names are
// read, so a process id reused in between is never hit.
class TLinuxProcesses : public TProcesses {
 public:
  void TerminateByName(const std::string& exeName) override;
  // The ids of the matching processes, the caller's own excluded.
  std::vector<pid_t> Find(const std::string& exeName) const;
};

}  // namespace gl::platform
