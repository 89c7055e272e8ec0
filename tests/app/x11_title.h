// The title an X11 window carries, read from the X server.
#pragma once

#include <cstdint>
#include <string>

namespace gl::test {

// The window's _NET_WM_NAME (UTF-8), else its WM_NAME; "" when it has none
// or the display cannot be opened.
std::string X11WindowTitle(const std::string& display, std::uintptr_t window);

}  // namespace gl::test
