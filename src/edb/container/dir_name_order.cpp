// Directory names order under the engine's case-insensitive collation.
#include "edb/container/dir_name_order.h"

#include "edb/core/collation.h"

namespace gl::edb {

int CompareNames(std::string_view a, std::string_view b) { return TCollation::Default().CompareText(a, b); }

}  // namespace gl::edb
