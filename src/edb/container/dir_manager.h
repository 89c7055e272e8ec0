// TDIRArray (the directory in memory, with its name and parent indexes) and
// TDIRManager (the directory pages of the container).
//
// Directory pages: page kind 1, the container's encryption type, checksum
// XOR-32; the data area holds entries-per-page 512-byte entries (dir_entry.h),
// entries per page = data size div 512 (1, 7 or 15); each write stores all
// entries-per-page slots, unused ones as zeros. Entry i lies on the
// (i div entries-per-page)-th page of the chain that starts at the header's
// first directory page and follows the next-page fields.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "edb/container/dir_entry.h"
#include "edb/container/free_space.h"
#include "edb/container/page_file.h"

namespace gl::edb {

constexpr int32_t kRootDir = -1;
constexpr int32_t kInvalidPath = -2;
constexpr int32_t kPathNotFound = -3;
constexpr int kErrorDiskFull = -17;

class TDIRArray {
 public:
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  const TFileRec& ReadItem(int32_t index) const;
  void Append(const TFileRec& rec);
  void UpdateItem(int32_t index, const TFileRec& rec);
  // The non-deleted entry of that parent with that name, or -1.
  int32_t Find(int32_t parent, std::string_view name) const;
  // Non-deleted children of a parent, in parent-index order.
  std::vector<int32_t> Children(int32_t parent) const;
  bool HasChildren(int32_t parent) const;
  int32_t LowestDeleted() const { return deleted_.empty() ? -1 : *deleted_.begin(); }
  int32_t OpenCount(int32_t index) const { return openCounts_.at(static_cast<size_t>(index)); }
  void IncOpen(int32_t index) { ++openCounts_.at(static_cast<size_t>(index)); }
  void DecOpen(int32_t index) {
    auto& c = openCounts_.at(static_cast<size_t>(index));
    if (c > 0) --c;
  }
  void Clear();

 private:
  bool NameLess(int32_t a, int32_t b) const;
  bool ParentLess(int32_t a, int32_t b) const;
  void Index(int32_t i);
  void Unindex(int32_t i, const TFileRec& old);

  std::vector<TFileRec> items_;
  std::vector<int32_t> byName_;
  std::vector<int32_t> byParent_;
  std::vector<int32_t> openCounts_;
  std::set<int32_t> deleted_;
};

class TDIRManager {
 public:
  TDIRManager(TPageFileManager& pages, TFreeSpaceManager& freeSpace);

  void Load();
  bool AddItem(const TFileRec& rec);
  void WriteItem(int32_t index, const TFileRec& rec);
  const TFileRec& ReadItem(int32_t index) const { return array_.ReadItem(index); }
  // Index of the entry a path names; -1 root, -2 invalid path, -3 not found.
  int32_t FindItem(std::string_view path, int32_t currentDir = kRootDir) const;
  // The entries a path with a mask matches (FindFirst), or nothing when the
  // directory part does not resolve.
  std::optional<std::vector<int32_t>> FindMatches(std::string_view path, uint32_t attributes,
                                                  int32_t currentDir = kRootDir) const;
  static bool MaskFits(std::string_view name, std::string_view mask);

  TDIRArray& Array() { return array_; }
  const TDIRArray& Array() const { return array_; }
  const std::vector<int32_t>& Pages() const { return pages_; }
  int32_t EntriesPerPage() const { return perPage_; }
  int32_t WriteLength() const { return perPage_ * static_cast<int32_t>(kDirEntrySize); }
  int LastError() const { return lastError_; }

 private:
  void WritePage(size_t pageIndex, const char* loadMessage, const char* saveMessage);

  TPageFileManager& pm_;
  TFreeSpaceManager& fsm_;
  TDIRArray array_;
  std::vector<int32_t> pages_;
  int32_t perPage_;
  int lastError_ = 0;
};

bool IsSeparator(char c);

}  // namespace gl::edb
