// The order and equality of names in the container directory: the engine's
// case-insensitive collation. Every name comparison of the directory goes
// through this one function.
#pragma once

#include <string_view>

namespace gl::edb {

// Negative, zero or positive like strcmp; letters compare without case.
int CompareNames(std::string_view a, std::string_view b);

}  // namespace gl::edb
