// A console reporter that also keeps the best real time per run of every
// benchmark named "<workload>/<engine>" (with the syncs of that run, where
// the benchmark counts them) and, after the runs, prints per workload the
// engine's time, SQLite's time, their ratio and the goal.
//
// With GL_BENCH_RESULTS set to a file, every benchmark's best time and syncs
// are also appended to it, one tab-separated line each: program, benchmark,
// ms per run, syncs per run, KiB written to journal files per run ("-" where
// not counted). scripts/run-benchmarks joins the lines of a build with the
// journal and one without into the table of the journal's cost.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "bench_support.h"
#include "journal/journal.h"

namespace gl::bench {

struct TRatioWorkload {
  std::string name;
  double goal;  // the engine's time at most this many times SQLite's; 0 = none
};

class TRatioReporter : public benchmark::ConsoleReporter {
 public:
  // program: the program's name in the results file; engine: the benchmark
  // name suffix of the measured engine ("edb", "mti"); workloads: the rows
  // of the ratio table (none: no table).
  TRatioReporter(std::string program, std::string engine, std::vector<TRatioWorkload> workloads)
      : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular),
        program_(std::move(program)),
        engine_(std::move(engine)),
        workloads_(std::move(workloads)) {}

  // Runs the registered benchmarks. First says where their files go (the
  // folder `dir` returns, made on first use), whether this build journals
  // the engines' writes and, for a program measured against SQLite, how the
  // peer is set (`sqlitePeer`; nullptr: no peer); `setUp` runs just before
  // the benchmarks. False, after printing what stopped them, when one of
  // these steps threw.
  bool RunBenchmarks(const std::function<const TBenchDir&()>& dir, const char* sqlitePeer,
                     const std::function<void()>& setUp = {}) {
    try {
      dir().PrintPlace(program_.c_str());
      std::printf("%s: engine writes journalled: %s\n", program_.c_str(),
                  journal::kJournalEnabled ? "yes" : "no (a build that measures the journal's cost)");
      if (sqlitePeer) std::printf("%s: SQLite peer: %s\n", program_.c_str(), sqlitePeer);
      std::fflush(stdout);
      if (setUp) setUp();
      benchmark::RunSpecifiedBenchmarks(this);
      return true;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s: %s\n", program_.c_str(), e.what());
      return false;
    }
  }

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
      TBest b;
      b.ms = r.GetAdjustedRealTime() * benchmark::GetTimeUnitMultiplier(benchmark::kMillisecond) /
             benchmark::GetTimeUnitMultiplier(r.time_unit);
      if (auto s = r.counters.find("syncs"); s != r.counters.end()) b.syncs = s->second.value;
      if (auto k = r.counters.find("journal_kb"); k != r.counters.end()) b.journalKb = k->second.value;
      auto [it, added] = best_.emplace(r.run_name.function_name, b);
      if (!added && b.ms < it->second.ms) it->second = b;
    }
  }

  void PrintRatios() const {
    bool head = false;
    for (const TRatioWorkload& w : workloads_) {
      auto a = best_.find(w.name + "/" + engine_);
      auto b = best_.find(w.name + "/sqlite");
      if (a == best_.end() || b == best_.end()) continue;
      if (!head) {
        std::printf("\n%-28s %13s %13s %8s %10s  %s\n", "workload", (engine_ + " ms/run").c_str(), "SQLite ms/run",
                    "ratio", "syncs/run", "goal");
        head = true;
      }
      double ratio = a->second.ms / b->second.ms;
      char goal[32] = "-";
      if (w.goal > 0) std::snprintf(goal, sizeof goal, "%s<= %.1f", ratio <= w.goal ? "" : "MISSED ", w.goal);
      std::printf("%-28s %13.2f %13.2f %8.3f %10s  %s\n", w.name.c_str(), a->second.ms, b->second.ms, ratio,
                  Number(a->second.syncs).c_str(), goal);
    }
  }

  // Appends every benchmark's best run to $GL_BENCH_RESULTS, when set.
  void WriteResults() const {
    const char* path = std::getenv("GL_BENCH_RESULTS");
    if (!path || !*path) return;
    std::FILE* f = std::fopen(path, "a");
    if (!f) {
      std::fprintf(stderr, "%s: cannot append to %s\n", program_.c_str(), path);
      return;
    }
    for (const auto& [name, b] : best_)
      std::fprintf(f, "%s\t%s\t%.3f\t%s\t%s\n", program_.c_str(), name.c_str(), b.ms, Number(b.syncs).c_str(),
                   Number(b.journalKb).c_str());
    std::fclose(f);
  }

 private:
  struct TBest {
    double ms = 0;
    double syncs = -1;  // -1: not counted
    double journalKb = -1;
  };

  static std::string Number(double v) {
    if (v < 0) return "-";
    char b[32];
    std::snprintf(b, sizeof b, "%.1f", v);
    return b;
  }

  std::string program_;
  std::string engine_;
  std::vector<TRatioWorkload> workloads_;
  std::map<std::string, TBest> best_;
};

}  // namespace gl::bench
