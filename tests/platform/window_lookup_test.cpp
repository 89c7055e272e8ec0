// gtest before Xlib: Xlib's macros (None, Bool, Status) clash with gtest's names.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <string>

#include "support/platform_fakes.h"
#include "platform/window_lookup.h"
#include "support/xvfb.h"

namespace gl::platform {
namespace {

// Tests run against a server from test::Xvfb and are skipped when none can be started or reached;
// the lookup opens its own connection to the same display.
class WindowLookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (xvfb_.display().empty()) GTEST_SKIP() << xvfb_.skipReason();
    d_ = XOpenDisplay(xvfb_.display().c_str());
    if (!d_) GTEST_SKIP() << "cannot connect to Xvfb";
  }
  void TearDown() override {
    // d_ stays null when SetUp skipped the test.
    if (d_) XCloseDisplay(d_);
  }
  // XSync makes sure the window and its WM_NAME exist on the server before the lookup's separate
  // connection queries it; a null name leaves the window without a title.
  Window Create(Window parent, const char* wmName) {
    Window w = XCreateSimpleWindow(d_, parent, 0, 0, 10, 10, 0, 0, 0);
    if (wmName) XStoreName(d_, w, wmName);
    XSync(d_, False);
    return w;
  }
  // Format 8 with the byte size of the UTF-8 text, so multi-byte characters such as the check mark
  // count by their bytes.
  void SetNetWmName(Window w, const std::string& title) {
    XChangeProperty(d_, w, XInternAtom(d_, "_NET_WM_NAME", False), XInternAtom(d_, "UTF8_STRING", False), 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(title.data()),
                    static_cast<int>(title.size()));
    XSync(d_, False);
  }

  test::Xvfb xvfb_;
  Display* d_ = nullptr;
};

// Without a client list, the top-level windows are the children of the root and the children of
// untitled frames, but nothing deeper.
TEST_F(WindowLookupTest, FindsTopLevelWindowsByExactTitle) {
  const Window root = DefaultRootWindow(d_);
  Create(root, "Gamelore-DataBase 2010");
  // A frame without a title holding the reparented client, as a window
  // manager would arrange it.
  const Window frame = Create(root, nullptr);
  Create(frame, "Gamelore-DataBase 2003 v1.o");
  // Deeper windows are not top-level.
  Create(Create(frame, nullptr), "Gamelore-DataBase 2004");
  SetNetWmName(Create(root, "Latin-1 name"), "Gamelore-DataBase 2022 ✓");

  TX11WindowLookup lookup(xvfb_.display());
  EXPECT_TRUE(lookup.TopLevelWindowExists("Gamelore-DataBase 2010"));
  EXPECT_TRUE(lookup.TopLevelWindowExists("Gamelore-DataBase 2003 v1.o"));
  EXPECT_TRUE(lookup.TopLevelWindowExists("Gamelore-DataBase 2022 ✓"));
  EXPECT_FALSE(lookup.TopLevelWindowExists("Latin-1 name"));  // _NET_WM_NAME wins
  EXPECT_FALSE(lookup.TopLevelWindowExists("Gamelore-DataBase 2004"));
  // Titles must match in full and with case: no prefix, no other case, no trailing space.
  EXPECT_FALSE(lookup.TopLevelWindowExists("Gamelore-DataBase 201"));
  EXPECT_FALSE(lookup.TopLevelWindowExists("gamelore-database 2010"));
  EXPECT_FALSE(lookup.TopLevelWindowExists("Gamelore-DataBase 2010 "));

  // Once a window manager publishes its client list, that list is the set of
  // top-level windows.
  const Window client = Create(Create(frame, nullptr), "Gamelore-DataBase 2011");
  // One 32-bit window id is published on the root as _NET_CLIENT_LIST.
  XChangeProperty(d_, root, XInternAtom(d_, "_NET_CLIENT_LIST", False), XA_WINDOW, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&client), 1);
  XSync(d_, False);
  EXPECT_TRUE(lookup.TopLevelWindowExists("Gamelore-DataBase 2011"));
  // The 2010 window is still a child of the root, yet no longer counts once the list omits it.
  EXPECT_FALSE(lookup.TopLevelWindowExists("Gamelore-DataBase 2010"));
}

// X11WindowTitle reads one window's title, preferring _NET_WM_NAME, and gives no value for an
// untitled window.
TEST_F(WindowLookupTest, ReadsOneWindowsTitle) {
  const Window root = DefaultRootWindow(d_);
  const Window plain = Create(root, "Gamelore-DataBase 2010");
  const Window both = Create(root, "Latin-1 name");
  SetNetWmName(both, "Gamelore-DataBase 2022 ✓");
  EXPECT_EQ(X11WindowTitle(xvfb_.display(), plain), "Gamelore-DataBase 2010");
  EXPECT_EQ(X11WindowTitle(xvfb_.display(), both), "Gamelore-DataBase 2022 ✓");
  EXPECT_EQ(X11WindowTitle(xvfb_.display(), Create(root, nullptr)), std::nullopt);
}

// An unreachable display yields false and no value instead of throwing; the default constructor
// uses DISPLAY, so with it unset nothing is found either.
TEST(WindowLookupNoDisplayTest, FindsNothingWithoutADisplay) {
  EXPECT_FALSE(TX11WindowLookup(":9999").TopLevelWindowExists("Gamelore-DataBase 2010"));
  EXPECT_EQ(X11WindowTitle(":9999", 1), std::nullopt);
  const char* saved = std::getenv("DISPLAY");
  const std::string keep = saved ? saved : "";
  ::unsetenv("DISPLAY");
  EXPECT_FALSE(TX11WindowLookup().TopLevelWindowExists("Gamelore-DataBase 2010"));
  // DISPLAY is put back only if it was set before.
  if (saved) ::setenv("DISPLAY", keep.c_str(), 1);
}

}  // namespace
}  // namespace gl::platform
