// PPMd variant G: the memory arena and its suballocator (shared/notes/ppmd-g.md, section 4).
//
// The model lives in one arena of memory * 2^20 bytes cut into 12-byte units. When the
// arena runs out the model restarts, and a restart changes every coded byte after it, so
// the arena is accounted for exactly as the original: the same size classes, the same
// free lists, the same 128 x 128-unit reserve and the same order of tries. Addresses never
// influence the coding; only whether an allocation succeeds does.
//
// Layout of the arena held here (byte offsets are the model's 32-bit "pointers"):
//
//   | Offset          | Size           | Content                                      |
//   |-----------------|----------------|----------------------------------------------|
//   | 0               | 12             | unused, so that offset 0 can mean "nothing"  |
//   | 12              | 16384 * 12     | reserve: 128 blocks of 128 units             |
//   | 12 + 16384 * 12 | (U - 16384)*12 | the gap between LoUnit (up) and HiUnit (down)|
//
// with U = floor(memory * 2^20 / 12) units: 1 747 626 for 20 MB, 4 369 066 for 50 MB.
// Each SubAllocator maps its own arena (one per chunk) and unmaps it when it goes away.
// Unit k starts at byte offset 12 * (k + 1). A free block keeps the offset of the next
// free block of its class in its first four bytes.
#pragma once

#include <cstdint>
#include <cstring>

namespace gl::edb::ppmd {

inline constexpr uint32_t kUnitSize = 12;
inline constexpr int kIndexCount = 38;     // size classes
inline constexpr int kMaxBlockUnits = 128;  // largest class
inline constexpr uint32_t kReserveUnits = 128 * 128;

// Class sizes in units: 1-4, 6-12 by 2, 15-24 by 3, 28-128 by 4.
struct UnitTables {
  uint8_t indx2Units[kIndexCount];
  uint8_t units2Indx[kMaxBlockUnits];
};

constexpr UnitTables MakeUnitTables() {
  UnitTables t{};
  int k = 1, i = 0;
  for (; i < 4; ++i, k += 1) t.indx2Units[i] = static_cast<uint8_t>(k);
  for (++k; i < 8; ++i, k += 2) t.indx2Units[i] = static_cast<uint8_t>(k);
  for (++k; i < 12; ++i, k += 3) t.indx2Units[i] = static_cast<uint8_t>(k);
  for (++k; i < kIndexCount; ++i, k += 4) t.indx2Units[i] = static_cast<uint8_t>(k);
  for (int n = 0, c = 0; n < kMaxBlockUnits; ++n) {
    if (t.indx2Units[c] < n + 1) ++c;
    t.units2Indx[n] = static_cast<uint8_t>(c);
  }
  return t;
}

inline constexpr UnitTables kUnitTables = MakeUnitTables();
static_assert(kUnitTables.indx2Units[4] == 6 && kUnitTables.indx2Units[8] == 15 &&
              kUnitTables.indx2Units[12] == 28 && kUnitTables.indx2Units[kIndexCount - 1] == 128);
static_assert(kUnitTables.units2Indx[0] == 0 && kUnitTables.units2Indx[4] == 4 &&
              kUnitTables.units2Indx[127] == kIndexCount - 1);

inline int Units2Indx(int units) { return kUnitTables.units2Indx[units - 1]; }
inline int Indx2Units(int indx) { return kUnitTables.indx2Units[indx]; }

class SubAllocator {
 public:
  // Maps the arena (memoryMb * 2^20 bytes, plus the unused first unit). Throws
  // std::bad_alloc when the memory cannot be had.
  explicit SubAllocator(uint32_t memoryMb);
  ~SubAllocator();
  SubAllocator(const SubAllocator&) = delete;
  SubAllocator& operator=(const SubAllocator&) = delete;

  // Section 4.2: empty free lists, the reserve held back, the whole rest as the gap.
  void Reset();

  uint8_t* Base() const { return base_; }
  uint32_t UnitCount() const { return units_; }

  // A context (1 unit): the unit below HiUnit while the gap is not empty, else a
  // 1-unit allocation from the free lists. Returns 0 on failure.
  uint32_t AllocContext() {
    if (hiUnit_ != loUnit_) return hiUnit_ -= kUnitSize;
    if (freeList_[0]) return RemoveNode(0);
    return AllocUnitsRare(0);
  }

  // A block of units (1..128): free list, then the gap at LoUnit, then the rare path.
  // Returns 0 on failure.
  uint32_t AllocUnits(int units) {
    const int indx = Units2Indx(units);
    if (freeList_[indx]) return RemoveNode(indx);
    const uint32_t bytes = static_cast<uint32_t>(Indx2Units(indx)) * kUnitSize;
    if (hiUnit_ - loUnit_ >= bytes) {
      const uint32_t block = loUnit_;
      loUnit_ += bytes;
      return block;
    }
    return AllocUnitsRare(indx);
  }

  // Grows a block of oldUnits units by one. Returns the (possibly moved) block or 0.
  uint32_t ExpandUnits(uint32_t block, int oldUnits) {
    const int i0 = Units2Indx(oldUnits), i1 = Units2Indx(oldUnits + 1);
    if (i0 == i1) return block;
    const uint32_t moved = AllocUnits(oldUnits + 1);
    if (moved) {
      std::memcpy(base_ + moved, base_ + block, static_cast<size_t>(oldUnits) * kUnitSize);
      InsertNode(block, i0);
    }
    return moved;
  }

  // Shrinks a block from oldUnits to newUnits units; never fails.
  uint32_t ShrinkUnits(uint32_t block, int oldUnits, int newUnits);

  void FreeUnits(uint32_t block, int units) { InsertNode(block, Units2Indx(units)); }

 private:
  uint32_t AllocUnitsRare(int indx);
  void SplitBlock(uint32_t block, int oldIndx, int newIndx);

  void InsertNode(uint32_t block, int indx) {
    std::memcpy(base_ + block, &freeList_[indx], sizeof(uint32_t));
    freeList_[indx] = block;
  }
  uint32_t RemoveNode(int indx) {
    const uint32_t block = freeList_[indx];
    std::memcpy(&freeList_[indx], base_ + block, sizeof(uint32_t));
    return block;
  }

  uint8_t* base_ = nullptr;  // the arena, mapped for this object
  size_t arenaBytes_ = 0;
  uint32_t units_ = 0;     // U
  uint32_t loUnit_ = 0;    // byte offset, moves up
  uint32_t hiUnit_ = 0;    // byte offset, moves down
  bool reserveReleased_ = false;
  uint32_t freeList_[kIndexCount] = {};
};

}  // namespace gl::edb::ppmd
