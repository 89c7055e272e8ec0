// Stored enumerations shared by the container and the table engine. The
// numbers are written to files and never renumbered.
#pragma once

#include <cstdint>

namespace gl::edb {

// Page size and extent page count of a new container: 544/2, 4096/8, 8192/16.
enum class TDatabaseFileMode : uint8_t { dfmCompact = 0, dfmNormal = 1, dfmLarge = 2 };

// Buffer compression levels.
enum class TCompressionLevel : uint8_t { clNone = 0, clFastest = 1, clDefault = 2, clMax = 3 };

}  // namespace gl::edb
