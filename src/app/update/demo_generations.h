// Installed generations to try the update on, made from the sample issue:
// real .mti tables in a folder of their own per generation and a registry
// hive that points at them. Used by "gltool demo-generations" and by the
// end-to-end tests.
//
// Each issue table seeds its generation table by record position i:
//   i % 5 == 0  the same title (console: title and system), dated a year
//               before the issue: the update takes the issue's text;
//   i % 5 == 1  dated ten days after the issue: left unchanged;
//   i % 5 == 2  the title in upper case, dated a year before: the table-set
//               generations match letter case exactly, so the issue's record
//               is appended beside it;
//   i % 5 == 3  dated a year before, with "UDate" at the issue's date where
//               the table has "UDate" (PC cheats of Zidu2002 and Zidu20022,
//               console cheats of Zidu20022): the guard skips it; elsewhere
//               as i % 5 == 0;
//   i % 5 == 4  absent: appended.
// A console record of system "Playstation" is seeded as "Playstation 1"
// (whatever its position, unless absent), the name the database generations
// use; the table-set generations keep the issue's "Playstation" and append.
// Every table also holds three titles of its own that the issue lacks; in
// Base2001 two of them carry the mark "2" of a previous update.
//
// Text is Windows-1252; paths are UTF-8.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "mti/table_create.h"

namespace gl::app::update::demo {

struct SampleRecord {
  std::string title, text, seite;
  std::string system, art;  // console records only
  double date = 0;
};

struct SampleIssue {
  std::vector<SampleRecord> news, walks, kons;
};

// The records of "news.records.json", "walks.records.json" and
// "kons.records.json" in `folder` (JSON, UTF-8, dates "yyyy-mm-dd"). Throws
// std::runtime_error naming the file on unreadable or malformed input.
SampleIssue LoadSampleIssue(const std::filesystem::path& folder);

// The issue tables' schema: "Nr" (auto-increment, primary), "Titel", for the
// console table "System" and "art", "Text", "Date", "Seite".
mti::TTableSchema IssueSchema(bool console);
// Creates the table at `path` and appends `records`.
void WriteIssueTable(const std::filesystem::path& path, bool console, const std::vector<SampleRecord>& records);
// "News.mti" (the name the viewer opens), "walks.mti" and "kons.mti" in
// `folder`.
void WriteIssue(const std::filesystem::path& folder, const SampleIssue& issue);

// Tables of the table-set generations, with every field the transfer rules
// read and write.
mti::TTableSchema Base2001CheatSchema();
mti::TTableSchema Base2001NewSchema();
mti::TTableSchema ZiduCheatSchema(bool zidu20022);
mti::TTableSchema ZiduWalkSchema(bool zidu20022);
mti::TTableSchema ZiduConsoleSchema(bool zidu20022);

struct DemoGeneration {
  std::string key;               // "Base2001"
  std::filesystem::path folder;  // its data folder
};

// Base2001, Zidu2002 and Zidu20022 in dir/<key>/, seeded from `issue`.
std::vector<DemoGeneration> CreateTableSetGenerations(const std::filesystem::path& dir, const SampleIssue& issue);

// The database generations Base2005 (basic rules), Base2010 and Base2023
// (dated rules; Base2023 finds its folder through "Pfad") in dir/<key>/, each
// with a "gamelore.edb" opened by `password`: "cheat", "walk" and "konsole"
// seeded as above (the guard field is "UDate" of "cheat" and "konsole"), and
// "update" holding the previous issue.
std::vector<DemoGeneration> CreateDatabaseGenerations(const std::filesystem::path& dir, const SampleIssue& issue,
                                                      const std::string& password);

// Writes the generations' keys into the hive file `hive` (created when
// missing): "Tabelle", "Pfad" (folder + the program's file name), "Cheat" (the folder
// with a trailing "/") and "Zahl" = 1.
void RegisterGenerations(const std::filesystem::path& hive, const std::vector<DemoGeneration>& generations);

}  // namespace gl::app::update::demo
