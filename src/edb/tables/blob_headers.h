// The BLOB header file (".bif") and the BLOB data file (".bdf").
//
// The header file is an int32 with the length of the uncompressed image,
// followed by the image compressed at level 1 (a zlib stream). Tables below
// version 1.249 kept the image plain, without the length prefix. The image:
//   the 24-byte BLOB file header;
//   RecordCount x BLOBFieldCount BLOB headers of 32 bytes, record after
//   record, each record's in the order of its BLOB fields;
//   the part lists of those headers in the same order (PartCount x 8 bytes at
//   the header's PartsOffset);
//   the free list, FreePartsCount x 8 bytes, at the very end.
//
// BLOB file header:
// | Offset | Size | Type   | Meaning                                          |
// |--------|------|--------|--------------------------------------------------|
// | 0      | 4    | int32  | BlockSize: bytes per block of the data file      |
// | 4      | 4    | int32  | FreePartsCount                                   |
// | 8      | 4    | int32  | BLOBFieldCount                                   |
// | 12     | 4    | int32  | RecordCount (equals the table's)                 |
// | 16     | 8    | double | version when the files were created (not read)   |
// BLOB header:
// | 0      | 4    | int32  | PartCount: runs of blocks; 0 = empty value       |
// | 4      | 4    | int32  | PartsOffset of the run list inside the image     |
// | 8      | 4    | int32  | StoredSize (after compression and cipher)        |
// | 12     | 4    | int32  | TrueSize of the value                            |
// | 16     | 16   | pstr   | BLOBCRC: CRC32 digest text, at most 12 chars     |
// BLOB part: int32 FirstBlock, int32 BlockCount.
//
// Data file: block n is bytes n * BlockSize .. (n + 1) * BlockSize - 1; the
// blocks in use are the file length / BlockSize and new ones come from the end.
//
// Example: one record, one memo holding 1,000 bytes stored plain in blocks
// 0..1 of 512 bytes, empty free list: image = header (512, 0, 1, 1, 4.5) |
// BLOB header (1, 56, 1000, 1000, digest) | part (0, 2) — 64 bytes, written
// as 40 00 00 00 and the zlib stream of those 64 bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dataset/coding.h"
#include "edb/tables/write_log.h"

namespace gl::edb {

constexpr size_t kBLOBFileHeaderSize = 24;
constexpr size_t kBLOBHeaderSize = 32;
constexpr size_t kBLOBPartSize = 8;
constexpr size_t kBLOBCrcSlot = 16;

struct TBLOBFileHeader {
  int32_t BlockSize = 512;
  int32_t FreePartsCount = 0;
  int32_t BLOBFieldCount = 0;
  int32_t RecordCount = 0;
  double Version = 4.5;
};

struct TBLOBHeader {
  int32_t PartCount = 0;
  int32_t PartsOffset = 0;
  int32_t StoredSize = 0;
  int32_t TrueSize = 0;
  std::string BLOBCRC;
  TBLOBPartsArray Parts;

  bool Empty() const { return PartCount == 0 || StoredSize <= 0; }
  void Clear() { *this = TBLOBHeader(); }
};

// Builds the image; assigns each header's PartsOffset and empties headers
// with StoredSize <= 0 (in the image).
std::vector<uint8_t> EncodeBLOBImage(const TBLOBFileHeader& fh, const std::vector<const TBLOBHeader*>& headers,
                                     const TBLOBPartsArray& freeList);

struct TBLOBImage {
  TBLOBFileHeader fileHeader;
  std::vector<TBLOBHeader> headers;  // RecordCount x BLOBFieldCount
  TBLOBPartsArray freeList;
};

// Decodes and checks an image; raises std::runtime_error naming the problem
// and the offset.
TBLOBImage DecodeBLOBImage(ConstByteSpan image);

// What the first bytes of a damaged image still tell (a repair's reading):
// the file header, the headers of the records whose headers lie whole in
// `prefix` (headers.size() is a multiple of BLOBFieldCount, at most
// RecordCount of them), and each header's parts when its part list lies in
// `prefix` too; a header whose part list does not keeps its PartCount with
// no Parts. No free list. Raises std::runtime_error when not even the file
// header can be read.
TBLOBImage DecodeBLOBImagePrefix(ConstByteSpan prefix);

}  // namespace gl::edb
