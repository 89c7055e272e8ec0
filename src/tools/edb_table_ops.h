// "gltool edb tables|create-db|create-table|schema|import|dump|update|delete|
// check-table": the tables of an .edb database container, through
// TEdbDatabase and TEdbTable.
#pragma once

#include <string>
#include <vector>

namespace gl::tool {

// True for the subcommand names handled here.
bool IsEdbTableOp(const std::string& subcommand);

// Runs one of them; args start with the subcommand name.
int RunEdbTableOp(const std::vector<std::string>& args);

}  // namespace gl::tool
