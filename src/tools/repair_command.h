// gltool mti repair, gltool edb repair and gltool edb salvage: rebuild a
// damaged table (or copy what can be read of a damaged container) and say
// what was kept and what was lost.
//
// Exit codes of these commands: 0 nothing was lost, 1 something was lost (the
// report names each record or entry and the reason), 2 the command could not
// run (a wrong command line or password, a locked table, not a table) and
// nothing changed. The .mti part links only the .mti engine; the .edb part
// lives in edb_repair_command.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace gl::tool {

inline constexpr const char* kMtiRepairSynopsis = "TABLE.mti [--out NEW.mti] [--no-keep]";
inline constexpr const char* kMtiRepairAbout =
    "rebuilds a damaged table from what can be read (exit 1 when something was lost)";

// "gltool mti repair"; args after "repair".
int RunMtiRepair(const std::vector<std::string>& args);

// "gltool edb repair|salvage" (edb_repair_command.cpp).
bool IsEdbRepairOp(const std::string& subcommand);
// args start with the subcommand's name.
int RunEdbRepairOp(const std::vector<std::string>& args);
// The lines of those subcommands for "gltool edb --help".
std::string EdbRepairHelpLines(size_t column);

// The date part of the names of kept damaged files: the local time as
// "YYYYMMDD-HHMMSS".
std::string RepairStamp();

// What a repair reports, in the terms both engines use.
struct TRepairSummary {
  std::string table;  // as the user named it
  int32_t kept = 0;
  std::vector<std::string> lost, mended, keptFiles;
  bool wroteOut = false;  // the repaired table went elsewhere (--out)
};
// Prints the summary on stdout; the exit code: 0 nothing lost, 1 something lost.
int PrintRepairSummary(const TRepairSummary& s);

}  // namespace gl::tool
