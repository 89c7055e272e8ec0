/*
 * Default dialogs wrap Qt's standard modal dialogs. RunGuarded and OpenAddress report problems
 * through services.dialogs when it is set, otherwise through a temporary default provider, always
 * under the same fixed caption.
 */
#include "app/app_services.h"

#include <QFileDialog>
#include <QPrintDialog>
#include <QPrinter>

#include "app/update/repair_hint.h"
#include "app/window_util.h"

namespace gl::app {

QString TDialogProvider::SaveFileName(QWidget* parent, const QString& proposedName, const QString& filter,
                                      const QString& defaultSuffix) {
  QFileDialog dialog(parent);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setNameFilter(filter);
  dialog.setDefaultSuffix(defaultSuffix);
  dialog.selectFile(proposedName);
  // Returns an empty string on cancel or when no file is selected; otherwise the first selected
  // path, with defaultSuffix added by QFileDialog when the user typed none.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().first();
}

bool TDialogProvider::Print(QWidget* parent, QPrinter& printer) {
  // The dialog writes the chosen settings straight into printer; only acceptance is returned.
  QPrintDialog dialog(&printer, parent);
  return dialog.exec() == QDialog::Accepted;
}

void TDialogProvider::Message(QWidget* parent, QMessageBox::Icon icon, const QString& caption, const QString& text) {
  QMessageBox box(icon, caption, text, QMessageBox::Ok, parent);
  box.exec();
}

}  // namespace gl::app

namespace gl::app {

namespace {

void ShowMessage(TAppServices& services, QWidget* parent, QMessageBox::Icon icon, const QString& text) {
  if (services.dialogs) {
    services.dialogs->Message(parent, icon, QStringLiteral("Gamelore 12.2023"), text);
  } else {
    TDialogProvider().Message(parent, icon, QStringLiteral("Gamelore 12.2023"), text);
  }
}

}  // namespace

void RunGuarded(TAppServices& services, QWidget* parent, const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& e) {
    // Only std::exception is caught; what() is extended with the repair command and then read as
    // CP1252 text.
    ShowMessage(services, parent, QMessageBox::Critical, FromCp1252(update::WithRepairCommand(e.what())));
  }
}

void OpenAddress(TAppServices& services, QWidget* parent, const QString& address) {
  // Returns silently when there is no shell or the address is empty; only a refused Open leads to
  // the warning, which names the address.
  if (!services.shell || address.isEmpty()) return;
  if (services.shell->Open(address)) return;
  ShowMessage(services, parent, QMessageBox::Warning,
              QStringLiteral("The address \"%1\" was not opened: only web addresses (http, https) and mail "
                             "addresses (mailto) are opened. Please check the address in the settings (gamelore.ini).")
                  .arg(address));
}

}  // namespace gl::app
