// The structure file (".mti"): header, field descriptors, index descriptors.
//
// A sequence of 520-byte blocks, little-endian: block 0 is the header, blocks
// 1..F the field descriptors in column order, blocks F+1..F+X the index
// descriptors in index order. Nothing after them is read. A block past the end
// of a short file counts as all zero bytes.
//
// Header block:
// | Offset | Size | Type   | Meaning                                         |
// |--------|------|--------|-------------------------------------------------|
// | 0      | 320  |        | not read; zero in tables created here           |
// | 320    | 4    | i32    | field count F, at most 76                       |
// | 324    | 4    | i32    | index count X, 1 to 26                          |
// | 328    | 4    | i32    | record size R                                   |
// | 332    | 4    | i32    | memo file present when not 0                    |
// | 336    | 82   |        | not read                                        |
// | 418    | 6    | real6  | format version; level = trunc(10 * version)     |
// | 424    | 96   |        | not read                                        |
//
// Field descriptor block:
// | 0      | 65   | sstr   | name (length byte + up to 64 characters)        |
// | 65     | 1    | char   | type code ("S", "I", "A", "B", "F", "R", "C",   |
// |        |      |        | "D", "M", "E", "L", "G")                        |
// | 128    | 64   | sstr   | default text   (level 20 and above)             |
// | 192    | 64   | sstr   | minimum text   (level 20 and above)             |
// | 256    | 64   | sstr   | maximum text   (level 20 and above)             |
// | 320    | 4    | i32    | size of the value in the record                 |
// | 324    | 4    | i32    | offset of the value in the record               |
// | 328    | 4    | i32    | not interpreted                                 |
// | 332    | 4    | i32    | required flag        (level 20 and above)       |
// | 336    | 4    | i32    | default present flag (level 20 and above)       |
// | 340    | 4    | i32    | minimum present flag (level 20 and above)       |
// | 344    | 4    | i32    | maximum present flag (level 20 and above)       |
//
// Index descriptor block:
// | 0      | 320  | sstr   | index name                                      |
// | 320    | 4    | i32    | key field count K, at most 10                   |
// | 324    | 4*K  | i32    | key field numbers (0-based), most significant   |
// | 400    | 6    | real6  | option bits (level 40 and above): 1 primary,    |
// |        |      |        | 2 descending, 4 case-insensitive                |
//
// Example: a level-40 table with one field "Titel" S 81 at offset 1 and one
// index: header F=1 X=1 R=82, version 4.0 = 83 00 00 00 00 00; block 1 starts
// 05 'T' 'i' 't' 'e' 'l', byte 65 'S', size 81 at 320, offset 1 at 324.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dataset/coding.h"
#include "dataset/field_types.h"

namespace gl::mti {

inline constexpr size_t kStructBlockSize = 520;
inline constexpr int kMaxFields = 76;
inline constexpr int kMaxIndexes = 26;
inline constexpr int kMaxKeyFields = 10;

// Index option bits; stored in the index descriptors, never renumbered.
enum TIndexOption : int { ioPrimary = 1, ioDescending = 2, ioCaseInsensitive = 4 };

struct TMtiField {
  std::string name;  // as stored
  char type = 0;
  int32_t size = 0;
  int32_t offset = 0;
  std::string defaultText, minText, maxText;
  bool required = false, hasDefault = false, hasMin = false, hasMax = false;

  bool IsMemo() const { return type == 'M' || type == 'E' || type == 'L' || type == 'G'; }
};

struct TMtiIndexDef {
  std::string name;
  std::vector<int> fields;
  int options = 0;
  bool Descending() const { return options & ioDescending; }
  bool CaseInsensitive() const { return options & ioCaseInsensitive; }
};

struct TMtiStructure {
  int level = 0;
  int32_t recordSize = 0;
  bool hasMemo = false;
  std::vector<TMtiField> fields;
  std::vector<TMtiIndexDef> indexes;

  bool NewerIndexLayout() const { return level >= 30; }
};

// Reads a structure file image. Raises EMiniTbDBError on the count limits and
// on descriptors the engine cannot work with (a field outside the record, a
// size that does not fit the type, a key field that does not exist).
TMtiStructure DecodeStructure(ConstByteSpan bytes);
// The image of a new structure file (used by table creation only).
std::vector<uint8_t> EncodeStructure(const TMtiStructure& s);
// Sets the header's "memo file present" flag in a structure file image (a
// repair whose table has memo fields); a shorter image grows to its header.
void SetMemoFilePresent(std::vector<uint8_t>& image, bool present);

// The cursor's view of a type code; ftUnknown for unknown codes.
TFieldType FieldTypeOfCode(char code);
// The natural stored size of a type code, 0 for "S" (declared) and unknown codes.
int32_t NaturalFieldSize(char code);
// The name given to the cursor: leading and trailing blanks and control
// characters dropped.
std::string TrimmedFieldName(const std::string& stored);

}  // namespace gl::mti
