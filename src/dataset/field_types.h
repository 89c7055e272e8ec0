// Field types of the dataset framework. The numbers are the ordinals of the
// platform's field-type enumeration; the .edb engine stores them in its table
// headers, so they are never renumbered.
#pragma once

#include <cstdint>

namespace gl {

enum class TFieldType : uint8_t {
  ftUnknown = 0,
  ftString = 1,
  ftSmallint = 2,
  ftInteger = 3,
  ftWord = 4,
  ftBoolean = 5,
  ftFloat = 6,
  ftCurrency = 7,
  ftBCD = 8,
  ftDate = 9,
  ftTime = 10,
  ftDateTime = 11,
  ftBytes = 12,
  ftVarBytes = 13,
  ftAutoInc = 14,
  ftBlob = 15,
  ftMemo = 16,
  ftGraphic = 17,
  ftFmtMemo = 18,
  ftWideString = 24,
  ftLargeint = 25,
};

const char* FieldTypeName(TFieldType t);  // "String", "Integer", ... for messages

inline bool IsTextType(TFieldType t) { return t == TFieldType::ftString || t == TFieldType::ftWideString; }
inline bool IsMemoType(TFieldType t) { return t == TFieldType::ftMemo || t == TFieldType::ftFmtMemo; }
inline bool IsBlobType(TFieldType t) {
  return t == TFieldType::ftBlob || t == TFieldType::ftMemo || t == TFieldType::ftGraphic || t == TFieldType::ftFmtMemo;
}
inline bool IsIntegerType(TFieldType t) {
  return t == TFieldType::ftSmallint || t == TFieldType::ftInteger || t == TFieldType::ftWord ||
         t == TFieldType::ftAutoInc || t == TFieldType::ftLargeint;
}
inline bool IsFloatType(TFieldType t) {
  return t == TFieldType::ftFloat || t == TFieldType::ftCurrency || t == TFieldType::ftBCD;
}
inline bool IsDateTimeType(TFieldType t) {
  return t == TFieldType::ftDate || t == TFieldType::ftTime || t == TFieldType::ftDateTime;
}

}  // namespace gl
