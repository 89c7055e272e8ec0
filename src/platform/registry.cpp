/*
 * Picks where the registry lives, in priority order: the environment variable, then the setting,
 * then the user config folder. It also picks the realisation that opens it, depending on whether
 * the path is a folder or a file that starts with the Wine marker.
 */
#include "platform/registry.h"

#include <cstdlib>
#include <fstream>
#include <system_error>

#include "platform/hive_registry.h"
#include "platform/wine_registry.h"
#include "platform/xdg_dirs.h"

namespace gl::platform {

std::filesystem::path RegistryLocation(const std::string& setting) {
  if (const char* env = std::getenv("GAMELORE_REGISTRY"); env && *env) return env;
  if (!setting.empty()) return setting;
  return UserConfigPath() / "registry.reg";
}

std::unique_ptr<TRegistry> OpenRegistry(const std::filesystem::path& location) {
  std::error_code ec;
  if (std::filesystem::is_directory(location, ec)) {
    return std::make_unique<TWineRegistry>(location);
  }
  std::ifstream in(location, std::ios::binary);
  std::string head(13, '\0');
  // A missing file, or one shorter than the marker, fails the read and opens as a hive file.
  if (in.read(head.data(), static_cast<std::streamsize>(head.size())) && head == "WINE REGISTRY") {
    return std::make_unique<TWineRegistry>(location.parent_path(), location);
  }
  return std::make_unique<THiveRegistry>(location);
}

}  // namespace gl::platform
