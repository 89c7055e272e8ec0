#include "platform/user_dirs.h"

#include <QDir>

namespace gl::platform {
namespace {

QString XdgDir(const char* variable, const char* fallbackBelowHome) {
  QString base = qEnvironmentVariable(variable);
  // The XDG rules ignore relative values.
  if (base.isEmpty() || QDir::isRelativePath(base)) base = QDir::homePath() + QLatin1Char('/') + QLatin1String(fallbackBelowHome);
  return QDir::cleanPath(base + QStringLiteral("/gamelore"));
}

}  // namespace

QString UserConfigDir() { return XdgDir("XDG_CONFIG_HOME", ".config"); }
QString UserCacheDir() { return XdgDir("XDG_CACHE_HOME", ".cache"); }

}  // namespace gl::platform
