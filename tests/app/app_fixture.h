// Shared set-up of the window tests: in-memory issue tables behind the
// table factory, and services that record instead of acting.
#pragma once

#include <QPrinter>
#include <QString>
#include <QStringList>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/app_services.h"
#include "dataset/memory_dataset.h"
#include "support/mti_issue.h"

namespace gl::test {

// The sample issue used by the window tests and the screenshots.
std::vector<TSampleRecord> SamplePcCheats();
std::vector<TSampleRecord> SampleWalkthroughs();
std::vector<TSampleRecord> SampleConsoleCheats();

// A closed in-memory table with the fields of an issue table, filled with
// records (console tables get the "System" field).
std::unique_ptr<MemoryDataset> MakeIssueTable(const std::vector<TSampleRecord>& records, bool console);

// Records the addresses it opens; refuses those the real shell refuses.
class TRecordingShell : public platform::TShell {
 public:
  bool Open(const QString& target) override {
    if (!platform::OpenableAddress(target)) return false;
    opened << target;
    return true;
  }
  QStringList opened;
};

class TRecordingMailer : public platform::TMailer {
 public:
  bool SendMail(const platform::TMailRequest& request, TReleased release) override {
    requests.push_back(request);
    released = std::move(release);
    return result;
  }
  std::vector<platform::TMailRequest> requests;
  bool result = true;
  // The last request's release, for the test to call as the mailer would.
  TReleased released;
};

// Dialogs that answer from scripts instead of asking the user.
class TScriptedDialogs : public app::TDialogProvider {
 public:
  QString SaveFileName(QWidget*, const QString& proposedName, const QString& filter, const QString& defaultSuffix) override {
    proposed << proposedName;
    lastFilter = filter;
    lastSuffix = defaultSuffix;
    return saveAnswer;
  }
  bool Print(QWidget*, QPrinter& printer) override {
    ++printDialogs;
    if (pdfFile.isEmpty()) return false;
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(pdfFile);
    return true;
  }
  void Message(QWidget*, QMessageBox::Icon icon, const QString& caption, const QString& text) override {
    messages.push_back({icon, caption, text});
  }

  QString saveAnswer;  // "" = cancel
  QStringList proposed;
  QString lastFilter, lastSuffix;
  QString pdfFile;  // "" = cancel the print dialog
  int printDialogs = 0;
  struct TMessage {
    QMessageBox::Icon icon;
    QString caption, text;
  };
  std::vector<TMessage> messages;
};

class TFakeUpdater : public app::TUpdateRunner {
 public:
  bool AnyGenerationInstalled() override { return installed; }
  bool installed = false;
};

// Installs a factory serving the given tables by the file-name part of
// their names ("News.mti", "walks.mti", "kons.mti"); other names get empty
// tables. Restores the
// default factory when destroyed.
class TIssueTables {
 public:
  TIssueTables(std::vector<TSampleRecord> pc, std::vector<TSampleRecord> walks, std::vector<TSampleRecord> console);
  TIssueTables();  // the sample issue
  ~TIssueTables();
  // Makes opening this file fail with message.
  void FailOpen(const std::string& fileName, const std::string& message) { failures_[fileName] = message; }

 private:
  std::map<std::string, std::vector<TSampleRecord>> data_;
  std::map<std::string, std::string> failures_;
};

// The titles ("Titel") of the records of an .mti table, in the table's
// order; the table is opened read-only.
std::vector<std::string> Titles(const std::filesystem::path& table);

// The current directory, where the viewer finds the issue at start, set to
// dir for the object's life.
class TCurrentDir {
 public:
  explicit TCurrentDir(const std::filesystem::path& dir) : saved_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~TCurrentDir() { std::filesystem::current_path(saved_); }
  TCurrentDir(const TCurrentDir&) = delete;
  TCurrentDir& operator=(const TCurrentDir&) = delete;

 private:
  std::filesystem::path saved_;
};

// Services wired to the recorders above.
struct TTestServices {
  TTestServices();
  TRecordingShell shell;
  TRecordingMailer mailer;
  TScriptedDialogs dialogs;
  TFakeUpdater updater;
  app::TAppServices services;
};

}  // namespace gl::test
