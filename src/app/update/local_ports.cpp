/*
 * Implements the clock and file-system ports on the C library and std::filesystem: today as a
 * local day count, and existence meaning a regular file.
 */
#include "app/update/local_ports.h"

#include <ctime>
#include <filesystem>
#include <system_error>

#include "dataset/datetime.h"

namespace gl::app::update {

double LocalClock::Today() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // A date EncodeDate cannot encode yields the day count 0.
  return EncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday).value_or(0);
}

bool LocalFileSystem::FileExists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(std::filesystem::path(path), ec);
}

}  // namespace gl::app::update
