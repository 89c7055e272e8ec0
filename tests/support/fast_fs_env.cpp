// Linked into test binaries whose suites do not test durability: their
// engines run on the real file system without syncs.
#include "support/fast_fs.h"

namespace gl::test {
namespace {

TFastFs gFastFs;
const bool gInstalled = (journal::SetFs(&gFastFs), true);

}  // namespace
}  // namespace gl::test
