// The record of a data file and the encoding of every field type inside it.
//
// A record is RecordSize bytes; records lie back to back from DataStart (the
// end of the last field header), record n at DataStart + n * RecordSize.
// | Offset              | Size      | Content                                   |
// |---------------------|-----------|-------------------------------------------|
// | FieldOffset(i)      | Size(i)   | field i (offsets add up from 0)           |
// | DataSize            | 4         | int32 record id                           |
// | DataSize + 4        | NullBytes | bit i (LSB first, byte i/8) set: NULL     |
// | DataSize + 4 + NB   | 13        | RecordCRC: length byte + up to 12 chars,  |
// |                     |           | filled only in encrypted tables           |
// | ... RecordSize      |           | zero                                      |
// DataSize = sum of field sizes; NullBytes = (FieldCount + 7) / 8, but 8 for
// tables below version 1.24; trailer = max(32, NullBytes + 17).
// Example: fields Integer and String(10) -> sizes 4 and 11, DataSize 15,
// NullBytes 1, RecordSize 47; the id is at 15, the null byte at 19, the
// RecordCRC at 20..32.
//
// Field encodings (little-endian):
// | Type         | Size stored     | Encoding                                       |
// |--------------|-----------------|------------------------------------------------|
// | ftString     | declared + 1    | single-byte text, NUL-terminated               |
// | ftSmallint   | 2               | int16                                          |
// | ftInteger    | 4               | int32                                          |
// | ftWord       | 2               | uint16                                         |
// | ftBoolean    | 2               | byte 0: 0 false, else true; byte 1 unused      |
// | ftFloat      | 8               | double                                         |
// | ftCurrency   | 8               | double                                         |
// | ftBCD        | 8               | 8 opaque bytes of the dataset layer            |
// | ftDate       | 8               | int32 day number (1 = 0001-01-01); <= 0 NULL   |
// | ftTime       | 8               | int32 milliseconds since midnight              |
// | ftDateTime   | 8               | double day number * 86400000 + ms; day 0 NULL  |
// | ftBytes      | declared (> 0)  | raw bytes                                      |
// | BLOB types   | 0               | value in the BLOB files                        |
// | ftWideString | declared + 2    | UTF-16LE code units, zero-terminated           |
// | ftLargeint   | 8               | int64                                          |
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dataset/coding.h"
#include "edb/tables/table_header.h"

namespace gl::edb {

constexpr size_t kRecordCrcSize = 13;
constexpr size_t kRecordCrcChars = 12;
constexpr int32_t kMinTrailer = 32;

struct TRecordLayout {
  int32_t DataSize = 0;
  int32_t NullBytes = 0;
  int32_t RecordSize = kMinTrailer;
  int64_t DataStart = 0;

  int32_t IdOffset() const { return DataSize; }
  int32_t NullOffset() const { return DataSize + 4; }
  int32_t CrcOffset() const { return DataSize + 4 + NullBytes; }
};

// Computes FieldOffset of every field and the record figures.
TRecordLayout ComputeRecordLayout(std::vector<TFieldHeader>& fields, double version, TTableLayout layout);

// The Size stored for a field of `type` declared with `declaredSize`; -1 when
// the type cannot be stored as a field.
int32_t StoredFieldSize(TFieldType type, int32_t declaredSize);
// True when a stored Size is possible for the type (checks headers read from
// a file).
bool ValidStoredFieldSize(TFieldType type, int32_t size);

// Record id, null bits and RecordCRC of a record image.
int32_t GetRecordId(const uint8_t* rec, const TRecordLayout& l);
void SetRecordId(uint8_t* rec, const TRecordLayout& l, int32_t id);
bool IsFieldNull(const uint8_t* rec, const TRecordLayout& l, int32_t field);
void SetFieldNull(uint8_t* rec, const TRecordLayout& l, int32_t field, bool isNull);

// Field values. `f` must belong to the record's table. Setters clear the
// field's null bit; strings longer than the field are cut.
std::string GetStringField(const uint8_t* rec, const TFieldHeader& f);
void SetStringField(uint8_t* rec, const TRecordLayout& l, int32_t field, const TFieldHeader& f, std::string_view v);
std::u16string GetWideStringField(const uint8_t* rec, const TFieldHeader& f);
void SetWideStringField(uint8_t* rec, const TRecordLayout& l, int32_t field, const TFieldHeader& f, std::u16string_view v);
// Integer types (ftSmallint, ftInteger, ftWord, ftLargeint), ftBoolean (0/1),
// ftDate (day number) and ftTime (milliseconds).
int64_t GetIntField(const uint8_t* rec, const TFieldHeader& f);
void SetIntField(uint8_t* rec, const TRecordLayout& l, int32_t field, const TFieldHeader& f, int64_t v);
// ftFloat, ftCurrency and ftDateTime (stored milliseconds).
double GetFloatField(const uint8_t* rec, const TFieldHeader& f);
void SetFloatField(uint8_t* rec, const TRecordLayout& l, int32_t field, const TFieldHeader& f, double v);

}  // namespace gl::edb
