// The data file header (".dat") and its field headers.
//
// Two layouts exist. Layout B belongs to format version 4.5, the version the
// engine writes; layout A to versions below 4.49 (and to any version that was
// found at offset 40, see DetectTableVersion). Little-endian throughout.
//
// Layout B, 284 bytes, then FieldCount field headers of 267 bytes:
// | Offset | Size | Type    | Meaning                                           |
// |--------|------|---------|---------------------------------------------------|
// | 0      | 4    | int32   | LastAutoInc: highest record id stored so far      |
// | 4      | 256  | pstring | AutoIncName: name of the record-id column         |
// | 260    | 4    | int32   | FieldCount (the record-id column not counted)     |
// | 264    | 4    | int32   | RecordCount                                       |
// | 268    | 8    | double  | Version (4.5)                                     |
// | 276    | 1    | byte    | AutoIncMode: 0xF0 id column shown, 0xFC hidden    |
// | 277    | 1    | byte    | BLOBCompression: TCompressionLevel 0..3           |
// | 278    | 1    | byte    | Encrypted: 0 or 1                                 |
// | 279    | 1    | byte    | copy of the low byte of ChangeCounter (ignored)   |
// | 280    | 4    | int32   | ChangeCounter: +1 per insert, update and delete   |
//
// Layout A, 56 bytes, then field headers of 32 bytes: LastAutoInc 0,
// AutoIncName 4 (24-byte slot), FieldCount 28, RecordCount 32, 4 reserved
// bytes 36 (written zero, skipped), Version 40, AutoIncMode 48,
// BLOBCompression 49, Encrypted 50, reserved byte 51, ChangeCounter 52.
//
// Field header, layout B (layout A offsets in brackets):
// | Offset   | Size     | Type    | Meaning                                    |
// |----------|----------|---------|--------------------------------------------|
// | 0        | 256 [21] | pstring | Name                                       |
// | 256 [21] | 1        | byte    | FieldType: TFieldType ordinal (stored)     |
// | 257 [22] | 2        | -       | reserved, zero                             |
// | 259 [24] | 4        | int32   | Size: bytes the field takes in a record    |
// | 263 [28] | 1        | byte    | Required: 1 when NULL is not allowed       |
// | 264 [29] | 3        | -       | reserved, zero                             |
//
// A pstring slot of n bytes holds a length byte and up to n - 1 characters,
// the rest zero. Example (layout B): a new table with LastAutoInc 0,
// AutoIncName "id", one ftInteger field "Num", no records, ChangeCounter 0:
//   00 00 00 00 | 02 'i' 'd' 00.. | 01 00 00 00 | 00 00 00 00 |
//   00 00 00 00 00 00 12 40 (4.5) | FC | 00 | 00 | 00 | 00 00 00 00 |
//   field: 03 'N' 'u' 'm' 00.. | 03 | 00 00 | 04 00 00 00 | 00 | 00 00 00
//
// Version detection at open: the double at offset 40 is the version when it
// lies strictly between 1.11 and 4.501 (layout A, so 4.5 found there is read
// as layout A). Otherwise the provisional version is 2.1 (layout A), and when
// the file holds all 8 bytes at offset 268 and that double lies strictly
// between 4.499 and 4.501, it is the version (layout B). The layout follows
// where the version was found.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dataset/coding.h"
#include "dataset/field_types.h"

namespace gl::edb {

constexpr double kInternalCurrentVersion = 4.5;

// Stored values of AutoIncMode; never renumbered.
constexpr uint8_t kAutoIncVisible = 0xF0;
constexpr uint8_t kAutoIncHidden = 0xFC;

enum class TTableLayout { A, B };

constexpr size_t kTableHeaderSizeA = 56;
constexpr size_t kTableHeaderSizeB = 284;
constexpr size_t kFieldHeaderSizeA = 32;
constexpr size_t kFieldHeaderSizeB = 267;
constexpr size_t kAutoIncNameSlotA = 24;
constexpr size_t kAutoIncNameSlotB = 256;
constexpr size_t kFieldNameSlotA = 21;
constexpr size_t kFieldNameSlotB = 256;

constexpr size_t TableHeaderSize(TTableLayout l) { return l == TTableLayout::A ? kTableHeaderSizeA : kTableHeaderSizeB; }
constexpr size_t FieldHeaderSize(TTableLayout l) { return l == TTableLayout::A ? kFieldHeaderSizeA : kFieldHeaderSizeB; }
// Offset of ChangeCounter in the header.
constexpr size_t ChangeCounterOffset(TTableLayout l) { return l == TTableLayout::A ? 52 : 280; }

struct TTableHeader {
  int32_t LastAutoInc = 0;
  std::string AutoIncName;
  int32_t FieldCount = 0;
  int32_t RecordCount = 0;
  double Version = kInternalCurrentVersion;
  uint8_t AutoIncMode = kAutoIncHidden;
  uint8_t BLOBCompression = 0;
  uint8_t Encrypted = 0;
  int32_t ChangeCounter = 0;
};

struct TFieldHeader {
  std::string Name;
  TFieldType FieldType = TFieldType::ftUnknown;
  int32_t Size = 0;
  bool Required = false;
  int32_t FieldOffset = 0;  // computed: position inside the record
};

struct TVersionProbe {
  double version = 2.1;
  TTableLayout layout = TTableLayout::A;
};

// `start` holds the first bytes of the file (up to 276 of them), `fileSize`
// its whole length.
TVersionProbe DetectTableVersion(ConstByteSpan start, int64_t fileSize);

// Encodes into exactly TableHeaderSize(layout) bytes; decodes from as many.
void EncodeTableHeader(const TTableHeader& h, TTableLayout layout, ByteSpan out);
TTableHeader DecodeTableHeader(ConstByteSpan in, TTableLayout layout);
void EncodeFieldHeader(const TFieldHeader& f, TTableLayout layout, ByteSpan out);
TFieldHeader DecodeFieldHeader(ConstByteSpan in, TTableLayout layout);

// A version for messages: two decimals, a point as separator, whatever the
// process locale ("4.50").
std::string edbFormatVersion(double version);

// A length-prefixed string in a slot of `slot` bytes (at most slot - 1
// characters; longer text is cut).
void PutSlotString(ByteSpan out, size_t off, size_t slot, std::string_view text);
std::string GetSlotString(ConstByteSpan in, size_t off, size_t slot);

}  // namespace gl::edb
