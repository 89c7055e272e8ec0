// Windows the .edb table engine asks the application to show: the table
// password dialog, the index-building window and the close-failure message.
// The engine itself shows no window; it reaches these through callbacks.
#pragma once

#include <QDialog>
#include <memory>
#include <string>

#include "edb/tables/data_manager.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace gl::app {

class TProgressGauge;

// "Table authentication": asks for the password of one table.
class TPassDialog : public QDialog {
  Q_OBJECT

 public:
  explicit TPassDialog(const QString& tableName, QWidget* parent = nullptr);

  // Shows the dialog modally; on OK stores the typed password (at most 255
  // characters, Windows-1252) in tablePassword and returns true. Cancel
  // leaves tablePassword unchanged and returns false.
  static bool Show(const std::string& tableName, std::string& tablePassword, QWidget* parent = nullptr);

  QString Password() const;

 private:
  QLabel* lbName_;
  QLineEdit* pass_;
};

// "Building indexes...": the table name above a gauge running white to blue.
class TFormBuildIndex : public QDialog {
  Q_OBJECT

 public:
  explicit TFormBuildIndex(const QString& tableName, QWidget* parent = nullptr);

  // Progress event of an index build: start opens the window, each value
  // (in percent, rounded) moves the gauge, finish fills it and closes.
  void Progress(double percentDone, bool start, bool finish);
  TProgressGauge* Gauge() const { return gauge_; }

 private:
  QLabel* lbTable_;
  TProgressGauge* gauge_;
};

// The engine's message when a table cannot be closed cleanly; an error box
// with an OK button.
void ShowEngineError(const QString& message, QWidget* parent = nullptr);

// Shows the .edb engine's user messages in error boxes; installed for the
// life of the program with edb::SetEdbUserNotifier.
class TEdbMessageBoxes : public edb::TEdbUserNotifier {
 public:
  void ShowError(const std::string& message) override;
};

// Progress of index builds on one table, shown in a TFormBuildIndex window
// that opens at the start and closes at the finish. The dataset of the
// table takes it as its progress handler.
class TIndexBuildWindow : public edb::TEdbProgressHandler {
 public:
  explicit TIndexBuildWindow(std::string tableName) : tableName_(std::move(tableName)) {}
  ~TIndexBuildWindow() override;
  void OnBuildIndexesProgress(edb::TEdbDatasetInfo& sender, double percentDone, bool start, bool finish) override;
  TFormBuildIndex* Window() const { return window_.get(); }

 private:
  std::string tableName_;
  std::unique_ptr<TFormBuildIndex> window_;
};

}  // namespace gl::app
