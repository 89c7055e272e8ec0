// "gltool mti": create, import (JSON and CSV, validated before anything is
// written), dump, info and check, with their exit codes.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "dataset/coding.h"
#include "mti/engine.h"
#include "support/test_support.h"

namespace gl::mti::test {
namespace {

using gl::test::TempDir;

struct Result {
  int code;
  std::string out;
};

Result Tool(const std::string& args) {
  std::string cmd = std::string(GL_GLTOOL_PATH) + " mti " + args + " 2>/dev/null";
  Result r{-1, ""};
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int status = pclose(p);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

void Write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

constexpr const char* kSchema = R"({"level": 40, "memoBlockSize": 128,
  "fields": [{"name": "Titel", "type": "S", "size": 41}, {"name": "Text", "type": "M"},
             {"name": "Datum", "type": "D"}, {"name": "Nr", "type": "I"}],
  "indexes": [{"name": "TITEL", "fields": ["Titel"], "primary": true, "caseInsensitive": true},
              {"name": "NR", "fields": ["Nr"], "descending": true}]})";

TEST(GltoolMti, CreateImportDumpCheck) {
  TempDir d;
  std::string t = d.file("News.mti");
  Write(d.file("s.json"), kSchema);
  Write(d.file("r.json"), R"([{"Titel": "Über", "Text": "a € b", "Datum": "2023-12-01 10:30", "Nr": 3},
                              {"Titel": "Alpha", "Nr": 9, "Datum": null}])");
  Write(d.file("r.csv"), "Titel,Nr,Text\n\"Zeta, Z\",1,\"x \"\"y\"\"\"\n");
  ASSERT_EQ(Tool("create " + t + " " + d.file("s.json")).code, 0);
  ASSERT_EQ(Tool("import " + t + " " + d.file("r.json")).code, 0);
  // Two Posts and one close: the records are checked without a writing open.
  EXPECT_NE(Tool("info " + t).out.find("modifications  3\n"), std::string::npos);
  ASSERT_EQ(Tool("import " + t + " " + d.file("r.csv")).code, 0);
  Result dump = Tool("dump " + t + " --format json");
  ASSERT_EQ(dump.code, 0);
  EXPECT_NE(dump.out.find(R"("Titel": "Über",)"), std::string::npos) << dump.out;
  EXPECT_NE(dump.out.find(R"("Text": "x \"y\"")"), std::string::npos) << dump.out;
  EXPECT_NE(dump.out.find(R"("Datum": "2023-12-01 10:30:00")"), std::string::npos) << dump.out;
  Result csv = Tool("dump " + t + " --index NR --format csv");
  EXPECT_EQ(csv.out.substr(0, csv.out.find('\n')), "Titel,Text,Datum,Nr");
  EXPECT_LT(csv.out.find("Alpha"), csv.out.find("Über"));  // descending Nr: 9 before 3
  EXPECT_NE(Tool("info " + t).out.find("3 live"), std::string::npos);
  EXPECT_EQ(Tool("check " + t).code, 0);
}

TEST(GltoolMti, ImportRejectsBadRecordsWithoutWriting) {
  TempDir d;
  std::string t = d.file("News.mti");
  Write(d.file("s.json"), kSchema);
  ASSERT_EQ(Tool("create " + t + " " + d.file("s.json")).code, 0);
  Write(d.file("ok.json"), R"([{"Titel": "A"}])");
  ASSERT_EQ(Tool("import " + t + " " + d.file("ok.json")).code, 0);
  // The table's files, and nothing beside them (no journal, no copies).
  auto tableFiles = [&] {
    std::map<std::string, std::vector<uint8_t>> out;
    for (const auto& e : std::filesystem::directory_iterator(d.path()))
      if (e.path().extension() != ".json") out[e.path().filename().string()] = gl::test::ReadFileBytes(e.path());
    return out;
  };
  const auto before = tableFiles();
  // Bad values are found before the table is opened for writing; a duplicate
  // key only when its record is posted, and the records before it go too.
  for (const char* bad : {R"([{"Titel": "B"}, {"Titel": "smile 😀"}])", R"([{"Titel": "B"}, {"Nope": 1}])",
                          R"([{"Titel": "B"}, {"Nr": "zwölf"}])", R"([{"Titel": "B"}, {"Titel": "a"}])"}) {
    Write(d.file("bad.json"), bad);
    EXPECT_EQ(Tool("import " + t + " " + d.file("bad.json")).code, 1) << bad;
    EXPECT_EQ(tableFiles(), before) << bad;
  }
  EXPECT_EQ(Tool("check " + t).code, 0);
  // A damaged index is a problem found: exit 1.
  auto page = gl::test::ReadFileBytes(IndexDirPath(t, 0));
  PutI32(page, 4096 + 4, 77);
  gl::test::WriteFileBytes(IndexDirPath(t, 0), page);
  Result check = Tool("check " + t);
  EXPECT_EQ(check.code, 1);
  EXPECT_NE(check.out.find("News.ma2"), std::string::npos) << check.out;
  EXPECT_EQ(Tool("frobnicate").code, 2);
  EXPECT_EQ(Tool("dump " + d.file("missing.mti")).code, 1);
}

// Records come from standard input ("-") in any format; an import into a
// file, not a terminal, prints only its summary, whatever its size.
TEST(GltoolMti, ImportsStandardInputWithoutProgressLinesInFiles) {
  TempDir d;
  const std::string t = d.file("News.mti");
  Write(d.file("s.json"), kSchema);
  ASSERT_EQ(Tool("create " + t + " " + d.file("s.json")).code, 0);
  std::string many = "Titel,Nr\n";
  for (int i = 0; i < 2500; ++i) many.append(gl::test::Numbered("T", i)).append(gl::test::Numbered(",", i)).append("\n");
  Write(d.file("many.csv"), many);
  Write(d.file("one.json"), R"([{"Titel": "json"}])");
  Write(d.file("one.txt"), "-- record 1\nTitel: text\n");
  for (const char* file : {"many.csv", "one.json", "one.txt"}) {
    const std::string cmd = std::string(GL_GLTOOL_PATH) + " mti import " + t + " - <" + d.file(file) + " 2>" + d.file("err");
    ASSERT_EQ(std::system(cmd.c_str()), 0) << file;
    std::ifstream err(d.file("err"));
    std::string all((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
    EXPECT_EQ(all, "imported " + std::string(file == std::string("many.csv") ? "2500" : "1") + " records into " + t + "\n");
  }
  EXPECT_NE(Tool("info " + t).out.find("2502 live"), std::string::npos);
}

}  // namespace
}  // namespace gl::mti::test
