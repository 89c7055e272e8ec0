/*
 * Reads a window's title directly from an X server. X11WindowTitle opens its own connection, asks
 * for _NET_WM_NAME as UTF-8 and falls back to WM_NAME, with Property doing each read.
 */
#include "app/x11_title.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <memory>

namespace gl::test {
namespace {

std::string Property(Display* d, ::Window w, Atom property, Atom type) {
  Atom actualType = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // The length argument counts 32-bit units, so at most 16384 bytes come back; only 8-bit data
  // becomes text, and anything else gives "".
  if (XGetWindowProperty(d, w, property, 0, 4096, False, type, &actualType, &format, &count, &after, &data) != Success ||
      !data) {
    return {};
  }
  std::string value = format == 8 ? std::string(reinterpret_cast<const char*>(data), count) : std::string();
  XFree(data);
  return value;
}

}  // namespace

std::string X11WindowTitle(const std::string& display, std::uintptr_t window) {
  std::unique_ptr<Display, int (*)(Display*)> d(XOpenDisplay(display.c_str()), XCloseDisplay);
  if (!d) return {};
  const ::Window w = static_cast<::Window>(window);
  std::string title = Property(d.get(), w, XInternAtom(d.get(), "_NET_WM_NAME", False), XInternAtom(d.get(), "UTF8_STRING", False));
  if (title.empty()) title = Property(d.get(), w, XA_WM_NAME, AnyPropertyType);
  return title;
}

}  // namespace gl::test
