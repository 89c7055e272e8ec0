// Renders every window and page of the viewer into PNG files, for review:
//   gamelore_screenshots OUTPUT-FOLDER [ISSUE-FOLDER]
// With an issue folder (News.mti, walks.mti, kons.mti) the windows show that
// issue through the .mti engine; without, a small in-memory sample.
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QStackedWidget>
#include <cstdio>
#include <memory>

#include "app/about_forms.h"
#include "app/app_fixture.h"
#include "app/category_browser.h"
#include "app/db_controls.h"
#include "app/engine_dialogs.h"
#include "app/main_form.h"
#include "app/progress_gauge.h"
#include "app/send_form.h"
#include "app/splash_form.h"
#include "app/theme.h"

using namespace gl;

namespace {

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
  QApplication::setApplicationDisplayName(QStringLiteral("Gamelore 12.2023"));
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: gamelore_screenshots OUTPUT-FOLDER [ISSUE-FOLDER]\n");
    return 2;
  }
  QDir dir(QString::fromLocal8Bit(argv[1]));
  dir.mkpath(QStringLiteral("."));
  dir.setPath(dir.absolutePath());
  app::theme::Apply(app);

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
  form.hide();

  app::TForm2 about(t.services);
  ok &= Save(about, dir, QStringLiteral("09-about"));
  app::TForm3 credits;
  ok &= Save(credits, dir, QStringLiteral("10-credits"));
  app::Tsend send(t.services, form.Table("Table1"));
  ok &= Save(send, dir, QStringLiteral("11-send"));
  app::TPassDialog pass(QStringLiteral("cheat"));
  ok &= Save(pass, dir, QStringLiteral("12-password"));
  app::TFormBuildIndex build(QStringLiteral("cheat"));
  build.Gauge()->SetProgress(64);
  ok &= Save(build, dir, QStringLiteral("13-build-index"));
  return ok ? 0 : 1;
}
