// "gltool mti": create, import, dump, schema, update, delete, info and check
// of .mti tables.
#pragma once

#include "tools/command.h"

namespace gl::tool {

Command MtiCommand();

}  // namespace gl::tool
