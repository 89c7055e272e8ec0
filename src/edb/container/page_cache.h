// TPageCache: plain (deciphered) images of container pages within a byte
// budget, evicted by the clock (second-chance) approximation of least recent
// use, which costs a flag per hit instead of reordering a list. Pages are
// found through a table indexed by page number (container pages are numbered
// densely from 1).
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
#include <vector>

namespace gl::edb {

class TPageCache {
 public:
  // The page header as it is (or will be) on disk: 32 bytes.
  using THeaderBytes = std::array<uint8_t, 32>;

  struct Entry {
    int32_t pageNo = -1;
    uint32_t key = 0;  // the key string's number (KeyNumber)
    bool dirty = false;
    bool used = false;  // touched since the clock hand last passed
    int32_t length = 0;  // bytes of data that are valid and covered by the checksum
    THeaderBytes header{};  // for a dirty entry the checksum is computed at write-back
    std::unique_ptr<uint8_t[]> data;  // the page's data area
  };
  // Writes a dirty entry back; false leaves it dirty.
  using TWriteBack = std::function<bool(Entry&)>;

  // pageDataSize: bytes of a page's data area; budgetBytes: memory for images
  // (a few pages are always kept).
  TPageCache(int32_t pageDataSize, int64_t budgetBytes);
  ~TPageCache();
  TPageCache(const TPageCache&) = delete;
  TPageCache& operator=(const TPageCache&) = delete;

  // Key strings are kept once and entries carry their number: a container
  // works under its own key and a few file keys. Clear forgets them.
  uint32_t KeyNumber(const std::string& key);
  const std::string& KeyString(uint32_t number) const { return keys_[number]; }

  // The entry of a page, marked as used; nullptr when absent.
  Entry* Find(int32_t pageNo) {
    if (pageNo < 0 || static_cast<size_t>(pageNo) >= slotOf_.size() || slotOf_[static_cast<size_t>(pageNo)] < 0)
      return nullptr;
    Entry& e = slots_[static_cast<size_t>(slotOf_[static_cast<size_t>(pageNo)])];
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
  void Wipe(Entry& e);
  void Drop(Entry& e);

  int32_t dataSize_;
  size_t capacity_;
  std::vector<Entry> slots_;       // reserved to capacity: entries never move
  std::vector<uint32_t> free_;     // slots of dropped entries
  size_t hand_ = 0;                // the clock hand
  std::vector<int32_t> slotOf_;    // page number -> slot, -1 none
  std::vector<std::string> keys_;  // by key number
};

}  // namespace gl::edb
