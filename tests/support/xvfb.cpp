/*
 * Starts an Xvfb child that writes its display number to the write end of a pipe. The number is
 * read back one byte at a time, waiting up to 10 seconds per byte, until a newline or end of file.
 * On destruction the server is terminated and reaped.
 */
#include "support/xvfb.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace gl::test {

Xvfb::Xvfb() {
  int fds[2];
  if (::pipe(fds) != 0) {
    skipReason_ = std::string("no pipe for Xvfb: ") + std::strerror(errno);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only the child's copy of the read end is closed; the write end stays open in the child, and
  // its number is the argument after -displayfd.
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::string fd = std::to_string(fds[1]);
  std::string args[] = {"Xvfb", "-displayfd", fd, "-nolisten", "tcp", "-screen", "0", "320x240x24"};
  char* argv[] = {args[0].data(), args[1].data(), args[2].data(), args[3].data(), args[4].data(),
                  args[5].data(), args[6].data(), args[7].data(), nullptr};
  const int rc = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv, environ);
  if (rc != 0) {
    pid_ = -1;
    skipReason_ = rc == ENOENT ? "Xvfb is not installed (scripts/install-deps installs the package xvfb)"
                               : std::string("Xvfb cannot be started: ") + std::strerror(rc);
  }
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  while (pid_ > 0 && ::poll(&p, 1, 10000) > 0) {
    char c;
    if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  ::close(fds[0]);
  if (!number.empty()) {
    display_ = ":" + number;
  } else if (skipReason_.empty()) {
    skipReason_ = "Xvfb started but reported no display within 10 seconds";
  }
}

Xvfb::~Xvfb() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
}

}  // namespace gl::test
