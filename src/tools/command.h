// One gltool subcommand group ("mti", "edb", "blob", ...). Each group lives in
// its own file and is listed in gltool.cpp.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace gl::tool {

// Exit codes of every subcommand.
enum ExitCode : int { kOk = 0, kProblem = 1, kUsage = 2 };

// A wrong command line: the group prints the message and a usage line (exit 2).
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// "--help" and "-h" ask any command or subcommand for its usage (stdout,
// exit 0).
inline bool IsHelpOption(const std::string& arg) { return arg == "--help" || arg == "-h"; }

// An argument that is an option: it starts with "-" and is not "-" alone
// (which stands for standard input or output). Options a command does not
// know are usage errors.
inline bool IsOption(const std::string& arg) { return arg.size() > 1 && arg[0] == '-'; }

// One line of a subcommand listing: "  name synopsis" padded to `column`
// (or on a line of its own when longer), then what the subcommand does.
inline std::string HelpLine(const char* name, const char* synopsis, const char* about, size_t column) {
  std::string line = std::string("  ") + name + " " + synopsis;
  if (line.size() < column) line.resize(column, ' ');
  else line += "\n" + std::string(column, ' ');
  return line + about + "\n";
}

struct Command {
  const char* name;
  const char* summary;  // one line for "gltool --help"
  int (*run)(const std::vector<std::string>& args);  // args after the group name
};

}  // namespace gl::tool
