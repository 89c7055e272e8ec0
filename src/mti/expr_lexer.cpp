/*
 * Splits a filter expression into tokens on demand. Each Next call skips leading blanks, records
 * where the token starts, picks the token kind from its first byte alone, and scans greedily to
 * the token's end, leaving pos_ just past it. Names, numbers and operators are sliced from the
 * text as written. Bracketed names and string constants lose their delimiters, and string quotes
 * are undoubled. DescribeToken formats a token for the parser's error messages.
 */
#include "mti/expr_lexer.h"

#include "dataset/errors.h"

namespace gl::mti {
namespace {

bool IsAsciiLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// Bytes 0x81..0xFE may start a name but IsNameChar rejects them, so such a byte only continues
// with ASCII letters, digits and "_".
bool IsNameStart(unsigned char c) { return IsAsciiLetter(c) || c == '_' || (c >= 0x81 && c <= 0xFE); }
bool IsNameChar(unsigned char c) { return IsAsciiLetter(c) || IsDigit(c) || c == '_'; }

// The scan is greedy and checks nothing: "1-2" or "3E+" each become one number token.
bool IsNumberChar(unsigned char c) {
  return IsDigit(c) || c == '+' || c == '-' || c == '.' || c == 'E' || c == 'e';
}

}  // namespace

TExprToken TExprLexer::Next() {
  while (pos_ < text_.size() && static_cast<unsigned char>(text_[pos_]) <= ' ') ++pos_;

  TExprToken token;
  token.offset = pos_;
  if (pos_ >= text_.size()) return token;  // etEnd

  const unsigned char c = static_cast<unsigned char>(text_[pos_]);
  // Copies length bytes from the current position into the token and moves past them; used for
  // every token taken from the text unchanged.
  auto take = [&](TExprTokenKind kind, size_t length) {
    token.kind = kind;
    token.text.assign(text_.substr(pos_, length));
    pos_ += length;
    return token;
  };
  // One byte of lookahead for the two-character operators; 0 at the end of the text, which matches
  // none of them.
  const unsigned char next = pos_ + 1 < text_.size() ? static_cast<unsigned char>(text_[pos_ + 1]) : 0;

  if (IsNameStart(c)) {
    size_t end = pos_ + 1;
    while (end < text_.size() && IsNameChar(static_cast<unsigned char>(text_[end]))) ++end;
    return take(TExprTokenKind::etName, end - pos_);
  }
  // A leading '-' always starts a number, so "-x" is the number "-" followed by the name x.
  if (IsDigit(c) || c == '-') {
    size_t end = pos_ + 1;
    while (end < text_.size() && IsNumberChar(static_cast<unsigned char>(text_[end]))) ++end;
    return take(TExprTokenKind::etNumber, end - pos_);
  }
  switch (c) {
    case '[': {
      // There is no escape inside brackets: the first ']' closes the name, and "[]" gives an empty
      // name.
      size_t close = text_.find(']', pos_ + 1);
      if (close == std::string_view::npos) throw EDatabaseError("Unterminated field name");
      token.kind = TExprTokenKind::etBracketedName;
      token.text.assign(text_.substr(pos_ + 1, close - pos_ - 1));
      pos_ = close + 1;
      return token;
    }
    case '\'': {
      size_t p = pos_ + 1;
      // A doubled quote adds one quote and skips both, so 'it''s' yields it's. Past
      // kMaxStringConstant characters the scan continues to the closing quote but copies nothing
      // more.
      for (;;) {
        if (p >= text_.size()) throw EDatabaseError("Unterminated string constant");
        if (text_[p] == '\'') {
          if (p + 1 < text_.size() && text_[p + 1] == '\'') {
            p += 2;
            if (token.text.size() < kMaxStringConstant) token.text += '\'';
            continue;
          }
          break;
        }
        if (token.text.size() < kMaxStringConstant) token.text += text_[p];
        ++p;
      }
      token.kind = TExprTokenKind::etString;
      // p stands on the closing quote here.
      pos_ = p + 1;
      return token;
    }
    case '(': return take(TExprTokenKind::etLParen, 1);
    case ')': return take(TExprTokenKind::etRParen, 1);
    case '=': return take(TExprTokenKind::etEQ, 1);
    case '<':
      if (next == '>') return take(TExprTokenKind::etNE, 2);
      if (next == '=') return take(TExprTokenKind::etLE, 2);
      return take(TExprTokenKind::etLT, 1);
    case '>':
      if (next == '=') return take(TExprTokenKind::etGE, 2);
      return take(TExprTokenKind::etGT, 1);
    default: break;
  }
  throw EDatabaseError("Invalid filter expression character: '" + std::string(1, static_cast<char>(c)) + "'");
}

std::string DescribeToken(const TExprToken& token) {
  if (token.kind == TExprTokenKind::etEnd) return "nothing";
  return "'" + token.text + "'";
}

}  // namespace gl::mti
