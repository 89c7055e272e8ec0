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
  e.pageNo = -1;
  e.dirty = false;
  e.used = false;
  e.length = 0;
}

void TPageCache::Drop(uint32_t slot) {
  Entry& e = *slots_[slot];
  map_.erase(e.pageNo);
  Wipe(e);
  free_.push_back(slot);
}

TPageCache::Entry* TPageCache::Slot(int32_t pageNo, const TWriteBack& writeBack) {
  if (Entry* e = Find(pageNo)) return e;
  uint32_t slot;
  if (!free_.empty()) {
    slot = free_.back();
    free_.pop_back();
  } else if (slots_.size() < capacity_) {
    slot = static_cast<uint32_t>(slots_.size());
    slots_.push_back(std::make_unique<Entry>());
    slots_.back()->data.resize(static_cast<size_t>(dataSize_));
  } else {
    // Second chance: pass over used entries, clearing their flag, and take
    // the first one not used since the hand last came by.
    for (;;) {
      Entry& e = *slots_[hand_];
      if (!e.used) break;
      e.used = false;
      hand_ = (hand_ + 1) % slots_.size();
    }
    slot = static_cast<uint32_t>(hand_);
    hand_ = (hand_ + 1) % slots_.size();
    Entry& victim = *slots_[slot];
    if (victim.dirty && !writeBack(victim)) return nullptr;
    map_.erase(victim.pageNo);
    Wipe(victim);
  }
  Entry& e = *slots_[slot];
  e.pageNo = pageNo;
  e.used = true;
  map_.emplace(pageNo, slot);
  highest_ = std::max(highest_, pageNo);
  return &e;
}

void TPageCache::Erase(int32_t pageNo) {
  auto it = map_.find(pageNo);
  if (it != map_.end()) Drop(it->second);
}

void TPageCache::EraseFrom(int32_t firstPageNo) {
  if (firstPageNo > highest_) return;
  for (uint32_t s = 0; s < slots_.size(); ++s)
    if (slots_[s]->pageNo >= firstPageNo) Drop(s);
  highest_ = firstPageNo - 1;
}

std::vector<TPageCache::Entry*> TPageCache::DirtyEntries() {
  std::vector<Entry*> out;
  for (auto& e : slots_)
    if (e->dirty) out.push_back(e.get());
  std::sort(out.begin(), out.end(), [](const Entry* a, const Entry* b) { return a->pageNo < b->pageNo; });
  return out;
}

void TPageCache::Clear() {
  for (auto& e : slots_) Wipe(*e);
  slots_.clear();
  free_.clear();
  map_.clear();
  hand_ = 0;
  highest_ = -1;
}

}  // namespace gl::edb
