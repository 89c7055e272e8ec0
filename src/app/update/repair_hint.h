// The command line that repairs a damaged table, added to the engines'
// messages that suggest a rebuild ("... Suggest rebuild"), where the viewer
// and the update show them: "gltool mti repair '<table>.mti'" for an .mti
// table, "gltool edb repair '<container>' <table>" for a table of an .edb
// database. Text in and out is Windows-1252, like the messages.
#pragma once

#include <string>
#include <vector>

namespace gl::app::update {

// A table a message may be about: the cursor component's name, and either
// the .mti structure file or the container and table name.
struct RepairTarget {
  std::string component;
  std::string mtiPath;
  std::string edbFile, edbTable;
};

std::string MtiRepairCommand(const std::string& tablePath);
std::string EdbRepairCommand(const std::string& containerFile, const std::string& table);

// `message` as it is, unless it suggests a rebuild; then followed by the
// command that repairs the table it is about: the .mti table whose open it
// reports ("<path> cannot be opened for exclusive use. ..."), or the target
// whose component name begins it ("tabelle2: ..."); when it names none, the
// commands of every target's table.
std::string WithRepairCommand(const std::string& message, const std::vector<RepairTarget>& targets = {});

}  // namespace gl::app::update
