/*
 * Starts the viewer in a fixed order. It checks for a display before any Qt object exists,
 * enforces a single running instance, then applies the theme and the engine's message boxes.
 * Services are built from stack-owned shell, mailer, dialogs and updater that outlive every
 * window. The main form is built first, and a failure there ends the start with code 1. The splash
 * is shown next, and the event loop ends when the splash emits closed, not when the last window
 * closes.
 */
#include "app/application.h"

#include <QApplication>
#include <QMessageBox>
#include <cstdio>
#include <memory>

#include "app/app_services.h"
#include "app/engine_dialogs.h"
#include "app/main_form.h"
#include "app/splash_form.h"
#include "app/theme.h"
#include "app/update_runner.h"
#include "app/update/repair_hint.h"
#include "app/window_util.h"
#include "platform/single_instance.h"
#include "platform/user_dirs.h"
#include "platform/x11_display.h"

namespace gl::app {

void BringToFront(QWidget& window) {
  // A minimized window gets its minimized bit cleared and is shown again; any other window is
  // raised and activated.
  if (window.isMinimized()) {
    window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
    window.show();
  } else {
    window.raise();
    window.activateWindow();
  }
}

void SetUpApplication(QApplication& app) {
  QApplication::setApplicationName(QStringLiteral("gamelore"));
  theme::Apply(app);
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/gamelore/gamelore.png")));
}

int RunGamelore(int argc, char** argv) {
  // Qt would abort without a display; say what is missing instead.
  if (auto reason = platform::NoDisplayReason()) {
    std::fprintf(stderr,
                 "gamelore: no display to show the viewer on: %s. The viewer needs a graphical session: start it "
                 "from a desktop, or set DISPLAY to an X server.\n",
                 reason->c_str());
    return 1;
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("gamelore"));

  platform::TSingleInstance instance(QStringLiteral("TApplication"), QString::fromLatin1(kApplicationTitle));
  // When a running instance answers, it is asked to come forward and this process exits 0 before
  // any window is built.
  if (instance.ActivateRunning()) return 0;
  switch (instance.Listen()) {
    case platform::TSingleInstance::TListenResult::OtherInstance:
      // Started at the same moment as another instance, which won.
      instance.ActivateRunning();
      return 0;
    // Falls through to Listening, so startup continues without the guard.
    case platform::TSingleInstance::TListenResult::Failed:
      // No socket can be made: run without the single-instance guard.
    case platform::TSingleInstance::TListenResult::Listening:
      break;
  }

  SetUpApplication(app);
  TEdbMessageBoxes engineMessages;
  // Points the engine at the stack object engineMessages; cleared again after the event loop,
  // before that object is destroyed.
  edb::SetEdbUserNotifier(&engineMessages);

  platform::TDesktopShell shell;
  platform::TXdgEmailMailer mailer;
  TDialogProvider dialogs;
  TAppServices services;
  services.settings = platform::LoadSettings();
  services.shell = &shell;
  services.mailer = &mailer;
  services.dialogs = &dialogs;
  // The services keep raw pointers to these locals and to updater, all of which live until
  // RunGamelore returns.
  std::unique_ptr<TUpdateRunner> updater = NewSystemUpdateRunner(services);
  services.updater = updater.get();
  services.mailFolder = platform::UserCacheDir();
  services.searchIndexFolder = platform::UserCacheDir();

  std::unique_ptr<TForm1> mainForm;
  try {
    // Constructing the main form can throw, for example when an issue table cannot be opened.
    mainForm = std::make_unique<TForm1>(services);
  } catch (const std::exception& e) {
    // An issue table that cannot be opened stops the start with the engine's
    // message, and the command that repairs the table when it is damaged.
    QMessageBox::critical(nullptr, QString::fromLatin1(kApplicationTitle),
                          FromCp1252(update::WithRepairCommand(e.what())));
    return 1;
  }

  // mainForm is declared before splash, so splash, which holds a reference to it, is destroyed
  // first.
  TForm4 splash(services, *mainForm);
  QObject::connect(&instance, &platform::TSingleInstance::activationRequested, &splash, [&] {
    // An open modal dialog comes first; otherwise the main form when it is visible, else the
    // splash.
    QWidget* target = QApplication::activeModalWidget();
    if (!target) target = mainForm->isVisible() ? static_cast<QWidget*>(mainForm.get()) : &splash;
    BringToFront(*target);
  });
  // Hiding the splash or the main form cannot end the program; only the splash's closed signal
  // does, queued so quit runs after the emitting code returns.
  QApplication::setQuitOnLastWindowClosed(false);
  QObject::connect(&splash, &TForm4::closed, &app, &QCoreApplication::quit, Qt::QueuedConnection);
  splash.show();
  int result = app.exec();
  edb::SetEdbUserNotifier(nullptr);
  return result;
}

}  // namespace gl::app
