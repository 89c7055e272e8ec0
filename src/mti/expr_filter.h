// TExprFilter: a compiled filter expression, checked against the fields of a
// dataset and evaluated for its current record.
//
// Checking pass, once, right after parsing (bottom-up over the tree):
//  - a comparison has a field name on its left and a constant on its right;
//    AND, OR and NOT take truth values; the whole expression is one truth
//    value ("Error in filter expression evaluation" otherwise);
//  - the field must exist ("Field '%s' not found") and have a type
//    ("%s is not a valid filter type");
//  - on a string field, when the options ignore case or allow partial
//    comparison, a constant ending in "*" drops it and compares only as many
//    characters as remain; without "*" it compares whole texts ignoring case
//    when case is ignored;
//  - the constant is read in the field's type: integer, boolean (true when it
//    contains "T", false when it contains "F", in capitals), float, date-time;
//    other types keep the text; True and False read only as booleans ("%s is
//    not a valid data value" for integer, float and date-time fields);
//  - NULL is allowed with "=" and "<>" only.
//
// Evaluation reads each compared field through TField::Value(), so the engine
// calls Accept() while its filter buffer holds the record under test. Values
// compare as the engine orders keys: null before every value (two nulls are
// equal), texts byte by byte, numbers and date-times by value, a text
// against a number as the number it spells (an AutoInc field keeps its
// constant as text and compares this way); in the text
// comparisons of the "*" and case rules only the letters a to z fold to
// capitals.
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "dataset/dataset.h"
#include "mti/expr_parser.h"

namespace gl::mti {

enum class TStackNodeKind : uint8_t { skField = 0, skConst = 1, skBool = 2 };

// One entry of the evaluation stack: a field name or a constant (pointing
// into the tree), or a truth value.
struct TStackNode {
  TStackNodeKind kind = TStackNodeKind::skBool;
  const TVariant* value = nullptr;
  bool truth = false;
};

class TExprFilter {
 public:
  // Parses and checks the expression against the dataset's fields (the
  // checking pass); raises EDatabaseError with the filter messages on errors.
  // An empty expression accepts every record. The dataset must stay open with
  // the same fields for the life of the filter.
  TExprFilter(const std::string& expression, TDataSet& dataset, TFilterOptions options);

  // Evaluates the expression for the dataset's current record. A record that
  // cannot be evaluated (a field that cannot be read, values that do not
  // compare) is rejected; the error goes to the error handler when one is set.
  bool Accept();

  // Receives the errors of records that could not be evaluated.
  using TErrorHandler = std::function<void(const std::exception&)>;
  void SetErrorHandler(TErrorHandler handler) { onError_ = std::move(handler); }

  bool Empty() const { return nodes_.empty(); }
  const std::vector<TExprNode>& Nodes() const { return nodes_; }

 private:
  void Check();
  TField* CheckComparison(TExprNode& node);  // the field the comparison reads
  bool Evaluate();
  bool Compare(const TExprNode& node, const TVariant& fieldValue, const TVariant& constant) const;

  TDataSet& dataset_;
  TFilterOptions options_;
  std::vector<TExprNode> nodes_;
  std::vector<TField*> fields_;  // per node: the field a comparison's left names
  std::vector<TStackNode> stack_;
  TErrorHandler onError_;
};

// Three-way comparison of two values as the filter applies it without a text
// comparison length; raises EDatabaseError for values that do not compare.
int CompareFilterValues(const TVariant& a, const TVariant& b);

}  // namespace gl::mti
