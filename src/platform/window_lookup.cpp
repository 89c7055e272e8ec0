/*
 * Reports whether an X11 top-level window has a given UTF-8 title, and reads a single window's
 * title. Each public call opens its own display connection under an error guard, so requests on
 * windows that vanish mid-scan are ignored instead of ending the process. A title is read from
 * _NET_WM_NAME as UTF-8, and otherwise from WM_NAME converted to UTF-8. Candidate windows come
 * from each screen's _NET_CLIENT_LIST, or from two levels of the root window's tree when that list
 * is absent.
 */
#include "platform/window_lookup.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "platform/x11_connection.h"

namespace gl::platform {
namespace {

// Only this many window IDs are read per root; entries of a longer list beyond it are not
// examined.
constexpr long kMaxClients = 1 << 16;      // windows read from _NET_CLIENT_LIST
// Property lengths count 32-bit units, so 1 << 12 units is 16 KiB of 8-bit text; the rest of a
// longer title is not read.
constexpr long kMaxTitleLongs = 1 << 12;   // 16 KiB of title

using x11::DisplayPtr;
using x11::ErrorGuard;
using x11::OpenDisplay;

// Reads an 8-bit property of the requested type as raw bytes. A failed request, a missing
// property, or another type or format yields nothing. The count is in bytes, so embedded NULs are
// kept.
std::optional<std::string> Utf8Property(Display* d, Window w, Atom property, Atom type) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, property, 0, kMaxTitleLongs, False, type, &actual, &format, &count, &after,
                         &data) != Success) {
    return std::nullopt;
  }
  std::optional<std::string> out;
  if (data && actual == type && format == 8) out = std::string(reinterpret_cast<char*>(data), count);
  // The buffer belongs to Xlib and is freed whether or not it was accepted.
  if (data) XFree(data);
  return out;
}

// _NET_WM_NAME, else WM_NAME converted to UTF-8.
std::optional<std::string> Title(Display* d, Window w, Atom netWmName, Atom utf8) {
  // Falls through to WM_NAME when _NET_WM_NAME is missing or is not UTF8_STRING of format 8.
  if (auto name = Utf8Property(d, w, netWmName, utf8)) return name;
  XTextProperty prop{};
  if (!XGetWMName(d, w, &prop) || !prop.value) return std::nullopt;
  std::optional<std::string> out;
  char** list = nullptr;
  int n = 0;
  // The conversion returns Success or a positive count of unconvertible characters, so >= Success
  // also accepts partial conversions; only the first list element is used.
  if (Xutf8TextPropertyToTextList(d, &prop, &list, &n) >= Success && list && n > 0) {
    out = std::string(list[0]);
  }
  if (list) XFreeStringList(list);
  XFree(prop.value);
  return out;
}

// The direct children of w in stacking order; the result is empty when XQueryTree fails.
std::vector<Window> Children(Display* d, Window w) {
  Window root = 0, parent = 0;
  Window* kids = nullptr;
  unsigned int n = 0;
  std::vector<Window> out;
  if (XQueryTree(d, w, &root, &parent, &kids, &n) && kids) {
    out.assign(kids, kids + n);
  }
  if (kids) XFree(kids);
  return out;
}

// Returns nothing when the property is absent or is not WINDOW of format 32; in that case the
// caller walks the window tree instead.
std::optional<std::vector<Window>> ClientList(Display* d, Window root, Atom clientList) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, root, clientList, 0, kMaxClients, False, XA_WINDOW, &actual, &format, &count, &after,
                         &data) != Success) {
    return std::nullopt;
  }
  std::optional<std::vector<Window>> out;
  if (data && actual == XA_WINDOW && format == 32) {
    // Format-32 properties come as an array of long.
    const auto* ids = reinterpret_cast<const unsigned long*>(data);
    out = std::vector<Window>(ids, ids + count);
  }
  if (data) XFree(data);
  return out;
}

}  // namespace

TX11WindowLookup::TX11WindowLookup(std::string display) : display_(std::move(display)) {}

// Nothing is cached between calls; each call reopens the display and scans it afresh.
bool TX11WindowLookup::TopLevelWindowExists(const std::string& title) {
  // Declared before d, so the connection closes before the previous error handler is restored.
  ErrorGuard guard;
  const DisplayPtr d = OpenDisplay(display_);
  if (!d) return false;
  // With only_if_exists False, an atom that no client has interned yet is created on the server.
  const Atom netWmName = XInternAtom(d.get(), "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(d.get(), "UTF8_STRING", False);
  const Atom clientList = XInternAtom(d.get(), "_NET_CLIENT_LIST", False);
  // An empty optional never equals a string, so a window without a title never matches, even when
  // the search title is empty.
  auto titled = [&](Window w) { return Title(d.get(), w, netWmName, utf8) == title; };
  for (int s = 0; s < ScreenCount(d.get()); ++s) {
    const Window root = RootWindow(d.get(), s);
    // When a screen has a client list, that list decides for the screen and the tree walk is
    // skipped, even if no entry matches.
    if (auto clients = ClientList(d.get(), root, clientList)) {
      for (Window w : *clients) {
        if (titled(w)) return true;
      }
      continue;
    }
    // A reparenting window manager puts each client inside a frame, so both the frame and its
    // direct children are checked; deeper nesting is not searched.
    for (Window top : Children(d.get(), root)) {
      if (titled(top)) return true;
      for (Window inner : Children(d.get(), top)) {
        if (titled(inner)) return true;
      }
    }
  }
  return false;
}

// Opens its own connection, so `window` can be any window ID on that display.
std::optional<std::string> X11WindowTitle(const std::string& display, unsigned long window) {
  ErrorGuard guard;
  const DisplayPtr d = OpenDisplay(display);
  if (!d) return std::nullopt;
  // Uses the same atoms as TopLevelWindowExists, so the title returned is the one the lookup
  // compares.
  return Title(d.get(), window, XInternAtom(d.get(), "_NET_WM_NAME", False), XInternAtom(d.get(), "UTF8_STRING", False));
}

}  // namespace gl::platform
