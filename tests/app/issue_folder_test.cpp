// The issue folder: the viewer and its update read the issue from the folder
// the browsers opened it from, and never write it.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <map>

#include "app/app_fixture.h"
#include "app/category_browser.h"
#include "app/controls.h"
#include "app/db_controls.h"
#include "app/main_form.h"
#include "app/splash_form.h"
#include "app/update/demo_generations.h"
#include "app/update_runner.h"
#include "app/window_util.h"
#include "support/test_support.h"

namespace gl::app {
namespace {

namespace fs = std::filesystem;

using test::Click;
using test::Find;
using test::TCurrentDir;
using test::Titles;

// Takes the write permissions from a folder and its files, as an issue
// installed system-wide or on a read-only medium has them; gives them back
// at the end so the folder can be removed.
class TReadOnlyFolder {
 public:
  explicit TReadOnlyFolder(fs::path dir) : dir_(std::move(dir)) {
    for (const auto& e : fs::directory_iterator(dir_)) fs::permissions(e.path(), fs::perms(0444));
    fs::permissions(dir_, fs::perms(0555));
  }
  ~TReadOnlyFolder() {
    fs::permissions(dir_, fs::perms(0755));
    for (const auto& e : fs::directory_iterator(dir_)) fs::permissions(e.path(), fs::perms(0644));
  }

 private:
  fs::path dir_;
};

// Every file of a folder with its bytes. Tests may run as root, where the
// permissions stop no write: the bytes (the tables' modification counters
// among them) show that nothing was written.
using TContents = std::map<std::string, std::vector<uint8_t>>;

TContents Contents(const fs::path& dir) {
  TContents files;
  for (const auto& e : fs::directory_iterator(dir)) files[e.path().filename().string()] = test::ReadFileBytes(e.path());
  return files;
}

// The files that were added, removed or changed.
std::vector<std::string> Changed(const TContents& before, const TContents& after) {
  std::vector<std::string> names;
  for (const auto& [name, bytes] : after) {
    auto it = before.find(name);
    if (it == before.end() || it->second != bytes) names.push_back(name);
  }
  for (const auto& [name, bytes] : before) {
    if (!after.count(name)) names.push_back(name);
  }
  return names;
}

TEST(IssueFolder, AReadOnlyIssueIsViewedAndLeftAsItWas) {
  test::TempDir dir;
  const fs::path issue = dir.path() / "issue";
  fs::create_directories(issue);
  test::WriteMtiIssue(issue.string(), test::SamplePcCheats(), test::SampleWalkthroughs(), test::SampleConsoleCheats());
  const auto before = Contents(issue);
  ASSERT_GE(before.size(), 9u) << "three tables of several files each";
  TReadOnlyFolder readOnly(issue);
  TCurrentDir cwd(issue);

  {
    test::TTestServices t;
    TForm1 form(t.services);
    TForm4 splash(t.services, form);
    splash.show();
    EXPECT_EQ(Find<QLabel>(splash, "Label5")->text(), "7");
    EXPECT_EQ(Find<QLabel>(splash, "Label7")->text(), "4");
    form.show();
    EXPECT_EQ(form.IssueFolder(), QString::fromStdString(issue.string()));
    // Browse every page: search, move, reset.
    for (int category = 1; category <= 3; ++category) {
      TCategoryBrowser& browser = form.Browser(category);
      browser.Search("h");
      form.CategoryTable(category).Last();
      browser.Reset();
    }
    for (const char* button : {"GlyphButton55", "GlyphButton12", "GlyphButton7", "GlyphButton8"}) Click(form, button);
    EXPECT_EQ(Find<TDBGrid>(form, "DBGrid1")->model()->rowCount(), 7);
    EXPECT_TRUE(t.dialogs.messages.empty());
  }
  EXPECT_EQ(Changed(before, Contents(issue)), std::vector<std::string>{});
}

bool Holds(const std::vector<std::string>& titles, const std::string& title) {
  return std::find(titles.begin(), titles.end(), title) != titles.end();
}

// As `make demo` lays it out: the program in the build tree, the demo
// generations and their registry in one folder, the issue in another, which
// is the current directory. Enter, the Update page, Update.
TEST(IssueFolder, TheDemoUpdateFindsTheIssueTheViewerShows) {
  test::TempDir dir;
  const fs::path demo = dir.path() / "demo";
  const fs::path issue = dir.path() / "issue";
  test::TTestServices t;
  const update::demo::SampleIssue sample = update::demo::LoadSampleIssue(test::SourceDir() / "data" / "issue");
  auto generations = update::demo::CreateTableSetGenerations(demo, sample);
  for (auto& g : update::demo::CreateDatabaseGenerations(demo, sample, ToCp1252(t.services.settings.databasePassword))) {
    generations.push_back(g);
  }
  update::demo::RegisterGenerations(demo / "registry.reg", generations);
  fs::create_directories(issue);
  update::demo::WriteIssue(issue, sample);
  const auto issueBefore = Contents(issue);
  // Seeded absent from every generation.
  const std::string appended = sample.news.at(4).title;
  ASSERT_FALSE(Holds(Titles(demo / "Base2001" / "cheat.mti"), appended));

  const test::ScopedEnv registry("GAMELORE_REGISTRY", (demo / "registry.reg").string());
  std::unique_ptr<TUpdateRunner> runner = NewSystemUpdateRunner(t.services);
  t.services.updater = runner.get();
  TReadOnlyFolder readOnly(issue);
  TCurrentDir cwd(issue);
  ASSERT_FALSE(fs::exists(fs::path(QCoreApplication::applicationDirPath().toStdString()) / "news.mti"));

  TForm1 form(t.services);
  TForm4 splash(t.services, form);
  splash.show();
  bool ran = false;
  QTimer::singleShot(0, [&] {
    Click(form, "GlyphButton7");
    Click(form, "GlyphButton15");
    ran = true;
    Click(form, "GlyphButton17");
  });
  Click(splash, "speedButton1");
  ASSERT_TRUE(ran);

  for (const auto& m : t.dialogs.messages) ADD_FAILURE() << m.text.toStdString();
  EXPECT_TRUE(Find(form, "Label28")->isVisibleTo(&form));
  for (const TForm1::TGenerationRow& row : form.GenerationRows()) {
    EXPECT_EQ(row.tick->isVisibleTo(&form), row.year == 2005 || row.year == 2010 || row.year == 2023) << row.year;
  }
  for (const char* key : {"Base2001", "Zidu2002", "Zidu20022"}) {
    EXPECT_TRUE(Holds(Titles(demo / key / "cheat.mti"), appended)) << key;
  }
  // The browsers show the issue again, from the folder they first opened it from.
  for (const char* table : {"Table1", "tabelle4", "tabelle5"}) {
    EXPECT_TRUE(form.Table(table).Active()) << table;
    EXPECT_EQ(fs::path(form.Table(table).TableName()).parent_path(), issue) << table;
  }
  EXPECT_EQ(Find<TDBGrid>(form, "DBGrid1")->model()->rowCount(), static_cast<int>(sample.news.size()));
  EXPECT_EQ(Find<TDBGrid>(form, "DBGrid2")->model()->rowCount(), static_cast<int>(sample.walks.size()));
  EXPECT_EQ(Changed(issueBefore, Contents(issue)), std::vector<std::string>{}) << "the update only reads the issue";
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

}  // namespace
}  // namespace gl::app
