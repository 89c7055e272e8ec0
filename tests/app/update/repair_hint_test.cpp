// The repair command added to messages that suggest a rebuild.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/update/repair_hint.h"

namespace gl::app::update {
namespace {

TEST(RepairHint, NamesTheTableTheMessageIsAbout) {
  // A bare file name in a message with no targets is resolved against the working directory, so
  // the expected command embeds this path; an absolute path in the message is used as given.
  const std::string here = std::filesystem::current_path().string();
  // Positional targets: an .mti table with its name and path, and an .edb table with its name,
  // container path and one more value, which the command passes as a second quoted argument.
  const std::vector<RepairTarget> targets = {{"tabelle2", "/issue/news.mti", "", ""},
                                             {"CTable", "", "/gen/O'Brien/gamelore.edb", "cheat"}};
  const std::string to = "\nTo repair the table, run: ";
  struct Case {
    std::string message;
    std::vector<RepairTarget> targets;
    std::string expected;
  };
  // A message without the rebuild hint is left alone. A table name before the colon picks that
  // target. With no name, each target gets its own line, and nothing is added when there are none.
  // A single quote in a path is written as '\'' so the shell sees one argument. A message that
  // already holds the command is kept as it is.
  const Case cases[] = {
      {"Key violation due to duplicate record.", targets, "Key violation due to duplicate record."},
      {"Table1: News.mti cannot be opened for exclusive use.  The table may be corrupted. Suggest rebuild", {},
       "Table1: News.mti cannot be opened for exclusive use.  The table may be corrupted. Suggest rebuild" + to +
           "gltool mti repair '" + here + "/News.mti'"},
      {"/gen/new.mti cannot be opened for exclusive use.  The table may be corrupted. Suggest rebuild", {},
       "/gen/new.mti cannot be opened for exclusive use.  The table may be corrupted. Suggest rebuild" + to +
           "gltool mti repair '/gen/new.mti'"},
      {"tabelle2: Index structure may be corrupted. Suggest rebuild", targets,
       "tabelle2: Index structure may be corrupted. Suggest rebuild" + to + "gltool mti repair '/issue/news.mti'"},
      {"CTable: table may be corrupted. Suggest rebuild", targets,
       "CTable: table may be corrupted. Suggest rebuild" + to + "gltool edb repair '/gen/O'\\''Brien/gamelore.edb' 'cheat'"},
      {"Index structure may be corrupted. Suggest rebuild", targets,
       "Index structure may be corrupted. Suggest rebuild\nTo repair a damaged table, run the line for it:\n"
       "  gltool mti repair '/issue/news.mti'\n  gltool edb repair '/gen/O'\\''Brien/gamelore.edb' 'cheat'"},
      {"Index structure may be corrupted. Suggest rebuild", {}, "Index structure may be corrupted. Suggest rebuild"},
      {"a.mti cannot be opened for exclusive use. Suggest rebuild" + to + "gltool mti repair '/a.mti'", {},
       "a.mti cannot be opened for exclusive use. Suggest rebuild" + to + "gltool mti repair '/a.mti'"},
  };
  for (const Case& c : cases) EXPECT_EQ(WithRepairCommand(c.message, c.targets), c.expected);
}

}  // namespace
}  // namespace gl::app::update
