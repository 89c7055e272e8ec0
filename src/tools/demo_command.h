// gltool demo-generations: generations to try the update on (see
// demo_command.cpp).
#pragma once

#include <string>
#include <vector>

#include "tools/command.h"

namespace gl::tool {

int RunDemoGenerations(const std::vector<std::string>& args);

inline constexpr Command kDemoGenerationsCommand = {"demo-generations", "make generations to try the update on",
                                                    RunDemoGenerations};

}  // namespace gl::tool
