/*
 * Tests UpdateDriver against the fakes gathered in World. Each test installs or registers
 * generations, fills the issue tables (News, Walks, Kons), runs the driver in main-window or
 * direct mode, and checks the event log, the view's ticks, ranges and positions, the stored
 * records and the per-generation summaries of RunResult. The helpers below build issue records and
 * pick events out of the log, so assertions can target the order of table opens, closes and
 * browser events.
 */
#include "app/update/driver.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "app/update/fakes.h"

namespace gl::app::update::test {
namespace {

// Existing destination records use kJan and issue records use kDec.
const double kJan = Day(2023, 1, 1);
const double kDec = Day(2023, 12, 1);

// Entry stores its date as a DateTime variant, while the tests give ADate of existing records as a
// plain double.
TVariant Dt(double d) { return TVariant::DateTime(d); }

// The default text "issue text" is what Zidu2002TablesAndOrder expects in the updated walkthrough.
Values Entry(const char* title, double date, const char* text = "issue text") {
  return {{"Titel", title}, {"Text", text}, {"Date", Dt(date)}, {"Seite", "S"}};
}

// An issue record for the console table: the Entry fields plus System and an art of "Cheat".
Values ConsoleEntry(const char* title, const char* system, double date) {
  Values v = Entry(title, date);
  v.push_back({"System", system});
  v.push_back({"art", "Cheat"});
  return v;
}

// Position of the first event equal to `event`, or -1.
long IndexOf(const EventLog& log, const std::string& event) {
  auto it = std::find(log.begin(), log.end(), event);
  // std::find compares whole event strings, so a prefix is not enough for a match.
  return it == log.end() ? -1 : it - log.begin();
}

EventLog TablesAndBrowsers(const EventLog& log) {
  EventLog out;
  for (const auto& e : log) {
    // rfind(x, 0) == 0 is a prefix test. "completed" has no trailing space, so it also matches the
    // "completed " event of a generation with no tick image; busy, progress and message events are
    // dropped.
    if (e.rfind("open ", 0) == 0 || e.rfind("close ", 0) == 0 || e.rfind("browser ", 0) == 0 ||
        e.rfind("empty ", 0) == 0 || e.rfind("completed", 0) == 0)
      out.push_back(e);
  }
  return out;
}

const GenerationSummary& SummaryOf(const RunResult& r, const std::string& key) {
  for (const auto& s : r.generations) {
    if (s.generation->key == key) return s;
  }
  // Throwing keeps a test from holding a reference to nothing when the key did not appear in the
  // run.
  throw std::out_of_range(key);
}

TEST(UpdateRun, NothingInstalledMainWindow) {
  World w;
  RunResult r = w.Run(RunKind::kMainWindow);
  // With nothing installed, only the busy cursor and the two terminate calls are logged, and no
  // table is requested.
  EXPECT_EQ(w.log, (EventLog{"busy on", "terminate Gld0401.exe", "terminate Zidu2002.exe", "busy off"}));
  EXPECT_TRUE(w.tables.requests.empty());
  EXPECT_FALSE(r.stoppedByRunningProgram);
  ASSERT_EQ(r.generations.size(), 24u);
  for (const auto& s : r.generations) EXPECT_EQ(s.status, GenerationStatus::kNotInstalled);
  // The list of 24 generations ends with Base2003, so the driver's order is not by year.
  EXPECT_EQ(r.generations.back().generation->key, std::string("Base2003"));
}

TEST(UpdateRun, NothingInstalledDirect) {
  World w;
  w.Run(RunKind::kDirect);
  // A direct run adds the progress bar, the success message, closing the window and starting
  // uninstal.exe, all after an empty run too.
  EXPECT_EQ(w.log, (EventLog{"busy on", "terminate Gld0401.exe", "terminate Zidu2002.exe", "progress bar shown",
                             "message Gamelore-DataBase successfully updated", "busy off", "close window",
                             "shell uninstal.exe"}));
}

TEST(UpdateRun, DatabaseGenerationSequence) {
  World w;
  w.Install("Base2008", "/g08/");
  w.News().Add(Entry("Doom", kDec));
  RunResult r = w.Run(RunKind::kMainWindow);
  // The fake names an edb table as "<container file>|<table name>".
  const std::string db = "/g08/gamelore.edb|";
  // First the open test (update opened and closed), then both browsers closed, then each
  // destination table opened beside its issue table with update last, then closes in the same
  // order, then browsers reopened and the tick.
  EXPECT_EQ(TablesAndBrowsers(w.log),
            (EventLog{"open " + db + "update", "close " + db + "update",  // open test
                      "browser close Table1", "browser close tabelle4 tabelle5",
                      "open " + db + "cheat", "open /prog/news.mti", "open " + db + "walk", "open /prog/walks.mti",
                      "open " + db + "konsole", "open /prog/kons.mti", "open " + db + "update",
                      "close " + db + "cheat", "close " + db + "walk", "close " + db + "konsole",
                      "close " + db + "update", "close /prog/news.mti", "close /prog/walks.mti",
                      "close /prog/kons.mti", "browser open Table1",
                      "browser open /prog/walks.mti /prog/kons.mti", "completed Image19"}));
  // Every open used the one password.
  EXPECT_EQ(w.tables.passwords, std::set<std::string>{World::kPassword});
  EXPECT_EQ(w.view.workProcess, EventLog{"/g08/"});
  const GenerationSummary& s = SummaryOf(r, "Base2008");
  EXPECT_EQ(s.status, GenerationStatus::kUpdated);
  EXPECT_EQ(s.dataFolder, "/g08/");
  // The 1 sits in the slot that Quake fills in SecondRunChangesNothingButTheIssueRecord, where
  // Doom matches an existing record and lands in the first slot instead.
  EXPECT_EQ(s.pcCheats, (PassSummary{0, 1, 0, 0}));
  EXPECT_TRUE(s.issueRecordAppended);
  TestTable& update = w.Edb("/g08/", "update");
  ASSERT_EQ(update.StoredCount(), 1u);
  EXPECT_EQ(update.Text(0, "Issue"), "Gamelore 12/2023");
  EXPECT_EQ(update.Text(0, "Ok"), "Yes");
  EXPECT_FALSE(w.view.busy);
}

TEST(UpdateRun, Base2005ThenBase2010WithTheirTicks) {
  World w;
  w.Install("Base2010", "/g10/");
  w.Install("Base2005", "/g05/");
  w.News().Add(Entry("Doom", kDec));
  RunResult r = w.Run(RunKind::kMainWindow);
  const long first = IndexOf(w.log, "open /g05/gamelore.edb|cheat");
  const long second = IndexOf(w.log, "open /g10/gamelore.edb|cheat");
  ASSERT_GE(first, 0);
  // Base2010 was installed first, yet Base2005 is updated first: the order follows the driver's
  // generation list, not the install order.
  EXPECT_GT(second, first);
  EXPECT_EQ(w.view.ticks, (EventLog{"Image15", "Image21"}));
  EXPECT_EQ(w.view.workProcess, (EventLog{"/g05/", "/g10/"}));
  EXPECT_EQ(w.Edb("/g05/", "cheat").StoredCount(), 1u);
  EXPECT_EQ(w.Edb("/g10/", "cheat").StoredCount(), 1u);
  EXPECT_EQ(SummaryOf(r, "Base2005").status, GenerationStatus::kUpdated);
  EXPECT_EQ(w.log.back(), "busy off");
}

TEST(UpdateRun, Base2003CompletesWithItsTick) {
  World w;
  w.Install("Base2003", "/g03/");
  w.Run(RunKind::kMainWindow);
  EXPECT_EQ(w.view.ticks, EventLog{"Image13"});
  // Base2003 completes with no issue records at all, and the busy cursor goes on and off once.
  EXPECT_EQ(Only(w.log, "busy"), (EventLog{"busy on", "busy off"}));
}

TEST(UpdateRun, RunningDatabaseProgramStopsTheRun) {
  struct Case {
    const char* running;   // generation whose window exists
    const char* title;     // the window's title
    int messageYear;
    std::vector<std::string> updatedBefore;  // ticks shown before the stop
  };
  // In the second case Base2005, Base2010 and Base2011 tick before Base2003 stops the run, so
  // Base2003 is reached last; the message year drops the title's " v1.o".
  const Case cases[] = {
      {"Base2010", "Gamelore-DataBase 2010", 2010, {"Image15"}},
      {"Base2003", "Gamelore-DataBase 2003 v1.o", 2003, {"Image15", "Image21", "Image22"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.running);
    World w;
    for (const char* key : {"Base2005", "Base2010", "Base2011", "Base2003"}) w.Install(key, std::string("/") + key + "/");
    // A window is matched by both its class and its title.
    w.windows.windows.insert({"TApplication", c.title});
    w.News().Add(Entry("Doom", kDec));
    RunResult r = w.Run(RunKind::kMainWindow);
    EXPECT_TRUE(r.stoppedByRunningProgram);
    EXPECT_EQ(r.generations.back().generation->key, std::string(c.running));
    EXPECT_EQ(r.generations.back().status, GenerationStatus::kProgramRunning);
    EXPECT_EQ(w.view.ticks, c.updatedBefore);
    ASSERT_EQ(w.view.messages.size(), 1u);
    EXPECT_EQ(w.view.messages[0], "Please CLOSE your Copy of Gamelore-DataBase " + std::to_string(c.messageYear) +
                                      "\r\nthen come back and try again Update your GameloreBase!");
    EXPECT_EQ(w.log.back(), "close window");
    // The cursor is not reset because the run ends by closing the window.
    EXPECT_TRUE(w.view.busy) << "the program ends with the window";
    EXPECT_EQ(Only(w.log, "shell").size(), 0u);
    const std::string folder = std::string("/") + c.running + "/gamelore.edb|";
    EXPECT_EQ(IndexOf(w.log, "open " + folder + "cheat"), -1) << "the running generation is not touched";
  }
  // Later generations are not even probed.
  World w;
  w.Install("Base2010", "/g10/");
  w.windows.windows.insert({"TApplication", "Gamelore-DataBase 2010"});
  w.Run(RunKind::kDirect);
  EXPECT_EQ(std::count(w.registry.opened.begin(), w.registry.opened.end(), "SOFTWARE\\gamelore\\Base2011"), 0);
  EXPECT_EQ(Only(w.log, "message").size(), 1u);
}

TEST(UpdateRun, OtherWindowTitlesDoNotStop) {
  World w;
  w.Install("Base2003", "/g03/");
  // The stop needs the exact pair: a TApplication without " v1.o" and a TForm1 with it both count
  // as no running program.
  w.windows.windows.insert({"TApplication", "Gamelore-DataBase 2003"});
  w.windows.windows.insert({"TForm1", "Gamelore-DataBase 2003 v1.o"});
  RunResult r = w.Run(RunKind::kMainWindow);
  EXPECT_FALSE(r.stoppedByRunningProgram);
  EXPECT_EQ(w.view.ticks, EventLog{"Image13"});
}

TEST(UpdateRun, MissingDatabaseFileSkipsWithoutTouchingTheFolder) {
  World w;
  // Register records the folder without a database file, unlike Install; the folder still shows in
  // workProcess, but no table request names it.
  w.Register("Base2010", "/g10/");  // registered, but no "gamelore.edb"
  w.Install("Base2012", "/g12/");
  RunResult r = w.Run(RunKind::kMainWindow);
  const GenerationSummary& s = SummaryOf(r, "Base2010");
  EXPECT_EQ(s.status, GenerationStatus::kNoDatabaseFile);
  EXPECT_EQ(s.dataFolder, "/g10/");
  for (const auto& req : w.tables.requests) EXPECT_EQ(req.find("/g10/"), std::string::npos) << req;
  EXPECT_EQ(w.view.workProcess, (EventLog{"/g10/", "/g12/"}));
  EXPECT_EQ(w.view.ticks, EventLog{"Image9"});
  EXPECT_TRUE(w.view.messages.empty());
}

TEST(UpdateRun, FailedOpenTestSkipsSilently) {
  World w;
  w.Install("Base2010", "/g10/");
  // The open test runs before the browsers are closed, so a failure leaves the browsers alone and
  // shows no message or tick.
  w.Edb("/g10/", "update").missing = true;  // wrong password, damaged file, no table
  w.Install("Zidu2002", "/z2/");
  w.Mti("/z2/konsole.mti").missing = true;
  RunResult r = w.Run(RunKind::kMainWindow);
  EXPECT_EQ(SummaryOf(r, "Base2010").status, GenerationStatus::kOpenTestFailed);
  EXPECT_EQ(SummaryOf(r, "Zidu2002").status, GenerationStatus::kOpenTestFailed);
  // The engine's message is kept for reports, though nothing is shown.
  EXPECT_EQ(SummaryOf(r, "Base2010").failure, "update: Table /g10/gamelore.edb|update does not exist");
  EXPECT_EQ(SummaryOf(r, "Zidu2002").failure, "tabelle7: Table /z2/konsole.mti does not exist");
  EXPECT_TRUE(w.view.messages.empty());
  EXPECT_TRUE(Only(w.log, "browser").empty());
  EXPECT_TRUE(w.view.ticks.empty());
}

TEST(UpdateRun, ProgressRulesAndTheRepeatedLastRecord) {
  World w;
  w.Install("Base2010", "/g10/");
  for (const char* t : {"A", "B", "C"}) w.News().Add(Entry(t, kDec));
  for (const char* t : {"W1", "W2"}) w.Walks().Add(Entry(t, kDec));
  w.Kons().Add(ConsoleEntry("K1", "N64", kDec));
  RunResult r = w.Run(RunKind::kMainWindow);
  // The PC pass over 3 records gets range 0..3 and positions 0,1,2,3, four steps because C is
  // handled twice; walkthroughs over 2 records get 0..1 with 0,1; console over 1 record gets 0..0
  // with 0.
  EXPECT_EQ(w.view.ranges, (std::vector<std::pair<int, int>>{{0, 3}, {0, 1}, {0, 0}}));
  EXPECT_EQ(w.view.positions, (std::vector<int>{0, 1, 2, 3, 0, 1, 0}));
  const GenerationSummary& s = SummaryOf(r, "Base2010");
  EXPECT_EQ(s.pcCheats, (PassSummary{0, 3, 0, 0}));
  EXPECT_EQ(s.walkthroughs, (PassSummary{0, 2, 0, 0}));
  EXPECT_EQ(s.consoleCheats, (PassSummary{0, 1, 0, 0}));
  TestTable& cheat = w.Edb("/g10/", "cheat");
  // postCount 3 shows the repeated handling of C does not post again.
  EXPECT_EQ(cheat.StoredCount(), 3u) << "the second handling of C changes nothing";
  EXPECT_EQ(cheat.postCount, 3);
}

TEST(UpdateRun, OneRecordAndEmptyIssueTables) {
  World w;
  w.Install("Base2010", "/g10/");
  w.News().Add(Entry("Only", kDec));
  // Walks stays empty: its pass is skipped and the bar keeps the PC values.
  w.Kons().Add(ConsoleEntry("K1", "N64", kDec));
  w.Run(RunKind::kMainWindow);
  // PC over one record gives 0..1 with positions 0,1; console gives 0..0 with 0; the skipped
  // walkthrough pass adds no range.
  EXPECT_EQ(w.view.ranges, (std::vector<std::pair<int, int>>{{0, 1}, {0, 0}}));
  EXPECT_EQ(w.view.positions, (std::vector<int>{0, 1, 0}));
  EXPECT_EQ(w.Edb("/g10/", "cheat").postCount, 1);
  EXPECT_EQ(w.Edb("/g10/", "walk").StoredCount(), 0u);

  World empty;
  empty.Install("Base2010", "/g10/");
  // With all issue tables empty, no range is set, yet the generation counts as updated.
  RunResult r = empty.Run(RunKind::kMainWindow);
  EXPECT_TRUE(empty.view.ranges.empty());
  EXPECT_EQ(SummaryOf(r, "Base2010").status, GenerationStatus::kUpdated);
  EXPECT_EQ(empty.Edb("/g10/", "update").StoredCount(), 1u) << "the issue record is written all the same";
}

TEST(UpdateRun, TitleCaseByGenerationAndRun) {
  for (RunKind run : {RunKind::kMainWindow, RunKind::kDirect}) {
    World w;
    for (const char* key : {"Base2003", "Base2004", "Base2005"}) {
      const std::string folder = std::string("/") + key + "/";
      w.Install(key, folder);
      // The existing title differs from the issue's "DOOM" only in case.
      w.Edb(folder, "cheat").Add({{"Titel", "Doom"}, {"Text", "old"}, {"ADate", kJan}});
    }
    w.News().Add(Entry("DOOM", kDec));
    RunResult r = w.Run(run);
    const bool direct = run == RunKind::kDirect;
    for (const char* key : {"Base2003", "Base2004", "Base2005"}) {
      // A match (the record is updated in place) is expected in every direct run, but in the main
      // window only for Base2005; Base2003 and Base2004 then append a second record.
      const bool match = direct || std::string(key) == "Base2005";
      SCOPED_TRACE(std::string(key) + (direct ? " direct" : " main"));
      EXPECT_EQ(SummaryOf(r, key).pcCheats, match ? (PassSummary{1, 0, 0, 0}) : (PassSummary{0, 1, 0, 0}));
      EXPECT_EQ(w.Edb(std::string("/") + key + "/", "cheat").StoredCount(), match ? 1u : 2u);
    }
  }
}

TEST(UpdateRun, SecondRunChangesNothingButTheIssueRecord) {
  World w;
  w.Install("Base2015", "/g15/");
  w.Edb("/g15/", "cheat").Add({{"Titel", "Doom"}, {"Text", "old"}, {"ADate", kJan}});
  w.Edb("/g15/", "walk").Add({{"Titel", "Myst"}, {"Text", "old"}, {"ADate", kJan}});
  w.News().Add(Entry("Doom", kDec));
  w.News().Add(Entry("Quake", kDec));
  w.Walks().Add(Entry("Myst", kDec));
  w.Kons().Add(ConsoleEntry("Tekken", "Playstation", kDec));
  RunResult first = w.Run(RunKind::kDirect);
  EXPECT_EQ(SummaryOf(first, "Base2015").pcCheats, (PassSummary{1, 1, 0, 0}));
  EXPECT_TRUE(SummaryOf(first, "Base2015").issueRecordAppended);

  // A later day for the second run; UponDate must still hold the first run's day.
  w.clock.today = Day(2024, 1, 5);
  RunResult second = w.Run(RunKind::kDirect);
  const GenerationSummary& s = SummaryOf(second, "Base2015");
  // Doom and Quake both exist by now, so no PC cheat is added or updated on the second run.
  EXPECT_EQ(s.pcCheats, (PassSummary{0, 0, 1, 1}));
  EXPECT_EQ(s.consoleCheats, (PassSummary{0, 0, 1, 0}));
  // Walkthroughs have no guard: an updated one is updated again.
  EXPECT_EQ(s.walkthroughs, (PassSummary{1, 0, 0, 0}));
  EXPECT_FALSE(s.issueRecordAppended);
  EXPECT_EQ(w.Edb("/g15/", "update").StoredCount(), 1u);
  EXPECT_EQ(w.Edb("/g15/", "cheat").StoredCount(), 2u);
  // The second run changes the stored System from "Playstation" to "Playstation 1".
  EXPECT_EQ(w.Edb("/g15/", "konsole").Text(0, "System"), "Playstation 1");
  EXPECT_EQ(w.Edb("/g15/", "cheat").At(0, "UponDate").AsFloat(), Day(2023, 12, 24)) << "first run's day";
}

TEST(UpdateRun, Base2001FlagsAndNewList) {
  World w;
  w.Install("Base2001", "/g01/");
  TestTable& cheat = w.Mti("/g01/cheat.mti");
  // Base2001 uses .mti tables; the old record's Flag "2" must become "1", and the two new records
  // get "2".
  cheat.Add({{"Titel", "Old"}, {"Date", Dt(kJan)}, {"Flag", "2"}});
  w.Mti("/g01/new.mti").Add({{"Titel", "Old"}, {"Text", "stale"}});
  w.News().Add(Entry("Doom", kDec, "t1"));
  w.News().Add(Entry("Quake", kDec, "t2"));
  w.Walks().Add(Entry("Myst", kDec));
  RunResult r = w.Run(RunKind::kMainWindow);

  ASSERT_EQ(cheat.StoredCount(), 3u);
  EXPECT_EQ(cheat.Text(0, "Flag"), "1");
  EXPECT_EQ(cheat.Text(1, "Flag"), "2");
  EXPECT_EQ(cheat.Text(2, "Flag"), "2");
  TestTable& newList = w.Mti("/g01/new.mti");
  ASSERT_EQ(newList.StoredCount(), 2u);
  EXPECT_EQ(newList.Text(0, "Titel"), "Doom");
  // new.mti is emptied first, so "Old" is gone and only the issue records remain, with their own
  // texts.
  EXPECT_EQ(newList.Text(0, "Text"), "t1");
  EXPECT_EQ(newList.Text(1, "Titel"), "Quake");
  EXPECT_EQ(newList.Text(1, "Text"), "t2");

  EXPECT_EQ(TablesAndBrowsers(w.log),
            (EventLog{"open /g01/new.mti", "close /g01/new.mti", "browser close Table1", "open /g01/cheat.mti",
                      "open /prog/news.mti", "open /g01/new.mti", "empty /g01/new.mti", "close /g01/cheat.mti",
                      "close /prog/news.mti", "close /g01/new.mti", "browser open Table1", "completed "}));
  // Flag reset over one record, PC cheats over two, new list over two.
  EXPECT_EQ(w.view.ranges, (std::vector<std::pair<int, int>>{{0, 1}, {0, 2}, {0, 1}}));
  const GenerationSummary& s = SummaryOf(r, "Base2001");
  EXPECT_EQ(s.flagsReset, 1);
  EXPECT_EQ(s.newListRecords, 2);
  EXPECT_EQ(s.pcCheats, (PassSummary{0, 2, 0, 0}));
  // Base2001 has no walkthrough pass, so walks.mti sees no post from the run.
  EXPECT_EQ(w.Mti("/prog/walks.mti").postCount, 1) << "only the fixture's own post";
}

TEST(UpdateRun, Base2001EmptyIssueStillClearsTheNewList) {
  World w;
  w.Install("Base2001", "/g01/");
  w.Mti("/g01/new.mti").Add({{"Titel", "Old"}});
  w.Run(RunKind::kMainWindow);
  // The new list is emptied even when there is nothing to add.
  EXPECT_EQ(w.Mti("/g01/new.mti").StoredCount(), 0u);
}

TEST(UpdateRun, Zidu2002TablesAndOrder) {
  World w;
  w.Install("Zidu2002", "/z2/");
  w.Install("Base2008", "/g08/");
  w.Install("Base2009", "/g09/");
  w.Mti("/z2/walk.mti").Add({{"Titel", "Riven"}, {"Text", "old"}});
  w.Walks().Add(Entry("Myst", kJan));
  // Riven exists in walk.mti, so its text is replaced, while Myst is added.
  w.Walks().Add(Entry("Riven", kJan));  // the last walkthrough, matching
  RunResult r = w.Run(RunKind::kMainWindow);
  // Zidu2002 is updated between Base2008 and Base2009.
  EXPECT_EQ(w.view.workProcess, (EventLog{"/g08/", "/z2/", "/g09/"}));
  EXPECT_EQ(w.Mti("/z2/walk.mti").Text(0, "Text"), "issue text");
  EXPECT_EQ(SummaryOf(r, "Zidu2002").walkthroughs, (PassSummary{1, 1, 0, 0}));

  const long begin = IndexOf(w.log, "open /z2/konsole.mti");  // open test
  ASSERT_GE(begin, 0);
  EventLog z(w.log.begin() + begin, w.log.end());
  z = TablesAndBrowsers(z);
  // Keeping the first 19 filtered events from Zidu2002's open test on leaves out the events of
  // Base2009 that follow.
  z.resize(19);
  EXPECT_EQ(z, (EventLog{"open /z2/konsole.mti", "close /z2/konsole.mti", "browser close Table1",
                         "browser close tabelle4 tabelle5", "open /z2/cheat.mti", "open /prog/news.mti",
                         "open /prog/walks.mti", "open /prog/kons.mti", "open /z2/walk.mti", "open /z2/konsole.mti",
                         "close /z2/cheat.mti", "close /prog/news.mti", "close /prog/walks.mti",
                         "close /prog/kons.mti", "close /z2/walk.mti", "close /z2/konsole.mti",
                         "browser open Table1", "browser open /prog/walks.mti /prog/kons.mti", "completed "}));
}

TEST(UpdateRun, DirectRunShowsNoTicksAndEndsWithTheUninstaller) {
  World w;
  w.Install("Base2010", "/g10/");
  w.Install("Zidu20022", "/z22/");
  w.News().Add(Entry("Doom", kDec));
  RunResult r = w.Run(RunKind::kDirect);
  EXPECT_TRUE(w.view.ticks.empty());
  EXPECT_EQ(SummaryOf(r, "Base2010").status, GenerationStatus::kUpdated);
  EXPECT_EQ(SummaryOf(r, "Zidu20022").status, GenerationStatus::kUpdated);
  // Zidu20022 comes before Base2010.
  EXPECT_EQ(w.view.workProcess, (EventLog{"/z22/", "/g10/"}));
  EXPECT_EQ(Only(w.log, "message"), EventLog{"message Gamelore-DataBase successfully updated"});
  EXPECT_EQ(w.log.back(), "shell uninstal.exe");
  EXPECT_EQ(w.log[w.log.size() - 2], "close window");
}

TEST(UpdateRun, EngineErrorClosesTheGenerationAndRestoresTheCursor) {
  World w;
  w.Install("Base2005", "/g05/");
  w.Install("Base2010", "/g10/");
  w.News().Add(Entry("Doom", kDec));
  w.News().Add(Entry("Quake", kDec));
  // The first post succeeds and the second is refused, so Doom is stored and Quake fails.
  w.Edb("/g05/", "cheat").failPostAfter = 1;  // the second record's post is refused
  UpdateSettings settings;
  settings.programFolder = World::kProgram;
  // The driver is built here rather than through w.Run, so that LastRun can be read after the
  // throw.
  UpdateDriver driver(w.Ports(), settings);
  EXPECT_THROW(driver.Run(RunKind::kMainWindow), EDatabaseError);
  // The generations reached so far, for a report: Base2001 ... Base2005.
  const RunResult& reached = driver.LastRun();
  ASSERT_EQ(reached.generations.size(), 3u);
  EXPECT_EQ(reached.generations[1].status, GenerationStatus::kNotInstalled);
  EXPECT_EQ(reached.generations[2].generation->key, std::string("Base2005"));
  EXPECT_EQ(reached.generations[2].status, GenerationStatus::kStopped);
  // The failure starts with the engine's message, followed by the undo notice for the generation.
  EXPECT_EQ(reached.generations[2].failure.rfind("CTable: Write refused\nThe update of Gamelore-DataBase 2005 (Base2005) was undone", 0), 0u)
      << reached.generations[2].failure;
  EXPECT_FALSE(w.view.busy);
  // The fake tables keep what was posted; the real engines roll the
  // generation back (update_system_test).
  EXPECT_EQ(w.Edb("/g05/", "cheat").StoredCount(), 1u);
  // Every table of the stopped generation and the news table are closed, and both browsers are
  // reopened.
  for (const char* t : {"cheat", "walk", "konsole", "update"}) EXPECT_FALSE(w.Edb("/g05/", t).Active()) << t;
  EXPECT_FALSE(w.News().Active());
  EXPECT_EQ(Only(w.log, "browser open"), (EventLog{"browser open Table1", "browser open /prog/walks.mti /prog/kons.mti"}));
  // Base2010's open test never runs after the error.
  EXPECT_EQ(IndexOf(w.log, "open /g10/gamelore.edb|update"), -1) << "the run stops";
  EXPECT_TRUE(w.view.ticks.empty());
}

TEST(UpdateRun, MissingIssueTableIsAnError) {
  World w;
  w.Install("Base2010", "/g10/");
  w.News().missing = true;
  // A missing issue table throws instead of being skipped, with the cursor reset, cheat closed and
  // no uninstaller started.
  EXPECT_THROW(w.Run(RunKind::kDirect), EDatabaseError);
  EXPECT_FALSE(w.view.busy);
  EXPECT_FALSE(w.Edb("/g10/", "cheat").Active());
  EXPECT_TRUE(Only(w.log, "shell").empty());
}

}  // namespace
}  // namespace gl::app::update::test
