// "gltool edb": the .edb container from the command line.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>

#include "edb/tables/edb_components.h"
#include "tools/command.h"
#include "tools/option_parser.h"

namespace gl::tool {

extern const Command kEdbCommand;

// Errors of the edb subcommands besides UsageError: a file that is missing,
// exists already or cannot be read or written prints one line (exit 1).
struct EdbIoError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A password in the engine's single-byte form: the first line of `file`, or
// the value of environment variable `env`; empty when neither is given.
std::string EdbGivenPassword(const std::optional<std::string>& file, const std::optional<std::string>& env);

// The container password for `container`: as EdbGivenPassword, or asked on
// the terminal without echo when neither option is given and the container
// is encrypted.
std::string EdbContainerPassword(const std::string& container, const std::optional<std::string>& file,
                                 const std::optional<std::string>& env);

// Opens `table` (its name as given, UTF-8, for messages). A wrong or missing
// table password raises an error saying so, and whether one was given.
void OpenEdbTable(edb::TEdbTable& table, const std::string& name, bool passwordGiven);

// Checks of a container look at its rollback journal first and change
// nothing: when an interrupted change (a hot journal) or a live writer is
// found, prints lines saying so (each after `prefix`) and returns true; the
// check then stops with exit status 1.
bool ReportJournal(const std::string& container, const std::string& prefix);

}  // namespace gl::tool
