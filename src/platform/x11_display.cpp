/*
 * Writes and reads a window's _MOTIF_WM_HINTS property, each call over its own short-lived X
 * connection, and reports why no display can be used. Both property calls install an error guard
 * before opening the display, so a bad window ID does not end the process.
 */
#include "platform/x11_display.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdlib>

#include "platform/x11_connection.h"

namespace gl::platform {
namespace {

// The property has five 32-bit fields; a read asks for up to five and needs the first three.
constexpr long kHintLongs = 5;

Atom HintsAtom(Display* d) { return XInternAtom(d, "_MOTIF_WM_HINTS", False); }

// True only when the variable is set and not empty.
bool Set(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

}  // namespace

bool SetTitleOnlyFrame(const std::string& display, unsigned long window) {
  x11::ErrorGuard guard;
  const x11::DisplayPtr d = x11::OpenDisplay(display);
  if (!d) return false;
  // The flags 1|2 = 3 mark both fields as given; functions is 4, move only; decorations are 2|8 =
  // 10, border and title. Input mode and status stay 0.
  const long hints[kHintLongs] = {TMotifHints::kFunctions | TMotifHints::kDecorations, TMotifHints::kFuncMove,
                                  TMotifHints::kDecorBorder | TMotifHints::kDecorTitle, 0, 0};
  const Atom atom = HintsAtom(d.get());
  XChangeProperty(d.get(), window, atom, atom, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(hints),
                  kHintLongs);
  // Before the caller's own connection maps the window.
  XSync(d.get(), False);
  // The guard swallows errors raised during XSync, so true only means the display opened, not that
  // the window exists.
  return true;
}

std::optional<TMotifHints> X11MotifHints(const std::string& display, unsigned long window) {
  x11::ErrorGuard guard;
  const x11::DisplayPtr d = x11::OpenDisplay(display);
  if (!d) return std::nullopt;
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const Atom atom = HintsAtom(d.get());
  std::optional<TMotifHints> out;
  if (XGetWindowProperty(d.get(), window, atom, 0, kHintLongs, False, atom, &actual, &format, &count, &after, &data) ==
          Success &&
      data && actual == atom && format == 32 && count >= 3) {
    // Xlib hands 32-bit items over as longs.
    const long* v = reinterpret_cast<const long*>(data);
    // A property with fewer than three items yields nothing.
    out = TMotifHints{static_cast<uint32_t>(v[0]), static_cast<uint32_t>(v[1]), static_cast<uint32_t>(v[2])};
  }
  if (data) XFree(data);
  return out;
}

std::optional<std::string> NoDisplayReason() {
  // When a Qt platform is forced or a Wayland display is present, no X11 check is made and nothing
  // is reported.
  if (Set("QT_QPA_PLATFORM") || Set("WAYLAND_DISPLAY")) return std::nullopt;
  if (!Set("DISPLAY")) return std::string("DISPLAY is not set");
  x11::ErrorGuard guard;
  // The trial connection is a temporary, so it closes at once while the guard is still installed.
  if (!x11::OpenDisplay("")) return "the X display \"" + std::string(std::getenv("DISPLAY")) + "\" does not answer";
  return std::nullopt;
}

}  // namespace gl::platform
