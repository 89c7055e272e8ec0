// The field types the .edb engine knows, with their type words (as written in
// table definitions), display names and value-type names. A field's type is
// stored as the TFieldType ordinal (dataset/field_types.h), so the codes here
// are those ordinals and never change.
#pragma once

#include <span>
#include <string_view>

#include "dataset/field_types.h"

namespace gl::edb {

struct TEdbFieldTypeInfo {
  TFieldType type;
  std::string_view word;         // "AUTOINC", "INTEGER", ...
  std::string_view displayName;  // "AutoInc", "Integer", ...
};

// The engine's type table, in its own order (AUTOINC first, LARGEINT last).
std::span<const TEdbFieldTypeInfo> edbFieldTypes();

// The type for a type word, ignoring ASCII case. "BOOLEAN" stands for
// "LOGICAL"; "CHAR", "VARCHAR" and "VARCHAR2" stand for "STRING". An unknown
// word gives ftUnknown (code 0).
TFieldType edbFieldTypeFromWord(std::string_view word);

// Type word and display name of a type of the table; empty for any other.
std::string_view edbFieldTypeWord(TFieldType type);
std::string_view edbFieldTypeDisplayName(TFieldType type);

// The name a value of this type carries in expressions: "String", "SmallInt",
// "Integer", "Word", "Boolean", "Float", "Currency", "Date", "Time",
// "DateTime", "AutoInc", "WideString", "LargeInt"; "unknown" for the rest.
std::string_view edbValueTypeName(TFieldType type);

// The engine's type classes. Numeric: SmallInt, Integer, Word, Float,
// Currency, AutoInc, LargeInt (not BCD). Integer: the numeric ones without
// Float and Currency. String: String and WideString.
bool edbIsNumericType(TFieldType type);
bool edbIsIntegerType(TFieldType type);
bool edbIsStringType(TFieldType type);

}  // namespace gl::edb
