// The update in the windows: the splash and main-window probes on the real
// controls, and runs started from the Update and Direct Update buttons over
// real .mti generations and a hive file.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QSignalSpy>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <variant>

#include "app/app_fixture.h"
#include "app/controls.h"
#include "app/db_controls.h"
#include "app/main_form.h"
#include "app/splash_form.h"
#include "app/update/demo_generations.h"
#include "app/update/driver.h"
#include "app/update/fakes.h"
#include "app/update/system_ports.h"
#include "app/update_runner.h"
#include "dataset/datetime.h"
#include "support/test_support.h"

namespace gl::app {
namespace {

namespace fs = std::filesystem;
using update::test::FakeRegistry;

using test::Find;
using test::TCurrentDir;
using test::Titles;

// Tests of the update as the windows show it, driven through the real controls found by object
// name, with Text giving an empty string when no label of that name exists. Each case first builds
// a registry: an in-memory FakeRegistry lent to the runner through TBorrowedRegistry, or a hive
// file written by DemoSetupTest. It installs the runner as t_.services.updater before building
// TForm1 or TForm4. The probe tests check the splash's buttons and the main window's Yes/No rows
// and Edit3. The run tests click Update or Direct Update, or drive UpdateDriver over fakes, then
// read the .mti titles, the dialogs recorded in t_.dialogs, the visibility of the forms and the
// cursor.
QString Text(QWidget& root, const char* label) {
  auto* l = Find<QLabel>(root, QString::fromLatin1(label));
  return l ? l->text() : QString();
}

// Hands the runner a registry the test keeps.
class TBorrowedRegistry : public update::Registry {
 public:
  // Holds only a reference, so the FakeRegistry passed in must outlive this object.
  explicit TBorrowedRegistry(update::Registry& registry) : registry_(registry) {}
  // Each call goes to the borrowed registry, so every key the runner opens is a key of the test's
  // own registry.
  std::unique_ptr<update::RegistryKey> OpenOrCreateKey(const std::string& path) override {
    return registry_.OpenOrCreateKey(path);
  }

 private:
  update::Registry& registry_;
};

// Values of an installed generation; "Zahl" as given.
void Register(FakeRegistry& registry, const std::string& key, const std::string& folder,
              FakeRegistry::Value zahl = int32_t{1}) {
  // Writes the four values of one key; only "Zahl" varies between callers, so a test can give it
  // the wrong type.
  registry.Set(key, "Tabelle", std::string("cheat"));
  // Builds the executable path from the digits after the four-letter prefix: key "Base2022" with
  // folder "D:\Gamelore 2022\" gives "D:\Gamelore 2022\Gamelore-Database2022.exe".
  registry.Set(key, "Pfad", folder + "Gamelore-Database" + key.substr(4) + ".exe");
  registry.Set(key, "Cheat", folder);
  registry.Set(key, "Zahl", std::move(zahl));
}

class UpdateWindowsTest : public ::testing::Test {
 protected:
  void UseRegistry(FakeRegistry& registry) {
    // The factory captures the registry by reference and wraps it anew on each call, so the
    // registry must live as long as this runner may call it.
    runner_ = std::make_unique<TSystemUpdateRunner>(
        t_.services, [&registry] { return std::make_unique<TBorrowedRegistry>(registry); }, update::UpdateSettings{});
    // Repointed at once, because the previous runner was just destroyed by the assignment above.
    t_.services.updater = runner_.get();
  }

  test::TTestServices t_;
  std::unique_ptr<TSystemUpdateRunner> runner_;
};

TEST_F(UpdateWindowsTest, SplashOffersDirectUpdateOnlyWhenAGenerationIsInstalled) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, FakeRegistry::Value>> installed;  // key, "Zahl"
    bool directUpdate;
  };
  // An integer "Zahl" counts whether it is 1 or 7, while the string "1" under Base2005 does not,
  // so the splash's probe depends on the value's type.
  const Case cases[] = {
      {"nothing installed", {}, false},
      {"only Zidu2002, probed last", {{"Zidu2002", int32_t{1}}}, true},
      {"Base2023", {{"Base2023", int32_t{7}}}, true},
      {"Zahl stored as a string", {{"Base2005", std::string("1")}}, false},
  };
  test::TIssueTables tables;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh registry per case; UseRegistry replaces the runner, so the previous case's registry
    // is no longer reached through the updater.
    FakeRegistry registry;
    for (const auto& [key, zahl] : c.installed) Register(registry, key, "C:\\Games\\" + key + "\\", zahl);
    UseRegistry(registry);
    TForm1 form(t_.services);
    TForm4 splash(t_.services, form);
    splash.show();
    // The direct-update button and Memo1 are shown exclusively, and the progress bar stays hidden
    // until a run starts.
    EXPECT_EQ(Find(splash, "speedbutton2")->isVisible(), c.directUpdate);
    EXPECT_EQ(Find(splash, "Memo1")->isVisible(), !c.directUpdate);
    EXPECT_FALSE(Find(splash, "ProgressBar1")->isVisible());
  }
}

TEST_F(UpdateWindowsTest, MainWindowShowsYesOrNoPerGenerationAndTheLastFolderInEdit3) {
  FakeRegistry registry;
  Register(registry, "Base2001", "C:\\Old\\");
  Register(registry, "Base2012", "C:\\Data2012\\");
  Register(registry, "Base2022", "D:\\Gamelore 2022\\");
  registry.Set("Base2023", "Tabelle", std::string("cheat"));  // strings but no "Zahl"
  registry.Set("Base2023", "Pfad", std::string("D:\\G\\Gamelore-Database2023.exe"));
  // A string "Zahl", which the probe does not count, so Base2010 shows "No".
  Register(registry, "Base2010", "E:\\x\\", std::string("1"));
  UseRegistry(registry);
  test::TIssueTables tables;
  TForm1 form(t_.services);
  form.show();
  // The generation rows and Edit3 are on this page.
  form.ShowPage(QStringLiteral("TabSheet2"));

  // Base2022 is the last installed one in the pass's order: its raw "Pfad".
  EXPECT_EQ(Find<QLineEdit>(form, "Edit3")->text(), "D:\\Gamelore 2022\\Gamelore-Database2022.exe");
  const std::pair<const char*, const char*> expected[] = {
      {"Label34", "No"},  {"Label36", "No"},  {"Label40", "No"},  {"Label54", "No"}, {"Label25", "Yes"},
      {"Label30", "No"},  {"Label18", "No"},  {"Label19", "Yes"}, {"Label22", "No"},
  };
  // Captions are read by label name; a missing label yields "" and fails with its name in the
  // message.
  for (auto [label, caption] : expected) EXPECT_EQ(Text(form, label), caption) << label;
  // Counts "Yes" over every row, and checks that no tick is shown before any run has happened.
  int yes = 0;
  for (const TForm1::TGenerationRow& row : form.GenerationRows()) {
    yes += row.yesNo->text() == "Yes";
    EXPECT_FALSE(row.tick->isVisible()) << row.year;
  }
  EXPECT_EQ(yes, 2);
  // Label28 is shown only after a main-window run.
  EXPECT_FALSE(Find(form, "Label28")->isVisible());
}

TEST_F(UpdateWindowsTest, NoInstalledGenerationKeepsEdit3AndShowsNoEverywhere) {
  FakeRegistry registry;
  UseRegistry(registry);
  test::TIssueTables tables;
  TForm1 form(t_.services);
  // With nothing installed the probe leaves Edit3 at its empty starting text.
  EXPECT_EQ(Find<QLineEdit>(form, "Edit3")->text(), "");
  for (const TForm1::TGenerationRow& row : form.GenerationRows()) EXPECT_EQ(row.yesNo->text(), "No") << row.year;
}

// The Qt view and browser tables under the driver, over the update's fakes:
// completed database generations show their ticks and Label28.
TEST_F(UpdateWindowsTest, CompletedDatabaseGenerationsShowTheirTicks) {
  test::TIssueTables tables;
  TForm1 form(t_.services);
  form.show();
  form.ShowPage(QStringLiteral("TabSheet2"));
  update::test::World world;
  world.Install("Base2005", "/db2005/");
  world.Install("Base2010", "/db2010/");

  // Only the browser tables and the view are the real window's; every other port is one of World's
  // fakes.
  TFormBrowserTables browsers(form);
  TWindowUpdateView view(t_.services, form, form, *form.ProgressBar());
  // Aggregate initialisation, so the order of the arguments must follow the order of UpdatePorts's
  // members.
  update::UpdatePorts ports{world.registry, world.processes, world.windows, world.shell, world.files,
                            world.tables,   browsers,         view,          world.clock};
  update::UpdateSettings settings;
  settings.programFolder = update::test::World::kProgram;
  settings.databasePassword = update::test::World::kPassword;
  update::UpdateDriver driver(ports, settings);
  // The main-window run is the kind that marks completed generations with ticks and Label28.
  driver.Run(update::RunKind::kMainWindow);

  EXPECT_TRUE(Find(form, "Label28")->isVisible());
  for (const TForm1::TGenerationRow& row : form.GenerationRows()) {
    EXPECT_EQ(row.tick->isVisible(), row.year == 2005 || row.year == 2010) << row.year;
  }
  // Edit3 holds the folder of the last generation the run completed.
  EXPECT_EQ(Find<QLineEdit>(form, "Edit3")->text(), "/db2010/");
  EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "the hourglass stays after the run";
  EXPECT_TRUE(form.isVisible());
  // The run leaves the three browser tables open again.
  EXPECT_TRUE(form.Table("Table1").Active());
  EXPECT_TRUE(form.Table("tabelle4").Active());
  EXPECT_TRUE(form.Table("tabelle5").Active());
}

TEST_F(UpdateWindowsTest, RunningDatabaseProgramStopsTheRunAndClosesTheStartingWindow) {
  test::TIssueTables tables;
  TForm1 form(t_.services);
  form.show();
  update::test::World world;
  world.Install("Base2010", "/db2010/");
  // A top-level window of class "TApplication" titled like the 2010 program makes the run treat
  // that program as running.
  world.windows.windows.insert({"TApplication", "Gamelore-DataBase 2010"});

  TFormBrowserTables browsers(form);
  TWindowUpdateView view(t_.services, form, form, *form.ProgressBar());
  update::UpdatePorts ports{world.registry, world.processes, world.windows, world.shell, world.files,
                            world.tables,   browsers,         view,          world.clock};
  update::UpdateSettings settings;
  settings.programFolder = update::test::World::kProgram;
  update::UpdateDriver driver(ports, settings);
  driver.Run(update::RunKind::kMainWindow);
  // The program ends now; the hourglass is no concern of it any more.
  QApplication::restoreOverrideCursor();

  // The run stops with exactly one message naming the running program's year.
  ASSERT_EQ(t_.dialogs.messages.size(), 1u);
  EXPECT_EQ(t_.dialogs.messages[0].caption, "Gamelore 12.2023");
  EXPECT_EQ(t_.dialogs.messages[0].text,
            "Please CLOSE your Copy of Gamelore-DataBase 2010\r\n"
            "then come back and try again Update your GameloreBase!");
  // The run hides the window it started from.
  EXPECT_FALSE(form.isVisible());
  EXPECT_FALSE(Find(form, "Image21")->isVisible());
}

// Dates run on through the three lists: news gets December 1 to 5, walkthroughs 6 to 8 and console
// cheats 9 to 11, all valid, so each dereferenced EncodeDate holds a value.
update::demo::SampleIssue SmallIssue() {
  update::demo::SampleIssue issue;
  int day = 1;
  for (const char* t : {"Alpha Strike", "Bravo Base", "Charlie Camp", "Delta Dawn", "Echo Edge"}) {
    issue.news.push_back({t, std::string("Issue text of ") + t, "12", "", "", *EncodeDate(2023, 12, day++)});
  }
  for (const char* t : {"Walk One", "Walk Two", "Walk Three"}) {
    issue.walks.push_back({t, std::string("Issue walkthrough of ") + t, "20", "", "", *EncodeDate(2023, 12, day++)});
  }
  // Each console cheat carries its own system name in the fourth field.
  for (auto [t, system] : {std::pair{"Foxtrot Fury", "Playstation"}, {"Golf Gear", "PSP"}, {"Hotel Havoc", "Wii"}}) {
    issue.kons.push_back(
        {t, std::string("Issue console text of ") + t, "30", system, "Cheat", *EncodeDate(2023, 12, day++)});
  }
  return issue;
}

int Count(const std::vector<std::string>& titles, const std::string& title) {
  return static_cast<int>(std::count(titles.begin(), titles.end(), title));
}

// The issue in its own folder (the current directory, as at start-up) and the
// three table-set generations registered in a hive file.
class DemoSetupTest : public UpdateWindowsTest {
 protected:
  // Writes the issue and builds the generations from the same SmallIssue, then registers them in
  // the hive file. The runner and the working directory are set last, once the files exist.
  DemoSetupTest() {
    fs::create_directories(issueDir_);
    update::demo::WriteIssue(issueDir_, SmallIssue());
    generations_ = update::demo::CreateTableSetGenerations(dir_.path() / "gen", SmallIssue());
    update::demo::RegisterGenerations(hive_, generations_);
    // The runs read the issue from the main window's folder, the current
    // directory at its creation.
    update::UpdateSettings settings;
    settings.databasePassword = "123456789";
    runner_ = std::make_unique<TSystemUpdateRunner>(
        t_.services, [hive = hive_] { return update::SystemRegistry::At(hive); }, settings);
    t_.services.updater = runner_.get();
    // The window built after this reads the issue from its folder.
    cwd_.emplace(issueDir_);
  }

  // Each generation's folder is named after its registry key under "gen".
  fs::path Folder(const std::string& key) const { return dir_.path() / "gen" / key; }

  test::TempDir dir_;
  // Members initialise in declaration order, so dir_ must stay declared above the paths built from
  // it.
  fs::path issueDir_ = dir_.path() / "issue";
  fs::path hive_ = dir_.path() / "registry.reg";
  std::vector<update::demo::DemoGeneration> generations_;
  // Declared last, so it is destroyed first, before dir_.
  std::optional<TCurrentDir> cwd_;
};

TEST_F(DemoSetupTest, UpdateButtonMergesTheIssueAndTheBrowsersShowItAgain) {
  TForm1 form(t_.services);
  form.show();
  auto* pcGrid = Find<TDBGrid>(form, "DBGrid1");
  // Five rows for the five news records of the issue.
  ASSERT_EQ(pcGrid->model()->rowCount(), 5);
  // Before any run, Edit3 already holds the folder of Zidu20022, the last registered generation,
  // with a trailing slash.
  EXPECT_EQ(Find<QLineEdit>(form, "Edit3")->text(), QString::fromStdString(Folder("Zidu20022").string() + "/"));
  const auto before = Titles(Folder("Zidu2002") / "cheat.mti");
  ASSERT_EQ(Count(before, "Echo Edge"), 0);

  form.ShowPage(QStringLiteral("TabSheet2"));
  // GlyphButton15 is the main window's Update button.
  Find<QAbstractButton>(form, "GlyphButton15")->click();

  EXPECT_TRUE(t_.dialogs.messages.empty());
  // The issue's fifth record is seeded absent: every generation gains it.
  for (const char* key : {"Base2001", "Zidu2002", "Zidu20022"}) {
    EXPECT_EQ(Count(Titles(Folder(key) / "cheat.mti"), "Echo Edge"), 1) << key;
  }
  // The issue's five news records are all in Base2001's new.mti.
  EXPECT_EQ(Titles(Folder("Base2001") / "new.mti").size(), 5u);
  EXPECT_EQ(Count(Titles(Folder("Zidu2002") / "walk.mti"), "Walk One"), 1);
  EXPECT_GT(Titles(Folder("Zidu2002") / "cheat.mti").size(), before.size());

  // The table-set generations have no row: Label28 only.
  EXPECT_TRUE(Find(form, "Label28")->isVisible());
  for (const TForm1::TGenerationRow& row : form.GenerationRows()) EXPECT_FALSE(row.tick->isVisible()) << row.year;
  EXPECT_EQ(Find<QLineEdit>(form, "Edit3")->text(), QString::fromStdString(Folder("Zidu20022").string() + "/"));
  auto* bar = Find<QProgressBar>(form, "ProgressBar1");
  EXPECT_EQ(bar->maximum(), 2) << "the last pass walks the three console cheats";
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_TRUE(form.isVisible());

  // The browsers show the issue again, the walkthroughs under their full name.
  EXPECT_EQ(pcGrid->model()->rowCount(), 5);
  // Three walkthroughs and three console cheats, as SmallIssue writes them.
  EXPECT_EQ(Find<TDBGrid>(form, "DBGrid2")->model()->rowCount(), 3);
  EXPECT_EQ(Find<TDBGrid>(form, "DBGrid3")->model()->rowCount(), 3);
  // The walkthrough table points back at the issue's walks.mti after the run.
  EXPECT_EQ(fs::path(form.Table("tabelle4").TableName()), issueDir_ / "walks.mti");
  EXPECT_EQ(form.Table("Table1").FieldByName("Titel").AsString(), "Alpha Strike");
}

TEST_F(DemoSetupTest, DirectUpdateMergesReportsAndClosesTheSplash) {
  TForm1 form(t_.services);
  TForm4 splash(t_.services, form);
  splash.show();
  ASSERT_TRUE(Find(splash, "speedbutton2")->isVisible());
  // Spies on the splash's closed signal so the test can count its single emission.
  QSignalSpy closed(&splash, &TForm4::closed);

  Find<QAbstractButton>(splash, "speedbutton2")->click();

  EXPECT_EQ(Count(Titles(Folder("Zidu20022") / "cheat.mti"), "Echo Edge"), 1);
  ASSERT_EQ(t_.dialogs.messages.size(), 1u);
  EXPECT_EQ(t_.dialogs.messages[0].caption, "Gamelore 12.2023");
  EXPECT_EQ(t_.dialogs.messages[0].text, "Gamelore-DataBase successfully updated");
  EXPECT_EQ(closed.count(), 1);
  EXPECT_FALSE(splash.isVisible());
  // isVisible is false for any child of the hidden splash; isHidden reads the bar's own flag,
  // which the run cleared.
  EXPECT_FALSE(Find(splash, "ProgressBar1")->isHidden()) << "the run shows the splash's progress bar";
  EXPECT_FALSE(form.isVisible()) << "the direct run never shows the main window";
  EXPECT_FALSE(Find(form, "Label28")->isVisible()) << "only the main-window run marks generations";
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(DemoSetupTest, ARunThatCannotOpenTheIssueReportsTheEngineError) {
  TForm1 form(t_.services);
  form.show();
  // Kept so the test can show that a failed run left Base2001 unchanged.
  const auto before = Titles(Folder("Base2001") / "cheat.mti");
  // The PC cheats leave the issue folder while the viewer shows them.
  fs::remove(issueDir_ / "News.mti");

  Find<QAbstractButton>(form, "GlyphButton15")->click();

  ASSERT_EQ(t_.dialogs.messages.size(), 1u);
  // The engine's error reaches the user as one critical message with non-empty text.
  EXPECT_EQ(t_.dialogs.messages[0].icon, QMessageBox::Critical);
  EXPECT_EQ(t_.dialogs.messages[0].caption, "Gamelore 12.2023");
  EXPECT_FALSE(t_.dialogs.messages[0].text.isEmpty());
  EXPECT_EQ(Titles(Folder("Base2001") / "cheat.mti"), before);
  // A failed run marks no generation.
  EXPECT_FALSE(Find(form, "Label28")->isVisible());
  EXPECT_TRUE(form.isVisible());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// The program's runner finds the hive through the settings, and through
// GAMELORE_REGISTRY ahead of them.
TEST_F(DemoSetupTest, ProgramRunnerReadsTheRegistryTheSettingsOrTheEnvironmentName) {
  // The value is copied to a string, since a later setenv may invalidate the pointer getenv
  // returned.
  const char* saved = std::getenv("GAMELORE_REGISTRY");
  const std::string keep = saved ? saved : "";
  struct Case {
    const char* name;
    bool fromEnvironment;
  };
  // The first case reads the hive through the setting alone; the second sets the variable to the
  // hive and points the setting at a file that does not exist.
  for (const Case c : {Case{"setting", false}, Case{"environment", true}}) {
    SCOPED_TRACE(c.name);
    if (c.fromEnvironment) {
      ::setenv("GAMELORE_REGISTRY", hive_.c_str(), 1);
      t_.services.settings.registryLocation = QString::fromStdString((dir_.path() / "elsewhere.reg").string());
    } else {
      ::unsetenv("GAMELORE_REGISTRY");
      t_.services.settings.registryLocation = QString::fromStdString(hive_.string());
    }
    // Built from the services, so it picks up the location chosen in this case.
    std::unique_ptr<TUpdateRunner> runner = NewSystemUpdateRunner(t_.services);
    t_.services.updater = runner.get();
    TForm1 form(t_.services);
    TForm4 splash(t_.services, form);
    splash.show();
    EXPECT_TRUE(Find(splash, "speedbutton2")->isVisible());
    // Both sources lead to the same hive, so Edit3 names the same last generation.
    EXPECT_EQ(Find<QLineEdit>(form, "Edit3")->text(), QString::fromStdString(Folder("Zidu20022").string() + "/"));
    EXPECT_EQ(Text(form, "Label34"), "No");
  }
  // Restores the variable as it was before the test, or removes it if it was unset.
  saved ? ::setenv("GAMELORE_REGISTRY", keep.c_str(), 1) : ::unsetenv("GAMELORE_REGISTRY");
  // The setting named elsewhere.reg, and no such file appeared.
  EXPECT_FALSE(fs::exists(dir_.path() / "elsewhere.reg")) << "the variable wins over the setting";
}

}  // namespace
}  // namespace gl::app
