/*
 * Converts between TVariant alternatives and implements the text and number helpers those
 * conversions share. Each As accessor switches on Type() and either returns a value or throws
 * EVariantError through CannotConvert. Text is trimmed and then tried as an integer (decimal or
 * '$'-prefixed hex), as a float, and for AsFloat as a date/time. Float-to-integer paths go through
 * RoundToInt64, so the integer accessors round rather than truncate, and AsInteger also rejects
 * results outside 32 bits.
 */
#include "dataset/variant.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "dataset/cp1252.h"
#include "dataset/datetime.h"
#include "dataset/errors.h"

namespace gl {
namespace {

// Only spaces and tabs count as blanks; a newline or other whitespace stays and makes the parsers
// reject the text.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

[[noreturn]] void CannotConvert(const char* to) {
  throw EVariantError(std::string("Could not convert variant to type (") + to + ")");
}

}  // namespace

// NaN and the infinities get fixed words; everything else is printed with %.15G, which picks fixed
// or exponent form and drops trailing zeros, and only the exponent is rewritten afterwards.
std::string FloatToText(double value) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.15G", value);
  std::string s(buf);
  // "1.5E-07" -> "1.5E-7", "1E+20" -> "1E20"
  auto e = s.find('E');
  if (e != std::string::npos) {
    std::string mant = s.substr(0, e);
    std::string exp = s.substr(e + 1);
    // The sign is noted before it is stripped, so '-' is written back and '+' is dropped.
    bool neg = !exp.empty() && exp[0] == '-';
    if (!exp.empty() && (exp[0] == '-' || exp[0] == '+')) exp.erase(0, 1);
    while (exp.size() > 1 && exp[0] == '0') exp.erase(0, 1);
    s = mant + "E" + (neg ? "-" : "") + exp;
  }
  return s;
}

bool TextToFloat(std::string_view text, double& out) {
  std::string_view s = Trim(text);
  if (s.empty()) return false;
  // std::from_chars takes a leading '-' but not '+', so one '+' is removed here; the whole trimmed
  // text must be consumed and the result finite, which rejects "1.5x", "inf", "nan" and values out
  // of double range.
  if (s.front() == '+') s.remove_prefix(1);
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out, std::chars_format::general);
  return ec == std::errc() && p == s.data() + s.size() && std::isfinite(out);
}

bool TextToInt64(std::string_view text, int64_t& out) {
  std::string_view s = Trim(text);
  if (s.empty()) return false;
  bool neg = false;
  if (s.front() == '+' || s.front() == '-') {
    neg = s.front() == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  // A '$' after the sign selects hexadecimal, so "-$1F" gives -31 and "$FF" gives 255.
  if (!s.empty() && s.front() == '$') {
    base = 16;
    s.remove_prefix(1);
  }
  if (s.empty()) return false;
  uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
  if (ec != std::errc() || p != s.data() + s.size()) return false;
  if (neg) {
    // A negative magnitude may reach 2^63, so "-9223372036854775808" is accepted while the same
    // digits without '-' fail; 0 - v wraps in unsigned arithmetic before the cast yields the
    // negative value.
    if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1) return false;
    out = static_cast<int64_t>(0 - v);
  } else {
    if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
    out = static_cast<int64_t>(v);
  }
  return true;
}

int64_t RoundToInt64(double value) {
  double r = std::nearbyint(value);  // default rounding mode: halves to even
  // The bounds are -2^63 and 2^63 as doubles; the negated test also catches NaN, which fails both
  // comparisons. So 2.5 gives 2, 3.5 gives 4, and 1e19 or NaN throws.
  if (!(r >= -9.2233720368547758e18 && r < 9.2233720368547758e18)) throw EVariantError("Invalid floating point operation");
  return static_cast<int64_t>(r);
}

int32_t TVariant::AsInteger() const {
  int64_t v = AsInt64();
  // Narrowing comes after the 64-bit conversion, so "3000000000" converts to Int64 and then fails
  // here with the Integer message.
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) CannotConvert("Integer");
  return static_cast<int32_t>(v);
}

int64_t TVariant::AsInt64() const {
  switch (Type()) {
    case TVarType::Integer: return Get<int32_t>();
    case TVarType::Int64: return Get<int64_t>();
    case TVarType::Float: return RoundToInt64(Get<double>());
    case TVarType::DateTime: return RoundToInt64(Get<TDateTimeValue>().days);
    case TVarType::Boolean: return Get<bool>() ? -1 : 0;
    case TVarType::String:
    case TVarType::WideString: {
      int64_t v;
      // Integer syntax goes first so hex text such as "$10" works; text with a fraction falls back
      // to float and is rounded, so "2.5" gives 2.
      if (TextToInt64(AsString(), v)) return v;
      double d;
      if (TextToFloat(AsString(), d)) return RoundToInt64(d);
      CannotConvert("Integer");
    }
    default: CannotConvert("Integer");
  }
}

double TVariant::AsFloat() const {
  switch (Type()) {
    case TVarType::Integer: return Get<int32_t>();
    case TVarType::Int64: return static_cast<double>(Get<int64_t>());
    case TVarType::Float: return Get<double>();
    case TVarType::DateTime: return Get<TDateTimeValue>().days;
    case TVarType::Boolean: return Get<bool>() ? -1 : 0;
    case TVarType::String:
    case TVarType::WideString: {
      double d;
      if (TextToFloat(AsString(), d)) return d;
      if (auto dt = TextToDateTime(AsString())) return *dt;
      CannotConvert("Double");
    }
    default: CannotConvert("Double");
  }
}

bool TVariant::AsBoolean() const {
  switch (Type()) {
    // DateTime has no case here, so like Null it falls to default and throws.
    case TVarType::Boolean: return Get<bool>();
    case TVarType::Integer: return Get<int32_t>() != 0;
    case TVarType::Int64: return Get<int64_t>() != 0;
    case TVarType::Float: return Get<double>() != 0;
    case TVarType::String:
    case TVarType::WideString: {
      std::string s = AsString();
      // Matching ignores case but not blanks, so "true" converts while " true" or "1" throws.
      for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (s == "TRUE") return true;
      if (s == "FALSE") return false;
      CannotConvert("Boolean");
    }
    default: CannotConvert("Boolean");
  }
}

std::string TVariant::AsString() const {
  switch (Type()) {
    case TVarType::Null: return {};
    case TVarType::Integer: return std::to_string(Get<int32_t>());
    case TVarType::Int64: return std::to_string(Get<int64_t>());
    case TVarType::Float: return FloatToText(Get<double>());
    case TVarType::DateTime: return DateTimeToText(Get<TDateTimeValue>().days);
    case TVarType::Boolean: return Get<bool>() ? "True" : "False";
    case TVarType::String: return Get<std::string>();
    case TVarType::WideString: {
      // Characters without a Windows-1252 form become '?', as the platform's conversion does.
      std::string out;
      for (char16_t c : Get<std::u16string>()) {
        auto b = UnicodeToCp1252(c);
        out += b ? static_cast<char>(*b) : '?';
      }
      return out;
    }
    case TVarType::Bytes: {
      const auto& b = Get<std::vector<uint8_t>>();
      return std::string(b.begin(), b.end());
    }
    case TVarType::Array: CannotConvert("String");
  }
  return {};
}

const TVariantArray& TVariant::AsArray() const {
  if (!IsArray()) CannotConvert("Array");
  return Get<TVariantArray>();
}

}  // namespace gl
