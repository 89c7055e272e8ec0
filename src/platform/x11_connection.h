// A short-lived connection to an X server for the platform's X11 services:
// opened by display name (empty: $DISPLAY), closed with its owner, and an
// error guard for requests on windows that may vanish meanwhile.
#pragma once

#include <X11/Xlib.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace gl::platform::x11 {

// The default X error handler would end the process; this one ignores the
// errors of the requests made while it is installed.
inline int IgnoreXError(Display*, XErrorEvent*) { return 0; }

class ErrorGuard {
 public:
  ErrorGuard() : previous_(XSetErrorHandler(IgnoreXError)) {}
  ~ErrorGuard() { XSetErrorHandler(previous_); }
  ErrorGuard(const ErrorGuard&) = delete;
  ErrorGuard& operator=(const ErrorGuard&) = delete;

 private:
  int (*previous_)(Display*, XErrorEvent*);
};

struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// `display` as for XOpenDisplay, empty meaning $DISPLAY; null without one.
inline DisplayPtr OpenDisplay(const std::string& display) {
  const char* name = display.empty() ? std::getenv("DISPLAY") : display.c_str();
  if (!name || !*name) return nullptr;
  return DisplayPtr(XOpenDisplay(name));
}

}  // namespace gl::platform::x11
