/*
 * Turns the typed search into phrases of folded words and uses them in two ways. MatchExpression
 * writes them as an FTS5 expression for the index. FindMarks finds the same phrases in a shown
 * text so they can be highlighted. Both sides treat a query word as the start of a text word: FTS5
 * through "w"* and Marks through starts_with. The kMaxQueryWords cap counts words across the whole
 * query, so a later phrase can lose words or be dropped entirely.
 */
#include "search/query.h"

#include <algorithm>

#include "search/words.h"

namespace gl::search {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// An FTS5 string: in double quotes, a quote inside doubled.
std::string Quoted(std::string_view word) {
  // A quote inside the word is doubled, so a"b becomes "a""b" and stays one FTS5 string rather
  // than ending it early.
  std::string out = "\"";
  for (char c : word) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

template <class Text>
std::vector<TMark> Marks(Text text, const TQuery& query) {
  struct TFound {
    size_t begin, end;
    std::string folded;
  };
  std::vector<TFound> words;
  ForEachWord(text, [&](const TWord& w) {
    words.push_back({w.begin, w.end, std::string(w.folded)});
    return true;
  });
  std::vector<TMark> marks;
  for (const auto& phrase : query.phrases) {
    const size_t n = phrase.size();
    // Every start position is tried, so one phrase can give several marks, and marks of different
    // phrases can overlap until they are merged below.
    for (size_t i = 0; i + n <= words.size(); ++i) {
      bool match = true;
      for (size_t k = 0; k < n && match; ++k) match = words[i + k].folded.starts_with(phrase[k]);
      if (match) marks.push_back({words[i].begin, words[i + n - 1].end});
    }
  }
  std::sort(marks.begin(), marks.end(), [](const TMark& a, const TMark& b) { return a.begin < b.begin; });
  // Phrases that overlap make one mark.
  std::vector<TMark> merged;
  for (const TMark& m : marks) {
    // Marks that merely touch merge too: [0,5) and [5,8) become [0,8).
    if (!merged.empty() && m.begin <= merged.back().end) {
      merged.back().end = std::max(merged.back().end, m.end);
    } else {
      merged.push_back(m);
    }
  }
  return merged;
}

}  // namespace

// Example: money "god mode gives the phrases ["money"] and ["god", "mode"], because the open quote
// runs to the end of the text.
TQuery ParseQuery(std::string_view utf8) {
  TQuery query;
  size_t words = 0;
  auto add = [&](std::string_view part) {
    std::vector<std::string> phrase;
    ForEachWord(part, [&](const TWord& w) {
      if (words >= kMaxQueryWords) return false;
      ++words;
      phrase.emplace_back(w.folded);
      return true;
    });
    if (!phrase.empty()) query.phrases.push_back(std::move(phrase));
  };
  size_t i = 0;
  while (i < utf8.size()) {
    if (utf8[i] == '"') {
      const size_t close = utf8.find('"', i + 1);
      const size_t end = close == std::string_view::npos ? utf8.size() : close;
      add(utf8.substr(i + 1, end - i - 1));
      // For an unclosed quote, end is the text's size, so i moves past it and the loop ends.
      i = end + 1;
    } else if (IsBlank(utf8[i])) {
      ++i;
    } else {
      size_t end = i;
      while (end < utf8.size() && !IsBlank(utf8[end]) && utf8[end] != '"') ++end;
      add(utf8.substr(i, end - i));
      i = end;
    }
  }
  return query;
}

// Example: the phrases ["money"] and ["god", "mode"] with the column title give {"title"} :
// ("money"* AND "god"* + "mode"*).
std::string MatchExpression(const TQuery& query, std::string_view column) {
  std::string expr;
  for (const auto& phrase : query.phrases) {
    if (!expr.empty()) expr += " AND ";
    // A phrase of prefix words: "w1"* + "w2"* ...
    for (size_t k = 0; k < phrase.size(); ++k) {
      if (k) expr += " + ";
      expr += Quoted(phrase[k]) + "*";
    }
  }
  if (column.empty() || expr.empty()) return expr;
  return "{" + Quoted(column) + "} : (" + expr + ")";
}

std::vector<TMark> FindMarks(std::string_view utf8, const TQuery& query) { return Marks(utf8, query); }
std::vector<TMark> FindMarks(std::u16string_view utf16, const TQuery& query) { return Marks(utf16, query); }

}  // namespace gl::search
