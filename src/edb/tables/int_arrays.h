// Growable int32 containers the table engine builds its structures from.
//
// TIntArray grows in steps: when the count must exceed the capacity, the
// increment doubles (up to the maximum increment) and the capacity grows by
// it, or to the requested count when that is larger. When the count falls
// and the spare room exceeds the shrink increment (which doubles the same
// way), the capacity is cut to the count; a count of 0 frees the storage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace gl::edb {

class TIntArray {
 public:
  explicit TIntArray(int32_t initialCount = 0, int32_t maxIncrement = 10000, int32_t initialIncrement = 1000);

  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  int32_t Capacity() const { return capacity_; }
  void SetCount(int32_t count);
  int32_t operator[](int32_t i) const { return items_[static_cast<size_t>(i)]; }
  int32_t& operator[](int32_t i) { return items_[static_cast<size_t>(i)]; }
  const int32_t* Data() const { return items_.data(); }

  void Append(int32_t value);
  void Insert(int32_t position, int32_t value);
  void Delete(int32_t position);
  // Moves the entry at `from` so that it stands just before the entry that was
  // at `to` (position to - 1 when to > from); neighbours are swapped.
  void Move(int32_t from, int32_t to);
  void CopyFrom(const TIntArray& other);
  bool Contains(int32_t value) const;
  int32_t IndexOf(int32_t value) const;  // -1 when absent

 private:
  void Reserve(int32_t count);
  void MaybeShrink();

  std::vector<int32_t> items_;
  int32_t capacity_ = 0;
  int32_t maxIncrement_;
  int32_t growIncrement_;
  int32_t shrinkIncrement_;
  int32_t initialIncrement_;
};

// Ascending int32 keys, each with an int32 value.
class TSortedIntArray {
 public:
  explicit TSortedIntArray(int32_t maxIncrement = 10000, int32_t initialIncrement = 1000)
      : keys_(0, maxIncrement, initialIncrement), values_(0, maxIncrement, initialIncrement) {}

  int32_t Count() const { return keys_.Count(); }
  int32_t Key(int32_t i) const { return keys_[i]; }
  int32_t Value(int32_t i) const { return values_[i]; }
  void SetValue(int32_t i, int32_t value) { values_[i] = value; }

  // Position of key, or where it would be inserted; *found tells which.
  int32_t FindPosition(int32_t key, bool* found) const;
  bool FindKey(int32_t key) const;
  int32_t FindValue(int32_t key) const;  // -1 when absent
  // Inserts key in order (a present key gets the new value).
  void InsertSorted(int32_t key, int32_t value);
  void Delete(int32_t key);
  void Clear();

 private:
  TIntArray keys_;
  TIntArray values_;
};

// A fixed-size set of bits.
class TBitsArray {
 public:
  explicit TBitsArray(int32_t size = 0) { Resize(size); }
  int32_t Size() const { return size_; }
  void Resize(int32_t size);
  void Set(int32_t i, bool value = true);
  bool Test(int32_t i) const { return (words_[static_cast<size_t>(i) >> 6] >> (i & 63)) & 1u; }
  void ClearAll();
  void SetAll();
  void And(const TBitsArray& other);
  void Or(const TBitsArray& other);
  int32_t CountSet() const;

 private:
  int32_t size_ = 0;
  std::vector<uint64_t> words_;
};

}  // namespace gl::edb
