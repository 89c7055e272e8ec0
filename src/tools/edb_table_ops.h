// "gltool edb tables|create-db|create-table|schema|import|dump|update|delete|
// check-table": the tables of an .edb database container, through
// TEdbDatabase and TEdbTable.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace gl::edb {
class TEdbDatabase;
}

namespace gl::tool {

// True for the subcommand names handled here.
bool IsEdbTableOp(const std::string& subcommand);

// Runs one of them; args start with the subcommand name.
int RunEdbTableOp(const std::vector<std::string>& args);

// The database of FILE as the table commands open it: a folder database when
// FILE is a folder, else the container FILE (which must exist) with the
// password from the options, or asked for.
std::unique_ptr<edb::TEdbDatabase> OpenEdbDatabase(const std::string& file, const std::optional<std::string>& passwordFile,
                                                   const std::optional<std::string>& passwordEnv, bool readOnly);

}  // namespace gl::tool
