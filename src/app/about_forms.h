// The about box TForm2 and the credits box TForm3.
#pragma once

#include <QDialog>

namespace gl::app {

struct TAppServices;

class TForm2 : public QDialog {
  Q_OBJECT

 public:
  explicit TForm2(const TAppServices& services, QWidget* parent = nullptr);
};

class TForm3 : public QDialog {
  Q_OBJECT

 public:
  explicit TForm3(QWidget* parent = nullptr);
};

// Creates the box, shows it modally and destroys it afterwards.
void ShowAboutBox(const TAppServices& services, QWidget* parent);
void ShowCreditsBox(QWidget* parent);

}  // namespace gl::app
