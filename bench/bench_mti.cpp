// The .mti table engine against SQLite on the same workloads, in one run:
//   append            an import of 100,000 records (title, 1 KB memo, date)
//                     into a new table, one batch of the journal
//   locate_exact      10,000 Locate by title, case-sensitive index
//   locate_nocase     10,000 Locate by title ignoring case, case-insensitive
//                     index
//   scan              every record in title order, reading the title
//   edit_memo         10,000 edits that replace the memo of a bookmarked
//                     record, one batch
//   post_each_commit  1,000 such edits, each Post outside any batch, so each
//                     commits (and syncs) by itself
//   post_one_batch    the same 1,000 edits in one batch
//                     (every edit run ends with closing the table)
// SQLite runs with an index on the title (and one with COLLATE NOCASE),
// journal_mode=DELETE and synchronous=FULL, one transaction where the engine
// runs one batch and a commit per row for post_each_commit. Both write their
// files into one folder under $GL_BENCH_DIR (by default inside the build
// tree); the program says which, on which file system.
//
// After the runs a table prints, per workload, the best time per run of each
// engine, the ratio engine / SQLite with its goal and the engine's syncs per
// run. Pass --benchmark_repetitions=N to take the best of N runs.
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
#include "sqlite_peer.h"
#include "storage_workload.h"
#include "journal/batch.h"
#include "mti/errors.h"
#include "mti/mini_table.h"
#include "mti/table_create.h"

namespace {

using gl::bench::kStorageRecords;
using gl::bench::RecordDate;
using gl::bench::ScatteredTitle;
using gl::bench::TBenchDir;
using gl::bench::TCommit;
using gl::bench::TSqlite;
using gl::bench::TTimedSyncs;
using gl::mti::TMiniTable;

constexpr size_t kMemoSize = 1024;

// ---- data ------------------------------------------------------------------

// A 1 KB memo: a tag, then the fill character (the engine stores memos as
// they are, so their content does not matter to it).
std::string Memo(int i, char fill) {
  std::string m(kMemoSize, fill);
  std::string tag = "memo " + std::to_string(i) + ": ";
  m.replace(0, tag.size(), tag);
  return m;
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
  for (int i = 0; i < kStorageRecords; ++i) {
    t.Append();
    t.FieldByName("Titel").SetAsString(ScatteredTitle(i, kStorageRecords));
    t.FieldByName("Text").SetAsString(Memo(i, 'a'));
    t.FieldByName("Datum").SetAsDateTime(RecordDate(i));
    t.Post();
  }
}

// The SQLite peer's case-insensitive index is unique, as the table's is.
std::string CreateSqliteDb(const std::string& dirName) {
  RemoveTable(dirName);
  std::string path = Dir().File(dirName) + "/bench.db";
  gl::bench::CreateStorageSqlite(path, true);
  return path;
}

// The filled tables the reading and editing workloads run on, built once.
const std::string& FilledMti() {
  static const std::string path = [] {
    std::string p = CreateMtiTable("filled_mti");
    gl::journal::TBatch batch;
    auto t = OpenMti(p);
    AppendMti(*t);
    t->Close();
    batch.Commit();
    return p;
  }();
  return path;
}

const std::string& FilledSqlite() {
  static const std::string path = [] {
    std::string p = CreateSqliteDb("filled_sqlite");
    TSqlite db(p);
    gl::bench::InsertStorageSqlite(db, Memo);
    return p;
  }();
  return path;
}

// ---- workloads -------------------------------------------------------------

void AppendMtiBench(benchmark::State& state) {
  TTimedSyncs syncs(state);
  for (auto _ : state) {
    syncs.Pause();
    std::string path = CreateMtiTable("append_mti");
    syncs.Resume();
    gl::journal::TBatch batch;
    auto t = OpenMti(path);
    AppendMti(*t);
    t->Close();
    batch.Commit();
  }
  state.SetItemsProcessed(state.iterations() * kStorageRecords);
}

void AppendSqliteBench(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    std::string path = CreateSqliteDb("append_sqlite");
    state.ResumeTiming();
    TSqlite db(path);
    gl::bench::InsertStorageSqlite(db, Memo);
  }
  state.SetItemsProcessed(state.iterations() * kStorageRecords);
}

void LocateMtiBench(benchmark::State& state, bool nocase) {
  auto t = OpenMti(FilledMti());
  gl::bench::LocateRuns(state, *t, nocase);
}

void LocateSqliteBench(benchmark::State& state, bool nocase) {
  TSqlite db(FilledSqlite());
  gl::bench::LocateSqliteRuns(state, db, nocase);
}

// In the primary index's order, which ignores case.
void ScanMtiBench(benchmark::State& state) {
  auto t = OpenMti(FilledMti());
  gl::bench::ScanRuns(state, *t);
}

void ScanSqliteBench(benchmark::State& state) {
  TSqlite db(FilledSqlite());
  gl::bench::ScanSqliteRuns(state, db);
}

void EditMtiBench(benchmark::State& state, int edits, TCommit commit) {
  const std::string& path = FilledMti();
  gl::bench::EditMemoRuns(
      state, [&]() -> std::unique_ptr<gl::TDataSet> { return OpenMti(path); }, Memo, edits, commit);
}

void EditSqliteBench(benchmark::State& state, int edits, TCommit commit) {
  TSqlite db(FilledSqlite());
  gl::bench::EditMemoSqliteRuns(state, db, Memo, edits, commit);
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
  ms(benchmark::RegisterBenchmark("edit_memo/mti", EditMtiBench, gl::bench::kLookups, TCommit::kOneBatch));
  ms(benchmark::RegisterBenchmark("edit_memo/sqlite", EditSqliteBench, gl::bench::kLookups, TCommit::kOneBatch));
  gl::bench::RegisterCommitWorkloads("mti", EditMtiBench, EditSqliteBench);
}

}  // namespace

int main(int argc, char** argv) {
  if (!gl::bench::StartProgram(&argc, argv)) return 1;
  Register();
  gl::bench::TRatioReporter reporter("bench_mti", "mti",
                                     {{"append", 1.5},
                                      {"locate_exact", 1.0},
                                      {"locate_nocase", 1.0},
                                      {"scan", 1.0},
                                      {"edit_memo", 0.0},
                                      {"post_each_commit", 0.0},
                                      {"post_one_batch", 0.0}});
  if (!reporter.RunBenchmarks(Dir, gl::bench::kSqlitePeerSettings)) return 1;
  reporter.PrintRatios();
  reporter.WriteResults();
  benchmark::Shutdown();
  return 0;
}
