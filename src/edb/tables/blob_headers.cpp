/*
 * Turns BLOB headers and the free list into one byte image and reads such images back.
 * EncodeBLOBImage writes the file header, a fixed slot per header, then each non-empty header's
 * run list in header order, then the free list. DecodeBLOBImage checks every count and offset
 * against the image size before reading anything. DecodeBLOBImagePrefix reads whatever a truncated
 * image still holds and skips part lists it cannot reach instead of failing.
 */
#include "edb/tables/blob_headers.h"

#include <algorithm>
#include <stdexcept>

#include "edb/tables/table_header.h"

namespace gl::edb {

// These asserts tie the size constants to the fields written below, so changing a field width
// breaks the build instead of the file format.
static_assert(kBLOBFileHeaderSize == 4 + 4 + 4 + 4 + 8);
static_assert(kBLOBHeaderSize == 4 + 4 + 4 + 4 + kBLOBCrcSlot);
static_assert(kBLOBPartSize == 4 + 4);

std::vector<uint8_t> EncodeBLOBImage(const TBLOBFileHeader& fh, const std::vector<const TBLOBHeader*>& headers,
                                     const TBLOBPartsArray& freeList) {
  // Only non-empty headers add part bytes; a header that has parts but a StoredSize <= 0 writes
  // none and is stored as empty.
  size_t partBytes = 0;
  for (const auto* h : headers)
    if (!h->Empty()) partBytes += h->Parts.size() * kBLOBPartSize;
  // For one record with one memo in one part: headerEnd = 24 + 1 × 32 = 56, and the part adds 8,
  // giving a 64-byte image.
  const size_t headerEnd = kBLOBFileHeaderSize + headers.size() * kBLOBHeaderSize;
  std::vector<uint8_t> out(headerEnd + partBytes + freeList.size() * kBLOBPartSize, 0);
  ByteSpan s(out);
  PutI32(s, 0, fh.BlockSize);
  // The free count written is freeList.size(), not fh.FreePartsCount.
  PutI32(s, 4, static_cast<int32_t>(freeList.size()));
  PutI32(s, 8, fh.BLOBFieldCount);
  PutI32(s, 12, fh.RecordCount);
  PutF64(s, 16, fh.Version);
  size_t pos = kBLOBFileHeaderSize;
  size_t partsPos = headerEnd;
  for (const auto* h : headers) {
    if (!h->Empty()) {
      PutI32(s, pos, static_cast<int32_t>(h->Parts.size()));
      // PartsOffset is absolute within the image; part lists follow one another in header order
      // from headerEnd.
      PutI32(s, pos + 4, static_cast<int32_t>(partsPos));
      PutI32(s, pos + 8, h->StoredSize);
      PutI32(s, pos + 12, h->TrueSize);
      PutSlotString(s, pos + 16, kBLOBCrcSlot, h->BLOBCRC);
      for (const TBLOBPart& p : h->Parts) {
        PutI32(s, partsPos, p.FirstBlock);
        PutI32(s, partsPos + 4, p.BlockCount);
        partsPos += kBLOBPartSize;
      }
    } else {
      // An empty header still records where its parts would start; its counts, sizes and CRC slot
      // stay zero.
      PutI32(s, pos + 4, static_cast<int32_t>(partsPos));
    }
    pos += kBLOBHeaderSize;
  }
  for (const TBLOBPart& p : freeList) {
    PutI32(s, partsPos, p.FirstBlock);
    PutI32(s, partsPos + 4, p.BlockCount);
    partsPos += kBLOBPartSize;
  }
  return out;
}

TBLOBImage DecodeBLOBImage(ConstByteSpan image) {
  auto fail = [](const std::string& what) { throw std::runtime_error("BLOB header image: " + what); };
  // An image shorter than the file header fails before any field is read.
  if (image.size() < kBLOBFileHeaderSize) fail("shorter than its 24-byte header (" + std::to_string(image.size()) + " bytes)");
  TBLOBImage r;
  r.fileHeader.BlockSize = GetI32(image, 0);
  r.fileHeader.FreePartsCount = GetI32(image, 4);
  r.fileHeader.BLOBFieldCount = GetI32(image, 8);
  r.fileHeader.RecordCount = GetI32(image, 12);
  r.fileHeader.Version = GetF64(image, 16);
  const auto& fh = r.fileHeader;
  if (fh.BlockSize <= 0) fail("block size " + std::to_string(fh.BlockSize) + " at offset 0");
  if (fh.BLOBFieldCount <= 0 || fh.RecordCount < 0 || fh.FreePartsCount < 0)
    fail("bad counts (BLOB fields " + std::to_string(fh.BLOBFieldCount) + ", records " +
         std::to_string(fh.RecordCount) + ", free parts " + std::to_string(fh.FreePartsCount) + ")");
  // The counts are widened to 64 bits before multiplying, so RecordCount × BLOBFieldCount cannot
  // overflow and the fit check below is exact.
  const uint64_t headerCount = static_cast<uint64_t>(fh.RecordCount) * static_cast<uint64_t>(fh.BLOBFieldCount);
  const uint64_t freeBytes = static_cast<uint64_t>(fh.FreePartsCount) * kBLOBPartSize;
  // The headers plus the free list must fit in the image; any room left over between them holds
  // the part lists.
  if (kBLOBFileHeaderSize + headerCount * kBLOBHeaderSize + freeBytes > image.size())
    fail(std::to_string(headerCount) + " headers and " + std::to_string(fh.FreePartsCount) +
         " free parts do not fit in " + std::to_string(image.size()) + " bytes");
  // The free list is taken from the last FreePartsCount × 8 bytes, so every part list must end at
  // or before freeStart.
  const size_t freeStart = image.size() - static_cast<size_t>(freeBytes);
  r.headers.resize(static_cast<size_t>(headerCount));
  size_t pos = kBLOBFileHeaderSize;
  for (auto& h : r.headers) {
    h.PartCount = GetI32(image, pos);
    h.PartsOffset = GetI32(image, pos + 4);
    h.StoredSize = GetI32(image, pos + 8);
    h.TrueSize = GetI32(image, pos + 12);
    h.BLOBCRC = GetSlotString(image, pos + 16, kBLOBCrcSlot);
    if (h.PartCount < 0) fail("negative part count at offset " + std::to_string(pos));
    if (h.PartCount > 0) {
      // PartsOffset goes through uint32 so that the sum cannot go negative; a negative offset is
      // still rejected by the explicit test below.
      const uint64_t end = static_cast<uint64_t>(static_cast<uint32_t>(h.PartsOffset)) +
                           static_cast<uint64_t>(h.PartCount) * kBLOBPartSize;
      if (h.PartsOffset < 0 || end > freeStart)
        fail("part list of the header at offset " + std::to_string(pos) + " lies outside the image");
      h.Parts.resize(static_cast<size_t>(h.PartCount));
      size_t p = static_cast<size_t>(h.PartsOffset);
      for (auto& part : h.Parts) {
        part.FirstBlock = GetI32(image, p);
        part.BlockCount = GetI32(image, p + 4);
        p += kBLOBPartSize;
      }
    }
    pos += kBLOBHeaderSize;
  }
  // The free count was checked above, so this resize cannot be negative or outgrow the image.
  r.freeList.resize(static_cast<size_t>(fh.FreePartsCount));
  pos = freeStart;
  for (auto& part : r.freeList) {
    part.FirstBlock = GetI32(image, pos);
    part.BlockCount = GetI32(image, pos + 4);
    pos += kBLOBPartSize;
  }
  return r;
}

// Unlike DecodeBLOBImage, this reads no free count or free list, leaves BlockSize unchecked, and
// keeps a header whose part list is out of reach with its PartCount but no Parts.
TBLOBImage DecodeBLOBImagePrefix(ConstByteSpan prefix) {
  if (prefix.size() < kBLOBFileHeaderSize) throw std::runtime_error("BLOB header image: no file header");
  TBLOBImage r;
  r.fileHeader.BlockSize = GetI32(prefix, 0);
  r.fileHeader.BLOBFieldCount = GetI32(prefix, 8);
  r.fileHeader.RecordCount = GetI32(prefix, 12);
  r.fileHeader.Version = GetF64(prefix, 16);
  const auto& fh = r.fileHeader;
  if (fh.BLOBFieldCount <= 0 || fh.RecordCount < 0) throw std::runtime_error("BLOB header image: bad counts");
  // BLOBFieldCount > 0 was checked, so perRecord is never zero.
  const uint64_t perRecord = static_cast<uint64_t>(fh.BLOBFieldCount) * kBLOBHeaderSize;
  // A 100-byte prefix with 2 BLOB fields holds (100 - 24) / 64 = 1 whole record, so 2 headers are
  // read even if RecordCount is larger.
  const uint64_t whole = std::min<uint64_t>((prefix.size() - kBLOBFileHeaderSize) / perRecord,
                                            static_cast<uint64_t>(fh.RecordCount));
  r.headers.resize(static_cast<size_t>(whole * static_cast<uint64_t>(fh.BLOBFieldCount)));
  size_t pos = kBLOBFileHeaderSize;
  for (auto& h : r.headers) {
    h.PartCount = GetI32(prefix, pos);
    h.PartsOffset = GetI32(prefix, pos + 4);
    h.StoredSize = GetI32(prefix, pos + 8);
    h.TrueSize = GetI32(prefix, pos + 12);
    h.BLOBCRC = GetSlotString(prefix, pos + 16, kBLOBCrcSlot);
    // A negative PartCount counts as 0 for the bound, and parts are read only when the whole list
    // lies inside prefix.
    const uint64_t end = static_cast<uint64_t>(static_cast<uint32_t>(h.PartsOffset)) +
                         static_cast<uint64_t>(std::max(h.PartCount, 0)) * kBLOBPartSize;
    if (h.PartCount > 0 && h.PartsOffset >= 0 && end <= prefix.size()) {
      h.Parts.resize(static_cast<size_t>(h.PartCount));
      size_t p = static_cast<size_t>(h.PartsOffset);
      for (auto& part : h.Parts) {
        part.FirstBlock = GetI32(prefix, p);
        part.BlockCount = GetI32(prefix, p + 4);
        p += kBLOBPartSize;
      }
    }
    pos += kBLOBHeaderSize;
  }
  return r;
}

}  // namespace gl::edb
