// TExprParser: a filter expression as a tree of TExprNode.
//
// Grammar, lowest precedence first:
//   expression := term { OR term }
//   term       := factor { AND factor }
//   factor     := NOT relation | relation
//   relation   := primary [ ("=" | "<>" | ">=" | "<=" | ">" | "<") primary ]
//   primary    := NULL | True | False | name | [name] | 'text' | number
//               | "(" expression ")"
// AND, OR, NOT, NULL, True and False are names matched ignoring case; any
// other name is a field name. AND and OR group to the left. The parser only
// builds the tree; whether a comparison has a field on its left and a constant
// on its right is decided by the checking pass of TExprFilter.
//
// The nodes live in one vector, appended as each node is completed: children
// stand before their parent and a left subtree before the right one, so the
// vector is the tree in post-order and the last node is the root. Walking it
// from front to back evaluates the tree bottom-up without recursion, however
// long a chain of AND or OR is. Only parentheses nest the parser itself, and
// their depth is limited.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "dataset/variant.h"
#include "mti/expr_lexer.h"

namespace gl::mti {

enum class TExprNodeKind : uint8_t { enField = 0, enConst = 1, enOperator = 2 };

enum class TExprOperator : uint8_t {
  opNone = 0,
  opAnd = 1,
  opOr = 2,
  opNot = 3,
  opLT = 4,
  opLE = 5,
  opEQ = 6,
  opGE = 7,
  opGT = 8,
  opNE = 9,
};

inline bool IsComparison(TExprOperator op) { return op >= TExprOperator::opLT && op <= TExprOperator::opNE; }

// Text comparison length of a comparison node.
inline constexpr int kNoTextCompare = -1;        // compare the values as they are
inline constexpr int kWholeTextIgnoreCase = -2;  // whole texts, ignoring case
// n >= 0: the first n characters (see TExprFilter for the case rules)

struct TExprNode {
  TExprNodeKind kind = TExprNodeKind::enConst;
  TExprOperator op = TExprOperator::opNone;
  // Field name (String) or constant: String for quoted texts and numbers,
  // Boolean for True and False, Null for NULL. The checking pass replaces a
  // constant by its value in the compared field's type.
  TVariant value;
  int compareLength = kNoTextCompare;
  int left = -1;  // node indices; NOT has only a left child
  int right = -1;
};

// Deepest nesting of parentheses a filter text may have.
inline constexpr int kMaxExprNesting = 64;

class TExprParser {
 public:
  // Parses the whole text; raises EDatabaseError with the filter messages
  // ("Filter expression incorrectly terminated", "')' expected but %s found",
  // "Expression expected but %s found", and the lexer's).
  explicit TExprParser(std::string_view text);

  const std::vector<TExprNode>& Nodes() const { return nodes_; }
  std::vector<TExprNode>& Nodes() { return nodes_; }
  int Root() const { return static_cast<int>(nodes_.size()) - 1; }

 private:
  void Advance() { token_ = lexer_.Next(); }
  bool AtKeyword(const char* keyword) const;
  int Add(TExprNode node);
  int ParseExpression(int depth);
  int ParseTerm(int depth);
  int ParseFactor(int depth);
  int ParseRelation(int depth);
  int ParsePrimary(int depth);

  TExprLexer lexer_;
  TExprToken token_;
  std::vector<TExprNode> nodes_;
};

}  // namespace gl::mti
