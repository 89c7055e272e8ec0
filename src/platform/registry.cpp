#include "platform/registry.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <system_error>

#include "platform/hive_registry.h"
#include "platform/wine_registry.h"

namespace gl::platform {

std::filesystem::path RegistryLocation(const std::string& setting) {
  if (const char* env = std::getenv("GAMELORE_REGISTRY"); env && *env) return env;
  if (!setting.empty()) return setting;
  std::filesystem::path config;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') {
    config = xdg;  // the XDG rules ignore relative values
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    config = std::filesystem::path(home) / ".config";
  } else if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) {
    config = std::filesystem::path(pw->pw_dir) / ".config";
  }
  return config / "gamelore" / "registry.reg";
}

std::unique_ptr<TRegistry> OpenRegistry(const std::filesystem::path& location) {
  std::error_code ec;
  if (std::filesystem::is_directory(location, ec)) {
    return std::make_unique<TWineRegistry>(location);
  }
  std::ifstream in(location, std::ios::binary);
  std::string head(13, '\0');
  if (in.read(head.data(), static_cast<std::streamsize>(head.size())) && head == "WINE REGISTRY") {
    return std::make_unique<TWineRegistry>(location.parent_path(), location);
  }
  return std::make_unique<THiveRegistry>(location);
}

}  // namespace gl::platform
