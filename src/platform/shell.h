// The shell's "Open" request: hand a web or mailto address to the desktop.
#pragma once

#include <QString>
#include <QUrl>
#include <optional>

namespace gl::platform {

// The address the shell opens for target (blanks around it ignored): an
// http or https address naming a host, or a mailto address, as it stands;
// a host name without a scheme ("www.example.com", "www.example.com/page")
// as an http address. Nothing for anything else: files and folders
// ("/etc/passwd", "file:///etc/passwd"), other schemes ("javascript:",
// "ftp:") and text that names no host.
std::optional<QUrl> OpenableAddress(const QString& target);

class TShell {
 public:
  virtual ~TShell() = default;
  // Opens OpenableAddress(target) with the user's preferred program; false,
  // opening nothing, when there is no such address. An accepted address that
  // the desktop then cannot open is ignored.
  virtual bool Open(const QString& target) = 0;
};

// Realisation through QDesktopServices (xdg-open underneath).
class TDesktopShell : public TShell {
 public:
  bool Open(const QString& target) override;
};

}  // namespace gl::platform
