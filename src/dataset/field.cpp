/*
 * Gives typed access to one column of a dataset's current record. Reads go through the dataset's
 * ReadFieldValue and convert the stored variant to the requested kind. Writes convert the caller's
 * value to the field's declared type and apply size truncation and range checks. They end in
 * Store, and so pass the dataset's state and read-only rules. A setter that does not fit the field
 * type hands off to another: an integer written to a text field becomes SetAsString of its decimal
 * text.
 */
#include "dataset/field.h"

#include <cctype>
#include <cstring>
#include <cmath>
#include <limits>

#include "dataset/cp1252.h"
#include "dataset/dataset.h"
#include "dataset/datetime.h"
#include "dataset/errors.h"

namespace gl {
namespace {

using FT = TFieldType;

std::string Quoted(const std::string& s) { return "'" + s + "'"; }

// True when text is a case-insensitive prefix of word: "t", "TR" and "true" match "True",
// "Trueish" does not. An empty text would match anything, but SetAsString clears on empty text
// before getting here.
bool EqualsPrefixIgnoringCase(const std::string& text, const char* word) {
  size_t n = std::char_traits<char>::length(word);
  if (text.size() > n) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(text[i])) != std::toupper(static_cast<unsigned char>(word[i])))
      return false;
  }
  return true;
}

// Range of the storage type of an integer field.
void TypeLimits(FT t, double& lo, double& hi) {
  switch (t) {
    case FT::ftSmallint: lo = -32768; hi = 32767; break;
    case FT::ftWord: lo = 0; hi = 65535; break;
    case FT::ftLargeint: lo = -9223372036854775808.0; hi = 9223372036854775807.0; break;
    // ftInteger and every other type fall back to the 32-bit signed range.
    default: lo = std::numeric_limits<int32_t>::min(); hi = std::numeric_limits<int32_t>::max(); break;
  }
}

}  // namespace

const char* FieldTypeName(TFieldType t) {
  switch (t) {
    case FT::ftString: return "String";
    case FT::ftSmallint: return "SmallInt";
    case FT::ftInteger: return "Integer";
    case FT::ftWord: return "Word";
    case FT::ftBoolean: return "Boolean";
    case FT::ftFloat: return "Float";
    case FT::ftCurrency: return "Currency";
    case FT::ftBCD: return "BCD";
    case FT::ftDate: return "Date";
    case FT::ftTime: return "Time";
    case FT::ftDateTime: return "DateTime";
    case FT::ftBytes: return "Bytes";
    case FT::ftVarBytes: return "VarBytes";
    case FT::ftAutoInc: return "AutoInc";
    case FT::ftBlob: return "Blob";
    case FT::ftMemo: return "Memo";
    case FT::ftGraphic: return "Graphic";
    case FT::ftFmtMemo: return "FmtMemo";
    case FT::ftWideString: return "WideString";
    case FT::ftLargeint: return "LargeInt";
    default: return "Unknown";
  }
}

TField::TField(TDataSet& dataset, const TFieldDef& def, int fieldNo)
    : dataset_(dataset), def_(def), fieldNo_(fieldNo) {
  // AutoInc fields are always read-only, whatever the definition says.
  if (def_.type == FT::ftAutoInc) def_.readOnly = true;
}

void TField::AccessError(const char* typeName) const {
  throw EDatabaseError("Cannot access field '" + def_.name + "' as type " + typeName);
}

// Every write passes through the dataset, which checks its state and the read-only flag and sets
// Modified.
void TField::Store(TVariant v) { dataset_.WriteFieldValue(*this, v); }

bool TField::IsNull() const { return dataset_.ReadFieldValue(*this).IsNull(); }
TVariant TField::Value() const { return dataset_.ReadFieldValue(*this); }
void TField::Clear() { Store(TVariant()); }

void TField::CheckRange(double v, const std::string& text) const {
  double lo, hi;
  bool limited = false;
  if (IsIntegerType(def_.type)) {
    TypeLimits(def_.type, lo, hi);
    limited = true;
  } else {
    lo = -std::numeric_limits<double>::infinity();
    hi = std::numeric_limits<double>::infinity();
  }
  bool custom = false;
  // A custom range replaces the storage range rather than narrowing it. An unset bound counts as
  // 0, so a maxValue of 100 alone gives 0 to 100 and rejects -5.
  if (!def_.minValue.IsNull() || !def_.maxValue.IsNull()) {
    // Limits apply when at least one is set (both zero means none).
    double mn = def_.minValue.IsNull() ? 0 : def_.minValue.AsFloat();
    double mx = def_.maxValue.IsNull() ? 0 : def_.maxValue.AsFloat();
    if (mn != 0 || mx != 0) {
      lo = mn;
      hi = mx;
      custom = true;
    }
  }
  // Non-integer fields without a custom range are never rejected.
  if ((limited || custom) && (v < lo || v > hi)) {
    throw EDatabaseError(text + " is not a valid value for field " + Quoted(def_.name) +
                         ". The allowed range is " + FloatToText(lo) + " to " + FloatToText(hi));
  }
}

std::string TField::AsString() const {
  TVariant v = Value();
  // A null value reads as empty text for every type.
  if (v.IsNull()) return {};
  switch (def_.type) {
    case FT::ftDate: return DateToText(v.AsFloat());
    case FT::ftTime: return TimeToText(v.AsFloat());
    case FT::ftDateTime: return DateTimeToText(v.AsFloat());
    default: return v.AsString();
  }
}

void TField::SetAsString(const std::string& text) {
  const FT t = def_.type;
  if (t == FT::ftString) {
    // Size counts bytes, and a size of 0 or less means no limit; memo text below is never
    // truncated.
    Store(def_.size > 0 && text.size() > static_cast<size_t>(def_.size) ? text.substr(0, def_.size) : text);
    return;
  }
  if (IsMemoType(t)) {
    Store(text);
    return;
  }
  if (t == FT::ftWideString) {
    // Wide strings are truncated in UTF-16 units after conversion from Windows-1252.
    std::u16string w = Cp1252ToUtf16(text);
    if (def_.size > 0 && w.size() > static_cast<size_t>(def_.size)) w.resize(def_.size);
    Store(std::move(w));
    return;
  }
  if (t == FT::ftBytes || t == FT::ftVarBytes || t == FT::ftBlob || t == FT::ftGraphic) {
    Store(std::vector<uint8_t>(text.begin(), text.end()));
    return;
  }
  // Empty text sets numeric, date and boolean fields to null instead of failing to parse.
  if (text.empty()) {
    Clear();
    return;
  }
  if (IsIntegerType(t)) {
    int64_t v;
    if (!TextToInt64(text, v))
      throw EDatabaseError(Quoted(text) + " is not a valid integer value for field " + Quoted(def_.name));
    // Routed through SetAsLargeInt so that the range check applies.
    SetAsLargeInt(v);
  } else if (IsFloatType(t)) {
    double v;
    if (!TextToFloat(text, v))
      throw EDatabaseError(Quoted(text) + " is not a valid floating point value for field " + Quoted(def_.name));
    SetAsFloat(v);
  } else if (IsDateTimeType(t)) {
    auto v = TextToDateTime(text);
    if (!v) throw EDatabaseError(Quoted(text) + " is not a valid date and time");
    SetAsDateTime(*v);
  } else if (t == FT::ftBoolean) {
    if (EqualsPrefixIgnoringCase(text, "False"))
      SetAsBoolean(false);
    else if (EqualsPrefixIgnoringCase(text, "True"))
      SetAsBoolean(true);
    else
      throw EDatabaseError(Quoted(text) + " is not a valid boolean value for field " + Quoted(def_.name));
  } else {
    AccessError("String");
  }
}

int64_t TField::AsLargeInt() const {
  TVariant v = Value();
  const FT t = def_.type;
  // Null reads as 0 here and in AsFloat and AsDateTime, and as false in AsBoolean.
  if (v.IsNull()) return 0;
  if (IsIntegerType(t) || IsFloatType(t)) return v.AsInt64();
  if (IsTextType(t) || IsMemoType(t)) {
    int64_t r;
    std::string s = v.AsString();
    if (!TextToInt64(s, r)) throw EDatabaseError(Quoted(s) + " is not a valid integer value");
    return r;
  }
  // AccessError always throws, so no value is returned past it.
  AccessError("Integer");
}

int32_t TField::AsInteger() const {
  int64_t v = AsLargeInt();
  // Range-checked rather than truncated: a LargeInt field holding 2^32 raises here.
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
    throw EDatabaseError(std::to_string(v) + " is not a valid integer value");
  return static_cast<int32_t>(v);
}

void TField::SetAsLargeInt(int64_t v) {
  const FT t = def_.type;
  if (IsIntegerType(t)) {
    CheckRange(static_cast<double>(v), std::to_string(v));
    // Only ftLargeint keeps 64 bits; every other integer type is stored as a 32-bit value after
    // the range check.
    if (t == FT::ftLargeint)
      Store(v);
    else
      Store(static_cast<int32_t>(v));
  } else if (IsFloatType(t)) {
    SetAsFloat(static_cast<double>(v));
  } else if (IsTextType(t) || IsMemoType(t)) {
    SetAsString(std::to_string(v));
  } else {
    AccessError("Integer");
  }
}

void TField::SetAsInteger(int32_t v) { SetAsLargeInt(v); }

double TField::AsFloat() const {
  TVariant v = Value();
  const FT t = def_.type;
  if (v.IsNull()) return 0;
  if (IsIntegerType(t) || IsFloatType(t) || IsDateTimeType(t)) return v.AsFloat();
  if (IsTextType(t) || IsMemoType(t)) {
    double r;
    std::string s = v.AsString();
    if (!TextToFloat(s, r)) throw EDatabaseError(Quoted(s) + " is not a valid floating point value");
    return r;
  }
  AccessError("Float");
}

void TField::SetAsFloat(double v) {
  const FT t = def_.type;
  if (IsFloatType(t)) {
    CheckRange(v, FloatToText(v));
    Store(v);
  } else if (IsIntegerType(t)) {
    // NaN or infinity cannot become an integer and gets the field's type error. Finite values are
    // rounded, then range-checked by SetAsLargeInt.
    if (!std::isfinite(v)) AccessError("Integer");
    SetAsLargeInt(RoundToInt64(v));
  } else if (IsDateTimeType(t)) {
    // Date fields take the number as a day count, with no range check.
    Store(TVariant::DateTime(v));
  } else if (IsTextType(t) || IsMemoType(t)) {
    SetAsString(FloatToText(v));
  } else {
    AccessError("Float");
  }
}

double TField::AsDateTime() const {
  TVariant v = Value();
  const FT t = def_.type;
  if (v.IsNull()) return 0;
  if (IsDateTimeType(t) || IsFloatType(t) || IsIntegerType(t)) return v.AsFloat();
  if (IsTextType(t) || IsMemoType(t)) {
    std::string s = v.AsString();
    auto r = TextToDateTime(s);
    if (!r) throw EDatabaseError(Quoted(s) + " is not a valid date and time");
    return *r;
  }
  AccessError("DateTime");
}

void TField::SetAsDateTime(double v) {
  const FT t = def_.type;
  if (IsDateTimeType(t)) {
    Store(TVariant::DateTime(v));
  } else if (IsFloatType(t)) {
    SetAsFloat(v);
  } else if (IsTextType(t) || IsMemoType(t)) {
    SetAsString(DateTimeToText(v));
  } else {
    AccessError("DateTime");
  }
}

bool TField::AsBoolean() const {
  TVariant v = Value();
  const FT t = def_.type;
  if (v.IsNull()) return false;
  if (t == FT::ftBoolean) return v.AsBoolean();
  if (IsIntegerType(t)) return v.AsInt64() != 0;
  if (IsTextType(t) || IsMemoType(t)) {
    std::string s = v.AsString();
    // Only the first character decides: "Yes" and "true" are true, "1" and "False" are false.
    return !s.empty() && std::strchr("TtYy", s[0]) != nullptr;
  }
  AccessError("Boolean");
}

void TField::SetAsBoolean(bool v) {
  const FT t = def_.type;
  // Text fields receive "True" or "False", which a Boolean field's SetAsString parses back.
  if (t == FT::ftBoolean)
    Store(v);
  else if (IsIntegerType(t))
    SetAsLargeInt(v ? 1 : 0);
  else if (IsTextType(t) || IsMemoType(t))
    SetAsString(v ? "True" : "False");
  else
    AccessError("Boolean");
}

void TField::SetValue(const TVariant& v) {
  switch (v.Type()) {
    case TVarType::Null: Clear(); break;
    case TVarType::Integer:
    case TVarType::Int64: SetAsLargeInt(v.AsInt64()); break;
    case TVarType::Float: SetAsFloat(v.AsFloat()); break;
    case TVarType::DateTime: SetAsDateTime(v.AsFloat()); break;
    case TVarType::Boolean: SetAsBoolean(v.AsBoolean()); break;
    case TVarType::WideString:
      // A wide string keeps its UTF-16 form only for a WideString field; any other field gets its
      // text form.
      if (def_.type == FT::ftWideString) {
        std::u16string w = v.Get<std::u16string>();
        if (def_.size > 0 && w.size() > static_cast<size_t>(def_.size)) w.resize(def_.size);
        Store(std::move(w));
      } else {
        SetAsString(v.AsString());
      }
      break;
    case TVarType::Bytes:
      // Byte variants are stored as they are for byte and blob fields, without size truncation.
      if (def_.type == FT::ftBytes || def_.type == FT::ftVarBytes || IsBlobType(def_.type))
        Store(v);
      else
        SetAsString(v.AsString());
      break;
    case TVarType::String: SetAsString(v.Get<std::string>()); break;
    // An array can never be assigned to a single field.
    case TVarType::Array: throw EVariantError("Could not convert variant to type (" + std::string(FieldTypeName(def_.type)) + ")");
  }
}

}  // namespace gl
