// Windows the table engine asks for: password dialog, index-building window.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>

#include "app/engine_dialogs.h"
#include "app/progress_gauge.h"

namespace gl::app {
namespace {

// Answers the password dialog once it is shown: types text, presses button.
void AnswerPasswordDialog(const QString& text, const char* button, QString* shownTable = nullptr) {
  // The zero-delay timer fires only once TPassDialog::Show has started its modal loop, so the
  // lambda finds the dialog as the active modal widget. It captures by value because this function
  // returns before the lambda runs, so shownTable must outlive the following Show call.
  QTimer::singleShot(0, [=] {
    auto* dialog = qobject_cast<TPassDialog*>(QApplication::activeModalWidget());
    // ASSERT_NE inside the lambda returns only from the lambda, not from the calling test.
    ASSERT_NE(dialog, nullptr);
    if (shownTable) *shownTable = dialog->findChild<QLabel*>("lbName")->text();
    EXPECT_EQ(dialog->windowTitle(), "Table authentication");
    EXPECT_EQ(dialog->size(), QSize(216, 118));
    auto* pass = dialog->findChild<QLineEdit*>("Pass");
    EXPECT_EQ(pass->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(pass->text().isEmpty());
    pass->setText(text);
    dialog->findChild<QAbstractButton*>(button)->click();
  });
}

TEST(PassDialog, OkStoresThePasswordAndCancelKeepsTheOldOne) {
  std::string password = "old";
  QString table;
  AnswerPasswordDialog("s3cr\u00e9t", "cbOk", &table);
  EXPECT_TRUE(TPassDialog::Show("cheat", password));
  EXPECT_EQ(table, "cheat");
  EXPECT_EQ(password, "s3cr\xe9t") << "stored as Windows-1252";

  AnswerPasswordDialog("ignored", "cbCancel");
  EXPECT_FALSE(TPassDialog::Show("cheat", password));
  EXPECT_EQ(password, "s3cr\xe9t");

  // 300 characters typed, 255 bytes kept: the stored password is cut at 255.
  AnswerPasswordDialog(QString(300, 'x'), "cbOk");
  EXPECT_TRUE(TPassDialog::Show("cheat", password));
  EXPECT_EQ(password.size(), 255u);
}

TEST(ProgressGauge, CaptionFollowsProgressInsideTheRange) {
  TProgressGauge gauge;
  EXPECT_EQ(gauge.Caption(), "ProgressGauge");
  EXPECT_EQ(gauge.Min(), 1);
  EXPECT_EQ(gauge.Max(), 100);
  gauge.SetProgress(40);
  EXPECT_EQ(gauge.Caption(), "40/100");
  // The worked value is 39 * 100 / 99 = 39.39, which the gauge reports as 39.
  EXPECT_EQ(gauge.Percent(), 39);  // (40 - 1) / (100 - 1)
  gauge.SetProgress(101);          // outside the range: ignored
  EXPECT_EQ(gauge.Progress(), 40);
  gauge.SetCaption("busy");
  // The caption is rewritten only when the progress value changes, so the text set just before
  // survives.
  gauge.SetProgress(40);  // unchanged value: caption stays
  EXPECT_EQ(gauge.Caption(), "busy");
  // grab paints the widget off screen; a non-null pixmap shows the gauge paints without being
  // shown.
  EXPECT_FALSE(gauge.grab().isNull());
}

TEST(FormBuildIndex, ShowsProgressAndClosesAtTheFinish) {
  TFormBuildIndex window("cheat");
  EXPECT_EQ(window.windowTitle(), "Building indexes...");
  EXPECT_EQ(window.size(), QSize(242, 76));
  EXPECT_EQ(window.findChild<QLabel*>("lbTable")->text(), "cheat");
  EXPECT_EQ(window.Gauge()->geometry(), QRect(46, 49, 162, 27));
  // The second argument set to true opens the window; the third set to true at 100 closes it.
  window.Progress(0, true, false);
  EXPECT_TRUE(window.isVisible());
  window.Progress(49.6, false, false);
  EXPECT_EQ(window.Gauge()->Progress(), 50);
  window.Progress(100, false, true);
  EXPECT_EQ(window.Gauge()->Progress(), 100);
  EXPECT_FALSE(window.isVisible());
}

TEST(FormBuildIndex, FollowsTheEngineProgressEvents) {
  TIndexBuildWindow progress("walk");
  edb::TEdbDatasetInfo sender;
  // The window exists only after the first event, so it is checked after this call and not before.
  progress.OnBuildIndexesProgress(sender, 0, true, false);
  ASSERT_NE(progress.Window(), nullptr);
  EXPECT_TRUE(progress.Window()->isVisible());
  EXPECT_EQ(progress.Window()->findChild<QLabel*>("lbTable")->text(), "walk");
  progress.OnBuildIndexesProgress(sender, 33.3, false, false);
  EXPECT_EQ(progress.Window()->Gauge()->Progress(), 33);
  progress.OnBuildIndexesProgress(sender, 100, false, true);
  EXPECT_FALSE(progress.Window()->isVisible());
}

}  // namespace
}  // namespace gl::app
