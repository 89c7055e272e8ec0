/*
 * Compiles filter text by recursive descent into ops_, a postfix list in which each comparison
 * carries a field number, an operator and a record image holding the value, and each and, or and
 * not follows its operands. The constructor does all the parsing, so a parser object is either
 * blank or fully compiled. Matches runs the list over one record image with a stack of booleans.
 * Evaluate runs it over the whole table with a stack of byte vectors, one byte per record, asking
 * the manager for ordinary comparisons and reading records itself for the rest. Both use MatchOne
 * for the test of one record.
 */
#include "edb/tables/search_parser.h"

#include <cctype>
#include <cmath>
#include <cstring>
#include <string_view>

#include "dataset/cp1252.h"
#include "dataset/datetime.h"

namespace gl::edb {
namespace {

// Every parse and evaluation error leaves through here, so a failed parse never yields a
// half-built parser.
[[noreturn]] void Fail(const std::string& message) { throw EDatabaseError(message); }

bool IsNameChar(char c) {
  // The cast keeps bytes above 127 from reaching isalnum as negative values.
  const unsigned char u = static_cast<unsigned char>(c);
  return std::isalnum(u) || c == '_';
}

}  // namespace

TSearchParser::TSearchParser(TEdbDataManager& dm, const std::string& text, TFilterOptions options)
    : dm_(dm), text_(text), options_(options) {
  SkipBlanks();
  // Blank text leaves ops_ empty: Blank() then answers true, and Evaluate or Matches raise the
  // blank-expression error.
  if (pos_ >= text_.size()) return;
  ParseExpression(0);
  SkipBlanks();
  // Parsing stops at the first token no rule takes, such as a stray ")"; anything left over is an
  // error rather than ignored.
  if (pos_ < text_.size()) Fail("End of line expected, but \"" + Rest() + "\" found");
}

// Every byte up to 32, control characters included, counts as a blank.
void TSearchParser::SkipBlanks() {
  while (pos_ < text_.size() && static_cast<unsigned char>(text_[pos_]) <= 32) ++pos_;
}

// A keyword at the position, not followed by a name character when it is a word.
bool TSearchParser::Keyword(const char* word) {
  SkipBlanks();
  const size_t n = std::strlen(word);
  if (pos_ + n > text_.size()) return false;
  // Letters compare without case, but the spaces inside "not like", "is null" or "is not null"
  // must stand in the text as single spaces.
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(text_[pos_ + i])) != std::tolower(static_cast<unsigned char>(word[i])))
      return false;
  // The boundary test applies only to words ending in a name character: "or" does not match the
  // start of "order", while "=" or "<" match whatever follows.
  if (IsNameChar(word[n - 1]) && pos_ + n < text_.size() && IsNameChar(text_[pos_ + n])) return false;
  pos_ += n;
  return true;
}

void TSearchParser::ParseExpression(int depth) {
  // Depth grows only through "not" and brackets in ParseFactor, so text nested more than kMaxDepth
  // levels deep is refused.
  if (depth > kMaxDepth) Fail("Unexpected meet of \"" + Rest() + "\"  found");
  ParseTerm(depth);
  // Operands come before their operator, so "a=1 or b=2 or c=3" becomes a b Or c Or; "and" binds
  // tighter because each term is parsed whole before the next "or".
  while (Keyword("or")) {
    ParseTerm(depth);
    ops_.push_back(TOp{TOpKind::Or});
  }
}

void TSearchParser::ParseTerm(int depth) {
  ParseFactor(depth);
  while (Keyword("and")) {
    ParseFactor(depth);
    ops_.push_back(TOp{TOpKind::And});
  }
}

void TSearchParser::ParseFactor(int depth) {
  if (depth > kMaxDepth) Fail("Unexpected meet of \"" + Rest() + "\"  found");
  SkipBlanks();
  // "not" takes one factor, so "not a=1 and b=2" negates only the first comparison.
  if (Keyword("not")) {
    ParseFactor(depth + 1);
    ops_.push_back(TOp{TOpKind::Not});
    return;
  }
  // A bracketed group emits no op of its own; it only changes which operands the following and/or
  // combine.
  if (pos_ < text_.size() && text_[pos_] == '(') {
    ++pos_;
    ParseExpression(depth + 1);
    SkipBlanks();
    if (pos_ >= text_.size() || text_[pos_] != ')') Fail("Closing bracket \")\" expected, but \"" + Rest() + "\" found");
    ++pos_;
    return;
  }
  ParseComparison();
}

void TSearchParser::ParseComparison() {
  SkipBlanks();
  std::string name;
  // A bracketed name may hold any character but "]", blanks included; a bare name is a run of
  // letters, digits and underscores.
  if (pos_ < text_.size() && text_[pos_] == '[') {
    const size_t close = text_.find(']', pos_ + 1);
    if (close == std::string::npos) Fail("Closing square bracket \"]\" expected, but not found in \"" + Rest() + "\"");
    name = text_.substr(pos_ + 1, close - pos_ - 1);
    pos_ = close + 1;
  } else {
    const size_t start = pos_;
    while (pos_ < text_.size() && IsNameChar(text_[pos_])) ++pos_;
    name = text_.substr(start, pos_ - start);
    if (name.empty()) Fail("Invalid field name \"" + Rest() + "\"");
  }
  // Two-character operators are tried before their one-character prefixes, so "<=" is not read as
  // "<" followed by a value starting with "="; the null tests push at once and take no value.
  TOp op{TOpKind::Compare};
  op.fieldNo = dm_.InternalGetFieldNo(name, true);
  // Operators, tried in this order.
  if (Keyword("=")) op.op = TMatchOperator::Equal;
  else if (Keyword("<>")) op.op = TMatchOperator::NotEqual;
  else if (Keyword("<=")) op.op = TMatchOperator::LessEqual;
  else if (Keyword(">=")) op.op = TMatchOperator::GreaterEqual;
  else if (Keyword("<")) op.op = TMatchOperator::Less;
  else if (Keyword(">")) op.op = TMatchOperator::Greater;
  else if (Keyword("like")) op.op = TMatchOperator::Like;
  else if (Keyword("not like")) op.op = TMatchOperator::NotLike;
  else if (Keyword("is null")) { op.kind = TOpKind::IsNull; ops_.push_back(std::move(op)); return; }
  else if (Keyword("is not null")) { op.kind = TOpKind::IsNotNull; ops_.push_back(std::move(op)); return; }
  else Fail("Operator expected, but \"" + Rest() + "\"  found");

  SkipBlanks();
  const TRecordLayout& l = dm_.RecordLayout();
  // The value lives in a whole record image set up like a new record, so the comparer reads it at
  // the same offsets as a table record.
  op.value.assign(static_cast<size_t>(dm_.RecordSize()), 0);
  dm_.InitRecord(op.value.data());
  const TFieldHeader* f = op.fieldNo >= 0 ? &dm_.Fields()[static_cast<size_t>(op.fieldNo)] : nullptr;
  const bool textField = f && (f->FieldType == TFieldType::ftString || f->FieldType == TFieldType::ftWideString);
  const bool like = op.op == TMatchOperator::Like || op.op == TMatchOperator::NotLike;
  // This check also means f is not null whenever like holds, which the memo branch below and
  // MatchOne rely on.
  if (like && !(f && (f->FieldType == TFieldType::ftString || IsMemoType(f->FieldType))))
    Fail("Error in TEdbDataSet.PrepareValueBuffer - 'like / not like' operation call with not AnsiString field!");
  std::string value;
  bool quoted = false;
  // A quoted value runs to the next unpaired quote of the same kind, so 'it''s' gives it's, while
  // the other quote kind needs no doubling.
  if (pos_ < text_.size() && (text_[pos_] == '\'' || text_[pos_] == '"')) {
    const char q = text_[pos_];
    const size_t start = pos_;
    ++pos_;
    bool closed = false;
    while (pos_ < text_.size()) {
      if (text_[pos_] == q) {
        if (pos_ + 1 < text_.size() && text_[pos_ + 1] == q) {
          value += q;
          pos_ += 2;
          continue;
        }
        ++pos_;
        closed = true;
        break;
      }
      value += text_[pos_++];
    }
    if (!closed) Fail("Unterminated string " + text_.substr(start));
    quoted = true;
  } else if (Keyword("true")) {
    value = "true";
  } else if (Keyword("false")) {
    value = "false";
  } else {
    // An unquoted value must be a number: an optional sign, then digits, dots and exponent
    // letters, checked whole by TextToFloat; on failure pos_ goes back so the message quotes the
    // value from its start.
    const size_t start = pos_;
    if (pos_ < text_.size() && (text_[pos_] == '-' || text_[pos_] == '+')) ++pos_;
    while (pos_ < text_.size() &&
           (std::isdigit(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '.' || text_[pos_] == 'e' ||
            text_[pos_] == 'E'))
      ++pos_;
    value = text_.substr(start, pos_ - start);
    double d;
    if (value.empty() || !TextToFloat(value, d)) {
      pos_ = start;
      Fail("Number expected, but \"" + Rest() + "\"  found");
    }
  }
  // Partial rules touch only quoted values: 'abc*' becomes abc and compares partially on a string
  // or wide string field; on other types only the star is dropped.
  const bool partialRule = (options_ & foNoPartialCompare) == 0;
  if (quoted && partialRule) {
    if (!value.empty() && value.back() == '*') value.pop_back();
    if (value.empty() && (op.op == TMatchOperator::Equal || op.op == TMatchOperator::NotEqual)) {
      op.kind = op.op == TMatchOperator::Equal ? TOpKind::IsNull : TOpKind::IsNotNull;
      ops_.push_back(std::move(op));
      return;
    }
    op.partial = textField;
  }
  // The value image of the field's type; a memo's text lies outside the
  // record, so its pattern is kept as it is.
  if (like && IsMemoType(f->FieldType)) {
    op.pattern = value;
  } else if (!f) {
    // A negative field number takes a whole number, written as the record id narrowed to 32 bits.
    int64_t id = 0;
    if (!TextToInt64(value, id)) Fail("Number expected, but \"" + value + "\"  found");
    SetRecordId(op.value.data(), l, static_cast<int32_t>(id));
  } else {
    using enum TFieldType;
    switch (f->FieldType) {
      case ftString: SetStringField(op.value.data(), l, op.fieldNo, *f, value); break;
      case ftWideString: SetWideStringField(op.value.data(), l, op.fieldNo, *f, Cp1252ToUtf16(value)); break;
      case ftSmallint: case ftInteger: case ftWord: case ftAutoInc: case ftLargeint: {
        // Integer fields take true as 1 and false as 0; other numbers round half away from zero,
        // so 2.5 stores 3, and magnitudes of 9.2e18 or more are refused before the int64
        // conversion.
        double d = 0;
        if (value == "true" || value == "false") d = value == "true";
        else if (!TextToFloat(value, d) || !(std::fabs(d) < 9.2e18)) Fail("Number expected, but \"" + value + "\"  found");
        SetIntField(op.value.data(), l, op.fieldNo, *f, static_cast<int64_t>(std::llround(d)));
        break;
      }
      case ftBoolean: {
        // The text is lowercased, so TRUE stores 1; a nonzero number also stores 1, and other
        // text, such as yes, stores 0 without an error.
        std::string t = value;
        for (auto& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        double d = 0;
        SetIntField(op.value.data(), l, op.fieldNo, *f, t == "true" || (TextToFloat(t, d) && d != 0) ? 1 : 0);
        break;
      }
      case ftFloat: case ftCurrency: case ftBCD: {
        double d = 0;
        if (!TextToFloat(value, d)) Fail("Number expected, but \"" + value + "\"  found");
        SetFloatField(op.value.data(), l, op.fieldNo, *f, d);
        break;
      }
      case ftDate: case ftTime: case ftDateTime: {
        // Date text is tried first, then a plain number; for 1.5, whole is 1 and ms is 43200000,
        // so a date stores 693595, a time 43200000 and a date-time (1+693594)*86400000+43200000.
        auto dt = TextToDateTime(value);
        double d = 0;
        if (!dt && !TextToFloat(value, d)) Fail("Number expected, but \"" + value + "\"  found");
        if (dt) d = *dt;
        if (!(std::fabs(d) < 3.0e6)) Fail("Number expected, but \"" + value + "\"  found");
        const double whole = std::trunc(d);
        // The fraction is taken by magnitude: -1.25 gives whole -1 and 21600000 ms, never a
        // negative time.
        const double ms = std::round(std::fabs(d - whole) * 86400000.0);
        if (f->FieldType == ftDate) SetIntField(op.value.data(), l, op.fieldNo, *f, static_cast<int64_t>(whole) + 693594);
        else if (f->FieldType == ftTime) SetIntField(op.value.data(), l, op.fieldNo, *f, static_cast<int64_t>(ms));
        else SetFloatField(op.value.data(), l, op.fieldNo, *f, (whole + 693594) * 86400000.0 + ms);
        break;
      }
      default: Fail("Unexpected meet of \"" + Rest() + "\"  found");
    }
  }
  ops_.push_back(std::move(op));
}

bool TSearchParser::MatchOne(const TOp& op, const uint8_t* rec, int32_t recNo) const {
  const TRecordLayout& l = dm_.RecordLayout();
  const bool ci = (options_ & foCaseInsensitive) != 0;
  // A negative field number names no field and is never null, so "is null" is false and "is not
  // null" true there.
  if (op.kind == TOpKind::IsNull) return op.fieldNo >= 0 && IsFieldNull(rec, l, op.fieldNo);
  if (op.kind == TOpKind::IsNotNull) return op.fieldNo < 0 || !IsFieldNull(rec, l, op.fieldNo);
  const TFieldHeader* f = op.fieldNo >= 0 ? &dm_.Fields()[static_cast<size_t>(op.fieldNo)] : nullptr;
  if (op.op == TMatchOperator::Like || op.op == TMatchOperator::NotLike) {
    bool like = false;
    if (IsMemoType(f->FieldType)) {
      // A null memo matches no pattern, like a null string.
      std::vector<uint8_t> text;
      if (recNo >= 0) dm_.ReadBLOBValue(&text, op.fieldNo, recNo);
      // An empty memo that is not null still takes part, so it matches '%'; a null memo leaves
      // like false.
      if (!text.empty() || !IsFieldNull(rec, l, op.fieldNo)) {
        const std::string_view view(reinterpret_cast<const char*>(text.data()), text.size());
        like = TCollation::Default().Like(view, op.pattern, ci);
      }
    } else if (!IsFieldNull(rec, l, op.fieldNo)) {
      like = TCollation::Default().Like(GetStringField(rec, *f), GetStringField(op.value.data(), *f), ci);
    }
    // "not like" is the plain negation, so a null string field, which never satisfies "like",
    // satisfies "not like".
    return (op.op == TMatchOperator::Like) == like;
  }
  // The sign of the comparer's result picks the answer: negative when the record's value sorts
  // before the filter value.
  const int c = dm_.Comparer().CompareField(rec, op.value.data(), op.fieldNo, ci, TKeyMode{1, true, op.partial, ci});
  switch (op.op) {
    case TMatchOperator::Equal: return c == 0;
    case TMatchOperator::NotEqual: return c != 0;
    case TMatchOperator::Less: return c < 0;
    case TMatchOperator::Greater: return c > 0;
    case TMatchOperator::LessEqual: return c <= 0;
    case TMatchOperator::GreaterEqual: return c >= 0;
    default: return false;
  }
}

bool TSearchParser::Matches(const uint8_t* record, int32_t recNo) const {
  if (ops_.empty()) Fail("TSearchParser.Parse - Expression is blank.");
  // The list is well formed by construction, so each And or Or finds two results on the stack and
  // each Not one; the last result is the answer.
  std::vector<bool> stack;
  for (const TOp& op : ops_) {
    switch (op.kind) {
      case TOpKind::And: { const bool b = stack.back(); stack.pop_back(); stack.back() = stack.back() && b; break; }
      case TOpKind::Or: { const bool b = stack.back(); stack.pop_back(); stack.back() = stack.back() || b; break; }
      case TOpKind::Not: stack.back() = !stack.back(); break;
      default: stack.push_back(MatchOne(op, record, recNo));
    }
  }
  return !stack.empty() && stack.back();
}

std::vector<uint8_t> TSearchParser::Evaluate() const {
  if (ops_.empty()) Fail("TSearchParser.Parse - Expression is blank.");
  const size_t n = static_cast<size_t>(dm_.RecordCount());
  const bool ci = (options_ & foCaseInsensitive) != 0;
  std::vector<uint8_t> rec(static_cast<size_t>(dm_.RecordSize()));
  // Comparison by comparison over the whole table; an index serves a
  // comparison when one fits its field.
  std::vector<std::vector<uint8_t>> stack;
  for (const TOp& op : ops_) {
    switch (op.kind) {
      case TOpKind::And:
      case TOpKind::Or: {
        // And and Or fold the top vector into the one below it, byte by byte, each byte 0 or 1.
        std::vector<uint8_t> b = std::move(stack.back());
        stack.pop_back();
        auto& a = stack.back();
        for (size_t i = 0; i < n; ++i) a[i] = op.kind == TOpKind::And ? (a[i] & b[i]) : (a[i] | b[i]);
        break;
      }
      case TOpKind::Not:
        // XOR with 1 flips each byte, so records the operand rejected now match.
        for (auto& v : stack.back()) v ^= 1;
        break;
      case TOpKind::Compare:
        // Record numbers the manager returns become 1 bytes; any outside 0..n-1 are dropped.
        if (op.op != TMatchOperator::Like && op.op != TMatchOperator::NotLike) {
          std::vector<uint8_t> bits(n, 0);
          for (int32_t r : dm_.MatchedRecords(op.fieldNo, op.op, op.value.data(), op.partial, ci))
            if (r >= 0 && static_cast<size_t>(r) < n) bits[static_cast<size_t>(r)] = 1;
          stack.push_back(std::move(bits));
          break;
        }
        [[fallthrough]];
      // Like, not like and the null tests read every record and test it with MatchOne, passing its
      // number so memo text can be fetched.
      default: {
        std::vector<uint8_t> bits(n, 0);
        for (size_t r = 0; r < n; ++r) {
          dm_.ReadRecord(static_cast<int32_t>(r), rec.data());
          bits[r] = MatchOne(op, rec.data(), static_cast<int32_t>(r)) ? 1 : 0;
        }
        stack.push_back(std::move(bits));
      }
    }
  }
  return stack.empty() ? std::vector<uint8_t>(n, 0) : std::move(stack.back());
}

}  // namespace gl::edb
