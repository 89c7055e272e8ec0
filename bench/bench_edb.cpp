// The .edb table engine against SQLite on the same workloads, in one run.
// Every .edb table lives in one password-protected container "gamelore"
// (gamelore.edb) with zlib-compressed BLOBs (clFastest).
//
// Storage workloads, on a table Titel String(80), Text Memo, Datum DateTime
// with a case-sensitive and a case-insensitive index on Titel:
//   insert            an import of 100,000 records with a 1 KB memo each into
//                     a new table, one batch of the journal
//   locate_exact      10,000 Locate by title, case-sensitive index (options 0)
//   locate_nocase     10,000 Locate by title ignoring case (loCaseInsensitive)
//   update_memo       10,000 edits that replace the memo of a bookmarked
//                     record, one batch
//   post_each_commit  1,000 such edits, each Post outside any batch (the
//                     write log may still hold it: a Post commits when the
//                     log is flushed, at the latest at the table's Close)
//   post_one_batch    the same 1,000 edits in one batch
//                     (every edit run ends with closing the table, so that
//                     its edits are on disk)
//   scan              every record in title order, reading the title
// Cursor workloads, on a table Titel String(80), System String(20), Datum
// with an index on Titel and one on Titel;System, 200,000 records:
//   cursor_locate_title         10,000 Locate by title
//   cursor_locate_title_system  10,000 Locate by title and system
//   cursor_append_post          an Append/set fields/Post loop of 100,000,
//                               one batch
// SQLite gets the same columns, an index on the title (and one with COLLATE
// NOCASE, or on title+system), journal_mode=DELETE and synchronous=FULL, one
// transaction where the engine runs one batch and a commit per row for
// post_each_commit. All files go into one folder under $GL_BENCH_DIR (by
// default inside the build tree); the program says which, on which file
// system.
//
// After the runs a table prints, per workload, the best time per run of each
// engine, the ratio .edb / SQLite with its goal and the engine's syncs per
// run. Pass --benchmark_repetitions=N to take the best of N runs.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_support.h"
#include "edb/stores/plain_fs.h"
#include "edb/tables/edb_components.h"
#include "journal/batch.h"
#include "ratio_report.h"
#include "sqlite_peer.h"
#include "storage_workload.h"

namespace {

using gl::bench::kLookups;
using gl::bench::kStorageRecords;
using gl::bench::LookupOrder;
using gl::bench::RecordDate;
using gl::bench::ScatteredTitle;
using gl::bench::TBenchDir;
using gl::bench::TCommit;
using gl::bench::TSqlite;
using gl::bench::TTimedSyncs;
using gl::journal::TBatch;

using gl::TFieldType;
using gl::TVariant;
using gl::TVariantArray;
using gl::edb::TEdbDatabase;
using gl::edb::TEdbFieldDef;
using gl::edb::TEdbIndexDefinition;
using gl::edb::TEdbTable;

constexpr int kCursorRecords = 200'000;  // cursor table
constexpr int kAppendRecords = 100'000;  // cursor append loop
constexpr size_t kMemoSize = 1024;

// The container's password; never printed.
constexpr const char* kPassword = "bench-edb-7c1f";

// ---- data ------------------------------------------------------------------

std::string System(int i) {
  static const char* const kSystems[] = {"PC", "PS2", "Xbox", "GameCube", "GBA", "N64", "PSX"};
  return kSystems[i % 7];
}

// A 1 KB memo: a tag, then text that compresses as real memos do, not to nothing.
std::string Memo(int i, char fill) {
  std::string m;
  m.reserve(kMemoSize);
  m = "memo " + std::to_string(i) + ": ";
  uint32_t x = static_cast<uint32_t>(i) * 2654435761u + static_cast<uint32_t>(fill);
  while (m.size() < kMemoSize) {
    x = x * 1103515245u + 12345u;
    m += (x >> 16) % 6 == 0 ? ' ' : static_cast<char>(fill + (x >> 20) % 20);
  }
  return m;
}

// ---- files -----------------------------------------------------------------

TBenchDir& Dir() {
  static TBenchDir dir("bench_edb");
  return dir;
}

// ---- .edb ------------------------------------------------------------------

// The container database, created once and kept open for the whole run.
std::unique_ptr<TEdbDatabase>& Database() {
  static std::unique_ptr<TEdbDatabase> db;
  if (!db) {
    db = std::make_unique<TEdbDatabase>("BenchDatabase");
    db->SetDatabaseName("gamelore");
    db->SetPassword(kPassword);
    db->SetDatabaseFileName(Dir().File("gamelore.edb"));
    db->CreateDatabase();
  }
  return db;
}

void CreateEdbTable(const std::string& name, std::vector<TEdbFieldDef> fields,
                    std::vector<TEdbIndexDefinition> indexes) {
  Database();
  TEdbTable t;
  t.SetDatabaseName("gamelore");
  t.SetTableName(name);
  t.SetBLOBCompression(gl::edb::TCompressionLevel::clFastest);
  t.FieldDefs = std::move(fields);
  t.IndexDefinitions = std::move(indexes);
  t.CreateTable();
}

std::unique_ptr<TEdbTable> OpenEdb(const std::string& name) {
  auto t = std::make_unique<TEdbTable>();
  t->SetDatabaseName("gamelore");
  t->SetTableName(name);
  t->Open();
  return t;
}

// Titel, Text (memo), Datum; TITELCS orders titles by case, TITEL ignores it.
void CreateStorageTable(const std::string& name) {
  CreateEdbTable(name,
                 {{"Titel", TFieldType::ftString, 80, false},
                  {"Text", TFieldType::ftMemo, 0, false},
                  {"Datum", TFieldType::ftDateTime, 0, false}},
                 {{"TITELCS", "Titel", "", "", 0}, {"TITEL", "Titel", "", "", gl::edb::ixCaseInsensitive}});
}

// Titel, System, Datum; TITEL and TITELSYS are case-sensitive.
void CreateCursorTable(const std::string& name) {
  CreateEdbTable(name,
                 {{"Titel", TFieldType::ftString, 80, false},
                  {"System", TFieldType::ftString, 20, false},
                  {"Datum", TFieldType::ftDateTime, 0, false}},
                 {{"TITEL", "Titel", "", "", 0}, {"TITELSYS", "Titel;System", "", "", 0}});
}

// An import: every record, and closing the table, in one batch.
void InsertEdb(const std::string& name) {
  TBatch batch;
  auto table = OpenEdb(name);
  TEdbTable& t = *table;
  gl::TField& title = t.FieldByName("Titel");
  gl::TField& text = t.FieldByName("Text");
  gl::TField& date = t.FieldByName("Datum");
  for (int i = 0; i < kStorageRecords; ++i) {
    t.Append();
    title.SetAsString(ScatteredTitle(i, kStorageRecords));
    text.SetAsString(Memo(i, 'a'));
    date.SetAsDateTime(RecordDate(i));
    t.Post();
  }
  t.Close();
  batch.Commit();
}

// n records appended in one batch.
void AppendCursorEdb(const std::string& name, int n) {
  TBatch batch;
  auto table = OpenEdb(name);
  TEdbTable& t = *table;
  gl::TField& title = t.FieldByName("Titel");
  gl::TField& sys = t.FieldByName("System");
  gl::TField& date = t.FieldByName("Datum");
  for (int i = 0; i < n; ++i) {
    t.Append();
    title.SetAsString(ScatteredTitle(i, n));
    sys.SetAsString(System(i));
    date.SetAsDateTime(RecordDate(i));
    t.Post();
  }
  t.Close();
  batch.Commit();
}

// ---- SQLite ----------------------------------------------------------------

std::string NewSqliteFile(const std::string& name) {
  std::string path = Dir().File(name);
  std::error_code ec;
  std::filesystem::remove(path, ec);
  return path;
}

std::string CreateStorageSqlite(const std::string& name) {
  std::string path = NewSqliteFile(name);
  gl::bench::CreateStorageSqlite(path, false);
  return path;
}

std::string CreateCursorSqlite(const std::string& name) {
  std::string path = NewSqliteFile(name);
  TSqlite db(path);
  db.Exec("CREATE TABLE t(title TEXT NOT NULL, system TEXT, date REAL)");
  db.Exec("CREATE INDEX t_title ON t(title)");
  db.Exec("CREATE INDEX t_title_system ON t(title, system)");
  return path;
}

void AppendCursorSqlite(TSqlite& db, int n) {
  db.Exec("BEGIN");
  for (int i = 0; i < n; ++i) {
    sqlite3_stmt* st = db.Statement("INSERT INTO t(title, system, date) VALUES(?, ?, ?)");
    db.BindText(st, 1, ScatteredTitle(i, n));
    db.BindText(st, 2, System(i));
    sqlite3_bind_double(st, 3, RecordDate(i));
    if (sqlite3_step(st) != SQLITE_DONE) db.Fail("insert");
  }
  db.Exec("COMMIT");
}

// ---- filled tables, built once ----------------------------------------------

const std::string& FilledStorageEdb() {
  static const std::string name = [] {
    CreateStorageTable("filled");
    InsertEdb("filled");
    return std::string("filled");
  }();
  return name;
}

const std::string& FilledStorageSqlite() {
  static const std::string path = [] {
    std::string p = CreateStorageSqlite("filled.db");
    TSqlite db(p);
    gl::bench::InsertStorageSqlite(db, Memo);
    return p;
  }();
  return path;
}

const std::string& FilledCursorEdb() {
  static const std::string name = [] {
    CreateCursorTable("cursor");
    AppendCursorEdb("cursor", kCursorRecords);
    return std::string("cursor");
  }();
  return name;
}

const std::string& FilledCursorSqlite() {
  static const std::string path = [] {
    std::string p = CreateCursorSqlite("cursor.db");
    TSqlite db(p);
    AppendCursorSqlite(db, kCursorRecords);
    return p;
  }();
  return path;
}

// ---- storage workloads ------------------------------------------------------

void InsertEdbBench(benchmark::State& state) {
  static int tables = 0;
  TTimedSyncs syncs(state);
  for (auto _ : state) {
    syncs.Pause();
    std::string name = "insert" + std::to_string(++tables);
    CreateStorageTable(name);
    syncs.Resume();
    InsertEdb(name);
  }
  state.SetItemsProcessed(state.iterations() * kStorageRecords);
}

void InsertSqliteBench(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    std::string path = CreateStorageSqlite("insert.db");
    state.ResumeTiming();
    TSqlite db(path);
    gl::bench::InsertStorageSqlite(db, Memo);
  }
  state.SetItemsProcessed(state.iterations() * kStorageRecords);
}

void LocateEdbBench(benchmark::State& state, bool nocase) {
  auto t = OpenEdb(FilledStorageEdb());
  gl::bench::LocateRuns(state, *t, nocase);
}

void LocateSqliteBench(benchmark::State& state, bool nocase) {
  TSqlite db(FilledStorageSqlite());
  gl::bench::LocateSqliteRuns(state, db, nocase);
}

void EditEdbBench(benchmark::State& state, int edits, TCommit commit) {
  const std::string& name = FilledStorageEdb();
  gl::bench::EditMemoRuns(
      state, [&]() -> std::unique_ptr<gl::TDataSet> { return OpenEdb(name); }, Memo, edits, commit);
}

void EditSqliteBench(benchmark::State& state, int edits, TCommit commit) {
  TSqlite db(FilledStorageSqlite());
  gl::bench::EditMemoSqliteRuns(state, db, Memo, edits, commit);
}

// In title order by case, as SQLite's ORDER BY title.
void ScanEdbBench(benchmark::State& state) {
  auto t = OpenEdb(FilledStorageEdb());
  t->SetIndexName("TITELCS");
  gl::bench::ScanRuns(state, *t);
}

void ScanSqliteBench(benchmark::State& state) {
  TSqlite db(FilledStorageSqlite());
  gl::bench::ScanSqliteRuns(state, db);
}

// ---- cursor workloads ---------------------------------------------------------

void CursorLocateEdbBench(benchmark::State& state, bool withSystem) {
  auto t = OpenEdb(FilledCursorEdb());
  std::vector<TVariant> keys;
  for (int i : LookupOrder(kCursorRecords)) {
    if (withSystem)
      keys.emplace_back(TVariantArray{TVariant(ScatteredTitle(i, kCursorRecords)), TVariant(System(i))});
    else
      keys.emplace_back(ScatteredTitle(i, kCursorRecords));
  }
  const std::string fields = withSystem ? "Titel;System" : "Titel";
  TTimedSyncs syncs(state);
  for (auto _ : state) {
    for (const TVariant& k : keys)
      if (!t->Locate(fields, k, 0)) state.SkipWithError("not found");
  }
  state.SetItemsProcessed(state.iterations() * kLookups);
}

void CursorLocateSqliteBench(benchmark::State& state, bool withSystem) {
  TSqlite db(FilledCursorSqlite());
  std::vector<int> records = LookupOrder(kCursorRecords);
  const char* sql = withSystem ? "SELECT rowid, date FROM t WHERE title = ? AND system = ?"
                               : "SELECT rowid, date FROM t WHERE title = ?";
  for (auto _ : state) {
    db.Exec("BEGIN");
    for (int i : records) {
      sqlite3_stmt* st = db.Statement(sql);
      db.BindText(st, 1, ScatteredTitle(i, kCursorRecords));
      if (withSystem) db.BindText(st, 2, System(i));
      if (sqlite3_step(st) != SQLITE_ROW) state.SkipWithError("not found");
      benchmark::DoNotOptimize(sqlite3_column_int64(st, 0));
    }
    db.Exec("COMMIT");
  }
  state.SetItemsProcessed(state.iterations() * kLookups);
}

void CursorAppendEdbBench(benchmark::State& state) {
  static int tables = 0;
  TTimedSyncs syncs(state);
  for (auto _ : state) {
    syncs.Pause();
    std::string name = "append" + std::to_string(++tables);
    CreateCursorTable(name);
    syncs.Resume();
    AppendCursorEdb(name, kAppendRecords);
  }
  state.SetItemsProcessed(state.iterations() * kAppendRecords);
}

void CursorAppendSqliteBench(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    std::string path = CreateCursorSqlite("append.db");
    state.ResumeTiming();
    TSqlite db(path);
    AppendCursorSqlite(db, kAppendRecords);
  }
  state.SetItemsProcessed(state.iterations() * kAppendRecords);
}

// ---- registration -------------------------------------------------------------

void Register() {
  auto ms = [](benchmark::internal::Benchmark* b) {
    return b->Unit(benchmark::kMillisecond)->UseRealTime();
  };
  // The big loops run once per repetition: each takes seconds on its own.
  ms(benchmark::RegisterBenchmark("insert/edb", InsertEdbBench))->Iterations(1);
  ms(benchmark::RegisterBenchmark("insert/sqlite", InsertSqliteBench))->Iterations(1);
  ms(benchmark::RegisterBenchmark("locate_exact/edb", LocateEdbBench, false));
  ms(benchmark::RegisterBenchmark("locate_exact/sqlite", LocateSqliteBench, false));
  ms(benchmark::RegisterBenchmark("locate_nocase/edb", LocateEdbBench, true));
  ms(benchmark::RegisterBenchmark("locate_nocase/sqlite", LocateSqliteBench, true));
  ms(benchmark::RegisterBenchmark("update_memo/edb", EditEdbBench, gl::bench::kLookups, TCommit::kOneBatch))
      ->Iterations(1);
  ms(benchmark::RegisterBenchmark("update_memo/sqlite", EditSqliteBench, gl::bench::kLookups, TCommit::kOneBatch))
      ->Iterations(1);
  gl::bench::RegisterCommitWorkloads("edb", EditEdbBench, EditSqliteBench);
  ms(benchmark::RegisterBenchmark("scan/edb", ScanEdbBench));
  ms(benchmark::RegisterBenchmark("scan/sqlite", ScanSqliteBench));
  ms(benchmark::RegisterBenchmark("cursor_locate_title/edb", CursorLocateEdbBench, false));
  ms(benchmark::RegisterBenchmark("cursor_locate_title/sqlite", CursorLocateSqliteBench, false));
  ms(benchmark::RegisterBenchmark("cursor_locate_title_system/edb", CursorLocateEdbBench, true));
  ms(benchmark::RegisterBenchmark("cursor_locate_title_system/sqlite", CursorLocateSqliteBench, true));
  ms(benchmark::RegisterBenchmark("cursor_append_post/edb", CursorAppendEdbBench))->Iterations(1);
  ms(benchmark::RegisterBenchmark("cursor_append_post/sqlite", CursorAppendSqliteBench))->Iterations(1);
}

}  // namespace

int main(int argc, char** argv) {
  if (!gl::bench::StartProgram(&argc, argv)) return 1;
  Register();
  gl::bench::TRatioReporter reporter("bench_edb", "edb",
                                     {{"insert", 2.0},
                                      {"locate_exact", 1.0},
                                      {"locate_nocase", 1.0},
                                      {"update_memo", 2.0},
                                      {"post_each_commit", 0.0},
                                      {"post_one_batch", 0.0},
                                      {"scan", 0.0},
                                      {"cursor_locate_title", 1.0},
                                      {"cursor_locate_title_system", 1.0},
                                      {"cursor_append_post", 0.0}});
  const bool ran = reporter.RunBenchmarks(Dir, gl::bench::kSqlitePeerSettings);
  if (ran) {
    reporter.PrintRatios();
    reporter.WriteResults();
  }
  // Close the database before the container files are released.
  Database().reset();
  gl::edb::edbDefaultSession().SetActive(false);
  gl::edb::TPFSManager::Instance().CloseAll();
  benchmark::Shutdown();
  return ran ? 0 : 1;
}
