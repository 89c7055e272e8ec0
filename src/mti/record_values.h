// Field values inside a record buffer: the cursor's canonical variants to and
// from the bytes of the type code table, and the defaults of a new record.
//
// | Code          | Bytes at the field's offset                                  |
// |---------------|--------------------------------------------------------------|
// | "S"           | text, zero-terminated, zero-filled to the field size         |
// | "I", "A"      | i32                                                          |
// | "B"           | byte 0: 0 false, 1 true; a second byte (size 2) is 0         |
// | "F", "C", "D" | double                                                       |
// | "R"           | real6                                                        |
// | memo types    | i32 offset of the first block in the memo file (memo_file.h) |
// The field's flag byte (offset = field number) is 0 for null, 1 for a value;
// a null value's bytes are zero.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dataset/variant.h"
#include "mti/structure_file.h"

namespace gl::mti {

// The value of a non-memo field, Null when the flag byte is not 1.
TVariant GetRecordValue(const TMtiField& f, int fieldNo, const uint8_t* rec);
// Stores a canonical value; "" for a text field stores null.
void SetRecordValue(const TMtiField& f, int fieldNo, uint8_t* rec, const TVariant& v);
void ClearRecordValue(const TMtiField& f, int fieldNo, uint8_t* rec);

// The memo reference of a memo-type field (0 when the flag byte is 0).
int32_t GetMemoRef(const TMtiField& f, int fieldNo, const uint8_t* rec);
void SetMemoRef(const TMtiField& f, int fieldNo, uint8_t* rec, int32_t ref);

// A new record: all null, then every field's default text (raises EMTBError
// on a default that does not convert or a type that takes none).
std::vector<uint8_t> NewRecordWithDefaults(const TMtiStructure& s);

}  // namespace gl::mti
