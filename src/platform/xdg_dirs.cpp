/*
 * Builds a per-user folder from an XDG variable, else from HOME, else from the password database.
 * With none of these, the result is the relative path "gamelore".
 */
#include "platform/xdg_dirs.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace gl::platform {

std::filesystem::path XdgUserDir(const char* variable, const char* fallbackBelowHome) {
  std::filesystem::path base;
  if (const char* value = std::getenv(variable); value && *value == '/') {
    base = value;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = std::filesystem::path(home) / fallbackBelowHome;
  } else if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) {
    base = std::filesystem::path(pw->pw_dir) / fallbackBelowHome;
  }
  // Normalising removes doubled slashes; for example "/x//" gives "/x/gamelore".
  return (base / "gamelore").lexically_normal();
}

}  // namespace gl::platform
