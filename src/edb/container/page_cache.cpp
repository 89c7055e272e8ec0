/*
 * Holds page images in a slot array that never grows past its capacity; slotOf_ maps a page number
 * to a slot. A new page reuses a dropped slot first, then adds a slot while under capacity, and
 * only then evicts an entry with the clock hand. An evicted dirty entry goes first to the caller's
 * write-back. Image buffers are allocated once per slot and reused. Wipe zeroes an image whenever
 * its entry is dropped or evicted, and Clear zeroes the key strings as well.
 */
#include "edb/container/page_cache.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace gl::edb {
namespace {

constexpr size_t kMinPages = 8;

}  // namespace

// Each image costs its data size plus 128 bytes of bookkeeping, and at least 8 slots are kept.
// Example: data size 4064 and a 1 MiB budget give 1048576 / 4192 = 250 slots; a negative budget
// gives 8.
TPageCache::TPageCache(int32_t pageDataSize, int64_t budgetBytes) : dataSize_(std::max<int32_t>(pageDataSize, 0)) {
  const int64_t perPage = static_cast<int64_t>(dataSize_) + 128;
  capacity_ = std::max<size_t>(kMinPages, static_cast<size_t>(std::max<int64_t>(budgetBytes, 0) / perPage));
  slots_.reserve(capacity_);
}

TPageCache::~TPageCache() { Clear(); }

// A linear search is used; a key's number is its position in keys_, which stays the same until
// Clear.
uint32_t TPageCache::KeyNumber(const std::string& key) {
  for (size_t i = 0; i < keys_.size(); ++i)
    if (keys_[i] == key) return static_cast<uint32_t>(i);
  keys_.push_back(key);
  return static_cast<uint32_t>(keys_.size() - 1);
}

void TPageCache::Wipe(Entry& e) {
  // Images are secrets of an encrypted container.
  if (e.data) std::memset(e.data.get(), 0, static_cast<size_t>(dataSize_));
  e.pageNo = -1;
  e.dirty = false;
  e.used = false;
  e.length = 0;
}

void TPageCache::Drop(Entry& e) {
  slotOf_[static_cast<size_t>(e.pageNo)] = -1;
  Wipe(e);
  // The slot number is worked out from the entry's address within slots_.
  free_.push_back(static_cast<uint32_t>(&e - slots_.data()));
}

TPageCache::Entry* TPageCache::Slot(int32_t pageNo, const TWriteBack& writeBack) {
  if (pageNo < 0) throw std::invalid_argument("TPageCache.Slot - negative page number");
  if (Entry* e = Find(pageNo)) return e;
  uint32_t slot;
  if (!free_.empty()) {
    slot = free_.back();
    free_.pop_back();
  } else if (slots_.size() < capacity_) {
    slot = static_cast<uint32_t>(slots_.size());
    slots_.emplace_back();
    slots_.back().data = std::make_unique<uint8_t[]>(static_cast<size_t>(dataSize_));
  } else {
    // Second chance: pass over used entries, clearing their flag, and take
    // the first one not used since the hand last came by.
    while (slots_[hand_].used) {
      slots_[hand_].used = false;
      hand_ = (hand_ + 1) % slots_.size();
    }
    slot = static_cast<uint32_t>(hand_);
    hand_ = (hand_ + 1) % slots_.size();
    Entry& victim = slots_[slot];
    // When write-back fails, the victim stays cached and dirty, and no entry is handed out.
    if (victim.dirty && !writeBack(victim)) return nullptr;
    slotOf_[static_cast<size_t>(victim.pageNo)] = -1;
    Wipe(victim);
  }
  if (static_cast<size_t>(pageNo) >= slotOf_.size())
    slotOf_.resize(std::max(static_cast<size_t>(pageNo) + 1, slotOf_.size() * 2), -1);
  slotOf_[static_cast<size_t>(pageNo)] = static_cast<int32_t>(slot);
  Entry& e = slots_[slot];
  e.pageNo = pageNo;
  e.used = true;
  return &e;
}

void TPageCache::Erase(int32_t pageNo) {
  if (Entry* e = Find(pageNo)) Drop(*e);
}

void TPageCache::EraseFrom(int32_t firstPageNo) {
  const size_t from = static_cast<size_t>(std::max(firstPageNo, 0));
  for (size_t p = from; p < slotOf_.size(); ++p)
    if (slotOf_[p] >= 0) Drop(slots_[static_cast<size_t>(slotOf_[p])]);
  // The table shrinks to the cut point, so later lookups at or above it miss at once.
  if (from < slotOf_.size()) slotOf_.resize(from);
}

std::vector<TPageCache::Entry*> TPageCache::DirtyEntries() {
  std::vector<Entry*> out;
  for (Entry& e : slots_)
    if (e.dirty) out.push_back(&e);
  std::sort(out.begin(), out.end(), [](const Entry* a, const Entry* b) { return a->pageNo < b->pageNo; });
  return out;
}

void TPageCache::Clear() {
  for (Entry& e : slots_) Wipe(e);
  for (std::string& k : keys_) std::fill(k.begin(), k.end(), '\0');
  keys_.clear();
  slots_.clear();
  free_.clear();
  slotOf_.clear();
  hand_ = 0;
}

}  // namespace gl::edb
