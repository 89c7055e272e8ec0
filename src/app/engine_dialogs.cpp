/*
 * Builds the windows the table engine's callbacks open. TPassDialog::Show runs a modal password
 * prompt and converts between Windows-1252 and QString at its edges. TFormBuildIndex is a small
 * window whose gauge Progress moves; TIndexBuildWindow forwards the engine's progress callbacks to
 * one such window, creating it as a build starts. TEdbMessageBoxes passes engine messages on to
 * ShowEngineError.
 */
#include "app/engine_dialogs.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <cmath>

#include "app/application.h"
#include "app/progress_gauge.h"
#include "app/window_util.h"

namespace gl::app {

TPassDialog::TPassDialog(const QString& tableName, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("PassDialog"));
  setWindowTitle(QStringLiteral("Table authentication"));
  // Fixed size with absolute geometry: the controls are placed by coordinates, not by a layout.
  setFixedSize(216, 118);
  lbName_ = new QLabel(tableName, this);
  lbName_->setObjectName(QStringLiteral("lbName"));
  lbName_->setGeometry(8, 8, 193, 13);
  lbName_->setAlignment(Qt::AlignCenter);
  auto* caption = new QLabel(QStringLiteral("Password:"), this);
  caption->setObjectName(QStringLiteral("Label1"));
  caption->move(8, 36);
  pass_ = new QLineEdit(this);
  pass_->setObjectName(QStringLiteral("Pass"));
  pass_->setGeometry(72, 32, 130, 21);
  pass_->setEchoMode(QLineEdit::Password);
  pass_->setMaxLength(255);
  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setObjectName(QStringLiteral("cbOk"));
  ok->setGeometry(8, 72, 75, 25);
  ok->setDefault(true);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  cancel->setObjectName(QStringLiteral("cbCancel"));
  cancel->setGeometry(128, 72, 75, 25);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  CenterOnScreen(*this);
}

// Cut to 255 characters, the same as the field's maximum length.
QString TPassDialog::Password() const { return pass_->text().left(255); }

bool TPassDialog::Show(const std::string& tableName, std::string& tablePassword, QWidget* parent) {
  TPassDialog dialog(FromCp1252(tableName), parent);
  if (dialog.exec() != QDialog::Accepted) return false;
  // Reached only on OK, so a cancelled dialog leaves tablePassword as it was.
  tablePassword = ToCp1252(dialog.Password());
  return true;
}

TFormBuildIndex::TFormBuildIndex(const QString& tableName, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("FormBuildIndex"));
  setWindowTitle(QStringLiteral("Building indexes..."));
  setFixedSize(242, 76);
  lbTable_ = new QLabel(tableName, this);
  lbTable_->setObjectName(QStringLiteral("lbTable"));
  lbTable_->setGeometry(46, 13, 163, 13);
  lbTable_->setAlignment(Qt::AlignCenter);
  gauge_ = new TProgressGauge(this);
  gauge_->setObjectName(QStringLiteral("ProgressGauge1"));
  gauge_->setGeometry(46, 49, 162, 27);
  gauge_->SetColor1(Qt::white);
  gauge_->SetColor2(Qt::blue);
  gauge_->SetMin(0);
  gauge_->SetMax(100);
  gauge_->SetProgress(0);
  CenterOnScreen(*this);
}

void TFormBuildIndex::Progress(double percentDone, bool start, bool finish) {
  if (start) show();
  // std::lround rounds halves away from zero: 37.5 percent shows as 38.
  gauge_->SetProgress(static_cast<int>(std::lround(percentDone)));
  if (finish) {
    gauge_->SetProgress(100);
    close();
  }
  // Lets the gauge repaint while the build holds the thread, without handling clicks or keys
  // meanwhile.
  QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void ShowEngineError(const QString& message, QWidget* parent) {
  QMessageBox::critical(parent, QString::fromLatin1(kApplicationTitle), message, QMessageBox::Ok);
}

}  // namespace gl::app

namespace gl::app {

void TEdbMessageBoxes::ShowError(const std::string& message) {
  // The active window may be null; the box then has no parent.
  ShowEngineError(FromCp1252(message), QApplication::activeWindow());
}

TIndexBuildWindow::~TIndexBuildWindow() = default;

void TIndexBuildWindow::OnBuildIndexesProgress(edb::TEdbDatasetInfo&, double percentDone, bool start, bool finish) {
  // A start, or progress arriving while no window exists, makes a new window; assigning window_
  // destroys the previous one.
  if (start || !window_) window_ = std::make_unique<TFormBuildIndex>(FromCp1252(tableName_));
  window_->Progress(percentDone, start, finish);
}

}  // namespace gl::app
