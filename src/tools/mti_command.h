// "gltool mti": create, import, dump, info and check of .mti tables.
#pragma once

#include "tools/command.h"

namespace gl::tool {

Command MtiCommand();

}  // namespace gl::tool
