// Tokens of a filter expression (the Filter property of a TMiniTable).
//
//   name            a letter, "_" or a byte 0x81..0xFE, then letters, digits
//                   and "_" (ASCII); keywords are names too
//   bracketed name  "[" up to the next "]": the text between, taken as is
//   string          '...' with '' standing for one quote; only the first 256
//                   characters of the value are kept
//   number          "-" or a digit, then any run of digits, "+", "-", ".",
//                   "E", "e"; kept as text, the field's type reads it later
//   ( ) = <> >= <= > <
//
// Blanks and control characters (bytes up to 0x20) before a token are
// skipped. Text is Windows-1252, one byte per character.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace gl::mti {

enum class TExprTokenKind {
  etEnd,
  etName,
  etBracketedName,
  etString,
  etNumber,
  etLParen,
  etRParen,
  etEQ,
  etNE,
  etGE,
  etLE,
  etGT,
  etLT,
};

struct TExprToken {
  TExprTokenKind kind = TExprTokenKind::etEnd;
  // Name, the value of a string constant, the digits of a number, or the
  // operator as written.
  std::string text;
  size_t offset = 0;  // where the token starts in the expression
};

// Longest string constant value kept; the rest up to the closing quote is
// read and dropped.
inline constexpr size_t kMaxStringConstant = 256;

class TExprLexer {
 public:
  // The text must outlive the lexer.
  explicit TExprLexer(std::string_view text) : text_(text) {}

  // Reads the next token; raises EDatabaseError on an unterminated bracket or
  // quote and on a character that starts no token.
  TExprToken Next();

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

// The token as the parser's messages show it: the token text in single
// quotes, or "nothing" at the end of the text.
std::string DescribeToken(const TExprToken& token);

}  // namespace gl::mti
