// Consistency check of a container: header and page checksums, every page
// accounted for exactly once (map, directory, file map, file data or free),
// free-space bitmaps against the pages in use, directory entries, and each
// file's page list against its size. Used by "gltool edb check" and the tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "edb/container/container_fs.h"

namespace gl::edb {

struct TCheckReport {
  std::vector<std::string> problems;
  int64_t pageCount = 0;
  int64_t systemPages = 0;     // PFS, GAM and SGAM
  int64_t directoryPages = 0;
  int64_t fileMapPages = 0;
  int64_t fileDataPages = 0;
  int64_t freePages = 0;
  int64_t leakedPages = 0;
  int64_t files = 0;
  int64_t directories = 0;
  bool Ok() const { return problems.empty(); }
};

// Checks an open container against what is on disk.
TCheckReport CheckContainer(TContainerFileSystem& cfs);
// Opens the file read-only and checks it; a container that cannot be opened
// is reported as a problem.
TCheckReport CheckContainerFile(const std::string& fileName, const std::string& password,
                                const TContainerOptions& options = {});

}  // namespace gl::edb
