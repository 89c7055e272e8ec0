#include "search/snippet.h"

#include <algorithm>

namespace gl::search {
namespace {

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // …

bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The start of the code point at or before `pos`.
size_t CharStart(std::string_view s, size_t pos) {
  while (pos > 0 && pos < s.size() && IsContinuation(s[pos])) --pos;
  return pos;
}

// `pos` moved by `chars` code points (negative: backwards), within [lo, hi].
size_t Advance(std::string_view s, size_t pos, long chars, size_t lo, size_t hi) {
  while (chars > 0 && pos < hi) {
    ++pos;
    while (pos < hi && IsContinuation(s[pos])) ++pos;
    --chars;
  }
  while (chars < 0 && pos > lo) {
    --pos;
    while (pos > lo && IsContinuation(s[pos])) --pos;
    ++chars;
  }
  return pos;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

}  // namespace

TSnippet MakeSnippet(std::string_view text, const TQuery& query, size_t maxChars) {
  const std::vector<TMark> marks = FindMarks(text, query);
  // The line: that of the first mark, else the first with any text.
  size_t lineBegin = 0;
  if (!marks.empty()) {
    const size_t nl = text.rfind('\n', marks.front().begin);
    lineBegin = nl == std::string_view::npos ? 0 : nl + 1;
  } else {
    while (lineBegin < text.size() && (text[lineBegin] == '\n' || IsBlank(text[lineBegin]))) ++lineBegin;
  }
  size_t lineEnd = text.find('\n', lineBegin);
  if (lineEnd == std::string_view::npos) lineEnd = text.size();
  while (lineBegin < lineEnd && IsBlank(text[lineBegin])) ++lineBegin;
  while (lineEnd > lineBegin && IsBlank(text[lineEnd - 1])) --lineEnd;

  // The window: the whole line when it fits, otherwise about a third of it
  // before the first mark on the line.
  size_t from = lineBegin, to = lineEnd;
  const long max = static_cast<long>(std::max<size_t>(maxChars, 8));
  if (Advance(text, lineBegin, max, lineBegin, lineEnd) < lineEnd) {
    const size_t anchor = marks.empty() || marks.front().begin >= lineEnd ? lineBegin : marks.front().begin;
    from = Advance(text, anchor, -(max / 3), lineBegin, lineEnd);
    to = Advance(text, from, max, lineBegin, lineEnd);
    if (to == lineEnd) from = Advance(text, lineEnd, -max, lineBegin, lineEnd);
    from = CharStart(text, from);
  }

  // Runs of blanks and control characters (tabs of code tables) become one
  // blank: `at` maps each byte of the window to its place in the snippet.
  TSnippet snippet;
  if (from > lineBegin) snippet.text = kEllipsis;
  std::vector<size_t> at(to - from + 1);
  for (size_t i = from; i < to; ++i) {
    at[i - from] = snippet.text.size();
    const bool blank = static_cast<unsigned char>(text[i]) <= 0x20;
    if (!blank) snippet.text += text[i];
    else if (snippet.text.empty() || snippet.text.back() != ' ') snippet.text += ' ';
  }
  at[to - from] = snippet.text.size();
  if (to < lineEnd) snippet.text.append(kEllipsis);
  for (const TMark& m : marks) {
    if (m.end <= from || m.begin >= to) continue;
    snippet.marks.push_back({at[std::max(m.begin, from) - from], at[std::min(m.end, to) - from]});
  }
  return snippet;
}

}  // namespace gl::search
