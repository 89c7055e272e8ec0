// The services the windows work with, handed to every window that needs
// them: settings, shell, mail, dialogs and the update.
#pragma once

#include <QMessageBox>
#include <QString>

#include "platform/mailer.h"
#include "platform/settings.h"
#include "platform/shell.h"

class QPrinter;
class QWidget;

namespace gl::app {

class TForm1;
class TForm4;

// Standard dialogs and message boxes; tests put in a scripted version.
class TDialogProvider {
 public:
  virtual ~TDialogProvider() = default;
  // The chosen file name, or "" when the user cancelled.
  virtual QString SaveFileName(QWidget* parent, const QString& proposedName, const QString& filter,
                               const QString& defaultSuffix);
  // Runs the print dialog on printer; false when the user cancelled.
  virtual bool Print(QWidget* parent, QPrinter& printer);
  virtual void Message(QWidget* parent, QMessageBox::Icon icon, const QString& caption, const QString& text);
};

// The update of the installed databases. The windows only start it; the
// default does nothing and finds no installed database.
class TUpdateRunner {
 public:
  virtual ~TUpdateRunner() = default;
  // Splash pass: true when any database generation is installed.
  virtual bool AnyGenerationInstalled() { return false; }
  // Main-window pass: fills the "[ Database installed ] " rows and Edit3.
  virtual void ShowInstalledGenerations(TForm1&) {}
  // Update button of the main window.
  virtual void RunMain(TForm1&) {}
  // Direct Update button of the splash window.
  virtual void RunDirect(TForm4&, TForm1&) {}
};

struct TAppServices {
  platform::TSettings settings;
  platform::TShell* shell = nullptr;
  platform::TMailer* mailer = nullptr;
  TDialogProvider* dialogs = nullptr;
  TUpdateRunner* updater = nullptr;
  // Folder of the temporary files attached to mails.
  QString mailFolder;
  // Folder of the full-text search index; empty keeps the index in memory.
  QString searchIndexFolder;
};

}  // namespace gl::app

#include <functional>

namespace gl::app {

// Runs a user action; a failure is reported in an error box, as the GUI
// framework reports an exception that leaves an event handler, and the rest
// of the action is skipped.
void RunGuarded(TAppServices& services, QWidget* parent, const std::function<void()>& action);

// Asks the shell to open an address of the settings; "" does nothing. An
// address the shell refuses (anything but http, https and mailto) is
// reported in a message box owned by parent.
void OpenAddress(TAppServices& services, QWidget* parent, const QString& address);

}  // namespace gl::app
