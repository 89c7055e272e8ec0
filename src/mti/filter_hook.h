// The seam between TMiniTable and the filter expression code.
//
// TMiniTable evaluates OnFilterRecord itself and asks a TRecordFilter for the
// Filter expression. CreateExpressionFilter compiles an expression for a
// dataset; it returns nullptr for a blank text.
#pragma once

#include <memory>
#include <string>

#include "dataset/dataset.h"

namespace gl::mti {

class TRecordFilter {
 public:
  virtual ~TRecordFilter() = default;
  // True when the record the dataset shows (in its filter state) passes.
  virtual bool Accept(TDataSet& dataset) = 0;
};

// Raises EDatabaseError on a text that does not compile.
std::unique_ptr<TRecordFilter> CreateExpressionFilter(TDataSet& dataset, const std::string& text,
                                                      TFilterOptions options);

}  // namespace gl::mti
