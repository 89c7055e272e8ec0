// Progress of a long import, dump or edit on standard error, shown only when
// standard error is a terminal (never in pipes, files or logs): once the work
// has run for half a second, one line "<what> 1500 of 3000 records",
// rewritten in place at most ten times a second and erased at the end.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <string>

namespace gl::tool {

class TProgress {
 public:
  // `total` 0: not known beforehand.
  TProgress(std::string what, size_t total);
  // Writing to `out`, taken for a terminal or not, after `quiet` (tests).
  TProgress(std::string what, size_t total, FILE* out, bool terminal, std::chrono::milliseconds quiet);
  ~TProgress();
  TProgress(const TProgress&) = delete;
  TProgress& operator=(const TProgress&) = delete;

  void Step(size_t done);
  // The last step is done; what follows (a commit) may still take a while.
  void Say(const std::string& what);

 private:
  void Show(const std::string& line);

  std::string what_;
  size_t total_;
  FILE* out_;
  bool terminal_;
  std::chrono::milliseconds quiet_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point start_, last_;
};

}  // namespace gl::tool
