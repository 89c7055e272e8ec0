// Index headers and the index file (".idx").
//
// | Offset | Size | Type   | Meaning                                              |
// |--------|------|--------|------------------------------------------------------|
// | 0      | 4    | int32  | ChangeCounter of the data file when this was written |
// | 4      | 4    | int32  | number of saved indexes (names not beginning "$")    |
// | 8      | 8    | double | the table's format version                           |
// | 16     | ...  |        | the saved index headers, in index order              |
// | ...    | ...  |        | if RecordCount > 0: per saved index, RecordCount     |
// |        |      |        | int32 record numbers                                 |
// The file is cut to the length written. Little-endian.
//
// Index header:
// | Size            | Type    | Meaning                                            |
// |-----------------|---------|----------------------------------------------------|
// | 256 (21)        | pstring | Name; the 21-byte slot for table versions <= 4.499 |
// | 4               | int32   | FieldCount, at least 1                             |
// | 4 x FieldCount  | int32   | FieldNumbers; -1 = the record-id column            |
// | (FC + 7) / 8    | bits    | AscendingBits: bit i set = key field i ascending   |
// | (FC + 7) / 8    | bits    | CaseInsensitiveBits                                |
// | 1               | byte    | CaseInsensitiveAll                                 |
// | 1               | byte    | DescendingAll                                      |
// | 1               | byte    | Options (TIndexOptions); only when version > 2.199 |
// Example (version 4.5): index 0 "@id" on the record-id column, option
// unique: 03 '@' 'i' 'd' 00.. (256 bytes) | 01 00 00 00 | FF FF FF FF | 01 |
// 00 | 00 | 00 | 02 — 269 bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dataset/coding.h"
#include "edb/tables/int_arrays.h"

namespace gl::edb {

// The platform's TIndexOptions set as stored in Options; never renumbered.
enum TIndexOption : uint8_t {
  ixPrimary = 1,
  ixUnique = 2,
  ixDescending = 4,
  ixCaseInsensitive = 8,
};

struct TIndexHeader {
  std::string Name;
  std::vector<int32_t> FieldNumbers;
  std::vector<uint8_t> AscendingBits;
  std::vector<uint8_t> CaseInsensitiveBits;
  uint8_t CaseInsensitiveAll = 0;
  uint8_t DescendingAll = 0;
  uint8_t Options = 0;

  int32_t FieldCount() const { return static_cast<int32_t>(FieldNumbers.size()); }
  bool AscendingBit(int32_t i) const { return (AscendingBits[i / 8] >> (i % 8)) & 1; }
  bool CaseInsensitiveBit(int32_t i) const { return (CaseInsensitiveBits[i / 8] >> (i % 8)) & 1; }
  // Descending when the ascending bit is clear or DescendingAll is 1.
  bool Descending(int32_t i) const { return DescendingAll == 1 || !AscendingBit(i); }
  void SetBits(int32_t i, bool ascending, bool caseInsensitive);
};

size_t IndexNameSlot(double version);
size_t EncodedIndexHeaderSize(const TIndexHeader& h, double version);

// Encodes the whole file: headers of `saved`, then their arrays when
// recordCount > 0 (each array must hold recordCount entries).
std::vector<uint8_t> EncodeIndexFile(int32_t changeCounter, double version, const std::vector<const TIndexHeader*>& saved,
                                     const std::vector<const TIntArray*>& arrays, int32_t recordCount);

struct TIndexFileContents {
  bool usable = false;        // header and every index header read in bounds
  int32_t atNameCount = 0;    // headers read whose names begin with "@"
  int32_t changeCounter = 0;
  std::vector<TIndexHeader> headers;
  bool arraysRead = false;    // arrays present, complete and of this ChangeCounter
  std::vector<TIntArray> arrays;
};

// Reads an index file; never raises. `tableFieldCount` bounds FieldCount and
// the field numbers.
TIndexFileContents DecodeIndexFile(ConstByteSpan file, double version, int32_t tableFieldCount, int32_t recordCount,
                                   int32_t tableChangeCounter);

}  // namespace gl::edb
