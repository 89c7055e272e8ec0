// Colours, fonts and painted glyphs of the program's windows, in one place.
#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QPixmap>
#include <QString>

class QApplication;

namespace gl::app::theme {

inline const QColor kWindow{0x17, 0x1f, 0x2b};      // window background: deep slate
inline const QColor kPanel{0x22, 0x2e, 0x3f};       // group and panel background
inline const QColor kPanelEdge{0x3a, 0x4c, 0x64};   // group frame
inline const QColor kAccent{0xf2, 0xa5, 0x3a};      // amber: titles and highlights
inline const QColor kText{0xe6, 0xec, 0xf3};        // normal text
inline const QColor kMutedText{0x9d, 0xad, 0xc2};
inline const QColor kButtonFace{0x2c, 0x5d, 0x8f};  // steel blue
inline const QColor kButtonHot{0x3b, 0x7c, 0xbd};
inline const QColor kButtonText{0xff, 0xff, 0xff};
inline const QColor kNavFace{0x1f, 0x44, 0x6b};
inline const QColor kPaper{0xfb, 0xf8, 0xf1};       // text views: warm paper
inline const QColor kInk{0x1d, 0x23, 0x2b};
inline const QColor kMark{0xff, 0xd9, 0x4a};       // found words in text views: highlighter

// "MS Sans Serif" in spirit: the desktop's sans-serif at 8 pt, bold for
// buttons.
QFont ButtonFont();
QFont GridTitleFont();
// "Courier New" 9 pt (its metric-compatible face where it is missing), or
// the desktop's fixed font; no pitch or style hint of its own.
QFont TextViewFont();

enum class Glyph { Enter, Info, Update, Globe, Disk, Printer, Mail, Star, Reset, Exit, Close, Link, Cheat, Walk, Console, News };
// A 16 × 16 glyph drawn in the button text colour and the accent.
QPixmap GlyphPixmap(Glyph glyph);

// Colours of every widget not styled by the style sheet, the standard
// dialogs' (save, print, message boxes) included: light text on dark ground.
QPalette Palette();
// The style sheet of the whole program.
QString StyleSheet();
void Apply(QApplication& app);

}  // namespace gl::app::theme
