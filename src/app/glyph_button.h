// TGlyphButton: the owner-drawn button used for most buttons of the program.
// It paints a rounded, gradient face with a glyph on the left and the caption
// centred in the rest; the hint is the tooltip. Captions keep their blanks.
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QPixmap>

namespace gl::app {

class TGlyphButton : public QAbstractButton {
  Q_OBJECT

 public:
  explicit TGlyphButton(const QString& name, const QString& caption = {}, QWidget* parent = nullptr);

  void SetHint(const QString& hint) { setToolTip(hint); }
  QString Hint() const { return toolTip(); }
  void SetGlyph(const QPixmap& glyph);
  const QPixmap& Glyph() const { return glyph_; }
  void SetColors(const QColor& face, const QColor& hot, const QColor& text);
  const QColor& FaceColor() const { return face_; }
  const QColor& TextColor() const { return text_; }
  // Caption alignment inside the face (default centred).
  void SetAlignment(Qt::Alignment a) { alignment_ = a; update(); }

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  QPixmap glyph_;
  QColor face_;
  QColor hot_;
  QColor text_;
  Qt::Alignment alignment_ = Qt::AlignCenter;
  bool hover_ = false;
};

}  // namespace gl::app
