// QTextDocument → RTF, in the shape a rich-text control streams out:
//
//   {\rtf1\ansi\ansicpg1252\deff0{\fonttbl{\f0\fnil\fcharset0 Arial;}...}
//   {\colortbl;\red255\green0\blue0;...}
//   \viewkind4\uc1\pard\qc\f0\fs24 text\par
//   ...}
//
// Font 0 is the document's default font; colour 0 is "automatic". Character
// formatting is written as changes against the previous run; every paragraph
// starts with \pard and its own paragraph properties. Text is Windows-1252:
// ASCII as it stands, other Windows-1252 characters as \'hh, everything else
// as one \uN per UTF-16 unit with "?" as the fallback (\uc1).
#include <QColor>
#include <QFont>
#include <QHash>
#include <QString>
#include <QTextBlock>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextDocument>
#include <QTextFragment>

#include <cmath>
#include <string>
#include <vector>

#include "app/rtf/rtf.h"
#include "dataset/cp1252.h"

namespace gl::app {
namespace {

// The character formatting last written. Format compares each run against it and writes only what
// differs; font 0 and colours 0 match \deff0 and the automatic colour, and halfPoints -1 makes the
// first run always write \fs.
struct RunState {
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool strike = false;
  int vpos = 0;
  int font = 0;
  int halfPoints = -1;  // not yet written
  int fg = 0;
  int bg = 0;
};

// std::lround rounds halves away from zero, e.g. 10.25 pt * 2 = 20.5 gives 21 half-points.
int Round(double v) { return static_cast<int>(std::lround(v)); }

class Writer {
 public:
  explicit Writer(const QTextDocument& doc) : doc_(doc) {}

  // Works in two passes over the blocks: the first only collects every font family and colour so
  // both tables can be written in the header, and the second writes the body, where FontIndex and
  // ColorIndex just find entries already made. Skipping the first pass would leave body runs
  // pointing past the tables. out_ is moved out, so each Writer gives one result; DocumentToRtf
  // makes a fresh one per call.
  std::string Run() {
    // The default font is entry 0, so runs without a family of their own map to \f0, the \deff0
    // font.
    fonts_.push_back(doc_.defaultFont().family());
    fontIndex_.insert(fonts_.front(), 0);
    for (QTextBlock b = doc_.begin(); b.isValid(); b = b.next()) {
      for (auto it = b.begin(); !it.atEnd(); ++it) {
        const QTextCharFormat f = it.fragment().charFormat();
        FontIndex(f);
        ColorIndex(f.foreground());
        ColorIndex(f.background());
      }
    }

    out_ = "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl";
    for (size_t i = 0; i < fonts_.size(); ++i) {
      out_ += "{\\f" + std::to_string(i) + "\\fnil\\fcharset0 ";
      // Family names go through the same escaping as body text, so braces or backslashes in a name
      // cannot break the table.
      Text(fonts_[i]);
      out_ += ";}";
    }
    // The lone ";" is the empty entry 0, automatic colour, which is why colors_ indices are
    // written plus one.
    out_ += "}\r\n{\\colortbl;";
    for (const QColor& c : colors_) {
      out_ += "\\red" + std::to_string(c.red()) + "\\green" + std::to_string(c.green()) + "\\blue" +
              std::to_string(c.blue()) + ";";
    }
    out_ += "}\r\n\\viewkind4\\uc1";

    for (QTextBlock b = doc_.begin(); b.isValid(); b = b.next()) {
      // Runs are not reset here: \pard resets paragraph properties only, so run_ carries over and
      // the next run writes just its changes.
      Paragraph(b.blockFormat());
      for (auto it = b.begin(); !it.atEnd(); ++it) {
        const QTextFragment frag = it.fragment();
        Format(frag.charFormat());
        Text(frag.text());
      }
      out_ += "\\par\r\n";
    }
    out_ += "}\r\n";
    return std::move(out_);
  }

 private:
  // Only the first family counts, and an empty one maps to 0. A family seen before returns its old
  // index; a new one is appended, e.g. the first new family after the default becomes \f1.
  int FontIndex(const QTextCharFormat& f) {
    QString family;
    const QStringList families = f.fontFamilies().toStringList();
    if (!families.isEmpty()) family = families.front();
    if (family.isEmpty()) return 0;
    if (auto it = fontIndex_.constFind(family); it != fontIndex_.constEnd()) return it.value();
    fontIndex_.insert(family, static_cast<int>(fonts_.size()));
    fonts_.push_back(family);
    return static_cast<int>(fonts_.size() - 1);
  }

  // No brush gives 0, automatic. Colours are keyed by rgb(), which holds no alpha, so colours
  // differing only in alpha share one entry. The index returned is one-based: the first colour
  // added is \cf1.
  int ColorIndex(const QBrush& brush) {
    if (brush.style() == Qt::NoBrush) return 0;
    const QColor c = brush.color().toRgb();
    if (auto it = colorIndex_.constFind(c.rgb()); it != colorIndex_.constEnd()) return it.value();
    colors_.push_back(c);
    colorIndex_.insert(c.rgb(), static_cast<int>(colors_.size()));
    return static_cast<int>(colors_.size());
  }

  void Paragraph(const QTextBlockFormat& f) {
    out_ += "\\pard";
    // One alignment word at most, right checked first; left writes nothing because \pard has
    // already reset alignment.
    const Qt::Alignment h = f.alignment() & Qt::AlignHorizontal_Mask;
    if (h & Qt::AlignRight) out_ += "\\qr";
    else if (h & Qt::AlignHCenter) out_ += "\\qc";
    else if (h & Qt::AlignJustify) out_ += "\\qj";
    Twips("\\li", f.leftMargin());
    Twips("\\ri", f.rightMargin());
    Twips("\\fi", f.textIndent());
    Twips("\\sb", f.topMargin());
    Twips("\\sa", f.bottomMargin());
    pendingWords_ = true;
  }

  // Points to twips is times 20, e.g. a 6 pt top margin gives \sb120. Values that round to 0 are
  // left out, \pard having already cleared them.
  void Twips(const char* word, double points) {
    const int twips = Round(points * 20);
    if (twips != 0) out_ += word + std::to_string(twips);
  }

  void Format(const QTextCharFormat& f) {
    RunState next;
    // Weights above Medium count as bold: DemiBold is bold, Medium is not.
    next.bold = f.fontWeight() > QFont::Medium;
    next.italic = f.fontItalic();
    next.underline = f.fontUnderline();
    next.strike = f.fontStrikeOut();
    next.vpos = f.verticalAlignment() == QTextCharFormat::AlignSuperScript ? 1
              : f.verticalAlignment() == QTextCharFormat::AlignSubScript ? -1 : 0;
    next.font = FontIndex(f);
    // Size falls back to the default font, then to 12 pt, e.g. 10.5 pt gives \fs21.
    double pt = f.fontPointSize();
    if (pt <= 0) pt = doc_.defaultFont().pointSizeF();
    if (pt <= 0) pt = 12;
    next.halfPoints = Round(pt * 2);
    next.fg = ColorIndex(f.foreground());
    next.bg = ColorIndex(f.background());

    // Toggles write the bare word to turn on and the word with 0 to turn off, e.g. \b and \b0.
    auto flag = [&](bool was, bool is, const char* word) {
      if (was == is) return;
      out_ += word;
      if (!is) out_ += '0';
      pendingWords_ = true;
    };
    auto number = [&](int was, int is, const char* word) {
      if (was == is) return;
      out_ += word + std::to_string(is);
      pendingWords_ = true;
    };
    flag(run_.bold, next.bold, "\\b");
    flag(run_.italic, next.italic, "\\i");
    if (run_.underline != next.underline) {
      out_ += next.underline ? "\\ul" : "\\ulnone";
      pendingWords_ = true;
    }
    flag(run_.strike, next.strike, "\\strike");
    if (run_.vpos != next.vpos) {
      out_ += next.vpos > 0 ? "\\super" : next.vpos < 0 ? "\\sub" : "\\nosupersub";
      pendingWords_ = true;
    }
    number(run_.font, next.font, "\\f");
    number(run_.halfPoints, next.halfPoints, "\\fs");
    number(run_.fg, next.fg, "\\cf");
    number(run_.bg, next.bg, "\\highlight");
    run_ = next;
  }

  // Ends a sequence of control words before text that could continue them.
  void Delimit() {
    if (pendingWords_) out_ += ' ';
    pendingWords_ = false;
  }

  void Text(const QString& text) {
    for (QChar qc : text) {
      const char16_t c = qc.unicode();
      if (c == QChar::LineSeparator) {
        out_ += "\\line";
        pendingWords_ = true;
        continue;
      }
      if (c == '\t') {
        out_ += "\\tab";
        pendingWords_ = true;
        continue;
      }
      if (c == QChar::ObjectReplacementCharacter || c == QChar::ParagraphSeparator || c == 0xFDD0 || c == 0xFDD1) {
        continue;  // object and frame marks, not text
      }
      // Checked after the tab and line-separator cases so those survive as \tab and \line.
      if (c < 0x20 || c == 0x7F) continue;  // control characters are not text
      if (c < 0x80) {
        // A letter, digit or space right after a control word would be read as part of it: \b
        // followed by "old" would become \bold, so a space is written first when one is pending.
        Delimit();
        if (c == '\\' || c == '{' || c == '}') out_ += '\\';
        out_ += static_cast<char>(c);
        continue;
      }
      pendingWords_ = false;  // \'hh and \uN end any control word themselves
      if (!qc.isSurrogate()) {
        // A character with a Windows-1252 byte becomes \' and two lowercase hex digits, e.g. byte
        // 0xE9 gives \'e9.
        if (auto b = UnicodeToCp1252(c)) {
          static constexpr char kHex[] = "0123456789abcdef";
          out_ += "\\'";
          out_ += kHex[*b >> 4];
          out_ += kHex[*b & 0xF];
          continue;
        }
      }
      out_ += "\\u" + std::to_string(static_cast<int16_t>(c)) + "?";
    }
  }

  const QTextDocument& doc_;
  std::string out_;
  std::vector<QString> fonts_;  // index = \fN
  QHash<QString, int> fontIndex_;
  std::vector<QColor> colors_;  // index + 1 = \cfN
  // Maps an rgb value to its one-based \cf number.
  QHash<QRgb, int> colorIndex_;
  RunState run_;
  // True when the output ends in a control word that a following letter, digit or space could
  // extend.
  bool pendingWords_ = false;
};

}  // namespace

std::string DocumentToRtf(const QTextDocument& doc) { return Writer(doc).Run(); }

}  // namespace gl::app
