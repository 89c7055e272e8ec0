/*
 * Maps the engine's field types to and from their type words and display names through one
 * constant table, and sorts types into integer, numeric and string classes. A separate synonym
 * list is consulted only when reading words. Every look-up is a linear scan over a small constant
 * array, so nothing needs initialising and any function can be called at any time.
 */
#include "edb/core/field_type_table.h"

#include <array>

#include "edb/core/constants.h"

namespace gl::edb {
namespace {

using enum TFieldType;

// One row per type the engine can store, in the order edbFieldTypes() exposes. A type missing here
// gets an empty word and an empty display name.
constexpr std::array<TEdbFieldTypeInfo, 19> kTypes = {{
    {ftAutoInc, "AUTOINC", "AutoInc"},
    {ftInteger, "INTEGER", "Integer"},
    {ftString, "STRING", "String"},
    {ftWideString, "WIDESTRING", "Wide String"},
    {ftDate, "DATE", "Date"},
    {ftTime, "TIME", "Time"},
    {ftDateTime, "DATETIME", "DateTime"},
    {ftCurrency, "CURRENCY", "Currency"},
    {ftBoolean, "LOGICAL", "Logical"},
    {ftMemo, "MEMO", "Memo"},
    {ftFmtMemo, "FMTMEMO", "Formatted Memo"},
    {ftGraphic, "GRAPHIC", "Graphic"},
    {ftBlob, "BLOB", "BLOB"},
    {ftSmallint, "SMALLINT", "Small Integer"},
    {ftWord, "WORD", "Word"},
    {ftFloat, "FLOAT", "Float"},
    {ftBCD, "BCD", "BCD"},
    {ftBytes, "BYTES", "Bytes"},
    {ftLargeint, "LARGEINT", "Large Integer"},
}};

struct Synonym {
  std::string_view word;
  TFieldType type;
};

// Used only when parsing. edbFieldTypeWord still gives the canonical word, so "VARCHAR" reads as
// ftString and writes back as "STRING".
constexpr std::array<Synonym, 4> kSynonyms = {{
    {"BOOLEAN", ftBoolean},
    {"CHAR", ftString},
    {"VARCHAR", ftString},
    {"VARCHAR2", ftString},
}};

const TEdbFieldTypeInfo* Find(TFieldType type) {
  for (const auto& info : kTypes) {
    if (info.type == type) return &info;
  }
  return nullptr;
}

}  // namespace

std::span<const TEdbFieldTypeInfo> edbFieldTypes() { return kTypes; }

// The main table is tried before the synonyms, and both ignore ASCII case. For example, "varchar"
// misses all 19 rows, then matches a synonym and gives ftString.
TFieldType edbFieldTypeFromWord(std::string_view word) {
  for (const auto& info : kTypes) {
    if (edbSameWordIgnoringCase(word, info.word)) return info.type;
  }
  for (const auto& synonym : kSynonyms) {
    if (edbSameWordIgnoringCase(word, synonym.word)) return synonym.type;
  }
  return ftUnknown;
}

std::string_view edbFieldTypeWord(TFieldType type) {
  const TEdbFieldTypeInfo* info = Find(type);
  return info ? info->word : std::string_view();
}

std::string_view edbFieldTypeDisplayName(TFieldType type) {
  const TEdbFieldTypeInfo* info = Find(type);
  return info ? info->displayName : std::string_view();
}

// This switch is separate from kTypes: Memo, FmtMemo, Graphic, BLOB, BCD and Bytes have type words
// but give "unknown" here.
std::string_view edbValueTypeName(TFieldType type) {
  switch (type) {
    case ftString: return "String";
    case ftSmallint: return "SmallInt";
    case ftInteger: return "Integer";
    case ftWord: return "Word";
    case ftBoolean: return "Boolean";
    case ftFloat: return "Float";
    case ftCurrency: return "Currency";
    case ftDate: return "Date";
    case ftTime: return "Time";
    case ftDateTime: return "DateTime";
    case ftAutoInc: return "AutoInc";
    case ftWideString: return "WideString";
    case ftLargeint: return "LargeInt";
    default: return "unknown";
  }
}

bool edbIsIntegerType(TFieldType type) {
  return type == ftSmallint || type == ftInteger || type == ftWord || type == ftAutoInc || type == ftLargeint;
}

bool edbIsNumericType(TFieldType type) { return edbIsIntegerType(type) || type == ftFloat || type == ftCurrency; }

bool edbIsStringType(TFieldType type) { return type == ftString || type == ftWideString; }

}  // namespace gl::edb
