// gltool: command-line access to the tables and containers of the program.
// Results go to stdout, progress and errors to stderr; exit codes are those
// of tool::ExitCode, the same for every command.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "tools/blob_command.h"
#include "tools/command.h"
#include "tools/demo_command.h"
#include "tools/edb_command.h"
#include "tools/edb_table_command.h"
#include "tools/journal_command.h"
#include "tools/mti_command.h"
#include "tools/search_command.h"
#include "tools/update_command.h"

namespace gl::tool {
namespace {

// The order of this list is the order of the help listing. It is a function-local static, built
// once on the first call; MtiCommand() is called while it is built.
const std::vector<Command>& Commands() {
  static const std::vector<Command> commands = {
      kBlobCommand,
      kEdbCommand,
      kEdbTableCommand,
      kJournalCommand,
      MtiCommand(),
      kUpdateCommand,
      kSearchCommand,
      kDemoGenerationsCommand,
  };
  return commands;
}

constexpr const char* kUsageLine = "usage: gltool <command> [arguments]\n";

void PrintHelp(FILE* to) {
  std::fprintf(to, "%s\ncommands:\n", kUsageLine);
  // %-18s pads each name to 18 columns so the summaries line up.
  for (const auto& c : Commands()) std::fprintf(to, "  %-18s %s\n", c.name, c.summary);
  std::fprintf(to, "\n\"gltool <command> --help\" describes a command.\n");
}

}  // namespace
}  // namespace gl::tool

int main(int argc, char** argv) {
  using namespace gl::tool;
  // With no command, help goes to stderr and the exit code is kUsage. An explicit "--help", "-h"
  // or "help" prints it to stdout with kOk.
  if (argc < 2 || IsHelpOption(argv[1]) || !std::strcmp(argv[1], "help")) {
    PrintHelp(argc < 2 ? stderr : stdout);
    return argc < 2 ? kUsage : kOk;
  }
  for (const auto& c : Commands()) {
    if (std::strcmp(c.name, argv[1]) == 0) {
      try {
        // The command gets only the arguments after its name. An exception that escapes it is
        // printed with the command's name and ends as kProblem.
        return c.run(std::vector<std::string>(argv + 2, argv + argc));
      } catch (const std::exception& e) {
        std::fprintf(stderr, "gltool %s: %s\n", c.name, e.what());
        return kProblem;
      }
    }
  }
  // An unmatched first argument that looks like an option is called an option, not a command, in
  // the message.
  std::fprintf(stderr, "gltool: unknown %s \"%s\" (see gltool --help)\n%s", IsOption(argv[1]) ? "option" : "command",
               argv[1], kUsageLine);
  return kUsage;
}
