// gltool edb import/dump, in-process, against a table made and read back
// through the components: the values the tool writes are the values the
// program reads (text in Windows-1252), and the tool reads what it wrote.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "../edb/tables/cursor_fixture.h"
#include "tools/edb_command.h"

namespace gl::edb::test {
namespace {

struct EdbTableOps : CursorFixture {
  // Appends the password-env pair to every argument list, so each call opens the container with
  // the test password; out and err are optional.
  int Run(std::vector<std::string> args, std::string* out = nullptr, std::string* err = nullptr) {
    for (const char* a : {"--password-env", "GL_TEST_EDB_PASSWORD"}) args.emplace_back(a);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int rc = tool::kEdbCommand.run(args);
    // Both captures are always read back, so they are closed even when the caller passes no out or
    // err.
    std::string o = testing::internal::GetCapturedStdout(), e = testing::internal::GetCapturedStderr();
    if (out) *out = o;
    if (err) *err = e;
    return rc;
  }
  // Writes the text byte for byte into the fixture's folder and returns the path; reusing a name
  // overwrites the earlier file.
  std::string Write(const std::string& name, const std::string& text) {
    const std::string path = folder.Path() + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  void SetUp() override {
    CursorFixture::SetUp();
    ::setenv("GL_TEST_EDB_PASSWORD", kTestPassword, 1);
    // Each test starts with an empty "items" table that has a case-insensitive index ByTitel on
    // Titel, and the container is closed so the tool can open it.
    CreateTable("items", ItemFields(), {{"ByTitel", "Titel", "", "", ixCaseInsensitive}});
    db->Close();
  }
};

TEST_F(EdbTableOps, ImportedValuesReadBackThroughTheComponents) {
  const std::string records = Write("r.json", R"([{"Titel": "Über", "Num": 7, "Datum": "2001-02-03", "Text": "é\nœ"},
                                                  {"Titel": "abc", "Num": -1}])");
  std::string err;
  ASSERT_EQ(Run({"import", ContainerPath(), "items", records}, nullptr, &err), 0) << err;
  auto t = OpenTable("items");
  // Through ByTitel, "abc" comes before "Über", because the Windows-1252 byte for Ü (0xDC) sorts
  // after 'a'.
  t->SetIndexName("ByTitel");
  ASSERT_EQ(t->RecordCount(), 2);
  t->First();
  EXPECT_EQ(t->FieldByName("Titel").AsString(), "abc");
  EXPECT_EQ(t->FieldByName("Num").AsInteger(), -1);
  // A field missing from a JSON record is stored as null.
  EXPECT_TRUE(t->FieldByName("Text").IsNull());
  t->Next();
  // The JSON text is UTF-8 and is stored as Windows-1252: Ü becomes 0xDC, é 0xE9 and œ 0x9C, and
  // the newline is kept.
  EXPECT_EQ(t->FieldByName("Titel").AsString(), "\xDC" "ber");
  EXPECT_EQ(t->FieldByName("Num").AsInteger(), 7);
  EXPECT_EQ(t->FieldByName("Text").AsString(), "\xE9\n\x9C");
  // Ids follow the order of the file, so "Über", the first record, has Id 1.
  EXPECT_EQ(t->FieldByName("Id").AsInteger(), 1);
}

TEST_F(EdbTableOps, DumpsWhatTheComponentsWrote) {
  {
    auto t = OpenTable("items");
    AppendItem(*t, "zed", 2, "line, \"two\"");
    // These bytes are "Été" in Windows-1252, and the dump writes them as UTF-8 (C3 89, t, C3 A9).
    AppendItem(*t, "\xC9t\xE9", 1);
  }
  db->Close();
  std::string out;
  ASSERT_EQ(Run({"dump", ContainerPath(), "items", "--index", "ByTitel", "--format", "csv"}, &out), 0);
  // The CSV follows ByTitel order, so "Été" comes before "zed" while each keeps its append Id. The
  // text with a comma is quoted, with its inner quotes doubled.
  EXPECT_EQ(out, "Titel,Num,Datum,Text,Id\n\xC3\x89t\xC3\xA9,1,,,2\nzed,2,,\"line, \"\"two\"\"\",1\n");
}

TEST_F(EdbTableOps, RejectedImportsNameRecordAndField) {
  struct Case {
    const char* records;
    int exit;
    const char* message;
  };
  // Each file is refused with exit 1, and the message names the record (counted from 1) and the
  // field, or the shape of the whole file.
  const Case cases[] = {
      {R"([{"Titel": "ok"}, {"Titel": "\u2603"}])", 1, "record 2, field \"Titel\": the text has a character that Windows-1252 lacks"},
      {R"([{"Num": 99999999999}])", 1, "record 1, field \"Num\": the number 99999999999 does not fit a Integer field"},
      {R"([{"Num": true}])", 1, "record 1, field \"Num\": a boolean for a Integer field"},
      {R"([{"Nope": 1}])", 1, "record 1, field \"Nope\": no such field"},
      {R"({"Titel": "x"})", 1, "records must be a JSON array of objects"},
  };
  for (const auto& c : cases) {
    std::string err;
    EXPECT_EQ(Run({"import", ContainerPath(), "items", Write("bad.json", c.records)}, nullptr, &err), c.exit) << c.records;
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
  }
  // The table is still empty, so no rejected import commits anything, not even the valid first
  // record of the first case.
  auto t = OpenTable("items");
  EXPECT_EQ(t->RecordCount(), 0);
}

}  // namespace
}  // namespace gl::edb::test
