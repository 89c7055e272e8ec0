/*
 * Splits UTF-8 or UTF-16 text into words and gives each word its folded form. Scan decodes one
 * code point at a time through TUtf8 or TUtf16, folds ASCII through a constant table and
 * everything else through TFoldTable, and gathers the folded bytes until a separator ends the word
 * and hands it to the sink. TFoldTable builds the folded bytes of each 256-code-point block below
 * U+10000 on first use, through FoldChar, which repeats FoldOnce until the result stops changing;
 * characters above U+FFFF are folded anew on each call. One static table serves every thread, and
 * call_once builds each block once.
 */
#include "search/words.h"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <array>
#include <memory>
#include <mutex>
#include <vector>

namespace gl::search {
namespace {

// Combining marks (M) count as word characters so that an accent does not split a word, although
// FoldOnce then drops them.
bool IsWordChar(char32_t c) {
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_N_MASK | U_GC_CO_MASK | U_GC_M_MASK)) != 0;
}

std::u16string Nfkd(const std::u16string& s) {
  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* nfkd = unorm2_getNFKDInstance(&status);
  if (U_FAILURE(status)) return s;
  // The first buffer holds four units per input unit. On U_BUFFER_OVERFLOW_ERROR, ICU returns the
  // length it needs, so the second attempt fits. Any other failure gives back the input unchanged.
  std::u16string out(s.size() * 4 + 8, u'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    status = U_ZERO_ERROR;
    const int32_t n = unorm2_normalize(nfkd, s.data(), static_cast<int32_t>(s.size()), out.data(),
                                       static_cast<int32_t>(out.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(static_cast<size_t>(n));
      continue;
    }
    if (U_FAILURE(status)) return s;
    out.resize(static_cast<size_t>(n));
    return out;
  }
  return s;
}

std::u16string CaseFold(const std::u16string& s) {
  // A result longer than this buffer makes u_strFoldCase fail, and the input is then returned
  // unfolded.
  std::u16string out(s.size() * 3 + 8, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  const int32_t n = u_strFoldCase(out.data(), static_cast<int32_t>(out.size()), s.data(),
                                  static_cast<int32_t>(s.size()), U_FOLD_CASE_DEFAULT, &status);
  if (U_FAILURE(status)) return s;
  out.resize(static_cast<size_t>(n));
  return out;
}

// Decomposed, case-folded, decomposed again; word characters without marks.
std::u16string FoldOnce(const std::u16string& s) {
  // Decomposing before the case fold lets compatibility forms fold too. Decomposing after it
  // splits characters the fold produced, so their marks can be removed as well.
  const std::u16string d = Nfkd(CaseFold(Nfkd(s)));
  std::u16string out;
  for (size_t i = 0; i < d.size();) {
    UChar32 c;
    U16_NEXT(d.data(), i, d.size(), c);
    // Only word characters that are not marks are kept. For example, "é" decomposes to "e" plus
    // U+0301, and only "e" remains.
    if (IsWordChar(static_cast<char32_t>(c)) && (U_GET_GC_MASK(c) & U_GC_M_MASK) == 0) {
      UChar units[2];
      int32_t k = 0;
      // Writes one unit, or a surrogate pair for a code point above U+FFFF.
      U16_APPEND_UNSAFE(units, k, c);
      out.append(reinterpret_cast<const char16_t*>(units), static_cast<size_t>(k));
    }
  }
  return out;
}

// The folded form of one word character in UTF-8 (see words.h).
std::string FoldChar(char32_t c) {
  std::u16string s;
  if (c < 0x10000) {
    s.push_back(static_cast<char16_t>(c));
  } else {
    s.push_back(static_cast<char16_t>(U16_LEAD(c)));
    s.push_back(static_cast<char16_t>(U16_TRAIL(c)));
  }
  // At most four rounds, ending early once a round changes nothing, so a character whose fold
  // keeps changing stops after the fourth round.
  for (int round = 0; round < 4; ++round) {
    std::u16string next = FoldOnce(s);
    if (next == s) break;
    s = std::move(next);
  }
  // Three bytes per UTF-16 unit is enough, because a surrogate pair (two units) needs four bytes.
  // A failed conversion gives an empty fold.
  std::string out(s.size() * 3, '\0');
  int32_t n = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &n, s.data(), static_cast<int32_t>(s.size()), &status);
  out.resize(U_SUCCESS(status) ? static_cast<size_t>(n) : 0);
  return out;
}

// The fold of 256 code points: where each one's folded bytes start in
// `bytes` and how many there are; 0xFF marks a separator.
struct TBlock {
  // A start fits 16 bits because a block holds at most 256 × 254 = 65,024 bytes.
  std::array<uint16_t, 256> start{};
  std::array<uint8_t, 256> length{};
  std::string bytes;
};
constexpr uint8_t kSeparator = 0xFF;

std::unique_ptr<TBlock> BuildBlock(char32_t first) {
  auto block = std::make_unique<TBlock>();
  for (char32_t k = 0; k < 256; ++k) {
    const char32_t c = first + k;
    // A surrogate is never a character of its own. The length 0xFF can mark a separator because
    // real lengths are cut to 254 or less.
    if ((c >= 0xD800 && c <= 0xDFFF) || !IsWordChar(c)) {
      block->length[k] = kSeparator;
      continue;
    }
    const std::string f = FoldChar(c);
    block->start[k] = static_cast<uint16_t>(block->bytes.size());
    // Some compatibility characters fold to long strings; 254 bytes is room
    // enough for every one of them (and the cut keeps whole characters).
    size_t n = f.size();
    // Steps back to 254 bytes, then further back to the first byte of a character, so a multi-byte
    // character is never split.
    while (n > 254) {
      --n;
      while (n > 0 && (static_cast<unsigned char>(f[n]) & 0xC0) == 0x80) --n;
    }
    block->length[k] = static_cast<uint8_t>(n);
    block->bytes.append(f, 0, n);
  }
  return block;
}

class TFoldTable {
 public:
  // False for a separator; otherwise the folded bytes of c (possibly none).
  bool Fold(char32_t c, std::string_view& folded, std::string& scratch) {
    // These characters have no table. Their fold lives in `scratch`, so `folded` stays valid only
    // until the next call that uses the same scratch.
    if (c >= 0x10000) {
      if (!IsWordChar(c)) return false;
      scratch = FoldChar(c);
      folded = scratch;
      return true;
    }
    // The block is the high bits and the slot is the low byte. For example, U+00E9 is block 0,
    // slot 0xE9, and U+0416 is block 4, slot 0x16.
    const size_t b = c >> 8;
    // call_once makes a block that several threads reach first be built once, while the other
    // threads wait for it.
    std::call_once(once_[b], [&] { blocks_[b] = BuildBlock(static_cast<char32_t>(b << 8)); });
    const TBlock& block = *blocks_[b];
    const size_t k = c & 0xFF;
    if (block.length[k] == kSeparator) return false;
    folded = std::string_view(block.bytes).substr(block.start[k], block.length[k]);
    return true;
  }

 private:
  std::array<std::once_flag, 256> once_;
  std::array<std::unique_ptr<TBlock>, 256> blocks_;
};

TFoldTable& Table() {
  static TFoldTable table;
  return table;
}

// Decoders: the code point at `pos`, advancing it; U+FFFD (a separator) for
// malformed input.
struct TUtf8 {
  std::string_view s;
  char32_t Next(size_t& pos) const {
    // Requires pos < s.size(). A lead byte of 0xC0, 0xC1, 0xF5 or more, or a stray continuation
    // byte, falls to the last branch and consumes only itself.
    const auto b0 = static_cast<unsigned char>(s[pos++]);
    if (b0 < 0x80) return b0;
    int extra;
    char32_t c;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      extra = 1;
      c = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      extra = 2;
      c = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      extra = 3;
      c = b0 & 0x07;
    } else {
      return 0xFFFD;
    }
    const size_t start = pos;
    for (int i = 0; i < extra; ++i) {
      if (pos >= s.size() || (static_cast<unsigned char>(s[pos]) & 0xC0) != 0x80) {
        // Going back to just after the lead byte lets the byte that broke the sequence be decoded
        // afresh as the start of the next character.
        pos = start;
        return 0xFFFD;
      }
      c = (c << 6) | (static_cast<unsigned char>(s[pos++]) & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are malformed.
    if ((extra == 2 && c < 0x800) || (extra == 3 && (c < 0x10000 || c > 0x10FFFF)) || (c >= 0xD800 && c <= 0xDFFF)) {
      pos = start;
      return 0xFFFD;
    }
    return c;
  }
};

struct TUtf16 {
  std::u16string_view s;
  char32_t Next(size_t& pos) const {
    const char16_t u = s[pos++];
    if (u < 0xD800 || u > 0xDFFF) return u;
    // A high surrogate followed by a low one makes one code point. A lone low surrogate, or a high
    // one without its partner, gives U+FFFD and consumes one unit.
    if (u <= 0xDBFF && pos < s.size() && s[pos] >= 0xDC00 && s[pos] <= 0xDFFF) {
      return 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (s[pos++] - 0xDC00);
    }
    return 0xFFFD;
  }
};

// The fold of ASCII: letters in lower case, digits as they are, 0 for a
// separator.
constexpr std::array<char, 128> kAsciiFolds = [] {
  // Every slot not set below stays 0, so all ASCII punctuation, blanks and controls separate
  // words.
  std::array<char, 128> t{};
  for (char c = '0'; c <= '9'; ++c) t[static_cast<size_t>(c)] = c;
  for (char c = 'a'; c <= 'z'; ++c) t[static_cast<size_t>(c)] = c;
  for (char c = 'A'; c <= 'Z'; ++c) t[static_cast<size_t>(c)] = static_cast<char>(c - 'A' + 'a');
  return t;
}();

template <class Decoder>
void Scan(const Decoder& text, size_t size, const TWordSink& sink) {
  TFoldTable& table = Table();
  std::string folded, scratch;
  std::string_view f;
  size_t pos = 0;
  size_t begin = 0;
  bool inWord = false;
  bool full = false;  // the folded word has reached its length limit
  while (pos < size) {
    const size_t at = pos;
    const char32_t c = text.Next(pos);
    if (c < 0x80) {  // most text: no table to look up
      const char a = kAsciiFolds[c];
      if (a) {
        if (!inWord) {
          inWord = true;
          begin = at;
          folded.clear();
          full = false;
        }
        // Once a word is full, its remaining characters are skipped, but the word goes on until a
        // separator, so `end` still covers the whole word.
        if (!full && folded.size() < kMaxFoldedWordBytes) {
          folded.push_back(a);
        } else {
          full = true;
        }
        continue;
      }
      if (inWord) {
        inWord = false;
        // A word whose characters all fold to nothing is not reported. A false answer from the
        // sink ends the scan at once.
        if (!folded.empty() && !sink(TWord{begin, at, folded})) return;
      }
      continue;
    }
    if (table.Fold(c, f, scratch)) {
      if (!inWord) {
        inWord = true;
        begin = at;
        folded.clear();
        full = false;
      }
      // A character's fold is added whole or not at all. For example, with 254 bytes gathered, a
      // 2-byte fold would make 256 > 255, so the word is full.
      if (full || folded.size() + f.size() > kMaxFoldedWordBytes) {
        full = true;
      } else {
        folded += f;
      }
      continue;
    }
    if (inWord) {
      inWord = false;
      if (!folded.empty() && !sink(TWord{begin, at, folded})) return;
    }
  }
  // A word that reaches the end of the text ends at `size`. The sink's answer does not matter
  // here, because nothing follows.
  if (inWord && !folded.empty()) sink(TWord{begin, size, folded});
}

}  // namespace

void ForEachWord(std::string_view utf8, const TWordSink& sink) { Scan(TUtf8{utf8}, utf8.size(), sink); }

void ForEachWord(std::u16string_view utf16, const TWordSink& sink) { Scan(TUtf16{utf16}, utf16.size(), sink); }

std::string FoldedWords(std::string_view utf8) {
  std::string out;
  ForEachWord(utf8, [&](const TWord& w) {
    if (!out.empty()) out += ' ';
    out += w.folded;
    return true;
  });
  return out;
}

}  // namespace gl::search
