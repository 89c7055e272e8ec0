// A private X server for tests that need real X11 windows.
#pragma once

#include <sys/types.h>

#include <string>

namespace gl::test {

// Starts Xvfb, which picks a free display number and reports it on a pipe
// (-displayfd); the server ends with the object. Tests skip, naming
// skipReason(), when display() is empty.
class Xvfb {
 public:
  Xvfb();
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  // ":<number>", or empty when the server did not come up.
  const std::string& display() const { return display_; }
  // Why there is no display: Xvfb missing or failing to start.
  const std::string& skipReason() const { return skipReason_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
  std::string skipReason_;
};

}  // namespace gl::test
