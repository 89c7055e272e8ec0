/*
 * Binds the update driver to the Qt windows. TFormBrowserTables closes and reopens the main
 * window's issue tables. TWindowUpdateView turns progress, text, messages and completion into
 * widget calls on the starting window and the main window. TSystemUpdateRunner opens the registry
 * for the probes and runs; a run builds the system ports from a fresh registry, the browser tables
 * and the view, fills the settings from the main window's issue folder and issue label, and hands
 * them to an UpdateDriver.
 */
#include "app/update_runner.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>

#include "app/application.h"
#include "app/main_form.h"
#include "app/splash_form.h"
#include "app/update/driver.h"
#include "app/update/generations.h"
#include "app/update/system_ports.h"
#include "app/window_util.h"
#include "platform/registry.h"

namespace gl::app {

void TFormBrowserTables::ClosePcBrowser() { form_.Table("Table1").Close(); }

void TFormBrowserTables::CloseWalkAndConsoleBrowsers() {
  form_.Table("tabelle4").Close();
  form_.Table("tabelle5").Close();
}

void TFormBrowserTables::ReopenPcBrowser() { form_.Table("Table1").Open(); }

void TFormBrowserTables::ReopenWalkAndConsoleBrowsers(const std::string& walksPath, const std::string& konsPath) {
  TDataSet& walks = form_.Table("tabelle4");
  TDataSet& kons = form_.Table("tabelle5");
  // The update names the files in Windows-1252 and without regard to letter
  // case; the tables want the name the file system knows.
  walks.SetTableName(update::ResolveTablePath(walksPath).string());
  kons.SetTableName(update::ResolveTablePath(konsPath).string());
  // The table names are set before Open, so each table opens the resolved file.
  walks.Open();
  kons.Open();
}

TWindowUpdateView::TWindowUpdateView(TAppServices& services, TForm1& form, QWidget& startingWindow,
                                     QProgressBar& progressBar)
    : services_(services), form_(form), startingWindow_(startingWindow), progressBar_(progressBar) {}

TWindowUpdateView::~TWindowUpdateView() = default;

void TWindowUpdateView::SetBusy(bool busy) {
  // Qt stacks override cursors. Pushing only on a change keeps one setOverrideCursor paired with
  // one restoreOverrideCursor, however often SetBusy is repeated.
  if (busy == busy_) return;
  busy_ = busy;
  if (busy) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
  } else {
    QApplication::restoreOverrideCursor();
  }
}

void TWindowUpdateView::ShowProgressBar() { progressBar_.show(); }

void TWindowUpdateView::SetProgressRange(int minimum, int maximum) { progressBar_.setRange(minimum, maximum); }

void TWindowUpdateView::SetProgressPosition(int position) {
  progressBar_.setValue(position);
  // The run holds the GUI thread; draw the bar now.
  if (progressBar_.isVisible()) progressBar_.repaint();
}

void TWindowUpdateView::SetWorkProcessText(const std::string& text) {
  form_.WorkProcessField()->setText(FromCp1252(text));
}

void TWindowUpdateView::ShowMessage(const std::string& text) {
  const QString caption = QString::fromLatin1(kApplicationTitle);
  const QString body = FromCp1252(text);
  // With no dialog provider in the services, a default TDialogProvider shows the message, still
  // parented to the starting window.
  if (services_.dialogs) {
    services_.dialogs->Message(&startingWindow_, QMessageBox::NoIcon, caption, body);
  } else {
    TDialogProvider().Message(&startingWindow_, QMessageBox::NoIcon, caption, body);
  }
}

void TWindowUpdateView::ShowGenerationCompleted(const std::string& tickImage) {
  QLabel* success = form_.SuccessLabel();
  success->show();
  // tickImage is the object name of a QLabel child of the main window. An empty name, or a name
  // with no such child, shows only the success label.
  if (!tickImage.empty()) {
    if (auto* tick = form_.findChild<QLabel*>(QString::fromLatin1(tickImage))) tick->show();
  }
  // The group holding the success label is repainted at once, for the same reason as the progress
  // bar: control stays with the run.
  if (QWidget* group = success->parentWidget(); group && group->isVisible()) group->repaint();
}

void TWindowUpdateView::CloseStartingWindow() { startingWindow_.close(); }

TSystemUpdateRunner::TSystemUpdateRunner(TAppServices& services, TRegistryOpener openRegistry,
                                         update::UpdateSettings settings)
    : services_(services), openRegistry_(std::move(openRegistry)), settings_(std::move(settings)) {}

std::unique_ptr<update::Registry> TSystemUpdateRunner::OpenRegistry() {
  try {
    return openRegistry_();
  } catch (const std::exception&) {
    // A registry that cannot be opened holds no installed generation.
    return nullptr;
  }
}

bool TSystemUpdateRunner::AnyGenerationInstalled() {
  auto registry = OpenRegistry();
  // False both when the registry cannot be opened and when the probe reports no direct update.
  return registry && update::ProbeForSplash(*registry).directUpdateVisible;
}

void TSystemUpdateRunner::ShowInstalledGenerations(TForm1& form) {
  auto registry = OpenRegistry();
  if (!registry) {
    // Without a registry, every row reads "No", as if no generation were installed.
    for (const TForm1::TGenerationRow& row : form.GenerationRows()) row.yesNo->setText(QStringLiteral("No"));
    return;
  }
  const update::MainWindowDisplay display = update::ProbeForMainWindow(*registry);
  for (const auto& row : display.rows) {
    // Rows whose label is not found on the form keep their current text.
    if (auto* label = form.findChild<QLabel*>(QString::fromLatin1(row.generation->yesNoLabel))) {
      label->setText(QString::fromStdString(row.yesNoCaption));
    }
  }
  // Edit3 is written only when the probe supplies text.
  if (display.edit3) form.WorkProcessField()->setText(FromCp1252(*display.edit3));
}

void TSystemUpdateRunner::RunMain(TForm1& form) { Run(update::RunKind::kMainWindow, form, form, *form.ProgressBar()); }

void TSystemUpdateRunner::RunDirect(TForm4& splash, TForm1& form) {
  Run(update::RunKind::kDirect, form, splash, *splash.ProgressBar());
}

void TSystemUpdateRunner::Run(update::RunKind run, TForm1& form, QWidget& startingWindow, QProgressBar& progressBar) {
  // Unlike the probes, Run calls the opener without catching, so a failure to open leaves Run by
  // exception before any view exists.
  std::unique_ptr<update::Registry> registry = openRegistry_();
  update::SystemPorts system(std::move(registry));
  TFormBrowserTables browsers(form);
  TWindowUpdateView view(services_, form, startingWindow, progressBar);
  // A copy, so the folder and issue name set below never change settings_ for later runs.
  update::UpdateSettings settings = settings_;
  // The update reads the issue from the folder the browsers opened it from.
  // A folder Windows-1252 cannot name stays relative: the current directory,
  // which the program never changes.
  std::string issueFolder;
  if (!TryToCp1252(QDir::toNativeSeparators(form.IssueFolder()) + QDir::separator(), issueFolder)) issueFolder.clear();
  settings.programFolder = issueFolder;
  // The issue record is keyed by the issue name the main window shows.
  if (auto* issue = form.findChild<QLabel*>(QStringLiteral("Label16"))) settings.issueName = ToCp1252(issue->text());
  // If Label16 is missing, issueName keeps whatever settings_ held.
  update::UpdateDriver driver(system.Ports(browsers, view), std::move(settings));
  driver.Run(run);
}

std::unique_ptr<TUpdateRunner> NewSystemUpdateRunner(TAppServices& services) {
  // The location is resolved once. The lambda captures it by value and opens a new registry on
  // every call.
  const std::filesystem::path location =
      platform::RegistryLocation(services.settings.registryLocation.toStdString());
  update::UpdateSettings settings;
  // Only the password is set here; programFolder and issueName are filled in on each run.
  settings.databasePassword = ToCp1252(services.settings.databasePassword);
  return std::make_unique<TSystemUpdateRunner>(
      services, [location] { return update::SystemRegistry::At(location); }, std::move(settings));
}

}  // namespace gl::app
