/*
 * Turns record-file values, given as JSON or text, into cursor values for one field, checking them
 * against the field's type, size and range, and turns field values back into JSON. ValueForField
 * sorts a JSON value by kind: null clears, booleans and numbers are checked directly, and strings
 * go to TextForField. TextForField makes UTF-16 for WIDESTRING, bytes from hexadecimal digits for
 * the byte types, and Windows-1252 text for the rest, which it keeps as text after checking that
 * it parses. JsonOfField writes bytes as lowercase hexadecimal and wide text as UTF-8, the forms
 * TextForField reads.
 */
#include "tools/field_values.h"

#include <cctype>
#include <cstdint>
#include <limits>
#include <vector>

#include "dataset/cp1252.h"
#include "dataset/datetime.h"
#include "platform/unicode_text.h"

namespace gl::tool {
namespace {

using FT = TFieldType;

// The types whose text is hexadecimal digits rather than characters.
bool IsBytesType(FT t) { return t == FT::ftBlob || t == FT::ftGraphic || t == FT::ftBytes || t == FT::ftVarBytes; }

// The range of an integer field's values.
void IntegerRange(FT t, int64_t& lo, int64_t& hi) {
  switch (t) {
    case FT::ftSmallint: lo = INT16_MIN; hi = INT16_MAX; break;
    case FT::ftWord: lo = 0; hi = UINT16_MAX; break;
    case FT::ftLargeint: lo = INT64_MIN; hi = INT64_MAX; break;
    // Any other integer type gets the 32-bit signed range.
    default: lo = INT32_MIN; hi = INT32_MAX; break;
  }
}

// e.g. 40000 for a SMALLINT gives "... does not fit ... (-32768 to 32767)".
bool FitsIntegerField(FT t, int64_t v, std::string& error) {
  int64_t lo, hi;
  IntegerRange(t, lo, hi);
  if (v >= lo && v <= hi) return true;
  error = "the number " + std::to_string(v) + " does not fit a " + FieldTypeName(t) + " field (" + std::to_string(lo) +
          " to " + std::to_string(hi) + ")";
  return false;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "0aFF" gives {0x0A, 0xFF}, and "" gives an empty vector. An odd length fails before out is
// cleared; a bad digit, as in "4g", fails with out partly filled.
bool FromHex(const std::string& text, std::vector<uint8_t>& out) {
  if (text.size() % 2) return false;
  out.clear();
  out.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    const int hi = HexDigit(text[i]), lo = HexDigit(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<uint8_t>(hi * 16 + lo));
  }
  return true;
}

// A non-empty beginning of "TRUE" or "FALSE", as the cursor reads them.
bool IsBooleanWord(const std::string& s) {
  std::string u;
  for (char c : s) u += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return !u.empty() && (std::string("TRUE").starts_with(u) || std::string("FALSE").starts_with(u));
}

// A size of 0 or less means no limit.
bool TooLong(const TField& field, size_t characters, std::string& error) {
  if (field.Size() <= 0 || characters <= static_cast<size_t>(field.Size())) return false;
  error = "the text is longer than the field's " + std::to_string(field.Size()) + " characters";
  return true;
}

bool TextForField(const TField& field, const std::string& utf8, TVariant& out, std::string& error) {
  const FT t = field.DataType();
  if (t == FT::ftWideString) {
    size_t bad = 0;
    auto wide = platform::Utf8ToUtf16(utf8, &bad);
    if (!wide) {
      error = "the text is not UTF-8 (byte " + std::to_string(bad) + ")";
      return false;
    }
    // The size of a WIDESTRING field counts bytes, two per UTF-16 unit.
    if (field.Size() > 0 && wide->size() * 2 > static_cast<size_t>(field.Size())) {
      error = "the text is longer than the field's " + std::to_string(field.Size() / 2) + " characters";
      return false;
    }
    out = std::move(*wide);
    return true;
  }
  if (IsBytesType(t)) {
    std::vector<uint8_t> bytes;
    if (!FromHex(utf8, bytes)) {
      error = std::string(FieldTypeName(t)) + " values are written as hexadecimal digits, two per byte";
      return false;
    }
    // Only BYTES has a length limit; BLOB, GRAPHIC and VARBYTES take any length.
    if (t == FT::ftBytes && TooLong(field, bytes.size(), error)) return false;
    out = std::move(bytes);
    return true;
  }
  size_t bad = 0;
  auto text = Utf8ToCp1252(utf8, &bad);
  if (!text) {
    error = "the text has a character that Windows-1252 lacks (byte " + std::to_string(bad) + ")";
    return false;
  }
  const std::string& s = *text;
  int64_t i = 0;
  double d;
  bool ok = true;
  // After conversion one Windows-1252 byte is one character, so the byte count is the length.
  if (t == FT::ftString) {
    if (TooLong(field, s.size(), error)) return false;
  } else if (IsIntegerType(t)) {
    // Empty text passes for numeric, date and boolean fields; the checks only validate, and the
    // text itself is stored.
    ok = s.empty() || TextToInt64(s, i);
    if (ok && !s.empty() && !FitsIntegerField(t, i, error)) return false;
  } else if (IsFloatType(t)) {
    ok = s.empty() || TextToFloat(s, d);
  } else if (IsDateTimeType(t)) {
    ok = s.empty() || TextToDateTime(s).has_value();
  } else if (t == FT::ftBoolean) {
    ok = s.empty() || IsBooleanWord(s);
  }
  if (!ok) {
    error = "\"" + utf8 + "\" is not a valid " + FieldTypeName(t) + " value";
    return false;
  }
  out = s;
  return true;
}

}  // namespace

bool ValueForField(const TField& field, const nlohmann::ordered_json& v, TVariant& out, std::string& error) {
  // Null is accepted before the read-only check, so an engine-assigned field may be given null.
  if (v.is_null()) {
    out = TVariant();
    return true;
  }
  if (field.ReadOnly()) {
    error = "the field is assigned by the engine";
    return false;
  }
  const FT t = field.DataType();
  if (v.is_boolean()) {
    if (t != FT::ftBoolean) {
      error = "a boolean for a " + std::string(FieldTypeName(t)) + " field";
      return false;
    }
    out = v.get<bool>();
    return true;
  }
  if (v.is_number()) {
    // Numbers are also accepted for STRING and MEMO fields; the length check below measures their
    // text form.
    if (!(IsIntegerType(t) || IsFloatType(t) || IsDateTimeType(t) || t == FT::ftString || IsMemoType(t))) {
      error = "a number for a " + std::string(FieldTypeName(t)) + " field";
      return false;
    }
    // Rejected before get<int64_t>, which could not hold values above INT64_MAX.
    if (v.is_number_unsigned() && v.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      error = "the number " + v.dump() + " is too large";
      return false;
    }
    if (v.is_number_integer()) {
      out = v.get<int64_t>();
      // An integer for a float or date field is stored as an int64.
      if (IsIntegerType(t) && !FitsIntegerField(t, out.AsInt64(), error)) return false;
    } else if (IsIntegerType(t)) {
      error = v.dump() + " is not a whole number";
      return false;
    } else {
      out = v.get<double>();
    }
    if (t == FT::ftString && TooLong(field, out.AsString().size(), error)) return false;
    return true;
  }
  if (!v.is_string()) {
    error = "values are text, numbers, booleans or null";
    return false;
  }
  return TextForField(field, v.get<std::string>(), out, error);
}

nlohmann::ordered_json JsonOfField(const TField& field) {
  const TVariant v = field.Value();
  switch (v.Type()) {
    case TVarType::Null: return nullptr;
    case TVarType::Integer:
    case TVarType::Int64: return v.AsInt64();
    case TVarType::Float: return v.AsFloat();
    case TVarType::Boolean: return v.AsBoolean();
    case TVarType::Bytes: {
      static const char* hex = "0123456789abcdef";
      std::string s;
      // Each byte becomes two lowercase digits, high nibble first, the form FromHex reads back.
      for (uint8_t b : v.Get<std::vector<uint8_t>>()) s += {hex[b >> 4], hex[b & 15]};
      return s;
    }
    case TVarType::WideString: {
      // A lone surrogate (no character) shows as U+FFFD.
      std::u16string w = v.Get<std::u16string>();
      // Each failing conversion reports the position of a bad unit, which is replaced by U+FFFD
      // before trying again; the conversion after the loop then succeeds.
      for (size_t bad = 0; !platform::Utf16ToUtf8(w, &bad);) w[bad] = u'\uFFFD';
      return *platform::Utf16ToUtf8(w);
    }
    // Strings, dates and other kinds go through AsString, converted from Windows-1252.
    default: return Cp1252ToUtf8(field.AsString());
  }
}

}  // namespace gl::tool
