// TIndex: one open index of a table, its page file and directory file.
//
// Kept in memory: the directory (every entry; the newer layout's THeader, the
// first entry of every block, is part of it), the entry count of every leaf
// page in directory order, the free-page list, and decoded pages up to a
// number of pages. The
// position of an entry is {directory entry, 1-based position in its page}.
// File layouts are in index_pages.h.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "mti/data_file.h"
#include "mti/file.h"
#include "mti/index_pages.h"
#include "mti/key_compare.h"

namespace gl::mti {

class TMtiUnit;

struct TIndexPos {
  int32_t entry = 0;  // directory entry
  int32_t pos = 1;    // 1-based position in the entry's page
  bool operator==(const TIndexPos&) const = default;
};

struct TIndexSearch {
  TIndexPos at;        // the first entry not below the key (pos may be count + 1)
  int32_t record = -1;  // record there, -1 when pos exceeds the page's count
  bool equal = false;
};

class TIndex {
 public:
  TIndex(int number, const TKeyComparer& comparer, TIndexLayout layout, TmtbRecMgr& records);

  // Raises EMiniTbDBError when the files cannot be opened or read. Writable
  // files join the unit before anything is written.
  void Open(const std::string& pagePath, const std::string& dirPath, bool writable, TMtiUnit* unit = nullptr);
  // The writes of a close of a writable index: the free-page chain, sorted.
  void WriteBack();
  // Releases the files; writes nothing.
  void Close();
  // Empties the index: three pages, one directory entry {2, -1}.
  void Reset();

  int Number() const { return number_; }
  const TIndexLayout& Layout() const { return layout_; }
  int32_t Count() const { return total_; }
  int32_t Entries() const { return static_cast<int32_t>(dir_.size()); }
  int32_t PageCount() const { return pageCount_; }
  const std::vector<int32_t>& FreePages() const { return freePages_; }

  TIndexSearch Search(const uint8_t* key);
  // The position of record n whose bytes are given; raises when missing.
  TIndexPos Find(const uint8_t* record, int32_t n);
  int32_t RecordAt(TIndexPos p);
  // The record `ahead` entries after p when that lies in p's page and the
  // page is in memory, else -1; reads nothing.
  int32_t RecordAhead(TIndexPos p, int32_t ahead) const;
  bool Next(TIndexPos& p) const;
  bool Prior(TIndexPos& p) const;
  // Moves a search result with pos past its page's end to the next page.
  bool Normalize(TIndexPos& p) const;
  TIndexPos LastPos() const;
  int32_t Global(TIndexPos p) const;  // 1-based position in the whole index
  TIndexPos FromGlobal(int32_t g) const;

  void Insert(TIndexPos at, int32_t n, const uint8_t* record);
  void Remove(TIndexPos at);
  void Replace(TIndexPos at, int32_t n);

  // Page 1 (the table info page in index 0's page file).
  std::vector<uint8_t> ReadReservedPage(size_t bytes);
  void WriteReservedPage(ConstByteSpan bytes);

 private:
  [[noreturn]] void Corrupt(const std::string& detail) const;
  // The reference stays valid until the next page is read or written.
  const TIndexPage& ReadPage(int32_t page);
  void KeepPage(int32_t page, TIndexPage content);
  void ForgetPages();
  void WritePage(int32_t page, const TIndexPage& content);
  void WriteRaw(uint64_t offset, ConstByteSpan bytes);
  int CompareEntry(const uint8_t* key, int32_t record, const TKeyPrefix& prefix);
  TIndexSearch SearchUnchecked(const uint8_t* key);
  int32_t AllocatePage();
  void WritePageHeader();
  void WriteFreeChain();
  void RebuildFreeList();
  void Pack();
  void ReadDirectory();
  void WriteDirEntry(int32_t e);
  void WriteDirFrom(int32_t e);  // after an insert or delete at e
  void WriteWholeDirectory();

  int number_;
  const TKeyComparer& cmp_;
  TIndexLayout layout_;
  TmtbRecMgr& recs_;
  TMtiFile pageFile_, dirFile_;
  bool writable_ = false;
  std::vector<TDirEntry> dir_;
  std::vector<int32_t> counts_;
  int32_t total_ = 0;
  // Entries before each directory entry; rebuilt after a change of counts_,
  // so positions cost a lookup while the table is only read.
  mutable std::vector<int32_t> before_;
  mutable bool beforeDirty_ = true;
  void UpdateBefore() const;
  std::vector<int32_t> freePages_;
  int32_t pageCount_ = 0;
  // Pages as in the file: kept_ up to a number of pages, cached_ beyond.
  int32_t cachedNo_ = -1;
  TIndexPage cached_;
  std::unordered_map<int32_t, TIndexPage> kept_;
  int32_t lastKeptNo_ = -1;  // the kept page found last, without a lookup
  const TIndexPage* lastKept_ = nullptr;
  std::vector<uint8_t> pageBytes_;
};

}  // namespace gl::mti
