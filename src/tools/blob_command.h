// gltool blob: edbCompressBuffer / edbDecompressBuffer on a file (see blob_command.cpp).
#pragma once

#include <string>
#include <vector>

#include "tools/command.h"

namespace gl::tool {

int RunBlob(const std::vector<std::string>& args);

inline constexpr Command kBlobCommand = {"blob", "compress or decompress a buffer as the .edb engine does", RunBlob};

}  // namespace gl::tool
