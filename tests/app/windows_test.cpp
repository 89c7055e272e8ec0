// The splash window, the main window's navigation and links, and the
// browsers, driven through their controls by object name.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocalSocket>
#include <QProcess>
#include <QThread>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTabBar>
#include <QTest>
#include <QTimer>

#include "app/app_fixture.h"
#include "app/application.h"
#include "app/category_browser.h"
#include "app/controls.h"
#include "app/db_controls.h"
#include "app/glyph_button.h"
#include "app/main_form.h"
#include "app/splash_form.h"
#include "platform/single_instance.h"
#include "support/test_support.h"

namespace gl::app {
namespace {

using test::Click;
using test::Find;

// Each test gets a fresh fixture, so the services in t_ and the values tests set on them or read
// back never carry over from another test.
class WindowsTest : public ::testing::Test {
 protected:
  // Construction opens the issue tables, so a table that cannot open makes this call throw, as the
  // start-failure test expects; every test creates its TIssueTables before calling it.
  std::unique_ptr<TForm1> MakeForm() { return std::make_unique<TForm1>(t_.services); }
  // Holds the services handed to every form, together with fields such as updater.installed and
  // shell.opened that tests set beforehand or read afterwards.
  test::TTestServices t_;
};

TEST_F(WindowsTest, SplashShowsTheCountsAndTheNotInstalledNote) {
  // With the second set empty, the three splash labels are expected to read 7, 0 and 4.
  test::TIssueTables tables(test::SamplePcCheats(), {}, test::SampleConsoleCheats());
  auto form = MakeForm();
  // The splash is given the main form it shows later.
  TForm4 splash(t_.services, *form);
  splash.show();
  EXPECT_EQ(Find<QLabel>(splash, "Label5")->text(), "7");
  EXPECT_EQ(Find<QLabel>(splash, "Label6")->text(), "0");
  EXPECT_EQ(Find<QLabel>(splash, "Label7")->text(), "4");
  EXPECT_TRUE(Find(splash, "Memo1")->isVisible());
  EXPECT_FALSE(Find(splash, "speedbutton2")->isVisible());
  EXPECT_FALSE(Find(splash, "ProgressBar1")->isVisible());
  EXPECT_EQ(Find<QPlainTextEdit>(splash, "Memo1")->toPlainText(),
            "\n           Gamelore-DataBase  \n  was not installed on your System.");
  EXPECT_EQ(splash.windowTitle(), " Gamelore 12.2023");
  EXPECT_EQ(splash.size(), QSize(394, 277));

  // The splash reads the installed flag when it is built, so a second splash is made to see the
  // other layout; the first one keeps its note.
  t_.updater.installed = true;
  TForm4 installed(t_.services, *form);
  installed.show();
  EXPECT_FALSE(Find(installed, "Memo1")->isVisible());
  EXPECT_TRUE(Find(installed, "speedbutton2")->isVisible());

  // The splash button hands the settings' new-version page to the shell and nothing else.
  Click(splash, "GlyphButton2");
  EXPECT_EQ(t_.shell.opened, QStringList{t_.services.settings.newVersionPage});
}

TEST_F(WindowsTest, EnterShowsTheMainWindowAndItsExitEndsTheProgram) {
  test::TIssueTables tables;
  auto form = MakeForm();
  TForm4 splash(t_.services, *form);
  QSignalSpy closed(&splash, &TForm4::closed);
  splash.show();
  bool mainShownModally = false;
  // Clicking speedButton1 shows the main form modally, so that Click does not return until the
  // form closes. This zero-delay timer runs inside the modal loop, records what is visible at that
  // moment and presses the exit button; without it the test would hang.
  QTimer::singleShot(0, [&] {
    mainShownModally = form->isVisible() && QApplication::activeModalWidget() == form.get() && !splash.isVisible();
    Click(*form, "GlyphButton17");
  });
  Click(splash, "speedButton1");
  EXPECT_TRUE(mainShownModally);
  // The splash is expected to report closing exactly once, after the main form's exit.
  EXPECT_EQ(closed.count(), 1);
  EXPECT_FALSE(splash.isVisible());
  EXPECT_FALSE(form->isVisible());
}

TEST_F(WindowsTest, StartFailsWithTheEngineMessageWhenAnIssueTableCannotOpen) {
  test::TIssueTables tables;
  // Opening walks.mti is made to fail with this text, and the form's constructor is expected to
  // pass it on unchanged as the exception message.
  tables.FailOpen("walks.mti", "tabelle4: Table file walks.mti not found");
  try {
    MakeForm();
    FAIL() << "the main window opened without its table";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "tabelle4: Table file walks.mti not found");
  }
}

TEST_F(WindowsTest, EveryToolbarButtonShowsExactlyItsPage) {
  test::TIssueTables tables;
  auto form = MakeForm();
  form->show();
  EXPECT_EQ(form->size(), QSize(927, 568));
  EXPECT_EQ(form->windowTitle(), " Gamelore 12.2023");
  // The main window is expected to offer no close button in its title bar.
  EXPECT_FALSE(form->windowFlags() & Qt::WindowCloseButtonHint);
  EXPECT_EQ(form->CurrentPage()->objectName(), "TabSheet1");
  EXPECT_EQ(form->PageControl()->count(), 8);  // the seven pages and the search results
  // The page control's tabs stay hidden, so pages change only through the toolbar buttons.
  for (QTabBar* bar : form->findChildren<QTabBar*>()) EXPECT_FALSE(bar->isVisible());

  // Each pair is a toolbar button and the page it must bring up. The last pair returns to
  // TabSheet1, which is also the start page.
  const std::pair<const char*, const char*> buttons[] = {
      {"GlyphButton55", "TabSheet7"}, {"GlyphButton12", "TabSheet8"}, {"GlyphButton7", "TabSheet2"},
      {"GlyphButton4", "TabSheet3"},  {"GlyphButton6", "TabSheet4"},  {"GlyphButton5", "TabSheet5"},
      {"GlyphButton8", "TabSheet1"},
  };
  for (const auto& [button, page] : buttons) {
    Click(*form, button);
    EXPECT_EQ(form->CurrentPage()->objectName(), page) << button;
    int visiblePages = 0;
    // isVisible converts to 0 or 1, so the sum counts the shown pages. Exactly one means the click
    // both showed its page and hid the previous one.
    for (int i = 0; i < form->PageControl()->count(); ++i) visiblePages += form->PageControl()->widget(i)->isVisible();
    EXPECT_EQ(visiblePages, 1) << button;
  }
  EXPECT_EQ(Find<TGlyphButton>(*form, "GlyphButton7")->Hint(), "Update your DataBase");
  auto* status = form->StatusBar();
  ASSERT_EQ(status->PanelCount(), 3);
  EXPECT_EQ(status->Panel(0)->width(), 100);
  EXPECT_EQ(status->Panel(1)->width(), 140);
  EXPECT_GE(status->Panel(2)->width(), 300) << "the last panel reaches to the right edge";
}

TEST_F(WindowsTest, WebButtonsOpenTheirAddressesAndLinkListFollowsTheTrainers) {
  test::TIssueTables tables;
  auto form = MakeForm();
  const auto& s = t_.services.settings;
  // Each web button must hand exactly its settings address to the shell. The opened list is
  // cleared before each click so that earlier clicks do not count.
  const std::pair<const char*, QString> cases[] = {
      {"GlyphButton13", s.downloadPage}, {"GlyphButton14", s.sisterDownloadPage}, {"GlyphButton33", s.newsletterPage},
      {"GlyphButton34", s.forumPage},    {"GlyphButton9", s.downloadPage},        {"GlyphButton29", s.homePage},
      {"GlyphButton30", s.sister1Page},  {"GlyphButton31", s.sister2Page},        {"GlyphButton35", s.forumPage},
      {"GlyphButton19", s.portalPage},   {"GlyphButton28", s.submitLinkPage},
  };
  for (const auto& [button, address] : cases) {
    t_.shell.opened.clear();
    Click(*form, button);
    EXPECT_EQ(t_.shell.opened, QStringList{address}) << button;
    // Catches a settings address left empty, which the list comparison above would still accept if
    // the button also opened an empty address.
    EXPECT_FALSE(address.isEmpty()) << button;
  }

  // Trainer buttons and link buttons pair by index. Both buttons of pair i must open
  // trainerPages[i], and link i must carry linkCaptions[i] as its text.
  const char* trainers[] = {"GlyphButton10", "GlyphButton11", "GlyphButton37", "GlyphButton41", "GlyphButton42", "GlyphButton43",
                            "GlyphButton44", "GlyphButton45", "GlyphButton46", "GlyphButton47", "GlyphButton48"};
  const char* links[] = {"GlyphButton20", "GlyphButton21", "GlyphButton22", "GlyphButton23", "GlyphButton24", "GlyphButton25",
                         "GlyphButton26", "GlyphButton27", "GlyphButton38", "GlyphButton39", "GlyphButton40"};
  EXPECT_EQ(Find<TGlyphButton>(*form, "GlyphButton10")->text().trimmed(), "Battlefield 4");
  EXPECT_EQ(Find<TGlyphButton>(*form, "GlyphButton48")->text().trimmed(), "Max Payne 3");
  for (int i = 0; i < 11; ++i) {
    t_.shell.opened.clear();
    Click(*form, trainers[i]);
    Click(*form, links[i]);
    ASSERT_EQ(t_.shell.opened.size(), 2) << links[i];
    EXPECT_EQ(t_.shell.opened[0], t_.shell.opened[1]) << links[i];
    EXPECT_EQ(t_.shell.opened[0], s.trainerPages[i]);
    EXPECT_EQ(Find<TGlyphButton>(*form, links[i])->text(), s.linkCaptions[i]);
  }

  t_.shell.opened.clear();
  Click(*form, "GlyphButton18");
  EXPECT_TRUE(t_.shell.opened.isEmpty()) << "Freeware Files does nothing";
}

TEST_F(WindowsTest, SubmitOpensAMailWithTheChosenSubject) {
  test::TIssueTables tables;
  auto form = MakeForm();
  // The first send happens before a subject is chosen and is expected to give an empty subject.
  // The second send appends the chosen text as it stands, spaces included.
  Click(*form, "GlyphButton32");
  auto* combo = Find<QComboBox>(*form, "ComboBox1");
  combo->setCurrentText("Submit a Hint");
  Click(*form, "GlyphButton32");
  const QString address = t_.services.settings.submitAddress;
  EXPECT_EQ(t_.shell.opened, (QStringList{"mailto:" + address + "?subject=", "mailto:" + address + "?subject=Submit a Hint"}));
  // The subject list is expected to hold seven entries.
  EXPECT_EQ(combo->count(), 7);
}

TEST_F(WindowsTest, IncrementalSearchAndReset) {
  test::TIssueTables tables;
  auto form = MakeForm();
  form->show();
  auto* edit = Find<QLineEdit>(*form, "Edit1");
  auto* grid = Find<TDBGrid>(*form, "DBGrid1");
  TDataSet& table = form->Table("Table1");
  // Reads the title of Table1's current record, which is the record the search moves to.
  auto title = [&] { return table.FieldByName("Titel").AsString(); };

  // keyClicks sends the letters one at a time. After these three, the cursor and the grid's
  // 0-based current row agree on the third record, and the rich edit shows that record's text.
  QTest::keyClicks(edit, "hal");
  EXPECT_EQ(title(), "Half-Life 2");
  EXPECT_EQ(grid->currentIndex().row(), 2);
  EXPECT_TRUE(Find<TDBRichEdit>(*form, "DBRichEdit1")->toPlainText().contains("impulse 101"));
  QTest::keyClicks(edit, "o");  // "halo": the next title in any case
  EXPECT_EQ(title(), "HALO: Combat Evolved");
  // With "zz" added the text begins no title, so the search finds nothing and the cursor stays on
  // the last match.
  QTest::keyClicks(edit, "zz");  // begins no title: stays
  EXPECT_EQ(title(), "HALO: Combat Evolved");

  // The reset button empties the edit and returns both the cursor and the grid to the first
  // record.
  Click(*form, "GlyphButton1");
  EXPECT_EQ(edit->text(), "");
  EXPECT_EQ(table.RecNo(), 1);
  EXPECT_EQ(grid->currentIndex().row(), 0);
}

TEST_F(WindowsTest, StatusBarTextsOfTheThreeBrowsers) {
  test::TIssueTables tables;
  auto form = MakeForm();
  form->show();
  auto* status = form->StatusBar();
  // Panel 0 holds the position as "Cheat n / total", panel 1 holds the system and panel 2 holds
  // the title.
  auto panels = [&] { return QStringList{status->PanelText(0), status->PanelText(1), status->PanelText(2)}; };

  // PC cheats: keys set position and title, a click also the system.
  auto* pc = Find<TDBGrid>(*form, "DBGrid1");
  // On the PC grid, a key move updates position and title but leaves the system panel empty.
  QTest::keyClick(pc, Qt::Key_Down);
  EXPECT_EQ(panels(), (QStringList{"Cheat 2 / 7", "", "Doom 3"}));
  // visualRect gives the cell's rectangle in viewport coordinates, so clicking its centre selects
  // the first record; unlike a key move, the click also fills the system panel.
  QTest::mouseClick(pc->viewport(), Qt::LeftButton, {}, pc->visualRect(pc->model()->index(0, 0)).center());
  EXPECT_EQ(panels(), (QStringList{"Cheat 1 / 7", "System: PC-Cheat", "Age of Empires IV"}));

  // Walkthroughs.
  Click(*form, "GlyphButton55");
  EXPECT_EQ(panels(), (QStringList{"", "", ""})) << "entering the page clears the panels";
  auto* walk = Find<TDBGrid>(*form, "DBGrid2");
  // Row 1 is the second record, hence position 2 of 3.
  QTest::mouseClick(walk->viewport(), Qt::LeftButton, {}, walk->visualRect(walk->model()->index(1, 0)).center());
  EXPECT_EQ(panels(), (QStringList{"Cheat 2 / 3", "System: PC-Walk", "Cyberpunk 2077"}));

  // Console cheats: the record's system on keys too.
  Click(*form, "GlyphButton12");
  auto* console = Find<TDBGrid>(*form, "DBGrid3");
  console->setFocus();
  // On the console grid, key moves also fill the system panel from the record's own System field.
  QTest::keyClick(console, Qt::Key_Down);
  EXPECT_EQ(panels(), (QStringList{"Cheat 2 / 4", "System: Playstation 2", "Gran Turismo 4"}));
  QTest::keyClick(console, Qt::Key_Down);
  EXPECT_EQ(panels(), (QStringList{"Cheat 3 / 4", "System: Xbox 360", "Halo 3"}));
  // Once Right moves the current cell into the System column, panel 2 shows that cell's value
  // instead of the title.
  QTest::keyClick(console, Qt::Key_Right);  // the System column is selected now
  EXPECT_EQ(status->PanelText(2), "Xbox 360");

  Click(*form, "GlyphButton7");
  // Switching to the update page clears all three panels, as entering the walkthrough page did.
  EXPECT_EQ(panels(), (QStringList{"", "", ""}));
}

TEST_F(WindowsTest, UpdatePageShowsTheGenerationRows) {
  test::TIssueTables tables;
  auto form = MakeForm();
  // ASSERT stops the test if the update page was built with a different number of generation rows.
  ASSERT_EQ(form->GenerationRows().size(), 21u);
  EXPECT_EQ(Find<QLabel>(*form, "Label7")->text(), " Gamelore-Database 2012");
  EXPECT_EQ(Find<QLabel>(*form, "Label22")->text(), "Yes");
  // The form is never shown here, so isVisibleTo tells whether each control would be visible once
  // the form is shown; plain isVisible would be false for all of them.
  EXPECT_FALSE(Find(*form, "Image31")->isVisibleTo(form.get()));
  EXPECT_FALSE(Find(*form, "Label28")->isVisibleTo(form.get()));
  EXPECT_FALSE(Find(*form, "Edit3")->isEnabled());
}

}  // namespace
}  // namespace gl::app

namespace gl::app {
namespace {

// Runs the body with the current directory set to folder.
template <class F>
void InFolder(const std::filesystem::path& folder, F body) {
  // The directory is saved before the change so that both exits, normal and by exception, can put
  // it back. If the change itself throws, there is nothing to restore.
  auto saved = std::filesystem::current_path();
  std::filesystem::current_path(folder);
  try {
    body();
  } catch (...) {
    std::filesystem::current_path(saved);
    throw;
  }
  std::filesystem::current_path(saved);
}

// WriteMtiIssue writes the three tables into the temporary folder, and the form opens the tables
// of the working directory, so the whole check runs inside InFolder.
TEST(IssueTables, MainWindowOpensTheMtiTablesOfTheCurrentDirectory) {
  test::TempDir dir;
  test::WriteMtiIssue(dir.path().string(), test::SamplePcCheats(), {}, test::SampleConsoleCheats());
  test::TTestServices t;
  InFolder(dir.path(), [&] {
    TForm1 form(t.services);
    TForm4 splash(t.services, form);
    splash.show();
    EXPECT_EQ(splash.findChild<QLabel*>("Label5")->text(), "7");
    EXPECT_EQ(splash.findChild<QLabel*>("Label6")->text(), "0");
    EXPECT_EQ(splash.findChild<QLabel*>("Label7")->text(), "4");
    // Searching through browser 1 is expected to move Table1 the same way typing into the edit
    // does.
    form.Browser(1).Search("hal");
    EXPECT_EQ(form.Table("Table1").FieldByName("Titel").AsString(), "Half-Life 2");
    // The grid row is 0-based and RecNo is 1-based, so they agree when the row is one less.
    EXPECT_EQ(form.findChild<QTableView*>("DBGrid1")->currentIndex().row(), form.Table("Table1").RecNo() - 1);
  });

  // With kons.mti gone, the form's constructor must fail.
  std::filesystem::remove(dir.path() / "kons.mti");
  InFolder(dir.path(), [&] {
    try {
      TForm1 form(t.services);
      ADD_FAILURE() << "opened without kons.mti";
    } catch (const std::exception& e) {
      // rfind with start position 0 can only match at the very beginning, so this checks that the
      // message starts with the table's name.
      EXPECT_EQ(std::string(e.what()).rfind("tabelle5: ", 0), 0u) << e.what();
    }
  });
}

// Starts the program twice in one folder. The second start must reach the first through its local
// socket, hand over and exit with code 0 while the first keeps running.
TEST(IssueTables, SecondStartOfTheProgramHandsOverAndExits) {
  test::TempDir dir;
  test::WriteMtiIssue(dir.path().string(), test::SamplePcCheats(), test::SampleWalkthroughs(), test::SampleConsoleCheats());
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  // A user name unique to this test process gives a socket name that differs from any other
  // running copy's, since ServerName takes the user as its third part.
  env.insert("USER", QStringLiteral("gl-test-%1").arg(QCoreApplication::applicationPid()));
  env.insert("ASAN_OPTIONS", "detect_leaks=0");
  // The start-up probes create the generations' keys: keep them out of the user's registry.
  env.insert("GAMELORE_REGISTRY", QString::fromStdString((dir.path() / "registry.reg").string()));
  // And the search index out of the user's cache.
  env.insert("XDG_CACHE_HOME", QString::fromStdString((dir.path() / "cache").string()));
  QProcess first, second;
  for (QProcess* p : {&first, &second}) {
    p->setProcessEnvironment(env);
    p->setWorkingDirectory(QString::fromStdString(dir.path().string()));
  }
  first.start(GL_GAMELORE_BINARY, {});
  ASSERT_TRUE(first.waitForStarted());
  // The first instance is up once it serves the single-instance socket.
  const QString name = platform::TSingleInstance::ServerName("TApplication", "Gamelore 12.2023", env.value("USER"));
  bool up = false;
  // Up to 200 probes, each waiting up to 100 ms to connect and then sleeping 50 ms, bound the wait
  // to about 30 s. The loop also ends as soon as the first process exits.
  for (int i = 0; i < 200 && !up && first.state() == QProcess::Running; ++i) {
    QLocalSocket probe;
    probe.connectToServer(name);
    up = probe.waitForConnected(100);
    if (!up) QThread::msleep(50);
  }
  ASSERT_TRUE(up) << first.readAllStandardError().toStdString();
  second.start(GL_GAMELORE_BINARY, {});
  // The second process gets 20 s; a timeout means it kept running instead of handing over.
  ASSERT_TRUE(second.waitForFinished(20000)) << "the second start did not hand over";
  // The first process must survive the second start; its stderr is attached in case it died.
  ASSERT_EQ(first.state(), QProcess::Running) << first.readAllStandardError().toStdString();
  EXPECT_EQ(second.exitCode(), 0);
  EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
  // kill ends the first process without a normal exit, and waitForFinished reaps it before the
  // QProcess objects go away.
  first.kill();
  first.waitForFinished();
}

}  // namespace
}  // namespace gl::app

namespace gl::app {
namespace {

// Without a display the viewer says so and exits 1; Qt alone would abort.
TEST(Start, WithoutADisplayTheViewerSaysSo) {
  test::TempDir dir;
  // The empty entry means no DISPLAY at all; ":987" is a display the test expects no server to
  // answer on.
  for (const char* display : {"", ":987"}) {
    QProcess viewer;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // All three variables are removed so that neither a forced platform plugin nor a Wayland
    // session lets the viewer start anyway.
    for (const char* name : {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "DISPLAY"}) env.remove(name);
    if (*display) env.insert("DISPLAY", display);
    viewer.setProcessEnvironment(env);
    viewer.setWorkingDirectory(QString::fromStdString(dir.path().string()));
    viewer.start(GL_GAMELORE_BINARY, {});
    ASSERT_TRUE(viewer.waitForFinished(20000));
    const std::string err = viewer.readAllStandardError().toStdString();
    EXPECT_EQ(viewer.exitStatus(), QProcess::NormalExit) << err;
    EXPECT_EQ(viewer.exitCode(), 1) << err;
    EXPECT_NE(err.find("gamelore: no display to show the viewer on: "), std::string::npos) << err;
    // The check above covers the shared part of the message; this one covers the reason, which
    // differs per case.
    EXPECT_NE(err.find(*display ? "\":987\" does not answer" : "DISPLAY is not set"), std::string::npos) << err;
  }
}

TEST(Activation, RestoresAMinimisedWindowOtherwiseRaisesIt) {
  QWidget window;
  window.showMinimized();
  // processEvents lets the minimise take effect before it is checked.
  QApplication::processEvents();
  ASSERT_TRUE(window.isMinimized());
  BringToFront(window);
  EXPECT_FALSE(window.isMinimized());
  EXPECT_TRUE(window.isVisible());
  BringToFront(window);  // already normal: raised, state unchanged
  EXPECT_FALSE(window.isMinimized());
}

}  // namespace
}  // namespace gl::app
