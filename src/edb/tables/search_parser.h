// TSearchParser: the filter language of the .edb dataset, compiled into a
// small program and evaluated over the whole table at once, comparison by
// comparison, the results combined as bit sets.
//
//   expression := term { "or" term }
//   term       := factor { "and" factor }
//   factor     := "not" factor | "(" expression ")" | comparison
//   comparison := field operator value
//   field      := "[" name "]" | run of A-Z a-z 0-9 _
//   operator   := = <> <= >= < > like "not like" "is null" "is not null"
//   value      := 'text' | "text" (a doubled quote is one) | true | false | number
//
// Keywords compare without case; blanks between tokens are skipped. Unless
// foNoPartialCompare is set a quoted value compares as a prefix, a trailing
// "*" is dropped, and an empty quoted value turns "=" into "is null" and "<>"
// into "is not null". "like" and "not like" ("%" any run, "_" one character)
// work on string and memo fields. Nesting is bounded (kMaxDepth) since filter
// text comes from outside.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dataset/dataset.h"
#include "edb/tables/data_manager.h"

namespace gl::edb {

class TSearchParser {
 public:
  static constexpr int kMaxDepth = 64;

  // Compiles `text`; raises EDatabaseError with the parser's messages. An
  // unknown field raises the manager's InternalGetFieldNo message.
  TSearchParser(TEdbDataManager& dm, const std::string& text, TFilterOptions options);
  bool Blank() const { return ops_.empty(); }
  // One byte per physical record: 1 when the record matches.
  std::vector<uint8_t> Evaluate() const;
  // Whether one record image matches; `recNo` is its physical number, from
  // which "like" on a memo field reads the text (-1: the memo counts empty).
  bool Matches(const uint8_t* record, int32_t recNo) const;

 private:
  enum class TOpKind : uint8_t { Compare, IsNull, IsNotNull, And, Or, Not };
  struct TOp {
    TOpKind kind;
    int32_t fieldNo = 0;
    TMatchOperator op = TMatchOperator::Equal;
    bool partial = false;
    std::vector<uint8_t> value;  // record image holding the value
    std::string pattern;         // "like" on a memo field: the pattern
  };

  void ParseExpression(int depth);
  void ParseTerm(int depth);
  void ParseFactor(int depth);
  void ParseComparison();
  void SkipBlanks();
  bool Keyword(const char* word);
  std::string Rest() const { return text_.substr(pos_); }
  bool MatchOne(const TOp& op, const uint8_t* rec, int32_t recNo) const;

  TEdbDataManager& dm_;
  std::string text_;
  size_t pos_ = 0;
  TFilterOptions options_;
  std::vector<TOp> ops_;  // postfix
};

}  // namespace gl::edb
