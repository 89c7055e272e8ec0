// gltool edbtable: tables of an .edb database read through the dataset
// cursor (list, dump, locate).
#pragma once

#include "tools/command.h"

namespace gl::tool {

extern const Command kEdbTableCommand;

}  // namespace gl::tool
