// The viewer's X11 display: whether there is one to show windows on, and
// what a window manager draws around a top-level window and which of its
// functions it offers, as the window asks for them in its _MOTIF_WM_HINTS
// property: five 32-bit values (format 32, type _MOTIF_WM_HINTS).
//
// | Index | Field       | Bits                                                   |
// |-------|-------------|--------------------------------------------------------|
// | 0     | flags       | 1 functions given, 2 decorations given                 |
// | 1     | functions   | 1 all, 2 resize, 4 move, 8 minimise, 16 maximise,      |
// |       |             | 32 close                                               |
// | 2     | decorations | 1 all, 2 border, 4 resize handles, 8 title, 16 window  |
// |       |             | menu, 32 minimise button, 64 maximise button           |
// | 3     | input mode  | not used here (0)                                      |
// | 4     | status      | not used here (0)                                      |
//
// A field counts only when its flag is set; without it the window manager
// chooses, and many then show every button.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace gl::platform {

struct TMotifHints {
  enum : uint32_t { kFunctions = 1, kDecorations = 2 };
  enum : uint32_t { kFuncResize = 2, kFuncMove = 4, kFuncMinimize = 8, kFuncMaximize = 16, kFuncClose = 32 };
  enum : uint32_t {
    kDecorBorder = 2,
    kDecorTitle = 8,
    kDecorMenu = 16,
    kDecorMinimize = 32,
    kDecorMaximize = 64
  };
  uint32_t flags = 0, functions = 0, decorations = 0;
};

// Asks for a title bar and a border without window menu or buttons, and for
// moving as the only function: the window closes through its own controls.
// `display` as for XOpenDisplay (empty: $DISPLAY). False when the display
// cannot be reached.
bool SetTitleOnlyFrame(const std::string& display, unsigned long window);

// The hints of `window`; nothing when it has none or the display cannot be
// reached.
std::optional<TMotifHints> X11MotifHints(const std::string& display, unsigned long window);

// Why windows cannot be shown, or nothing when they can: when Qt is left to
// pick the X11 platform (QT_QPA_PLATFORM unset, no Wayland display) and
// DISPLAY is unset or names a server that does not answer.
std::optional<std::string> NoDisplayReason();

}  // namespace gl::platform
