// "gltool edb": the .edb container from the command line.
#pragma once

#include "tools/command.h"

namespace gl::tool {

extern const Command kEdbCommand;

}  // namespace gl::tool
