/*
 * Holds the container directory in memory and keeps its pages on disk in step with it. TDIRArray
 * stores every entry by slot number. Two sorted index vectors cover only non-deleted slots:
 * byName_ ordered by (name, slot) and byParent_ ordered by (parentID, slot). Deleted slots are
 * kept in deleted_ for reuse. TDIRManager loads entries from a chain of directory pages holding
 * perPage_ entries each. Any change to one entry rewrites its whole page. AddItem reuses the
 * lowest deleted slot before growing the chain by one page. FindItem and FindMatches resolve paths
 * and wildcard masks against the array.
 */
#include "edb/container/dir_manager.h"

#include <algorithm>
#include <unordered_set>

#include "edb/core/cfs_error.h"
#include "edb/container/dir_name_order.h"

namespace gl::edb {

// Backslash and slash both separate path components.
bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// ---------------------------------------------------------------------------
// TDIRArray

const TFileRec& TDIRArray::ReadItem(int32_t index) const {
  if (index < 0 || index >= Count()) throw ECFSError("TDIRArray.ReadItem - invalid itemNo = " + std::to_string(index));
  return items_[static_cast<size_t>(index)];
}

bool TDIRArray::NameLess(int32_t a, int32_t b) const {
  int c = CompareNames(items_[a].fileName, items_[b].fileName);
  // Names equal under CompareNames are ordered by slot, so every slot has exactly one position and
  // lower_bound can find it.
  return c != 0 ? c < 0 : a < b;
}

bool TDIRArray::ParentLess(int32_t a, int32_t b) const {
  int32_t pa = items_[a].parentID, pb = items_[b].parentID;
  return pa != pb ? pa < pb : a < b;
}

void TDIRArray::Index(int32_t i) {
  // Index uses the slot's current name and parent in items_; inserting at lower_bound keeps both
  // vectors sorted.
  byName_.insert(std::lower_bound(byName_.begin(), byName_.end(), i, [&](int32_t x, int32_t y) { return NameLess(x, y); }), i);
  byParent_.insert(std::lower_bound(byParent_.begin(), byParent_.end(), i, [&](int32_t x, int32_t y) { return ParentLess(x, y); }), i);
}

void TDIRArray::Unindex(int32_t i, const TFileRec& old) {
  // Search with the old name and parent: the slot may already hold the new ones.
  auto nameLess = [&](int32_t x, int32_t key) {
    const std::string& nx = x == i ? old.fileName : items_[x].fileName;
    int c = CompareNames(nx, old.fileName);
    return c != 0 ? c < 0 : x < key;
  };
  auto n = std::lower_bound(byName_.begin(), byName_.end(), i, nameLess);
  // A missing position means the index disagrees with the items, which throws rather than leaving
  // the index half updated.
  if (n == byName_.end() || *n != i)
    throw ECFSError("TDIRArray.UpdateItem - old name position not found. Position = " + std::to_string(i) +
                    ", ItemCount = " + std::to_string(Count()) + ", FileName = \"" + old.fileName + "\"");
  byName_.erase(n);
  auto parentLess = [&](int32_t x, int32_t key) {
    int32_t px = x == i ? old.parentID : items_[x].parentID;
    return px != old.parentID ? px < old.parentID : x < key;
  };
  auto p = std::lower_bound(byParent_.begin(), byParent_.end(), i, parentLess);
  if (p == byParent_.end() || *p != i)
    throw ECFSError("TDIRArray.UpdateItem - old parentID position not found. Position = " + std::to_string(i) +
                    ", ItemCount = " + std::to_string(Count()) + ", ParentID = " + std::to_string(old.parentID));
  byParent_.erase(p);
}

void TDIRArray::Append(const TFileRec& rec) {
  items_.push_back(rec);
  openCounts_.push_back(0);
  int32_t i = Count() - 1;
  // Deleted records are never indexed; they only wait in deleted_ for reuse.
  if (rec.deleted) deleted_.insert(i);
  else Index(i);
}

void TDIRArray::UpdateItem(int32_t index, const TFileRec& rec) {
  if (index < 0 || index >= Count()) throw ECFSError("TDIRArray.UpdateItem - invalid itemNo = " + std::to_string(index));
  TFileRec old = items_[index];
  bool wasIndexed = !old.deleted;
  bool indexNow = !rec.deleted;
  bool keyChanged = old.fileName != rec.fileName || old.parentID != rec.parentID;
  items_[index] = rec;
  // The old record is put back in the slot while Unindex runs, so the slot is searched under the
  // key it was indexed with.
  if (wasIndexed && (!indexNow || keyChanged)) {
    items_[index] = old;
    Unindex(index, old);
    items_[index] = rec;
  }
  // Reindexing happens only after items_ holds the new record, so the slot is placed by its new
  // name and parent.
  if (indexNow && (!wasIndexed || keyChanged)) Index(index);
  if (rec.deleted) {
    deleted_.insert(index);
    // A deleted slot no longer counts any open handles.
    openCounts_[index] = 0;
  } else {
    deleted_.erase(index);
  }
}

int32_t TDIRArray::Find(int32_t parent, std::string_view name) const {
  // The search is by name alone; entries with that name but other parents follow contiguously and
  // are scanned for the matching parent, giving -1 when none matches.
  auto it = std::lower_bound(byName_.begin(), byName_.end(), name,
                             [&](int32_t x, std::string_view key) { return CompareNames(items_[x].fileName, key) < 0; });
  for (; it != byName_.end() && CompareNames(items_[*it].fileName, name) == 0; ++it)
    if (items_[*it].parentID == parent) return *it;
  return -1;
}

std::vector<int32_t> TDIRArray::Children(int32_t parent) const {
  // Children come back in slot order, since equal parents are ordered by slot; deleted entries
  // never appear.
  auto lo = std::lower_bound(byParent_.begin(), byParent_.end(), parent,
                             [&](int32_t x, int32_t key) { return items_[x].parentID < key; });
  std::vector<int32_t> out;
  for (; lo != byParent_.end() && items_[*lo].parentID == parent; ++lo) out.push_back(*lo);
  return out;
}

bool TDIRArray::HasChildren(int32_t parent) const {
  auto lo = std::lower_bound(byParent_.begin(), byParent_.end(), parent,
                             [&](int32_t x, int32_t key) { return items_[x].parentID < key; });
  return lo != byParent_.end() && items_[*lo].parentID == parent;
}

void TDIRArray::Clear() {
  items_.clear();
  byName_.clear();
  byParent_.clear();
  openCounts_.clear();
  deleted_.clear();
}

// ---------------------------------------------------------------------------
// TDIRManager

TDIRManager::TDIRManager(TPageFileManager& pages, TFreeSpaceManager& freeSpace)
    : pm_(pages), fsm_(freeSpace), perPage_(pages.DataSize() / static_cast<int32_t>(kDirEntrySize)) {}

void TDIRManager::Load() {
  array_.Clear();
  pages_.clear();
  const auto& h = pm_.Header();
  // The entry count must fit in the declared pages before anything is read.
  if (static_cast<int64_t>(h.dirEntryCount) > static_cast<int64_t>(h.dirPageCount) * perPage_)
    throw ECFSError("TDIRManager.Load - directory entry count " + std::to_string(h.dirEntryCount) + " exceeds its " +
                    std::to_string(h.dirPageCount) + " pages");
  std::vector<uint8_t> data(static_cast<size_t>(pm_.DataSize()));
  std::unordered_set<int32_t> seen;
  int32_t page = h.firstDirPage;
  for (int32_t k = 0; k < h.dirPageCount; ++k) {
    // Each page number must lie in 1 to pageCount-1, and the seen set makes a looping chain throw
    // instead of running forever.
    if (page < 1 || page >= h.pageCount)
      throw ECFSError("TDIRManager.Load - can not load page, pageNo = " + std::to_string(page));
    if (!seen.insert(page).second)
      throw ECFSError("TDIRManager.Load - directory chain loops back to page " + std::to_string(page));
    TPageRecord rec;
    rec.data = data.data();
    if (!pm_.ReadPage(rec, page, false, nullptr, WriteLength()))
      throw ECFSError("TDIRManager.Load - can not load page, pageNo = " + std::to_string(page));
    pages_.push_back(page);
    for (int32_t s = 0; s < perPage_; ++s) {
      int64_t index = static_cast<int64_t>(k) * perPage_ + s;
      // Only the first dirEntryCount entries are decoded: with perPage_ 7 and 10 entries, the
      // second page contributes 3 and its other slots are ignored.
      if (index < h.dirEntryCount) array_.Append(TFileRec::Decode(data.data() + s * kDirEntrySize));
    }
    page = rec.header.nextPage;
  }
}

void TDIRManager::WritePage(size_t pageIndex, const char* loadMessage, const char* saveMessage) {
  int32_t page = pages_[pageIndex];
  TPageRecord rec;
  // An existing page is read first to keep its header, including nextPage; a new page gets
  // nextPage -1 and ends the chain.
  if (loadMessage) {
    if (!pm_.ReadPage(rec, page, false, nullptr, 0)) throw ECFSError(loadMessage + std::to_string(page));
  } else {
    rec.header.nextPage = -1;
  }
  rec.header.kind = static_cast<uint8_t>(TPageKind::Directory);
  rec.header.encryptionType = pm_.Header().encryptionType;
  rec.header.checksumKind = 0;
  // The page is rebuilt from the array each time, and slots past the last entry are written as
  // zeros.
  std::vector<uint8_t> data(static_cast<size_t>(pm_.DataSize()), 0);
  for (int32_t s = 0; s < perPage_; ++s) {
    int64_t index = static_cast<int64_t>(pageIndex) * perPage_ + s;
    if (index < array_.Count()) array_.ReadItem(static_cast<int32_t>(index)).Encode(data.data() + s * kDirEntrySize);
  }
  rec.data = data.data();
  if (!pm_.WritePage(rec, page, nullptr, WriteLength())) throw ECFSError(saveMessage + std::to_string(page));
}

bool TDIRManager::AddItem(const TFileRec& rec) {
  lastError_ = 0;
  // Reusing a deleted slot changes no header field and needs no new page.
  int32_t slot = array_.LowestDeleted();
  if (slot >= 0) {
    WriteItem(slot, rec);
    return true;
  }
  auto& h = pm_.Header();
  // Equality means every slot on every page is used: with perPage_ 7, two pages and 14 entries, a
  // third page is fetched.
  if (static_cast<int64_t>(pages_.size()) * perPage_ == h.dirEntryCount) {
    std::vector<int32_t> got;
    int32_t hint = pages_.empty() ? h.firstExtentPage : pages_.back();
    // A directory past one extent asks for uniform extents, as a growing file does.
    bool uniform = static_cast<int32_t>(pages_.size()) > h.extentPageCount;
    // On disk full nothing has been changed yet; the caller sees false and lastError_.
    if (!fsm_.GetPages(1, hint, uniform, &got)) {
      lastError_ = kErrorDiskFull;
      return false;
    }
    // The new page is linked from the previous last page's nextPage, or becomes the first
    // directory page when there was none.
    if (!pages_.empty()) {
      int32_t last = pages_.back();
      TPageRecord head;
      if (!pm_.ReadPage(head, last, false, nullptr, 0))
        throw ECFSError("TDIRManager.AddItem - can not load last page, pageNo = " + std::to_string(last));
      head.header.nextPage = got[0];
      if (!pm_.WritePage(head, last, nullptr, 0))
        throw ECFSError("TDIRManager.AddItem - can not save last page, pageNo = " + std::to_string(last));
    } else {
      h.firstDirPage = got[0];
    }
    pages_.push_back(got[0]);
    ++h.dirPageCount;
  }
  ++h.dirEntryCount;
  array_.Append(rec);
  int32_t index = array_.Count() - 1;
  // The new index is first on its page only when that page was just fetched, so there is nothing
  // to load from it.
  bool firstOnPage = index % perPage_ == 0;
  WritePage(static_cast<size_t>(index / perPage_), firstOnPage ? nullptr : "TDIRManager.AddItem - can not load  page, pageNo = ",
            "TDIRManager.AddItem - can not save page, pageNo = ");
  // The header, with its new counts and possibly firstDirPage, is saved only after the entry's
  // page has been written.
  pm_.SaveHeader();
  return true;
}

void TDIRManager::WriteItem(int32_t index, const TFileRec& rec) {
  array_.UpdateItem(index, rec);
  WritePage(static_cast<size_t>(index / perPage_), "TDIRManager.WriteItem - can not load  page, pageNo = ",
            "TDIRManager.WriteItem - can not save page, pageNo = ");
}

int32_t TDIRManager::FindItem(std::string_view path, int32_t currentDir) const {
  if (path == "\\" || path == "/") return kRootDir;
  if (path.empty()) return kInvalidPath;
  int32_t cur = currentDir;
  size_t start = 0;
  bool first = true;
  while (start <= path.size()) {
    size_t end = start;
    while (end < path.size() && !IsSeparator(path[end])) ++end;
    std::string_view comp = path.substr(start, end - start);
    bool last = end >= path.size();
    bool trailingEmpty = comp.empty() && last;
    if (comp.empty()) {
      // A leading separator starts at the root, a trailing one is accepted, and an empty middle
      // component such as in "a\\\\b" gives kInvalidPath.
      if (first) cur = kRootDir;
      else if (!trailingEmpty) return kInvalidPath;
    } else if (comp == "..") {
      // ".." at the root stays at the root.
      if (cur >= 0) cur = array_.ReadItem(cur).parentID;
    } else {
      // Overlong components are cut to kMaxNameLength, the same limit Encode applies to stored
      // names.
      if (comp.size() > kMaxNameLength) comp = comp.substr(0, kMaxNameLength);
      int32_t found = array_.Find(cur, comp);
      // A missing component gives kPathNotFound. Intermediate components are not checked to be
      // directories.
      if (found < 0) return kPathNotFound;
      cur = found;
    }
    first = false;
    if (last) break;
    start = end + 1;
  }
  return cur;
}

bool TDIRManager::MaskFits(std::string_view name, std::string_view mask) {
  // "*.*" matches every name, even one without a dot.
  if (mask == "*.*") return true;
  auto same = [](unsigned char a, unsigned char b) {
    // Bytes that differ by exactly 32 and share bits above 64 count as equal, which covers upper
    // and lower case ASCII letters.
    return a == b || ((a > b ? a - b : b - a) == 32 && (a & b) > 64);
  };
  // Wildcard match with backtracking to the last star: linear in practice,
  // never exponential.
  size_t n = 0, m = 0, starM = std::string_view::npos, starN = 0;
  while (n < name.size()) {
    if (m < mask.size() && mask[m] == '*') {
      starM = m++;
      starN = n;
    } else if (m < mask.size() && (mask[m] == '?' || same(static_cast<unsigned char>(mask[m]), static_cast<unsigned char>(name[n])))) {
      ++m;
      ++n;
    } else if (starM != std::string_view::npos) {
      m = starM + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == '*') ++m;
  return m == mask.size();
}

std::optional<std::vector<int32_t>> TDIRManager::FindMatches(std::string_view path, uint32_t attributes,
                                                             int32_t currentDir) const {
  size_t sep = std::string_view::npos;
  // The last separator splits the directory part from the mask; with no separator the whole path
  // is the mask, searched in currentDir.
  for (size_t i = path.size(); i > 0; --i)
    if (IsSeparator(path[i - 1])) {
      sep = i - 1;
      break;
    }
  int32_t dir = currentDir;
  std::string_view mask = path;
  if (sep != std::string_view::npos) {
    mask = path.substr(sep + 1);
    // A path like "\\*" searches the root.
    if (sep == 0) dir = kRootDir;
    else dir = FindItem(path.substr(0, sep), currentDir);
    // An unresolved directory part yields nullopt, so callers can tell it apart from an empty list
    // of matches.
    if (dir < kRootDir) return std::nullopt;
  }
  // Attribute bits 2, 4, 8 and 16 that were not requested exclude entries: requesting 16 gives
  // excluded 14, so plain files (0) and directories (16) both pass, while requesting 0 excludes
  // directories.
  uint32_t excluded = (attributes & 30u) ^ 30u;
  std::vector<int32_t> matches;
  for (int32_t i : array_.Children(dir)) {
    const TFileRec& r = array_.ReadItem(i);
    if (r.attributes & excluded) continue;
    if (MaskFits(r.fileName, mask)) matches.push_back(i);
  }
  return matches;
}

}  // namespace gl::edb
