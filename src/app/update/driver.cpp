#include "app/update/driver.h"

#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>

#include "app/update/repair_hint.h"
#include "dataset/errors.h"
#include "journal/batch.h"
#include "journal/journal.h"

namespace gl::app::update {
namespace {

using TablePtr = std::shared_ptr<TDataSet>;

constexpr const char* kWindowClass = "TApplication";
constexpr const char* kDatabaseFile = "gamelore.edb";
constexpr const char* kDoneMessage = "Gamelore-DataBase successfully updated";
constexpr const char* kUninstaller = "uninstal.exe";

enum class Maximum { kRecordCount, kRecordCountMinusOne };

// Walks `source` from its first record; `handle(counted)` deals with the
// current record, `counted` false for the repeated handling of the last one.
void WalkPass(TDataSet& source, Maximum rule, UpdateView& view, const std::function<void(bool counted)>& handle) {
  const int count = source.RecordCount();
  if (count == 0) return;
  source.First();
  const int maximum = rule == Maximum::kRecordCount ? count : count - 1;
  view.SetProgressRange(0, maximum);
  for (int position = 0; position <= maximum; ++position) {
    view.SetProgressPosition(position);
    handle(position < count);
    source.Next();
  }
}

using Rule = Outcome (*)(const TransferContext&, TDataSet&, TDataSet&);

PassSummary TransferPass(const TransferContext& context, TDataSet& source, TDataSet& target, Maximum rule,
                         UpdateView& view, Rule transfer) {
  PassSummary summary;
  WalkPass(source, rule, view, [&](bool counted) {
    Outcome outcome = transfer(context, source, target);
    if (counted) summary.Count(outcome);
  });
  return summary;
}

void OpenAll(std::initializer_list<TDataSet*> tables) {
  for (TDataSet* t : tables) t->Open();
}

// A failure that stopped the run inside a generation, whose changes were
// rolled back.
class EGenerationRolledBack : public EDatabaseError {
 public:
  using EDatabaseError::EDatabaseError;
};

// The tables of a generation's run, for the command that repairs the one a
// failure is about: an .mti table by its structure file, any other one as a
// table of the generation's database file.
std::vector<RepairTarget> RepairTargets(const std::vector<TablePtr*>& tables, const std::string& databaseFile) {
  std::vector<RepairTarget> targets;
  for (TablePtr* t : tables) {
    if (!*t) continue;
    const std::string& name = (*t)->TableName();
    RepairTarget target{(*t)->Name(), "", "", ""};
    const bool mti = name.size() > 4 && (name.compare(name.size() - 4, 4, ".mti") == 0 ||
                                         name.compare(name.size() - 4, 4, ".MTI") == 0);
    if (mti) target.mtiPath = name;
    else {
      target.edbFile = databaseFile;
      target.edbTable = name;
    }
    targets.push_back(std::move(target));
  }
  return targets;
}

// Runs `work` (which opens the generation's tables and runs its passes), then
// closes `tables` in their order; all of it is one batch of the journal, so
// the generation's files change as one: its commit point is after the
// tables are closed. When anything fails, the tables are closed all the same,
// the generation is rolled back to its state before the run, `reopen` is
// tried, and the failure goes on with a message that says so. `tables` point
// at the variables `work` fills, in closing order.
void WithGenerationTables(const Generation& g, const std::vector<TablePtr*>& tables, const std::string& databaseFile,
                          const std::function<void()>& work, const std::function<void()>& reopen) {
  try {
    journal::TBatch batch;
    try {
      work();
      for (TablePtr* t : tables) {
        if (*t) (*t)->Close();
      }
      batch.Commit();
    } catch (...) {
      for (TablePtr* t : tables) {
        try {
          if (*t) (*t)->Close();
        } catch (const std::exception&) {
        }
      }
      throw;  // leaving the batch rolls the generation back
    }
  } catch (const journal::ECommitUnconfirmed& e) {
    // Past the commit point: the generation was updated, not undone.
    try {
      reopen();
    } catch (const std::exception&) {
    }
    throw EDatabaseError(std::string(e.what()) + "\nThe update of Gamelore-DataBase " + std::to_string(g.year) + " (" +
                         g.key + ") was made, but the disk reported an error: check it before going on.");
  } catch (const std::exception& e) {
    try {
      reopen();
    } catch (const std::exception&) {
    }
    throw EGenerationRolledBack(WithRepairCommand(e.what(), RepairTargets(tables, databaseFile)) +
                                "\nThe update of Gamelore-DataBase " + std::to_string(g.year) +
                                " (" + g.key + ") was undone: its tables are as they were before this run (a change that could not be undone at once is undone when they are next opened).");
  } catch (...) {
    try {
      reopen();
    } catch (const std::exception&) {
    }
    throw;
  }
  reopen();
}

}  // namespace

void PassSummary::Count(Outcome outcome) {
  switch (outcome) {
    case Outcome::kUpdated: ++updated; break;
    case Outcome::kAppended: ++appended; break;
    case Outcome::kUnchanged: ++unchanged; break;
    case Outcome::kSkippedByGuard: ++skippedByGuard; break;
  }
}

const char* StatusName(GenerationStatus status) {
  switch (status) {
    case GenerationStatus::kNotInstalled: return "not installed";
    case GenerationStatus::kNoDatabaseFile: return "no database file";
    case GenerationStatus::kOpenTestFailed: return "open test failed";
    case GenerationStatus::kProgramRunning: return "program running";
    case GenerationStatus::kUpdated: return "updated";
    case GenerationStatus::kStopped: return "stopped by an error";
  }
  return "";
}

std::string RunningProgramMessage(int year) {
  return "Please CLOSE your Copy of Gamelore-DataBase " + std::to_string(year) +
         "\r\nthen come back and try again Update your GameloreBase!";
}

UpdateDriver::UpdateDriver(UpdatePorts ports, UpdateSettings settings)
    : ports_(ports), settings_(std::move(settings)) {}

RunResult UpdateDriver::Run(RunKind run) {
  run_ = run;
  RunResult& result = result_;
  result = RunResult{};
  result.run = run;
  UpdateView& view = ports_.view;
  view.SetBusy(true);
  try {
    today_ = ports_.clock.Today();
    ports_.processes.TerminateAll("Gld0401.exe");
    ports_.processes.TerminateAll("Zidu2002.exe");
    if (run == RunKind::kDirect) view.ShowProgressBar();
    for (const Generation* g : RunOrder(run)) {
      result.generations.push_back({});
      GenerationSummary& summary = result.generations.back();
      summary.generation = g;
      if (!HandleGeneration(*g, summary)) {
        // The user is asked to close the program and try again; the window
        // that started the run closes, which ends this program too.
        result.stoppedByRunningProgram = true;
        return result;
      }
    }
  } catch (const std::exception& e) {
    if (!result.generations.empty()) {
      result.generations.back().status = GenerationStatus::kStopped;
      result.generations.back().failure = e.what();
    }
    view.SetBusy(false);
    throw;
  } catch (...) {
    if (!result.generations.empty()) result.generations.back().status = GenerationStatus::kStopped;
    view.SetBusy(false);
    throw;
  }
  EndOfRun();
  return result;
}

void UpdateDriver::EndOfRun() {
  UpdateView& view = ports_.view;
  if (run_ == RunKind::kMainWindow) {
    view.SetBusy(false);
    return;
  }
  view.ShowMessage(kDoneMessage);
  view.SetBusy(false);
  view.CloseStartingWindow();
  ports_.shell.Open(kUninstaller);
}

bool UpdateDriver::HandleGeneration(const Generation& g, GenerationSummary& summary) {
  if (!PresenceTest(g, summary)) return true;
  if (g.IsDatabase() && ports_.windows.TopLevelWindowExists(kWindowClass, g.windowTitle)) {
    summary.status = GenerationStatus::kProgramRunning;
    ports_.view.ShowMessage(RunningProgramMessage(g.year));
    ports_.view.CloseStartingWindow();
    return false;
  }
  switch (g.family) {
    case RuleFamily::kBase2001: UpdateBase2001(g, summary); break;
    case RuleFamily::kZidu2002:
    case RuleFamily::kZidu20022: UpdateTableSetGeneration(g, summary); break;
    case RuleFamily::kBasic:
    case RuleFamily::kDated: UpdateDatabaseGeneration(g, summary); break;
  }
  summary.status = GenerationStatus::kUpdated;
  // Base2003 shows " Succsessful " like every other generation, also when it
  // is the only one completed.
  if (run_ == RunKind::kMainWindow) ports_.view.ShowGenerationCompleted(g.tickImage);
  return true;
}

bool UpdateDriver::PresenceTest(const Generation& g, GenerationSummary& summary) {
  try {
    auto probe = Probe(ports_.registry, g);
    if (!probe) return false;
    summary.dataFolder = DataFolder(g, *probe);
    ports_.view.SetWorkProcessText(summary.dataFolder);
    summary.status = GenerationStatus::kOpenTestFailed;
    TablePtr table;
    if (g.IsDatabase()) {
      // Opening a container that does not exist would create an empty one in
      // the user's folder; a generation without its database is skipped.
      const std::string file = summary.dataFolder + kDatabaseFile;
      if (!ports_.files.FileExists(file)) {
        summary.status = GenerationStatus::kNoDatabaseFile;
        return false;
      }
      table = ports_.tables.EdbTable("update", file, "update", settings_.databasePassword);
    } else if (g.family == RuleFamily::kBase2001) {
      table = ports_.tables.MtiTable("tabelle3", summary.dataFolder + "new.mti");
    } else {
      table = ports_.tables.MtiTable("tabelle7", summary.dataFolder + "konsole.mti");
    }
    table->Open();
    table->Close();
    return true;
  } catch (const std::exception& e) {
    // Skipped all the same; the message is kept for summaries.
    RepairTarget target{"", "", summary.dataFolder + kDatabaseFile, "update"};
    if (g.family == RuleFamily::kBase2001) target = {"tabelle3", summary.dataFolder + "new.mti", "", ""};
    else if (!g.IsDatabase()) target = {"tabelle7", summary.dataFolder + "konsole.mti", "", ""};
    summary.failure = WithRepairCommand(e.what(), {target});
    return false;
  }
}

void UpdateDriver::UpdateDatabaseGeneration(const Generation& g, GenerationSummary& summary) {
  const std::string file = summary.dataFolder + kDatabaseFile;
  const std::string& password = settings_.databasePassword;
  const std::string walks = settings_.programFolder + "walks.mti";
  const std::string kons = settings_.programFolder + "kons.mti";
  BrowserTables& browsers = ports_.browsers;
  update::Tables& tables = ports_.tables;
  UpdateView& view = ports_.view;
  const MatchOptions options = MatchOptionsFor(g, run_);
  const TransferContext context{g, options.titles, today_};

  TablePtr cTable, wTable, kTable, update, tabelle2, tabelle4, tabelle5;
  WithGenerationTables(
      g, {&cTable, &wTable, &kTable, &update, &tabelle2, &tabelle4, &tabelle5}, file,
      [&] {
        browsers.ClosePcBrowser();
        browsers.CloseWalkAndConsoleBrowsers();
        cTable = tables.EdbTable("CTable", file, "cheat", password);
        tabelle2 = tables.MtiTable("tabelle2", settings_.programFolder + "news.mti");
        wTable = tables.EdbTable("wTable", file, "walk", password);
        tabelle4 = tables.MtiTable("tabelle4", walks);
        kTable = tables.EdbTable("kTable", file, "konsole", password);
        tabelle5 = tables.MtiTable("tabelle5", kons);
        update = tables.EdbTable("update", file, "update", password);
        OpenAll({cTable.get(), tabelle2.get(), wTable.get(), tabelle4.get(), kTable.get(), tabelle5.get(),
                 update.get()});
        summary.pcCheats = TransferPass(context, *tabelle2, *cTable, Maximum::kRecordCount, view, TransferPcCheat);
        summary.walkthroughs =
            TransferPass(context, *tabelle4, *wTable, Maximum::kRecordCountMinusOne, view, TransferWalkthrough);
        summary.consoleCheats =
            TransferPass(context, *tabelle5, *kTable, Maximum::kRecordCountMinusOne, view, TransferConsoleCheat);
        summary.issueRecordAppended = WriteIssueRecord(*update, settings_.issueName, options.issueRecord);
      },
      [&] {
        browsers.ReopenPcBrowser();
        browsers.ReopenWalkAndConsoleBrowsers(walks, kons);
      });
}

void UpdateDriver::UpdateTableSetGeneration(const Generation& g, GenerationSummary& summary) {
  const std::string walks = settings_.programFolder + "walks.mti";
  const std::string kons = settings_.programFolder + "kons.mti";
  BrowserTables& browsers = ports_.browsers;
  update::Tables& tables = ports_.tables;
  UpdateView& view = ports_.view;
  const TransferContext context{g, MatchOptionsFor(g, run_).titles, today_};

  TablePtr tabelle1, tabelle2, tabelle4, tabelle5, tabelle6, tabelle7;
  WithGenerationTables(
      g, {&tabelle1, &tabelle2, &tabelle4, &tabelle5, &tabelle6, &tabelle7}, "",
      [&] {
        browsers.ClosePcBrowser();
        browsers.CloseWalkAndConsoleBrowsers();
        tabelle1 = tables.MtiTable("tabelle1", summary.dataFolder + "cheat.mti");
        tabelle2 = tables.MtiTable("tabelle2", settings_.programFolder + "news.mti");
        tabelle4 = tables.MtiTable("tabelle4", walks);
        tabelle5 = tables.MtiTable("tabelle5", kons);
        tabelle6 = tables.MtiTable("tabelle6", summary.dataFolder + "walk.mti");
        tabelle7 = tables.MtiTable("tabelle7", summary.dataFolder + "konsole.mti");
        OpenAll({tabelle1.get(), tabelle2.get(), tabelle4.get(), tabelle5.get(), tabelle6.get(), tabelle7.get()});
        summary.pcCheats = TransferPass(context, *tabelle2, *tabelle1, Maximum::kRecordCount, view, TransferPcCheat);
        summary.walkthroughs =
            TransferPass(context, *tabelle4, *tabelle6, Maximum::kRecordCountMinusOne, view, TransferWalkthrough);
        summary.consoleCheats =
            TransferPass(context, *tabelle5, *tabelle7, Maximum::kRecordCountMinusOne, view, TransferConsoleCheat);
      },
      [&] {
        browsers.ReopenPcBrowser();
        browsers.ReopenWalkAndConsoleBrowsers(walks, kons);
      });
}

void UpdateDriver::UpdateBase2001(const Generation& g, GenerationSummary& summary) {
  BrowserTables& browsers = ports_.browsers;
  update::Tables& tables = ports_.tables;
  UpdateView& view = ports_.view;
  const TransferContext context{g, MatchOptionsFor(g, run_).titles, today_};

  TablePtr tabelle1, tabelle2, tabelle3;
  WithGenerationTables(
      g, {&tabelle1, &tabelle2, &tabelle3}, "",
      [&] {
        // The walkthrough and console browsers stay open: this generation
        // has PC cheats only.
        browsers.ClosePcBrowser();
        tabelle1 = tables.MtiTable("tabelle1", summary.dataFolder + "cheat.mti");
        tabelle2 = tables.MtiTable("tabelle2", settings_.programFolder + "news.mti");
        tabelle3 = tables.MtiTable("tabelle3", summary.dataFolder + "new.mti");
        OpenAll({tabelle1.get(), tabelle2.get(), tabelle3.get()});
        // The marks of the previous update go first, so "2" always marks the
        // latest one.
        WalkPass(*tabelle1, Maximum::kRecordCount, view, [&](bool counted) {
          if (ResetFlag(*tabelle1) && counted) ++summary.flagsReset;
        });
        summary.pcCheats = TransferPass(context, *tabelle2, *tabelle1, Maximum::kRecordCount, view, TransferPcCheat);
        // "new.mti" lists exactly the issue's PC cheats, rebuilt every time.
        tables.EmptyTable(*tabelle3);
        WalkPass(*tabelle2, Maximum::kRecordCountMinusOne, view, [&](bool) {
          AppendToNewList(*tabelle2, *tabelle3);
          ++summary.newListRecords;
        });
      },
      [&] { browsers.ReopenPcBrowser(); });
}

}  // namespace gl::app::update
