#include "platform/shell.h"

#include <QDesktopServices>
#include <QUrl>

namespace gl::platform {

void TDesktopShell::Open(const QString& target) {
  // fromUserInput turns "www.example.com" into an http address and keeps
  // "mailto:" addresses, percent-encoding blanks of the subject.
  QUrl url = QUrl::fromUserInput(target.trimmed());
  if (!url.isValid() || url.isEmpty()) return;
  QDesktopServices::openUrl(url);
}

}  // namespace gl::platform
