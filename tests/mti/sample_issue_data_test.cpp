// The sample issue's JSON sources in data/issue: every schema is well formed
// and every record fits it, so an edit of the content cannot break the import
// or the tests that rely on particular titles and systems.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <ostream>
#include <stdexcept>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "dataset/cp1252.h"
#include "dataset/datetime.h"
#include "support/test_support.h"

namespace gl::test {
namespace {

using nlohmann::json;

// Reads from the source tree's data/issue directory. An unreadable file throws runtime_error and
// malformed JSON throws from json::parse; inside SetUp, gtest reports either as a failure of that
// test.
json Load(const std::string& name) {
  std::ifstream in(SourceDir() / "data" / "issue" / name);
  if (!in) throw std::runtime_error("cannot read data/issue/" + name);
  return json::parse(in);
}

// Uppercases byte by byte. The cast to unsigned char keeps toupper's argument in its defined range
// for bytes above 127.
std::string Upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// One sample table: the base name shared by its schema and records files, the fewest records it
// may hold, and the fields each record must fill with their type codes.
struct Table {
  std::string base;
  size_t minRecords;
  std::map<std::string, char> required;  // field -> type code every record fills
};

// Lets gtest print a parameter as its base name instead of a raw byte dump.
void PrintTo(const Table& t, std::ostream* os) { *os << t.base; }

const Table kTables[] = {
    {"news", 40, {{"Titel", 'S'}, {"Text", 'M'}, {"Date", 'D'}, {"Seite", 'S'}}},
    {"walks", 15, {{"Titel", 'S'}, {"Text", 'M'}, {"Date", 'D'}, {"Seite", 'S'}}},
    {"kons", 40, {{"Titel", 'S'}, {"Text", 'M'}, {"Date", 'D'}, {"Seite", 'S'}, {"System", 'S'}, {"art", 'S'}}},
};

class SampleIssueData : public ::testing::TestWithParam<Table> {
 protected:
  void SetUp() override {
    schema = Load(GetParam().base + ".schema.json");
    records = Load(GetParam().base + ".records.json");
  }
  json schema, records;
};

TEST_P(SampleIssueData, SchemaIsWellFormed) {
  EXPECT_EQ(schema.at("level"), 40);
  EXPECT_EQ(schema.at("memoBlockSize"), 512);
  std::set<std::string> names;
  std::map<std::string, json> fields;
  for (const auto& f : schema.at("fields")) {
    std::string name = f.at("name");
    std::string type = f.at("type");
    ASSERT_EQ(type.size(), 1u) << name;
    // The type must be a single letter from this list of twelve codes.
    EXPECT_NE(std::string("SIABFRCDMELG").find(type[0]), std::string::npos) << name;
    if (type == "S") {
      // String sizes reserve one byte, as the record check uses size minus one. A size of 2
      // therefore leaves room for one character.
      EXPECT_GE(f.at("size").get<int>(), 2) << name;
    }
    // Names are compared in upper case, so "Titel" and "TITEL" count as the same field.
    EXPECT_TRUE(names.insert(Upper(name)).second) << "duplicate field " << name;
    fields[name] = f;
  }
  for (const auto& [name, type] : GetParam().required) {
    ASSERT_TRUE(fields.count(name)) << name;
    EXPECT_EQ(fields[name].at("type"), std::string(1, type)) << name;
  }

  const json& indexes = schema.at("indexes");
  ASSERT_GE(indexes.size(), 1u);
  ASSERT_LE(indexes.size(), 26u);
  EXPECT_TRUE(indexes[0].at("primary").get<bool>());
  bool titleSearchIndex = false;
  for (size_t i = 0; i < indexes.size(); ++i) {
    const json& ix = indexes[i];
    // Only the first index may be primary.
    EXPECT_EQ(ix.at("primary").get<bool>(), i == 0) << ix.at("name");
    ASSERT_GE(ix.at("fields").size(), 1u);
    EXPECT_LE(ix.at("fields").size(), 10u);
    for (const auto& f : ix.at("fields")) EXPECT_TRUE(fields.count(f.get<std::string>())) << f;
    // The viewer's incremental search is Locate("TITEL", text, case-insensitive
    // and partial); an index serves it when it is case-insensitive, ascending
    // and keyed first on Titel.
    if (ix.at("caseInsensitive").get<bool>() && !ix.at("descending").get<bool>() && ix.at("fields")[0] == "Titel")
      titleSearchIndex = true;
  }
  EXPECT_TRUE(titleSearchIndex);
}

TEST_P(SampleIssueData, RecordsFitTheSchema) {
  std::map<std::string, json> fields;
  for (const auto& f : schema.at("fields")) fields[f.at("name")] = f;
  // The field names of the first index, which is the primary one, used to build each record's key.
  const std::vector<std::string> primary = schema.at("indexes")[0].at("fields");

  ASSERT_TRUE(records.is_array());
  EXPECT_GE(records.size(), GetParam().minRecords);
  std::set<std::string> primaryKeys;
  for (size_t r = 0; r < records.size(); ++r) {
    const json& rec = records[r];
    SCOPED_TRACE(GetParam().base + " record " + std::to_string(r) + " " + rec.value("Titel", std::string()));
    for (const auto& [name, type] : GetParam().required) {
      // Required fields must be present and not null. Any other field may be null or left out.
      EXPECT_TRUE(rec.contains(name) && !rec.at(name).is_null()) << "missing " << name;
    }
    for (const auto& [name, value] : rec.items()) {
      if (!fields.count(name)) {
        ADD_FAILURE() << "field not in schema: " << name;
        continue;
      }
      const std::string type = fields[name].at("type");
      if (value.is_null()) continue;
      if (type == "S" || type == "M" || type == "E") {
        if (!value.is_string()) {
          ADD_FAILURE() << name << ": not a string";
          continue;
        }
        size_t bad = 0;
        // An empty result means the text has no Windows-1252 form, and bad holds the byte offset
        // where conversion stopped.
        auto text = Utf8ToCp1252(value.get<std::string>(), &bad);
        if (!text) {
          ADD_FAILURE() << name << ": no Windows-1252 form at byte " << bad;
          continue;
        }
        if (type == "S") {
          // Length is counted in Windows-1252 bytes. A field of size 21 holds at most 20, and "é"
          // counts once even though UTF-8 needs two bytes for it.
          EXPECT_LE(text->size(), fields[name].at("size").get<size_t>() - 1) << name;
          EXPECT_EQ(text->find_first_of("\r\n"), std::string::npos) << name;
        }
        if (text->rfind("{\\rtf1", 0) == 0) {
          int depth = 0;
          for (size_t i = 0; i < text->size(); ++i) {
            // A backslash skips the next character, so "\{" and "\}" do not change the depth. A
            // depth below zero stops the scan at once.
            if ((*text)[i] == '\\') ++i;  // escaped brace or control word start
            else if ((*text)[i] == '{') ++depth;
            else if ((*text)[i] == '}') --depth;
            ASSERT_GE(depth, 0) << name << ": RTF braces";
          }
          EXPECT_EQ(depth, 0) << name << ": RTF braces";
        } else {
          // Plain texts keep Windows line ends.
          for (size_t i = 0; i < text->size(); ++i) {
            if ((*text)[i] == '\n') {
              // Every LF must follow a CR.
              EXPECT_TRUE(i > 0 && (*text)[i - 1] == '\r') << name << ": bare LF at " << i;
            }
          }
        }
      } else if (type == "D") {
        if (!value.is_string()) {
          ADD_FAILURE() << name << ": not a string";
          continue;
        }
        const std::string text = value;
        EXPECT_TRUE(text.size() == 10 || text.size() == 19) << name << ": yyyy-mm-dd[ hh:nn:ss]";
        auto day = TextToDateTime(text);
        if (!day) {
          ADD_FAILURE() << name << ": not a date: " << text;
          continue;
        }
        // Dates must fall in November or December 2023.
        EXPECT_GE(*day, *EncodeDate(2023, 11, 1)) << text;
        EXPECT_LT(*day, *EncodeDate(2024, 1, 1)) << text;
      } else if (type == "I" || type == "A") {
        EXPECT_TRUE(value.is_number_integer()) << name;
      } else if (type == "F" || type == "R" || type == "C") {
        EXPECT_TRUE(value.is_number()) << name;
      } else if (type == "B") {
        EXPECT_TRUE(value.is_boolean()) << name;
      }
    }
    // AutoInc key fields left out are numbered by the engine, uniquely.
    std::string key;
    bool engineNumbered = false;
    for (const auto& f : primary) {
      // An AutoInc primary field that the record leaves out is numbered by the engine, so such
      // records are kept out of the duplicate check.
      if (fields[f].at("type") == "A" && !rec.contains(f)) engineNumbered = true;
      key += rec.contains(f) ? rec.at(f).dump() : "null";
      // The \x1f separator marks where each field ends. For example, "a","bc" and "ab","c" stay
      // different keys.
      key += '\x1f';
    }
    if (!engineNumbered) {
      EXPECT_TRUE(primaryKeys.insert(key).second) << "duplicate primary key " << key;
    }
  }
}

// The name generator gives tests names such as Tables/SampleIssueData.RecordsFitTheSchema/news.
INSTANTIATE_TEST_SUITE_P(Tables, SampleIssueData, ::testing::ValuesIn(kTables),
                         [](const auto& info) { return info.param.base; });

// Gathers one field's string values from a records file, converted to Windows-1252. Absent or
// non-string values are skipped.
std::vector<std::string> Column(const std::string& base, const std::string& field) {
  std::vector<std::string> out;
  for (const auto& rec : Load(base + ".records.json")) {
    if (rec.contains(field) && rec.at(field).is_string()) out.push_back(*Utf8ToCp1252(rec.at(field).get<std::string>()));
  }
  return out;
}

bool Contains(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

// Titles and systems other tests and the update's rules depend on.
TEST(SampleIssueContent, CarriesTheCasesOtherTestsUse) {
  const auto pc = Column("news", "Titel");
  EXPECT_TRUE(Contains(pc, "Doom 3"));
  bool robot = false;
  for (const char* base : {"news", "walks", "kons"}) robot = robot || Contains(Column(base, "Titel"), "Mr. Robot");
  EXPECT_TRUE(robot);

  // "hal" typed in the PC search field: several titles, in more than one case.
  std::set<std::string> halPrefixes;
  for (const auto& t : pc) {
    // The set keeps the original spelling of each first three letters. Two entries, such as "Hal"
    // and "HAL", show that matching titles differ in case.
    if (Upper(t.substr(0, 3)) == "HAL") halPrefixes.insert(t.substr(0, 3));
  }
  EXPECT_GE(halPrefixes.size(), 2u);

  // Letters of Windows-1252 beyond ASCII, a title with a period, RTF texts.
  int accented = 0, dotted = 0, rtf = 0;
  for (const char* base : {"news", "walks", "kons"}) {
    for (const auto& t : Column(base, "Titel")) {
      // Counts titles with a byte of 0xC0 or above, the range of Windows-1252 that holds the
      // accented Latin letters.
      accented += std::any_of(t.begin(), t.end(), [](char c) { return static_cast<unsigned char>(c) >= 0xC0; });
      dotted += t.find('.') != std::string::npos;
    }
    for (const auto& t : Column(base, "Text")) rtf += t.rfind("{\\rtf1", 0) == 0;
  }
  EXPECT_GE(accented, 3);
  EXPECT_GE(dotted, 2);
  EXPECT_GE(rtf, 3);

  const auto systems = Column("kons", "System");
  for (const char* s : {"Playstation", "X.Box 360", "Playstation 2", "GameCube", "Xbox", "Nintendo DS"})
    EXPECT_TRUE(Contains(systems, s)) << s;
}

}  // namespace
}  // namespace gl::test
