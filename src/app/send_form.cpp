/*
 * Builds the fixed-size dialog that mails the current record of the given table as a text
 * attachment. Each time it is shown it fills the read-only title box from the record's Titel
 * field; Send loads the record's TEXT field into a hidden QTextEdit to turn its formatting into
 * lines, adds the mail footer, writes the file into the mail folder and hands a request with
 * recipient, subject, body and attachment to the platform mailer. The file is removed at once when
 * no mailer takes the mail or the mailer throws; otherwise the removal is left to the callback
 * given to the mailer and to later stale-file cleanup. The current category is a file-level global
 * behind a getter and setter.
 */
#include "app/send_form.h"

#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QTextEdit>

#include "app/app_services.h"
#include "app/db_controls.h"
#include "app/export.h"
#include "app/glyph_button.h"
#include "app/rich_text.h"
#include "app/theme.h"
#include "app/window_util.h"

namespace gl::app {
namespace {

// 0 until SetCurrentCategory is called.
int g_currentCategory = 0;

}  // namespace

int CurrentCategory() { return g_currentCategory; }
void SetCurrentCategory(int category) { g_currentCategory = category; }

Tsend::Tsend(TAppServices& services, TDataSet& table, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      services_(services),
      table_(table) {
  setObjectName(QStringLiteral("send"));
  setWindowTitle(QStringLiteral(" Send Cheat to a friend"));
  setFixedSize(376, 253);

  auto* titleGroup = new QGroupBox(QStringLiteral(" Send Cheat "), this);
  titleGroup->setObjectName(QStringLiteral("GroupBox1"));
  titleGroup->setGeometry(8, 4, 360, 54);
  edit3_ = new QLineEdit(titleGroup);
  edit3_->setObjectName(QStringLiteral("Edit3"));
  edit3_->setReadOnly(true);
  edit3_->setGeometry(10, 22, 340, 22);

  auto* addressGroup = new QGroupBox(this);
  addressGroup->setObjectName(QStringLiteral("GroupBox2"));
  addressGroup->setGeometry(8, 62, 360, 106);
  auto* emailLabel = new QLabel(QStringLiteral("Email:"), addressGroup);
  emailLabel->setObjectName(QStringLiteral("Label1"));
  emailLabel->setGeometry(10, 10, 200, 16);
  edit1_ = new QLineEdit(addressGroup);
  edit1_->setObjectName(QStringLiteral("Edit1"));
  edit1_->setGeometry(10, 28, 340, 22);
  auto* subjectLabel = new QLabel(QStringLiteral("Subject:"), addressGroup);
  subjectLabel->setObjectName(QStringLiteral("Label2"));
  subjectLabel->setGeometry(10, 54, 200, 16);
  edit2_ = new QLineEdit(QStringLiteral("New Cheat from Gamelore"), addressGroup);
  edit2_->setObjectName(QStringLiteral("Edit2"));
  edit2_->setGeometry(10, 72, 340, 22);

  auto* options = new QGroupBox(QStringLiteral(" Options "), this);
  options->setObjectName(QStringLiteral("GroupBox3"));
  options->setGeometry(8, 172, 360, 74);
  auto* send = new TGlyphButton(QStringLiteral("SpeedButton2"), QStringLiteral(" Send "), options);
  send->SetHint(QStringLiteral("Send to a friend"));
  send->SetGlyph(theme::GlyphPixmap(theme::Glyph::Mail));
  send->setGeometry(10, 22, 110, 26);
  auto* close = new TGlyphButton(QStringLiteral("SpeedButton10"), QStringLiteral("Close"), options);
  close->SetHint(QStringLiteral(" Close"));
  close->SetGlyph(theme::GlyphPixmap(theme::Glyph::Close));
  close->setGeometry(128, 22, 110, 26);
  status_ = new TStatusBar(QStringLiteral("StatusBar1"), {50}, options);
  status_->setGeometry(246, 22, 104, 26);

  // Never shown; its document only serves to parse the record's formatted text into lines.
  richEdit1_ = new QTextEdit(this);
  richEdit1_->setObjectName(QStringLiteral("RichEdit1"));
  richEdit1_->hide();

  connect(send, &QAbstractButton::clicked, this, [this] { RunGuarded(services_, this, [this] { Send(); }); });
  connect(close, &QAbstractButton::clicked, this, &QDialog::close);
  CenterOnScreen(*this);
}

void Tsend::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // The title box is blank when the table is closed or empty; the field's bytes are decoded as
  // Windows-1252.
  edit3_->setText(table_.Active() && !table_.IsEmpty() ? FromCp1252(table_.FieldByName("Titel").AsString()) : QString());
  // Each showing starts with a cleared status panel.
  status_->SetPanelText(0, QStringLiteral(" "));
}

void Tsend::Send() {
  // Only an empty recipient is refused; the address is not checked further.
  if (edit1_->text().isEmpty()) {
    status_->SetPanelText(0, QStringLiteral(" No Email!"));
    return;
  }
  status_->SetPanelText(0, QStringLiteral(" "));

  // The attachment lives in the user's cache folder: the program's folder
  // is normally not writable. A mail client that took the mail over may
  // read it whenever the mail is sent, so the files of such hand-offs are
  // kept for a day and removed by a later send.
  QDir().mkpath(services_.mailFolder);
  // Files older than 24 hours are removed here.
  RemoveStaleMailFiles(services_.mailFolder, std::chrono::hours(24));

  // With no record the text is empty, so the attachment holds only the footer lines.
  LoadFieldText(*richEdit1_->document(), table_.Active() && !table_.IsEmpty() ? table_.FieldByName("TEXT").AsString() : "");
  QStringList lines = DocumentLines(*richEdit1_->document());
  lines << MailFooterLines(services_.settings.webAddress);
  const QString path = WriteMailFile(services_.mailFolder, edit3_->text(), lines);
  // Set before sending, so it names the written file even when that file is removed below.
  lastMailFile_ = path;

  platform::TMailRequest request;
  request.Set(QStringLiteral("to"), edit1_->text());
  request.Set(QStringLiteral("subject"), edit2_->text());
  request.Set(QStringLiteral("body"), MailBody(services_.settings.webAddress));
  request.Set(QStringLiteral("attachment0"), path);
  bool sent = false;
  try {
    // A missing mailer counts as not sent.
    sent = services_.mailer && services_.mailer->SendMail(request, [path] { QFile::remove(path); });
  } catch (...) {
    QFile::remove(path);
    throw;
  }
  if (!sent) {
    // No mail client holds the file.
    QFile::remove(path);
    services_.dialogs->Message(this, QMessageBox::Critical, QStringLiteral("Error"),
                               QStringLiteral("Error while trying to send email"));
  }
  // The recipient is cleared and the dialog closes whether or not the mail went out.
  edit1_->clear();
  close();
}

}  // namespace gl::app
