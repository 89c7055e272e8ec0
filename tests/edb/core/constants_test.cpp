/*
 * Tests the fixed tables of the edb core. The file-mode presets each give a page size and an
 * extent page count. Compression levels map to upper-case words, and parsing those words ignores
 * case. The field-type table lists 19 types in a fixed order, with the numeric code, SQL word and
 * display name of each, and it accepts a number of synonyms when parsing. Value-type names and the
 * numeric, integer and string class tests are checked against every byte code.
 */
#include "edb/core/constants.h"

#include <gtest/gtest.h>

#include <set>

#include "edb/core/field_type_table.h"

namespace gl::edb {
namespace {

TEST(ConstantsTest, FileModes) {
  // 544 is also the smallest page size that TPageFileManager accepts when it creates a container.
  EXPECT_EQ(edbPageSize(TDatabaseFileMode::dfmCompact), 544u);
  EXPECT_EQ(edbExtentPageCount(TDatabaseFileMode::dfmCompact), 2u);
  EXPECT_EQ(edbPageSize(TDatabaseFileMode::dfmNormal), 4096u);
  EXPECT_EQ(edbExtentPageCount(TDatabaseFileMode::dfmNormal), 8u);
  EXPECT_EQ(edbPageSize(TDatabaseFileMode::dfmLarge), 8192u);
  EXPECT_EQ(edbExtentPageCount(TDatabaseFileMode::dfmLarge), 16u);
}

TEST(ConstantsTest, CompressionWords) {
  const std::pair<TCompressionLevel, const char*> words[] = {{TCompressionLevel::clNone, "NONE"},
                                                             {TCompressionLevel::clFastest, "FASTEST"},
                                                             {TCompressionLevel::clDefault, "DEFAULT"},
                                                             {TCompressionLevel::clMax, "MAX"}};
  for (const auto& [level, word] : words) {
    EXPECT_EQ(edbCompressionLevelWord(level), word);
    EXPECT_EQ(edbCompressionLevelFromWord(word), level);
  }
  // Parsing ignores case, but it accepts only the exact words, so "MAXIMUM" and the empty string
  // give no level.
  EXPECT_EQ(edbCompressionLevelFromWord("fastest"), TCompressionLevel::clFastest);
  EXPECT_EQ(edbCompressionLevelFromWord("MAXIMUM"), std::nullopt);
  EXPECT_EQ(edbCompressionLevelFromWord(""), std::nullopt);
}

TEST(FieldTypeTableTest, WordsAndSynonyms) {
  const std::pair<const char*, TFieldType> words[] = {
      {"varchar", TFieldType::ftString},    {"VARCHAR2", TFieldType::ftString},  {"Char", TFieldType::ftString},
      {"string", TFieldType::ftString},     {"boolean", TFieldType::ftBoolean},  {"LOGICAL", TFieldType::ftBoolean},
      {"autoinc", TFieldType::ftAutoInc},   {"WideString", TFieldType::ftWideString},
      {"fmtmemo", TFieldType::ftFmtMemo},   {"LargeInt", TFieldType::ftLargeint}, {"bytes", TFieldType::ftBytes},
      {"VARBYTES", TFieldType::ftUnknown},  {"", TFieldType::ftUnknown},         {"integer ", TFieldType::ftUnknown},
  };
  for (const auto& [word, type] : words) EXPECT_EQ(edbFieldTypeFromWord(word), type) << word;
  // The enum value of ftString is 1, which is also the second code in the table order below.
  EXPECT_EQ(static_cast<int>(edbFieldTypeFromWord("varchar")), 1);
}

TEST(FieldTypeTableTest, TableOrderCodesAndNames) {
  const auto types = edbFieldTypes();
  ASSERT_EQ(types.size(), 19u);
  // Codes of the table's entries in table order; the table is not sorted by code.
  const int codes[] = {14, 3, 1, 24, 9, 10, 11, 7, 5, 16, 18, 17, 15, 2, 4, 6, 8, 12, 25};
  for (size_t i = 0; i < types.size(); ++i) {
    EXPECT_EQ(static_cast<int>(types[i].type), codes[i]) << i;
    // Every word of the table leads back to its own type.
    EXPECT_EQ(edbFieldTypeFromWord(types[i].word), types[i].type);
    EXPECT_EQ(edbFieldTypeWord(types[i].type), types[i].word);
  }
  EXPECT_EQ(edbFieldTypeDisplayName(TFieldType::ftWideString), "Wide String");
  EXPECT_EQ(edbFieldTypeDisplayName(TFieldType::ftFmtMemo), "Formatted Memo");
  EXPECT_EQ(edbFieldTypeDisplayName(TFieldType::ftLargeint), "Large Integer");
  // ftVarBytes is not in the table, so it has no display name, and ftUnknown has no word.
  EXPECT_EQ(edbFieldTypeDisplayName(TFieldType::ftVarBytes), "");
  EXPECT_EQ(edbFieldTypeWord(TFieldType::ftUnknown), "");
}

TEST(FieldTypeTableTest, ValueTypeNamesAndClasses) {
  EXPECT_EQ(edbValueTypeName(TFieldType::ftSmallint), "SmallInt");
  EXPECT_EQ(edbValueTypeName(TFieldType::ftBoolean), "Boolean");
  EXPECT_EQ(edbValueTypeName(TFieldType::ftWideString), "WideString");
  EXPECT_EQ(edbValueTypeName(TFieldType::ftLargeint), "LargeInt");
  // Types without a value name, such as ftBCD and ftMemo, give "unknown".
  EXPECT_EQ(edbValueTypeName(TFieldType::ftBCD), "unknown");
  EXPECT_EQ(edbValueTypeName(TFieldType::ftMemo), "unknown");

  std::set<int> numeric, integer, string;
  // All 256 byte codes are tried, so the classes must contain exactly the codes listed below and
  // no others.
  for (int code = 0; code < 256; ++code) {
    const auto type = static_cast<TFieldType>(code);
    if (edbIsNumericType(type)) numeric.insert(code);
    if (edbIsIntegerType(type)) integer.insert(code);
    if (edbIsStringType(type)) string.insert(code);
  }
  EXPECT_EQ(numeric, (std::set<int>{2, 3, 4, 6, 7, 14, 25}));
  // The integer codes are the numeric codes without 6 and 7.
  EXPECT_EQ(integer, (std::set<int>{2, 3, 4, 14, 25}));
  EXPECT_EQ(string, (std::set<int>{1, 24}));
}

}  // namespace
}  // namespace gl::edb
