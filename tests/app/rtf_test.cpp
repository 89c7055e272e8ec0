/*
 * Tests the RTF support: LooksLikeRtf's detection, LoadRtf's reading into a QTextDocument,
 * DocumentToRtf's writing and round trips, and RtfToPlainText, which must always agree with the
 * loaded document's toPlainText. A global gtest environment creates the QGuiApplication before any
 * test runs. Text, Load and FormatAt read results back out of a document. The last tests check
 * that hostile input stays bounded and that every file in a seed corpus loads, writes and reloads
 * to the same text.
 */
#include <QGuiApplication>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/rtf/rtf.h"
#include "support/test_support.h"

namespace gl::app {
namespace {

// QTextDocument needs a GUI application for its fonts.
class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // QGuiApplication keeps references to argc and argv for its whole life, so they are static
    // rather than locals that would dangle after SetUp returns.
    static int argc = 1;
    static char name[] = "rtf_test";
    static char* argv[] = {name, nullptr};
    app_ = new QGuiApplication(argc, argv);
  }
  // Runs after every test has finished, so no QTextDocument outlives the application.
  void TearDown() override { delete app_; }

 private:
  QGuiApplication* app_ = nullptr;
};
// Registering at namespace scope runs during static initialisation, before RUN_ALL_TESTS; gtest
// owns the environment, and the pointer is kept only so the call has somewhere to go.
const auto* const kQt = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// The document's text with line separators and no-break spaces as they are.
QString Text(const QTextDocument& doc) {
  QStringList blocks;
  // Each block becomes one line, so an empty paragraph shows up as an empty line:
  // "one\ntwo\n\nthree" is four blocks.
  for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) blocks << b.text();
  return blocks.join('\n');
}

QString Load(const std::string& rtf) {
  // A fresh document for each call, so no text from an earlier load can show up in the result.
  QTextDocument doc;
  LoadRtf(doc, rtf);
  return Text(doc);
}

// The character format at the first occurrence of `needle`.
QTextCharFormat FormatAt(const QTextDocument& doc, const QString& needle) {
  // find selects the first match; a null cursor means the needle is missing, and the failure is
  // reported without stopping the test.
  QTextCursor c = doc.find(needle);
  EXPECT_FALSE(c.isNull()) << needle.toStdString();
  // QTextCursor needs a non-const document; this cursor only reads.
  QTextCursor at(const_cast<QTextDocument*>(&doc));
  // charFormat gives the format of the character before the position, so one past the start is the
  // needle's first character.
  at.setPosition(c.selectionStart() + 1);
  return at.charFormat();
}

TEST(RtfTest, LooksLikeRtf) {
  // Only an exact "{\rtf" prefix counts: no version number is needed, but a leading space or a
  // cut-short "{\rt" fails.
  EXPECT_TRUE(LooksLikeRtf("{\\rtf1\\ansi hi}"));
  EXPECT_TRUE(LooksLikeRtf("{\\rtf"));
  EXPECT_FALSE(LooksLikeRtf(" {\\rtf1"));
  EXPECT_FALSE(LooksLikeRtf("{\\rt"));
  EXPECT_FALSE(LooksLikeRtf("plain text"));
}

// Hand-written snippets and the plain text they show.
TEST(RtfTest, ReadsSnippets) {
  struct Case {
    const char* name;
    std::string rtf;
    QString text;
  };
  const std::vector<Case> cases = {
      {"plain", R"({\rtf1\ansi Hello world\par})", "Hello world"},
      {"paragraphs", R"({\rtf1 one\par two\par\par three})", "one\ntwo\n\nthree"},
      {"line and tab", R"({\rtf1 a\line b\tab c})", QString("a") + QChar(QChar::LineSeparator) + "b\tc"},
      {"escaped symbols", R"({\rtf1 \{x\}\\ a\~b})", QString("{x}\\ a") + QChar(0xA0) + "b"},
      {"raw newlines ignored", "{\\rtf1 ab\r\ncd}", "abcd"},
      {"backslash newline is a paragraph", "{\\rtf1 ab\\\ncd}", "ab\ncd"},
      {"cp1252 hex", R"({\rtf1\ansi caf\'e9 \'80})", QString::fromUtf8("café €")},
      {"cp1251 hex", R"({\rtf1\ansi\ansicpg1251 caf\'e9})", QString::fromUtf8("cafй")},
      {"charset of the font", R"({\rtf1\ansi{\fonttbl{\f0\fcharset0 A;}{\f1\fcharset204 B;}}\f1\'e9\f0\'e9})",
       QString::fromUtf8("йé")},
      {"cpg of the font", R"({\rtf1\ansi{\fonttbl{\f0\cpg1253 A;}}\'e1})", QString::fromUtf8("α")},
      {"unknown code page is 1252", R"({\rtf1\ansi\ansicpg77777 \'e9})", QString::fromUtf8("é")},
      {"double-byte code page is 1252", R"({\rtf1\ansi\ansicpg936 \'e9})", QString::fromUtf8("é")},
      {"unicode with default uc1", R"({\rtf1 \u1055?\u-3913?})", QString::fromUtf8("П") + QChar(char16_t(0xF0B7))},
      {"uc2 skips hex bytes", R"({\rtf1\uc2\u1055\'3f\'3fx})", QString::fromUtf8("Пx")},
      {"uc0 skips nothing", R"({\rtf1\uc0\u8364 x})", QString::fromUtf8("€x")},
      {"uc is group scoped", R"({\rtf1{\uc2\u1055??}\u1088??})", QString::fromUtf8("Пр?")},
      {"group end stops skipping", R"({\rtf1\uc3{\u1055?}x})", QString::fromUtf8("Пx")},
      {"surrogate pair", R"({\rtf1\u-10179?\u-8704?})", QString::fromUtf8("😀")},
      {"lone surrogate", R"({\rtf1 a\u-10179?b})", QString("a") + QChar(QChar::ReplacementCharacter) + "b"},
      {"skipped destinations",
       R"({\rtf1{\fonttbl{\f0 Arial;}}{\colortbl;\red1\green2\blue3;}{\stylesheet{\s0 Normal;}}{\info{\title T}})"
       R"({\*\generator W;}{\pict\wmetafile8 0102}{\*\unknown{x}}{\header H}{\footer F}A{\field{\*\fldinst HYPERLINK}{\fldrslt B}}C})",
       "ABC"},
      {"binary data", "{\\rtf1 a\\bin4 {\\}xb}", "ab"},
      {"unknown words skipped", R"({\rtf1\foo12\barbaz-3 x\qux y})", "xy"},
      {"text after the document", R"({\rtf1 a}b)", "ab"},
      {"unbalanced closing braces", R"({\rtf1 a}}}b)", "ab"},
      {"missing closing braces", R"({\rtf1 a{\b b)", "ab"},
      {"truncated escapes", R"({\rtf1 a\'4)", "a"},
      {"invalid hex", R"({\rtf1 a\'zzb)", "azzb"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Load(c.rtf), c.text) << c.name;
    // The search indexes the text the view shows.
    QTextDocument doc;
    LoadRtf(doc, c.rtf);
    // The search indexes RtfToPlainText, so it must match what the view holds for every case, the
    // empty input included.
    EXPECT_EQ(RtfToPlainText(c.rtf), doc.toPlainText()) << c.name;
  }
}

TEST(RtfTest, PlainTextEndsLinesInNewlines) {
  // Unlike Load, the plain text turns \line into '\n' and \~ into an ordinary space, not U+2028
  // and U+00A0.
  EXPECT_EQ(RtfToPlainText("{\\rtf1 a\\line b\\~c\\par d}"), "a\nb c\nd");
}

TEST(RtfTest, ReadsCharacterFormatting) {
  QTextDocument doc;
  LoadRtf(doc, R"({\rtf1\ansi\deff0{\fonttbl{\f0\fnil Arial;}{\f1\froman Times New Roman;}})"
               R"({\colortbl;\red255\green0\blue0;\red0\green0\blue255;})"
               R"(\pard plain {\b bold}{\i italic}{\ul under}{\strike gone}\f1\fs36 big\plain after)"
               R"(\cf1 red\cf0\highlight2 marked\highlight0{\super up}\b heavy\b0 light})");
  EXPECT_EQ(doc.toPlainText(), "plain bolditalicundergonebigafterredmarkedupheavylight");
  EXPECT_EQ(FormatAt(doc, "bold").fontWeight(), QFont::Bold);
  EXPECT_EQ(FormatAt(doc, "plain").fontWeight(), QFont::Normal);
  EXPECT_TRUE(FormatAt(doc, "italic").fontItalic());
  EXPECT_TRUE(FormatAt(doc, "under").fontUnderline());
  EXPECT_TRUE(FormatAt(doc, "gone").fontStrikeOut());
  // \fs counts half-points: 36 gives 18 pt.
  EXPECT_EQ(FormatAt(doc, "big").fontPointSize(), 18.0);
  EXPECT_EQ(FormatAt(doc, "big").fontFamilies().toStringList(), QStringList{"Times New Roman"});
  // \plain drops the \f1 family back to \deff0's font 0 (Arial) and leaves the point size unset,
  // which is 0.
  EXPECT_EQ(FormatAt(doc, "after").fontFamilies().toStringList(), QStringList{"Arial"});
  EXPECT_EQ(FormatAt(doc, "after").fontPointSize(), 0.0);
  EXPECT_EQ(FormatAt(doc, "red").foreground().color(), QColor(255, 0, 0));
  // \highlight2 is the second real colour (blue), because the colour table starts with an empty
  // entry.
  EXPECT_EQ(FormatAt(doc, "marked").background().color(), QColor(0, 0, 255));
  // \cf0 means no foreground brush, not black.
  EXPECT_EQ(FormatAt(doc, "marked").foreground().style(), Qt::NoBrush);
  EXPECT_EQ(FormatAt(doc, "up").verticalAlignment(), QTextCharFormat::AlignSuperScript);
  EXPECT_EQ(FormatAt(doc, "heavy").fontWeight(), QFont::Bold);
  EXPECT_EQ(FormatAt(doc, "light").fontWeight(), QFont::Normal);
}

TEST(RtfTest, ReadsParagraphFormatting) {
  QTextDocument doc;
  LoadRtf(doc, R"({\rtf1\pard\qc centered\par\pard\qr\li400\ri200\fi-100\sb60\sa120 right\par plain\pard\par})");
  // Three blocks: the trailing \par closes "plain"; it adds no empty fourth block.
  ASSERT_EQ(doc.blockCount(), 3);
  QTextBlock b = doc.begin();
  EXPECT_EQ(b.blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
  b = b.next();
  EXPECT_EQ(b.blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
  // Margins are read in twips: \li400 gives 20 pt, \ri200 gives 10, \fi-100 gives -5, \sb60 gives
  // 3 and \sa120 gives 6.
  EXPECT_EQ(b.blockFormat().leftMargin(), 20.0);
  EXPECT_EQ(b.blockFormat().rightMargin(), 10.0);
  EXPECT_EQ(b.blockFormat().textIndent(), -5.0);
  EXPECT_EQ(b.blockFormat().topMargin(), 3.0);
  EXPECT_EQ(b.blockFormat().bottomMargin(), 6.0);
  // Paragraph properties in force at \par apply to the whole paragraph.
  b = b.next();
  EXPECT_EQ(b.text(), "plain");
  // The \pard before the closing \par cleared \qr, so "plain" is left-aligned even though it was
  // typed while \qr was in force.
  EXPECT_EQ(b.blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignLeft);

  // A last paragraph without \par, inside and outside a group.
  for (const char* rtf : {R"({\rtf1\qc centered})", R"({\rtf1{\qc centered}})", R"({\rtf1 a\par\qc centered})"}) {
    LoadRtf(doc, rtf);
    EXPECT_EQ(doc.lastBlock().text(), "centered");
    EXPECT_EQ(doc.lastBlock().blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter) << rtf;
  }
}

TEST(RtfTest, WritesTheShapeOfARichTextControl) {
  QTextDocument doc;
  doc.setPlainText(QString::fromUtf8("Grüße {x} \\ € Ω"));
  const std::string rtf = DocumentToRtf(doc);
  EXPECT_TRUE(rtf.starts_with("{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0")) << rtf;
  EXPECT_NE(rtf.find("{\\colortbl;"), std::string::npos) << rtf;
  EXPECT_NE(rtf.find("\\viewkind4\\uc1\\pard"), std::string::npos) << rtf;
  EXPECT_NE(rtf.find("Gr\\'fc\\'dfe \\{x\\} \\\\ \\'80 \\u937?\\par"), std::string::npos) << rtf;
  // The output is pure 7-bit ASCII: everything else is escaped.
  for (char c : rtf) EXPECT_LT(static_cast<unsigned char>(c), 0x80);
  EXPECT_TRUE(rtf.ends_with("}\r\n"));
}

TEST(RtfTest, RoundTripKeepsTextAndFormatting) {
  QTextDocument doc;
  QTextCursor c(&doc);
  QTextBlockFormat centered;
  centered.setAlignment(Qt::AlignHCenter);
  c.setBlockFormat(centered);
  QTextCharFormat title;
  title.setFontWeight(QFont::Bold);
  title.setFontPointSize(16);
  title.setFontFamilies(QStringList{"Courier New"});
  c.insertText("Title", title);
  c.insertBlock(QTextBlockFormat());
  QTextCharFormat plain;
  c.insertText("plain ", plain);
  QTextCharFormat italic;
  italic.setFontItalic(true);
  italic.setForeground(QColor(0, 128, 0));
  c.insertText("green italic", italic);
  QTextCharFormat under;
  under.setFontUnderline(true);
  under.setBackground(QColor(255, 255, 0));
  c.insertText(" under", under);
  QTextCharFormat strike;
  strike.setFontStrikeOut(true);
  // The strike run mixes a BMP Greek letter, CJK, a non-BMP emoji, a tab and a line separator, all
  // of which must survive the trip.
  c.insertText(QString::fromUtf8(" Ωmega 日本 😀\tend") + QChar(QChar::LineSeparator) + "next", strike);
  QTextBlockFormat right;
  right.setAlignment(Qt::AlignRight);
  right.setLeftMargin(36);
  right.setTextIndent(-18);
  c.insertBlock(right);
  c.insertText(QString::fromUtf8("café {braces} \\"), plain);
  // An empty last paragraph must come back as its own block, which is why the read-back document
  // has four blocks.
  c.insertBlock(QTextBlockFormat());  // an empty last paragraph stays

  QTextDocument back;
  LoadRtf(back, DocumentToRtf(doc));
  EXPECT_EQ(Text(back), Text(doc));
  ASSERT_EQ(back.blockCount(), 4);
  EXPECT_EQ(back.begin().blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
  const QTextBlockFormat third = back.begin().next().next().blockFormat();
  EXPECT_EQ(third.alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
  EXPECT_EQ(third.leftMargin(), 36.0);
  EXPECT_EQ(third.textIndent(), -18.0);

  EXPECT_EQ(FormatAt(back, "Title").fontWeight(), QFont::Bold);
  EXPECT_EQ(FormatAt(back, "Title").fontPointSize(), 16.0);
  EXPECT_EQ(FormatAt(back, "Title").fontFamilies().toStringList(), QStringList{"Courier New"});
  EXPECT_EQ(FormatAt(back, "plain").fontWeight(), QFont::Normal);
  // Text written without a point size reads back at the document's default font size.
  EXPECT_EQ(FormatAt(back, "plain").fontPointSize(), doc.defaultFont().pointSizeF());
  EXPECT_TRUE(FormatAt(back, "green").fontItalic());
  EXPECT_EQ(FormatAt(back, "green").foreground().color(), QColor(0, 128, 0));
  EXPECT_TRUE(FormatAt(back, "under").fontUnderline());
  EXPECT_EQ(FormatAt(back, "under").background().color(), QColor(255, 255, 0));
  // A run's formatting must not leak into the next one: " under" follows the italic run but is not
  // italic.
  EXPECT_FALSE(FormatAt(back, "under").fontItalic());
  EXPECT_TRUE(FormatAt(back, "mega").fontStrikeOut());
  EXPECT_FALSE(FormatAt(back, "café").fontStrikeOut());

  // The RTF of the read-back document is a fixed point.
  const std::string rtf = DocumentToRtf(back);
  QTextDocument again;
  LoadRtf(again, rtf);
  // Writing the read-back document and reading it again must give byte-identical RTF.
  EXPECT_EQ(DocumentToRtf(again), rtf);
}

TEST(RtfTest, HostileInputIsBounded) {
  // Nesting far beyond the limit: the deep groups are skipped, the text
  // around them is kept.
  std::string deep = "{\\rtf1 a";
  // 100000 nested groups: the deep text is dropped and "a" and "b" on either side stay.
  deep += std::string(100000, '{') + "hidden" + std::string(100000, '}') + "b}";
  EXPECT_EQ(Load(deep), "ab");
  // Huge numbers are clamped.
  QTextDocument doc;
  LoadRtf(doc, R"({\rtf1\fs999999999999999999 x\li-99999999999{\uc99999999 \u99999999999 skipped}y\cf4000000000 z\bin99999999999})");
  EXPECT_EQ(Text(doc), "xyz");
  // The huge \fs is clamped to at most 1638 pt.
  EXPECT_LE(FormatAt(doc, "x").fontPointSize(), 1638.0);
}

TEST(RtfTest, SeedCorpusLoads) {
  size_t count = 0;
  // GL_RTF_CORPUS names the folder; every file in it goes through load, write and reload.
  for (const auto& e : std::filesystem::directory_iterator(GL_RTF_CORPUS)) {
    const auto bytes = test::ReadFileBytes(e.path());
    QTextDocument doc;
    LoadRtf(doc, std::string(bytes.begin(), bytes.end()));
    QTextDocument again;
    LoadRtf(again, DocumentToRtf(doc));
    EXPECT_EQ(Text(again), Text(doc)) << e.path();
    EXPECT_EQ(RtfToPlainText(std::string(bytes.begin(), bytes.end())), doc.toPlainText()) << e.path();
    ++count;
  }
  // Requiring at least three files keeps an empty or wrong folder from passing the test.
  EXPECT_GE(count, 3u);
}

}  // namespace
}  // namespace gl::app
