/*
 * Draws one status line that overwrites itself. Show starts each write with a carriage return and
 * the erase-to-end-of-line sequence, so the new text replaces the old, and sets shown_ so the
 * destructor knows whether there is a line to erase. Step and Say stay silent unless the output
 * counts as a terminal and quiet_ has passed since construction. Step also waits kInterval between
 * redraws.
 */
#include "tools/progress.h"

#include <unistd.h>

#include <cstdio>
#include <utility>

namespace gl::tool {

namespace {
constexpr auto kQuiet = std::chrono::milliseconds(500);
constexpr auto kInterval = std::chrono::milliseconds(100);
}  // namespace

TProgress::TProgress(std::string what, size_t total)
    : TProgress(std::move(what), total, stderr, ::isatty(STDERR_FILENO) == 1, kQuiet) {}

TProgress::TProgress(std::string what, size_t total, FILE* out, bool terminal, std::chrono::milliseconds quiet)
    : what_(std::move(what)), total_(total), out_(out), terminal_(terminal), quiet_(quiet),
      start_(std::chrono::steady_clock::now()), last_(start_) {}

TProgress::~TProgress() {
  if (shown_) std::fputs("\r\033[K", out_);
}

void TProgress::Step(size_t done) {
  if (!terminal_) return;
  const auto now = std::chrono::steady_clock::now();
  // The interval check only applies once a line has been shown, so the first line appears as soon
  // as quiet_ has passed.
  if (now - start_ < quiet_ || (shown_ && now - last_ < kInterval)) return;
  last_ = now;
  std::string line = what_ + " " + std::to_string(done);
  if (total_) line += " of " + std::to_string(total_);
  Show(line + " records");
}

void TProgress::Say(const std::string& what) {
  if (terminal_ && std::chrono::steady_clock::now() - start_ >= quiet_) Show(what);
}

void TProgress::Show(const std::string& line) {
  std::fprintf(out_, "\r\033[K%s", line.c_str());
  std::fflush(out_);
  shown_ = true;
}

}  // namespace gl::tool
