// TUserFilePageMapManager: the chain of map pages that lists a user file's
// data pages, and growing and shrinking a file by whole pages.
//
// Map page: page kind 5, encryption 0, checksum XOR-32, written whole. The
// header's next-page field names the next map page (-1 on the last). The data
// area holds D div 4 little-endian int32 page numbers (128, 1016 or 2040);
// the first P = ceil(size / D) numbers of the chain, in file order, are the
// file's data pages; the slots after the last valid number are zero.
//
// Example (dfmNormal): a 10-byte file whose map page is 5 and data page 6:
// page 5 has next-page -1 and data 06 00 00 00 followed by zeros.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "edb/container/dir_entry.h"
#include "edb/container/free_space.h"
#include "edb/container/page_file.h"

namespace gl::edb {

class TUserFilePageMapManager {
 public:
  struct Maps {
    std::vector<int32_t> maps;  // map pages, chain order
    std::vector<int32_t> data;  // data pages, file order
  };
  // Per-file caches hold at most this many files before they are emptied.
  static constexpr size_t kCacheLimit = 100;

  TUserFilePageMapManager(TPageFileManager& pages, TFreeSpaceManager& freeSpace);

  // The lists of a file with pages. The reference stays valid until the next
  // call for another file.
  Maps& GetMaps(const TFileRec& rec);
  bool SetFileSize(TFileRec& rec, bool zeroFill, int64_t newSize);
  bool AppendPages(TFileRec& rec, int64_t count, bool zeroFill);
  void DeletePagesFromEOF(TFileRec& rec, int64_t count);
  bool WriteMaps(size_t first, size_t count, const std::vector<int32_t>& data, const std::vector<int32_t>& maps);
  bool GetPagesForRange(TFileRec& rec, bool grow, int64_t count, int64_t position, std::vector<int32_t>* pages);

  // Removing a file whose map may be damaged. `claimed` has one flag per
  // page of the container (page 0 included): pages that belong to something
  // else. ClaimChain flags every page inside the container that a file's
  // chain names (its map pages, and every number they list), leniently, for
  // the files that stay. ReleaseAll frees what the file really owns and
  // leaves it without pages: a walk of its chain, bounded by the container's
  // size, takes a page only when it lies inside the container, is marked in
  // use, is not claimed, was not met before and has the kind of its role (a
  // map page, or data). A page that fails these checks is never freed: at
  // worst it stays in use, unowned (leaked).
  void ClaimChain(const TFileRec& rec, std::vector<bool>& claimed);
  void ReleaseAll(TFileRec& rec, const std::vector<bool>& claimed);
  void ClearCache() { cache_.clear(); }
  int LastError() const { return lastError_; }

  int32_t PerMapPage() const { return perMap_; }

 private:
  int64_t DataPagesFor(int64_t size) const { return (size + D_ - 1) / D_; }

  TPageFileManager& pm_;
  TFreeSpaceManager& fsm_;
  int32_t D_;
  int32_t perMap_;
  std::unordered_map<int32_t, Maps> cache_;
  int lastError_ = 0;
};

}  // namespace gl::edb
