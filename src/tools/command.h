// One gltool subcommand group ("mti", "edb", "blob", ...). Each group lives in
// its own file and is listed in gltool.cpp.
#pragma once

#include <string>
#include <vector>

namespace gl::tool {

// Exit codes of every subcommand.
enum ExitCode : int { kOk = 0, kProblem = 1, kUsage = 2 };

struct Command {
  const char* name;
  const char* summary;  // one line for "gltool --help"
  int (*run)(const std::vector<std::string>& args);  // args after the group name
};

}  // namespace gl::tool
