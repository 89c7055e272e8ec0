// A console reporter that also keeps the best real time per run of every
// benchmark named "<workload>/<engine>" and, after the runs, prints per
// workload the engine's time, SQLite's time, their ratio and the goal.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace gl::bench {

struct TRatioWorkload {
  std::string name;
  double goal;  // the engine's time at most this many times SQLite's; 0 = none
};

class TRatioReporter : public benchmark::ConsoleReporter {
 public:
  // engine: the benchmark name suffix of the measured engine ("edb", "mti").
  TRatioReporter(std::string engine, std::vector<TRatioWorkload> workloads)
      : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular),
        engine_(std::move(engine)),
        workloads_(std::move(workloads)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
      double ms = r.GetAdjustedRealTime() * benchmark::GetTimeUnitMultiplier(benchmark::kMillisecond) /
                  benchmark::GetTimeUnitMultiplier(r.time_unit);
      auto [it, added] = best_.emplace(r.run_name.function_name, ms);
      if (!added && ms < it->second) it->second = ms;
    }
  }

  void PrintRatios() const {
    std::string head = engine_ + " ms/run";
    std::printf("\n%-28s %13s %13s %8s  %s\n", "workload", head.c_str(), "SQLite ms/run", "ratio", "goal");
    for (const TRatioWorkload& w : workloads_) {
      auto a = best_.find(w.name + "/" + engine_);
      auto b = best_.find(w.name + "/sqlite");
      if (a == best_.end() || b == best_.end()) continue;
      double ratio = a->second / b->second;
      char goal[32] = "-";
      if (w.goal > 0) std::snprintf(goal, sizeof goal, "%s<= %.1f", ratio <= w.goal ? "" : "MISSED ", w.goal);
      std::printf("%-28s %13.2f %13.2f %8.3f  %s\n", w.name.c_str(), a->second, b->second, ratio, goal);
    }
  }

 private:
  std::string engine_;
  std::vector<TRatioWorkload> workloads_;
  std::map<std::string, double> best_;
};

}  // namespace gl::bench
