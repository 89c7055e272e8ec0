// Tsend: sends the current record's text to a friend as a mail attachment.
#pragma once

#include <QDialog>

#include "dataset/dataset.h"

class QLineEdit;
class QTextEdit;

namespace gl::app {

struct TAppServices;
class TGlyphButton;
class TStatusBar;

class Tsend : public QDialog {
  Q_OBJECT

 public:
  // table: the table of the current category, standing on the record to send.
  Tsend(TAppServices& services, TDataSet& table, QWidget* parent = nullptr);

  // " Send ": with no recipient shows " No Email!"; otherwise writes the
  // text file, hands the mail to the mail client and closes.
  void Send();
  // Full name of the temporary file the last Send wrote ("" before).
  const QString& LastMailFile() const { return lastMailFile_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  TAppServices& services_;
  TDataSet& table_;
  QLineEdit* edit1_;  // recipient
  QLineEdit* edit2_;  // subject
  QLineEdit* edit3_;  // title
  TStatusBar* status_;
  QTextEdit* richEdit1_;
  QString lastMailFile_;
};

// The process-wide current category (1 PC cheats, 2 walkthroughs,
// 3 console cheats; 0 at start), set by the send buttons.
int CurrentCategory();
void SetCurrentCategory(int category);

}  // namespace gl::app
