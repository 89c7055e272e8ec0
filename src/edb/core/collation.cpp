/*
 * Compares and matches locale-ordered text in two forms: single-byte Windows-1252 strings through
 * 256-entry tables, and UTF-16 strings through two ICU collators opened for the same locale. The
 * constructor first normalises the locale name, then opens both collators, ranks every byte with
 * the case-sensitive collator, derives the case maps from ICU casing, and only then builds
 * foldRank_, which reads both rank_ and upper_. After construction nothing is written, so the
 * single-byte comparisons only read tables. Both Like overloads share one wildcard matcher and
 * differ only in the character equality they pass to it.
 */
#include "edb/core/collation.h"

#include <unicode/ucol.h>
#include <unicode/uloc.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <numeric>
#include <stdexcept>

#include "dataset/cp1252.h"

namespace gl::edb {
namespace {

// The ICU locale id for a POSIX or ICU locale name (see the header).
std::string NormalizeLocale(std::string_view name) {
  // Cuts at the first "." or "@", so "de_DE.UTF-8" becomes "de_DE" before ICU sees it.
  name = name.substr(0, name.find_first_of(".@"));
  if (name.empty() || name == "C" || name == "POSIX") return "en_US";
  char id[ULOC_FULLNAME_CAPACITY];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = uloc_canonicalize(std::string(name).c_str(), id, sizeof id, &status);
  // A not-terminated warning means the id filled the whole buffer without its terminating zero, so
  // it is treated like a failure and falls back to en_US.
  if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING || length <= 0) return "en_US";
  return std::string(id, static_cast<size_t>(length));
}

bool IsTurkic(const std::string& locale) {
  char language[ULOC_LANG_CAPACITY];
  UErrorCode status = U_ZERO_ERROR;
  // Only the language subtag is checked, so "tr_TR" and "az_AZ" both count as Turkic.
  uloc_getLanguage(locale.c_str(), language, sizeof language, &status);
  if (U_FAILURE(status)) return false;
  const std::string_view lang(language);
  return lang == "tr" || lang == "az";
}

int32_t IcuLength(size_t size) {
  // ICU takes int32_t lengths; a longer string throws here rather than wrapping to a negative
  // length.
  if (size > static_cast<size_t>(INT32_MAX)) throw std::length_error("TCollation: string too long to compare");
  return static_cast<int32_t>(size);
}

// Reduces any int to -1, 0 or 1; for example, -5 gives -1.
int Sign(int value) { return (value > 0) - (value < 0); }

// The one Windows-1252 character ICU's casing turns `c` into under `locale`,
// or `c` itself when the result is not exactly one such character.
uint8_t CaseForm(uint8_t c, const std::string& locale, bool upper) {
  const UChar source = static_cast<UChar>(Cp1252ToUnicode(c));
  UChar result[4];
  UErrorCode status = U_ZERO_ERROR;
  // The four-unit buffer can hold expansions; "ß" upper-cases to "SS", length 2, so the byte keeps
  // itself.
  const int32_t length = upper ? u_strToUpper(result, 4, &source, 1, locale.c_str(), &status)
                               : u_strToLower(result, 4, &source, 1, locale.c_str(), &status);
  if (U_FAILURE(status) || length != 1) return c;
  // A result with no Windows-1252 byte also leaves the character unchanged.
  const auto mapped = UnicodeToCp1252(result[0]);
  return mapped ? *mapped : c;
}

// Decodes UTF-16 into code points; an unpaired surrogate stands for itself.
std::u32string CodePoints(std::u16string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    // A high surrogate followed by a low one combines: D83D DE00 gives 0x10000 + (0x3D << 10) +
    // 0x200 = 0x1F600.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      out += static_cast<char32_t>(0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else {
      out += unit;
    }
  }
  return out;
}

std::u16string Utf16Of(char32_t cp) {
  if (cp < 0x10000) return std::u16string(1, static_cast<char16_t>(cp));
  cp -= 0x10000;
  // Splits a supplementary code point back into a pair: 0x1F600 - 0x10000 = 0xF600 gives 0xD800 +
  // 0x3D = D83D and 0xDC00 + 0x200 = DE00.
  return {static_cast<char16_t>(0xD800 + (cp >> 10)), static_cast<char16_t>(0xDC00 + (cp & 0x3FF))};
}

// Wildcard match with "%" (any run) and "_" (one character). Greedy with a
// single back-track point at the latest "%": when the part after it fails,
// that "%" takes one more text character. Later "%"s supersede earlier ones,
// which is what keeps the work at O(text × pattern).
template <class Ch, class Equal>
bool LikeMatch(std::basic_string_view<Ch> text, std::basic_string_view<Ch> pattern, Equal equal) {
  constexpr size_t kNone = static_cast<size_t>(-1);
  size_t t = 0;
  size_t p = 0;
  size_t resumePattern = kNone;  // pattern position after the latest "%" run
  size_t resumeText = 0;         // text position that "%" run has swallowed up to
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == Ch('%')) {
      while (p < pattern.size() && pattern[p] == Ch('%')) ++p;
      // A "%" run at the end of the pattern matches whatever text remains.
      if (p == pattern.size()) return true;
      resumePattern = p;
      resumeText = t;
    } else if (p < pattern.size() && (pattern[p] == Ch('_') || equal(text[t], pattern[p]))) {
      ++t;
      ++p;
    } else if (resumePattern != kNone) {
      // Retry: the pattern restarts just after the latest "%" run, and that run swallows one more
      // text character. For text "abc" and pattern "%c", 'a' and then 'b' fail against 'c', and on
      // the third try 'c' matches.
      p = resumePattern;
      t = ++resumeText;
    } else {
      // With no "%" seen so far, a mismatch cannot be undone.
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == Ch('%')) ++p;
  return p == pattern.size();
}

}  // namespace

void TCollation::CollatorCloser::operator()(UCollator* collator) const noexcept { ucol_close(collator); }

TCollation::TCollation(std::string_view locale) : locale_(NormalizeLocale(locale)) {
  UErrorCode status = U_ZERO_ERROR;
  caseSensitive_.reset(ucol_open(locale_.c_str(), &status));
  // The second collator is opened only if the first succeeded; the single status check afterwards
  // then covers both.
  if (U_SUCCESS(status)) caseInsensitive_.reset(ucol_open(locale_.c_str(), &status));
  if (U_FAILURE(status)) {
    throw std::runtime_error("TCollation: no collator for locale '" + locale_ + "': " + u_errorName(status));
  }
  // Secondary strength ignores case differences but keeps accents; caseSensitive_ stays at the
  // locale's default strength.
  ucol_setStrength(caseInsensitive_.get(), UCOL_SECONDARY);
  turkicFolding_ = IsTurkic(locale_);

  std::array<UChar, 256> chars;
  for (size_t c = 0; c < chars.size(); ++c) chars[c] = static_cast<UChar>(Cp1252ToUnicode(static_cast<uint8_t>(c)));

  // Sort the characters by the collator; the stable sort over byte order
  // breaks the collator's ties by byte value.
  std::array<uint8_t, 256> order;
  std::iota(order.begin(), order.end(), uint8_t{0});
  const UCollator* collator = caseSensitive_.get();
  // order starts in byte order and stable_sort keeps the order of collator ties, so tied
  // characters stay in ascending byte order.
  std::stable_sort(order.begin(), order.end(), [&](uint8_t x, uint8_t y) {
    return ucol_strcoll(collator, &chars[x], 1, &chars[y], 1) == UCOL_LESS;
  });
  // Inverts the sorted permutation: the byte at sorted position p gets rank p, so every rank from
  // 0 to 255 is used exactly once.
  for (size_t position = 0; position < order.size(); ++position) rank_[order[position]] = static_cast<uint8_t>(position);

  for (size_t c = 0; c < 256; ++c) {
    upper_[c] = CaseForm(static_cast<uint8_t>(c), locale_, true);
    lower_[c] = CaseForm(static_cast<uint8_t>(c), locale_, false);
  }
  // Each byte takes the rank of its upper-case form, so 'a' and 'A' get the same foldRank_ while
  // the other bytes keep distinct values.
  for (size_t c = 0; c < 256; ++c) foldRank_[c] = rank_[upper_[c]];
}

TCollation::~TCollation() = default;

const TCollation& TCollation::Default() {
  // The static local is initialised once, on the first call, with thread-safe initialisation;
  // later changes to the environment are not seen.
  static const TCollation collation(
      LocaleFromEnvironment(std::getenv("LC_ALL"), std::getenv("LC_COLLATE"), std::getenv("LANG")));
  return collation;
}

std::string TCollation::LocaleFromEnvironment(const char* lcAll, const char* lcCollate, const char* lang) {
  for (const char* value : {lcAll, lcCollate, lang}) {
    // An empty value counts as unset, and LC_ALL wins over LC_COLLATE, which wins over LANG.
    if (value != nullptr && *value != '\0') return value;
  }
  return "C";
}

bool TCollation::Like(std::string_view text, std::string_view pattern, bool caseInsensitive) const {
  if (caseInsensitive) {
    return LikeMatch(text, pattern, [this](char a, char b) {
      // Two bytes match when their upper-case forms are the same byte, because rank_ is a
      // permutation.
      return foldRank_[static_cast<unsigned char>(a)] == foldRank_[static_cast<unsigned char>(b)];
    });
  }
  return LikeMatch(text, pattern, [](char a, char b) { return a == b; });
}

int TCollation::CompareWide(std::u16string_view a, std::u16string_view b, bool caseInsensitive) const {
  const UCollator* collator = caseInsensitive ? caseInsensitive_.get() : caseSensitive_.get();
  const UCollationResult result = ucol_strcoll(collator, a.data(), IcuLength(a.size()), b.data(), IcuLength(b.size()));
  if (result != UCOL_EQUAL) return result == UCOL_LESS ? -1 : 1;
  // A collator tie in case-sensitive mode is broken by UTF-16 code unit order, so only identical
  // strings give 0.
  if (!caseInsensitive) return Sign(a.compare(b));
  UErrorCode status = U_ZERO_ERROR;
  // Code point order keeps supplementary characters after the BMP when the folded forms are
  // compared.
  const uint32_t options = U_COMPARE_CODE_POINT_ORDER | (turkicFolding_ ? U_FOLD_CASE_EXCLUDE_SPECIAL_I : 0);
  const int32_t folded =
      u_strCaseCompare(a.data(), IcuLength(a.size()), b.data(), IcuLength(b.size()), options, &status);
  // If ICU's case compare fails, the result falls back to plain code unit order.
  return U_SUCCESS(status) ? Sign(folded) : Sign(a.compare(b));
}

bool TCollation::Like(std::u16string_view text, std::u16string_view pattern, bool caseInsensitive) const {
  const std::u32string textPoints = CodePoints(text);
  const std::u32string patternPoints = CodePoints(pattern);
  return LikeMatch(std::u32string_view(textPoints), std::u32string_view(patternPoints),
                   [this, caseInsensitive](char32_t a, char32_t b) {
                     // Identical code points match at once; otherwise only case-insensitive mode
                     // asks the collator, after turning each code point back into UTF-16.
                     if (a == b) return true;
                     return caseInsensitive && CompareWide(Utf16Of(a), Utf16Of(b), true) == 0;
                   });
}

}  // namespace gl::edb
