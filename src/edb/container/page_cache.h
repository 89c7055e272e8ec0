// TPageCache: plain (deciphered) images of container pages within a byte
// budget, evicted by the clock (second-chance) approximation of least recent
// use, which costs a flag per hit instead of reordering a list.
//
// The container reads or writes a whole page for every piece of a user file
// it touches, and a table touches the same pages again and again: key
// searches read the same records, appends write the same last page once per
// record. The cache lets the page file manager serve such reads without the
// part file, the checksum and the cipher, and lets writes stay here as plain
// images ("dirty") until the manager writes them back: on Flush, when the
// file is cut, when an entry is evicted, or before a page is read or written
// in a way the image cannot serve. The bytes that reach the file are the
// same ones a direct write would have produced.
//
// An entry remembers the key string of its image and the length its
// checksum covers (a page may be read and written in part); the manager
// serves a read from an entry only when both match.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace gl::edb {

class TPageCache {
 public:
  // The page header as it is (or will be) on disk: 32 bytes.
  using THeaderBytes = std::array<uint8_t, 32>;

  struct Entry {
    int32_t pageNo = -1;
    std::string key;
    THeaderBytes header{};  // for a dirty entry the checksum is computed at write-back
    std::vector<uint8_t> data;
    int32_t length = 0;  // bytes of data that are valid and covered by the checksum
    bool dirty = false;
    bool used = false;  // touched since the clock hand last passed
  };
  // Writes a dirty entry back; false leaves it dirty.
  using TWriteBack = std::function<bool(Entry&)>;

  // pageDataSize: bytes of a page's data area; budgetBytes: memory for images
  // (a few pages are always kept).
  TPageCache(int32_t pageDataSize, int64_t budgetBytes);
  ~TPageCache();
  TPageCache(const TPageCache&) = delete;
  TPageCache& operator=(const TPageCache&) = delete;

  // The entry of a page, marked as used; nullptr when absent.
  Entry* Find(int32_t pageNo) {
    auto it = map_.find(pageNo);
    if (it == map_.end()) return nullptr;
    Entry& e = *slots_[it->second];
    e.used = true;
    return &e;
  }
  // The entry of a page, existing or new, marked as used. Room for a new
  // one is made by evicting an entry not used lately, written back first
  // when dirty; when that fails, nothing changes and the result is nullptr.
  Entry* Slot(int32_t pageNo, const TWriteBack& writeBack);
  void Erase(int32_t pageNo);
  // Drops every page numbered firstPageNo or above, dirty or not.
  void EraseFrom(int32_t firstPageNo);
  // Dirty entries in page order.
  std::vector<Entry*> DirtyEntries();
  void Clear();

 private:
  static void Wipe(Entry& e);
  void Drop(uint32_t slot);

  int32_t dataSize_;
  size_t capacity_;
  int32_t highest_ = -1;  // no entry has a higher page number
  std::vector<std::unique_ptr<Entry>> slots_;  // pageNo -1: a free slot
  std::vector<uint32_t> free_;                 // free slots
  size_t hand_ = 0;                            // the clock hand
  std::unordered_map<int32_t, uint32_t> map_;  // page number -> slot
};

}  // namespace gl::edb
