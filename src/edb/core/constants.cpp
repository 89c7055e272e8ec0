/*
 * Maps the database file modes to their page size and extent page count, and the compression
 * levels to and from their words, through fixed tables indexed by enumeration value. Word lookup
 * compares letters without regard to ASCII case.
 */
#include "edb/core/constants.h"

#include <array>

namespace gl::edb {
namespace {

struct FileModeSizes {
  uint32_t pageSize;
  uint32_t extentPages;
};

// Indexed by mode value: mode 0 has 544-byte pages and 2-page extents, mode 1 has 4096 and 8, mode
// 2 has 8192 and 16.
constexpr std::array<FileModeSizes, 3> kFileModes = {{{544, 2}, {4096, 8}, {8192, 16}}};

// The index of a word is its level's value, which is what edbCompressionLevelFromWord returns.
constexpr std::array<std::string_view, 4> kCompressionWords = {"NONE", "FASTEST", "DEFAULT", "MAX"};

const FileModeSizes& SizesOf(TDatabaseFileMode mode) {
  // An out-of-range mode gets index 1's sizes: 4096-byte pages and 8-page extents.
  const auto i = static_cast<size_t>(mode);
  // A value outside the enumeration is a caller's bug; fall back to the normal mode.
  return i < kFileModes.size() ? kFileModes[i] : kFileModes[1];
}

// Folds only 'a' to 'z'; bytes outside that range, including any at or above 0x80, compare as they
// are.
char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

uint32_t edbPageSize(TDatabaseFileMode mode) { return SizesOf(mode).pageSize; }
uint32_t edbExtentPageCount(TDatabaseFileMode mode) { return SizesOf(mode).extentPages; }

std::string_view edbCompressionLevelWord(TCompressionLevel level) {
  const auto i = static_cast<size_t>(level);
  // An out-of-range level gives an empty view.
  return i < kCompressionWords.size() ? kCompressionWords[i] : std::string_view();
}

std::optional<TCompressionLevel> edbCompressionLevelFromWord(std::string_view word) {
  for (size_t i = 0; i < kCompressionWords.size(); ++i) {
    // "fastest" matches "FASTEST" and yields level 1; an unknown word gives nullopt.
    if (edbSameWordIgnoringCase(word, kCompressionWords[i])) return static_cast<TCompressionLevel>(i);
  }
  return std::nullopt;
}

bool edbSameWordIgnoringCase(std::string_view a, std::string_view b) {
  // Different lengths fail before any character is compared.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  }
  return true;
}

}  // namespace gl::edb
