/*
 * Parses a filter expression into post-order nodes and checks them once at construction: each
 * comparison must pair a field on the left with a constant on the right, and and, or and not may
 * combine only truth values. Each constant is converted to its field's type ahead of time. Accept
 * then evaluates the nodes over a value stack against the current field values, with a node's
 * compareLength choosing a prefix or case-folded text comparison. An empty expression accepts
 * every record, and an evaluation error goes to the onError_ callback and rejects the record.
 */
#include "mti/expr_filter.h"

#include <algorithm>
#include <limits>
#include <string>
#include <string_view>

#include "dataset/datetime.h"
#include "dataset/errors.h"

namespace gl::mti {
namespace {

using FT = TFieldType;
using SK = TStackNodeKind;

[[noreturn]] void EvaluationError() { throw EDatabaseError("Error in filter expression evaluation"); }

// Only a to z are shifted by 32; every other byte, including non-ASCII, is left as it is.
unsigned char FoldAscii(unsigned char c) { return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 32) : c; }

// Compares at most `limit` characters of a and b as unsigned bytes, a shorter
// text sorting first; only a to z fold when ignoreCase.
int CompareTexts(std::string_view a, std::string_view b, size_t limit, bool ignoreCase) {
  // Truncating both sides first is what makes prefix matching work: with limit 3, "ABCD" against
  // "ABC" compares "ABC" with "ABC" and gives 0.
  a = a.substr(0, std::min(a.size(), limit));
  b = b.substr(0, std::min(b.size(), limit));
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (ignoreCase) {
      x = FoldAscii(x);
      y = FoldAscii(y);
    }
    if (x != y) return x < y ? -1 : 1;
  }
  // When one text is a prefix of the other, the shorter sorts first, so "AB" against "ABC" gives
  // -1.
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

bool IsText(TVarType t) { return t == TVarType::String || t == TVarType::WideString || t == TVarType::Bytes; }

template <class T>
int Sign(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// A text compared with a number or date-time reads as one.
double TextAsNumber(const std::string& text, TVarType other) {
  // A date-time reading is tried only when the other operand is a date-time; a text that is
  // neither a number nor such a date raises.
  double d;
  if (TextToFloat(text, d)) return d;
  if (other == TVarType::DateTime) {
    if (auto dt = TextToDateTime(text)) return *dt;
  }
  throw EDatabaseError("'" + text + "' is not a valid floating point value");
}

bool ContainsChar(const std::string& upper, char c) { return upper.find(c) != std::string::npos; }

std::string UpperAscii(std::string s) {
  for (auto& c : s) c = static_cast<char>(FoldAscii(static_cast<unsigned char>(c)));
  return s;
}

// Turns a three-way result into the truth of the operator; a non-comparison operator here is an
// evaluation error.
bool Apply(TExprOperator op, int cmp) {
  switch (op) {
    case TExprOperator::opLT: return cmp < 0;
    case TExprOperator::opLE: return cmp <= 0;
    case TExprOperator::opEQ: return cmp == 0;
    case TExprOperator::opGE: return cmp >= 0;
    case TExprOperator::opGT: return cmp > 0;
    case TExprOperator::opNE: return cmp != 0;
    default: EvaluationError();
  }
}

}  // namespace

int CompareFilterValues(const TVariant& a, const TVariant& b) {
  // A null sorts before any non-null value, and two nulls are equal: a null against 5 gives 0 - 1
  // = -1.
  if (a.IsNull() || b.IsNull()) return static_cast<int>(!a.IsNull()) - static_cast<int>(!b.IsNull());
  const TVarType ta = a.Type();
  const TVarType tb = b.Type();
  if (ta == TVarType::Array || tb == TVarType::Array) EvaluationError();
  if (IsText(ta) && IsText(tb)) return CompareTexts(a.AsString(), b.AsString(), std::string::npos, false);
  if (ta == TVarType::Boolean && tb == TVarType::Boolean) return Sign(a.AsBoolean(), b.AsBoolean());
  // Text against a boolean compares both as booleans through AsBoolean.
  if (IsText(ta) && tb == TVarType::Boolean) return Sign(a.AsBoolean(), b.AsBoolean());
  if (ta == TVarType::Boolean && IsText(tb)) return Sign(a.AsBoolean(), b.AsBoolean());
  // Two integer values compare exactly as 64-bit integers; every other mix falls through to
  // doubles.
  if ((ta == TVarType::Integer || ta == TVarType::Int64) && (tb == TVarType::Integer || tb == TVarType::Int64))
    return Sign(a.AsInt64(), b.AsInt64());
  // Each text side is read as a number using the other side's type, so a text against a date-time
  // may parse as a date.
  const double x = IsText(ta) ? TextAsNumber(a.AsString(), tb) : a.AsFloat();
  const double y = IsText(tb) ? TextAsNumber(b.AsString(), ta) : b.AsFloat();
  return Sign(x, y);
}

TExprFilter::TExprFilter(const std::string& expression, TDataSet& dataset, TFilterOptions options)
    : dataset_(dataset), options_(options) {
  if (expression.empty()) return;
  TExprParser parser(expression);
  nodes_ = std::move(parser.Nodes());
  // One slot per node; only comparison nodes get their field, which Evaluate reads by node index.
  fields_.assign(nodes_.size(), nullptr);
  Check();
  // The stack never holds more entries than there are nodes, so evaluation does not grow it.
  stack_.reserve(nodes_.size());
}

void TExprFilter::Check() {
  // What each node leaves on the evaluation stack; the nodes are in
  // post-order, so children are decided before their parent.
  std::vector<SK> result(nodes_.size());
  for (size_t i = 0; i < nodes_.size(); ++i) {
    TExprNode& node = nodes_[i];
    switch (node.kind) {
      case TExprNodeKind::enField: result[i] = SK::skField; break;
      case TExprNodeKind::enConst: result[i] = SK::skConst; break;
      case TExprNodeKind::enOperator:
        if (IsComparison(node.op)) {
          // The right operand must be the constant, so an expression like 5 = Amount is rejected
          // here.
          if (result[node.left] != SK::skField || result[node.right] != SK::skConst) EvaluationError();
          fields_[i] = CheckComparison(node);
        } else if (node.op == TExprOperator::opNot) {
          if (result[node.left] != SK::skBool) EvaluationError();
        } else {
          if (result[node.left] != SK::skBool || result[node.right] != SK::skBool) EvaluationError();
        }
        result[i] = SK::skBool;
        break;
    }
  }
  // The last node is the root, and it must yield a truth value; a bare field or constant fails.
  if (result.back() != SK::skBool) EvaluationError();
}

TField* TExprFilter::CheckComparison(TExprNode& node) {
  // The field node's value holds the field name.
  const std::string& name = nodes_[node.left].value.Get<std::string>();
  TField& field = dataset_.FieldByName(name);
  const FT type = field.DataType();
  if (type == FT::ftUnknown) throw EDatabaseError(name + " is not a valid filter type");

  TVariant& constant = nodes_[node.right].value;
  const bool ignoreCase = (options_ & foCaseInsensitive) != 0;
  const bool partial = (options_ & foNoPartialCompare) == 0;

  // A null constant is kept unconverted and only = and <> may use it.
  if (constant.IsNull()) {
    if (node.op != TExprOperator::opEQ && node.op != TExprOperator::opNE)
      throw EDatabaseError("Filter expression error. <> operators not valid for null comparisons");
    return &field;
  }

  // A trailing '*' is stripped, and its prefix length is recorded: 'Sm*' becomes "Sm" with
  // compareLength 2. Without '*', ignoreCase marks the node for whole-text folding; otherwise
  // compareLength is left unchanged.
  if (type == FT::ftString && (ignoreCase || partial)) {
    std::string text = constant.AsString();
    if (!text.empty() && text.back() == '*') {
      text.pop_back();
      node.compareLength = static_cast<int>(text.size());
      constant = TVariant(std::move(text));
    } else if (ignoreCase) {
      node.compareLength = kWholeTextIgnoreCase;
    }
  }

  const bool isText = constant.Type() == TVarType::String;
  const std::string text = constant.AsString();
  auto notValid = [&]() { throw EDatabaseError(text + " is not a valid data value"); };

  if (type == FT::ftInteger) {
    if (!isText) notValid();
    int64_t v;
    // The text must parse and fit 32 bits, so '3000000000' is rejected.
    if (!TextToInt64(text, v) || v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
      throw EDatabaseError("'" + text + "' is not a valid integer value");
    constant = TVariant(static_cast<int32_t>(v));
  } else if (type == FT::ftBoolean) {
    const std::string upper = UpperAscii(text);
    // Any T anywhere makes the constant true and is tested before F, so "TF" gives true; this
    // branch also accepts non-text constants.
    if (ContainsChar(upper, 'T'))
      constant = TVariant(true);
    else if (ContainsChar(upper, 'F'))
      constant = TVariant(false);
    else
      throw EDatabaseError(text + " is not a valid boolean data value.");
  } else if (type == FT::ftFloat || type == FT::ftCurrency) {
    if (!isText) notValid();
    double v;
    if (!TextToFloat(text, v)) throw EDatabaseError("'" + text + "' is not a valid floating point value");
    constant = TVariant(v);
  } else if (IsDateTimeType(type)) {
    if (!isText) notValid();
    auto v = TextToDateTime(text);
    if (!v) throw EDatabaseError("'" + text + "' is not a valid date and time");
    constant = TVariant::DateTime(*v);
  }
  // Constants for other field types, such as strings, keep their parsed value.
  return &field;
}

bool TExprFilter::Accept() {
  if (nodes_.empty()) return true;
  try {
    // Errors from Evaluate, including conversion errors raised by Compare, do not propagate.
    return Evaluate();
  } catch (const std::exception& e) {
    if (onError_) onError_(e);
    return false;
  }
}

bool TExprFilter::Evaluate() {
  stack_.clear();
  auto pop = [this](SK kind) {
    if (stack_.empty() || stack_.back().kind != kind) EvaluationError();
    TStackNode top = stack_.back();
    stack_.pop_back();
    return top;
  };
  for (size_t i = 0; i < nodes_.size(); ++i) {
    const TExprNode& node = nodes_[i];
    switch (node.kind) {
      // A field node pushes only a marker; the field's value is read from fields_ when its
      // comparison runs.
      case TExprNodeKind::enField: stack_.push_back({SK::skField, &node.value}); break;
      case TExprNodeKind::enConst: stack_.push_back({SK::skConst, &node.value}); break;
      case TExprNodeKind::enOperator: {
        bool truth;
        if (IsComparison(node.op)) {
          // The constant is pushed last, so it is popped first, and then the field is popped.
          const TStackNode constant = pop(SK::skConst);
          pop(SK::skField);
          truth = Compare(node, fields_[i]->Value(), *constant.value);
        } else if (node.op == TExprOperator::opNot) {
          truth = !pop(SK::skBool).truth;
        } else {
          // The right operand is popped first because it was pushed last.
          const bool right = pop(SK::skBool).truth;
          const bool left = pop(SK::skBool).truth;
          truth = node.op == TExprOperator::opAnd ? left && right : left || right;
        }
        stack_.push_back({SK::skBool, nullptr, truth});
        break;
      }
    }
  }
  // Well-formed post-order nodes leave exactly one truth value.
  if (stack_.size() != 1) EvaluationError();
  return pop(SK::skBool).truth;
}

bool TExprFilter::Compare(const TExprNode& node, const TVariant& fieldValue, const TVariant& constant) const {
  int cmp;
  // The text comparison applies only to nodes that Check marked and only when both values are
  // non-null; nulls go through CompareFilterValues, which sorts them first.
  if (node.compareLength != kNoTextCompare && !fieldValue.IsNull() && !constant.IsNull()) {
    const bool ignoreCase = (options_ & foCaseInsensitive) != 0;
    const bool partial = (options_ & foNoPartialCompare) == 0;
    const std::string a = fieldValue.AsString();
    const std::string b = constant.AsString();
    if (node.compareLength == kWholeTextIgnoreCase)
      cmp = CompareTexts(a, b, std::string::npos, true);
    else if (partial)
      cmp = CompareTexts(a, b, static_cast<size_t>(node.compareLength), ignoreCase);
    else
      cmp = CompareTexts(a, b, std::string::npos, ignoreCase);
  } else {
    cmp = CompareFilterValues(fieldValue, constant);
  }
  return Apply(node.op, cmp);
}

}  // namespace gl::mti
