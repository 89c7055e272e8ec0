/*
 * Implements three containers: a growable int32 array, a sorted key/value array built on two
 * parallel TIntArrays, and a fixed-size bit set stored in 64-bit words. TIntArray keeps capacity_
 * as its own bookkeeping next to the std::vector; Reserve and MaybeShrink update it and only hint
 * the vector through reserve and shrink_to_fit. Every TSortedIntArray operation starts from
 * FindPosition's binary search, then inserts or deletes at that position in keys_ and values_
 * together, so key i and value i stay paired and keys stay ascending.
 */
#include "edb/tables/int_arrays.h"

#include <algorithm>
#include <bit>
#include <stdexcept>
#include <string>

namespace gl::edb {

// Increments are raised to at least 1 so the doubling in Reserve and MaybeShrink always moves; a
// negative initial count becomes 0.
TIntArray::TIntArray(int32_t initialCount, int32_t maxIncrement, int32_t initialIncrement)
    : maxIncrement_(std::max(1, maxIncrement)),
      growIncrement_(std::max(1, initialIncrement)),
      shrinkIncrement_(std::max(1, initialIncrement)),
      initialIncrement_(std::max(1, initialIncrement)) {
  SetCount(std::max(0, initialCount));
}

void TIntArray::Reserve(int32_t count) {
  if (count <= capacity_) return;
  // The increment doubles before it is used: with defaults 1000 and 10000, successive growths add
  // 2000, 4000, 8000, then 10000 each time; from capacity 0 a request for 1 gives max(0 + 2000, 1)
  // = 2000.
  growIncrement_ = std::min(growIncrement_ * 2, maxIncrement_);
  capacity_ = std::max(capacity_ + growIncrement_, count);
  items_.reserve(static_cast<size_t>(capacity_));
}

void TIntArray::MaybeShrink() {
  // Emptying frees the storage by swapping with an empty vector and restarts both increments from
  // the initial one.
  if (items_.empty()) {
    std::vector<int32_t>().swap(items_);
    capacity_ = 0;
    growIncrement_ = shrinkIncrement_ = initialIncrement_;
    return;
  }
  // Each shrinking call doubles the shrink increment first. Example: capacity 2000, count 500,
  // increment 1000 -> 2000; spare 1500 is not above 2000, so nothing is cut.
  shrinkIncrement_ = std::min(shrinkIncrement_ * 2, maxIncrement_);
  if (capacity_ - Count() > shrinkIncrement_) {
    items_.shrink_to_fit();
    capacity_ = Count();
  }
}

void TIntArray::SetCount(int32_t count) {
  if (count < 0) throw std::invalid_argument("TIntArray.SetCount - negative count");
  if (count > Count()) {
    Reserve(count);
    // New entries are filled with 0.
    items_.resize(static_cast<size_t>(count), 0);
  } else if (count < Count()) {
    items_.resize(static_cast<size_t>(count));
    MaybeShrink();
  }
}

void TIntArray::Append(int32_t value) {
  Reserve(Count() + 1);
  items_.push_back(value);
}

void TIntArray::Insert(int32_t position, int32_t value) {
  if (position < 0 || position > Count()) throw std::out_of_range("TIntArray.Insert - index out of range");
  Reserve(Count() + 1);
  items_.insert(items_.begin() + position, value);
}

void TIntArray::Delete(int32_t position) {
  if (position < 0 || position >= Count()) throw std::out_of_range("TIntArray.Delete - index out of range");
  items_.erase(items_.begin() + position);
  MaybeShrink();
}

void TIntArray::Move(int32_t from, int32_t to) {
  if (from == to) return;
  if (from < 0 || from >= Count() || to < 0 || to >= Count()) throw std::out_of_range("TIntArray.Move - index out of range");
  // Neighbours are swapped, so Move(0, 1) leaves the entry at 1, not at to - 1.
  if (from + 1 == to || to + 1 == from) {
    std::swap(items_[static_cast<size_t>(from)], items_[static_cast<size_t>(to)]);
    return;
  }
  auto f = items_.begin() + from;
  auto t = items_.begin() + to;
  // Example [a,b,c,d]: Move(0,3) gives [b,c,a,d]; Move(3,0) gives [d,a,b,c].
  if (from < to)
    std::rotate(f, f + 1, t);  // lands at to - 1, just before the entry that was at `to`
  else
    std::rotate(t, f, f + 1);
}

void TIntArray::CopyFrom(const TIntArray& other) {
  SetCount(0);
  Reserve(other.Count());
  items_ = other.items_;
  // capacity_ is kept at least the copied count.
  capacity_ = std::max(capacity_, Count());
}

bool TIntArray::Contains(int32_t value) const { return IndexOf(value) >= 0; }

int32_t TIntArray::IndexOf(int32_t value) const {
  auto it = std::find(items_.begin(), items_.end(), value);
  return it == items_.end() ? -1 : static_cast<int32_t>(it - items_.begin());
}

// Lower-bound search: the first position whose key is not less than key. Example keys [2,5,9], key
// 6: mid 1 (5 < 6) sets lo 2, mid 2 (9) sets hi 2; returns 2 with found false.
int32_t TSortedIntArray::FindPosition(int32_t key, bool* found) const {
  int32_t lo = 0, hi = keys_.Count();
  const int32_t* k = keys_.Data();
  while (lo < hi) {
    int32_t mid = lo + (hi - lo) / 2;
    if (k[mid] < key)
      lo = mid + 1;
    else
      hi = mid;
  }
  if (found) *found = lo < keys_.Count() && k[lo] == key;
  return lo;
}

bool TSortedIntArray::FindKey(int32_t key) const {
  bool found;
  FindPosition(key, &found);
  return found;
}

int32_t TSortedIntArray::FindValue(int32_t key) const {
  bool found;
  int32_t pos = FindPosition(key, &found);
  return found ? values_[pos] : -1;
}

void TSortedIntArray::InsertSorted(int32_t key, int32_t value) {
  bool found;
  int32_t pos = FindPosition(key, &found);
  if (found) {
    values_[pos] = value;
    return;
  }
  keys_.Insert(pos, key);
  values_.Insert(pos, value);
}

void TSortedIntArray::Delete(int32_t key) {
  if (keys_.Count() == 0) throw std::runtime_error("TSortedIntArray.Delete - no elements in array!");
  bool found;
  int32_t pos = FindPosition(key, &found);
  if (!found)
    throw std::runtime_error("TSortedIntArray.Delete - element not found, key = " + std::to_string(key) +
                             ", itemCount = " + std::to_string(keys_.Count()));
  keys_.Delete(pos);
  values_.Delete(pos);
}

void TSortedIntArray::Clear() {
  keys_.SetCount(0);
  values_.SetCount(0);
}

void TBitsArray::Resize(int32_t size) {
  size_ = std::max(0, size);
  // Resizing clears every bit.
  words_.assign((static_cast<size_t>(size_) + 63) / 64, 0);
}

void TBitsArray::Set(int32_t i, bool value) {
  // Bit i lives in word i / 64 at bit i % 64.
  uint64_t& w = words_[static_cast<size_t>(i) >> 6];
  uint64_t bit = uint64_t{1} << (i & 63);
  w = value ? (w | bit) : (w & ~bit);
}

void TBitsArray::ClearAll() { std::fill(words_.begin(), words_.end(), 0); }

void TBitsArray::SetAll() {
  std::fill(words_.begin(), words_.end(), ~uint64_t{0});
  // Bits past size_ in the last word are cleared so CountSet counts only real bits; size 70 keeps
  // the low 6 bits of word 1.
  if (size_ % 64 && !words_.empty()) words_.back() &= (uint64_t{1} << (size_ % 64)) - 1;
}

void TBitsArray::And(const TBitsArray& other) {
  // Words that other does not have are cleared.
  for (size_t i = 0; i < words_.size(); ++i) words_[i] &= i < other.words_.size() ? other.words_[i] : 0;
}

void TBitsArray::Or(const TBitsArray& other) {
  for (size_t i = 0; i < words_.size() && i < other.words_.size(); ++i) words_[i] |= other.words_[i];
  // Masked again because other may be longer than this set.
  if (size_ % 64 && !words_.empty()) words_.back() &= (uint64_t{1} << (size_ % 64)) - 1;
}

int32_t TBitsArray::CountSet() const {
  int32_t n = 0;
  for (uint64_t w : words_) n += std::popcount(w);
  return n;
}

}  // namespace gl::edb
