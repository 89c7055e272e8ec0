/*
 * Decides which targets may be handed to the desktop's URL opener, and opens them. Only http or
 * https addresses with a host, and mailto addresses, pass.
 */
#include "platform/shell.h"

#include <QDesktopServices>
#include <QRegularExpression>

namespace gl::platform {

std::optional<QUrl> OpenableAddress(const QString& target) {
  const QString text = target.trimmed();
  static const QRegularExpression kScheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*:"));
  // Dot-separated name parts, then a path, query or fragment.
  static const QRegularExpression kHostName(QStringLiteral("^[\\w-]+(\\.[\\w-]+)+([/?#].*)?$"),
                                            QRegularExpression::UseUnicodePropertiesOption |
                                                QRegularExpression::DotMatchesEverythingOption);
  QUrl url;
  if (kScheme.match(text).hasMatch()) {
    url = QUrl(text, QUrl::TolerantMode);
  } else if (kHostName.match(text).hasMatch()) {
    url = QUrl(QStringLiteral("http://") + text, QUrl::TolerantMode);
  } else {
    return std::nullopt;
  }
  if (!url.isValid()) return std::nullopt;
  const QString scheme = url.scheme().toLower();
  if ((scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty()) return url;
  if (scheme == QLatin1String("mailto") && url.host().isEmpty()) return url;
  return std::nullopt;
}

bool TDesktopShell::Open(const QString& target) {
  const std::optional<QUrl> url = OpenableAddress(target);
  if (!url) return false;
  QDesktopServices::openUrl(*url);
  return true;
}

}  // namespace gl::platform
