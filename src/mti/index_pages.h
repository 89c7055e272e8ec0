// Index files: the page file (".m?1") and the directory file (".m?2") in the
// older (level below 30) and the newer layout, and the table info page.
//
// Page file, page n at byte n * page size:
// | Layout | Page size | Max entries | Content                                  |
// |--------|-----------|-------------|------------------------------------------|
// | older  | 32        | 7           | i32 count at 0, record numbers at 4..31  |
// | newer  | 4096      | 250         | i32 count at 0, record numbers at 4..1003|
// |        |           |             | (1004..1023 zero), 12-byte key prefix of |
// |        |           |             | entry e at 1024 + 12 * (e - 1), 4024..   |
// |        |           |             | 4095 zero                                |
// Page 0: i32 number of free pages, i32 first free page (-1 none).
// Page 1: reserved; in index 0's page file the table info page (below).
// Pages 2 and up: leaf pages (count 1..max, entries in key order) and free
// pages (count 0, next free page in the first entry, -1 at the end).
//
// Directory, older layout: 8-byte entries {i32 page, i32 first record}; the
// entry count is the file length / 8.
// Directory, newer layout: 4096-byte blocks; block 0 holds the entry count
// at 0; block b >= 1 holds entries 200*(b-1) .. 200*(b-1)+199 of 20 bytes
// {i32 page, i32 first record, 12-byte prefix}; bytes 4000..4095 zero.
//
// Table info page (page 1 of index 0's page file), five i32:
// | 0 free slots | 4 first free slot | 8 next AutoInc | 12 modification counter |
// | 16 a word written back unchanged |
//
// Example, older layout, empty table: page file 00000000 FFFFFFFF + 24 zero
// bytes; page 1 (info); page 2 all zero; directory 02000000 FFFFFFFF.
// Bytes without meaning are written as zeros.
#pragma once

#include <cstdint>
#include <vector>

#include "dataset/coding.h"
#include "mti/key_compare.h"

namespace gl::mti {

struct TIndexLayout {
  bool newer;
  uint32_t pageSize;
  int32_t maxEntries;
  static TIndexLayout Older() { return {false, 32, 7}; }
  static TIndexLayout Newer() { return {true, 4096, 250}; }
};

inline constexpr uint32_t kNewerRecordArea = 1024;  // count + record numbers
inline constexpr uint32_t kNewerPrefixArea = 1024;  // offset of the first prefix
inline constexpr size_t kOlderDirEntrySize = 8;
inline constexpr size_t kNewerDirEntrySize = 20;
inline constexpr size_t kNewerDirBlockSize = 4096;
inline constexpr int32_t kNewerDirPerBlock = 200;
inline constexpr size_t kPageHeaderSize = 8;
inline constexpr size_t kTableInfoSize = 20;
static_assert(4 + 250 * 4 <= kNewerRecordArea && kNewerPrefixArea + 250 * kPrefixSize <= 4096);
static_assert(kNewerDirPerBlock * kNewerDirEntrySize <= kNewerDirBlockSize);

struct TIndexPage {
  int32_t count = 0;              // as stored (may be out of range in a damaged file)
  std::vector<int32_t> records;   // count entries (free page: the link in records[0])
  std::vector<TKeyPrefix> prefixes;  // newer layout only
};

// Decodes a page; entries beyond the layout's maximum are not read.
TIndexPage DecodePage(const TIndexLayout& l, ConstByteSpan bytes);
std::vector<uint8_t> EncodeLeafPage(const TIndexLayout& l, const TIndexPage& page);
std::vector<uint8_t> EncodeFreePage(const TIndexLayout& l, int32_t next);

struct TPageHeader {
  int32_t freeCount = 0;
  int32_t firstFree = -1;
};
TPageHeader DecodePageHeader(ConstByteSpan bytes);
std::vector<uint8_t> EncodePageHeader(const TPageHeader& h);

struct TTableInfo {
  int32_t freeSlots = 0;
  int32_t firstFree = -1;
  int32_t nextAutoInc = 0;
  int32_t modCount = 0;
  int32_t preserved = 0;
};
TTableInfo DecodeTableInfo(ConstByteSpan bytes);
std::vector<uint8_t> EncodeTableInfo(const TTableInfo& t);

struct TDirEntry {
  int32_t page = 2;
  int32_t record = -1;
  TKeyPrefix prefix{};
};
// Older directory: the whole file.
std::vector<TDirEntry> DecodeOlderDirectory(ConstByteSpan bytes);
std::vector<uint8_t> EncodeOlderDirEntry(const TDirEntry& e);
// Newer directory: block 0 and entry blocks.
int32_t DecodeNewerDirCount(ConstByteSpan block0);
std::vector<uint8_t> EncodeNewerDirBlock0(int32_t count);
// Entries of block b (>= 1): `count` slots used.
std::vector<TDirEntry> DecodeNewerDirBlock(ConstByteSpan block, int32_t count);
std::vector<uint8_t> EncodeNewerDirBlock(const TDirEntry* entries, int32_t count);

}  // namespace gl::mti
