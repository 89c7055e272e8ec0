// A search as the user typed it, and what it makes of a text.
//
// Words are separated by blanks; text in double quotes is a phrase, whose
// words must follow each other in that order (a quote left open runs to the
// end). A word that folds into several words ("Half-Life", "Baldur's") is a
// phrase of them. Every word matches the words of a text that begin with it
// (after folding, see words.h), and every phrase must occur, in the title or
// in the text. Words beyond kMaxQueryWords are ignored.
//
// The text typed is outside input: it never reaches the index as query
// syntax. The index's expression is built here from the folded words, each
// one quoted.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace gl::search {

inline constexpr size_t kMaxQueryWords = 32;

struct TQuery {
  // Each phrase: its folded words, in order.
  std::vector<std::vector<std::string>> phrases;
  bool Empty() const { return phrases.empty(); }
};

TQuery ParseQuery(std::string_view utf8);

// The FTS5 expression of the query; column: "" for any column, otherwise
// the only column to match in.
std::string MatchExpression(const TQuery& query, std::string_view column = {});

// Where the query's phrases occur in a text: [begin, end) in the text's
// code units, in text order, not overlapping.
struct TMark {
  size_t begin;
  size_t end;
  bool operator==(const TMark&) const = default;
};
std::vector<TMark> FindMarks(std::string_view utf8, const TQuery& query);
std::vector<TMark> FindMarks(std::u16string_view utf16, const TQuery& query);

}  // namespace gl::search
