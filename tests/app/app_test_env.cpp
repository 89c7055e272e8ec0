// One QApplication for all window tests, created before the first test.
#include <gtest/gtest.h>

#include <QApplication>
#include <memory>

#include "app/theme.h"

namespace {

class TQtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // A test may run this program again with its windows on a private X
    // server (GL_TEST_X11_DISPLAY); otherwise they stay off screen.
    const QByteArray x11Display = qgetenv("GL_TEST_X11_DISPLAY");
    if (x11Display.isEmpty()) {
      qputenv("QT_QPA_PLATFORM", "offscreen");
    } else {
      qputenv("QT_QPA_PLATFORM", "xcb");
      qputenv("DISPLAY", x11Display);
    }
    app_ = std::make_unique<QApplication>(argc_, argv_);
    QApplication::setQuitOnLastWindowClosed(false);
    gl::app::theme::Apply(*app_);
  }
  void TearDown() override { app_.reset(); }

 private:
  int argc_ = 1;
  char name_[8] = "gl_test";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QApplication> app_;
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new TQtEnvironment);

}  // namespace
