/*
 * Builds the program's look: two interface fonts, the text-view font with a fixed-pitch fallback,
 * 16 × 16 glyph pixmaps painted per Glyph value, a dark palette and one style sheet. Apply
 * installs them in a set order: the Fusion style, then the palette, then the style sheet. The
 * palette colours widgets the sheet does not name, and the sheet overrides the palette where its
 * selectors match. The sheet's hex colours repeat the theme.h constants as literals, so changing a
 * constant there leaves the sheet unchanged.
 */
#include "app/theme.h"

#include <QApplication>
#include <QFontDatabase>
#include <QPainter>
#include <QPainterPath>

namespace gl::app::theme {

// The desktop's general font, resized to 8 pt and made bold. GridTitleFont returns the same
// settings but is a separate function, so changing one leaves the other as it is.
QFont ButtonFont() {
  QFont f = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  f.setPointSize(8);
  f.setBold(true);
  return f;
}

QFont GridTitleFont() {
  QFont f = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  f.setPointSize(8);
  f.setBold(true);
  return f;
}

QFont TextViewFont() {
  // The face by name only. The rich texts' character formats inherit what
  // this font sets, so a fixed-pitch or typewriter hint here would turn their
  // proportional faces ("Arial") monospaced. A missing "Courier New" is
  // replaced through fontconfig by its metric-compatible face, or at least
  // by a monospaced one.
  QFont f;
  f.setFamilies({QStringLiteral("Courier New")});
  f.setPointSize(9);
  // Only the family name of the desktop's fixed font is taken, so the 9 pt size set above still
  // holds after the fallback.
  if (!QFontInfo(f).fixedPitch()) f.setFamilies({QFontDatabase::systemFont(QFontDatabase::FixedFont).family()});
  return f;
}

// Each case draws into the same 16-unit square. The default pen is white at 1.6 width with round
// caps and joins. The brush starts as none and stays set until a case changes it. Any value the
// switch does not match returns the pixmap still fully transparent.
QPixmap GlyphPixmap(Glyph glyph) {
  QPixmap pm(16, 16);
  // A new QPixmap's contents are undefined, so it is cleared first; otherwise the corners around
  // each shape would show garbage.
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  QPen ink(QColor(255, 255, 255), 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(ink);
  const QColor accent = kAccent;
  switch (glyph) {
    case Glyph::Enter: {
      QPainterPath a;
      a.moveTo(3, 3);
      a.lineTo(13, 8);
      a.lineTo(3, 13);
      a.closeSubpath();
      // fillPath ignores the pen, so the triangle is filled in the accent first and then outlined
      // in white by drawPath, which uses no brush here.
      p.fillPath(a, accent);
      p.drawPath(a);
      break;
    }
    case Glyph::Info:
      p.setBrush(accent);
      p.drawEllipse(QRectF(2, 2, 12, 12));
      // The pen switches to kInk only after the disc is drawn, so the disc keeps its white
      // outline. The round cap turns the 2-wide drawPoint into a round dot.
      p.setPen(QPen(kInk, 2, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(8, 7), QPointF(8, 11.5));
      p.drawPoint(QPointF(8, 4.6));
      break;
    case Glyph::Update:
      // Qt arc angles are in sixteenths of a degree. The arc starts at 30° and runs 280°
      // counter-clockwise, leaving an 80° gap on the right, near which the arrowhead triangle
      // sits.
      p.drawArc(QRectF(2.5, 2.5, 11, 11), 30 * 16, 280 * 16);
      p.setBrush(accent);
      p.drawPolygon(QPolygonF({QPointF(10, 1.5), QPointF(14.5, 3.5), QPointF(11, 7)}));
      break;
    case Glyph::Globe:
      p.setBrush(QColor(0x3b, 0x9d, 0xd8));
      p.drawEllipse(QRectF(2, 2, 12, 12));
      // The brush is cleared so that the inner meridian ellipse is only outlined and does not
      // cover the blue disc.
      p.setBrush(Qt::NoBrush);
      p.drawEllipse(QRectF(5.5, 2, 5, 12));
      p.drawLine(QPointF(2, 8), QPointF(14, 8));
      break;
    case Glyph::Disk:
      p.setBrush(QColor(0x3b, 0x9d, 0xd8));
      p.drawRoundedRect(QRectF(2, 2, 12, 12), 1.5, 1.5);
      // fillRect ignores both pen and brush, so these two panels have no outline.
      p.fillRect(QRectF(5, 3, 6, 4), Qt::white);
      p.fillRect(QRectF(4.5, 9.5, 7, 4), accent);
      break;
    case Glyph::Printer:
      p.setBrush(Qt::white);
      p.drawRect(QRectF(4.5, 2, 7, 4));
      p.setBrush(QColor(0x6f, 0x7f, 0x94));
      p.drawRoundedRect(QRectF(1.5, 6, 13, 6), 1.5, 1.5);
      p.setBrush(Qt::white);
      p.drawRect(QRectF(4.5, 10, 7, 4.5));
      p.fillRect(QRectF(11.5, 7.5, 1.5, 1.5), accent);
      break;
    case Glyph::Mail:
      p.setBrush(accent);
      p.drawRect(QRectF(1.5, 3.5, 13, 9));
      p.drawPolyline(QPolygonF({QPointF(1.5, 3.5), QPointF(8, 9), QPointF(14.5, 3.5)}));
      break;
    case Glyph::Star: {
      QPolygonF star;
      // Ten points alternate between radius 7 (even i, outer tips) and radius 3 (inner corners),
      // stepping 36° from −90°. For example, i = 0 gives the top tip at (8, 1.5), and i = 1 gives
      // an inner corner at about (9.76, 6.07).
      for (int i = 0; i < 10; ++i) {
        double r = i % 2 ? 3.0 : 7.0;
        double a = -M_PI / 2 + i * M_PI / 5;
        star << QPointF(8 + r * std::cos(a), 8.5 + r * std::sin(a));
      }
      p.setBrush(accent);
      p.drawPolygon(star);
      break;
    }
    case Glyph::Reset:
      // The arc starts at the top (90°) and spans 270°, so the arrowhead drawn next sits at the
      // arc's open end at the top.
      p.drawArc(QRectF(2.5, 2.5, 11, 11), 90 * 16, 270 * 16);
      p.setBrush(accent);
      p.drawPolygon(QPolygonF({QPointF(8, 0.5), QPointF(8, 5.5), QPointF(4.5, 2.5)}));
      break;
    case Glyph::Exit:
      p.drawRect(QRectF(2, 2, 7, 12));
      // The door outline keeps the white default pen; only the exit arrow is drawn in the accent.
      p.setPen(QPen(accent, 2, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(6, 8), QPointF(14, 8));
      p.drawLine(QPointF(11, 5), QPointF(14, 8));
      p.drawLine(QPointF(11, 11), QPointF(14, 8));
      break;
    case Glyph::Close:
      p.setPen(QPen(accent, 2.2, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(4, 4), QPointF(12, 12));
      p.drawLine(QPointF(12, 4), QPointF(4, 12));
      break;
    case Glyph::Link:
      p.setPen(QPen(Qt::white, 1.8));
      // No brush is set in this case, so both links are drawn as outlines. The second one, in the
      // accent, overlaps the first where x runs from 6.5 to 9.5.
      p.drawRoundedRect(QRectF(1.5, 5, 8, 6), 3, 3);
      p.setPen(QPen(accent, 1.8));
      p.drawRoundedRect(QRectF(6.5, 5, 8, 6), 3, 3);
      break;
    case Glyph::Cheat:
      p.setBrush(accent);
      p.drawRoundedRect(QRectF(1.5, 4, 13, 8), 2, 2);
      p.setPen(QPen(kInk, 1.5));
      p.drawLine(QPointF(4, 8), QPointF(7, 8));
      p.drawLine(QPointF(5.5, 6.5), QPointF(5.5, 9.5));
      p.drawPoint(QPointF(11, 7));
      p.drawPoint(QPointF(12, 9));
      break;
    case Glyph::Walk:
      p.setBrush(Qt::white);
      p.drawRect(QRectF(3, 1.5, 10, 13));
      p.setPen(QPen(accent, 1.4));
      // Draws three ruled lines, at y = 5, 8 and 11.
      for (int y = 5; y <= 11; y += 3) p.drawLine(QPointF(5, y), QPointF(11, y));
      break;
    case Glyph::Console:
      p.setBrush(QColor(0x6f, 0x7f, 0x94));
      p.drawRoundedRect(QRectF(1.5, 3, 13, 10), 3, 3);
      p.fillRect(QRectF(4, 6, 2, 4), accent);
      p.fillRect(QRectF(3, 7, 4, 2), accent);
      p.setBrush(accent);
      p.drawEllipse(QRectF(10, 6, 2.5, 2.5));
      break;
    case Glyph::News:
      p.setBrush(Qt::white);
      p.drawRect(QRectF(1.5, 2.5, 13, 11));
      p.fillRect(QRectF(3.5, 4.5, 5, 4), accent);
      p.setPen(QPen(kInk, 1));
      p.drawLine(QPointF(10, 5), QPointF(13, 5));
      p.drawLine(QPointF(10, 8), QPointF(13, 8));
      p.drawLine(QPointF(3.5, 11), QPointF(13, 11));
      break;
  }
  return pm;
}

// setColor without a group sets a role in every colour group, Disabled included. For that reason
// the Disabled overrides must come after these lines, or they would be overwritten.
QPalette Palette() {
  QPalette p;
  const QColor field(0x0f, 0x16, 0x20);
  p.setColor(QPalette::Window, kWindow);
  p.setColor(QPalette::WindowText, kText);
  p.setColor(QPalette::Base, field);
  p.setColor(QPalette::AlternateBase, kPanel);
  p.setColor(QPalette::Text, kText);
  p.setColor(QPalette::PlaceholderText, kMutedText);
  p.setColor(QPalette::Button, kPanel);
  p.setColor(QPalette::ButtonText, kText);
  p.setColor(QPalette::BrightText, kAccent);
  p.setColor(QPalette::Highlight, kButtonHot);
  p.setColor(QPalette::HighlightedText, kButtonText);
  p.setColor(QPalette::Link, kAccent);
  p.setColor(QPalette::LinkVisited, kAccent.darker(120));
  p.setColor(QPalette::ToolTipBase, kPaper);
  p.setColor(QPalette::ToolTipText, kInk);
  p.setColor(QPalette::Light, kPanelEdge.lighter(130));
  p.setColor(QPalette::Midlight, kPanelEdge);
  p.setColor(QPalette::Mid, kPanel);
  p.setColor(QPalette::Dark, kWindow.darker(130));
  p.setColor(QPalette::Shadow, Qt::black);
  for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    // Disabled text in all three text roles is kMutedText darkened to 1/1.25 of its brightness, so
    // it reads dimmer than placeholder text.
    p.setColor(QPalette::Disabled, role, kMutedText.darker(125));
  }
  p.setColor(QPalette::Disabled, QPalette::Base, kWindow);
  p.setColor(QPalette::Disabled, QPalette::Highlight, kPanelEdge);
  return p;
}

// A raw string literal, so the selectors and colours reach Qt as written. The #DBRichEdit…
// selectors match only widgets with those object names, and TDBGrid matches by class name. Those
// widgets get the paper colours instead of the dark ground. Setting add-line and sub-line to
// height 0 removes the scroll bars' arrow buttons.
QString StyleSheet() {
  return QStringLiteral(R"(
QDialog, QMainWindow, #PageControl1 > QWidget, QStackedWidget > QWidget { background: #171f2b; }
QGroupBox {
  background: #222e3f; border: 1px solid #3a4c64; border-radius: 6px;
  margin-top: 9px; padding-top: 6px; font-weight: bold;
}
QGroupBox::title { subcontrol-origin: margin; left: 10px; padding: 0 4px; color: #f2a53a; }
QLabel { background: transparent; }
QLineEdit, QComboBox {
  background: #0f1620; border: 1px solid #3a4c64; border-radius: 3px; padding: 2px 4px;
  selection-background-color: #3b7cbd;
}
QLineEdit:disabled { color: #9dadc2; background: #1a2230; }
QComboBox QAbstractItemView { background: #0f1620; selection-background-color: #3b7cbd; }
QPlainTextEdit, QTextEdit { background: #222e3f; border: none; }
QTextEdit#DBRichEdit1, QTextEdit#DBRichEdit2, QTextEdit#DBRichEdit5 {
  background: #fbf8f1; color: #1d232b; selection-background-color: #f2a53a; selection-color: #1d232b;
}
QTableView {
  background: #fbf8f1; alternate-background-color: #f1ebdd; color: #1d232b; border: none;
  gridline-color: #d8cfbc; selection-background-color: #2c5d8f; selection-color: #ffffff;
}
QHeaderView::section {
  background: #2c5d8f; color: #ffffff; border: none; border-right: 1px solid #1f446b; padding: 3px 4px;
}
QStatusBar { background: #101720; color: #e6ecf3; }
QStatusBar QLabel { border: 1px solid #2a3a50; border-radius: 2px; padding: 0 2px; font-size: 8pt; }
QProgressBar { background: #0f1620; border: 1px solid #3a4c64; border-radius: 3px; text-align: center; }
QProgressBar::chunk { background: #f2a53a; }
QPushButton {
  background: #2c5d8f; color: #ffffff; border: 1px solid #1f446b; border-radius: 3px; padding: 3px 10px;
}
QPushButton:hover { background: #3b7cbd; }
QPushButton:default { border: 1px solid #f2a53a; }
QToolTip { background: #fbf8f1; color: #1d232b; border: 1px solid #2c5d8f; }
QMenu { background: #222e3f; border: 1px solid #3a4c64; }
QMenu::item:selected { background: #3b7cbd; }
QScrollBar:vertical { background: #1a2432; width: 12px; }
QScrollBar::handle:vertical { background: #4a617d; border-radius: 5px; min-height: 20px; margin: 1px; }
#DBRichEdit1 QScrollBar:vertical, #DBRichEdit2 QScrollBar:vertical, #DBRichEdit5 QScrollBar:vertical,
TDBGrid QScrollBar:vertical { background: #e8e1d2; }
#DBRichEdit1 QScrollBar::handle:vertical, #DBRichEdit2 QScrollBar::handle:vertical,
#DBRichEdit5 QScrollBar::handle:vertical, TDBGrid QScrollBar::handle:vertical { background: #9daec4; }
QScrollBar::add-line, QScrollBar::sub-line { height: 0; }
)");
}

void Apply(QApplication& app) {
  // Fusion draws its controls from the palette on every platform, so the palette set next takes
  // effect even where the native style would ignore it.
  app.setStyle(QStringLiteral("Fusion"));
  // The palette gives every widget, the standard dialogs' included, light
  // text on a dark ground; the style sheet then styles the program's own.
  QApplication::setPalette(Palette());
  app.setStyleSheet(StyleSheet());
}

}  // namespace gl::app::theme
