/*
 * Keeps one index as two levels: an in-memory directory whose entries name a leaf page and its
 * first record (plus a key prefix in the newer layout), and leaf pages that hold record numbers in
 * key order. Search binary-searches the directory, then one leaf. Insert splits a leaf that
 * overflows, Remove returns an emptied leaf to the free-page list, and each change writes the
 * touched page and directory entries at once. counts_ mirrors every leaf's count, and before_
 * caches its running sums for global positions. Open must run before any other call, and a
 * writable index writes its free chain back through WriteBack.
 */
#include "mti/index.h"

#include <algorithm>

#include "mti/errors.h"
#include "mti/unit.h"

namespace gl::mti {
namespace {
// Decoded leaf and free pages kept in memory (about 4 KB each in the newer
// layout); pages read beyond that go through the one spare cached page.
constexpr size_t kMaxKeptPages = 1024;
}  // namespace

TIndex::TIndex(int number, const TKeyComparer& comparer, TIndexLayout layout, TmtbRecMgr& records)
    : number_(number), cmp_(comparer), layout_(layout), recs_(records) {}

// The detail text is dropped, so every failed check raises the same index-corrupted error; the
// text only records which check failed.
void TIndex::Corrupt(const std::string&) const { throw EMiniTbDBError(kMsgIndexCorrupted); }

// ---- files -----------------------------------------------------------------

void TIndex::WriteRaw(uint64_t offset, ConstByteSpan bytes) {
  // A failed or short write is treated like a damaged file.
  if (!pageFile_.WriteAt(offset, bytes)) Corrupt("short write");
}

// Called after raw writes that bypass WritePage, so that no decoded copy older than the file is
// returned later. It also drops the lastKept_ shortcut, which would point into the cleared map.
void TIndex::ForgetPages() {
  cachedNo_ = -1;
  lastKeptNo_ = -1;
  kept_.clear();
}

// Below kMaxKeptPages the page goes into kept_, replacing any older copy. After that each new page
// overwrites the single cached_ slot, so at most one page beyond the limit stays decoded.
void TIndex::KeepPage(int32_t page, TIndexPage content) {
  if (kept_.size() < kMaxKeptPages) {
    kept_.insert_or_assign(page, std::move(content));
    return;
  }
  cached_ = std::move(content);
  cachedNo_ = page;
}

const TIndexPage& TIndex::ReadPage(int32_t page) {
  // The spare slot is checked before the range check; WritePage and the raw writers reset
  // cachedNo_, so a hit here is still current.
  if (page == cachedNo_) return cached_;
  if (page < 2 || page >= pageCount_) Corrupt("page out of range");
  // Pointers to unordered_map elements survive rehashing, so lastKept_ stays valid until that page
  // is erased or the map is cleared.
  if (page == lastKeptNo_) return *lastKept_;
  if (auto it = kept_.find(page); it != kept_.end()) {
    lastKeptNo_ = page;
    lastKept_ = &it->second;
    return it->second;
  }
  pageBytes_.resize(layout_.pageSize);
  // The spare slot is invalidated first; from here cachedNo_ equals page only if KeepPage put this
  // page there.
  cachedNo_ = -1;
  if (pageFile_.ReadAt(static_cast<uint64_t>(page) * layout_.pageSize, pageBytes_) != pageBytes_.size())
    Corrupt("short read");
  TIndexPage decoded = DecodePage(layout_, pageBytes_);
  // A free page has count 0 and passes; only negative counts or counts above the layout's maximum
  // are rejected.
  if (decoded.count < 0 || decoded.count > layout_.maxEntries) Corrupt("page count");
  KeepPage(page, std::move(decoded));
  // Tells where KeepPage stored the page. With kept_ full, the page sits in cached_, and the
  // kept_.at lookup would throw.
  return page == cachedNo_ ? cached_ : kept_.at(page);
}

// The old decoded copy is dropped before the write and replaced by content after it. A failed
// write therefore leaves no stale copy behind.
void TIndex::WritePage(int32_t page, const TIndexPage& content) {
  if (page < 2 || page >= pageCount_) Corrupt("page out of range");
  cachedNo_ = -1;
  // Erasing the page from kept_ would leave lastKept_ dangling, so the shortcut is cleared too.
  if (page == lastKeptNo_) lastKeptNo_ = -1;
  kept_.erase(page);
  WriteRaw(static_cast<uint64_t>(page) * layout_.pageSize, EncodeLeafPage(layout_, content));
  KeepPage(page, content);
}

void TIndex::WritePageHeader() {
  // The head of the list becomes firstFree, or -1 when the list is empty.
  TPageHeader h{static_cast<int32_t>(freePages_.size()), freePages_.empty() ? -1 : freePages_.front()};
  WriteRaw(0, EncodePageHeader(h));
}

// Rewrites the header and links each free page to the next one in freePages_ order, so the chain
// on disk follows the vector.
void TIndex::WriteFreeChain() {
  WritePageHeader();
  // Only the first min(page size, 1024) bytes of each free page are written: the whole 32-byte
  // older page, or the newer page's count and record area, leaving its prefix area as it was.
  size_t first = std::min<size_t>(layout_.pageSize, kNewerRecordArea);
  for (size_t i = 0; i < freePages_.size(); ++i) {
    // The last page in the list gets link -1.
    auto b = EncodeFreePage(layout_, i + 1 < freePages_.size() ? freePages_[i + 1] : -1);
    b.resize(first);
    WriteRaw(static_cast<uint64_t>(freePages_[i]) * layout_.pageSize, b);
  }
  // The raw writes skipped the page cache, so every decoded page is dropped.
  ForgetPages();
}

// Page 1 starts at offset pageSize; the caller chooses how many of its bytes to read.
std::vector<uint8_t> TIndex::ReadReservedPage(size_t bytes) {
  std::vector<uint8_t> b(bytes);
  if (pageFile_.ReadAt(layout_.pageSize, b) != b.size()) Corrupt("short read of page 1");
  return b;
}

void TIndex::WriteReservedPage(ConstByteSpan bytes) { WriteRaw(layout_.pageSize, bytes); }

// ---- directory -------------------------------------------------------------

void TIndex::ReadDirectory() {
  // Replaces dir_ with the directory file's entries, checking their number against the page count
  // before reading them.
  dir_.clear();
  uint64_t size = dirFile_.Size();
  if (!layout_.newer) {
    // The older file must hold at least one 8-byte entry, and no more entries than there are
    // pages.
    if (size < kOlderDirEntrySize || size / kOlderDirEntrySize > static_cast<uint64_t>(pageCount_))
      Corrupt("directory size");
    // Trailing bytes that don't make a whole entry are ignored.
    std::vector<uint8_t> b(size - size % kOlderDirEntrySize);
    if (dirFile_.ReadAt(0, b) != b.size()) Corrupt("short directory read");
    dir_ = DecodeOlderDirectory(b);
    return;
  }
  std::vector<uint8_t> block(kNewerDirBlockSize);
  if (dirFile_.ReadAt(0, block) != block.size()) Corrupt("short directory read");
  int32_t count = DecodeNewerDirCount(block);
  if (count < 1 || count > pageCount_) Corrupt("directory count");
  // Count rounded up to whole 200-entry blocks. For example, 450 entries need 3 blocks, so the
  // file must reach 4 * 4096 bytes, counting block 0.
  uint64_t blocks = (static_cast<uint64_t>(count) + kNewerDirPerBlock - 1) / kNewerDirPerBlock;
  if (size < (blocks + 1) * kNewerDirBlockSize) Corrupt("directory size");
  for (uint64_t b = 1; b <= blocks; ++b) {
    if (dirFile_.ReadAt(b * kNewerDirBlockSize, block) != block.size()) Corrupt("short directory read");
    // Each block holds 200 entries except the last. With 450 entries, block 3 holds 450 - 400 =
    // 50.
    int32_t n = std::min<int32_t>(kNewerDirPerBlock, count - static_cast<int32_t>((b - 1) * kNewerDirPerBlock));
    auto entries = DecodeNewerDirBlock(block, n);
    dir_.insert(dir_.end(), entries.begin(), entries.end());
  }
}

// In the older layout the entry's 8 bytes are rewritten in place. The newer layout rewrites the
// entry's whole 200-entry block; block + 1 skips block 0, which holds the count. For example,
// entry 250 is in block 1, which is written at 2 * 4096.
void TIndex::WriteDirEntry(int32_t e) {
  if (!layout_.newer) {
    if (!dirFile_.WriteAt(static_cast<uint64_t>(e) * kOlderDirEntrySize, EncodeOlderDirEntry(dir_[e])))
      Corrupt("short directory write");
    return;
  }
  int32_t block = e / kNewerDirPerBlock;
  int32_t first = block * kNewerDirPerBlock;
  int32_t n = std::min<int32_t>(kNewerDirPerBlock, Entries() - first);
  if (!dirFile_.WriteAt(static_cast<uint64_t>(block + 1) * kNewerDirBlockSize,
                        EncodeNewerDirBlock(dir_.data() + first, n)))
    Corrupt("short directory write");
}

// Rewrites entries from e to the end and trims the file to the new length. After a delete this
// drops the last, now duplicate, entry. When e equals the entry count only the truncate happens.
void TIndex::WriteDirFrom(int32_t e) {
  if (!layout_.newer) {
    std::vector<uint8_t> b;
    for (size_t i = static_cast<size_t>(e); i < dir_.size(); ++i) {
      auto x = EncodeOlderDirEntry(dir_[i]);
      b.insert(b.end(), x.begin(), x.end());
    }
    if ((!b.empty() && !dirFile_.WriteAt(static_cast<uint64_t>(e) * kOlderDirEntrySize, b)) ||
        !dirFile_.Truncate(dir_.size() * kOlderDirEntrySize))
      Corrupt("short directory write");
    return;
  }
  int32_t blocks = (Entries() + kNewerDirPerBlock - 1) / kNewerDirPerBlock;
  // Each call with a block's first entry rewrites that whole block, so every block from e's block
  // onward is written once.
  for (int32_t b = std::max(0, e) / kNewerDirPerBlock; b < blocks; ++b) WriteDirEntry(b * kNewerDirPerBlock);
  // Block 0 gets the new count, and the file is cut to the count's blocks plus block 0.
  if (!dirFile_.WriteAt(0, EncodeNewerDirBlock0(Entries())) ||
      !dirFile_.Truncate(static_cast<uint64_t>(blocks + 1) * kNewerDirBlockSize))
    Corrupt("short directory write");
}

void TIndex::WriteWholeDirectory() { WriteDirFrom(0); }

// ---- open, close, reset ----------------------------------------------------

void TIndex::Open(const std::string& pagePath, const std::string& dirPath, bool writable, TMtiUnit* unit) {
  // Order matters: the files join the unit before any repair or Pack writes to them, and the
  // directory must be read before the free-list check compares against it.
  writable_ = writable;
  auto mode = writable ? TMtiFile::TMode::kReadWrite : TMtiFile::TMode::kRead;
  if (!pageFile_.Open(pagePath, mode) || !dirFile_.Open(dirPath, mode)) Corrupt("cannot open");
  if (unit) {
    unit->Attach(pageFile_);
    unit->Attach(dirFile_);
  }
  uint64_t pages = pageFile_.Size() / layout_.pageSize;
  // Pages 0, 1 and one leaf page 2 are the least any index has.
  if (pages < 3 || pages > INT32_MAX) Corrupt("page file size");
  pageCount_ = static_cast<int32_t>(pages);
  ForgetPages();
  ReadDirectory();

  // The free-page chain, as far as it is sound.
  std::vector<uint8_t> hdr(kPageHeaderSize);
  if (pageFile_.ReadAt(0, hdr) != hdr.size()) Corrupt("short read of page 0");
  TPageHeader h = DecodePageHeader(hdr);
  freePages_.clear();
  std::vector<bool> seen(static_cast<size_t>(pageCount_), false);
  int32_t link = h.firstFree;
  // Follows at most freeCount links. It stops at a link outside 2..pageCount-1, at a page already
  // seen (a cycle), or at a page whose count isn't 0, keeping only the sound prefix of the chain.
  for (int32_t i = 0; i < h.freeCount && link >= 2 && link < pageCount_ && !seen[link]; ++i) {
    const TIndexPage& p = ReadPage(link);
    if (p.count != 0) break;
    seen[link] = true;
    freePages_.push_back(link);
    // A free page keeps its next link where a leaf keeps its first record number.
    link = p.records[0];
  }
  if (writable_) {
    // Every page must be page 0, page 1, a directory leaf or a free page. If the numbers don't add
    // up, the list is rebuilt from a scan and the chain is rewritten.
    if (pageCount_ - static_cast<int32_t>(freePages_.size()) != Entries() + 2) {
      RebuildFreeList();
      WriteFreeChain();
    }
    // Six or more free pages make a shrink worth trying.
    if (freePages_.size() >= 6) Pack();
  }

  counts_.clear();
  total_ = 0;
  beforeDirty_ = true;
  // seen is reused to catch two directory entries that name the same page.
  std::fill(seen.begin(), seen.end(), false);
  for (int32_t e = 0; e < Entries(); ++e) {
    int32_t pg = dir_[e].page;
    if (pg < 2 || pg >= pageCount_ || seen[pg]) Corrupt("directory page");
    seen[pg] = true;
    const TIndexPage& p = ReadPage(pg);
    // The only count-0 leaf allowed is the single page of an empty index.
    bool emptyIndex = Entries() == 1 && p.count == 0;
    if (p.count < 1 && !emptyIndex) Corrupt("empty leaf page");
    counts_.push_back(p.count);
    total_ += p.count;
  }
}

void TIndex::RebuildFreeList() {
  // Scans every page from 2 up. Pages the directory does not name and whose stored count is 0
  // become free, in ascending order; a page with a nonzero count that no entry names joins neither
  // list.
  freePages_.clear();
  // A page the directory names is a leaf even with count 0 (the empty index).
  std::vector<bool> leaf(static_cast<size_t>(pageCount_), false);
  for (const TDirEntry& e : dir_)
    if (e.page >= 0 && e.page < pageCount_) leaf[static_cast<size_t>(e.page)] = true;
  std::vector<uint8_t> b(4);
  // With only three pages there is nothing beyond page 2 to scan.
  for (int32_t pg = 2; pg < pageCount_ && pageCount_ > 3; ++pg) {
    if (leaf[static_cast<size_t>(pg)]) continue;
    if (pageFile_.ReadAt(static_cast<uint64_t>(pg) * layout_.pageSize, b) != b.size()) Corrupt("short read");
    if (GetI32(b, 0) == 0) freePages_.push_back(pg);
  }
  ForgetPages();
}

// Moves leaves from the file's tail into free pages below a new end, then truncates there, keeping
// four spare free pages. For example, 20 pages with 8 free and 10 leaves give end = 20 - 8 + 4 =
// 16. Leaves on pages 16..19 move to the lowest free pages, leaving exactly 4 free pages below 16.
void TIndex::Pack() {
  RebuildFreeList();
  if (freePages_.size() <= 4) return;
  int32_t free = static_cast<int32_t>(freePages_.size());
  // Packing relies on the page accounting being exact. Otherwise it does nothing.
  if (pageCount_ - free != Entries() + 2) return;
  int32_t end = pageCount_ - free + 4;
  std::vector<int32_t> moved;  // directory entries of leaf pages at or beyond the end, by page
  for (int32_t e = 0; e < Entries(); ++e)
    if (dir_[e].page >= end) moved.push_back(e);
  // Leaves are taken in ascending page order, and each goes to the lowest free page not yet used.
  std::sort(moved.begin(), moved.end(), [&](int32_t a, int32_t b) { return dir_[a].page < dir_[b].page; });
  std::vector<uint8_t> page(layout_.pageSize);
  size_t used = 0;
  for (int32_t e : moved) {
    int32_t to = freePages_[used++];
    if (to >= end) Corrupt("pack");
    // The raw page is copied, prefixes included, so nothing needs decoding.
    if (pageFile_.ReadAt(static_cast<uint64_t>(dir_[e].page) * layout_.pageSize, page) != page.size())
      Corrupt("short read");
    WriteRaw(static_cast<uint64_t>(to) * layout_.pageSize, page);
    dir_[e].page = to;
  }
  std::vector<int32_t> remaining;
  for (size_t i = used; i < freePages_.size(); ++i)
    if (freePages_[i] < end) remaining.push_back(freePages_[i]);
  freePages_ = remaining;
  if (!pageFile_.Truncate(static_cast<uint64_t>(end) * layout_.pageSize)) Corrupt("truncate");
  pageCount_ = end;
  ForgetPages();
  // The directory changes only when a leaf moved, but the free chain always changes with the
  // truncate.
  if (!moved.empty()) WriteWholeDirectory();
  WriteFreeChain();
}

// Does nothing for a closed or read-only index. The list is sorted first, so the chain on disk
// runs in ascending page order.
void TIndex::WriteBack() {
  if (!pageFile_.IsOpen() || !writable_) return;
  std::sort(freePages_.begin(), freePages_.end());
  WriteFreeChain();
}

void TIndex::Close() {
  pageFile_.Close();
  dirFile_.Close();
  dir_.clear();
  counts_.clear();
  freePages_.clear();
  total_ = 0;
  // The running sums must be rebuilt after a later Open.
  beforeDirty_ = true;
  ForgetPages();
}

void TIndex::Reset() {
  // Page 0 gets free count 0 and first free -1, and page 2 becomes an empty leaf. Page 1 is
  // cleared except in index 0, whose page 1 is the table info page.
  std::vector<uint8_t> zero(layout_.pageSize, 0);
  std::vector<uint8_t> page0 = zero;
  PutI32(page0, 0, 0);
  PutI32(page0, 4, -1);
  WriteRaw(0, page0);
  if (number_ != 0) WriteRaw(layout_.pageSize, zero);
  WriteRaw(2ull * layout_.pageSize, zero);
  if (!pageFile_.Truncate(3ull * layout_.pageSize)) Corrupt("truncate");
  pageCount_ = 3;
  freePages_.clear();
  dir_.assign(1, TDirEntry{});
  counts_.assign(1, 0);
  total_ = 0;
  beforeDirty_ = true;
  ForgetPages();
  // The directory now holds one entry {2, -1}, which the rest of the code treats as the empty
  // index.
  WriteWholeDirectory();
}

// ---- search ----------------------------------------------------------------

int TIndex::CompareEntry(const uint8_t* key, int32_t record, const TKeyPrefix& prefix) {
  // In the newer layout the stored prefix decides most comparisons. Only a tie reads the record
  // through recs_.
  if (layout_.newer) {
    int c = cmp_.ComparePrefix(number_, key, prefix.data());
    if (c != 0) return c;
  }
  return cmp_.Compare(key, recs_.ReadRecord(record).data(), number_, true);
}

TIndexSearch TIndex::SearchUnchecked(const uint8_t* key) {
  // First finds the last directory entry whose first key is not above key. It is skipped when
  // there is one entry or when entry 0 has record -1, the empty index.
  int32_t lo = 0, hi = Entries() - 1;
  if (Entries() > 1 && dir_[0].record >= 0) {
    while (lo < hi) {
      // Rounding the midpoint up lets lo = m always make progress.
      int32_t m = (lo + hi + 1) / 2;
      if (layout_.newer) {
        // In the newer layout the probe snaps to the nearest block start when that lies strictly
        // inside the range. For example, lo 0, hi 399, m 200 stays 200, while m 290 becomes 200
        // because (290 + 100) / 200 = 1.
        int32_t b = kNewerDirPerBlock * ((m + kNewerDirPerBlock / 2) / kNewerDirPerBlock);
        if (b > lo && b < hi) m = b;
      }
      int c = CompareEntry(key, dir_[m].record, dir_[m].prefix);
      if (c == 0) {
        // An equal first key means the key is on this page, at its first position.
        lo = m;
        break;
      }
      if (c < 0)
        hi = m - 1;
      else
        lo = m;
    }
  } else {
    lo = 0;
  }
  TIndexSearch r;
  r.at.entry = lo;
  const TIndexPage& p = ReadPage(dir_[lo].page);  // comparisons below may read records, never pages
  // Binary search over 1-based positions. It ends with l at the first entry not below key, or
  // count + 1 when every entry is below. For example, with keys 10, 20 and 30, key 25 gives l = 3
  // and key 40 gives l = 4.
  int32_t l = 1, h = std::min(p.count, counts_[lo]);
  while (l <= h) {
    int32_t m = (l + h) / 2;
    int c = CompareEntry(key, p.records[m - 1], layout_.newer ? p.prefixes[m - 1] : TKeyPrefix{});
    if (c == 0) {
      l = m;
      r.equal = true;
      break;
    }
    if (c < 0)
      h = m - 1;
    else
      l = m + 1;
  }
  r.at.pos = l;
  // Past the page's end there is no record, so -1.
  r.record = l <= p.count ? p.records[l - 1] : -1;
  return r;
}

TIndexSearch TIndex::Search(const uint8_t* key) {
  try {
    // Any table-level error raised while reading pages or records is reported as table corruption.
    return SearchUnchecked(key);
  } catch (const EMTBError&) {
    throw EMiniTbDBError(kMsgTableCorrupted);
  }
}

TIndexPos TIndex::Find(const uint8_t* record, int32_t n) {
  TIndexSearch s = Search(record);
  // A match on the key alone isn't enough: the entry found must be record n itself.
  if (!s.equal || s.record != n) throw EMiniTbDBError(kMsgInternalTableOps);
  return s.at;
}

int32_t TIndex::RecordAt(TIndexPos p) {
  // Positions are checked against counts_, and the page read must still hold that many entries.
  if (p.entry < 0 || p.entry >= Entries() || p.pos < 1 || p.pos > counts_[p.entry]) Corrupt("position");
  const TIndexPage& page = ReadPage(dir_[p.entry].page);
  if (page.count != counts_[p.entry]) Corrupt("page count changed");
  return page.records[p.pos - 1];
}

// Looks only in the three in-memory places ReadPage uses and never reads the file, so it can stay
// const. It returns -1 whenever the page isn't decoded.
int32_t TIndex::RecordAhead(TIndexPos p, int32_t ahead) const {
  if (p.entry < 0 || p.entry >= Entries()) return -1;
  const int32_t pos = p.pos + ahead;
  if (pos < 1 || pos > counts_[p.entry]) return -1;
  const int32_t pg = dir_[p.entry].page;
  const TIndexPage* page = nullptr;
  if (pg == cachedNo_) {
    page = &cached_;
  } else if (pg == lastKeptNo_) {
    page = lastKept_;
  } else if (auto it = kept_.find(pg); it != kept_.end()) {
    page = &it->second;
  }
  if (!page || pos > page->count || pos > static_cast<int32_t>(page->records.size())) return -1;
  return page->records[pos - 1];
}

bool TIndex::Next(TIndexPos& p) const {
  // Steps within the page and otherwise moves to the first position of the next entry; false at
  // the very end.
  if (p.pos < counts_[p.entry]) {
    ++p.pos;
    return true;
  }
  if (p.entry + 1 < Entries()) {
    ++p.entry;
    p.pos = 1;
    return true;
  }
  return false;
}

bool TIndex::Prior(TIndexPos& p) const {
  if (p.pos > 1) {
    --p.pos;
    return true;
  }
  // Moves to the last position of the previous entry; false at the very first position.
  if (p.entry > 0) {
    --p.entry;
    p.pos = counts_[p.entry];
    return true;
  }
  return false;
}

bool TIndex::Normalize(TIndexPos& p) const {
  // A position inside its page is valid unless that page is empty, which happens only in the empty
  // index.
  if (p.pos <= counts_[p.entry]) return counts_[p.entry] > 0;
  if (p.entry + 1 < Entries()) {
    ++p.entry;
    p.pos = 1;
    return true;
  }
  return false;
}

// pos stays 1 even when the last page is empty.
TIndexPos TIndex::LastPos() const { return {Entries() - 1, std::max(1, counts_.back())}; }

void TIndex::UpdateBefore() const {
  // Prefix sums of counts_, rebuilt only after a change. For example, counts {3, 5, 2} give
  // before_ {0, 3, 8}.
  if (!beforeDirty_) return;
  before_.resize(counts_.size());
  int32_t sum = 0;
  for (size_t e = 0; e < counts_.size(); ++e) {
    before_[e] = sum;
    sum += counts_[e];
  }
  beforeDirty_ = false;
}

int32_t TIndex::Global(TIndexPos p) const {
  UpdateBefore();
  // For example, with counts {3, 5, 2}, entry 1 position 2 is global 3 + 2 = 5.
  return before_[static_cast<size_t>(p.entry)] + p.pos;
}

TIndexPos TIndex::FromGlobal(int32_t g) const {
  UpdateBefore();
  // A global position past the end maps to the last position.
  if (g > total_ || counts_.empty()) return LastPos();
  // The last entry whose first position is not above g and whose page holds g.
  auto it = std::upper_bound(before_.begin(), before_.end(), g - 1);
  int32_t e = static_cast<int32_t>(it - before_.begin()) - 1;
  while (e > 0 && counts_[e] == 0) --e;
  // g at or below 0 lands here and becomes entry 0 position 1.
  if (e < 0) e = 0;
  return {e, std::max(1, g - before_[static_cast<size_t>(e)])};
}

// ---- changes ---------------------------------------------------------------

int32_t TIndex::AllocatePage() {
  // With no free page, the file grows by four pages. They are written as a linked free chain and
  // added to the list, and the lowest one is handed out.
  if (freePages_.empty()) {
    int32_t first = pageCount_;
    if (first > INT32_MAX - 4) Corrupt("page file full");
    pageCount_ += 4;
    for (int32_t i = 0; i < 4; ++i) {
      WriteRaw(static_cast<uint64_t>(first + i) * layout_.pageSize, EncodeFreePage(layout_, i < 3 ? first + i + 1 : -1));
      freePages_.push_back(first + i);
    }
  }
  int32_t n = freePages_.front();
  // The header on disk isn't updated here; the caller writes it.
  freePages_.erase(freePages_.begin());
  return n;
}

void TIndex::Insert(TIndexPos at, int32_t n, const uint8_t* record) {
  // A copy, because the WritePage and AllocatePage calls below would invalidate the reference.
  TIndexPage page = ReadPage(dir_[at.entry].page);
  if (page.count != counts_[at.entry] || at.pos < 1 || at.pos > page.count + 1) Corrupt("insert position");
  // A decoded empty page carries a one-element records vector, which would otherwise be shifted as
  // an entry.
  if (page.count == 0) page.records.clear();
  TKeyPrefix prefix{};
  if (layout_.newer) {
    prefix = cmp_.Prefix(number_, record);
    page.prefixes.resize(static_cast<size_t>(page.count));
    page.prefixes.insert(page.prefixes.begin() + (at.pos - 1), prefix);
  }
  page.records.resize(static_cast<size_t>(page.count));
  page.records.insert(page.records.begin() + (at.pos - 1), n);
  ++page.count;
  ++counts_[at.entry];
  ++total_;
  beforeDirty_ = true;
  // A new first entry changes the page's directory key, so the directory entry is written at once.
  if (at.pos == 1) {
    dir_[at.entry].record = n;
    dir_[at.entry].prefix = prefix;
    WriteDirEntry(at.entry);
  }
  // An overflowing page is split in half. With the older layout's maximum of 7, the 8 entries
  // become 4 + 4; with 250, 251 entries become 125 + 126.
  if (page.count == layout_.maxEntries + 1) {
    int32_t h = (layout_.maxEntries + 1) / 2;
    TIndexPage second;
    second.count = page.count - h;
    second.records.assign(page.records.begin() + h, page.records.end());
    if (layout_.newer) second.prefixes.assign(page.prefixes.begin() + h, page.prefixes.end());
    page.count = h;
    page.records.resize(static_cast<size_t>(h));
    if (layout_.newer) page.prefixes.resize(static_cast<size_t>(h));
    int32_t np = AllocatePage();
    WritePage(np, second);
    // AllocatePage took a page from the free list, so the header must follow.
    WritePageHeader();
    TDirEntry de{np, second.records[0], layout_.newer ? second.prefixes[0] : TKeyPrefix{}};
    dir_.insert(dir_.begin() + at.entry + 1, de);
    counts_[at.entry] = h;
    counts_.insert(counts_.begin() + at.entry + 1, second.count);
    // The new entry shifts every later directory entry, so all of them are rewritten.
    WriteDirFrom(at.entry + 1);
  }
  // The first half is written last, after the new page and the directory exist.
  WritePage(dir_[at.entry].page, page);
}

void TIndex::Remove(TIndexPos at) {
  TIndexPage page = ReadPage(dir_[at.entry].page);
  if (page.count != counts_[at.entry] || at.pos < 1 || at.pos > page.count) Corrupt("remove position");
  page.records.erase(page.records.begin() + (at.pos - 1));
  if (layout_.newer) page.prefixes.erase(page.prefixes.begin() + (at.pos - 1));
  --page.count;
  --counts_[at.entry];
  --total_;
  beforeDirty_ = true;
  // A page that still has entries, or the single page of an empty index, is rewritten in place. If
  // its first entry went, the directory takes the new first record, or -1 and a zero prefix when
  // none is left.
  if (page.count > 0 || Entries() == 1) {
    WritePage(dir_[at.entry].page, page);
    if (at.pos == 1) {
      dir_[at.entry].record = page.count > 0 ? page.records[0] : -1;
      dir_[at.entry].prefix = page.count > 0 && layout_.newer ? page.prefixes[0] : TKeyPrefix{};
      WriteDirEntry(at.entry);
    }
    return;
  }
  int32_t pg = dir_[at.entry].page;
  // Checks that the page isn't already on the free list before it is freed.
  if (std::find(freePages_.begin(), freePages_.end(), pg) != freePages_.end()) Corrupt("page freed twice");
  // No decoded copy of the leaf may outlive the raw write that turns it into a free page.
  ForgetPages();
  WriteRaw(static_cast<uint64_t>(pg) * layout_.pageSize,
           EncodeFreePage(layout_, freePages_.empty() ? -1 : freePages_.front()));
  dir_.erase(dir_.begin() + at.entry);
  counts_.erase(counts_.begin() + at.entry);
  // The freed page becomes the list's head, matching the link written into it above.
  freePages_.insert(freePages_.begin(), pg);
  WriteDirFrom(at.entry);
  WritePageHeader();
}

void TIndex::Replace(TIndexPos at, int32_t n) {
  TIndexPage page = ReadPage(dir_[at.entry].page);
  if (page.count != counts_[at.entry] || at.pos < 1 || at.pos > page.count) Corrupt("replace position");
  // Only the record number changes; the stored prefix and position stay, so order holds only if
  // record n sorts where the old record did.
  page.records[at.pos - 1] = n;
  WritePage(dir_[at.entry].page, page);
  if (at.pos == 1) {
    dir_[at.entry].record = n;
    WriteDirEntry(at.entry);
  }
}

}  // namespace gl::mti
