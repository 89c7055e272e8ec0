/*
 * Turns the XDG config and cache paths into QStrings, decoding the local file-name bytes as Qt
 * does.
 */
#include "platform/user_dirs.h"

#include <QFile>

#include "platform/xdg_dirs.h"

namespace gl::platform {

QString UserConfigDir() { return QFile::decodeName(UserConfigPath().c_str()); }
QString UserCacheDir() { return QFile::decodeName(UserCachePath().c_str()); }

}  // namespace gl::platform
