// The shell's "Open" request: hand a web or mailto address to the desktop.
#pragma once

#include <QString>

namespace gl::platform {

class TShell {
 public:
  virtual ~TShell() = default;
  // Opens a web address ("www.…", "https://…") or a "mailto:" address with
  // the user's preferred program. A target that cannot be opened is ignored.
  virtual void Open(const QString& target) = 0;
};

// Realisation through QDesktopServices (xdg-open underneath).
class TDesktopShell : public TShell {
 public:
  void Open(const QString& target) override;
};

}  // namespace gl::platform
