// The storage workloads both table engines are measured on, and their SQLite
// peer: a table of titles, 1 KB memos and dates appended in a scattered key
// order, then located by title (exactly and ignoring case), scanned in title
// order, and edited memo by memo through bookmarks. An engine's program
// supplies its memo text, its tables and their filling; the timed loops here
// run on any cursor and on the SQLite table t(title, memo, date).
//
// The engines are used as the program uses them: many changes made together
// (an import, the edits of a run) are one batch of the journal, one commit;
// a Post outside any batch commits, and syncs, by itself. SQLite's peer runs
// one transaction where the engine runs one batch, and commits every row
// where the engine commits every Post.
#pragma once

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bench_support.h"
#include "dataset/dataset.h"
#include "journal/batch.h"
#include "sqlite_peer.h"

namespace gl::bench {

constexpr int kStorageRecords = 100'000;
constexpr int kLookups = 10'000;
// Edits that each commit on their own: every commit syncs, so fewer.
constexpr int kSingleCommitEdits = 1'000;

// How the changes of one run are committed.
enum class TCommit {
  kOneBatch,  // the engine: one TBatch; SQLite: one transaction
  kEachPost,  // the engine: every Post outside any batch; SQLite: autocommit
};

// ---- data ------------------------------------------------------------------

// Record i's title among n; records are appended in a scattered key order
// (7919 is prime to n, so i -> i * 7919 mod n is a permutation).
inline std::string ScatteredTitle(int i, int n) {
  char b[40];
  std::snprintf(b, sizeof b, "Game %06d Cheats", static_cast<int>((int64_t{i} * 7919) % n));
  return b;
}

inline std::string LowerCase(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

inline double RecordDate(int i) { return 45000.0 + i % 3650; }

// The records looked up, edited or located, scattered over n records.
inline std::vector<int> LookupOrder(int n) {
  std::vector<int> out(kLookups);
  for (int i = 0; i < kLookups; ++i) out[i] = static_cast<int>((int64_t{i} * 48271 + 17) % n);
  return out;
}

// An engine's memo text of record i, drawn with a fill character.
using TMemoMaker = std::string (*)(int i, char fill);

// The new memos of the edited records, made before the runs. Consecutive
// runs on one table, of all its edit workloads, alternate between two fill
// characters, so that every edit changes bytes (SQLite writes nothing for a
// row that stays as it was).
class TEditMemos {
 public:
  TEditMemos(const std::vector<int>& records, TMemoMaker memo) {
    for (int k = 0; k < 2; ++k)
      for (int i : records) sets_[k].push_back(memo(i, static_cast<char>('b' + k)));
  }
  // run: the table's count of edit runs so far.
  const std::vector<std::string>& ForRun(int64_t run) const { return sets_[run % 2]; }

 private:
  std::vector<std::string> sets_[2];
};

// The records edited by an edit workload of `edits` edits.
inline std::vector<int> EditedRecords(int edits) {
  std::vector<int> records = LookupOrder(kStorageRecords);
  records.resize(static_cast<size_t>(edits));
  return records;
}

// ---- the engine side, through the cursor ----------------------------------

inline void LocateRuns(benchmark::State& state, TDataSet& t, bool nocase) {
  std::vector<std::string> keys;
  for (int i : LookupOrder(kStorageRecords)) {
    const std::string title = ScatteredTitle(i, kStorageRecords);
    keys.push_back(nocase ? LowerCase(title) : title);
  }
  const TLocateOptions options = nocase ? TLocateOptions{loCaseInsensitive} : 0u;
  TTimedSyncs syncs(state);
  for (auto _ : state) {
    for (const std::string& k : keys)
      if (!t.Locate("Titel", TVariant(k), options)) state.SkipWithError(("not found: " + k).c_str());
  }
  state.SetItemsProcessed(state.iterations() * kLookups);
}

// Every record in the cursor's current order, reading the title.
inline void ScanRuns(benchmark::State& state, TDataSet& t) {
  TField& title = t.FieldByName("Titel");
  TTimedSyncs syncs(state);
  for (auto _ : state) {
    int n = 0;
    for (t.First(); !t.Eof(); t.Next()) {
      benchmark::DoNotOptimize(title.AsString());
      ++n;
    }
    if (n != kStorageRecords) state.SkipWithError("wrong record count");
  }
  state.SetItemsProcessed(state.iterations() * kStorageRecords);
}

// Opens the engine's filled table for writing.
using TTableOpener = std::function<std::unique_ptr<TDataSet>()>;

// `edits` memo edits through bookmarks per run, committed as `commit` says.
// A run ends with the table's Close, inside the batch when there is one: an
// engine may hold written records in memory after a Post (the .edb write
// log does, for up to a second), and a run is over once its edits are on
// disk. Opening the table and finding the records is not timed.
inline void EditMemoRuns(benchmark::State& state, const TTableOpener& open, TMemoMaker memoMaker, int edits,
                         TCommit commit) {
  const std::vector<int> records = EditedRecords(edits);
  const TEditMemos memos(records, memoMaker);
  static int64_t runs = 0;  // of the program's one filled engine table
  TTimedSyncs syncs(state);
  for (auto _ : state) {
    syncs.Pause();
    std::unique_ptr<TDataSet> t = open();
    std::vector<TBookmark> marks;
    for (int i : records) {
      const std::string title = ScatteredTitle(i, kStorageRecords);
      if (!t->Locate("Titel", TVariant(title), 0)) throw std::runtime_error("missing " + title);
      marks.push_back(t->GetBookmark());
    }
    TField& text = t->FieldByName("Text");
    const std::vector<std::string>& memo = memos.ForRun(runs++);
    syncs.Resume();

    std::optional<journal::TBatch> batch;
    if (commit == TCommit::kOneBatch) batch.emplace();
    for (size_t j = 0; j < marks.size(); ++j) {
      t->GotoBookmark(marks[j]);
      t->Edit();
      text.SetAsString(memo[j]);
      t->Post();
    }
    t->Close();
    if (batch) batch->Commit();
  }
  state.SetItemsProcessed(state.iterations() * edits);
}

// ---- the SQLite peer -------------------------------------------------------

// A new table t(title, memo, date) with an index on the title and one that
// ignores case, unique when the engine's case-insensitive index is.
inline void CreateStorageSqlite(const std::string& path, bool uniqueNocase) {
  TSqlite db(path);
  db.Exec("CREATE TABLE t(title TEXT NOT NULL, memo TEXT, date REAL)");
  db.Exec("CREATE INDEX t_title ON t(title)");
  db.Exec(std::string("CREATE ") + (uniqueNocase ? "UNIQUE " : "") + "INDEX t_title_nocase ON t(title COLLATE NOCASE)");
}

inline void InsertStorageSqlite(TSqlite& db, TMemoMaker memo) {
  db.Exec("BEGIN");
  for (int i = 0; i < kStorageRecords; ++i) {
    sqlite3_stmt* st = db.Statement("INSERT INTO t(title, memo, date) VALUES(?, ?, ?)");
    db.BindText(st, 1, ScatteredTitle(i, kStorageRecords));
    db.BindText(st, 2, memo(i, 'a'));
    sqlite3_bind_double(st, 3, RecordDate(i));
    if (sqlite3_step(st) != SQLITE_DONE) db.Fail("insert");
  }
  db.Exec("COMMIT");
}

inline void LocateSqliteRuns(benchmark::State& state, TSqlite& db, bool nocase) {
  std::vector<std::string> keys;
  for (int i : LookupOrder(kStorageRecords)) {
    const std::string title = ScatteredTitle(i, kStorageRecords);
    keys.push_back(nocase ? LowerCase(title) : title);
  }
  const char* sql = nocase ? "SELECT rowid, date FROM t WHERE title = ? COLLATE NOCASE"
                           : "SELECT rowid, date FROM t WHERE title = ?";
  for (auto _ : state) {
    db.Exec("BEGIN");
    for (const std::string& k : keys) {
      sqlite3_stmt* st = db.Statement(sql);
      db.BindText(st, 1, k);
      if (sqlite3_step(st) != SQLITE_ROW) state.SkipWithError(("not found: " + k).c_str());
      benchmark::DoNotOptimize(sqlite3_column_int64(st, 0));
    }
    db.Exec("COMMIT");
  }
  state.SetItemsProcessed(state.iterations() * kLookups);
}

inline void ScanSqliteRuns(benchmark::State& state, TSqlite& db) {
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
    if (n != kStorageRecords) state.SkipWithError("wrong record count");
  }
  state.SetItemsProcessed(state.iterations() * kStorageRecords);
}

inline void EditMemoSqliteRuns(benchmark::State& state, TSqlite& db, TMemoMaker memoMaker, int edits,
                               TCommit commit) {
  std::vector<int64_t> rowids;
  const std::vector<int> records = EditedRecords(edits);
  for (int i : records) {
    const std::string title = ScatteredTitle(i, kStorageRecords);
    sqlite3_stmt* st = db.Statement("SELECT rowid FROM t WHERE title = ?");
    db.BindText(st, 1, title);
    if (sqlite3_step(st) != SQLITE_ROW) throw std::runtime_error("missing " + title);
    rowids.push_back(sqlite3_column_int64(st, 0));
  }
  const TEditMemos memos(records, memoMaker);
  static int64_t runs = 0;  // of the program's one filled SQLite table
  for (auto _ : state) {
    const std::vector<std::string>& memo = memos.ForRun(runs++);
    if (commit == TCommit::kOneBatch) db.Exec("BEGIN");
    for (size_t j = 0; j < rowids.size(); ++j) {
      sqlite3_stmt* st = db.Statement("UPDATE t SET memo = ? WHERE rowid = ?");
      db.BindText(st, 1, memo[j]);
      sqlite3_bind_int64(st, 2, rowids[j]);
      if (sqlite3_step(st) != SQLITE_DONE) db.Fail("update");
    }
    if (commit == TCommit::kOneBatch) db.Exec("COMMIT");
  }
  state.SetItemsProcessed(state.iterations() * edits);
}

// ---- registration ----------------------------------------------------------

// A program's edit workload, on its engine's table or on SQLite's.
using TEditBench = void (*)(benchmark::State& state, int edits, TCommit commit);

// Registers the workloads that tell what committing costs, for the engine
// (benchmark names ending in "/<engine>") and for SQLite: post_each_commit
// and post_one_batch, kSingleCommitEdits edits each, one run per repetition.
inline void RegisterCommitWorkloads(const std::string& engine, TEditBench engineBench, TEditBench sqliteBench) {
  const std::pair<const char*, TCommit> workloads[] = {{"post_each_commit", TCommit::kEachPost},
                                                       {"post_one_batch", TCommit::kOneBatch}};
  const std::pair<std::string, TEditBench> sides[] = {{engine, engineBench}, {"sqlite", sqliteBench}};
  for (const auto& [workload, commit] : workloads)
    for (const auto& [suffix, bench] : sides)
      benchmark::RegisterBenchmark((workload + ("/" + suffix)).c_str(), bench, kSingleCommitEdits, commit)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime()
          ->Iterations(1);
}

}  // namespace gl::bench
