// Field conversions, date-time text, numbers and Windows-1252.
#include <gtest/gtest.h>

#include <cmath>

#include "dataset/cp1252.h"
#include "dataset/datetime.h"
#include "dataset/memory_dataset.h"

namespace gl::test {
namespace {

using FT = TFieldType;

class FieldTest : public ::testing::Test {
 protected:
  // The constructor appends one record, so every test can write to the fields straight away.
  FieldTest()
      : ds({{.name = "S", .type = FT::ftString, .size = 5},
            {.name = "I", .type = FT::ftInteger},
            {.name = "F", .type = FT::ftFloat},
            {.name = "D", .type = FT::ftDateTime},
            {.name = "B", .type = FT::ftBoolean},
            {.name = "M", .type = FT::ftMemo},
            {.name = "L", .type = FT::ftInteger, .minValue = 1, .maxValue = 10},
            {.name = "A", .type = FT::ftAutoInc}}) {
    ds.Open();
    ds.Append();
  }
  TField& F(const char* n) { return ds.FieldByName(n); }
  // Returns the message of whatever f throws, or "" when it throws nothing.
  std::string Error(const std::function<void()>& f) {
    try {
      f();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }
  MemoryDataset ds;
};

// S keeps its first five characters; a memo has no such limit.
TEST_F(FieldTest, StringIsCutToSize) {
  F("S").SetAsString("abcdefgh");
  EXPECT_EQ(F("S").AsString(), "abcde");
  F("M").SetAsString(std::string(10000, 'x'));
  EXPECT_EQ(F("M").AsString().size(), 10000u);
}

// Empty text turns each of these types to null, which reads back as "".
TEST_F(FieldTest, EmptyTextMakesNumbersNull) {
  for (auto [n, v] : {std::pair{"I", "1"}, {"F", "1.5"}, {"D", "2023-01-02"}, {"B", "t"}}) {
    F(n).SetAsString(v);
    EXPECT_FALSE(F(n).IsNull()) << n;
    F(n).SetAsString("");
    EXPECT_TRUE(F(n).IsNull()) << n;
    EXPECT_EQ(F(n).AsString(), "") << n;
  }
}

TEST_F(FieldTest, InvalidTextNamesValueAndField) {
  EXPECT_EQ(Error([&] { F("I").SetAsString("12a"); }), "'12a' is not a valid integer value for field 'I'");
  EXPECT_EQ(Error([&] { F("F").SetAsString("x"); }), "'x' is not a valid floating point value for field 'F'");
  EXPECT_EQ(Error([&] { F("B").SetAsString("yes"); }), "'yes' is not a valid boolean value for field 'B'");
  EXPECT_EQ(Error([&] { F("A").SetAsInteger(1); }), "Field 'A' cannot be modified");
}

// Any leading part of True or False is accepted in any case and reads back in full.
TEST_F(FieldTest, BooleanAcceptsLeadingPartIgnoringCase) {
  F("B").SetAsString("tR");
  EXPECT_EQ(F("B").AsString(), "True");
  F("B").SetAsString("F");
  EXPECT_EQ(F("B").AsString(), "False");
}

// Halves round to the even neighbour: 2.5 to 2, 3.5 to 4 and -2.5 to -2. A float field read as an
// integer rounds the same way.
TEST_F(FieldTest, FloatsRoundToNearestIntegerHalvesToEven) {
  struct { double in; int out; } cases[] = {{2.5, 2}, {3.5, 4}, {-2.5, -2}, {2.4999, 2}, {7.6, 8}};
  for (auto c : cases) {
    F("I").SetAsFloat(c.in);
    EXPECT_EQ(F("I").AsInteger(), c.out) << c.in;
  }
  F("F").SetAsFloat(2.5);
  EXPECT_EQ(F("F").AsInteger(), 2);
}

// Text keeps at most 15 significant digits, so 1/3 shows fifteen 3s and 0.1 + 0.2 prints as 0.3.
// Exponents use an upper-case E.
TEST_F(FieldTest, FloatTextIsShortestUpTo15Digits) {
  struct { double in; const char* out; } cases[] = {
      {0.1, "0.1"}, {1.0 / 3, "0.333333333333333"}, {1e20, "1E20"}, {1.5e-7, "1.5E-7"}, {-42, "-42"}, {0.1 + 0.2, "0.3"}};
  for (auto c : cases) {
    F("F").SetAsFloat(c.in);
    EXPECT_EQ(F("F").AsString(), c.out);
  }
  // Spaces around the number are accepted.
  F("F").SetAsString(" 12.5 ");
  EXPECT_DOUBLE_EQ(F("F").AsFloat(), 12.5);
}

TEST_F(FieldTest, LimitsAreChecked) {
  // Both bounds are inclusive: 10 passes, and 11 fails with the allowed range named.
  F("L").SetAsInteger(10);
  EXPECT_EQ(Error([&] { F("L").SetAsInteger(11); }),
            "11 is not a valid value for field 'L'. The allowed range is 1 to 10");
}

TEST_F(FieldTest, DateTimeTextRoundTripsToTheMillisecond) {
  TDateParts p{2023, 12, 1, 13, 45, 7, 123};
  double v = *EncodeDateTime(p);
  F("D").SetAsDateTime(v);
  EXPECT_EQ(F("D").AsString(), "2023-12-01 13:45:07.123");
  MemoryDataset other({{.name = "D", .type = FT::ftDateTime}});
  other.Open();
  other.Append();
  other.FieldByName("D").SetAsString(F("D").AsString());
  // Parsing the text back lands within half a millisecond of the original serial value.
  EXPECT_NEAR(other.FieldByName("D").AsDateTime(), v, 0.5 / 86400000.0);
  EXPECT_DOUBLE_EQ(F("D").AsFloat(), v);

  F("D").SetAsDateTime(*EncodeDate(2023, 12, 24));
  EXPECT_EQ(F("D").AsString(), "2023-12-24");  // midnight leaves the time out
  // Day-first text with dots and a time without seconds is accepted; the output is year first and
  // includes the seconds.
  F("D").SetAsString("24.12.2023 08:30");
  EXPECT_EQ(F("D").AsString(), "2023-12-24 08:30:00");
}

TEST(DateTime, EpochAndNegativeDays) {
  EXPECT_EQ(*EncodeDate(1899, 12, 30), 0);
  EXPECT_EQ(*EncodeDate(1900, 1, 1), 2);
  EXPECT_EQ(*EncodeDate(2000, 1, 1), 36526);
  // A negative serial keeps its fraction as the time of day: -1.25 is day -1 at 06:00, and
  // encoding gives -1.25 back.
  TDateParts p = DecodeDateTime(-1.25);
  EXPECT_EQ(p.year * 10000 + p.month * 100 + p.day, 18991229);
  EXPECT_EQ(p.hour, 6);
  EXPECT_EQ(*EncodeDateTime(p), -1.25);
  // Impossible dates give no value rather than an adjusted one.
  EXPECT_FALSE(EncodeDate(2023, 2, 29));
  EXPECT_FALSE(TextToDateTime("2023-13-01"));
  EXPECT_FALSE(TextToDateTime("yesterday"));
  // Rounding up to the next day.
  EXPECT_EQ(DateTimeToText(1.0 - 1e-10), "1899-12-31");
}

// Byte 0 is left out; every other byte must survive both round trips.
TEST(Cp1252, RoundTripsEveryByte) {
  std::string all;
  for (int i = 1; i < 256; ++i) all += static_cast<char>(i);
  EXPECT_EQ(*Utf8ToCp1252(Cp1252ToUtf8(all)), all);
  EXPECT_EQ(*Utf16ToCp1252(Cp1252ToUtf16(all)), all);
  EXPECT_EQ(Cp1252ToUtf8("\x80\xE9"), "\u20AC\u00E9");
  size_t bad = 0;
  EXPECT_FALSE(Utf8ToCp1252("ok \u4E2D", &bad));
  // bad receives 3, the byte offset after "ok " where the first character with no Windows-1252
  // form starts.
  EXPECT_EQ(bad, 3u);
  EXPECT_FALSE(Utf8ToCp1252("\xC3", &bad));  // truncated sequence
}

TEST(VariantTest, Conversions) {
  EXPECT_EQ(TVariant("12").AsInteger(), 12);
  // A double converts with the same half-to-even rule as fields.
  EXPECT_EQ(TVariant(2.5).AsInteger(), 2);
  EXPECT_EQ(TVariant(true).AsString(), "True");
  EXPECT_TRUE(TVariant().IsNull());
  EXPECT_THROW(TVariant("abc").AsInteger(), EVariantError);
  EXPECT_EQ(TVariant(TVariantArray{1, "a"}).AsArray().size(), 2u);
}

}  // namespace
}  // namespace gl::test
