/*
 * Converts index pages, the page-0 header, the table info page and directory entries between their
 * file bytes and structs, using GetI32 and PutI32 at fixed offsets. Encoders start from
 * zero-filled buffers, so any byte not written is zero.
 */
#include "mti/index_pages.h"

#include <algorithm>
#include <cstring>

namespace gl::mti {

TIndexPage DecodePage(const TIndexLayout& l, ConstByteSpan b) {
  TIndexPage p;
  p.count = GetI32(b, 0);
  // A free page keeps its link in the first entry.
  int32_t n = std::clamp(p.count, 1, l.maxEntries);
  p.records.resize(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) p.records[i] = GetI32(b, 4 + 4 * static_cast<size_t>(i));
  // Prefixes are read only for leaf pages of the newer layout; free pages get none.
  if (l.newer && p.count > 0) {
    p.prefixes.resize(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i)
      std::memcpy(p.prefixes[i].data(), b.data() + kNewerPrefixArea + kPrefixSize * i, kPrefixSize);
  }
  // A page with count 0 or below keeps just the link slot.
  if (p.count <= 0) p.records.resize(1);
  return p;
}

std::vector<uint8_t> EncodeLeafPage(const TIndexLayout& l, const TIndexPage& page) {
  // Only count entries are written; the remaining record and prefix slots stay zero.
  std::vector<uint8_t> b(l.pageSize, 0);
  PutI32(b, 0, page.count);
  for (int32_t i = 0; i < page.count; ++i) {
    PutI32(b, 4 + 4 * static_cast<size_t>(i), page.records[i]);
    if (l.newer) std::memcpy(b.data() + kNewerPrefixArea + kPrefixSize * i, page.prefixes[i].data(), kPrefixSize);
  }
  return b;
}

std::vector<uint8_t> EncodeFreePage(const TIndexLayout& l, int32_t next) {
  // Count 0 comes from the zero fill, and the link at offset 4 is where DecodePage reads
  // records[0].
  std::vector<uint8_t> b(l.pageSize, 0);
  PutI32(b, 4, next);
  return b;
}

TPageHeader DecodePageHeader(ConstByteSpan b) { return {GetI32(b, 0), GetI32(b, 4)}; }

std::vector<uint8_t> EncodePageHeader(const TPageHeader& h) {
  std::vector<uint8_t> b(kPageHeaderSize);
  PutI32(b, 0, h.freeCount);
  PutI32(b, 4, h.firstFree);
  return b;
}

TTableInfo DecodeTableInfo(ConstByteSpan b) {
  return {GetI32(b, 0), GetI32(b, 4), GetI32(b, 8), GetI32(b, 12), GetI32(b, 16)};
}

std::vector<uint8_t> EncodeTableInfo(const TTableInfo& t) {
  std::vector<uint8_t> b(kTableInfoSize);
  PutI32(b, 0, t.freeSlots);
  PutI32(b, 4, t.firstFree);
  PutI32(b, 8, t.nextAutoInc);
  PutI32(b, 12, t.modCount);
  PutI32(b, 16, t.preserved);
  return b;
}

std::vector<TDirEntry> DecodeOlderDirectory(ConstByteSpan b) {
  std::vector<TDirEntry> out(b.size() / kOlderDirEntrySize);
  for (size_t i = 0; i < out.size(); ++i) {
    out[i].page = GetI32(b, i * kOlderDirEntrySize);
    out[i].record = GetI32(b, i * kOlderDirEntrySize + 4);
  }
  return out;
}

std::vector<uint8_t> EncodeOlderDirEntry(const TDirEntry& e) {
  std::vector<uint8_t> b(kOlderDirEntrySize);
  PutI32(b, 0, e.page);
  PutI32(b, 4, e.record);
  return b;
}

int32_t DecodeNewerDirCount(ConstByteSpan block0) { return GetI32(block0, 0); }

std::vector<uint8_t> EncodeNewerDirBlock0(int32_t count) {
  std::vector<uint8_t> b(kNewerDirBlockSize, 0);
  PutI32(b, 0, count);
  return b;
}

std::vector<TDirEntry> DecodeNewerDirBlock(ConstByteSpan b, int32_t count) {
  // count is clamped to 0..200, so a bad count cannot read past the 4096-byte block.
  std::vector<TDirEntry> out(static_cast<size_t>(std::clamp(count, 0, kNewerDirPerBlock)));
  for (size_t i = 0; i < out.size(); ++i) {
    size_t o = i * kNewerDirEntrySize;
    out[i].page = GetI32(b, o);
    out[i].record = GetI32(b, o + 4);
    std::memcpy(out[i].prefix.data(), b.data() + o + 8, kPrefixSize);
  }
  return out;
}

std::vector<uint8_t> EncodeNewerDirBlock(const TDirEntry* entries, int32_t count) {
  // Slots past count stay zero.
  std::vector<uint8_t> b(kNewerDirBlockSize, 0);
  for (int32_t i = 0; i < count; ++i) {
    size_t o = static_cast<size_t>(i) * kNewerDirEntrySize;
    PutI32(b, o, entries[i].page);
    PutI32(b, o + 4, entries[i].record);
    std::memcpy(b.data() + o + 8, entries[i].prefix.data(), kPrefixSize);
  }
  return b;
}

}  // namespace gl::mti
