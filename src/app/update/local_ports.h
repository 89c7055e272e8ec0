// Port implementations that need nothing but the standard library and the
// operating system's C interface: the local clock and the file system.
#pragma once

#include "app/update/ports.h"

namespace gl::app::update {

// Today from the system's local time zone.
class LocalClock : public Clock {
 public:
  double Today() override;
};

class LocalFileSystem : public FileSystem {
 public:
  // The path's bytes are handed to the operating system unchanged.
  bool FileExists(const std::string& path) override;
};

}  // namespace gl::app::update
