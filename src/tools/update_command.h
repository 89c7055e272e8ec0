// gltool update: the update of the installed generations without a window
// (see update_command.cpp).
#pragma once

#include <string>
#include <vector>

#include "tools/command.h"

namespace gl::tool {

int RunUpdate(const std::vector<std::string>& args);

inline constexpr Command kUpdateCommand = {"update", "merge the issue into the installed generations", RunUpdate};

}  // namespace gl::tool
