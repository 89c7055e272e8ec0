// Words, folding, queries and marks: what makes "Straße" find "STRASSE".
#include <gtest/gtest.h>
#include <unicode/unistr.h>

#include <string>
#include <vector>

#include "search/query.h"
#include "search/snippet.h"
#include "search/words.h"

namespace gl::search {
namespace {

// Gathers the folded text of each word ForEachWord hands to the callback, in the order given, so
// each test can compare whole lists of words.
std::vector<std::string> Folded(std::string_view utf8) {
  std::vector<std::string> out;
  ForEachWord(utf8, [&](const TWord& w) {
    out.emplace_back(w.folded);
    return true;
  });
  return out;
}

// Encodes one code point as UTF-8 through ICU, so the exhaustive test below can fold characters
// one at a time; for example, U+00DF becomes two bytes.
std::string Utf8(char32_t c) {
  std::string s;
  icu::UnicodeString(static_cast<UChar32>(c)).toUTF8String(s);
  return s;
}

// The expectations show the rules: "ß" and "ẞ" expand to "ss", accents and combining marks drop,
// the "ﬁ" ligature splits into letters, a superscript digit becomes a plain one, and spaces,
// punctuation, apostrophes and malformed bytes end a word without becoming part of one.
TEST(WordsTest, FoldsCaseAndAccents) {
  const struct {
    const char* text;
    std::vector<std::string> words;
  } cases[] = {
      {"Straße", {"strasse"}},
      {"STRASSE", {"strasse"}},
      {"GROẞ", {"gross"}},
      {"Café au LAIT", {"cafe", "au", "lait"}},
      {"Ärger über Öl", {"arger", "uber", "ol"}},
      {"e\xCC\x81te", {"ete"}},  // e + combining acute
      {"ﬁnale", {"finale"}},
      {"İstanbul", {"istanbul"}},
      {"Ωμέγα", {"ωμεγα"}},
      {"x²", {"x2"}},
      {"Half-Life 2", {"half", "life", "2"}},
      {"Baldur's", {"baldur", "s"}},
      {"[T] + F12", {"t", "f12"}},
      {"  ,;  ", {}},
      {"ab\xFF" "cd \xC3", {"ab", "cd"}},  // malformed UTF-8 separates
  };
  // Streaming the input text names the failing case in the report.
  for (const auto& c : cases) EXPECT_EQ(Folded(c.text), c.words) << c.text;
}

// Offsets count code units of the input's own encoding, so the same word gets different ranges in
// UTF-8 and UTF-16.
TEST(WordsTest, PositionsAreCodeUnitsOfTheText) {
  std::vector<std::pair<size_t, size_t>> utf8, utf16;
  ForEachWord(std::string_view("Ein Café."), [&](const TWord& w) {
    utf8.emplace_back(w.begin, w.end);
    return true;
  });
  // In UTF-16 "é" is one unit, so "Café" spans 4 to 8, while in UTF-8 its two bytes make it end at
  // 9; each bold letter is a surrogate pair, so the two give 10 to 14, and the emoji takes units
  // 16 and 17 between "a" and "b".
  ForEachWord(std::u16string_view(u"Ein Café. \U0001D400\U0001D401 a\U0001F600b"), [&](const TWord& w) {
    utf16.emplace_back(w.begin, w.end);
    return true;
  });
  EXPECT_EQ(utf8, (std::vector<std::pair<size_t, size_t>>{{0, 3}, {4, 9}}));
  // Mathematical bold A and B (letters beyond the BMP) make one word; an
  // emoji separates.
  EXPECT_EQ(utf16, (std::vector<std::pair<size_t, size_t>>{{0, 3}, {4, 8}, {10, 14}, {15, 16}, {18, 19}}));
}

// The index folds texts and the query folds what the user typed; a folded
// word folds to itself, so the two agree, also for the words the query
// hands to the index again.
TEST(WordsTest, FoldingAFoldedWordGivesItBack) {
  int words = 0;
  // Walks the whole BMP, skipping 0xD800 to 0xDFFF: lone surrogates are no characters and have no
  // UTF-8 form.
  for (char32_t c = 1; c < 0x10000; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const std::vector<std::string> once = Folded(Utf8(c));
    // Characters that form no word, such as spaces and punctuation, are left out of the count.
    if (once.empty()) continue;
    ++words;
    // One character may fold to at most one word; ASSERT stops at the first offender and prints
    // its code point in hex.
    ASSERT_EQ(once.size(), 1u) << "U+" << std::hex << static_cast<uint32_t>(c);
    ASSERT_EQ(Folded(once[0]), once) << "U+" << std::hex << static_cast<uint32_t>(c);
  }
  // The floor makes sure most letters really were checked, so a folding that dropped nearly every
  // character could not pass by having nothing to compare.
  EXPECT_GT(words, 40000);
}

TEST(WordsTest, LongWordsAreCutAlike) {
  const std::string word(300, 'A');
  const auto folded = Folded(word);
  ASSERT_EQ(folded.size(), 1u);
  // 300 ASCII letters fold to exactly kMaxFoldedWordBytes lowercase bytes, so the limit applies to
  // the folded text.
  EXPECT_EQ(folded[0], std::string(kMaxFoldedWordBytes, 'a'));
  // Two-byte characters are cut whole.
  std::string wide;
  for (int i = 0; i < 200; ++i) wide += "ω";
  // 200 omegas are 400 bytes; 254 bytes are 127 whole characters, so the cut falls on a character
  // boundary and never leaves half a character.
  EXPECT_EQ(Folded(wide)[0].size(), 254u);
}

// Each unquoted word becomes a phrase of its own, a quoted run becomes one phrase, and punctuation
// inside a word, as in "Half-Life", joins its parts into one phrase; empty quotes and lone
// punctuation give nothing.
TEST(QueryTest, Parses) {
  using P = std::vector<std::vector<std::string>>;
  const struct {
    const char* text;
    P phrases;
  } cases[] = {
      {"god mode", {{"god"}, {"mode"}}},
      {"\"god mode\"", {{"god", "mode"}}},
      {"\"God Mode", {{"god", "mode"}}},  // a quote left open runs to the end
      {"Half-Life", {{"half", "life"}}},
      {"a\"b c\"d", {{"a"}, {"b", "c"}, {"d"}}},
      {"ÄRGER  straße", {{"arger"}, {"strasse"}}},
      {"  \"\" - * ", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseQuery(c.text).phrases, c.phrases) << c.text;
}

TEST(QueryTest, TheExpressionQuotesEveryWord) {
  const TQuery q = ParseQuery("god \"mode on\"");
  // Every word is quoted and given a trailing "*", the words of a phrase are joined by "+", and
  // phrases by "AND"; with a column name the whole is wrapped in "{"title"} : ( ... )".
  EXPECT_EQ(MatchExpression(q), "\"god\"* AND \"mode\"* + \"on\"*");
  EXPECT_EQ(MatchExpression(q, "title"), "{\"title\"} : (\"god\"* AND \"mode\"* + \"on\"*)");
  // Query syntax typed by the user stays words.
  EXPECT_EQ(MatchExpression(ParseQuery("NEAR(a b) OR title:x^ -c")),
            "\"near\"* + \"a\"* AND \"b\"* AND \"or\"* AND \"title\"* + \"x\"* AND \"c\"*");
  // An empty query gives an empty expression rather than a lone operator.
  EXPECT_EQ(MatchExpression(ParseQuery("")), "");
}

TEST(QueryTest, KeepsAtMostTheFirstWords) {
  std::string text;
  // 100 words, "w0" to "w99"; keeping "w0" to "w31" means the first 32 survive and the rest are
  // dropped.
  for (int i = 0; i < 100; ++i) text += "w" + std::to_string(i) + " ";
  const TQuery q = ParseQuery(text);
  ASSERT_EQ(q.phrases.size(), kMaxQueryWords);
  EXPECT_EQ(q.phrases.back()[0], "w31");
}

TEST(QueryTest, MarksPhrasesAndWordPrefixes) {
  const TQuery q = ParseQuery("\"god mode\" then");
  const std::string text = "God Mode: type GOD, then mode god-mode.";
  std::vector<std::string> marked;
  // Marks are ranges of the text itself: the phrase "god mode" matches both "God Mode" and
  // "god-mode", "then" matches alone, and "GOD" is not marked because the next word is "then", not
  // "mode".
  for (const TMark& m : FindMarks(text, q)) marked.push_back(text.substr(m.begin, m.end - m.begin));
  EXPECT_EQ(marked, (std::vector<std::string>{"God Mode", "then", "god-mode"}));

  const std::u16string wide = u"Grüße aus der Straße";
  // "gruss" matches the start of "grusse", the folded "Grüße", and the mark spans the whole word,
  // 0 to 5 in UTF-16 units; "Straße" spans 14 to 20.
  EXPECT_EQ(FindMarks(wide, ParseQuery("strasse GRUSS")), (std::vector<TMark>{{0, 5}, {14, 20}}));
  // The reversed phrase matches once, at "mode god" in "then mode god-mode", and the absent
  // "nothing" adds no mark.
  EXPECT_TRUE(FindMarks(text, ParseQuery("\"mode god\" nothing")).size() == 1);
}

TEST(SnippetTest, ShowsTheLineOfTheFirstMarkCutAroundIt) {
  const TQuery q = ParseQuery("noclip");
  // The snippet is the line holding the first mark, trimmed and with runs of spaces collapsed to
  // one, and the marks are moved onto the snippet's own offsets: "noclip" at 0 to 6.
  const std::string text = "Console\n\n  god        - God mode\n  noclip     - walk through walls\n";
  TSnippet s = MakeSnippet(text, q);
  EXPECT_EQ(s.text, "noclip - walk through walls");
  EXPECT_EQ(s.marks, (std::vector<TMark>{{0, 6}}));

  std::string longLine(200, 'x');
  longLine += " target " + std::string(200, 'y');
  // With a width of 60 the 408-character line is cut around the mark and an ellipsis is put on
  // each side; the mark still lands exactly on "target" in the cut text.
  s = MakeSnippet(longLine, ParseQuery("target"), 60);
  EXPECT_TRUE(s.text.starts_with("…")) << s.text;
  EXPECT_TRUE(s.text.ends_with("…")) << s.text;
  ASSERT_EQ(s.marks.size(), 1u);
  EXPECT_EQ(s.text.substr(s.marks[0].begin, s.marks[0].end - s.marks[0].begin), "target");

  // Found only by the title: the first line with text.
  EXPECT_EQ(MakeSnippet("\n\n  First\tline\nsecond", ParseQuery("zzz")).text, "First line");
}

}  // namespace
}  // namespace gl::search
