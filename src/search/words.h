// The words of a text as the full-text search sees them: where each word
// stands in the text, and the folded form that the index and the queries
// compare, so that case and accents do not count ("Straße", "STRASSE" and
// "strasse" are one word, "Café" and "cafe" another).
//
// A word is a run of letters, digits, private-use characters and combining
// marks (Unicode general categories L, N, Co and M); every other character
// separates words. A word character folds to: its compatibility
// decomposition (NFKD), fully case-folded (ß and ẞ to "ss"), decomposed
// again, without marks and without any character that is not a word
// character, repeated until the result no longer changes. Folding a folded
// word therefore gives it back, so the index and a query agree whichever of
// them saw a text first. A folded word keeps at most kMaxFoldedWordBytes
// bytes (whole characters); longer words are cut alike on both sides.
//
// Thread-safe: the fold table is built block by block on first use.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace gl::search {

inline constexpr size_t kMaxFoldedWordBytes = 255;

// One word: [begin, end) in the text's code units (bytes of UTF-8 text,
// 16-bit units of UTF-16 text) and its folded form in UTF-8, valid during
// the call that receives it.
struct TWord {
  size_t begin;
  size_t end;
  std::string_view folded;
};

// Receives the words in text order; returning false stops the scan.
using TWordSink = std::function<bool(const TWord&)>;

// Malformed UTF-8 bytes and lone surrogates separate words.
void ForEachWord(std::string_view utf8, const TWordSink& sink);
void ForEachWord(std::u16string_view utf16, const TWordSink& sink);

// The folded forms of the words of `utf8`, joined by single blanks.
std::string FoldedWords(std::string_view utf8);

}  // namespace gl::search
