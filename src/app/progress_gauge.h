// TProgressGauge: a progress display filled from a vertical colour gradient
// (Color1 at the top to Color2 at the bottom), framed in black, with the
// caption centred on it.
#pragma once

#include <QColor>
#include <QImage>
#include <QWidget>

namespace gl::app {

class TProgressGauge : public QWidget {
  Q_OBJECT

 public:
  explicit TProgressGauge(QWidget* parent = nullptr);

  QColor Backcolor() const { return backcolor_; }
  void SetBackcolor(const QColor& c);
  QColor Color1() const { return color1_; }
  void SetColor1(const QColor& c);
  QColor Color2() const { return color2_; }
  void SetColor2(const QColor& c);
  int Min() const { return min_; }
  void SetMin(int v);
  int Max() const { return max_; }
  void SetMax(int v);
  int Progress() const { return progress_; }
  // A value inside Min..Max that differs from the current one also sets the
  // caption to "value/Max" and repaints.
  void SetProgress(int v);
  QString Caption() const { return caption_; }
  void SetCaption(const QString& c);
  bool Autocaption() const { return autocaption_; }
  void SetAutocaption(bool on) { autocaption_ = on; }

  // The filled share in whole percent.
  int Percent() const;

  QSize sizeHint() const override { return {200, 40}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void RebuildGradient();

  QColor backcolor_ = Qt::white;
  QColor color1_ = Qt::white;
  QColor color2_ = Qt::yellow;
  int min_ = 1;
  int max_ = 100;
  int progress_ = 1;
  QString caption_ = QStringLiteral("ProgressGauge");
  bool autocaption_ = false;
  QImage gradient_;
};

}  // namespace gl::app
