// The .mti table engine against SQLite on the same workloads, in one run:
//   append        100,000 records (title, 1 KB memo, date), one run = one table
//   locate_exact  10,000 Locate by title, case-sensitive index
//   locate_nocase 10,000 Locate by title ignoring case, case-insensitive index
//   scan          every record in title order, reading the title
//   edit_memo     10,000 edits that replace the memo of a bookmarked record
// SQLite runs with an index on the title (and one with COLLATE NOCASE), one
// transaction per run, synchronous=OFF and journal_mode=MEMORY. Both write
// their files into one temporary directory under /tmp (or $TMPDIR).
//
// After the runs a table prints, per workload, the best time per run of each
// engine and the ratio engine / SQLite with its goal. Pass
// --benchmark_repetitions=N to take the best of N runs.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_support.h"
#include "ratio_report.h"
#include "mti/errors.h"
#include "mti/mini_table.h"
#include "mti/table_create.h"

namespace {

using gl::bench::TBenchDir;
using gl::bench::TSqlite;

using gl::TBookmark;
using gl::TVariant;
using gl::mti::TMiniTable;

constexpr int kRecords = 100'000;
constexpr int kLookups = 10'000;
constexpr size_t kMemoSize = 1024;

// ---- data ------------------------------------------------------------------

// Record i's title; the records are appended in a scattered key order (7919 is
// prime to kRecords, so i -> i * 7919 mod kRecords is a permutation).
std::string Title(int i) {
  char b[40];
  std::snprintf(b, sizeof b, "Game %06d Cheats", static_cast<int>((int64_t{i} * 7919) % kRecords));
  return b;
}

std::string LowerCase(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string Memo(int i, char fill) {
  std::string m(kMemoSize, fill);
  std::string tag = "memo " + std::to_string(i) + ": ";
  m.replace(0, tag.size(), tag);
  return m;
}

double Date(int i) { return 45000.0 + i % 3650; }

// The records looked up, edited or located, scattered over the table.
std::vector<int> LookupOrder() {
  std::vector<int> out(kLookups);
  for (int i = 0; i < kLookups; ++i) out[i] = static_cast<int>((int64_t{i} * 48271 + 17) % kRecords);
  return out;
}

// ---- files -----------------------------------------------------------------

TBenchDir& Dir() {
  static TBenchDir dir("bench_mti");
  return dir;
}

void RemoveTable(const std::string& dirName) {
  std::error_code ec;
  std::filesystem::remove_all(Dir().File(dirName), ec);
  std::filesystem::create_directories(Dir().File(dirName));
}

// Titel S 81, Text M, Datum D. Index 0, the primary one, orders the titles
// ignoring case (as the issue tables do); index 1 is the case-sensitive title
// index that exact Locate calls use.
gl::mti::TTableSchema BenchSchema() {
  gl::mti::TTableSchema s;
  s.level = 40;
  s.memoBlockSize = 512;
  s.fields = {{"Titel", 'S', 81}, {"Text", 'M'}, {"Datum", 'D'}};
  s.indexes = {{"TITEL", {"Titel"}, true, false, true}, {"TITELCS", {"Titel"}, false, false, false}};
  return s;
}

std::string CreateMtiTable(const std::string& dirName) {
  RemoveTable(dirName);
  std::string path = Dir().File(dirName) + "/Bench.mti";
  gl::mti::CreateTable(path, BenchSchema());
  return path;
}

std::unique_ptr<TMiniTable> OpenMti(const std::string& path) {
  auto t = std::make_unique<TMiniTable>();
  t->SetTableName(path);
  t->Open();
  return t;
}

void AppendMti(TMiniTable& t) {
  for (int i = 0; i < kRecords; ++i) {
    t.Append();
    t.FieldByName("Titel").SetAsString(Title(i));
    t.FieldByName("Text").SetAsString(Memo(i, 'a'));
    t.FieldByName("Datum").SetAsDateTime(Date(i));
    t.Post();
  }
}

std::string CreateSqliteDb(const std::string& dirName) {
  RemoveTable(dirName);
  std::string path = Dir().File(dirName) + "/bench.db";
  TSqlite db(path);
  db.Exec("CREATE TABLE t(title TEXT NOT NULL, date REAL, memo TEXT)");
  db.Exec("CREATE UNIQUE INDEX t_title_nocase ON t(title COLLATE NOCASE)");
  db.Exec("CREATE INDEX t_title ON t(title)");
  return path;
}

void BindText(TSqlite& db, sqlite3_stmt* st, int n, const std::string& s) {
  if (sqlite3_bind_text(st, n, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT) != SQLITE_OK)
    db.Fail("bind");
}

void AppendSqlite(TSqlite& db) {
  db.Exec("BEGIN");
  for (int i = 0; i < kRecords; ++i) {
    sqlite3_stmt* st = db.Statement("INSERT INTO t(title, date, memo) VALUES(?, ?, ?)");
    BindText(db, st, 1, Title(i));
    sqlite3_bind_double(st, 2, Date(i));
    BindText(db, st, 3, Memo(i, 'a'));
    if (sqlite3_step(st) != SQLITE_DONE) db.Fail("insert");
  }
  db.Exec("COMMIT");
}

// The filled tables the reading and editing workloads run on, built once.
const std::string& FilledMti() {
  static const std::string path = [] {
    std::string p = CreateMtiTable("filled_mti");
    auto t = OpenMti(p);
    AppendMti(*t);
    t->Close();
    return p;
  }();
  return path;
}

const std::string& FilledSqlite() {
  static const std::string path = [] {
    std::string p = CreateSqliteDb("filled_sqlite");
    TSqlite db(p);
    AppendSqlite(db);
    return p;
  }();
  return path;
}

// ---- workloads -------------------------------------------------------------

void AppendMtiBench(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    std::string path = CreateMtiTable("append_mti");
    state.ResumeTiming();
    auto t = OpenMti(path);
    AppendMti(*t);
    t->Close();
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}

void AppendSqliteBench(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    std::string path = CreateSqliteDb("append_sqlite");
    state.ResumeTiming();
    TSqlite db(path);
    AppendSqlite(db);
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}

void LocateMtiBench(benchmark::State& state, bool nocase) {
  auto t = OpenMti(FilledMti());
  std::vector<std::string> keys;
  for (int i : LookupOrder()) keys.push_back(nocase ? LowerCase(Title(i)) : Title(i));
  const gl::TLocateOptions options = nocase ? gl::TLocateOptions{gl::loCaseInsensitive} : 0u;
  for (auto _ : state) {
    for (const std::string& k : keys)
      if (!t->Locate("Titel", TVariant(k), options)) state.SkipWithError(("not found: " + k).c_str());
  }
  state.SetItemsProcessed(state.iterations() * kLookups);
}

void LocateSqliteBench(benchmark::State& state, bool nocase) {
  TSqlite db(FilledSqlite());
  std::vector<std::string> keys;
  for (int i : LookupOrder()) keys.push_back(nocase ? LowerCase(Title(i)) : Title(i));
  const char* sql = nocase ? "SELECT rowid, date FROM t WHERE title = ? COLLATE NOCASE"
                           : "SELECT rowid, date FROM t WHERE title = ?";
  for (auto _ : state) {
    db.Exec("BEGIN");
    for (const std::string& k : keys) {
      sqlite3_stmt* st = db.Statement(sql);
      BindText(db, st, 1, k);
      if (sqlite3_step(st) != SQLITE_ROW) state.SkipWithError(("not found: " + k).c_str());
      benchmark::DoNotOptimize(sqlite3_column_int64(st, 0));
    }
    db.Exec("COMMIT");
  }
  state.SetItemsProcessed(state.iterations() * kLookups);
}

void ScanMtiBench(benchmark::State& state) {
  auto t = OpenMti(FilledMti());
  gl::TField& title = t->FieldByName("Titel");
  for (auto _ : state) {
    int n = 0;
    for (t->First(); !t->Eof(); t->Next()) {
      benchmark::DoNotOptimize(title.AsString());
      ++n;
    }
    if (n != kRecords) state.SkipWithError("wrong record count");
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}

void ScanSqliteBench(benchmark::State& state) {
  TSqlite db(FilledSqlite());
  for (auto _ : state) {
    db.Exec("BEGIN");
    sqlite3_stmt* st = db.Statement("SELECT title FROM t ORDER BY title");
    int n = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
      benchmark::DoNotOptimize(std::string(p, static_cast<size_t>(sqlite3_column_bytes(st, 0))));
      ++n;
    }
    db.Exec("COMMIT");
    if (n != kRecords) state.SkipWithError("wrong record count");
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}

// The new memos of the edited records, made before the runs; consecutive runs
// alternate between two fill characters, so every edit changes bytes.
class TEditMemos {
 public:
  explicit TEditMemos(const std::vector<int>& records) {
    for (int k = 0; k < 2; ++k)
      for (int i : records) sets_[k].push_back(Memo(i, static_cast<char>('b' + k)));
  }
  const std::vector<std::string>& ForRun(int64_t run) const { return sets_[run % 2]; }

 private:
  std::vector<std::string> sets_[2];
};

void EditMtiBench(benchmark::State& state) {
  auto t = OpenMti(FilledMti());
  std::vector<TBookmark> marks;
  std::vector<int> records = LookupOrder();
  for (int i : records) {
    if (!t->Locate("Titel", TVariant(Title(i)), 0)) throw std::runtime_error("missing " + Title(i));
    marks.push_back(t->GetBookmark());
  }
  const TEditMemos memos(records);
  int64_t run = 0;
  for (auto _ : state) {
    const std::vector<std::string>& memo = memos.ForRun(run++);
    for (int j = 0; j < kLookups; ++j) {
      t->GotoBookmark(marks[j]);
      t->Edit();
      t->FieldByName("Text").SetAsString(memo[j]);
      t->Post();
    }
  }
  state.SetItemsProcessed(state.iterations() * kLookups);
}

void EditSqliteBench(benchmark::State& state) {
  TSqlite db(FilledSqlite());
  std::vector<int64_t> rowids;
  std::vector<int> records = LookupOrder();
  for (int i : records) {
    sqlite3_stmt* st = db.Statement("SELECT rowid FROM t WHERE title = ?");
    BindText(db, st, 1, Title(i));
    if (sqlite3_step(st) != SQLITE_ROW) throw std::runtime_error("missing " + Title(i));
    rowids.push_back(sqlite3_column_int64(st, 0));
  }
  const TEditMemos memos(records);
  int64_t run = 0;
  for (auto _ : state) {
    const std::vector<std::string>& memo = memos.ForRun(run++);
    db.Exec("BEGIN");
    for (int j = 0; j < kLookups; ++j) {
      sqlite3_stmt* st = db.Statement("UPDATE t SET memo = ? WHERE rowid = ?");
      BindText(db, st, 1, memo[j]);
      sqlite3_bind_int64(st, 2, rowids[j]);
      if (sqlite3_step(st) != SQLITE_DONE) db.Fail("update");
    }
    db.Exec("COMMIT");
  }
  state.SetItemsProcessed(state.iterations() * kLookups);
}

void Register() {
  auto ms = [](benchmark::internal::Benchmark* b) { b->Unit(benchmark::kMillisecond)->UseRealTime(); };
  ms(benchmark::RegisterBenchmark("append/mti", AppendMtiBench)->Iterations(1));
  ms(benchmark::RegisterBenchmark("append/sqlite", AppendSqliteBench)->Iterations(1));
  ms(benchmark::RegisterBenchmark("locate_exact/mti", LocateMtiBench, false));
  ms(benchmark::RegisterBenchmark("locate_exact/sqlite", LocateSqliteBench, false));
  ms(benchmark::RegisterBenchmark("locate_nocase/mti", LocateMtiBench, true));
  ms(benchmark::RegisterBenchmark("locate_nocase/sqlite", LocateSqliteBench, true));
  ms(benchmark::RegisterBenchmark("scan/mti", ScanMtiBench));
  ms(benchmark::RegisterBenchmark("scan/sqlite", ScanSqliteBench));
  ms(benchmark::RegisterBenchmark("edit_memo/mti", EditMtiBench));
  ms(benchmark::RegisterBenchmark("edit_memo/sqlite", EditSqliteBench));
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Register();
  gl::bench::TRatioReporter reporter("mti", {{"append", 1.5},
                                             {"locate_exact", 1.0},
                                             {"locate_nocase", 1.0},
                                             {"scan", 1.0},
                                             {"edit_memo", 0.0}});
  try {
    benchmark::RunSpecifiedBenchmarks(&reporter);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_mti: %s\n", e.what());
    return 1;
  }
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
