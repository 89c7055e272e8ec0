// src/edb/core: the .edb engine's shared vocabulary: stored constants and
// field types, the locale collation, the coded exception (tbl_exception) and
// the container's status codes (cfs_error). Uses only the dataset helpers.
//
// Stored enumerations shared by the container and the table engine. The
// numbers are written to files and never renumbered.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace gl::edb {

// Page size and extent page count of a new container: 544/2, 4096/8, 8192/16.
enum class TDatabaseFileMode : uint8_t { dfmCompact = 0, dfmNormal = 1, dfmLarge = 2 };

// Buffer compression levels.
enum class TCompressionLevel : uint8_t { clNone = 0, clFastest = 1, clDefault = 2, clMax = 3 };

// Page size in bytes and pages per extent of a container created in `mode`.
uint32_t edbPageSize(TDatabaseFileMode mode);
uint32_t edbExtentPageCount(TDatabaseFileMode mode);

// The SQL words of the compression levels: "NONE", "FASTEST", "DEFAULT", "MAX".
// The look-up ignores ASCII case; an unknown word gives nothing.
std::string_view edbCompressionLevelWord(TCompressionLevel level);
std::optional<TCompressionLevel> edbCompressionLevelFromWord(std::string_view word);

// ASCII-only case-insensitive equality, for keywords and type words. Locale
// rules must not apply to them (Turkish casing would split "i" from "I").
bool edbSameWordIgnoringCase(std::string_view a, std::string_view b);

}  // namespace gl::edb
