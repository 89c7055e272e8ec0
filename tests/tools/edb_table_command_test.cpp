// gltool edbtable, in-process: tables, dump, locate on a small database.
#include <gtest/gtest.h>

#include <cstdlib>

#include "../edb/tables/cursor_fixture.h"
#include "tools/edb_table_command.h"

namespace gl::edb::test {
namespace {

struct EdbTableCommand : CursorFixture {
  // Runs the command with stdout and stderr captured and returns its exit code; stderr is read
  // back only to end its capture, so each capture is closed before the next Run starts a new one.
  int Run(std::vector<std::string> args, std::string* out) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int rc = tool::kEdbTableCommand.run(args);
    *out = testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    return rc;
  }
};

TEST_F(EdbTableCommand, ListsDumpsAndLocates) {
  CreateTable("cheat");
  {
    // The table is opened in an inner scope so it is released before the database is closed below.
    auto t = OpenTable("cheat");
    // The newline and tab in this text come out of dump as the escapes \n and \t, keeping each
    // record on one line.
    AppendItem(*t, "Doom", 1, "line one\nline\ttwo");
    AppendItem(*t, "Halo", 2);
  }
  // The container is closed here, and the tool then opens it from its path alone.
  db->Close();
  ::setenv("GL_TEST_EDB_PASSWORD", kTestPassword, 1);
  const std::string file = ContainerPath();
  std::string out;
  EXPECT_EQ(Run({"tables", file, "--password-env", "GL_TEST_EDB_PASSWORD"}, &out), 0);
  EXPECT_EQ(out, "cheat\n");
  EXPECT_EQ(Run({"dump", file, "cheat", "--password-env", "GL_TEST_EDB_PASSWORD"}, &out), 0);
  EXPECT_EQ(out, "Titel\tNum\tDatum\tText\tId\nDoom\t1\t\tline one\\nline\\ttwo\t1\nHalo\t2\t\t\t2\n");
  // With --ci and --partial, "ha" matches "Halo" but not "Doom", so only the second record prints.
  EXPECT_EQ(Run({"locate", file, "cheat", "Titel", "ha", "--ci", "--partial", "--password-env", "GL_TEST_EDB_PASSWORD"}, &out), 0);
  EXPECT_EQ(out, "Titel\tNum\tDatum\tText\tId\nHalo\t2\t\t\t2\n");
  EXPECT_EQ(Run({"dump", file, "cheat", "--filter", "num > 1", "--password-env", "GL_TEST_EDB_PASSWORD"}, &out), 0);
  EXPECT_EQ(out, "Titel\tNum\tDatum\tText\tId\nHalo\t2\t\t\t2\n");
  // A locate that finds no record exits with 1.
  EXPECT_EQ(Run({"locate", file, "cheat", "Titel", "Quake", "--password-env", "GL_TEST_EDB_PASSWORD"}, &out), 1);
  EXPECT_EQ(Run({"dump", file, "cheat"}, &out), 1);  // no password: the container refuses
  // Exit code 2 comes from these argument lists, unlike the 1 for a refused password or an empty
  // lookup.
  EXPECT_EQ(Run({"dump", file, "cheat", "--password", "x"}, &out), 2);
  EXPECT_EQ(Run({"dump", file}, &out), 2);
}

}  // namespace
}  // namespace gl::edb::test
