// gtest before Xlib: Xlib's macros (None, Bool, Status) clash with gtest's names.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/fakes.h"
#include "platform/window_lookup.h"

extern char** environ;

namespace gl::platform {
namespace {

// A private X server for the test: Xvfb picks a free display number and
// reports it on a pipe (-displayfd).
class Xvfb {
 public:
  Xvfb() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::string fd = std::to_string(fds[1]);
    std::string args[] = {"Xvfb", "-displayfd", fd, "-nolisten", "tcp", "-screen", "0", "320x240x24"};
    char* argv[] = {args[0].data(), args[1].data(), args[2].data(), args[3].data(), args[4].data(),
                    args[5].data(), args[6].data(), args[7].data(), nullptr};
    if (posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    while (pid_ > 0 && ::poll(&p, 1, 10000) > 0) {
      char c;
      if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
      number += c;
    }
    ::close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~Xvfb() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

class WindowLookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (xvfb_.display().empty()) GTEST_SKIP() << "Xvfb cannot start here";
    d_ = XOpenDisplay(xvfb_.display().c_str());
    if (!d_) GTEST_SKIP() << "cannot connect to Xvfb";
  }
  void TearDown() override {
    if (d_) XCloseDisplay(d_);
  }
  Window Create(Window parent, const char* wmName) {
    Window w = XCreateSimpleWindow(d_, parent, 0, 0, 10, 10, 0, 0, 0);
    if (wmName) XStoreName(d_, w, wmName);
    XSync(d_, False);
    return w;
  }
  void SetNetWmName(Window w, const std::string& title) {
    XChangeProperty(d_, w, XInternAtom(d_, "_NET_WM_NAME", False), XInternAtom(d_, "UTF8_STRING", False), 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(title.data()),
                    static_cast<int>(title.size()));
    XSync(d_, False);
  }

  Xvfb xvfb_;
  Display* d_ = nullptr;
};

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
  EXPECT_FALSE(lookup.TopLevelWindowExists("Gamelore-DataBase 201"));
  EXPECT_FALSE(lookup.TopLevelWindowExists("gamelore-database 2010"));
  EXPECT_FALSE(lookup.TopLevelWindowExists("Gamelore-DataBase 2010 "));

  // Once a window manager publishes its client list, that list is the set of
  // top-level windows.
  const Window client = Create(Create(frame, nullptr), "Gamelore-DataBase 2011");
  XChangeProperty(d_, root, XInternAtom(d_, "_NET_CLIENT_LIST", False), XA_WINDOW, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&client), 1);
  XSync(d_, False);
  EXPECT_TRUE(lookup.TopLevelWindowExists("Gamelore-DataBase 2011"));
  EXPECT_FALSE(lookup.TopLevelWindowExists("Gamelore-DataBase 2010"));
}

TEST(WindowLookupNoDisplayTest, FindsNothingWithoutADisplay) {
  EXPECT_FALSE(TX11WindowLookup(":9999").TopLevelWindowExists("Gamelore-DataBase 2010"));
  const char* saved = std::getenv("DISPLAY");
  const std::string keep = saved ? saved : "";
  ::unsetenv("DISPLAY");
  EXPECT_FALSE(TX11WindowLookup().TopLevelWindowExists("Gamelore-DataBase 2010"));
  if (saved) ::setenv("DISPLAY", keep.c_str(), 1);
}

}  // namespace
}  // namespace gl::platform
