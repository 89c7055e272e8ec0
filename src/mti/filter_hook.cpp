#include "mti/filter_hook.h"

namespace gl::mti {

std::unique_ptr<TRecordFilter> CreateExpressionFilter(TDataSet&, const std::string&, TFilterOptions) {
  return nullptr;  // the expression parser plugs in here
}

}  // namespace gl::mti
