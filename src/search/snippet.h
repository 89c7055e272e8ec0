// The line of a found record's text that a result list shows: the first line
// where the query's words occur (or the first line with any text when they
// occur only in the title), cut to a window around the first mark, its runs
// of blanks and tabs shown as one blank.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "search/query.h"

namespace gl::search {

struct TSnippet {
  std::string text;           // UTF-8, one line
  std::vector<TMark> marks;   // byte ranges of `text`
};

// At most about maxChars characters; a cut is shown by "…".
TSnippet MakeSnippet(std::string_view utf8Text, const TQuery& query, size_t maxChars = 120);

}  // namespace gl::search
