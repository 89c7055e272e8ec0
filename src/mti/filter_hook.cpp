/*
 * Wraps a compiled Filter expression behind the TRecordFilter interface, so TMiniTable can test
 * records without the expression code. Text that is empty or holds only control and space bytes
 * yields no filter.
 */
#include "mti/filter_hook.h"

#include "mti/expr_filter.h"

namespace gl::mti {
namespace {

// A compiled Filter expression; it reads the record the dataset shows.
class ExpressionFilter : public TRecordFilter {
 public:
  ExpressionFilter(const std::string& text, TDataSet& dataset, TFilterOptions options)
      : filter_(text, dataset, options) {}
  // The dataset argument is ignored, because filter_ was bound to its dataset when it was built.
  bool Accept(TDataSet&) override { return filter_.Accept(); }

 private:
  TExprFilter filter_;
};

// Every byte at or below space counts as blank, so tabs and line breaks alone also give nullptr.
bool IsBlank(const std::string& text) {
  for (unsigned char c : text) {
    if (c > ' ') return false;
  }
  return true;
}

}  // namespace

std::unique_ptr<TRecordFilter> CreateExpressionFilter(TDataSet& dataset, const std::string& text,
                                                      TFilterOptions options) {
  if (IsBlank(text)) return nullptr;
  return std::make_unique<ExpressionFilter>(text, dataset, options);
}

}  // namespace gl::mti
