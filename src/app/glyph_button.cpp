/*
 * Paints a button face from three colours: face or hot for the background, text for the caption.
 * hover_ is set by the enter and leave events and, together with focus, picks the hot colour in
 * paintEvent; sizeHint and paintEvent both count the glyph in logical pixels.
 */
#include "app/glyph_button.h"

#include <QPainter>
#include <QPainterPath>

#include "app/theme.h"

namespace gl::app {

TGlyphButton::TGlyphButton(const QString& name, const QString& caption, QWidget* parent)
    : QAbstractButton(parent), face_(theme::kButtonFace), hot_(theme::kButtonHot), text_(theme::kButtonText) {
  setObjectName(name);
  setText(caption);
  setCursor(Qt::PointingHandCursor);
  // Takes focus by Tab only, not by a click.
  setFocusPolicy(Qt::TabFocus);
  setFont(theme::ButtonFont());
}

void TGlyphButton::SetGlyph(const QPixmap& glyph) {
  glyph_ = glyph;
  update();
}

void TGlyphButton::SetColors(const QColor& face, const QColor& hot, const QColor& text) {
  face_ = face;
  hot_ = hot;
  text_ = text;
  update();
}

QSize TGlyphButton::sizeHint() const {
  QFontMetrics fm(font());
  // Glyph width in logical pixels: a 32-pixel pixmap of device pixel ratio 2 counts 16.
  int w = fm.horizontalAdvance(text()) + 16 + (glyph_.isNull() ? 0 : glyph_.width() / glyph_.devicePixelRatio() + 6);
  return {w, qMax(fm.height() + 10, 24)};
}

void TGlyphButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The half-pixel inset puts the one-pixel outline on pixel centres, so antialiasing draws it
  // sharp.
  QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QColor base = (hover_ || hasFocus()) && isEnabled() ? hot_ : face_;
  // Pressed and disabled each darken the base further; both can apply at once.
  if (isDown()) base = base.darker(125);
  if (!isEnabled()) base = base.darker(140);
  QLinearGradient g(r.topLeft(), r.bottomLeft());
  g.setColorAt(0, base.lighter(135));
  g.setColorAt(0.5, base);
  g.setColorAt(1, base.darker(130));
  QPainterPath path;
  path.addRoundedRect(r, 4, 4);
  p.fillPath(path, g);
  p.setPen(QPen(base.darker(170), 1));
  p.drawPath(path);

  QRect content = rect().adjusted(6, 0, -6, 0);
  // Glyph and caption shift one pixel down and right while the button is pressed.
  if (isDown()) content.translate(1, 1);
  if (!glyph_.isNull()) {
    QSize gs = glyph_.size() / glyph_.devicePixelRatio();
    QPoint at(content.left(), content.top() + (content.height() - gs.height()) / 2);
    p.drawPixmap(at, glyph_);
    content.setLeft(content.left() + gs.width() + 4);
  }
  p.setPen(isEnabled() ? text_ : text_.darker(160));
  p.setFont(font());
  p.drawText(content, int(alignment_ | Qt::AlignVCenter) | Qt::TextSingleLine, text());
}

void TGlyphButton::enterEvent(QEnterEvent* event) {
  hover_ = true;
  update();
  QAbstractButton::enterEvent(event);
}

void TGlyphButton::leaveEvent(QEvent* event) {
  hover_ = false;
  update();
  QAbstractButton::leaveEvent(event);
}

}  // namespace gl::app
