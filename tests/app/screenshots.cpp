// Renders every window and page of the viewer into PNG files, for review:
//   gamelore_screenshots OUTPUT-FOLDER [ISSUE-FOLDER]
// With an issue folder (News.mti, walks.mti, kons.mti) the windows show that
// issue through the .mti engine; without, a small in-memory sample.
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>
#include <QStackedWidget>
#include <QTimer>
#include <cstdio>
#include <memory>

#include "app/about_forms.h"
#include "app/app_fixture.h"
#include "app/application.h"
#include "app/category_browser.h"
#include "app/db_controls.h"
#include "app/engine_dialogs.h"
#include "app/main_form.h"
#include "app/progress_gauge.h"
#include "app/search_page.h"
#include "app/send_form.h"
#include "app/splash_form.h"
#include "app/theme.h"

using namespace gl;

namespace {

// Lets queued work (layouts, a file dialog's folder listing) finish.
void Settle(int milliseconds) {
  QEventLoop loop;
  QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
  loop.exec();
}

bool Save(QWidget& w, const QDir& dir, const QString& name) {
  w.show();
  QApplication::processEvents();
  bool ok = w.grab().save(dir.filePath(name + QStringLiteral(".png")));
  std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(dir.filePath(name + QStringLiteral(".png"))));
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: gamelore_screenshots OUTPUT-FOLDER [ISSUE-FOLDER]\n");
    return 2;
  }
  QDir dir(QString::fromLocal8Bit(argv[1]));
  dir.mkpath(QStringLiteral("."));
  dir.setPath(dir.absolutePath());
  app::SetUpApplication(app);

  std::unique_ptr<test::TIssueTables> sample;
  if (argc == 3) {
    if (!QDir::setCurrent(QString::fromLocal8Bit(argv[2]))) {
      std::fprintf(stderr, "gamelore_screenshots: no issue folder %s\n", argv[2]);
      return 1;
    }
  } else {
    sample = std::make_unique<test::TIssueTables>();
  }
  test::TTestServices t;
  app::TForm1 form(t.services);
  bool ok = true;

  app::TForm4 splash(t.services, form);
  ok &= Save(splash, dir, QStringLiteral("01-splash"));
  splash.hide();

  struct Page {
    const char* name;
    const char* file;
  };
  const Page pages[] = {{"TabSheet1", "02-pc-cheats"}, {"TabSheet7", "03-walkthroughs"}, {"TabSheet8", "04-console"},
                        {"TabSheet2", "05-update"},    {"TabSheet3", "06-info"},         {"TabSheet4", "07-news"},
                        {"TabSheet5", "08-links"}};
  // The second record of the PC and console cheats, as after a click.
  for (int category : {1, 3}) {
    if (form.CategoryTable(category).RecordCount() > 1) form.CategoryTable(category).SetRecNo(2);
  }
  form.Browser(1).UpdateStatus(true);
  for (const Page& p : pages) {
    form.ShowPage(QString::fromLatin1(p.name));
    if (QString::fromLatin1(p.name) == QLatin1String("TabSheet8")) form.Browser(3).UpdateStatus(true);
    ok &= Save(form, dir, QString::fromLatin1(p.file));
  }

  // A rich text: proportional body, monospaced code words, colours.
  form.ShowPage(QStringLiteral("TabSheet1"));
  // The sample issue's rich text, or the in-memory sample's.
  form.Browser(1).Search(QStringLiteral("Ch\u00e2teau"));
  if (!form.CategoryTable(1).FieldByName("Titel").AsString().starts_with("Ch")) {
    form.Browser(1).Search(QStringLiteral("Quake"));
  }
  form.Browser(1).UpdateStatus(true);
  ok &= Save(form, dir, QStringLiteral("02b-pc-cheats-rich-text"));

  // The update page after an update completed some generations.
  form.ShowPage(QStringLiteral("TabSheet2"));
  for (const app::TForm1::TGenerationRow& row : form.GenerationRows()) {
    if (row.year % 3 == 0 || row.year == 2023) row.tick->show();
  }
  form.SuccessLabel()->show();
  ok &= Save(form, dir, QStringLiteral("05b-update-done"));

  // The search: what two words find, and a record opened from the list.
  while (form.Search().Service().Status().building) Settle(20);
  Settle(20);
  form.Search().Field()->setText(QStringLiteral("god mode"));
  form.Search().Search();
  ok &= Save(form, dir, QStringLiteral("14-search-results"));
  form.Search().OpenResult(0);
  ok &= Save(form, dir, QStringLiteral("14b-search-opened"));
  form.hide();

  app::TForm2 about(t.services);
  ok &= Save(about, dir, QStringLiteral("09-about"));
  app::TForm3 credits;
  ok &= Save(credits, dir, QStringLiteral("10-credits"));
  app::Tsend send(t.services, form.Table("Table1"));
  ok &= Save(send, dir, QStringLiteral("11-send"));
  if (auto* sendButton = send.findChild<QAbstractButton*>(QStringLiteral("SpeedButton2"))) sendButton->click();
  ok &= Save(send, dir, QStringLiteral("11b-send-no-email"));
  send.hide();
  app::TPassDialog pass(QStringLiteral("cheat"));
  ok &= Save(pass, dir, QStringLiteral("12-password"));
  app::TFormBuildIndex build(QStringLiteral("cheat"));
  build.Gauge()->SetProgress(64);
  ok &= Save(build, dir, QStringLiteral("13-build-index"));
  build.hide();

  // The standard dialogs under the theme.
  QFileDialog saveDialog(&form, QString(), QDir::currentPath(), QStringLiteral("Textfiles (txt) (*.txt)"));
  saveDialog.setOption(QFileDialog::DontUseNativeDialog);
  saveDialog.setAcceptMode(QFileDialog::AcceptSave);
  saveDialog.selectFile(QStringLiteral("Doom 3"));
  saveDialog.resize(640, 420);
  saveDialog.show();
  Settle(500);
  ok &= Save(saveDialog, dir, QStringLiteral("14-save-dialog"));
  saveDialog.hide();
  QPrinter printer;
  QPrintDialog printDialog(&printer, &form);
  printDialog.show();
  // With its options shown: tabs, check boxes and spin boxes.
  for (QAbstractButton* b : printDialog.findChildren<QAbstractButton*>()) {
    if (b->text().contains(QStringLiteral("Options"))) b->click();
  }
  ok &= Save(printDialog, dir, QStringLiteral("15-print-dialog"));
  printDialog.hide();
  QMessageBox message(QMessageBox::Critical, QStringLiteral("Error"), QStringLiteral("Error while trying to send email"),
                      QMessageBox::Ok, &form);
  ok &= Save(message, dir, QStringLiteral("16-message-box"));
  return ok ? 0 : 1;
}
