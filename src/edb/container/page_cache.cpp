#include "edb/container/page_cache.h"

#include <algorithm>

namespace gl::edb {
namespace {

constexpr size_t kMinPages = 8;

}  // namespace

TPageCache::TPageCache(int32_t pageDataSize, int64_t budgetBytes) : dataSize_(std::max<int32_t>(pageDataSize, 0)) {
  const int64_t perPage = static_cast<int64_t>(dataSize_) + 128;
  capacity_ = std::max<size_t>(kMinPages, static_cast<size_t>(std::max<int64_t>(budgetBytes, 0) / perPage));
}

TPageCache::~TPageCache() { Clear(); }

void TPageCache::Wipe(Entry& e) {
  // Images and key strings are secrets of an encrypted container.
  std::fill(e.data.begin(), e.data.end(), uint8_t{0});
  std::fill(e.key.begin(), e.key.end(), '\0');
  e.dirty = false;
  e.length = 0;
}

void TPageCache::Drop(List::iterator e) {
  map_.erase(e->pageNo);
  Wipe(*e);
  lru_.erase(e);
}

TPageCache::Entry* TPageCache::Find(int32_t pageNo) {
  auto it = map_.find(pageNo);
  if (it == map_.end()) return nullptr;
  lru_.splice(lru_.begin(), lru_, it->second);
  return &*it->second;
}

TPageCache::Entry* TPageCache::Slot(int32_t pageNo, const TWriteBack& writeBack) {
  if (Entry* e = Find(pageNo)) return e;
  List::iterator e;
  if (map_.size() >= capacity_) {
    // Reuse the least recent entry's buffers for the new page.
    e = std::prev(lru_.end());
    if (e->dirty && !writeBack(*e)) return nullptr;
    map_.erase(e->pageNo);
    Wipe(*e);
    lru_.splice(lru_.begin(), lru_, e);
  } else {
    lru_.emplace_front();
    e = lru_.begin();
    e->data.resize(static_cast<size_t>(dataSize_));
  }
  e->pageNo = pageNo;
  map_.emplace(pageNo, e);
  highest_ = std::max(highest_, pageNo);
  return &*e;
}

void TPageCache::Erase(int32_t pageNo) {
  auto it = map_.find(pageNo);
  if (it != map_.end()) Drop(it->second);
}

void TPageCache::EraseFrom(int32_t firstPageNo) {
  if (firstPageNo > highest_) return;
  for (auto it = lru_.begin(); it != lru_.end();) {
    auto next = std::next(it);
    if (it->pageNo >= firstPageNo) Drop(it);
    it = next;
  }
  highest_ = firstPageNo - 1;
}

std::vector<TPageCache::Entry*> TPageCache::DirtyEntries() {
  std::vector<Entry*> out;
  for (Entry& e : lru_)
    if (e.dirty) out.push_back(&e);
  std::sort(out.begin(), out.end(), [](const Entry* a, const Entry* b) { return a->pageNo < b->pageNo; });
  return out;
}

void TPageCache::Clear() {
  for (Entry& e : lru_) Wipe(e);
  lru_.clear();
  map_.clear();
  highest_ = -1;
}

}  // namespace gl::edb
