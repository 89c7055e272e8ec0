/*
 * Keeps the free-space bitmaps of the container in memory and writes back the map pages each
 * change touches. PFS has one bit per page at or after F (1 = free), GAM one bit per extent (1 =
 * wholly free) and SGAM one bit per extent (1 = mixed); gam_ and sgam_ use the same index. The
 * constructor loads all three from their map pages. GetPages and FreePages each start by clearing
 * the per-map-page change flags, set bits and flags as they go, and end with SaveGAM then SavePFS.
 * freeExtents_ and mixedExtents_ are running counts adjusted beside the bit changes, so GetPages
 * can skip a scan that cannot succeed.
 */
#include "edb/container/free_space.h"

#include <algorithm>
#include <limits>

#include "edb/core/cfs_error.h"

namespace gl::edb {

TFreeSpaceManager::Geometry TFreeSpaceManager::ComputeGeometry(int32_t dataSize, int32_t extentPageCount) {
  Geometry g{};
  int64_t bits = 8LL * dataSize;
  // Rounding the bit count down to a multiple of E makes every PFS page cover whole extents only.
  g.pfsBytes = static_cast<int32_t>((bits - bits % extentPageCount) / 8);
  g.extentsPerPFS = static_cast<int32_t>(8LL * g.pfsBytes / extentPageCount);
  g.gamBytes = static_cast<int32_t>((bits - bits % g.extentsPerPFS) / 8);
  g.extentsPerGAM = 8 * g.gamBytes;
  return g;
}

TFreeSpaceManager::TFreeSpaceManager(TPageFileManager& pages) : pm_(pages) {
  const auto& h = pm_.Header();
  F_ = h.firstExtentPage;
  E_ = h.extentPageCount;
  D_ = pm_.DataSize();
  Geometry g = ComputeGeometry(D_, E_);
  pfsBytes_ = g.pfsBytes;
  extentsPerPFS_ = g.extentsPerPFS;
  gamBytes_ = g.gamBytes;
  extentsPerGAM_ = g.extentsPerGAM;
  // Only whole extents from page F up to the header's page count are counted. With pageCount 17, F
  // 1 and E 8 that is 2 extents; a trailing partial extent is left out.
  extentCount_ = h.pageCount > F_ ? (static_cast<int64_t>(h.pageCount) - F_) / E_ : 0;
  // The map pages named in the header must cover every extent, or bit lookups for the last extents
  // would fall past the loaded bitmaps.
  if (static_cast<int64_t>(h.pfsPageCount) * extentsPerPFS_ < extentCount_)
    throw ECFSError("TFreeSpaceManager.Create - PFSPageCount * FPageSize < FExtentCount!");
  if (static_cast<int64_t>(h.gamPageCount) * extentsPerGAM_ < extentCount_)
    throw ECFSError("TFreeSpaceManager.Create - GAMPageCount * FPageSize < FExtentCount!");
  LoadPFS();
  LoadGAM();
  // The two counters are rebuilt from the bitmaps and are not read from the header.
  for (int64_t j = 0; j < extentCount_; ++j) {
    if (GAMBit(j)) ++freeExtents_;
    if (SGAMBit(j)) ++mixedExtents_;
  }
}

// A page below F, or past the loaded PFS bits, reports as not free.
bool TFreeSpaceManager::PageFree(int64_t page) const {
  int64_t bit = page - F_;
  if (bit < 0 || bit >= static_cast<int64_t>(pfs_.size()) * 8) return false;
  return Bit(pfs_, bit);
}

void TFreeSpaceManager::LoadPFS() {
  // The bitmap grows page by page, so a count the file cannot back fails on
  // the first missing page instead of allocating for all of them.
  int32_t count = pm_.Header().pfsPageCount;
  int64_t step = static_cast<int64_t>(extentsPerPFS_) * E_;
  std::vector<uint8_t> data(static_cast<size_t>(D_));
  for (int32_t k = 0; k < count; ++k) {
    // PFS page k lies at F + k * step, computed in 64 bits; only the first pfsBytes_ of each data
    // area are appended, so pfs_ is one bitmap in which bit i stands for page F + i.
    int64_t pageNo = F_ + k * step;
    TPageRecord rec;
    rec.data = data.data();
    if (pageNo > std::numeric_limits<int32_t>::max() || !pm_.ReadPage(rec, static_cast<int32_t>(pageNo), false, nullptr, pfsBytes_))
      throw ECFSError("TFreeSpaceManager.LoadPFS - can not load page, pageNo = " + std::to_string(pageNo));
    pfs_.insert(pfs_.end(), data.begin(), data.begin() + pfsBytes_);
    pfsPageMap_.push_back(static_cast<int32_t>(pageNo));
  }
}

// Each GAM page is followed by its SGAM page at the next page number. gamPageMap_ records only the
// GAM page, and SaveGAM writes the SGAM page at that number plus 1.
void TFreeSpaceManager::LoadGAM() {
  int32_t count = pm_.Header().gamPageCount;
  int64_t step = static_cast<int64_t>(extentsPerGAM_) * E_;
  std::vector<uint8_t> data(static_cast<size_t>(D_));
  for (int32_t k = 0; k < count; ++k) {
    int64_t g = F_ + 1 + k * step;
    TPageRecord rec;
    rec.data = data.data();
    // Using >= here keeps g + 1, the SGAM page read below, within the 32-bit range.
    if (g >= std::numeric_limits<int32_t>::max() || !pm_.ReadPage(rec, static_cast<int32_t>(g), false, nullptr, gamBytes_))
      throw ECFSError("TFreeSpaceManager.LoadGAM - can not load page, pageNo = " + std::to_string(g));
    gam_.insert(gam_.end(), data.begin(), data.begin() + gamBytes_);
    if (!pm_.ReadPage(rec, static_cast<int32_t>(g + 1), false, nullptr, gamBytes_))
      throw ECFSError("TFreeSpaceManager.LoadGAM - can not load SGAM page, pageNo = " + std::to_string(g));
    sgam_.insert(sgam_.end(), data.begin(), data.begin() + gamBytes_);
    gamPageMap_.push_back(static_cast<int32_t>(g));
  }
}

// Takes the free pages of extent j in page order until result holds count pages. Example with E 8:
// a wholly free extent 0 and a non-uniform request for 4 pages hands out pages F to F+3. Extent 0
// then gets GAM 0 and SGAM 1, and mixedExtents_ rises by 1. This matches the example bytes of the
// header (0xF0, 0xFE, 0x01).
void TFreeSpaceManager::TakeFromExtent(int64_t j, int32_t count, bool uniform, std::vector<int32_t>* result) {
  int64_t r = j * E_;
  for (int64_t b = r; b < r + E_ && static_cast<int32_t>(result->size()) < count; ++b) {
    if (!Bit(pfs_, b)) continue;
    pfsChanged_[j / extentsPerPFS_] = 1;
    SetBit(pfs_, b, false);
    result->push_back(static_cast<int32_t>(b + F_));
    // The extent stops being wholly free only when its first page is the one taken. A uniform
    // request marks the extent as its own (not mixed); any other request marks it mixed.
    if (b == r) {
      // The free count drops only when the extent had been counted as free, that is, GAM set and
      // SGAM clear.
      if (freeExtents_ > 0 && GAMBit(j) && !SGAMBit(j)) --freeExtents_;
      SetBit(gam_, j, false);
      if (uniform) {
        SetBit(sgam_, j, false);
      } else {
        SetBit(sgam_, j, true);
        ++mixedExtents_;
      }
      gamChanged_[j / extentsPerGAM_] = 1;
    }
    // Taking the extent's last page marks it full: GAM and SGAM are both cleared, and it leaves
    // the mixed count if it was in it.
    if (b == r + E_ - 1) {
      if (SGAMBit(j)) --mixedExtents_;
      SetBit(gam_, j, false);
      SetBit(sgam_, j, false);
      gamChanged_[j / extentsPerGAM_] = 1;
    }
  }
}

// Appends extents after extentCount_ until the pages gained reach missing. Returns the number of
// extents added, or -1 when page numbers would pass the 32-bit range; in that case extentCount_
// keeps the extents added so far. An extent that needs no map page adds E free pages. Its bits
// already read as free, because new map slices start as PFS 0xFF, GAM 0xFF and SGAM 0x00.
int64_t TFreeSpaceManager::AddExtents(int64_t missing, bool uniform) {
  auto& h = pm_.Header();
  int64_t e0 = extentCount_;
  int64_t added = 0;
  int64_t gained = 0;
  const int64_t pfsStep = static_cast<int64_t>(extentsPerPFS_) * E_;
  const int64_t gamStep = static_cast<int64_t>(extentsPerGAM_) * E_;
  while (gained < missing) {
    int64_t x = e0 + added;
    // Page numbers are 32-bit: a container cannot grow past them.
    if (F_ + (x + 3) * E_ > std::numeric_limits<int32_t>::max()) {
      extentCount_ = e0 + added;
      return -1;
    }
    // A new map page is due when extent x is the first one that the existing PFS or GAM pages do
    // not cover. It is placed at the start of extent x: a PFS page at the extent's first page, a
    // GAM and SGAM pair at the next two.
    bool needPFS = x == static_cast<int64_t>(extentsPerPFS_) * h.pfsPageCount;
    bool needGAM = x == static_cast<int64_t>(extentsPerGAM_) * h.gamPageCount;
    if (!needPFS && !needGAM) {
      gained += E_;
      ++freeExtents_;
      ++added;
      continue;
    }
    if (needPFS) {
      ++h.pfsPageCount;
      pfs_.insert(pfs_.end(), static_cast<size_t>(pfsBytes_), 0xFF);
      pfsPageMap_.push_back(static_cast<int32_t>(pfsPageMap_.empty() ? F_ : pfsPageMap_.back() + pfsStep));
      pfsChanged_.push_back(1);
    }
    if (needGAM) {
      ++h.gamPageCount;
      gam_.insert(gam_.end(), static_cast<size_t>(gamBytes_), 0xFF);
      sgam_.insert(sgam_.end(), static_cast<size_t>(gamBytes_), 0x00);
      gamPageMap_.push_back(static_cast<int32_t>(gamPageMap_.empty() ? F_ + 1 : gamPageMap_.back() + gamStep));
      gamChanged_.push_back(1);
    }
    // sys counts the new map pages and m the extents they occupy. With E 8 and both kinds due, sys
    // is 3 and m is 1; with E 1, m is 3.
    int32_t sys = (needPFS ? 1 : 0) + (needGAM ? 2 : 0);
    int64_t m = (sys + E_ - 1) / E_;
    // Counts that do not match the maps' places (a damaged header) would
    // put bits outside the bitmaps.
    if ((x + m) * E_ > static_cast<int64_t>(pfs_.size()) * 8 || x + m > static_cast<int64_t>(gam_.size()) * 8)
      throw ECFSError("TFreeSpaceManager.AddExtents - map page counts do not match the page count");
    if (needPFS) SetBit(pfs_, x * E_, false);
    if (needGAM) {
      SetBit(pfs_, x * E_ + 1, false);
      SetBit(pfs_, x * E_ + 2, false);
    }
    // Extents wholly taken by map pages are marked full in both GAM and SGAM.
    for (int64_t e = x; e < x + m - 1; ++e) {
      SetBit(gam_, e, false);
      SetBit(sgam_, e, false);
      gamChanged_[e / extentsPerGAM_] = 1;
    }
    int64_t last = x + m - 1;
    SetBit(gam_, last, false);
    // When map pages leave part of the last extent free, that extent is marked mixed. Example with
    // E 8 and sys 3: 5 pages stay free. They count as gained only for non-uniform requests,
    // because a uniform scan takes only extents whose GAM bit is set.
    if (sys % E_ > 0) {
      ++mixedExtents_;
      SetBit(sgam_, last, true);
      if (!uniform) gained += E_ - sys % E_;
    } else {
      SetBit(sgam_, last, false);
    }
    // The pair covering these extents changed too, also when no new GAM
    // page was made: without this the disk keeps GAM 1 over pages in use.
    gamChanged_[last / extentsPerGAM_] = 1;
    added += m;
  }
  extentCount_ = e0 + added;
  return added;
}

// Looks for free pages first in the hint's extent, then scans every extent, and then grows the
// container by new extents. If growing fails, every bit, counter, map list and header map count
// returns to its value from before the call. Only then are the maps saved.
bool TFreeSpaceManager::GetPages(int32_t count, int32_t hint, bool uniform, std::vector<int32_t>* result) {
  result->clear();
  // Only the map pages this call changes are flagged for the saves at the end.
  pfsChanged_.assign(pfsPageMap_.size(), 0);
  gamChanged_.assign(gamPageMap_.size(), 0);
  // A count of zero or less succeeds with an empty result and writes no map page.
  if (count <= 0) return true;

  // What a failed growth must undo.
  struct Undo {
    int64_t freeExtents, mixedExtents, extentCount;
    size_t pfsSize, gamSize, pfsMaps, gamMaps;
    int32_t pfsPageCount, gamPageCount;
    std::vector<std::pair<int64_t, uint8_t>> extentBits;  // extent, GAM | SGAM << 1 before
  } undo{freeExtents_, mixedExtents_, extentCount_, pfs_.size(), gam_.size(), pfsPageMap_.size(), gamPageMap_.size(),
         pm_.Header().pfsPageCount, pm_.Header().gamPageCount, {}};
  // Each extent's GAM and SGAM bits are recorded before pages are taken from it, so rollback can
  // restore them in reverse order.
  auto take = [&](int64_t j) {
    undo.extentBits.emplace_back(j, static_cast<uint8_t>(GAMBit(j) | (SGAMBit(j) << 1)));
    TakeFromExtent(j, count, uniform, result);
  };
  auto rollback = [&]() {
    for (int32_t p : *result) SetBit(pfs_, p - F_, true);
    for (auto it = undo.extentBits.rbegin(); it != undo.extentBits.rend(); ++it) {
      SetBit(gam_, it->first, it->second & 1);
      SetBit(sgam_, it->first, it->second & 2);
    }
    pfs_.resize(undo.pfsSize);
    gam_.resize(undo.gamSize);
    sgam_.resize(undo.gamSize);
    // Extents that were added and are dropped again return to the state of
    // bits beyond the extent count: pages free, GAM 1, SGAM 0.
    for (int64_t j = undo.extentCount; j < extentCount_; ++j) {
      if (j < static_cast<int64_t>(gam_.size()) * 8) {
        SetBit(gam_, j, true);
        SetBit(sgam_, j, false);
      }
      for (int64_t b = j * E_; b < (j + 1) * E_ && b < static_cast<int64_t>(pfs_.size()) * 8; ++b) SetBit(pfs_, b, true);
    }
    pfsPageMap_.resize(undo.pfsMaps);
    gamPageMap_.resize(undo.gamMaps);
    pfsChanged_.assign(pfsPageMap_.size(), 0);
    gamChanged_.assign(gamPageMap_.size(), 0);
    pm_.Header().pfsPageCount = undo.pfsPageCount;
    pm_.Header().gamPageCount = undo.gamPageCount;
    freeExtents_ = undo.freeExtents;
    mixedExtents_ = undo.mixedExtents;
    extentCount_ = undo.extentCount;
    result->clear();
  };
  auto shortOf = [&]() { return static_cast<int32_t>(result->size()) < count; };

  // Example with F 1 and E 8: hint page 9 gives extent 1. An index outside 0 .. extentCount_-1
  // skips this step. The hint extent is searched for free pages whatever its GAM and SGAM bits.
  int64_t h = (static_cast<int64_t>(hint) - F_) / E_;
  int64_t scan = 0;
  if (h >= 0 && h < extentCount_) {
    take(h);
    scan = h;
  }
  // The counters decide whether any candidate extent exists. A uniform request needs a wholly free
  // extent; a non-uniform one can also use a mixed extent.
  if (shortOf() && ((uniform && freeExtents_ > 0) || (!uniform && (mixedExtents_ > 0 || freeExtents_ > 0)))) {
    int64_t j = 0;
    for (; j < extentCount_ && shortOf(); ++j)
      if (GAMBit(j) || (SGAMBit(j) && !uniform)) take(j);
    // scan marks where the scan stopped. After growth the search resumes from there, which still
    // reaches the new extents because they follow all existing ones.
    scan = j;
  }
  if (shortOf()) {
    int64_t n = AddExtents(count - static_cast<int64_t>(result->size()), uniform);
    if (n < 0) {
      rollback();
      return false;
    }
    if (n < 1) throw ECFSError("TFreeSpaceManager.GetPages - AddExtents does not append any extents.");
    // The file is grown by all pages of the new extents before any page in them is handed out; if
    // that fails the call is undone.
    if (!pm_.AddPages(static_cast<int32_t>(n * E_))) {
      rollback();
      return false;
    }
    for (int64_t j = scan; j < extentCount_ && shortOf(); ++j)
      if (GAMBit(j) || (SGAMBit(j) && !uniform)) take(j);
    if (shortOf()) throw ECFSError("TFreeSpaceManager.GetPages - AddExtents appends too small pages.");
  }
  // If the header's page count does not yet reach the highest page handed out, the file is grown
  // to hold it.
  int32_t largest = *std::max_element(result->begin(), result->end());
  if (largest >= pm_.Header().pageCount && !pm_.AddPages(largest - pm_.Header().pageCount + 1)) {
    rollback();
    return false;
  }
  SaveGAM(gamChanged_);
  SavePFS(pfsChanged_);
  return true;
}

// Marks the given pages free, then marks every extent that has become wholly free as free in GAM,
// and saves the maps. Afterwards it cuts the file when the freed pages ended the used part of the
// container. lastUsed is the highest page in use before the call, or 0 when none is in use.
void TFreeSpaceManager::FreePages(std::vector<int32_t> pages) {
  pfsChanged_.assign(pfsPageMap_.size(), 0);
  gamChanged_.assign(gamPageMap_.size(), 0);
  const int64_t bits = extentCount_ * E_;
  int64_t lastUsed = 0;
  // Scans backwards and skips bytes whose eight pages are all free.
  for (int64_t byte = (bits + 7) / 8 - 1; byte >= 0 && lastUsed == 0; --byte) {
    if (pfs_[byte] == 0xFF) continue;
    for (int b = 7; b >= 0; --b) {
      int64_t bit = byte * 8 + b;
      if (bit < bits && !Bit(pfs_, bit)) {
        lastUsed = bit + F_;
        break;
      }
    }
  }
  std::sort(pages.begin(), pages.end(), std::greater<int32_t>());
  // Walking the pages in descending order, every page at or above c moves c just below it, so c
  // ends below a run of freed pages that reaches lastUsed. Example: lastUsed 20 and pages {20, 19,
  // 17} give c 19, then 18; page 17 is below 18, so the file is cut to 19 pages.
  int64_t c = lastUsed;
  std::vector<int64_t> touched;
  for (int32_t p : pages) {
    if (p >= c) c = static_cast<int64_t>(p) - 1;
    // Pages outside F .. pageCount-1 or beyond the extents are skipped, after they have already
    // moved c.
    if (p >= pm_.Header().pageCount || p < F_) continue;
    int64_t bit = p - F_;
    if (bit >= bits) continue;
    SetBit(pfs_, bit, true);
    int64_t j = bit / E_;
    if (touched.empty() || touched.back() != j) touched.push_back(j);
    pfsChanged_[j / extentsPerPFS_] = 1;
  }
  std::sort(touched.begin(), touched.end());
  touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
  // Only an extent whose pages are now all free changes its GAM and SGAM bits; the counters follow
  // that change.
  for (int64_t j : touched) {
    bool allFree = true;
    for (int64_t b = j * E_; b < (j + 1) * E_ && allFree; ++b) allFree = Bit(pfs_, b);
    if (!allFree) continue;
    if (SGAMBit(j)) --mixedExtents_;
    if (!GAMBit(j)) ++freeExtents_;
    SetBit(gam_, j, true);
    SetBit(sgam_, j, false);
    gamChanged_[j / extentsPerGAM_] = 1;
  }
  SaveGAM(gamChanged_);
  SavePFS(pfsChanged_);
  // The file only shrinks: the size is taken only when it is below the current file size.
  if (c < lastUsed) {
    int64_t newSize = (c + 1) * pm_.PageSize();
    if (newSize < pm_.File().GetSize()) pm_.CutFile(newSize);
  }
}

void TFreeSpaceManager::WriteMapPage(int32_t pageNo, TPageKind kind, const uint8_t* bytes, int32_t length) {
  // The bitmap slice is copied first, because the page file encodes a written buffer in place and
  // keeps its own copy of it.
  std::vector<uint8_t> data(bytes, bytes + length);
  TPageRecord rec;
  rec.header.nextPage = -1;
  rec.header.kind = static_cast<uint8_t>(kind);
  rec.data = data.data();
  if (!pm_.WritePage(rec, pageNo, nullptr, length)) {
    if (kind == TPageKind::PFS) throw ECFSError("TFreeSpaceManager.SavePFS - can not save page, pageNo = " + std::to_string(pageNo));
    if (kind == TPageKind::GAM) throw ECFSError("TFreeSpaceManager.SaveGAM - can not save page, pageNo = " + std::to_string(pageNo));
    // This case is the SGAM page; the message names its GAM page, one page earlier.
    throw ECFSError("TFreeSpaceManager.SaveGAM - can not save SGAM page, pageNo = " + std::to_string(pageNo - 1));
  }
}

void TFreeSpaceManager::SavePFS(const std::vector<char>& changed) {
  // The flag list needs exactly one entry per PFS page, otherwise the save throws.
  if (changed.size() != pfsPageMap_.size()) throw ECFSError("TFreeSpaceManager.SavePFS - pages.ItemCount <> PFSPageMap.ItemCount!");
  for (size_t k = 0; k < changed.size(); ++k)
    if (changed[k]) WriteMapPage(pfsPageMap_[k], TPageKind::PFS, pfs_.data() + k * pfsBytes_, pfsBytes_);
}

// Each flagged entry writes the GAM page and then its SGAM page on the page after it.
void TFreeSpaceManager::SaveGAM(const std::vector<char>& changed) {
  if (changed.size() != gamPageMap_.size()) throw ECFSError("TFreeSpaceManager.SaveGAM - pages.ItemCount <> GAMPageMap.ItemCount!");
  for (size_t k = 0; k < changed.size(); ++k) {
    if (!changed[k]) continue;
    WriteMapPage(gamPageMap_[k], TPageKind::GAM, gam_.data() + k * gamBytes_, gamBytes_);
    WriteMapPage(gamPageMap_[k] + 1, TPageKind::SGAM, sgam_.data() + k * gamBytes_, gamBytes_);
  }
}

}  // namespace gl::edb
