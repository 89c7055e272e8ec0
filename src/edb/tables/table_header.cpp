/*
 * Packs and unpacks the data file header and the field headers at fixed little-endian offsets for
 * both layouts, using length-prefixed string slots. It also detects a file's layout from where a
 * plausible version double is found. The static assertions tie the size constants to the sum of
 * the encoded parts, so changing one slot or size without the others fails to compile.
 */
#include "edb/tables/table_header.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace gl::edb {

static_assert(kTableHeaderSizeB == 280 + 4);
static_assert(kTableHeaderSizeA == 52 + 4);
static_assert(kFieldHeaderSizeB == kFieldNameSlotB + 1 + 2 + 4 + 1 + 3);
static_assert(kFieldHeaderSizeA == kFieldNameSlotA + 1 + 2 + 4 + 1 + 3);

void PutSlotString(ByteSpan out, size_t off, size_t slot, std::string_view text) {
  // The whole slot is zeroed first, so unused bytes are always zero; for example, "Num" in a
  // 21-byte slot is 03, N, u, m, then 17 zeros.
  std::memset(out.data() + off, 0, slot);
  const size_t n = std::min(text.size(), slot - 1);
  out[off] = static_cast<uint8_t>(n);
  std::memcpy(out.data() + off + 1, text.data(), n);
}

std::string GetSlotString(ConstByteSpan in, size_t off, size_t slot) {
  // The length byte is clamped to slot - 1, so a damaged length byte cannot read past the slot.
  const size_t n = std::min<size_t>(in[off], slot - 1);
  return std::string(reinterpret_cast<const char*>(in.data() + off + 1), n);
}

std::string edbFormatVersion(double version) {
  char buf[64];
  // std::to_chars ignores the locale, so 4.5 gives "4.50"; "?" is returned when the buffer is too
  // small.
  const auto r = std::to_chars(buf, buf + sizeof buf, version, std::chars_format::fixed, 2);
  return r.ec == std::errc() ? std::string(buf, r.ptr) : std::string("?");
}

TVersionProbe DetectTableVersion(ConstByteSpan start, int64_t fileSize) {
  TVersionProbe probe;
  if (fileSize >= 48 && start.size() >= 48) {
    const double v = GetF64(start, 40);
    // Layout A is tried first, so 4.5 at offset 40 wins over anything at offset 268; when neither
    // matches, the default of 2.1 with layout A is kept.
    if (v > 1.11 && v < 4.501) {
      probe.version = v;
      probe.layout = TTableLayout::A;
      return probe;
    }
  }
  if (fileSize >= 276 && start.size() >= 276) {
    const double v = GetF64(start, 268);
    if (v > 4.499 && v < 4.501) {
      probe.version = v;
      probe.layout = TTableLayout::B;
    }
  }
  return probe;
}

void EncodeTableHeader(const TTableHeader& h, TTableLayout layout, ByteSpan out) {
  // Zeroing first leaves the reserved bytes zero, such as the four at offset 36 in layout A.
  std::memset(out.data(), 0, TableHeaderSize(layout));
  PutI32(out, 0, h.LastAutoInc);
  const size_t base = layout == TTableLayout::A ? 28 : 260;
  PutSlotString(out, 4, layout == TTableLayout::A ? kAutoIncNameSlotA : kAutoIncNameSlotB, h.AutoIncName);
  PutI32(out, base, h.FieldCount);
  PutI32(out, base + 4, h.RecordCount);
  const size_t v = layout == TTableLayout::A ? 40 : 268;
  PutF64(out, v, h.Version);
  out[v + 8] = h.AutoIncMode;
  out[v + 9] = h.BLOBCompression;
  out[v + 10] = h.Encrypted;
  out[v + 11] = static_cast<uint8_t>(h.ChangeCounter & 0xFF);
  PutI32(out, v + 12, h.ChangeCounter);
}

TTableHeader DecodeTableHeader(ConstByteSpan in, TTableLayout layout) {
  TTableHeader h;
  h.LastAutoInc = GetI32(in, 0);
  const size_t base = layout == TTableLayout::A ? 28 : 260;
  h.AutoIncName = GetSlotString(in, 4, layout == TTableLayout::A ? kAutoIncNameSlotA : kAutoIncNameSlotB);
  h.FieldCount = GetI32(in, base);
  h.RecordCount = GetI32(in, base + 4);
  const size_t v = layout == TTableLayout::A ? 40 : 268;
  h.Version = GetF64(in, v);
  h.AutoIncMode = in[v + 8];
  h.BLOBCompression = in[v + 9];
  h.Encrypted = in[v + 10];
  h.ChangeCounter = GetI32(in, v + 12);
  return h;
}

void EncodeFieldHeader(const TFieldHeader& f, TTableLayout layout, ByteSpan out) {
  const size_t slot = layout == TTableLayout::A ? kFieldNameSlotA : kFieldNameSlotB;
  std::memset(out.data(), 0, FieldHeaderSize(layout));
  PutSlotString(out, 0, slot, f.Name);
  out[slot] = static_cast<uint8_t>(f.FieldType);
  PutI32(out, slot + 3, f.Size);
  out[slot + 7] = f.Required ? 1 : 0;
}

TFieldHeader DecodeFieldHeader(ConstByteSpan in, TTableLayout layout) {
  const size_t slot = layout == TTableLayout::A ? kFieldNameSlotA : kFieldNameSlotB;
  TFieldHeader f;
  f.Name = GetSlotString(in, 0, slot);
  f.FieldType = static_cast<TFieldType>(in[slot]);
  f.Size = GetI32(in, slot + 3);
  // Any byte other than 1 reads as not required; FieldOffset is not stored and stays 0 here.
  f.Required = in[slot + 7] == 1;
  return f;
}

}  // namespace gl::edb
