// The update bound to the windows: the probes fill the splash window and the
// "[ Database installed ] " group of the main window, and the two runs drive
// the update over the system's ports, showing their progress in the window
// that started them.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/app_services.h"
#include "app/update/generations.h"
#include "app/update/ports.h"

class QLabel;
class QProgressBar;
class QWidget;

namespace gl::app {

// The main window's issue table components Table1, tabelle4 and tabelle5,
// closed and reopened around each generation of a run. The browsers follow
// their tables, so they show empty grids meanwhile and the issue afterwards.
class TFormBrowserTables : public update::BrowserTables {
 public:
  explicit TFormBrowserTables(TForm1& form) : form_(form) {}

  void ClosePcBrowser() override;
  void CloseWalkAndConsoleBrowsers() override;
  void ReopenPcBrowser() override;
  void ReopenWalkAndConsoleBrowsers(const std::string& walksPath, const std::string& konsPath) override;

 private:
  TForm1& form_;
};

// What a run shows: the hourglass, the progress bar of the starting window,
// the main window's Edit3, the tick pictures and Label28, and messages through
// the dialog provider.
class TWindowUpdateView : public update::UpdateView {
 public:
  // startingWindow is the main window or the splash window; progressBar is
  // the starting window's own bar.
  TWindowUpdateView(TAppServices& services, TForm1& form, QWidget& startingWindow, QProgressBar& progressBar);
  ~TWindowUpdateView() override;

  void SetBusy(bool busy) override;
  void ShowProgressBar() override;
  void SetProgressRange(int minimum, int maximum) override;
  void SetProgressPosition(int position) override;
  void SetWorkProcessText(const std::string& text) override;
  void ShowMessage(const std::string& text) override;
  void ShowGenerationCompleted(const std::string& tickImage) override;
  void CloseStartingWindow() override;

 private:
  TAppServices& services_;
  TForm1& form_;
  QWidget& startingWindow_;
  QProgressBar& progressBar_;
  bool busy_ = false;
};

// The runner the program installs. Every probe and run opens the registry
// afresh through openRegistry, so it sees what other programs wrote
// meanwhile. A run reads the issue from the main window's issue folder
// (TForm1::IssueFolder), the folder the browsers opened it from; the
// programFolder of the settings given is replaced by it.
class TSystemUpdateRunner : public TUpdateRunner {
 public:
  using TRegistryOpener = std::function<std::unique_ptr<update::Registry>()>;

  TSystemUpdateRunner(TAppServices& services, TRegistryOpener openRegistry, update::UpdateSettings settings);

  bool AnyGenerationInstalled() override;
  void ShowInstalledGenerations(TForm1& form) override;
  void RunMain(TForm1& form) override;
  void RunDirect(TForm4& splash, TForm1& form) override;

 private:
  void Run(update::RunKind run, TForm1& form, QWidget& startingWindow, QProgressBar& progressBar);
  // Nothing when the registry cannot be opened at all.
  std::unique_ptr<update::Registry> OpenRegistry();

  TAppServices& services_;
  TRegistryOpener openRegistry_;
  update::UpdateSettings settings_;
};

// The runner over the registry the settings name (or GAMELORE_REGISTRY),
// with the settings' password.
std::unique_ptr<TUpdateRunner> NewSystemUpdateRunner(TAppServices& services);

}  // namespace gl::app
