/*
 * Recursive-descent parser for the filter grammar. Each Parse level calls the next tighter one and
 * appends its node as soon as the operands are complete, so the indices one call returns become
 * the children of its caller's node. The constructor primes the one-token lookahead, parses one
 * whole expression and rejects any leftover token. Keywords are names compared without case; every
 * other name becomes a field node.
 */
#include "mti/expr_parser.h"

#include <cctype>

#include "dataset/errors.h"

namespace gl::mti {
namespace {

using TK = TExprTokenKind;

// Names of different lengths never match, so "ANDX" stays a field name rather than AND.
bool SameTextAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

TExprOperator ComparisonOf(TK kind) {
  switch (kind) {
    case TK::etEQ: return TExprOperator::opEQ;
    case TK::etNE: return TExprOperator::opNE;
    case TK::etGE: return TExprOperator::opGE;
    case TK::etLE: return TExprOperator::opLE;
    case TK::etGT: return TExprOperator::opGT;
    case TK::etLT: return TExprOperator::opLT;
    default: return TExprOperator::opNone;
  }
}

// Builds an operator node from child indices; NOT passes -1 as its right child.
TExprNode Operator(TExprOperator op, int left, int right) {
  TExprNode node;
  node.kind = TExprNodeKind::enOperator;
  node.op = op;
  node.left = left;
  node.right = right;
  return node;
}

TExprNode Constant(TVariant value) {
  TExprNode node;
  node.kind = TExprNodeKind::enConst;
  node.value = std::move(value);
  return node;
}

}  // namespace

TExprParser::TExprParser(std::string_view text) : lexer_(text) {
  // Every Parse method expects token_ to already hold the next unread token, so the first one is
  // read before parsing.
  Advance();
  ParseExpression(0);
  // A second expression after a complete one, such as "A = 1 B = 2", stops here on the name B.
  if (token_.kind != TK::etEnd) throw EDatabaseError("Filter expression incorrectly terminated");
}

bool TExprParser::AtKeyword(const char* keyword) const {
  return token_.kind == TK::etName && SameTextAscii(token_.text, keyword);
}

int TExprParser::Add(TExprNode node) {
  nodes_.push_back(std::move(node));
  return static_cast<int>(nodes_.size()) - 1;
}

int TExprParser::ParseExpression(int depth) {
  int left = ParseTerm(depth);
  // Reusing left as the new left child makes "a OR b OR c" group as (a OR b) OR c with a loop
  // instead of recursion per operand.
  while (AtKeyword("OR")) {
    Advance();
    int right = ParseTerm(depth);
    left = Add(Operator(TExprOperator::opOr, left, right));
  }
  return left;
}

int TExprParser::ParseTerm(int depth) {
  int left = ParseFactor(depth);
  while (AtKeyword("AND")) {
    Advance();
    int right = ParseFactor(depth);
    left = Add(Operator(TExprOperator::opAnd, left, right));
  }
  return left;
}

int TExprParser::ParseFactor(int depth) {
  // NOT takes one relation, not another factor: "NOT A = 1 AND B = 2" is (NOT A = 1) AND B = 2,
  // and a NOT right after NOT is read as a field name.
  if (AtKeyword("NOT")) {
    Advance();
    int operand = ParseRelation(depth);
    return Add(Operator(TExprOperator::opNot, operand, -1));
  }
  return ParseRelation(depth);
}

int TExprParser::ParseRelation(int depth) {
  int left = ParsePrimary(depth);
  // At most one comparison per relation: in "A = 1 = 2" the second "=" is left unread, and the
  // constructor reports incorrect termination.
  TExprOperator op = ComparisonOf(token_.kind);
  if (op == TExprOperator::opNone) return left;
  Advance();
  int right = ParsePrimary(depth);
  return Add(Operator(op, left, right));
}

int TExprParser::ParsePrimary(int depth) {
  int node = -1;
  switch (token_.kind) {
    case TK::etName:
      // Keyword names become constants, so a field spelled like NULL, True or False can only be
      // named in brackets.
      if (AtKeyword("NULL")) {
        node = Add(Constant(TVariant()));
      } else if (AtKeyword("True")) {
        node = Add(Constant(TVariant(true)));
      } else if (AtKeyword("False")) {
        node = Add(Constant(TVariant(false)));
      } else {
        TExprNode field;
        field.kind = TExprNodeKind::enField;
        field.value = TVariant(token_.text);
        node = Add(std::move(field));
      }
      break;
    case TK::etBracketedName: {
      TExprNode field;
      field.kind = TExprNodeKind::enField;
      field.value = TVariant(token_.text);
      node = Add(std::move(field));
      break;
    }
    case TK::etString:
    case TK::etNumber: node = Add(Constant(TVariant(token_.text))); break;
    case TK::etLParen: {
      // Depth counts open parentheses only. The 64th nested '(' is parsed at depth 63, and the
      // 65th, met at depth 64, is rejected.
      if (depth >= kMaxExprNesting)
        throw EDatabaseError("Filter expression nested too deeply (more than " + std::to_string(kMaxExprNesting) +
                             " levels of parentheses)");
      Advance();
      // Parentheses add no node of their own; the inner expression's root index is this primary's
      // result.
      node = ParseExpression(depth + 1);
      if (token_.kind != TK::etRParen) throw EDatabaseError("')' expected but " + DescribeToken(token_) + " found");
      break;
    }
    default: throw EDatabaseError("Expression expected but " + DescribeToken(token_) + " found");
  }
  // Consumes the token just handled, including the closing ')' of a parenthesised expression.
  Advance();
  return node;
}

}  // namespace gl::mti
