// TCollation: the .edb engine's locale-ordered text comparison. The container
// directory orders its names with it, and the table engine its string keys,
// Locate and filters.
//
// Single-byte (Windows-1252) text is compared through a rank table built once
// per locale:
//  - Each of the 256 characters is converted to Unicode and ranked with the
//    locale's ICU collator at the locale's default strength (tertiary): the
//    rank is the number of characters sorting strictly before it. ICU makes
//    some characters ignorable (the C0 controls other than tab to carriage
//    return, DEL, the five undefined bytes 0x81/0x8D/0x8F/0x90/0x9D and the
//    soft hyphen: 34 characters for en_US, which would all share rank 0). The
//    engine needs a total order — equal ranks would make distinct directory
//    names and unique keys collide — so characters the collator finds equal
//    are ordered by byte value. The ranks are therefore always a permutation
//    of 0..255 and every single-byte comparison runs on the tables.
//  - Compare orders rank sequences byte by byte, a proper prefix first.
//    CompareText compares the ranks of the upper-case forms instead. The
//    upper- and lower-case maps come from ICU's casing of each character with
//    the locale's rules; a character whose case form is not one Windows-1252
//    character keeps itself (so "ß" and "µ" do not change, and under Turkish
//    rules "i" and "I" do not fold into each other, as Turkish readers expect).
//  - The Turkish order and casing are ICU's "tr" rules.
//
// Wide (UTF-16) text is compared with the locale's ICU collator directly:
// case-sensitively at tertiary strength with ties broken by code unit order,
// case-insensitively at secondary strength (case ignored, accents kept) with
// ties broken by ICU case folding (Turkic rules for tr and az), so two
// strings are equal only when their case-folded forms are. Neither order lets
// distinct strings compare equal other than by case. Wide Like works on code
// points, so "_" takes a surrogate pair as one character.
//
// Like: "%" stands for any run of characters (also none), "_" for exactly one
// character, every other pattern character must equal the text character
// under the comparison above (one character, case ignored when asked). A run
// of "%" acts as one "%", so "a" is like "a%%" and "" is like "%%". The match
// runs in O(text × pattern) steps whatever the pattern.
//
// The locale is a POSIX or ICU name ("de_DE.UTF-8", "tr_TR", "en-US"); the
// codeset and "@" modifier are dropped; an empty name, "C", "POSIX" and a
// name ICU cannot canonicalise mean en_US; a language ICU has no rules for
// gets ICU's root order, which is the en_US order. Default() uses the first
// non-empty of LC_ALL, LC_COLLATE and LANG.
//
// A TCollation is immutable once built and may be used from any thread (the
// ICU collators are only read: ucol_strcoll on a collator nobody modifies is
// safe to call concurrently).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

struct UCollator;

namespace gl::edb {

class TCollation {
 public:
  // Builds the tables for `locale`. Throws std::runtime_error when ICU cannot
  // provide a collator.
  explicit TCollation(std::string_view locale);
  ~TCollation();
  TCollation(const TCollation&) = delete;
  TCollation& operator=(const TCollation&) = delete;

  // The process-wide collation of the user's locale, built on first use.
  static const TCollation& Default();

  // The locale name Default() uses for these environment values (each may be
  // null): the first non-empty of them, else "C".
  static std::string LocaleFromEnvironment(const char* lcAll, const char* lcCollate, const char* lang);

  // The ICU locale id in use ("en_US", "de_DE", "tr_TR").
  const std::string& Locale() const { return locale_; }

  // Negative, zero or positive as a sorts before, equal to or after b.
  int Compare(std::string_view a, std::string_view b) const noexcept { return CompareOn(rank_, a, b); }
  int CompareText(std::string_view a, std::string_view b) const noexcept { return CompareOn(foldRank_, a, b); }
  // The same on at most the first n characters of each string.
  int CompareN(std::string_view a, std::string_view b, size_t n) const noexcept {
    return CompareOn(rank_, a.substr(0, n), b.substr(0, n));
  }
  int CompareTextN(std::string_view a, std::string_view b, size_t n) const noexcept {
    return CompareOn(foldRank_, a.substr(0, n), b.substr(0, n));
  }

  bool Like(std::string_view text, std::string_view pattern, bool caseInsensitive) const;

  int CompareWide(std::u16string_view a, std::u16string_view b, bool caseInsensitive) const;
  bool Like(std::u16string_view text, std::u16string_view pattern, bool caseInsensitive) const;

  // The rank of a character and its case forms under this locale.
  uint8_t Rank(char c) const noexcept { return rank_[static_cast<unsigned char>(c)]; }
  char ToUpper(char c) const noexcept { return static_cast<char>(upper_[static_cast<unsigned char>(c)]); }
  char ToLower(char c) const noexcept { return static_cast<char>(lower_[static_cast<unsigned char>(c)]); }

 private:
  using Table = std::array<uint8_t, 256>;

  static int CompareOn(const Table& ranks, std::string_view a, std::string_view b) noexcept {
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
      const int ra = ranks[static_cast<unsigned char>(a[i])];
      const int rb = ranks[static_cast<unsigned char>(b[i])];
      if (ra != rb) return ra - rb;
    }
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
  }

  struct CollatorCloser {
    void operator()(UCollator* collator) const noexcept;
  };
  using CollatorPtr = std::unique_ptr<UCollator, CollatorCloser>;

  std::string locale_;
  CollatorPtr caseSensitive_;    // tertiary strength
  CollatorPtr caseInsensitive_;  // secondary strength
  bool turkicFolding_ = false;   // ICU case folding with the Turkic dotted/dotless i rules
  Table rank_{};                 // byte -> rank
  Table foldRank_{};             // byte -> rank of its upper-case form
  Table upper_{};                // byte -> upper-case byte
  Table lower_{};                // byte -> lower-case byte
};

}  // namespace gl::edb
