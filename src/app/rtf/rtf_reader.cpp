// RTF → QTextDocument, or RTF → plain text.
//
// One reader serves both: with a document it inserts formatted runs and
// paragraph formats; with a plain-text output it appends the same characters
// and paragraph breaks, which makes the plain text equal to the document's
// toPlainText() without building a document. A single forward pass over the bytes with an explicit stack of group states
// (no recursion). Groups nested deeper than kMaxDepth are skipped whole; the
// parser then only counts braces. Numbers are clamped to the ranges that make
// sense for them, and every table the reader keeps grows at most by one entry
// per input byte, so memory stays proportional to the input.
#include <QColor>
#include <QFont>
#include <QString>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/rtf/code_pages.h"
#include "app/rtf/rtf.h"

namespace gl::app {
namespace {

constexpr size_t kMaxDepth = 200;     // group nesting kept; deeper groups are skipped
constexpr size_t kMaxWordLength = 32; // longer control words are unknown ones
constexpr int kMaxUc = 16;            // fallback characters after \uN
constexpr int kMaxHalfPoints = 3276;  // 1638 pt, the largest size rich-text controls allow
constexpr int kMaxTwips = 31680;      // 22 inches, the widest page RTF readers allow
constexpr int kDefaultCodePage = 1252;

enum class Dest : uint8_t { kText, kSkip, kFontTable, kColorTable };

struct CharState {
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool strike = false;
  int8_t vpos = 0;      // 1 superscript, -1 subscript
  int font = -1;        // -1: the default font (\deff)
  int halfPoints = 0;   // 0: the document's default size
  int fg = 0;           // colour table index, 0 = automatic
  int bg = 0;
};

struct ParaState {
  Qt::Alignment align = Qt::AlignLeft;
  int li = 0, ri = 0, fi = 0, sb = 0, sa = 0;  // twips
};

struct GroupState {
  Dest dest = Dest::kText;
  int uc = 1;
  CharState chr;
  ParaState para;
};

struct Font {
  QString name;
  int codePage = 0;  // 0: the document's code page
  // From the family class (\froman, \fswiss, \fmodern …) and \fprq: what
  // stands in for the face where it is not installed.
  QFont::StyleHint hint = QFont::AnyStyle;
  bool fixedPitch = false;
};

// Destinations whose content is not document text.
bool IsSkippedDestination(std::string_view w) {
  static constexpr std::string_view kSkipped[] = {
      "stylesheet", "info", "pict", "object", "header", "headerl", "headerr", "headerf",
      "footer", "footerl", "footerr", "footerf", "footnote", "fldinst", "themedata",
      "colorschememapping", "latentstyles", "datastore", "xmlnstbl", "listtable",
      "listoverridetable", "revtbl", "rsidtbl", "generator", "filetbl", "nonshppict",
      "private", "annotation", "atnid", "atnauthor", "xe", "tc", "txe", "rxe", "bkmkstart",
      "bkmkend", "listtext", "pgdsctbl", "userprops", "docvar", "objdata", "result",
      "sp", "sn", "sv", "shpinst", "fchars", "lchars", "mmathPr", "wgrffmtfilter"};
  return std::find(std::begin(kSkipped), std::end(kSkipped), w) != std::end(kSkipped);
}

int Clamp(int64_t v, int lo, int hi) { return static_cast<int>(std::clamp<int64_t>(v, lo, hi)); }

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

class Reader {
 public:
  Reader(QTextDocument& doc, std::string_view in) : doc_(&doc), in_(in) {}
  Reader(std::u16string& plain, std::string_view in) : plain_(&plain), in_(in) {}

  void Run() {
    if (doc_) {
      doc_->clear();
      cursor_ = QTextCursor(doc_);
    } else {
      plain_->clear();
    }
    stack_.reserve(16);
    while (pos_ < in_.size()) {
      const char c = in_[pos_++];
      if (skippedDepth_ > 0) {
        SkipTooDeep(c);
        continue;
      }
      switch (c) {
        case '{': OpenGroup(); break;
        case '}': CloseGroup(); break;
        case '\\': Control(); break;
        case '\r': case '\n': break;
        default:
          if (cur_.dest == Dest::kText && ucSkip_ == 0) {
            --pos_;
            TextBytes();
          } else {
            Byte(static_cast<unsigned char>(c));
          }
          break;
      }
    }
    Flush();
    // A last paragraph without \par keeps the properties in force where its
    // content was, not those outside the document's closing brace.
    if (!pendingBreak_ && doc_) cursor_.setBlockFormat(BlockFormat(lastPara_));
  }

 private:
  // Inside a group beyond the depth limit: only braces and escapes matter.
  void SkipTooDeep(char c) {
    if (c == '{') {
      ++skippedDepth_;
    } else if (c == '}') {
      --skippedDepth_;
    } else if (c == '\\' && pos_ < in_.size()) {
      ++pos_;
    }
  }

  void OpenGroup() {
    ucSkip_ = 0;
    Flush();
    if (stack_.size() >= kMaxDepth) {
      skippedDepth_ = 1;
      return;
    }
    stack_.push_back(cur_);
  }

  void CloseGroup() {
    ucSkip_ = 0;
    Flush();
    if (cur_.dest == Dest::kFontTable) CommitFontName();
    if (stack_.empty()) return;  // unbalanced: ignore the extra brace
    cur_ = stack_.back();
    stack_.pop_back();
  }

  void Control() {
    if (pos_ >= in_.size()) return;
    const char c = in_[pos_];
    if (!IsLetter(c)) {
      ++pos_;
      Symbol(c);
      return;
    }
    const size_t start = pos_;
    while (pos_ < in_.size() && IsLetter(in_[pos_])) ++pos_;
    std::string_view word = in_.substr(start, pos_ - start);
    if (word.size() > kMaxWordLength) word = {};
    bool hasParam = false;
    int64_t param = 0;
    bool negative = false;
    if (pos_ < in_.size() && in_[pos_] == '-' && pos_ + 1 < in_.size() && IsDigit(in_[pos_ + 1])) {
      negative = true;
      ++pos_;
    }
    while (pos_ < in_.size() && IsDigit(in_[pos_])) {
      hasParam = true;
      if (param < 100'000'000'000) param = param * 10 + (in_[pos_] - '0');
      ++pos_;
    }
    if (negative) param = -param;
    if (pos_ < in_.size() && in_[pos_] == ' ') ++pos_;

    if (word == "bin") {  // binary data follows; never parse it as RTF
      const uint64_t n = hasParam && param > 0 ? static_cast<uint64_t>(param) : 0;
      pos_ += static_cast<size_t>(std::min<uint64_t>(n, in_.size() - pos_));
      if (ucSkip_ > 0) --ucSkip_;
      return;
    }
    if (cur_.dest == Dest::kSkip) return;
    if (ucSkip_ > 0) {  // a control word standing in for a \uN character
      --ucSkip_;
      return;
    }
    Word(word, hasParam, param);
  }

  void Symbol(char c) {
    if (cur_.dest == Dest::kSkip) {
      if (c == '\'') SkipHex();
      return;
    }
    if (c == '*') {  // {\*\dest ...}: an optional destination this reader does not know
      cur_.dest = Dest::kSkip;
      return;
    }
    if (c == '\'') {
      const int hi = pos_ < in_.size() ? HexValue(in_[pos_]) : -1;
      const int lo = pos_ + 1 < in_.size() ? HexValue(in_[pos_ + 1]) : -1;
      if (hi < 0 || lo < 0) {  // a broken escape: drop its hex digits
        SkipHex();
        return;
      }
      pos_ += 2;
      Byte(static_cast<unsigned char>(hi * 16 + lo));
      return;
    }
    if (ucSkip_ > 0) {
      --ucSkip_;
      return;
    }
    switch (c) {
      case '\\': case '{': case '}': Text(QChar(c)); break;
      case '~': Text(QChar(0x00A0)); break;
      case '_': Text(QChar(0x2011)); break;
      case '\r': case '\n': Paragraph(); break;
      default: break;  // \- optional hyphen, \| \: and unknown symbols
    }
  }

  void SkipHex() {
    for (int k = 0; k < 2 && pos_ < in_.size() && HexValue(in_[pos_]) >= 0; ++k) ++pos_;
  }

  void Word(std::string_view w, bool hasParam, int64_t param) {
    const bool on = !hasParam || param != 0;
    // Destinations.
    if (w == "fonttbl") { Flush(); cur_.dest = Dest::kFontTable; return; }
    if (w == "colortbl") { Flush(); cur_.dest = Dest::kColorTable; return; }
    if (IsSkippedDestination(w)) { Flush(); cur_.dest = Dest::kSkip; return; }
    // Document settings.
    if (w == "ansicpg") { if (CodePageTable(Clamp(param, 0, 65535))) docCodePage_ = Clamp(param, 0, 65535); return; }
    if (w == "ansi") { docCodePage_ = 1252; return; }
    if (w == "mac") { docCodePage_ = 10000; return; }
    if (w == "pc") { docCodePage_ = 437; return; }
    if (w == "pca") { docCodePage_ = 850; return; }
    if (w == "deff") { deff_ = Clamp(param, 0, INT32_MAX); return; }
    if (w == "uc") { cur_.uc = Clamp(param, 0, kMaxUc); return; }
    if (w == "u") { if (hasParam) Unicode(param); return; }

    if (cur_.dest == Dest::kFontTable) { FontTableWord(w, param); return; }
    if (cur_.dest == Dest::kColorTable) { ColorTableWord(w, param); return; }

    // Characters.
    if (w == "par" || w == "sect" || w == "page" || w == "row") { Paragraph(); return; }
    if (w == "line") { Text(QChar(QChar::LineSeparator)); return; }
    if (w == "tab" || w == "cell" || w == "nestcell") { Text(QChar('\t')); return; }
    if (w == "emdash") { Text(QChar(0x2014)); return; }
    if (w == "endash") { Text(QChar(0x2013)); return; }
    if (w == "bullet") { Text(QChar(0x2022)); return; }
    if (w == "lquote") { Text(QChar(0x2018)); return; }
    if (w == "rquote") { Text(QChar(0x2019)); return; }
    if (w == "ldblquote") { Text(QChar(0x201C)); return; }
    if (w == "rdblquote") { Text(QChar(0x201D)); return; }
    if (w == "emspace") { Text(QChar(0x2003)); return; }
    if (w == "enspace") { Text(QChar(0x2002)); return; }

    // Formatting: the pending text belongs to the formatting before this word.
    Flush();
    CharState& ch = cur_.chr;
    ParaState& pa = cur_.para;
    if (w == "plain") ch = CharState{};
    else if (w == "b") ch.bold = on;
    else if (w == "i") ch.italic = on;
    else if (w == "ul" || w == "uld" || w == "uldb" || w == "ulw" || w == "uldash" || w == "ulth" || w == "ulwave") ch.underline = on;
    else if (w == "ulnone") ch.underline = false;
    else if (w == "strike" || w == "striked") ch.strike = on;
    else if (w == "super") ch.vpos = 1;
    else if (w == "sub") ch.vpos = -1;
    else if (w == "nosupersub") ch.vpos = 0;
    else if (w == "f") ch.font = Clamp(param, 0, INT32_MAX);
    else if (w == "fs") ch.halfPoints = hasParam ? Clamp(param, 1, kMaxHalfPoints) : 0;
    else if (w == "cf") ch.fg = Clamp(param, 0, INT32_MAX);
    else if (w == "highlight" || w == "cb") ch.bg = Clamp(param, 0, INT32_MAX);
    else if (w == "pard") pa = ParaState{};
    else if (w == "ql") pa.align = Qt::AlignLeft;
    else if (w == "qr") pa.align = Qt::AlignRight;
    else if (w == "qc") pa.align = Qt::AlignHCenter;
    else if (w == "qj") pa.align = Qt::AlignJustify;
    else if (w == "li") pa.li = Clamp(param, -kMaxTwips, kMaxTwips);
    else if (w == "ri") pa.ri = Clamp(param, -kMaxTwips, kMaxTwips);
    else if (w == "fi") pa.fi = Clamp(param, -kMaxTwips, kMaxTwips);
    else if (w == "sb") pa.sb = Clamp(param, 0, kMaxTwips);
    else if (w == "sa") pa.sa = Clamp(param, 0, kMaxTwips);
    lastPara_ = pa;
    // Anything else is a control word this reader does not need.
  }

  void FontTableWord(std::string_view w, int64_t param) {
    if (w == "f") {
      CommitFontName();
      fontNumber_ = Clamp(param, 0, INT32_MAX);
      fonts_[fontNumber_];
    } else if (w == "fcharset" && fontNumber_ >= 0) {
      fonts_[fontNumber_].codePage = rtf::CharsetCodePage(Clamp(param, 0, 255));
    } else if (w == "cpg" && fontNumber_ >= 0) {
      const int cp = Clamp(param, 0, 65535);
      if (rtf::CodePageTable(cp)) fonts_[fontNumber_].codePage = cp;
    } else if (fontNumber_ >= 0) {
      Font& font = fonts_[fontNumber_];
      if (w == "froman") font.hint = QFont::Serif;
      else if (w == "fswiss") font.hint = QFont::SansSerif;
      else if (w == "fmodern") { font.hint = QFont::TypeWriter; font.fixedPitch = true; }
      else if (w == "fscript") font.hint = QFont::Cursive;
      else if (w == "fdecor") font.hint = QFont::Decorative;
      else if (w == "fprq") font.fixedPitch = param == 1;
    }
  }

  void ColorTableWord(std::string_view w, int64_t param) {
    const int v = Clamp(param, 0, 255);
    if (w == "red") { color_.setRed(v); colorSet_ = true; }
    else if (w == "green") { color_.setGreen(v); colorSet_ = true; }
    else if (w == "blue") { color_.setBlue(v); colorSet_ = true; }
  }

  static const rtf::ByteTable* CodePageTable(int cp) { return rtf::CodePageTable(cp); }

  // One byte of text, literal or from \'hh, in the code page of the current font.
  void Byte(unsigned char b) {
    if (cur_.dest == Dest::kSkip) return;
    if (ucSkip_ > 0) {
      --ucSkip_;
      return;
    }
    if (cur_.dest == Dest::kColorTable) {
      if (b == ';') {
        colors_.push_back(colorSet_ ? color_ : QColor());
        color_ = QColor(0, 0, 0);
        colorSet_ = false;
      }
      return;
    }
    if (cur_.dest == Dest::kFontTable) {
      if (b == ';') CommitFontName();
      else if (fontNumber_ >= 0) fontName_ += Decode(b, fonts_[fontNumber_].codePage);
      return;
    }
    if (b < 0x20 && b != '\t') return;  // raw control bytes are not text
    Text(Decode(b, FontCodePage()));
  }

  // Literal bytes of text from pos_ up to the next brace, backslash or line
  // end, as Byte would take them one by one: text is mostly such runs, and
  // the font's code page stays the same within one.
  void TextBytes() {
    const int cp = FontCodePage();
    while (pos_ < in_.size()) {
      const char c = in_[pos_];
      if (c == '{' || c == '}' || c == '\\' || c == '\r' || c == '\n') break;
      ++pos_;
      const auto b = static_cast<unsigned char>(c);
      if (b >= 0x20 || b == '\t') Text(Decode(b, cp));
    }
  }

  // The code page of the current font; 0 for the document's.
  int FontCodePage() const {
    auto it = fonts_.find(cur_.chr.font >= 0 ? cur_.chr.font : deff_);
    return it != fonts_.end() ? it->second.codePage : 0;
  }

  QChar Decode(unsigned char b, int fontCodePage) {
    // The table of the last code pages asked for is kept: text asks for the
    // same ones byte after byte.
    if (fontCodePage != tableFontCodePage_ || docCodePage_ != tableDocCodePage_ || !table_) {
      table_ = fontCodePage ? CodePageTable(fontCodePage) : nullptr;
      if (!table_) table_ = CodePageTable(docCodePage_);
      if (!table_) table_ = CodePageTable(kDefaultCodePage);
      tableFontCodePage_ = fontCodePage;
      tableDocCodePage_ = docCodePage_;
    }
    return QChar((*table_)[b]);
  }

  void Unicode(int64_t param) {
    const int skip = cur_.uc;
    if (param < 0) param += 65536;
    if (param >= 0 && param <= 0xFFFF) {
      if (cur_.dest == Dest::kFontTable) {
        if (fontNumber_ >= 0) fontName_ += QChar(static_cast<char16_t>(param));
      } else if (cur_.dest == Dest::kText) {
        Text(QChar(static_cast<char16_t>(param)));
      }
    }
    ucSkip_ = skip;
  }

  void CommitFontName() {
    if (fontNumber_ >= 0 && !fontName_.isEmpty()) {
      fonts_[fontNumber_].name = fontName_.trimmed();
    }
    fontName_.clear();
  }

  void Text(QChar c) {
    if (cur_.dest != Dest::kText) return;
    // Control characters are not text, nor are the characters the document
    // uses to mark embedded objects and frames.
    const char16_t u = c.unicode();
    if ((u < 0x20 && u != '\t') || u == 0x7F || u == QChar::ObjectReplacementCharacter || u == 0xFDD0 || u == 0xFDD1) {
      return;
    }
    run_.push_back(u);
  }

  void Paragraph() {
    if (cur_.dest != Dest::kText) return;
    Flush();
    if (pendingBreak_) InsertBlock();
    if (doc_) cursor_.setBlockFormat(BlockFormat(cur_.para));
    // The break is made when more text follows, so the final \par of a
    // document adds no empty paragraph.
    pendingBreak_ = true;
  }

  // Inserts the text gathered under the current formatting.
  void Flush() {
    if (run_.empty()) return;
    if (pendingBreak_) {
      InsertBlock();
      pendingBreak_ = false;
    }
    // Lone surrogates (a \uN pair cut apart) are not characters.
    for (size_t k = 0; k < run_.size(); ++k) {
      if (QChar::isHighSurrogate(run_[k]) && k + 1 < run_.size() && QChar::isLowSurrogate(run_[k + 1])) {
        ++k;
      } else if (QChar::isSurrogate(run_[k])) {
        run_[k] = QChar::ReplacementCharacter;
      }
    }
    if (doc_) {
      cursor_.insertText(QString::fromUtf16(run_.data(), static_cast<qsizetype>(run_.size())), CharFormat(cur_.chr));
    } else {
      plain_->append(run_);
    }
    run_.clear();
    lastPara_ = cur_.para;
  }

  void InsertBlock() {
    if (doc_) {
      cursor_.insertBlock();
    } else {
      plain_->push_back(u'\n');
    }
  }

  QTextCharFormat CharFormat(const CharState& ch) const {
    QTextCharFormat f;
    if (ch.bold) f.setFontWeight(QFont::Bold);
    if (ch.italic) f.setFontItalic(true);
    if (ch.underline) f.setFontUnderline(true);
    if (ch.strike) f.setFontStrikeOut(true);
    if (ch.vpos > 0) f.setVerticalAlignment(QTextCharFormat::AlignSuperScript);
    if (ch.vpos < 0) f.setVerticalAlignment(QTextCharFormat::AlignSubScript);
    auto font = fonts_.find(ch.font >= 0 ? ch.font : deff_);
    if (font != fonts_.end() && !font->second.name.isEmpty()) {
      // The style hint is set even when it is none, so that the document's
      // default font does not lend its own to this face. Only a fixed pitch
      // is set: a proportional one would bar a monospaced face that the font
      // table names without a class.
      f.setFontFamilies(QStringList{font->second.name});
      f.setFontStyleHint(font->second.hint);
      if (font->second.fixedPitch) f.setFontFixedPitch(true);
    }
    if (ch.halfPoints > 0) f.setFontPointSize(ch.halfPoints / 2.0);
    if (ch.fg > 0 && static_cast<size_t>(ch.fg) < colors_.size() && colors_[ch.fg].isValid()) {
      f.setForeground(colors_[ch.fg]);
    }
    if (ch.bg > 0 && static_cast<size_t>(ch.bg) < colors_.size() && colors_[ch.bg].isValid()) {
      f.setBackground(colors_[ch.bg]);
    }
    return f;
  }

  static QTextBlockFormat BlockFormat(const ParaState& pa) {
    QTextBlockFormat f;
    f.setAlignment(pa.align);
    if (pa.li) f.setLeftMargin(pa.li / 20.0);
    if (pa.ri) f.setRightMargin(pa.ri / 20.0);
    if (pa.fi) f.setTextIndent(pa.fi / 20.0);
    if (pa.sb) f.setTopMargin(pa.sb / 20.0);
    if (pa.sa) f.setBottomMargin(pa.sa / 20.0);
    return f;
  }

  QTextDocument* doc_ = nullptr;  // one of these two receives the text
  std::u16string* plain_ = nullptr;
  QTextCursor cursor_;
  std::string_view in_;
  size_t pos_ = 0;

  GroupState cur_;
  std::vector<GroupState> stack_;
  size_t skippedDepth_ = 0;
  int ucSkip_ = 0;

  int docCodePage_ = kDefaultCodePage;
  const rtf::ByteTable* table_ = nullptr;  // Decode's: for these two code pages
  int tableFontCodePage_ = 0, tableDocCodePage_ = 0;
  int deff_ = 0;
  std::map<int, Font> fonts_;
  int fontNumber_ = -1;
  QString fontName_;
  std::vector<QColor> colors_;
  QColor color_{0, 0, 0};
  bool colorSet_ = false;

  std::u16string run_;  // text not yet inserted, all in the current formatting
  bool pendingBreak_ = false;
  ParaState lastPara_;  // in force at the latest text or paragraph word
};

}  // namespace

void LoadRtf(QTextDocument& doc, const std::string& cp1252Rtf) {
  // Loading is one step, not thousands of undoable edits.
  const bool undo = doc.isUndoRedoEnabled();
  doc.setUndoRedoEnabled(false);
  Reader(doc, cp1252Rtf).Run();
  doc.setUndoRedoEnabled(undo);
}

QString RtfToPlainText(const std::string& cp1252Rtf) {
  std::u16string plain;
  Reader(plain, cp1252Rtf).Run();
  // As QTextDocument::toPlainText() gives it.
  for (char16_t& c : plain) {
    if (c == QChar::LineSeparator) c = u'\n';
    else if (c == QChar::Nbsp) c = u' ';
  }
  return QString::fromUtf16(plain.data(), static_cast<qsizetype>(plain.size()));
}

bool LooksLikeRtf(const std::string& text) { return text.starts_with("{\\rtf"); }

}  // namespace gl::app
