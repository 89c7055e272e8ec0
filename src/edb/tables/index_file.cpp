/*
 * Writes and reads the index file: a 16-byte head (change counter, index count, version as a
 * double), then one header per index, then one 4-byte-entry array per index holding recordCount
 * entries. A header holds a name slot, field count, field numbers, ascending and case-insensitive
 * bit sets, two whole-index bytes and, above version 2.199, an options byte. EncodeIndexFile sizes
 * a zeroed buffer exactly and then fills it in order. DecodeIndexFile checks each header against
 * the bytes left and the table's field count, and takes the arrays only when the stored change
 * counter equals the table's.
 */
#include "edb/tables/index_file.h"

#include <cstring>

#include "edb/tables/table_header.h"

namespace gl::edb {

// Bits are packed eight per byte, bit i%8 of byte i/8, and both sets are resized from
// FieldNumbers, so FieldNumbers must already hold every field. With 10 fields there are 2 bytes,
// and field 9 is bit 1 of byte 1.
void TIndexHeader::SetBits(int32_t i, bool ascending, bool caseInsensitive) {
  const size_t bytes = (FieldNumbers.size() + 7) / 8;
  AscendingBits.resize(bytes, 0);
  CaseInsensitiveBits.resize(bytes, 0);
  const uint8_t bit = static_cast<uint8_t>(1u << (i % 8));
  if (ascending) AscendingBits[i / 8] |= bit; else AscendingBits[i / 8] &= static_cast<uint8_t>(~bit);
  if (caseInsensitive) CaseInsensitiveBits[i / 8] |= bit; else CaseInsensitiveBits[i / 8] &= static_cast<uint8_t>(~bit);
}

size_t IndexNameSlot(double version) { return version > 4.499 ? 256 : 21; }

static bool HasOptionsByte(double version) { return version > 2.199; }

size_t EncodedIndexHeaderSize(const TIndexHeader& h, double version) {
  const size_t bits = (h.FieldNumbers.size() + 7) / 8;
  // Version 5 with 3 fields gives 256 + 4 + 12 + 2 + 2 + 1 = 277 bytes.
  return IndexNameSlot(version) + 4 + 4 * h.FieldNumbers.size() + 2 * bits + 2 + (HasOptionsByte(version) ? 1 : 0);
}

std::vector<uint8_t> EncodeIndexFile(int32_t changeCounter, double version, const std::vector<const TIndexHeader*>& saved,
                                     const std::vector<const TIntArray*>& arrays, int32_t recordCount) {
  size_t size = 16;
  for (const auto* h : saved) size += EncodedIndexHeaderSize(*h, version);
  // With recordCount zero or below, no arrays are written and the file ends after the headers.
  if (recordCount > 0) size += saved.size() * static_cast<size_t>(recordCount) * 4;
  std::vector<uint8_t> out(size, 0);
  ByteSpan s(out);
  PutI32(s, 0, changeCounter);
  PutI32(s, 4, static_cast<int32_t>(saved.size()));
  PutF64(s, 8, version);
  size_t pos = 16;
  const size_t slot = IndexNameSlot(version);
  for (const auto* h : saved) {
    const size_t bits = (h->FieldNumbers.size() + 7) / 8;
    PutSlotString(s, pos, slot, h->Name);
    pos += slot;
    PutI32(s, pos, h->FieldCount());
    pos += 4;
    for (int32_t f : h->FieldNumbers) {
      PutI32(s, pos, f);
      pos += 4;
    }
    for (size_t b = 0; b < bits; ++b) s[pos + b] = h->AscendingBits[b];
    pos += bits;
    for (size_t b = 0; b < bits; ++b) s[pos + b] = h->CaseInsensitiveBits[b];
    pos += bits;
    s[pos++] = h->CaseInsensitiveAll;
    s[pos++] = h->DescendingAll;
    if (HasOptionsByte(version)) s[pos++] = h->Options;
  }
  if (recordCount > 0) {
    for (const TIntArray* a : arrays) {
      // Each array must hold at least recordCount entries.
      for (int32_t i = 0; i < recordCount; ++i) PutI32(s, pos + 4 * static_cast<size_t>(i), (*a)[i]);
      pos += 4 * static_cast<size_t>(recordCount);
    }
  }
  return out;
}

TIndexFileContents DecodeIndexFile(ConstByteSpan file, double version, int32_t tableFieldCount, int32_t recordCount,
                                   int32_t tableChangeCounter) {
  TIndexFileContents r;
  // A file shorter than the 16-byte head yields default contents, not usable.
  if (file.size() <= 15) return r;
  r.changeCounter = GetI32(file, 0);
  const int32_t count = GetI32(file, 4);
  if (count <= 0) return r;
  // The key field count is capped at (fields + 1) squared times 10, so a damaged count cannot
  // drive a huge allocation.
  const int64_t maxKeyFields = (static_cast<int64_t>(tableFieldCount) + 1) * (tableFieldCount + 1) * 10;
  const size_t slot = IndexNameSlot(version);
  size_t pos = 16;
  // Checking pos against the size first keeps the unsigned subtraction from wrapping.
  auto remain = [&](size_t n) { return pos <= file.size() && file.size() - pos >= n; };
  for (int32_t k = 0; k < count; ++k) {
    TIndexHeader h;
    if (!remain(slot + 4)) return r;
    h.Name = GetSlotString(file, pos, slot);
    pos += slot;
    if (!h.Name.empty() && h.Name[0] == '@') ++r.atNameCount;
    const int32_t fc = GetI32(file, pos);
    pos += 4;
    // Any bad header ends decoding with usable still false, keeping the headers already read.
    if (fc <= 0 || fc > maxKeyFields) return r;
    const size_t bits = (static_cast<size_t>(fc) + 7) / 8;
    if (!remain(4 * static_cast<size_t>(fc) + 2 * bits + 2 + (HasOptionsByte(version) ? 1 : 0))) return r;
    h.FieldNumbers.resize(static_cast<size_t>(fc));
    for (int32_t i = 0; i < fc; ++i) {
      h.FieldNumbers[static_cast<size_t>(i)] = GetI32(file, pos);
      pos += 4;
      // A key on a field the table lacks cannot be compared.
      if (h.FieldNumbers[static_cast<size_t>(i)] < -1 || h.FieldNumbers[static_cast<size_t>(i)] >= tableFieldCount)
        return r;
    }
    h.AscendingBits.assign(file.begin() + static_cast<ptrdiff_t>(pos), file.begin() + static_cast<ptrdiff_t>(pos + bits));
    pos += bits;
    h.CaseInsensitiveBits.assign(file.begin() + static_cast<ptrdiff_t>(pos),
                                 file.begin() + static_cast<ptrdiff_t>(pos + bits));
    pos += bits;
    h.CaseInsensitiveAll = file[pos++];
    h.DescendingAll = file[pos++];
    if (HasOptionsByte(version)) h.Options = file[pos++];
    r.headers.push_back(std::move(h));
  }
  // Reached only when all count headers decoded.
  r.usable = true;
  // A stale or short file still yields usable headers, with arraysRead left false.
  if (recordCount > 0 && r.changeCounter == tableChangeCounter &&
      remain(static_cast<size_t>(count) * static_cast<size_t>(recordCount) * 4)) {
    r.arrays.reserve(static_cast<size_t>(count));
    for (int32_t k = 0; k < count; ++k) {
      TIntArray a(0, 10000, 1000);
      a.SetCount(recordCount);
      for (int32_t i = 0; i < recordCount; ++i) a[i] = GetI32(file, pos + 4 * static_cast<size_t>(i));
      pos += 4 * static_cast<size_t>(recordCount);
      r.arrays.push_back(std::move(a));
    }
    r.arraysRead = true;
  }
  return r;
}

}  // namespace gl::edb
