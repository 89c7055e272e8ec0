/*
 * Draws a framed progress bar whose filled part is copied from a cached gradient image. Setters
 * store a value and schedule a repaint; the colour setters and each resize rebuild the gradient
 * first, so paintEvent only copies the filled width of it and paints the rest in the back colour.
 */
#include "app/progress_gauge.h"

#include <QPainter>
#include <cmath>

namespace gl::app {

TProgressGauge::TProgressGauge(QWidget* parent) : QWidget(parent) {
  resize(200, 40);
  RebuildGradient();
}

void TProgressGauge::SetBackcolor(const QColor& c) {
  backcolor_ = c;
  update();
}

void TProgressGauge::SetColor1(const QColor& c) {
  color1_ = c;
  RebuildGradient();
  update();
}

void TProgressGauge::SetColor2(const QColor& c) {
  color2_ = c;
  RebuildGradient();
  update();
}

void TProgressGauge::SetMin(int v) {
  min_ = v;
  update();
}

void TProgressGauge::SetMax(int v) {
  max_ = v;
  update();
}

void TProgressGauge::SetProgress(int v) {
  if (v < min_ || v > max_ || v == progress_) return;
  progress_ = v;
  caption_ = QString::number(v) + QLatin1Char('/') + QString::number(max_);
  update();
}

void TProgressGauge::SetCaption(const QString& c) {
  caption_ = c;
  update();
}

// Rounds to the nearest percent. With Min 1, Max 100 and Progress 50 this gives 100*49/99 = 49.49,
// so 49. An empty or inverted range counts as full.
int TProgressGauge::Percent() const {
  if (max_ <= min_) return 100;
  return static_cast<int>(std::lround(100.0 * (progress_ - min_) / (max_ - min_)));
}

void TProgressGauge::resizeEvent(QResizeEvent*) { RebuildGradient(); }

// A bitmap as wide as the control and 5 pixels less high, painted as 256
// horizontal bands from Color1 down to Color2.
void TProgressGauge::RebuildGradient() {
  // Sizes are at least 1 so the image is never null. When the image is lower than 256 px, a band's
  // y0 and y1 are often equal; such a band is filled 1 px high and the next band paints over it.
  int w = qMax(1, width());
  int h = qMax(1, height() - 5);
  gradient_ = QImage(w, h, QImage::Format_RGB32);
  QPainter p(&gradient_);
  for (int band = 0; band < 256; ++band) {
    // Band 0 gives Color1 exactly and band 255 gives Color2, per channel in integer steps.
    auto mix = [band](int a, int b) { return a + (b - a) * band / 255; };
    QColor c(mix(color1_.red(), color2_.red()), mix(color1_.green(), color2_.green()), mix(color1_.blue(), color2_.blue()));
    int y0 = band * h / 256;
    int y1 = (band + 1) * h / 256;
    p.fillRect(0, y0, w, qMax(1, y1 - y0), c);
  }
}

void TProgressGauge::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QRect inner = rect().adjusted(2, 2, -2, -2);
  int percent = qBound(0, Percent(), 100);
  // Integer division: an inner width of 196 px at 49 percent fills 96 px.
  int filled = inner.width() * percent / 100;
  p.drawImage(QRect(inner.left(), inner.top(), filled, inner.height()), gradient_,
              QRect(0, 0, filled, qMin(inner.height(), gradient_.height())));
  if (percent < 100) p.fillRect(QRect(inner.left() + filled, inner.top(), inner.width() - filled, inner.height()), backcolor_);
  p.setPen(QPen(Qt::black, 2));
  p.drawRect(rect().adjusted(1, 1, -1, -1));
  p.setPen(Qt::black);
  p.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, caption_);
}

}  // namespace gl::app
