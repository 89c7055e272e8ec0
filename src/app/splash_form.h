// TForm4: the splash window and the application's main form. Shows the
// record counts of the issue, offers Enter (the main window), About, Direct
// Update and the download page of the newest database product. Closing it
// ends the program.
#pragma once

#include <QWidget>

class QLabel;
class QPlainTextEdit;
class QProgressBar;

namespace gl::app {

struct TAppServices;
class TForm1;
class TGlyphButton;

class TForm4 : public QWidget {
  Q_OBJECT

 public:
  TForm4(TAppServices& services, TForm1& mainForm, QWidget* parent = nullptr);

  // Enter: hides the splash, shows the main window modally, then closes.
  void Enter();
  QProgressBar* ProgressBar() const { return progressBar1_; }

 signals:
  void closed();

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void ShowCounts();

  TAppServices& services_;
  TForm1& mainForm_;
  QLabel* label5_;
  QLabel* label6_;
  QLabel* label7_;
  QPlainTextEdit* memo1_;
  TGlyphButton* speedbutton2_;
  QProgressBar* progressBar1_;
};

}  // namespace gl::app
