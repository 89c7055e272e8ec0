// The update against SQLite, in one run:
//   merge/update  one run of the update (UpdateDriver over the system
//                 adapters, a hive registry file; the driver runs each
//                 generation in one batch of the journal) merging an issue of
//                 kIssueRecords records ("News.mti", "walks.mti", "kons.mti")
//                 into a database generation "Base2023" of kGenerationRecords
//                 records ("gamelore.edb", encrypted, BLOBs zlib-compressed
//                 with clFastest, an index on "Titel" ignoring case; "konsole"
//                 on "Titel;System");
//   merge/sqlite  the same issue rows merged into SQLite tables holding the
//                 same generation rows, one upsert per row (INSERT ... ON
//                 CONFLICT ... DO UPDATE ... WHERE the stored date is older),
//                 one transaction, journal_mode=DELETE, synchronous=FULL, a
//                 unique index on the title (COLLATE NOCASE).
// Building the generation (both engines; each .edb table filled in one batch,
// as an import) is set-up and is not timed; it is done once per process, and
// every run works on a fresh copy of it. All files go into one folder under
// $GL_BENCH_DIR (by default inside the build tree); the program says which,
// on which file system.
//
// After the runs a table prints the best time per run of each, the ratio
// update / SQLite with its goal, the update's syncs per run, and the peak
// resident memory of each part
// (VmHWM, reset through /proc/self/clear_refs before the part, so set-up does
// not count). Pass --benchmark_repetitions=N to take the best of N runs.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_support.h"
#include "journal/batch.h"
#include "ratio_report.h"
#include "sqlite_peer.h"
#include "app/update/demo_generations.h"
#include "app/update/driver.h"
#include "app/update/generations.h"
#include "app/update/system_ports.h"
#include "dataset/datetime.h"
#include "edb/tables/edb_components.h"
#include "edb/tables/index_file.h"
#include "platform/file_io.h"
#include "platform/reg_file.h"

namespace {

using gl::bench::TBenchDir;
using gl::bench::TSqlite;
using gl::bench::TTimedSyncs;

namespace fs = std::filesystem;
using gl::TDataSet;
using gl::TFieldType;
using gl::app::update::demo::SampleIssue;
using gl::app::update::demo::SampleRecord;

constexpr int kGenerationRecords = 200'000;
constexpr int kIssueRecords = 5'000;
constexpr const char* kGenerationKey = "Base2023";
constexpr const char* kPassword = "123456789";

// ---- data ------------------------------------------------------------------

// The three target tables and how the records are split among them: issue
// and generation alike, 40% PC cheats, 30% walkthroughs, 30% console cheats.
struct TTablePart {
  const char* edbName;  // table of the generation
  bool console;
  int generationRecords;
  int issueRecords;
};

constexpr TTablePart kParts[] = {
    {"cheat", false, kGenerationRecords * 4 / 10, kIssueRecords * 4 / 10},
    {"walk", false, kGenerationRecords * 3 / 10, kIssueRecords * 3 / 10},
    {"konsole", true, kGenerationRecords * 3 / 10, kIssueRecords * 3 / 10},
};

const char* const kSystems[] = {"PSP", "Wii", "Xbox", "GameCube", "Playstation 2"};

// The issue's date; the generation's records are dated around it.
double IssueDate() { return *gl::EncodeDate(2023, 12, 1); }
constexpr double kYear = 365;
constexpr double kTenDays = 10;

std::string GenTitle(const char* table, int i) {
  char b[64];
  std::snprintf(b, sizeof b, "%s Game %06d", table, i);
  return b;
}

// A text of about 400 bytes, varied enough that zlib does real work.
std::string Text(const std::string& title, int i, const char* what) {
  std::string t = std::string(what) + " of " + title + ": ";
  unsigned x = static_cast<unsigned>(i) * 2654435761u + 12345u;
  static const char* const kWords[] = {"press", "left", "right", "up", "down", "start", "select", "level", "code",
                                       "enter", "unlock", "all", "weapons", "lives", "ammo", "cheat", "mode", "then"};
  while (t.size() < 400) {
    x = x * 1103515245u + 12345u;
    t += kWords[(x >> 16) % 18];
    t += ' ';
  }
  return t;
}

std::string SystemOf(int i) { return kSystems[i % 5]; }

// Issue record i of a table part: by i % 5
//   0, 2, 3  the generation holds the title, dated a year before: updated;
//   1        the generation holds it dated ten days after: unchanged;
//   4        absent from the generation: appended.
// The generation record matched is spread over the whole table.
struct TIssueRow {
  std::string title, text, system;
  double date;
};

std::vector<TIssueRow> IssueRows(const TTablePart& p) {
  std::vector<TIssueRow> rows;
  const double date = IssueDate();
  for (int i = 0; i < p.issueRecords; ++i) {
    const int gen = static_cast<int>((int64_t{i} * 7919) % p.generationRecords);
    std::string title = i % 5 == 4 ? GenTitle(p.edbName, p.generationRecords + i) : GenTitle(p.edbName, gen);
    rows.push_back({title, Text(title, i, "Issue text"), p.console ? SystemOf(i % 5 == 4 ? i : gen) : "", date});
  }
  return rows;
}

// Date of generation record `gen`: ten days after the issue when the issue's
// record for it falls under rule 1, a year before otherwise.
std::vector<double> GenerationDates(const TTablePart& p) {
  std::vector<double> dates(p.generationRecords, IssueDate() - kYear);
  for (int i = 0; i < p.issueRecords; ++i) {
    if (i % 5 != 1) continue;
    dates[(int64_t{i} * 7919) % p.generationRecords] = IssueDate() + kTenDays;
  }
  return dates;
}

// ---- files -----------------------------------------------------------------

TBenchDir& Dir() {
  static TBenchDir dir("bench_update");
  return dir;
}

// ---- the generation --------------------------------------------------------

std::vector<gl::edb::TEdbFieldDef> EntryFields(bool console) {
  using FT = TFieldType;
  std::vector<gl::edb::TEdbFieldDef> f{{"Titel", FT::ftString, 80, false},   {"Text", FT::ftMemo, 0, false},
                                       {"ADate", FT::ftFloat, 0, false},     {"UDate", FT::ftFloat, 0, false},
                                       {"AponDate", FT::ftFloat, 0, false},  {"UponDate", FT::ftFloat, 0, false}};
  for (const char* name : {"NoteFlag", "FileFlag", "FileFlag1", "Graphicflag"}) f.push_back({name, FT::ftString, 3, false});
  for (const char* name : {"Flag", "wieoft", "favorit", "rate"}) f.push_back({name, FT::ftInteger, 0, false});
  f.push_back({"Seite", FT::ftString, 10, false});
  if (console) {
    f.push_back({"System", FT::ftString, 40, false});
    f.push_back({"art", FT::ftString, 20, false});
    f.push_back({"Datum", FT::ftDateTime, 0, false});
    f.push_back({"Datumup", FT::ftDateTime, 0, false});
  }
  return f;
}

void AppendGenerationRecord(TDataSet& t, bool console, const std::string& title, const std::string& text,
                            const std::string& system, double date) {
  t.Append();
  t.FieldByName("Titel").SetAsString(title);
  t.FieldByName("Text").SetAsString(text);
  t.FieldByName("ADate").SetAsFloat(date);
  t.FieldByName("AponDate").SetAsFloat(date);
  for (const char* name : {"NoteFlag", "FileFlag", "FileFlag1", "Graphicflag"}) t.FieldByName(name).SetAsString("No");
  t.FieldByName("Flag").SetAsInteger(1);
  t.FieldByName("wieoft").SetAsInteger(3);
  t.FieldByName("favorit").SetAsInteger(0);
  t.FieldByName("rate").SetAsInteger(2);
  t.FieldByName("Seite").SetAsString("12");
  if (console) {
    t.FieldByName("System").SetAsString(system);
    t.FieldByName("art").SetAsString("Cheat");
    t.FieldByName("Datum").SetAsDateTime(date);
  }
  t.Post();
}

// "gamelore.edb" of the generation in `folder`.
void BuildEdbGeneration(const fs::path& folder) {
  fs::create_directories(folder);
  gl::edb::TEdbDatabase database("BenchDatabase");
  database.SetDatabaseName("gamelore");
  database.SetPassword(kPassword);
  database.SetDatabaseFileName((folder / "gamelore.edb").string());
  database.CreateDatabase();
  for (const TTablePart& p : kParts) {
    gl::edb::TEdbTable table;
    table.SetDatabaseName("gamelore");
    table.SetTableName(p.edbName);
    table.FieldDefs = EntryFields(p.console);
    const uint8_t nocase = gl::edb::ixCaseInsensitive;
    table.IndexDefinitions = {p.console ? gl::edb::TEdbIndexDefinition{"ixTitelSystem", "Titel;System", "Titel", "", nocase}
                                        : gl::edb::TEdbIndexDefinition{"ixTitel", "Titel", "Titel", "", nocase}};
    table.SetBLOBCompression(gl::edb::TCompressionLevel::clFastest);
    table.SetAutoIndexes(false);
    table.CreateTable();
    gl::journal::TBatch batch;  // an import: one commit
    table.Open();
    const std::vector<double> dates = GenerationDates(p);
    for (int g = 0; g < p.generationRecords; ++g) {
      const std::string title = GenTitle(p.edbName, g);
      AppendGenerationRecord(table, p.console, title, Text(title, g, "Entry"), SystemOf(g), dates[g]);
    }
    table.Close();
    batch.Commit();
  }
  gl::edb::TEdbTable update;
  update.SetDatabaseName("gamelore");
  update.SetTableName("update");
  update.FieldDefs = {{"Issue", TFieldType::ftString, 40, false}, {"Ok", TFieldType::ftString, 3, false}};
  update.SetAutoIndexes(false);
  update.CreateTable();
  update.Open();
  update.Append();
  update.FieldByName("Issue").SetAsString("Gamelore 11/2023");
  update.FieldByName("Ok").SetAsString("Yes");
  update.Post();
  update.Close();
  database.Close();
}

// The issue tables in `folder`.
void BuildIssue(const fs::path& folder) {
  SampleIssue issue;
  std::vector<SampleRecord>* targets[] = {&issue.news, &issue.walks, &issue.kons};
  for (int k = 0; k < 3; ++k) {
    for (const TIssueRow& r : IssueRows(kParts[k])) {
      SampleRecord s{r.title, r.text, "12"};
      if (kParts[k].console) {
        s.system = r.system;
        s.art = "Cheat";
      }
      s.date = r.date;
      targets[k]->push_back(s);
    }
  }
  fs::create_directories(folder);
  gl::app::update::demo::WriteIssue(folder, issue);
}

// Registers the generation, with empty keys for every other generation so
// that the probes only read the hive.
void BuildHive(const fs::path& hive, const fs::path& folder) {
  gl::app::update::demo::RegisterGenerations(hive, {{kGenerationKey, folder}});
  auto file = gl::platform::TRegFile::Parse(*gl::platform::ReadWholeFile(hive, 1 << 20), hive.string());
  for (const auto& g : gl::app::update::AllGenerations()) file.AddKey(g.RegistryPath());
  gl::platform::ReplaceFileAtomically(hive, file.Serialize());
}

// ---- SQLite ----------------------------------------------------------------

// The same columns as the generation's tables.
std::string SqliteCreate(const TTablePart& p) {
  std::string sql = std::string("CREATE TABLE ") + p.edbName +
                    " (titel TEXT, text TEXT, adate REAL, udate REAL, apondate REAL, upondate REAL,"
                    " noteflag TEXT, fileflag TEXT, fileflag1 TEXT, graphicflag TEXT,"
                    " flag INTEGER, wieoft INTEGER, favorit INTEGER, rate INTEGER, seite TEXT";
  if (p.console) sql += ", system TEXT, art TEXT, datum REAL, datumup REAL";
  return sql + ")";
}

std::string SqliteIndex(const TTablePart& p) {
  return std::string("CREATE UNIQUE INDEX ix_") + p.edbName + " ON " + p.edbName +
         (p.console ? " (titel COLLATE NOCASE, system)" : " (titel COLLATE NOCASE)");
}

std::string SqliteUpsert(const TTablePart& p) {
  std::string cols = "titel, text, adate, apondate, noteflag, fileflag, fileflag1, graphicflag, flag, wieoft, favorit,"
                     " rate, seite";
  std::string vals = "?1, ?2, ?3, ?3, 'No', 'No', 'No', 'No', 1, 0, 0, 0, ?4";
  std::string set = "text = excluded.text, adate = excluded.adate, upondate = excluded.adate, seite = excluded.seite";
  if (p.console) {
    cols += ", system, art, datum";
    vals += ", ?5, 'Cheat', ?3";
    set += ", datumup = excluded.datum";
  }
  return std::string("INSERT INTO ") + p.edbName + " (" + cols + ") VALUES (" + vals + ") ON CONFLICT(titel" +
         (p.console ? ", system" : "") + ") DO UPDATE SET " + set + " WHERE adate < excluded.adate";
}

void BuildSqliteGeneration(const fs::path& file) {
  TSqlite db(file.string());
  db.Exec("BEGIN");
  for (const TTablePart& p : kParts) {
    db.Exec(SqliteCreate(p));
    db.Exec(SqliteIndex(p));
    std::string sql = std::string("INSERT INTO ") + p.edbName +
                      " (titel, text, adate, apondate, noteflag, fileflag, fileflag1, graphicflag, flag, wieoft,"
                      " favorit, rate, seite" +
                      (p.console ? ", system, art, datum" : "") + ") VALUES (?1, ?2, ?3, ?3, 'No', 'No', 'No', 'No'," +
                      " 1, 3, 0, 2, '12'" + (p.console ? ", ?4, 'Cheat', ?3" : "") + ")";
    sqlite3_stmt* ins = db.Statement(sql);
    const std::vector<double> dates = GenerationDates(p);
    for (int g = 0; g < p.generationRecords; ++g) {
      const std::string title = GenTitle(p.edbName, g), text = Text(title, g, "Entry"), system = SystemOf(g);
      sqlite3_bind_text(ins, 1, title.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(ins, 2, text.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_double(ins, 3, dates[g]);
      if (p.console) sqlite3_bind_text(ins, 4, system.c_str(), -1, SQLITE_TRANSIENT);
      db.Step(ins);
    }
  }
  db.Exec("CREATE TABLE \"update\" (issue TEXT, ok TEXT)");
  db.Exec("INSERT INTO \"update\" VALUES ('Gamelore 11/2023', 'Yes')");
  db.Exec("COMMIT");
}

// ---- set-up, once per process ----------------------------------------------

struct TSetup {
  fs::path issueDir, edbMaster, sqliteMaster;
  std::vector<std::vector<TIssueRow>> issueRows;
  double edbBuildSeconds = 0, sqliteBuildSeconds = 0;
};

const TSetup& Setup() {
  static const TSetup setup = [] {
    TSetup s;
    const fs::path root = Dir().Path();
    s.issueDir = root / "issue";
    s.edbMaster = root / "master" / kGenerationKey;
    s.sqliteMaster = root / "master.sqlite";
    BuildIssue(s.issueDir);
    for (const TTablePart& p : kParts) s.issueRows.push_back(IssueRows(p));
    auto t0 = std::chrono::steady_clock::now();
    BuildEdbGeneration(s.edbMaster);
    auto t1 = std::chrono::steady_clock::now();
    BuildSqliteGeneration(s.sqliteMaster);
    auto t2 = std::chrono::steady_clock::now();
    s.edbBuildSeconds = std::chrono::duration<double>(t1 - t0).count();
    s.sqliteBuildSeconds = std::chrono::duration<double>(t2 - t1).count();
    std::fprintf(stderr, "set-up: generation of %d records built in %.1f s (edb), %.1f s (SQLite)\n",
                 kGenerationRecords, s.edbBuildSeconds, s.sqliteBuildSeconds);
    return s;
  }();
  return setup;
}

// ---- memory ----------------------------------------------------------------

// Resets the peak resident size to the current one (Linux 4.0 and later).
bool ResetPeakRss() {
  std::ofstream f("/proc/self/clear_refs");
  f << "5";
  f.flush();
  return static_cast<bool>(f);
}

// The value of `key` ("VmHWM:", "VmRSS:") of /proc/self/status in KiB, -1
// when missing.
long StatusKb(const char* key) {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::string(key).size()));
  }
  return -1;
}

// VmHWM, or ru_maxrss when /proc lacks it.
long PeakRssKb() {
  const long kb = StatusKb("VmHWM:");
  if (kb >= 0) return kb;
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

struct TMemory {
  long baseKb = 0;  // resident when the part started
  long peakKb = 0;  // the highest peak seen after the part
};
std::map<std::string, TMemory> g_memory;  // per benchmark
bool g_peakReset = true;

// Resets the peak and notes the resident size the part starts from.
void StartPart(const std::string& name) {
  g_peakReset &= ResetPeakRss();
  TMemory& m = g_memory[name];
  m.baseKb = std::max(m.baseKb, StatusKb("VmRSS:"));
}

void NotePeak(const std::string& name) {
  TMemory& m = g_memory[name];
  m.peakKb = std::max(m.peakKb, PeakRssKb());
}

// ---- workloads -------------------------------------------------------------

class TQuietView : public gl::app::update::UpdateView {
 public:
  void SetBusy(bool) override {}
  void ShowProgressBar() override {}
  void SetProgressRange(int, int) override {}
  void SetProgressPosition(int) override {}
  void SetWorkProcessText(const std::string&) override {}
  void ShowMessage(const std::string&) override {}
  void ShowGenerationCompleted(const std::string&) override {}
  void CloseStartingWindow() override {}
};

void MergeUpdateBench(benchmark::State& state) {
  const TSetup& s = Setup();
  TTimedSyncs syncs(state);
  for (auto _ : state) {
    syncs.Pause();
    const fs::path run = Dir().Path() / "run_update";
    fs::remove_all(run);
    const fs::path folder = run / kGenerationKey;
    fs::create_directories(folder);
    fs::copy(s.edbMaster, folder, fs::copy_options::recursive);
    const fs::path hive = run / "registry.reg";
    BuildHive(hive, folder);
    StartPart("merge/update");
    syncs.Resume();

    gl::app::update::SystemPorts system(gl::app::update::SystemRegistry::At(hive));
    gl::app::update::NoBrowserTables browsers;
    TQuietView view;
    gl::app::update::UpdateSettings settings;
    settings.programFolder = s.issueDir.string() + "/";
    settings.databasePassword = kPassword;
    gl::app::update::UpdateDriver driver(system.Ports(browsers, view), settings);
    const gl::app::update::RunResult result = driver.Run(gl::app::update::RunKind::kMainWindow);

    syncs.Pause();
    NotePeak("merge/update");
    int merged = 0;
    for (const auto& g : result.generations) {
      merged += g.pcCheats.Total() + g.walkthroughs.Total() + g.consoleCheats.Total();
      if (g.generation->key == kGenerationKey) {
        std::fprintf(stderr,
                     "update: PC %d updated %d appended %d unchanged; walks %d/%d/%d; console %d/%d/%d\n",
                     g.pcCheats.updated, g.pcCheats.appended, g.pcCheats.unchanged, g.walkthroughs.updated,
                     g.walkthroughs.appended, g.walkthroughs.unchanged, g.consoleCheats.updated,
                     g.consoleCheats.appended, g.consoleCheats.unchanged);
      }
    }
    if (merged != kIssueRecords) state.SkipWithError(("merged " + std::to_string(merged) + " records").c_str());
    syncs.Resume();
  }
  state.SetItemsProcessed(state.iterations() * kIssueRecords);
}

void MergeSqliteBench(benchmark::State& state) {
  const TSetup& s = Setup();
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path file = Dir().Path() / "run.sqlite";
    fs::remove(file);
    fs::copy_file(s.sqliteMaster, file);
    StartPart("merge/sqlite");
    state.ResumeTiming();

    TSqlite db(file.string());
    db.Exec("BEGIN");
    for (size_t k = 0; k < std::size(kParts); ++k) {
      sqlite3_stmt* up = db.Statement(SqliteUpsert(kParts[k]));
      for (const TIssueRow& r : s.issueRows[k]) {
        sqlite3_bind_text(up, 1, r.title.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_text(up, 2, r.text.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_double(up, 3, r.date);
        sqlite3_bind_text(up, 4, "12", -1, SQLITE_STATIC);
        if (kParts[k].console) sqlite3_bind_text(up, 5, r.system.c_str(), -1, SQLITE_STATIC);
        db.Step(up);
      }
    }
    db.Exec("UPDATE \"update\" SET ok = 'Yes' WHERE issue = 'Gamelore 12/2023'");
    db.Exec("INSERT INTO \"update\" SELECT 'Gamelore 12/2023', 'Yes' WHERE changes() = 0");
    db.Exec("COMMIT");

    state.PauseTiming();
    NotePeak("merge/sqlite");
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kIssueRecords);
}

// ---- ratio table -----------------------------------------------------------

// Peak resident memory of each part, after the ratio table.
void PrintMemory() {
  std::printf("peak resident memory (%s):\n",
              g_peakReset ? "VmHWM, reset before each part" : "VmHWM of the process, not reset");
  for (const auto& [name, m] : g_memory)
    std::printf("  %-14s %8.1f MiB peak, %8.1f MiB resident at the start, %8.1f MiB added\n", name.c_str(),
                m.peakKb / 1024.0, m.baseKb / 1024.0, (m.peakKb - m.baseKb) / 1024.0);
}

void Register() {
  auto ms = [](benchmark::internal::Benchmark* b) { b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1); };
  ms(benchmark::RegisterBenchmark("merge/update", MergeUpdateBench));
  ms(benchmark::RegisterBenchmark("merge/sqlite", MergeSqliteBench));
}

}  // namespace

int main(int argc, char** argv) {
  if (!gl::bench::StartProgram(&argc, argv)) return 1;
  Register();
  gl::bench::TRatioReporter reporter("bench_update", "update", {{"merge", 2.0}});
  if (!reporter.RunBenchmarks(Dir, gl::bench::kSqlitePeerSettings, [] { Setup(); })) return 1;
  std::printf("\ngeneration %d records, issue %d records\n", kGenerationRecords, kIssueRecords);
  reporter.PrintRatios();
  reporter.WriteResults();
  PrintMemory();
  benchmark::Shutdown();
  return 0;
}
