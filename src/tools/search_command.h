// gltool search: the full-text search of an issue's texts on the command line
// (see search_command.cpp).
#pragma once

#include <string>
#include <vector>

#include "tools/command.h"

namespace gl::tool {

int RunSearch(const std::vector<std::string>& args);

inline constexpr Command kSearchCommand = {"search", "find records of an issue by words of their titles and texts",
                                           RunSearch};

}  // namespace gl::tool
