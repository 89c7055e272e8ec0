/*
 * Lays out a record image from its field headers and reads and writes field values, the record id
 * and null bits at the computed offsets. ComputeRecordLayout must run first: it stores FieldOffset
 * in each header, which every getter and setter reads. Setters zero the field's bytes before
 * writing and clear its null bit, so any field written reads back as non-NULL.
 */
#include "edb/tables/record_layout.h"

#include <algorithm>
#include <cstring>

namespace gl::edb {

TRecordLayout ComputeRecordLayout(std::vector<TFieldHeader>& fields, double version, TTableLayout layout) {
  TRecordLayout l;
  int64_t offset = 0;
  for (auto& f : fields) {
    f.FieldOffset = static_cast<int32_t>(offset);
    offset += f.Size;
  }
  l.DataSize = static_cast<int32_t>(offset);
  // Example: 3 fields need 1 null byte, 9 need 2; tables before 1.24 always take 8.
  l.NullBytes = version < 1.24 ? 8 : static_cast<int32_t>((fields.size() + 7) / 8);
  // The trailer holds 4 id bytes, the null bytes and 13 RecordCRC bytes, at least 32; 200 fields
  // give 25 null bytes and a trailer of 42.
  l.RecordSize = l.DataSize + std::max(kMinTrailer, l.NullBytes + 17);
  // Data starts after the table header and one field header per field.
  l.DataStart = static_cast<int64_t>(TableHeaderSize(layout)) +
                static_cast<int64_t>(FieldHeaderSize(layout)) * static_cast<int64_t>(fields.size());
  return l;
}

int32_t StoredFieldSize(TFieldType type, int32_t declared) {
  using enum TFieldType;
  switch (type) {
    // ftString adds a byte for the NUL, ftWideString two for the zero unit; BLOB types take no
    // room in the record.
    case ftString: return declared + 1;
    case ftSmallint: case ftWord: case ftBoolean: return 2;
    case ftInteger: return 4;
    case ftFloat: case ftCurrency: case ftBCD: case ftDate: case ftTime: case ftDateTime: case ftLargeint: return 8;
    case ftBytes: return declared;
    case ftBlob: case ftMemo: case ftGraphic: case ftFmtMemo: return 0;
    case ftWideString: return declared + 2;
    default: return -1;
  }
}

bool ValidStoredFieldSize(TFieldType type, int32_t size) {
  using enum TFieldType;
  switch (type) {
    // Variable-size types only need room for their terminator; fixed-size types must match
    // StoredFieldSize exactly, and unknown types (-1) are rejected.
    case ftString: return size >= 1;
    case ftBytes: return size >= 1;
    case ftWideString: return size >= 2;
    default: {
      const int32_t s = StoredFieldSize(type, 0);
      return s >= 0 && s == size;
    }
  }
}

int32_t GetRecordId(const uint8_t* rec, const TRecordLayout& l) {
  return GetI32(ConstByteSpan(rec + l.IdOffset(), 4), 0);
}

void SetRecordId(uint8_t* rec, const TRecordLayout& l, int32_t id) { PutI32(ByteSpan(rec + l.IdOffset(), 4), 0, id); }

bool IsFieldNull(const uint8_t* rec, const TRecordLayout& l, int32_t field) {
  // Field 10's bit is bit 2 of null byte 1.
  return (rec[l.NullOffset() + field / 8] >> (field % 8)) & 1;
}

void SetFieldNull(uint8_t* rec, const TRecordLayout& l, int32_t field, bool isNull) {
  uint8_t& b = rec[l.NullOffset() + field / 8];
  const uint8_t bit = static_cast<uint8_t>(1u << (field % 8));
  b = isNull ? static_cast<uint8_t>(b | bit) : static_cast<uint8_t>(b & ~bit);
}

std::string GetStringField(const uint8_t* rec, const TFieldHeader& f) {
  const char* p = reinterpret_cast<const char*>(rec + f.FieldOffset);
  // strnlen stops at Size, so a field without a NUL still yields at most Size characters.
  return std::string(p, strnlen(p, static_cast<size_t>(f.Size)));
}

void SetStringField(uint8_t* rec, const TRecordLayout& l, int32_t field, const TFieldHeader& f, std::string_view v) {
  uint8_t* p = rec + f.FieldOffset;
  std::memset(p, 0, static_cast<size_t>(f.Size));
  // At most Size - 1 bytes are copied so the last byte stays NUL; String(10) has Size 11 and keeps
  // 10 characters of a longer value.
  std::memcpy(p, v.data(), std::min(v.size(), static_cast<size_t>(f.Size - 1)));
  SetFieldNull(rec, l, field, false);
}

std::u16string GetWideStringField(const uint8_t* rec, const TFieldHeader& f) {
  std::u16string s;
  const uint8_t* p = rec + f.FieldOffset;
  for (int32_t i = 0; i + 1 < f.Size; i += 2) {
    const char16_t c = static_cast<char16_t>(p[i] | (p[i + 1] << 8));
    if (c == 0) break;
    s.push_back(c);
  }
  return s;
}

void SetWideStringField(uint8_t* rec, const TRecordLayout& l, int32_t field, const TFieldHeader& f,
                        std::u16string_view v) {
  uint8_t* p = rec + f.FieldOffset;
  std::memset(p, 0, static_cast<size_t>(f.Size));
  // (Size - 2) / 2 units leave the final zero unit; declared 20 gives Size 22 and at most 10
  // units.
  const size_t n = std::min(v.size(), static_cast<size_t>((f.Size - 2) / 2));
  for (size_t i = 0; i < n; ++i) PutU16(ByteSpan(p, static_cast<size_t>(f.Size)), 2 * i, v[i]);
  SetFieldNull(rec, l, field, false);
}

int64_t GetIntField(const uint8_t* rec, const TFieldHeader& f) {
  ConstByteSpan s(rec + f.FieldOffset, static_cast<size_t>(f.Size));
  using enum TFieldType;
  switch (f.FieldType) {
    case ftSmallint: return GetI16(s, 0);
    case ftWord: return GetU16(s, 0);
    case ftBoolean: return s[0] != 0 ? 1 : 0;
    case ftInteger: case ftDate: case ftTime: return GetI32(s, 0);
    case ftLargeint: return GetI64(s, 0);
    // Types without an integer encoding read as 0.
    default: return 0;
  }
}

void SetIntField(uint8_t* rec, const TRecordLayout& l, int32_t field, const TFieldHeader& f, int64_t v) {
  ByteSpan s(rec + f.FieldOffset, static_cast<size_t>(f.Size));
  // Zeroing the whole field first leaves ftBoolean's second byte and the upper 4 bytes of ftDate
  // and ftTime at 0.
  std::fill(s.begin(), s.end(), 0);
  using enum TFieldType;
  switch (f.FieldType) {
    case ftSmallint: PutI16(s, 0, static_cast<int16_t>(v)); break;
    case ftWord: PutU16(s, 0, static_cast<uint16_t>(v)); break;
    case ftBoolean: s[0] = v != 0 ? 1 : 0; break;
    case ftInteger: case ftDate: case ftTime: PutI32(s, 0, static_cast<int32_t>(v)); break;
    case ftLargeint: PutI64(s, 0, v); break;
    default: break;
  }
  SetFieldNull(rec, l, field, false);
}

double GetFloatField(const uint8_t* rec, const TFieldHeader& f) {
  return GetF64(ConstByteSpan(rec + f.FieldOffset, 8), 0);
}

void SetFloatField(uint8_t* rec, const TRecordLayout& l, int32_t field, const TFieldHeader& f, double v) {
  PutF64(ByteSpan(rec + f.FieldOffset, 8), 0, v);
  SetFieldNull(rec, l, field, false);
}

}  // namespace gl::edb
