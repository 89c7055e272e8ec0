/*
 * Tracks, for each user file, the data pages it owns as a chain of map pages: each map page's data
 * area holds 32-bit data page numbers, and its header links to the next map page. GetMaps reads
 * and checks a chain once, then caches both lists under the file's first map page. AppendPages,
 * DeletePagesFromEOF and SetFileSize change the cached lists, take or give back pages through the
 * free-space manager, and rewrite only the map pages they touch. GetPagesForRange maps a byte
 * range to data page numbers, growing the file first when asked. ClaimChain and ReleaseAll walk
 * chains from disk rather than from the cache.
 */
#include "edb/container/page_map.h"

#include <algorithm>
#include <limits>
#include <unordered_set>

#include "dataset/coding.h"
#include "edb/core/cfs_error.h"
#include "edb/container/dir_manager.h"

namespace gl::edb {

// Each map page lists perMap_ page numbers, 4 bytes each; with 4096-byte pages, D_ is 4064 and
// perMap_ is 1016.
TUserFilePageMapManager::TUserFilePageMapManager(TPageFileManager& pages, TFreeSpaceManager& freeSpace)
    : pm_(pages), fsm_(freeSpace), D_(pages.DataSize()), perMap_(pages.DataSize() / 4) {}

TUserFilePageMapManager::Maps& TUserFilePageMapManager::GetMaps(const TFileRec& rec) {
  // A file without a map chain has no lists to load; callers check for -1 before calling.
  if (rec.firstMapPageNo == -1) throw ECFSError("TUserFilePageMapManager.GetMaps - Invalid parameter FileRec.FirstMapPageNo");
  auto found = cache_.find(rec.firstMapPageNo);
  if (found != cache_.end()) return found->second;
  // Emptied only before loading another file, so the lists of the file in
  // hand (possibly longer than its stored size says) are never dropped.
  if (cache_.size() > kCacheLimit) cache_.clear();
  if (rec.size < 0)
    throw ECFSError("TUserFilePageMapManager.GetMaps - file \"" + rec.fileName + "\" has negative size " + std::to_string(rec.size));
  const int32_t pageCount = pm_.Header().pageCount;
  auto inside = [&](int64_t p) { return p >= 1 && p < pageCount; };
  int64_t P = DataPagesFor(rec.size);
  Maps m;
  // A file whose size needs no data pages keeps only its first map page; that page is checked for
  // range but not read.
  if (P == 0) {
    if (!inside(rec.firstMapPageNo))
      throw ECFSError("TUserFilePageMapManager.GetMaps - map chain of \"" + rec.fileName + "\" names page " +
                      std::to_string(rec.firstMapPageNo) + " outside the container");
    m.maps.push_back(rec.firstMapPageNo);
  } else {
    std::vector<uint8_t> buffer(static_cast<size_t>(D_));
    // The set of visited pages turns a chain that loops into an error rather than an endless walk.
    std::unordered_set<int32_t> seen;
    int32_t page = rec.firstMapPageNo;
    while (true) {
      if (!inside(page))
        throw ECFSError("TUserFilePageMapManager.GetMaps - map chain of \"" + rec.fileName + "\" names page " +
                        std::to_string(page) + " outside the container");
      if (!seen.insert(page).second)
        throw ECFSError("TUserFilePageMapManager.GetMaps - map chain of \"" + rec.fileName + "\" loops back to page " +
                        std::to_string(page));
      TPageRecord r;
      r.data = buffer.data();
      // A nullptr key means the container key, and -1 means the whole data area.
      if (!pm_.ReadPage(r, page, false, nullptr, -1)) throw ECFSError("TUserFilePageMapManager.GetMaps - Error on reading map page.");
      m.maps.push_back(page);
      ConstByteSpan bytes(buffer);
      // Only the first P entries are taken, so the zero-filled tail of the last map page and
      // anything past it are ignored.
      for (int32_t e = 0; e < perMap_ && static_cast<int64_t>(m.data.size()) < P; ++e) {
        int32_t d = GetI32(bytes, static_cast<size_t>(e) * 4);
        if (!inside(d))
          throw ECFSError("TUserFilePageMapManager.GetMaps - map page " + std::to_string(page) + " lists page " +
                          std::to_string(d) + " outside the container");
        m.data.push_back(d);
      }
      if (static_cast<int64_t>(m.data.size()) >= P) break;
      // The chain ended before it listed every page the size needs.
      if (r.header.nextPage == -1) throw ECFSError("TUserFilePageMapManager.GetMaps - Invalid page No in map chain.");
      page = r.header.nextPage;
    }
  }
  if (m.maps.empty() || m.maps[0] != rec.firstMapPageNo)
    throw ECFSError("TUserFilePageMapManager.GetMaps - UFPMMap.Items[0] <> FirstMapPageNo");
  // The entry is stored under the first map page, where every later call of this file finds it.
  return cache_[rec.firstMapPageNo] = std::move(m);
}

bool TUserFilePageMapManager::WriteMaps(size_t first, size_t count, const std::vector<int32_t>& data,
                                        const std::vector<int32_t>& maps) {
  std::vector<uint8_t> buffer(static_cast<size_t>(D_));
  // Map i holds entries i*perMap_ onward, and the rest of the page is zeroed. Its nextPage is the
  // following map, or -1 for the last one, so rewriting the old last map also links it to any new
  // ones.
  for (size_t i = first; i < first + count && i < maps.size(); ++i) {
    std::fill(buffer.begin(), buffer.end(), 0);
    size_t from = i * static_cast<size_t>(perMap_);
    for (size_t e = 0; e < static_cast<size_t>(perMap_) && from + e < data.size(); ++e) PutI32(buffer, e * 4, data[from + e]);
    TPageRecord r;
    r.header.nextPage = i + 1 < maps.size() ? maps[i + 1] : -1;
    r.header.kind = static_cast<uint8_t>(TPageKind::Map);
    r.data = buffer.data();
    if (!pm_.WritePage(r, maps[i], nullptr, -1)) {
      lastError_ = pm_.LastError();
      return false;
    }
  }
  return true;
}

bool TUserFilePageMapManager::AppendPages(TFileRec& rec, int64_t count, bool zeroFill) {
  if (count <= 0) throw ECFSError("TUserFilePageMapManager.AppendPages - PageCount <= 0.");
  lastError_ = 0;
  // Page counts reach the free-space manager as int32, so a larger count is reported as a full
  // disk.
  if (count > std::numeric_limits<int32_t>::max()) {
    lastError_ = kErrorDiskFull;
    return false;
  }
  const bool newFile = rec.firstMapPageNo == -1;
  Maps fresh;
  Maps& m = newFile ? fresh : GetMaps(rec);
  const size_t oldMaps = m.maps.size();
  const size_t oldData = m.data.size();
  size_t rewriteFrom, rewriteCount;
  std::vector<int32_t> got;
  if (newFile) {
    // A new file needs ceil(count/perMap_) map pages; for example, 2000 pages at 1016 per map need
    // 2.
    int64_t mapsNeeded = (count + perMap_ - 1) / perMap_;
    if (!fsm_.GetPages(static_cast<int32_t>(mapsNeeded), 1, false, &got)) {
      lastError_ = kErrorDiskFull;
      return false;
    }
    m.maps = got;
    rewriteFrom = 0;
    rewriteCount = got.size();
  } else {
    // This is the map pages the grown list needs minus those it has. For example, 1000 listed plus
    // 20 new at 1016 per map gives ceil(1020/1016) - 1 = 1 extra. The old last map is always
    // rewritten, since it gets new entries or a new nextPage.
    int64_t extra = (static_cast<int64_t>(oldData) + count + perMap_ - 1) / perMap_ - static_cast<int64_t>(oldMaps);
    if (extra <= 0) {
      rewriteFrom = oldMaps - 1;
      rewriteCount = 1;
    } else {
      if (!fsm_.GetPages(static_cast<int32_t>(extra), m.maps.back() + 1, false, &got)) {
        lastError_ = kErrorDiskFull;
        return false;
      }
      m.maps.insert(m.maps.end(), got.begin(), got.end());
      rewriteFrom = oldMaps - 1;
      rewriteCount = got.size() + 1;
    }
  }
  std::vector<int32_t> newMapPages = got;
  int32_t hint = m.data.empty() ? 1 : m.data.back() + 1;
  // The third GetPages argument is true once the file's data pages would outnumber the pages of
  // one extent; for example, with 8 pages per extent, growing to 9 pages.
  bool uniform = pm_.Header().extentPageCount < static_cast<int64_t>(oldData) + count;
  if (!fsm_.GetPages(static_cast<int32_t>(count), hint, uniform, &got)) {
    // Give back the map pages taken for this growth.
    m.maps.resize(newFile ? 0 : oldMaps);
    if (!newMapPages.empty()) fsm_.FreePages(newMapPages);
    lastError_ = kErrorDiskFull;
    return false;
  }
  m.data.insert(m.data.end(), got.begin(), got.end());
  if (newFile) {
    rec.firstMapPageNo = m.maps[0];
    // A new file's lists enter the cache only after every page was got, so a failure leaves no
    // entry and rec.firstMapPageNo stays -1.
    cache_[rec.firstMapPageNo] = std::move(fresh);
  }
  Maps& cur = cache_[rec.firstMapPageNo];
  if (!WriteMaps(rewriteFrom, rewriteCount, cur.data, cur.maps)) return false;
  if (zeroFill) {
    std::vector<uint8_t> zeros(static_cast<size_t>(D_), 0);
    for (size_t i = oldData; i < cur.data.size(); ++i) {
      TPageRecord r;
      r.header.nextPage = -1;
      r.header.kind = static_cast<uint8_t>(TPageKind::UserData);
      r.data = zeros.data();
      // New pages are about to be written with data; the zeros go straight
      // to the file rather than through the page cache.
      if (!pm_.WriteWholePageThrough(r, cur.data[i], nullptr)) {
        lastError_ = pm_.LastError();
        return false;
      }
    }
  }
  return true;
}

void TUserFilePageMapManager::DeletePagesFromEOF(TFileRec& rec, int64_t count) {
  if (rec.firstMapPageNo == -1) throw ECFSError("TUserFilePageMapManager.DeletePagesFromEOF - File map not exists.");
  Maps& m = GetMaps(rec);
  // r is the count of data pages kept, and keep is the count of maps needed to list them. For
  // example, with 2000 pages, removing 990 at 1016 per map keeps r = 1010 and keep = 1. The
  // release list gets maps from index 1 on and data from index 1010 on.
  int64_t r = std::max<int64_t>(0, static_cast<int64_t>(m.data.size()) - count);
  size_t keep = static_cast<size_t>((r + perMap_ - 1) / perMap_);
  std::vector<int32_t> release(m.maps.begin() + static_cast<ptrdiff_t>(std::min(keep, m.maps.size())), m.maps.end());
  release.insert(release.end(), m.data.begin() + r, m.data.end());
  if (keep < m.maps.size()) m.maps.resize(keep);
  m.data.resize(static_cast<size_t>(r));
  int32_t first = rec.firstMapPageNo;
  // When nothing is kept, the map chain goes too and the file has no map. The release list was
  // copied out before the cache entry that m refers to is erased.
  if (keep == 0) {
    cache_.erase(first);
    rec.firstMapPageNo = -1;
  }
  fsm_.FreePages(std::move(release));
  if (keep > 0) {
    Maps& cur = cache_[first];
    // Rewriting the last kept map zeroes its dropped entries and sets its nextPage to -1, so the
    // chain no longer reaches the freed maps.
    if (!WriteMaps(cur.maps.size() - 1, 1, cur.data, cur.maps))
      throw ECFSError("TUserFilePageMapManager.DeletePagesFromEOF - can not save map page, pageNo = " +
                      std::to_string(cur.maps.back()));
  }
}

bool TUserFilePageMapManager::SetFileSize(TFileRec& rec, bool zeroFill, int64_t newSize) {
  lastError_ = 0;
  if (rec.firstMapPageNo == -1) {
    if (newSize <= 0) return true;
    return AppendPages(rec, DataPagesFor(newSize), zeroFill);
  }
  // Pages are compared as counts, and rec.size is not changed here. Shrinking happens only when
  // newSize is below the stored size, and growing only when more pages are needed than are listed.
  int64_t have = static_cast<int64_t>(GetMaps(rec).data.size());
  int64_t b = DataPagesFor(newSize);
  if (newSize < rec.size) {
    if (have - b > 0) DeletePagesFromEOF(rec, have - b);
  } else if (b - have > 0) {
    return AppendPages(rec, b - have, zeroFill);
  }
  return true;
}

bool TUserFilePageMapManager::GetPagesForRange(TFileRec& rec, bool grow, int64_t count, int64_t position,
                                               std::vector<int32_t>* pages) {
  pages->clear();
  lastError_ = 0;
  if (count <= 0 || position < 0) return true;
  if (rec.firstMapPageNo == -1) {
    if (!grow) return true;
    if (!SetFileSize(rec, true, position + count)) return false;
  } else {
    // The chain is loaded and checked even when no growth follows; a broken chain throws here.
    GetMaps(rec);
    if (grow && rec.size < position + count && !SetFileSize(rec, true, position + count)) return false;
  }
  if (rec.firstMapPageNo == -1) return true;
  const Maps& m = GetMaps(rec);
  // The range covers page indexes from position/D_ through (position+count-1)/D_. For example,
  // with D_ = 4064, position 4000 and count 100 cover indexes 0 and 1. Indexes past the list are
  // left out when nothing grew it.
  int64_t from = position / D_;
  int64_t to = (position + count - 1) / D_;
  for (int64_t i = from; i <= to && i < static_cast<int64_t>(m.data.size()); ++i) pages->push_back(m.data[i]);
  return true;
}

void TUserFilePageMapManager::ClaimChain(const TFileRec& rec, std::vector<bool>& claimed) {
  const int64_t pageCount = std::min<int64_t>(pm_.Header().pageCount, static_cast<int64_t>(claimed.size()));
  auto inside = [&](int64_t p) { return p >= 1 && p < pageCount; };
  std::vector<uint8_t> buffer(static_cast<size_t>(D_));
  std::unordered_set<int32_t> seen;
  // The walk stops at a page outside the container or one it has already visited.
  for (int32_t page = rec.firstMapPageNo; inside(page) && seen.insert(page).second;) {
    claimed[static_cast<size_t>(page)] = true;
    TPageRecord r;
    r.data = buffer.data();
    // A list that fails its checksum is claimed all the same.
    if (!pm_.ReadPage(r, page, false, nullptr, -1) && pm_.LastError() != kChecksumMismatch) break;
    // A page that is not a map page ends the walk, so a stale number never has its contents read
    // as a list.
    if (r.header.kind != static_cast<uint8_t>(TPageKind::Map)) break;
    ConstByteSpan bytes(buffer);
    for (int32_t e = 0; e < perMap_; ++e) {
      const int32_t d = GetI32(bytes, static_cast<size_t>(e) * 4);
      // Every slot is scanned, not only as many as the size needs. Unused slots hold 0, which lies
      // outside the range, so they mark nothing.
      if (inside(d)) claimed[static_cast<size_t>(d)] = true;
    }
    page = r.header.nextPage;
  }
}

void TUserFilePageMapManager::ReleaseAll(TFileRec& rec, const std::vector<bool>& claimed) {
  if (rec.firstMapPageNo == -1) return;
  const int64_t pageCount = std::min<int64_t>(pm_.Header().pageCount, static_cast<int64_t>(claimed.size()));
  std::vector<bool> taken(static_cast<size_t>(std::max<int64_t>(pageCount, 0)), false);
  // A page the walk may take for this file.
  auto mayTake = [&](int64_t p) {
    // A page is released only when it is in range, not claimed by another file, not already taken
    // in this walk and not already free.
    return p >= 1 && p < pageCount && !claimed[static_cast<size_t>(p)] && !taken[static_cast<size_t>(p)] &&
           !fsm_.PageFree(p);
  };
  auto kindOf = [&](int32_t p) -> int {
    TPageRecord r;
    // With length 0 only the header is used, to check that a listed page really holds user data; a
    // failed read gives -1, and the page is left alone.
    return pm_.ReadPage(r, p, false, nullptr, 0) ? r.header.kind : -1;
  };
  // Data pages are listed up to the count the size needs; a size that cannot
  // be right leaves every listed number to the checks.
  const int64_t listed = rec.size >= 0 ? DataPagesFor(rec.size) : std::numeric_limits<int64_t>::max();
  int64_t slot = 0;
  std::vector<int32_t> release;
  std::vector<uint8_t> buffer(static_cast<size_t>(D_));
  for (int32_t page = rec.firstMapPageNo; mayTake(page);) {
    TPageRecord r;
    r.data = buffer.data();
    // A map page whose data fails its checksum still has its header (read
    // first), and its list is still followed: every number in it passes the
    // same checks, and a page in use that nothing claims is this file's or
    // leaked, so freeing it harms nobody.
    if (!pm_.ReadPage(r, page, false, nullptr, -1) && pm_.LastError() != kChecksumMismatch) break;
    if (r.header.kind != static_cast<uint8_t>(TPageKind::Map)) break;
    taken[static_cast<size_t>(page)] = true;
    release.push_back(page);
    ConstByteSpan bytes(buffer);
    for (int32_t e = 0; e < perMap_ && slot < listed; ++e, ++slot) {
      const int32_t d = GetI32(bytes, static_cast<size_t>(e) * 4);
      if (!mayTake(d) || kindOf(d) != static_cast<int>(TPageKind::UserData)) continue;
      taken[static_cast<size_t>(d)] = true;
      release.push_back(d);
    }
    page = r.header.nextPage;
  }
  // The cache entry and the file's link to its chain go before the pages are freed; nothing in the
  // file refers to them afterwards.
  cache_.erase(rec.firstMapPageNo);
  rec.firstMapPageNo = -1;
  fsm_.FreePages(std::move(release));
}

}  // namespace gl::edb
