// src/app/update: the update without widgets: generations from the registry,
// the driver (this file), the transfer rules, and the ports through which it
// reaches the windows, processes and tables. The viewer and gltool drive it.
//
// The update: merges the issue's three tables into every installed database
// generation, in the run's fixed order.
//
// One run: hourglass on; end the processes "Gld0401.exe" and "Zidu2002.exe";
// then per generation
//   1. presence test (registry probe, data folder into Edit3, open test) -
//      any failure skips the generation silently;
//   2. running-copy test (database generations): when the generation's
//      program window exists, show a message, close the window that started
//      the run and stop at once;
//   3. close the browser tables, open source and target tables;
//   4. the passes and, for database generations, the issue record;
//   5. close the tables, reopen the browser tables;
//   6. main-window run: show the generation as completed;
// and at the end restore the cursor (direct run: report success, close the
// splash window and start "uninstal.exe" from the current directory).
//
// Each pass walks one issue table from its first record, with the progress bar
// from 0 to the record count (PC cheat passes, Base2001's flag reset) or to
// the record count - 1 (the others). Moving past the last record leaves the
// cursor on it, so the passes with the larger maximum handle their last record
// a second time; the transfer rules make that repetition change nothing.
#pragma once

#include <string>
#include <vector>

#include "app/update/generations.h"
#include "app/update/ports.h"
#include "app/update/transfer.h"

namespace gl::app::update {

// Counts of one pass, one per source record (the repeated handling of the
// last record is not counted).
struct PassSummary {
  int updated = 0;
  int appended = 0;
  int unchanged = 0;
  int skippedByGuard = 0;

  void Count(Outcome outcome);
  int Total() const { return updated + appended + unchanged + skippedByGuard; }
  bool operator==(const PassSummary&) const = default;
};

enum class GenerationStatus {
  kNotInstalled,     // the registry probe failed
  kNoDatabaseFile,   // no "gamelore.edb" in the data folder
  kOpenTestFailed,   // the generation's table could not be opened
  kProgramRunning,   // its program's window exists; the run stopped here
  kUpdated,
  kStopped,          // a table engine failed after the presence test; the run stopped here
};

// "not installed", "no database file", "open test failed", "program running",
// "updated", "stopped by an error": for printed summaries.
const char* StatusName(GenerationStatus status);

struct GenerationSummary {
  const Generation* generation = nullptr;
  GenerationStatus status = GenerationStatus::kNotInstalled;
  std::string dataFolder;  // empty when the probe failed
  // kOpenTestFailed, kStopped: the failure's message (Windows-1252), which
  // names what went wrong (see ExplainOpenTestFailure for the open test).
  std::string failure;
  PassSummary pcCheats;
  PassSummary walkthroughs;   // not for Base2001
  PassSummary consoleCheats;  // not for Base2001
  bool issueRecordAppended = false;  // database generations: false = found and set to "Yes" again
  int flagsReset = 0;                // Base2001: records whose "Flag" went from "2" to "1"
  int newListRecords = 0;            // Base2001: records written to "new.mti"
};

struct RunResult {
  RunKind run = RunKind::kMainWindow;
  // A generation's program was running: the run ended there, without its
  // end-of-run step.
  bool stoppedByRunningProgram = false;
  // Every generation the run reached, in the run's order.
  std::vector<GenerationSummary> generations;
};

struct UpdatePorts {
  Registry& registry;
  Processes& processes;
  Windows& windows;
  Shell& shell;
  FileSystem& files;
  Tables& tables;
  BrowserTables& browsers;
  UpdateView& view;
  Clock& clock;
};

class UpdateDriver {
 public:
  UpdateDriver(UpdatePorts ports, UpdateSettings settings);

  // One run. A failure of a table engine after a generation's presence test
  // propagates: the run stops there, after the generation's tables have been
  // closed, the browser tables reopened where possible and the cursor
  // restored.
  RunResult Run(RunKind run);
  // The generations the last run reached so far, also when it stopped with a
  // failure; the generation it stopped in has status kStopped.
  const RunResult& LastRun() const { return result_; }

 private:
  // False when the run has to stop (the generation's program is running).
  bool HandleGeneration(const Generation& generation, GenerationSummary& summary);
  bool PresenceTest(const Generation& generation, GenerationSummary& summary);
  void UpdateDatabaseGeneration(const Generation& generation, GenerationSummary& summary);
  void UpdateTableSetGeneration(const Generation& generation, GenerationSummary& summary);
  void UpdateBase2001(const Generation& generation, GenerationSummary& summary);
  void EndOfRun();

  UpdatePorts ports_;
  UpdateSettings settings_;
  RunKind run_ = RunKind::kMainWindow;
  double today_ = 0;
  RunResult result_;
};

// The running-copy message for a generation's year.
std::string RunningProgramMessage(int year);

}  // namespace gl::app::update
