#include "app/app_services.h"

#include <QFileDialog>
#include <QPrintDialog>
#include <QPrinter>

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
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().first();
}

bool TDialogProvider::Print(QWidget* parent, QPrinter& printer) {
  QPrintDialog dialog(&printer, parent);
  return dialog.exec() == QDialog::Accepted;
}

void TDialogProvider::Message(QWidget* parent, QMessageBox::Icon icon, const QString& caption, const QString& text) {
  QMessageBox box(icon, caption, text, QMessageBox::Ok, parent);
  box.exec();
}

}  // namespace gl::app

namespace gl::app {

void RunGuarded(TAppServices& services, QWidget* parent, const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& e) {
    const QString text = FromCp1252(e.what());
    if (services.dialogs) {
      services.dialogs->Message(parent, QMessageBox::Critical, QStringLiteral("Gamelore 12.2023"), text);
    } else {
      TDialogProvider().Message(parent, QMessageBox::Critical, QStringLiteral("Gamelore 12.2023"), text);
    }
  }
}

}  // namespace gl::app
