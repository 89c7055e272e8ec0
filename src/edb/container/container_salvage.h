// Salvage of a damaged container: every entry whose pages can all be read is
// copied into a new container with the same page size, extent size and
// password; every entry that cannot be read whole is named with the reason
// and left out. The damaged container is only read.
//
// The copy is one batch of the new container's journal: a kill or failure
// while it runs leaves the new container empty (its journal rolls back at
// the next open), never holding part of an entry; a failure removes it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace gl::edb {

struct TSalvageReport {
  int64_t copied = 0;              // entries (files) copied whole
  int64_t directories = 0;         // directories made again
  int64_t bytes = 0;
  std::vector<std::string> lost;   // "NAME: why", one per entry left out
};

// Raises std::runtime_error (ECFSError) naming the file when the damaged
// container cannot be opened (a wrong password, a header or directory that
// cannot be read) or the new one cannot be written; `to` must not exist.
TSalvageReport SalvageContainer(const std::string& from, const std::string& password, const std::string& to);

}  // namespace gl::edb
