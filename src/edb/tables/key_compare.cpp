/*
 * Compares two record images under an index key, reading each key field at its offset in the
 * record. Compare walks the key's field numbers, decides case-insensitivity per field, takes -1, 0
 * or 1 from CompareField and negates it for descending fields; the first non-zero field decides.
 * Wide-text fields are decoded into two mutable buffers of the comparer, reused from call to call.
 */
#include "edb/tables/key_compare.h"

#include <cmath>
#include <cstring>
#include <string_view>

namespace gl::edb {
namespace {

constexpr int64_t kMSecsPerDay = 86400000;
constexpr int32_t kDateDelta = 693594;  // days from 0001-01-01 (day 1) to 1899-12-30

template <typename T>
int Sign(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

std::string_view FieldText(const uint8_t* rec, const TFieldHeader& f) {
  const char* p = reinterpret_cast<const char*>(rec + f.FieldOffset);
  return std::string_view(p, strnlen(p, static_cast<size_t>(f.Size)));
}

void FieldWide(const uint8_t* rec, const TFieldHeader& f, std::u16string& out) {
  out.clear();
  const uint8_t* p = rec + f.FieldOffset;
  for (int32_t i = 0; i + 1 < f.Size; i += 2) {
    const char16_t c = static_cast<char16_t>(p[i] | (p[i + 1] << 8));
    if (c == 0) break;
    out.push_back(c);
  }
}

// Rounding to whole milliseconds first keeps sub-millisecond differences out of the day fraction.
double DateTimeOf(double msecs) {
  const double rounded = std::round(msecs);
  return edbMSecsToDateTime(rounded);
}

}  // namespace

double edbMSecsToDateTime(double msecs) {
  // Values too large for int64 or not finite are only divided by the day length.
  if (!std::isfinite(msecs) || std::fabs(msecs) > 9.0e18) return msecs / kMSecsPerDay;
  const int64_t ms = static_cast<int64_t>(msecs);
  const int64_t days = ms / kMSecsPerDay;
  const int64_t time = ms % kMSecsPerDay;
  // Example: msecs = 693595 * 86400000 + 43200000 gives days 693595, time 43200000, r = 1,
  // fraction 0.5 -> 1.5. For negative r the fraction is subtracted, so it adds to the magnitude.
  double r = static_cast<double>(days - kDateDelta);
  const double frac = static_cast<double>(time < 0 ? -time : time) / kMSecsPerDay;
  return r < 0 ? r - frac : r + frac;
}

int TKeyComparer::CompareField(const uint8_t* a, const uint8_t* b, int32_t fieldNo, bool ci, const TKeyMode& mode) const {
  // Unsigned comparison puts id -1 (0xFFFFFFFF) after every non-negative id.
  if (fieldNo < 0)
    return Sign(static_cast<uint32_t>(GetRecordId(a, layout_)), static_cast<uint32_t>(GetRecordId(b, layout_)));
  const bool nullA = IsFieldNull(a, layout_, fieldNo);
  const bool nullB = IsFieldNull(b, layout_, fieldNo);
  if (nullA || nullB) return nullA == nullB ? 0 : (nullA ? -1 : 1);
  const TFieldHeader& f = fields_[static_cast<size_t>(fieldNo)];
  const ConstByteSpan sa(a + f.FieldOffset, static_cast<size_t>(f.Size));
  const ConstByteSpan sb(b + f.FieldOffset, static_cast<size_t>(f.Size));
  using enum TFieldType;
  switch (f.FieldType) {
    case ftSmallint: return Sign(GetI16(sa, 0), GetI16(sb, 0));
    case ftInteger: return Sign(GetI32(sa, 0), GetI32(sb, 0));
    case ftWord: return Sign(GetU16(sa, 0), GetU16(sb, 0));
    case ftLargeint: return Sign(GetI64(sa, 0), GetI64(sb, 0));
    case ftBoolean: {
      if (sa[0] == sb[0]) return 0;
      // Two different non-zero bytes give 1 in both orders: a = 2, b = 1 and a = 1, b = 2 each
      // return 1.
      if (sa[0] != 0 && sb[0] != 0) return 1;
      return sa[0] != 0 ? 1 : -1;
    }
    case ftFloat: case ftCurrency: return Sign(GetF64(sa, 0), GetF64(sb, 0));
    case ftString: {
      const std::string_view ta = FieldText(a, f), tb = FieldText(b, f);
      int r;
      // Limiting to b's length lets a key prefix b match longer values of a.
      if (mode.partial)
        r = ci ? collation_.CompareTextN(ta, tb, tb.size()) : collation_.CompareN(ta, tb, tb.size());
      else
        r = ci ? collation_.CompareText(ta, tb) : collation_.Compare(ta, tb);
      return r < 0 ? -1 : (r > 0 ? 1 : 0);
    }
    case ftWideString: {
      FieldWide(a, f, wideA_);
      FieldWide(b, f, wideB_);
      std::u16string_view wa = wideA_;
      if (mode.partial && wa.size() > wideB_.size()) wa = wa.substr(0, wideB_.size());
      const int r = collation_.CompareWide(wa, wideB_, ci);
      return r < 0 ? -1 : (r > 0 ? 1 : 0);
    }
    case ftTime: return Sign(GetI32(sa, 0), GetI32(sb, 0));
    case ftDate: {
      // Day numbers of 0 or below all compare as day 1, so they are equal to each other.
      const int32_t da = std::max(1, GetI32(sa, 0)), db = std::max(1, GetI32(sb, 0));
      return Sign(da, db);
    }
    case ftDateTime: {
      const double ma = GetF64(sa, 0), mb = GetF64(sb, 0);
      const double va = DateTimeOf(ma), vb = DateTimeOf(mb);
      if (mode.exact) {
        if (std::round(ma) == std::round(mb)) return 0;
        return Sign(va, vb);
      }
      if (std::fabs(va - vb) < 1e-8) return 0;
      // Example of the same whole day: -1.25 and -1.5 both truncate to -1; absolute values 1.25 <
      // 1.5, so -1.25 sorts first.
      if (std::trunc(va) == std::trunc(vb)) return Sign(std::fabs(va), std::fabs(vb));
      return Sign(va, vb);
    }
    default: return 0;  // ftBCD and anything without an order
  }
}

int TKeyComparer::Compare(const uint8_t* a, const uint8_t* b, const TIndexHeader& index, const TKeyMode& mode) const {
  // A fieldCount above the index's count is clamped to it.
  const int32_t n = mode.fieldCount < 0 ? index.FieldCount() : std::min(mode.fieldCount, index.FieldCount());
  for (int32_t i = 0; i < n; ++i) {
    const int32_t fieldNo = index.FieldNumbers[static_cast<size_t>(i)];
    const bool ci = mode.caseInsensitive || index.CaseInsensitiveAll == 1 || index.CaseInsensitiveBit(i);
    int r = CompareField(a, b, fieldNo, ci, mode);
    if (r == 0) continue;
    // The record-id column is never reversed.
    if (fieldNo >= 0 && index.Descending(i)) r = -r;
    return r;
  }
  return 0;
}

}  // namespace gl::edb
