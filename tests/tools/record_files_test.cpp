// The record files of gltool's table commands: each format reads what the
// dumps write (null apart from empty text, escapes, a byte-order mark), the
// format is recognised without an extension, and a file that is not UTF-8
// or not well formed is refused naming the place. Progress shows only on a
// terminal.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "tools/progress.h"
#include "tools/record_files.h"

namespace gl::tool {
namespace {

using Json = nlohmann::ordered_json;

// Rows as "name=value;..." lines, values as JSON.
std::string Shown(const std::vector<TImportRow>& rows) {
  std::string out;
  for (const auto& row : rows) {
    for (const auto& [name, value] : row) out += name + "=" + value.dump() + ";";
    out += "\n";
  }
  return out;
}

TEST(RecordFiles, EachFormatReadsWhatDumpsWrite) {
  struct Case {
    const char* text;
    const char* rows;
  };
  const Case cases[] = {
      // JSON: fields in the file's order, not sorted.
      {R"([{"Zeta": 1, "Alpha": null, "M": "a\nb"}])", "Zeta=1;Alpha=null;M=\"a\\nb\";\n"},
      {"[]", ""},
      // CSV: an empty cell is null, a quoted empty cell empty text.
      {"A,B,C\r\n1,,\"\"\r\n\"x,\"\"y\"\"\nz\",2,3\n", "A=\"1\";B=null;C=\"\";\nA=\"x,\\\"y\\\"\\nz\";B=\"2\";C=\"3\";\n"},
      {"\xEF\xBB\xBFTitel,Nr\nDelta,4\n", "Titel=\"Delta\";Nr=\"4\";\n"},
      // Text: escapes, null, and the text "(null)".
      {"-- record 1\nA: x\\ty\\\\z\\n\nB: (null)\nC: \\(null)\nD:\n-- record 2\nA: \n",
       "A=\"x\\ty\\\\z\\n\";B=null;C=\"(null)\";D=\"\";\nA=\"\";\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Shown(ParseImportRows("r", c.text, std::nullopt)), c.rows) << c.text;
  }
}

TEST(RecordFiles, RefusalsNameTheFileAndPlace) {
  struct Case {
    const char* text;
    std::optional<TRecordFormat> format;
    const char* message;
  };
  const Case cases[] = {
      {"Titel\nK\xE9vin\n", std::nullopt, "r: not UTF-8 text (byte 7, line 2)"},
      {"[{\"a\": 1}, 2]", std::nullopt, "r: record 2 is not an object"},
      {"{\"a\": 1}", TRecordFormat::kJson, "r: records must be a JSON array of objects"},
      {"[{\"a\": ", std::nullopt, "r: not valid JSON"},
      {"A,B\n1\n", std::nullopt, "r: record 1 has 1 values for 2 columns"},
      {"A\n\"open\n\n", std::nullopt, "r: the quote opened on line 2 is not closed"},
      {"-- record 1\nno colon\n", std::nullopt, "r: line 2: expected \"-- record N\" or \"Field: value\""},
      {"A: 1\n", TRecordFormat::kText, "r: line 1: expected"},
      {"-- record 1\nA: \\x\n", std::nullopt, "r: line 2: a backslash is followed by"},
  };
  for (const Case& c : cases) {
    try {
      ParseImportRows("r", c.text, c.format);
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const ERecordFileError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

std::string ProgressOf(bool terminal) {
  char* text = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&text, &size);
  {
    TProgress progress("imported", 3, out, terminal, std::chrono::milliseconds(0));
    for (size_t i = 1; i <= 3; ++i) progress.Step(i);
    progress.Say("committing");
  }
  std::fclose(out);
  std::string shown(text, size);
  std::free(text);
  return shown;
}

TEST(Progress, ShowsOnATerminalOnlyAndIsErasedAtTheEnd) {
  EXPECT_EQ(ProgressOf(false), "");
  EXPECT_EQ(ProgressOf(true), "\r\033[Kimported 1 of 3 records\r\033[Kcommitting\r\033[K");
}

}  // namespace
}  // namespace gl::tool
