// TFreeSpaceManager: which pages of the container are free, handing pages out
// and taking them back, growing and trimming the container file.
//
// Map pages (page kinds PFS 4, GAM 2, SGAM 3; encryption 0; checksum XOR-32;
// next-page field -1). Their data area holds one bitmap slice; bit i is bit
// (i mod 8), least significant first, of byte i div 8.
//
//   PFS page k   at F + k*s, s = extents per PFS page * E; PFS bytes of data:
//                bit i = page (k * extents per PFS page * E + i + F); 1 = free
//   GAM page k   at F + 1 + k*t, t = extents per GAM page * E; GAM bytes:
//                bit j = extent (k * extents per GAM page + j) wholly free
//   SGAM page k  right after its GAM page; bit j = extent mixed (some pages
//                used, others free for anyone)
//
// F = first extent page (1), E = pages per extent, D = page data size:
// PFS bytes = (8D - 8D mod E) / 8, extents per PFS page = 8 * PFS bytes / E,
// GAM bytes = (8D - 8D mod extents per PFS page) / 8, extents per GAM page =
// 8 * GAM bytes. dfmNormal: 4064 / 4064 / 4064 / 32 512.
//
// Example: a new dfmNormal container after its first allocation has PFS page
// 1 (first data byte 0xF0: pages 1..4 used, 5..8 free), GAM page 2 (first
// byte 0xFE: extent 0 not free) and SGAM page 3 (first byte 0x01: extent 0
// mixed).
#pragma once

#include <cstdint>
#include <vector>

#include "edb/container/page_file.h"

namespace gl::edb {

class TFreeSpaceManager {
 public:
  explicit TFreeSpaceManager(TPageFileManager& pages);

  // Pages taken, in the order taken; false when the file could not grow.
  bool GetPages(int32_t count, int32_t hint, bool uniform, std::vector<int32_t>* result);
  void FreePages(std::vector<int32_t> pages);
  void SavePFS(const std::vector<char>& changed);
  void SaveGAM(const std::vector<char>& changed);

  // Geometry and state, for the checker and the tests.
  int32_t PFSBytes() const { return pfsBytes_; }
  int32_t GAMBytes() const { return gamBytes_; }
  int32_t ExtentsPerPFS() const { return extentsPerPFS_; }
  int32_t ExtentsPerGAM() const { return extentsPerGAM_; }
  int64_t ExtentCount() const { return extentCount_; }
  int64_t FreeExtents() const { return freeExtents_; }
  int64_t MixedExtents() const { return mixedExtents_; }
  const std::vector<int32_t>& PFSPageMap() const { return pfsPageMap_; }
  const std::vector<int32_t>& GAMPageMap() const { return gamPageMap_; }
  bool PageFree(int64_t page) const;  // PFS bit of a page >= F
  bool GAMBit(int64_t extent) const { return Bit(gam_, extent); }
  bool SGAMBit(int64_t extent) const { return Bit(sgam_, extent); }

  // Map geometry of a page layout, as above.
  struct Geometry {
    int32_t pfsBytes, extentsPerPFS, gamBytes, extentsPerGAM;
  };
  static Geometry ComputeGeometry(int32_t dataSize, int32_t extentPageCount);

 private:
  static bool Bit(const std::vector<uint8_t>& map, int64_t i) { return (map[i >> 3] >> (i & 7)) & 1; }
  static void SetBit(std::vector<uint8_t>& map, int64_t i, bool v) {
    if (v) map[i >> 3] |= static_cast<uint8_t>(1u << (i & 7));
    else map[i >> 3] &= static_cast<uint8_t>(~(1u << (i & 7)));
  }
  void LoadPFS();
  void LoadGAM();
  void TakeFromExtent(int64_t j, int32_t count, bool uniform, std::vector<int32_t>* result);
  int64_t AddExtents(int64_t missing, bool uniform);
  void WriteMapPage(int32_t pageNo, TPageKind kind, const uint8_t* bytes, int32_t length);

  TPageFileManager& pm_;
  int32_t F_, E_, D_;
  int32_t pfsBytes_, extentsPerPFS_, gamBytes_, extentsPerGAM_;
  std::vector<uint8_t> pfs_, gam_, sgam_;
  std::vector<int32_t> pfsPageMap_, gamPageMap_;
  std::vector<char> pfsChanged_, gamChanged_;
  int64_t extentCount_ = 0;
  int64_t freeExtents_ = 0;
  int64_t mixedExtents_ = 0;
};

}  // namespace gl::edb
