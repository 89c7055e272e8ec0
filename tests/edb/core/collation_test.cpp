/*
 * Tests TCollation, which orders and case-folds single-byte Windows-1252 text, and UTF-16 text
 * through CompareWide and a wide Like, after the rules of a named locale. Each locale gives every
 * byte a distinct Rank. Compare and CompareText are the case-sensitive and case-insensitive
 * orders, CompareN and CompareTextN stop after a given length, and Like matches SQL patterns in
 * which "%" stands for any run and "_" for one character. ToUpper and ToLower change a byte only
 * where the capital or small form is itself a single byte in the code page. Locale names are cut
 * down to language and region, and "C", "POSIX", "C.UTF-8" and the empty name all fall back to
 * en_US.
 */
#include "edb/core/collation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace gl::edb {
namespace {

// Windows-1252 bytes of a few letters used below.
constexpr char kAUml = '\xC4';    // Ä
constexpr char kAuml = '\xE4';    // ä
constexpr char kEacute = '\xE9';  // é
constexpr char kSzlig = '\xDF';   // ß

// Builds a string from byte codes so that a control byte can be placed before a letter; a literal
// such as "\x01b" would not work, because a hex escape takes in every hex digit after it and reads
// as the single byte 0x1B.
std::string Bytes(std::initializer_list<int> codes) {
  std::string s;
  for (int c : codes) s += static_cast<char>(c);
  return s;
}

// Runs each parameterised test once for each locale name listed in the instantiation below.
class CollationLocaleTest : public testing::TestWithParam<const char*> {};

TEST_P(CollationLocaleTest, RanksArePermutationAndCompareIsTotal) {
  const TCollation collation(GetParam());
  // Each of the 256 bytes marks its rank, and no rank may be marked twice, so all of 0..255 are
  // used exactly once and Rank is a permutation. The byte order can therefore serve as a tie-break
  // without ever tying.
  std::vector<bool> seen(256, false);
  for (int c = 0; c < 256; ++c) {
    const uint8_t rank = collation.Rank(static_cast<char>(c));
    EXPECT_FALSE(seen[rank]) << "rank " << int(rank) << " given twice, byte " << c;
    seen[rank] = true;
  }
  // Characters ICU ignores (controls, soft hyphen) still tell names apart, in byte order.
  EXPECT_LT(collation.Compare(Bytes({0x01}), Bytes({0x02})), 0);
  // A control byte between two letters still makes the strings unequal, even though the locale's
  // own rules would skip it.
  EXPECT_NE(collation.Compare("ab", Bytes({'a', 0x01, 'b'})), 0);
  // The soft hyphen (0xAD) is another character the locale ignores; case-insensitive comparison
  // must still tell the two strings apart.
  EXPECT_NE(collation.CompareText("ab", Bytes({'a', 0xAD, 'b'})), 0);
  // Case-insensitive order is consistent with the upper-case map for every character.
  for (int c = 0; c < 256; ++c) {
    const std::string s(1, static_cast<char>(c));
    // This also holds for bytes that ToUpper leaves unchanged, such as ß, so CompareText never
    // orders a byte differently from its upper-case map.
    EXPECT_EQ(collation.CompareText(s, std::string(1, collation.ToUpper(s[0]))), 0) << "byte " << c;
  }
}

// "C" is in the list to check that the fallback locale passes the same checks as the real ones.
INSTANTIATE_TEST_SUITE_P(Locales, CollationLocaleTest, testing::Values("en_US", "de_DE", "tr_TR", "da_DK", "C"));

TEST(CollationTest, LocaleNames) {
  // The encoding after "." and the modifier after "@" are dropped.
  EXPECT_EQ(TCollation("de_DE.UTF-8@euro").Locale(), "de_DE");
  // A hyphen between language and region becomes an underscore.
  EXPECT_EQ(TCollation("tr-TR").Locale(), "tr_TR");
  EXPECT_EQ(TCollation("C").Locale(), "en_US");
  EXPECT_EQ(TCollation("POSIX").Locale(), "en_US");
  EXPECT_EQ(TCollation("C.UTF-8").Locale(), "en_US");
  EXPECT_EQ(TCollation("").Locale(), "en_US");

  // The first of the three candidates that is neither null nor empty is returned as written, with
  // no normalising, as the "fr_FR.UTF-8" case shows; when all three are null or empty the result
  // is "C".
  EXPECT_EQ(TCollation::LocaleFromEnvironment("tr_TR", "de_DE", "fr_FR"), "tr_TR");
  EXPECT_EQ(TCollation::LocaleFromEnvironment("", "de_DE", "fr_FR"), "de_DE");
  EXPECT_EQ(TCollation::LocaleFromEnvironment(nullptr, nullptr, "fr_FR.UTF-8"), "fr_FR.UTF-8");
  EXPECT_EQ(TCollation::LocaleFromEnvironment(nullptr, "", nullptr), "C");

  // The C locale orders like en_US.
  const TCollation c("C");
  const TCollation en("en_US");
  // The fallback is complete: "C" and en_US give the same rank for all 256 bytes.
  for (int b = 0; b < 256; ++b) EXPECT_EQ(c.Rank(static_cast<char>(b)), en.Rank(static_cast<char>(b)));

  // Default hands out one shared instance, so its address is the same on every call.
  EXPECT_EQ(&TCollation::Default(), &TCollation::Default());
}

TEST(CollationTest, CaseSensitiveAndInsensitive) {
  const TCollation en("en_US");
  EXPECT_EQ(en.CompareText("a", "A"), 0);
  EXPECT_EQ(en.CompareText("Hello World", "hELLO wORLD"), 0);
  EXPECT_NE(en.Compare("a", "A"), 0);
  // Which of "a" and "A" sorts first is decided by their ranks.
  EXPECT_EQ(en.Compare("a", "A") < 0, en.Rank('a') < en.Rank('A'));
  EXPECT_LT(en.Compare("a", "A"), 0);  // the locale puts small letters first
  // The locale's order, not the byte order: "alpha" before "Zeta".
  EXPECT_LT(en.Compare("alpha", "Zeta"), 0);
  EXPECT_GT(en.Compare("Zeta", "alpha"), 0);
  EXPECT_EQ(en.Compare("same", "same"), 0);
  // A proper prefix sorts first.
  EXPECT_LT(en.Compare("abc", "abcd"), 0);
  // The prefix rule holds when case is ignored too: "ABC" folds to a proper prefix of "abcd".
  EXPECT_LT(en.CompareText("ABC", "abcd"), 0);
  EXPECT_LT(en.Compare("", "a"), 0);
  // Accented capitals fold too.
  EXPECT_EQ(en.CompareText(std::string("caf") + kEacute, "CAF\xC9"), 0);
  // 0x9F is Ÿ only in Windows-1252 (Latin-1 has a control there), so this case checks that case
  // folding uses the Windows code page.
  EXPECT_EQ(en.CompareText("\xFF", "\x9F"), 0);  // ÿ and Ÿ
  EXPECT_EQ(en.ToUpper(kSzlig), kSzlig);          // ß has no one-character capital
  EXPECT_EQ(en.ToUpper('\xB5'), '\xB5');          // µ's capital is Greek
  EXPECT_EQ(en.ToLower(kAUml), kAuml);
}

TEST(CollationTest, CompareNLimitsTheLength) {
  const TCollation en("en_US");
  // With n = 3 only "abc" is compared on each side, so the differing fourth byte is never seen.
  EXPECT_EQ(en.CompareN("abcX", "abcY", 3), 0);
  EXPECT_LT(en.CompareN("abcX", "abcY", 4), 0);
  // Here n reaches past the shorter string: with n = 2 both sides are "ab", and with n = 3 "ab"
  // ends first and sorts before "abc".
  EXPECT_EQ(en.CompareN("ab", "abc", 2), 0);
  EXPECT_LT(en.CompareN("ab", "abc", 3), 0);
  // With n = 0 nothing is compared, so any two strings are equal.
  EXPECT_EQ(en.CompareN("x", "y", 0), 0);
  EXPECT_EQ(en.CompareTextN("ABCx", "abcy", 3), 0);
  // When case is ignored, the first three bytes fold equal, but x and y still differ at the
  // fourth.
  EXPECT_NE(en.CompareTextN("ABCx", "abcy", 4), 0);
}

struct OrderCase {
  const char* locale;
  // Each adjacent pair must compare strictly less in one direction and strictly greater in the
  // other.
  std::vector<std::string> sorted;  // Windows-1252 names in the order the locale gives them
};

TEST(CollationTest, TypicalNamesSortAsTheLocaleExpects) {
  const std::vector<OrderCase> cases = {
      {"en_US",
       {"", " space", "_temp", "-dash", "(paren)", "@home", "$cash", "1", "10", "1st", "2nd", "apple", "Apple", "Azur",
        "\xC4pfel", "cafe", "caf\xE9", "Cafe", "Caf\xE9", "zebra", "Zebra"}},
      {"de_DE",
       {"Apfel", "Azur", "\xC4pfel", "Bach", "Ofen", "\xD6l", "Post", "Strasse", "Stra\xDF" "e", "Strau\xDF", "Strom",
        "Zug", "Z\xFCrich"}},
      {"tr_TR", {"cam", "Can", "\xE7" "ay", "\xC7orba", "dede", "Irmak", "ismail", "jale", "\xF8re", "\xF6rnek", "\xD6z",
                 "pazar"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale);
    const TCollation collation(c.locale);
    for (size_t i = 1; i < c.sorted.size(); ++i) {
      // The reverse comparison is checked as well, so that an order that is not antisymmetric
      // shows up.
      EXPECT_LT(collation.Compare(c.sorted[i - 1], c.sorted[i]), 0) << c.sorted[i - 1] << " / " << c.sorted[i];
      EXPECT_GT(collation.Compare(c.sorted[i], c.sorted[i - 1]), 0) << c.sorted[i] << " / " << c.sorted[i - 1];
    }
    // The sort starts from the reversed list, so every pair has to move, and it must come back in
    // exactly the listed order; an inconsistent comparator would leave a different result.
    std::vector<std::string> shuffled(c.sorted.rbegin(), c.sorted.rend());
    std::sort(shuffled.begin(), shuffled.end(),
              [&](const std::string& a, const std::string& b) { return collation.Compare(a, b) < 0; });
    EXPECT_EQ(shuffled, c.sorted);
  }
}

TEST(CollationTest, TurkishCasingKeepsDottedAndDotlessIApart) {
  const TCollation tr("tr_TR");
  const TCollation en("en_US");
  // Turkish puts I (the capital of dotless ı) before i; en_US puts i first.
  EXPECT_LT(tr.Compare("Irmak", "ismail"), 0);
  EXPECT_GT(en.Compare("Irmak", "ismail"), 0);
  // i's capital is İ and I's small form is ı, neither in Windows-1252.
  EXPECT_EQ(tr.ToUpper('i'), 'i');
  EXPECT_EQ(tr.ToLower('I'), 'I');
  EXPECT_NE(tr.CompareText("ismail", "ISMAIL"), 0);
  EXPECT_EQ(en.CompareText("ismail", "ISMAIL"), 0);
  EXPECT_EQ(tr.CompareText("\xE7" "ay", "\xC7" "AY"), 0);  // çay / ÇAY
  // Like with case ignored follows the same Turkish rule, so "I" does not match "i".
  EXPECT_FALSE(tr.Like("I", "i", true));
  EXPECT_TRUE(en.Like("I", "i", true));
  EXPECT_NE(tr.CompareWide(u"i", u"I", true), 0);
  EXPECT_EQ(tr.CompareWide(u"i", u"\u0130", true), 0);  // i / İ
  EXPECT_EQ(tr.CompareWide(u"\u0131", u"I", true), 0);  // ı / I
}

struct LikeCase {
  const char* text;
  const char* pattern;
  bool caseInsensitive;
  bool matches;
};

TEST(CollationTest, Like) {
  const TCollation en("en_US");
  // "a_" needs exactly two characters, so it fails on "ABC". An empty pattern matches only empty
  // text. "%b" must end the text with b, and the pattern "a%b" matches the literal text "a%b"
  // because its "%" also matches a single "%".
  const std::vector<LikeCase> cases = {
      {"ABC", "a%", true, true},
      {"ABC", "a%", false, false},
      {"ABC", "a_", true, false},
      {"ABC", "a__", true, true},
      {"ABC", "A_C", false, true},
      {"", "%", false, true},
      {"", "", false, true},
      {"A", "", false, false},
      {"", "_", false, false},
      {"", "a", false, false},
      {"abc", "%", false, true},
      {"abc", "%c", false, true},
      {"abc", "%b", false, false},
      {"abc", "%b%", false, true},
      {"abc", "_b_", false, true},
      {"abc", "abc", false, true},
      {"abc", "abcd", false, false},
      {"abcd", "abc", false, false},
      {"abcabc", "%abc", false, true},
      {"abcab", "%abc", false, false},
      {"mississippi", "%iss%ppi", false, true},
      {"mississippi", "%iss%pi_", false, false},
      {"a%b", "a%b", false, true},
      // A run of "%" acts as one, also where the text ends.
      {"a", "a%%", false, true},
      {"", "%%", false, true},
      {"abc", "a%%c", false, true},
      {"caf\xC9", "CAF\xE9", true, true},
      {"caf\xC9", "CAF\xE9", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(en.Like(c.text, c.pattern, c.caseInsensitive), c.matches)
        << "'" << c.text << "' like '" << c.pattern << "' ci=" << c.caseInsensitive;
  }
}

TEST(CollationTest, LikeStaysFastOnHostilePatterns) {
  const TCollation en("en_US");
  // Forty "%a" groups and then "%b" against 5000 a's has no match, because the text holds no b. A
  // matcher that backtracks over every split of the "%" runs would take time that grows like the
  // text length to the power of the number of groups; the bound below requires a matcher that does
  // not.
  const std::string text(5000, 'a');
  std::string pattern;
  for (int i = 0; i < 40; ++i) pattern += "%a";
  pattern += "%b";
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(en.Like(text, pattern, true));
  // The wide pattern is built by widening each ASCII byte; the 8-bit and wide paths together must
  // finish within 5 seconds.
  EXPECT_FALSE(en.Like(std::u16string(5000, u'a'), std::u16string(pattern.begin(), pattern.end()), false));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(CollationTest, WideStrings) {
  const TCollation de("de_DE");
  EXPECT_EQ(de.CompareWide(u"a", u"A", true), 0);
  EXPECT_LT(de.CompareWide(u"a", u"A", false), 0);
  // ß has no capital in either spelling, so it stays as it is on both sides and the strings fold
  // equal.
  EXPECT_EQ(de.CompareWide(u"\u00D6lstra\u00DFe", u"\u00F6LSTRA\u00DFE", true), 0);  // Ölstraße
  // The locale's full string order: accents weigh less than later letters.
  EXPECT_LT(de.CompareWide(u"\u00C4pfel", u"Azur", false), 0);
  EXPECT_LT(de.CompareWide(u"alpha", u"Zeta", false), 0);
  // Accents count when case is ignored.
  EXPECT_NE(de.CompareWide(u"caf\u00E9", u"CAFE", true), 0);
  // Ignorable characters still make strings distinct.
  EXPECT_NE(de.CompareWide(u"a\u0001b", u"ab", false), 0);
  // The control character keeps the strings apart even when case is ignored.
  EXPECT_NE(de.CompareWide(u"a\u0001b", u"AB", true), 0);
  EXPECT_EQ(de.CompareWide(u"", u"", false), 0);

  EXPECT_TRUE(de.Like(u"\u00C4BC", u"\u00E4%", true));
  EXPECT_FALSE(de.Like(u"\u00C4BC", u"\u00E4%", false));
  EXPECT_FALSE(de.Like(u"ABC", u"a_", true));
  EXPECT_TRUE(de.Like(u"", u"%", false));
  EXPECT_FALSE(de.Like(u"A", u"", false));
  EXPECT_TRUE(de.Like(u"\U0001D11Ex", u"_x", false));  // a surrogate pair is one character
  // Cyrillic is outside Windows-1252, so only the wide path can fold Ж with ж.
  EXPECT_TRUE(de.Like(u"\u0416\u0436", u"\u0436%", true));  // Cyrillic Ж ж
}

}  // namespace
}  // namespace gl::edb
