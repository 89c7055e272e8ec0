// TVariant: the value type of FieldValues, Locate key values and filter
// operands. Text is Windows-1252 bytes (String) or UTF-16 (WideString);
// DateTime is a day count (see datetime.h) kept apart from Float so that
// conversions to text can tell them apart.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace gl {

enum class TVarType { Null, Integer, Int64, Float, Boolean, DateTime, String, WideString, Bytes, Array };

struct TDateTimeValue {
  double days = 0;
  bool operator==(const TDateTimeValue&) const = default;
};

class TVariant;
using TVariantArray = std::vector<TVariant>;

class TVariant {
 public:
  TVariant() = default;
  TVariant(std::nullptr_t) {}
  TVariant(int32_t v) : v_(v) {}
  TVariant(int64_t v) : v_(v) {}
  TVariant(double v) : v_(v) {}
  TVariant(bool v) : v_(v) {}
  TVariant(TDateTimeValue v) : v_(v) {}
  TVariant(std::string v) : v_(std::move(v)) {}
  TVariant(const char* v) : v_(std::string(v)) {}
  TVariant(std::u16string v) : v_(std::move(v)) {}
  TVariant(std::vector<uint8_t> v) : v_(std::move(v)) {}
  TVariant(TVariantArray v) : v_(std::move(v)) {}

  static TVariant DateTime(double days) { return TVariant(TDateTimeValue{days}); }

  TVarType Type() const { return static_cast<TVarType>(v_.index()); }
  bool IsNull() const { return Type() == TVarType::Null; }
  bool IsArray() const { return Type() == TVarType::Array; }

  int32_t AsInteger() const;   // throws EVariantError when not convertible
  int64_t AsInt64() const;
  double AsFloat() const;
  bool AsBoolean() const;
  std::string AsString() const;  // Windows-1252 text; "" for null
  const TVariantArray& AsArray() const;

  template <class T> const T& Get() const { return std::get<T>(v_); }
  template <class T> const T* TryGet() const { return std::get_if<T>(&v_); }

  bool operator==(const TVariant& o) const { return v_ == o.v_; }

 private:
  std::variant<std::monostate, int32_t, int64_t, double, bool, TDateTimeValue, std::string, std::u16string,
               std::vector<uint8_t>, TVariantArray>
      v_;
};

// Number to text as the cursor shows it: the shortest general form with at
// most 15 significant digits ("0.1", "1E20", "1.5E-7").
std::string FloatToText(double value);
// Text to number; surrounding blanks are allowed, nothing else.
bool TextToFloat(std::string_view text, double& out);
bool TextToInt64(std::string_view text, int64_t& out);
// Nearest integer, halves to even.
int64_t RoundToInt64(double value);

}  // namespace gl
