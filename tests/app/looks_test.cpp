// How the windows look and take the keyboard: focus, scrolling, faces,
// whole texts in labels and status panels, window titles on X11 and
// readable standard dialogs under the theme.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QFileDialog>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>
#include <QProcess>
#include <QRadioButton>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <cmath>

#include "app/about_forms.h"
#include "app/app_fixture.h"
#include "app/application.h"
#include "app/category_browser.h"
#include "app/controls.h"
#include "app/db_controls.h"
#include "app/main_form.h"
#include "app/send_form.h"
#include "app/splash_form.h"
#include "platform/window_lookup.h"
#include "platform/x11_display.h"
#include "support/test_support.h"
#include "support/xvfb.h"

namespace gl::app {
namespace {

using test::Click;
using test::Find;

// Every shown label with a one-line text is wide enough for all of it.
void ExpectLabelsFit(QWidget& root, const std::string& where) {
  // findChildren searches the whole tree. Hidden, empty and word-wrapped labels are skipped, since
  // a wrapped label may be narrower than its one-line hint.
  for (QLabel* label : root.findChildren<QLabel*>()) {
    if (!label->isVisible() || label->text().isEmpty() || label->wordWrap()) continue;
    // sizeHint's width is what the whole text needs on one line.
    EXPECT_GE(label->width(), label->sizeHint().width())
        << where << ": " << label->objectName().toStdString() << " cuts \"" << label->text().toStdString() << "\"";
  }
}

// Contrast ratio of two colours as the accessibility guidelines define it
// (1 … 21; 4.5 is readable body text).
double Contrast(const QColor& a, const QColor& b) {
  auto luminance = [](const QColor& c) {
    // Each channel is made linear: values up to 0.03928 are divided by 12.92, larger ones go
    // through the 2.4 power curve.
    auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
  };
  double la = luminance(a), lb = luminance(b);
  // With 0.05 added to each side, black on white gives 1.05 / 0.05 = 21 and equal colours give 1.
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Text in fields and views against their ground, and the dialog's captions
// against the dialog's ground.
void ExpectReadable(QWidget& dialog, const std::string& where) {
  for (QWidget* w : dialog.findChildren<QWidget*>()) {
    if (!w->isVisible()) continue;
    const std::string name = where + ": " + w->metaObject()->className() + " " + w->objectName().toStdString();
    // Item views and line edits paint their text on Base. Labels, check boxes and radio buttons
    // paint on the dialog's Window colour, so they are measured against it.
    if (qobject_cast<QAbstractItemView*>(w) || qobject_cast<QLineEdit*>(w)) {
      EXPECT_GE(Contrast(w->palette().color(QPalette::Text), w->palette().color(QPalette::Base)), 4.5) << name;
    } else if (qobject_cast<QLabel*>(w) || qobject_cast<QCheckBox*>(w) || qobject_cast<QRadioButton*>(w)) {
      // foregroundRole is the palette role the widget draws its text with.
      EXPECT_GE(Contrast(w->palette().color(w->foregroundRole()), dialog.palette().color(QPalette::Window)), 4.5) << name;
    }
  }
}

class LooksTest : public ::testing::Test {
 protected:
  std::unique_ptr<TForm1> MakeShownForm() {
    auto form = std::make_unique<TForm1>(t_.services);
    form->show();
    // The window must be active before key clicks reach its widgets.
    form->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(form.get()));
    return form;
  }
  test::TTestServices t_;
};

TEST_F(LooksTest, TabMovesTheFocusOutOfTheTitleGrids) {
  test::TIssueTables tables;
  auto form = MakeShownForm();
  struct TCase {
    const char* page;
    const char* grid;
    const char* next;      // the save button follows the grid
    const char* previous;  // the reset button comes before it
    int category;
  };
  // Each row lists the page button, the grid, the widgets Tab and Backtab should reach, and the
  // grid's category.
  const TCase cases[] = {{"GlyphButton8", "DBGrid1", "GlyphButton2", "GlyphButton1", 1},
                         {"GlyphButton55", "DBGrid2", "Button10", "GlyphButton54", 2},
                         {"GlyphButton12", "DBGrid3", "GlyphButton58", "GlyphButton57", 3}};
  for (const TCase& c : cases) {
    Click(*form, c.page);
    auto* grid = Find<TDBGrid>(*form, c.grid);
    TDataSet& table = form->CategoryTable(c.category);
    for (auto [key, target] : {std::pair{Qt::Key_Tab, c.next}, std::pair{Qt::Key_Backtab, c.previous}}) {
      // Focus is set again on each pass because the previous key moved it away.
      grid->setFocus();
      ASSERT_EQ(QApplication::focusWidget(), grid) << c.grid;
      QTest::keyClick(grid, key);
      EXPECT_EQ(QApplication::focusWidget(), Find(*form, target)) << c.grid << " key " << key;
      // A grid that handled Tab itself would move the record; RecNo must stay 1.
      EXPECT_EQ(table.RecNo(), 1) << c.grid << ": the key moved the record";
    }
  }
}

TEST_F(LooksTest, TextOfAPageNotYetShownStartsAtItsTop) {
  std::string longWalk = "First line\n\n";
  // The 120 steps make the text longer than the view.
  for (int i = 1; i <= 120; ++i) longWalk += "Step " + std::to_string(i) + ": go on to the next room.\n";
  // "A Long Walk" is the first walkthrough, so it is the text shown when page 2 opens.
  test::TIssueTables tables(test::SamplePcCheats(), {{"A Long Walk", longWalk, ""}, {"B", "b\n", ""}},
                            test::SampleConsoleCheats());
  auto form = MakeShownForm();
  Click(*form, "GlyphButton55");
  auto* view = Find<TDBRichEdit>(*form, "DBRichEdit2");
  // Processing events lets the layout settle so the scroll range is known.
  QApplication::processEvents();
  ASSERT_GT(view->verticalScrollBar()->maximum(), 0) << "the text must be longer than the view";
  EXPECT_EQ(view->verticalScrollBar()->value(), 0);
  // cursorRect is in viewport coordinates; the first line must lie inside the viewport.
  const QRect firstLine = view->cursorRect(QTextCursor(view->document()->firstBlock()));
  EXPECT_GE(firstLine.top(), 0);
  EXPECT_LE(firstLine.bottom(), view->viewport()->height());
}

// A rich text with a proportional body face and "Courier New" code words,
// with and without family classes in the font table. "Verdana" stands for a
// face the machine lacks, "Arial" for one fontconfig replaces by its
// metric-compatible face.
TEST_F(LooksTest, RichTextKeepsItsProportionalAndMonospacedFaces) {
  const char* const bodies[] = {"Arial", "Verdana"};
  // %1 takes the body face. The second table adds family classes (\fswiss, \fmodern) and pitch
  // hints (\fprq).
  const std::pair<const char*, const char*> tables[] = {
      {"{\\f0\\fnil\\fcharset0 %1;}{\\f1\\fnil\\fcharset0 Courier New;}", "no classes"},
      {"{\\f0\\fswiss\\fprq2\\fcharset0 %1;}{\\f1\\fmodern\\fprq1\\fcharset0 Courier New;}", "classes"},
  };
  for (const char* face : bodies) {
    for (const auto& [fonts, label] : tables) {
      // \deff0 makes f0 the default font, \fs20 sets 10 pt, and only the code word is in f1.
      const std::string rtf = "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl" + QString::fromLatin1(fonts).arg(face).toStdString() +
                              "}\\f0\\fs20 Press the keys \\f1 IDDQD\\f0  in the game.\\par}";
      test::TIssueTables issue({{"Doom", rtf, ""}}, {}, {});
      TForm1 form(t_.services);
      auto* view = Find<TDBRichEdit>(form, "DBRichEdit1");
      QFont body, code;
      // Only the fragment holding the code word sets code; every other fragment overwrites body,
      // so the last one wins.
      for (auto it = view->document()->firstBlock().begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        (fragment.text().contains("IDDQD") ? code : body) = fragment.charFormat().font();
      }
      // QFontInfo reports the face actually matched, not the one asked for.
      const QFontInfo bodyFace(body), codeFace(code);
      const std::string where = std::string(face) + ", " + label;
      EXPECT_FALSE(bodyFace.fixedPitch()) << where << ": body shown in " << bodyFace.family().toStdString();
      EXPECT_TRUE(codeFace.fixedPitch()) << where << ": code shown in " << codeFace.family().toStdString();
      // The faces fontconfig chooses for those names on their own: the faces
      // themselves or their stand-ins.
      EXPECT_EQ(bodyFace.family().toStdString(), QFontInfo(QFont(face)).family().toStdString()) << where;
      EXPECT_EQ(codeFace.family().toStdString(), QFontInfo(QFont("Courier New")).family().toStdString()) << where;
    }
  }
}

TEST_F(LooksTest, PrintedAndSavedTextUsesTheViewsFace) {
  test::TempDir dir;
  test::TIssueTables tables;
  TForm1 form(t_.services);
  form.Browser(1).Search("Doom");
  // FillBuffer copies the current record into DBRichEdit4, whose font is compared with the shown
  // view.
  form.Browser(1).FillBuffer();
  const QFont shown = Find<TDBRichEdit>(form, "DBRichEdit1")->document()->defaultFont();
  const QFont buffered = Find<QTextEdit>(form, "DBRichEdit4")->document()->defaultFont();
  EXPECT_EQ(QFontInfo(buffered).family().toStdString(), QFontInfo(shown).family().toStdString());
  EXPECT_EQ(buffered.pointSizeF(), shown.pointSizeF());
  EXPECT_TRUE(QFontInfo(buffered).fixedPitch());

  t_.dialogs.saveAnswer = QString::fromStdString(dir.file("Doom 3.txt"));
  Click(form, "GlyphButton2");
  QFile saved(t_.dialogs.saveAnswer);
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  const QByteArray rtf = saved.readAll();
  EXPECT_TRUE(rtf.contains("{\\f0\\fnil\\fcharset0 Courier New;}")) << rtf.left(200).toStdString();
  // RTF font sizes count half points, so \fs18 is 9 pt.
  EXPECT_TRUE(rtf.contains("\\fs18 ")) << "9 pt";
}

TEST_F(LooksTest, StatusPanelsShowTheirWholeTextsAndTheLastReachesTheEdge) {
  test::TIssueTables tables;
  auto form = MakeShownForm();
  TStatusBar* status = form->StatusBar();
  Find<TDBGrid>(*form, "DBGrid1")->setFocus();
  // Key Down in the grid moves to record 2 of 7, which panel 0 reports.
  QTest::keyClick(Find<TDBGrid>(*form, "DBGrid1"), Qt::Key_Down);
  QApplication::processEvents();
  EXPECT_EQ(status->PanelText(0), "Cheat 2 / 7");
  EXPECT_EQ(status->Panel(0)->width(), 100) << "a short text keeps the design width";
  EXPECT_EQ(status->Panel(1)->width(), 140);
  // The first two panels keep their design widths of 100 and 140; the third takes the rest, at
  // least 300.
  EXPECT_GE(status->Panel(2)->width(), 300);

  // Long texts force the panels to widen to show them whole.
  status->SetPanelText(0, "Cheat 100000 / 100000");
  status->SetPanelText(1, "System: Nintendo Entertainment System");
  status->SetPanelText(2, "Tom Clancy's Splinter Cell - Blacklist");
  QApplication::processEvents();
  ExpectLabelsFit(*status, "main window");
  const QRect last = status->Panel(2)->geometry();
  // The last panel must end within 8 pixels of the bar's right edge.
  EXPECT_GE(last.right(), status->width() - 8) << "the last panel ends at " << last.right() << " of " << status->width();

  status->ClearPanels();
  QApplication::processEvents();
  // Clearing shrinks panel 0 back to its design width.
  EXPECT_EQ(status->Panel(0)->width(), 100);

  Tsend send(t_.services, form->Table("Table1"));
  send.show();
  // Clicking send with no recipient puts " No Email!" in the send window's panel.
  Click(send, "SpeedButton2");
  QApplication::processEvents();
  auto* sendStatus = Find<TStatusBar>(send, "StatusBar1");
  ASSERT_EQ(sendStatus->PanelText(0), " No Email!");
  ExpectLabelsFit(send, "send window");
  EXPECT_GE(sendStatus->Panel(0)->geometry().right(), sendStatus->width() - 8);
}

TEST_F(LooksTest, EveryWindowAndPageShowsItsLabelsWhole) {
  test::TIssueTables tables;
  auto form = MakeShownForm();
  // Each button shows one page; CurrentPage names it in failure messages.
  for (const char* button : {"GlyphButton8", "GlyphButton55", "GlyphButton12", "GlyphButton7", "GlyphButton4",
                             "GlyphButton6", "GlyphButton5"}) {
    Click(*form, button);
    QApplication::processEvents();
    ExpectLabelsFit(*form, form->CurrentPage()->objectName().toStdString());
  }
  auto* version = Find<QLabel>(*form, "StaticVersion");
  EXPECT_EQ(version->text(), " Gamelore Database 2023  version 1.0 ");

  TForm4 splash(t_.services, *form);
  splash.show();
  ExpectLabelsFit(splash, "splash");
  TForm2 about(t_.services);
  about.show();
  ExpectLabelsFit(about, "about");
  TForm3 credits;
  credits.show();
  ExpectLabelsFit(credits, "credits");
}

// Ticks appear beside the generations an update completed; the rows of the
// "[ Database installed ] " group keep their texts whole and the page its
// columns.
TEST_F(LooksTest, TicksOfCompletedGenerationsLeaveTheRowsWhole) {
  test::TIssueTables tables;
  auto form = MakeShownForm();
  Click(*form, "GlyphButton7");
  QApplication::processEvents();
  // Group widths are taken before the ticks show and must not change after.
  const int middle = Find(*form, "GroupBox7")->width();
  const int installed = Find(*form, "GroupBox9")->width();
  auto expectWhole = [&](const char* when) {
    for (const TForm1::TGenerationRow& row : form->GenerationRows()) {
      for (QLabel* label : {row.name, row.yesNo}) {
        EXPECT_GE(label->width(), label->sizeHint().width())
            << when << ": \"" << label->text().toStdString() << "\" of " << row.year << " is cut";
        // A tick may not overlap the name or yes/no label of its row.
        EXPECT_FALSE(label->geometry().intersects(row.tick->geometry())) << when << ": " << row.year;
      }
    }
    ExpectLabelsFit(*Find(*form, "GroupBox9"), when);
    EXPECT_EQ(Find(*form, "GroupBox7")->width(), middle) << when;
    EXPECT_EQ(Find(*form, "GroupBox9")->width(), installed) << when;
  };
  expectWhole("before the update");
  // Every tick and the success label are shown by hand rather than by running an update.
  for (const TForm1::TGenerationRow& row : form->GenerationRows()) row.tick->show();
  form->SuccessLabel()->show();
  QApplication::processEvents();

  expectWhole("with every tick");
  for (const TForm1::TGenerationRow& row : form->GenerationRows()) {
    EXPECT_EQ(row.tick->size(), QSize(16, 16)) << row.year;
    // Each tick is 16 by 16 and sits to the right of its yes/no label.
    EXPECT_GT(row.tick->geometry().left(), row.yesNo->geometry().right()) << row.year;
  }
}

TEST_F(LooksTest, StandardDialogsAreReadableUnderTheTheme) {
  test::TempDir dir;
  // An existing file gives the file list an entry to draw.
  QFile(QString::fromStdString(dir.file("Doom 3.txt"))).open(QIODevice::WriteOnly);

  QFileDialog save(nullptr, QString(), QString::fromStdString(dir.path().string()), "Textfiles (txt) (*.txt)");
  // The Qt widget dialog is used instead of the native one, so its child widgets can be inspected.
  save.setOption(QFileDialog::DontUseNativeDialog);
  save.setAcceptMode(QFileDialog::AcceptSave);
  save.show();
  QApplication::processEvents();
  ExpectReadable(save, "save dialog");
  // The sidebar is checked separately; the ASSERT fails if the dialog has no widget of that name.
  auto* sidebar = save.findChild<QAbstractItemView*>("sidebar");
  ASSERT_NE(sidebar, nullptr);
  EXPECT_GE(Contrast(sidebar->palette().color(QPalette::Text), sidebar->palette().color(QPalette::Base)), 4.5);

  QPrinter printer;
  QPrintDialog print(&printer);
  print.show();
  for (QAbstractButton* b : print.findChildren<QAbstractButton*>()) {
    // Clicking "Options" shows the extra tabs, so their widgets are visible and get checked.
    if (b->text().contains("Options")) b->click();  // shows the options' tabs
  }
  QApplication::processEvents();
  ExpectReadable(print, "print dialog");

  QMessageBox box(QMessageBox::Critical, "Error", "Error while trying to send email", QMessageBox::Ok);
  box.show();
  QApplication::processEvents();
  ExpectReadable(box, "message box");
}

// Runs the disabled test `name` of this program in a second process whose
// windows are real X11 windows on a private server.
void RunWithX11Windows(const char* name) {
  // An empty display means no private X server could start; GTEST_SKIP then returns from this
  // function and skips the calling test.
  test::Xvfb xvfb;
  if (xvfb.display().empty()) GTEST_SKIP() << xvfb.skipReason();
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("GL_TEST_X11_DISPLAY", QString::fromStdString(xvfb.display()));
  // Leak reports turned off in the child keep its exit code tied to the test's result.
  env.insert("ASAN_OPTIONS", "detect_leaks=0");
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::MergedChannels);
  // The same program runs again, with the filter picking exactly one disabled test.
  child.start(QCoreApplication::applicationFilePath(),
              {"--gtest_also_run_disabled_tests", QStringLiteral("--gtest_filter=X11Windows.DISABLED_") + name});
  // The child gets up to 120 s.
  ASSERT_TRUE(child.waitForFinished(120000));
  const QString output = QString::fromLocal8Bit(child.readAll());
  EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
  // A filter that matches no test still exits with 0, so the pass line is checked too.
  EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
}

// On X11 the window titles are the captions as they stand.
TEST(WindowTitles, OnX11AreTheCaptions) { RunWithX11Windows("TitlesAreTheCaptions"); }

// The main window has a title bar without buttons or window menu.
TEST(WindowFrames, OnX11TheMainWindowAsksForNoButtons) { RunWithX11Windows("MainWindowAsksForNoButtons"); }

// Runs only in the second process above (GL_TEST_X11_DISPLAY).
TEST(X11Windows, DISABLED_TitlesAreTheCaptions) {
  // The display comes from the parent process; the "xcb" check makes sure Qt really drew on X11.
  const std::string display = qgetenv("GL_TEST_X11_DISPLAY").toStdString();
  ASSERT_FALSE(display.empty());
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  SetUpApplication(*qApp);
  test::TIssueTables tables;
  test::TTestServices t;
  TForm1 form(t.services);
  TForm4 splash(t.services, form);
  TForm2 about(t.services);
  TForm3 credits;
  Tsend send(t.services, form.Table("Table1"));
  const std::pair<QWidget*, const char*> windows[] = {{&splash, " Gamelore 12.2023"},
                                                      {&form, " Gamelore 12.2023"},
                                                      {&about, "Gamelore"},
                                                      {&credits, " Credits "},
                                                      {&send, " Send Cheat to a friend"}};
  for (const auto& [window, caption] : windows) {
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window)) << caption;
    QApplication::processEvents();
    // A window without a title gives "", which fails the comparison.
    EXPECT_EQ(platform::X11WindowTitle(display, window->winId()).value_or(""), caption);
    // Each window is hidden before the next is shown.
    window->hide();
  }
}

// Runs only in a second process (RunWithX11Windows): the hints of the shown
// main window give the decorations and functions outright: title and border
// only, moving only.
TEST(X11Windows, DISABLED_MainWindowAsksForNoButtons) {
  const std::string display = qgetenv("GL_TEST_X11_DISPLAY").toStdString();
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  test::TIssueTables tables;
  test::TTestServices t;
  TForm1 form(t.services);
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  using H = platform::TMotifHints;
  // Reads the Motif hints property of the shown window; has_value is false when the window has
  // none.
  const auto hints = platform::X11MotifHints(display, form.winId());
  ASSERT_TRUE(hints.has_value());
  // The flags say both the functions and decorations fields hold values; moving is the only
  // function, and border and title are the only decorations.
  EXPECT_EQ(hints->flags, H::kFunctions | H::kDecorations);
  EXPECT_EQ(hints->functions, H::kFuncMove);
  EXPECT_EQ(hints->decorations, H::kDecorBorder | H::kDecorTitle);
}

}  // namespace
}  // namespace gl::app
