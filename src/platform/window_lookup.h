// Finding a top-level window by its exact title, as the update does to tell
// whether a database program is running; and reading one window's title.
#pragma once

#include <optional>
#include <string>

namespace gl::platform {

class TWindowLookup {
 public:
  virtual ~TWindowLookup() = default;
  // True when a top-level window titled exactly `title` (UTF-8) exists.
  virtual bool TopLevelWindowExists(const std::string& title) = 0;
};

// X11: the windows of the window manager's _NET_CLIENT_LIST on each root
// window, or, when no window manager publishes one, the root window's
// children and their children (a frame and the client it reparented). A
// window's title is its _NET_WM_NAME, else its WM_NAME. Under Wine a Windows
// program's top-level window carries its caption as the title; Windows
// window classes have no X11 counterpart, so only the title is compared.
// Without a display (empty name and no DISPLAY, or a failing connection)
// nothing is found.
class TX11WindowLookup : public TWindowLookup {
 public:
  // `display` as for XOpenDisplay; empty means $DISPLAY.
  explicit TX11WindowLookup(std::string display = {});
  bool TopLevelWindowExists(const std::string& title) override;

 private:
  std::string display_;
};

// The title of one X11 window, read as TX11WindowLookup reads it (UTF-8);
// nothing when it has none or there is no display. `display` as there.
std::optional<std::string> X11WindowTitle(const std::string& display, unsigned long window);

}  // namespace gl::platform
