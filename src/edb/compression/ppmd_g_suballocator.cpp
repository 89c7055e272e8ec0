#include "edb/compression/ppmd_g_suballocator.h"

#include <sys/mman.h>

#include <new>

namespace gl::edb::ppmd {

SubAllocator::SubAllocator(uint32_t memoryMb) {
  const uint64_t bytes = static_cast<uint64_t>(memoryMb) << 20;
  units_ = static_cast<uint32_t>(bytes / kUnitSize);
  // The arena is mapped directly: its pages cost nothing until the model reaches them
  // (a short chunk touches a few kilobytes of its 20 or 50 MB), and sanitizer builds
  // do not poison and unpoison the whole arena for every chunk.
  arenaBytes_ = (static_cast<size_t>(units_) + 1) * kUnitSize;
  void* arena = mmap(nullptr, arenaBytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (arena == MAP_FAILED) throw std::bad_alloc();
  base_ = static_cast<uint8_t*>(arena);
#ifdef MADV_HUGEPAGE
  // Large pages where the system allows them: a model that grows through the arena then
  // takes few page faults and TLB misses. Only a hint; the coding does not depend on it.
  madvise(arena, arenaBytes_, MADV_HUGEPAGE);
#endif
  Reset();
}

SubAllocator::~SubAllocator() { munmap(base_, arenaBytes_); }

void SubAllocator::Reset() {
  for (auto& head : freeList_) head = 0;
  reserveReleased_ = false;
  loUnit_ = (kReserveUnits + 1) * kUnitSize;
  hiUnit_ = (units_ + 1) * kUnitSize;
}

uint32_t SubAllocator::AllocUnitsRare(int indx) {
  if (!reserveReleased_) {
    reserveReleased_ = true;
    for (uint32_t k = 0; k < kReserveUnits; k += kMaxBlockUnits) {
      InsertNode((k + 1) * kUnitSize, kIndexCount - 1);
    }
  }
  // The search starts one class above the request and does not look at the gap again.
  int i = indx;
  do {
    if (++i == kIndexCount) return 0;
  } while (!freeList_[i]);
  const uint32_t block = RemoveNode(i);
  SplitBlock(block, i, indx);
  return block;
}

void SubAllocator::SplitBlock(uint32_t block, int oldIndx, int newIndx) {
  int diff = Indx2Units(oldIndx) - Indx2Units(newIndx);
  uint32_t rest = block + static_cast<uint32_t>(Indx2Units(newIndx)) * kUnitSize;
  int k = Units2Indx(diff);
  if (Indx2Units(k) != diff) {
    --k;
    InsertNode(rest, k);
    rest += static_cast<uint32_t>(Indx2Units(k)) * kUnitSize;
    diff -= Indx2Units(k);
  }
  InsertNode(rest, Units2Indx(diff));
}

uint32_t SubAllocator::ShrinkUnits(uint32_t block, int oldUnits, int newUnits) {
  const int i0 = Units2Indx(oldUnits), i1 = Units2Indx(newUnits);
  if (i0 == i1) return block;
  if (freeList_[i1]) {
    const uint32_t moved = RemoveNode(i1);
    std::memcpy(base_ + moved, base_ + block, static_cast<size_t>(newUnits) * kUnitSize);
    InsertNode(block, i0);
    return moved;
  }
  SplitBlock(block, i0, i1);
  return block;
}

}  // namespace gl::edb::ppmd
