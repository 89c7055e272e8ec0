// The demo generations ("gltool demo-generations") as the process-level
// update tests use them: made once, copied afresh for every run, updated by
// gltool in a child process, and compared by the rows of their tables.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "dataset/dataset.h"

namespace gl::app::update::test {

// The password of the demo database generations, handed to gltool through
// this environment variable.
inline constexpr const char* kPasswordEnv = "GL_TEST_PASSWORD";
inline constexpr const char* kPassword = "975318642";

// Every generation demo-generations makes, in the update's order.
const std::vector<std::string>& DemoKeys();

struct ToolRun {
  int exitCode = -1;  // -1: ended by a signal
  std::string out, err;
};

// Runs gltool to its end; its output goes through files in `scratch`. Here
// and in StartGltool, gltool finds kPassword in kPasswordEnv unless `env`
// ("NAME=value", ahead of this process's environment) says otherwise.
ToolRun RunGltool(const std::vector<std::string>& args, const std::filesystem::path& scratch,
                  const std::vector<std::string>& env = {});
// Starts gltool with its output thrown away; the caller waits for it.
pid_t StartGltool(const std::vector<std::string>& args);

// Makes the demo generations, the issue (in <folder>/issue) and the registry
// (<folder>/registry.reg, which names the folders by their full paths).
void MakeDemo(const std::filesystem::path& folder, const std::filesystem::path& scratch);
// The arguments of "gltool update" over the demo in `folder`.
std::vector<std::string> UpdateArgs(const std::filesystem::path& folder);

// The records of an open table from its first, each as one line of
// "field=value;" pairs in the order of the fields; the lines sorted.
std::vector<std::string> RowLines(TDataSet& table);
// RowLines of an .mti table, opened read-only (which rolls back what a
// killed change left half done).
std::vector<std::string> MtiRowLines(const std::filesystem::path& table);

// The rows of every table of every generation, each row as one line of
// "field=value;" pairs, sorted per table. Opening the tables rolls back what
// a killed run left half done. With `problems`, the engines' checks of every
// table and container (in this process) add what they find.
using TDemoState = std::map<std::string, std::vector<std::string>>;
TDemoState ReadState(const std::filesystem::path& folder, std::vector<std::string>* problems = nullptr);

// Runs the checks of gltool over every file of every generation ("edb
// check", "edb check-table" for each table, "mti check"); one line per check
// that did not pass, with its output.
std::vector<std::string> CheckAll(const std::filesystem::path& folder, const std::filesystem::path& scratch);

// Replaces `to` with a copy of `from`.
void CopyTree(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace gl::app::update::test
