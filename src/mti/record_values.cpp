/*
 * Maps the cursor's variants to and from the bytes of one field in a record buffer, choosing the
 * encoding by the field's type code. The flag byte at the field's number says whether the value
 * bytes mean anything. Every store clears the field to null and zero bytes, writes the value and
 * only then sets the flag, so a conversion that raises leaves the field null.
 * NewRecordWithDefaults parses each field's default text into a variant and stores it through the
 * same path.
 */
#include "mti/record_values.h"

#include <cctype>
#include <cstring>

#include "dataset/coding.h"
#include "dataset/datetime.h"
#include "mti/errors.h"
#include "mti/key_compare.h"
#include "mti/real6.h"

namespace gl::mti {
namespace {

ByteSpan Value(const TMtiField& f, uint8_t* rec) { return ByteSpan(rec + f.offset, static_cast<size_t>(f.size)); }
ConstByteSpan Value(const TMtiField& f, const uint8_t* rec) {
  return ConstByteSpan(rec + f.offset, static_cast<size_t>(f.size));
}

[[noreturn]] void BadValue(const std::string& text) { throw EMTBError(" is not a valid data value " + text); }

void StoreText(const TMtiField& f, int fieldNo, uint8_t* rec, const std::string& s) {
  ClearRecordValue(f, fieldNo, rec);
  if (s.empty()) return;
  // One byte is kept for the terminator: a field of size 81 holds at most 80 characters, and
  // longer text is cut.
  size_t n = std::min(s.size(), static_cast<size_t>(f.size - 1));
  std::memcpy(rec + f.offset, s.data(), n);
  rec[fieldNo] = kFlagValue;
}

}  // namespace

void ClearRecordValue(const TMtiField& f, int fieldNo, uint8_t* rec) {
  rec[fieldNo] = kFlagNull;
  if (f.size > 0) std::memset(rec + f.offset, 0, static_cast<size_t>(f.size));
}

TVariant GetRecordValue(const TMtiField& f, int fieldNo, const uint8_t* rec) {
  if (rec[fieldNo] != kFlagValue) return {};
  auto v = Value(f, rec);
  switch (f.type) {
    case 'S': {
      const char* p = reinterpret_cast<const char*>(v.data());
      // Reads up to the first zero byte or size - 1 bytes, whichever comes first.
      return std::string(p, strnlen(p, static_cast<size_t>(f.size - 1)));
    }
    case 'I':
    case 'A': return GetI32(v, 0);
    // Any nonzero byte reads as true.
    case 'B': return v[0] != 0;
    case 'F':
    case 'C': return GetF64(v, 0);
    case 'D': return TVariant::DateTime(GetF64(v, 0));
    case 'R': return Real6ToDouble(v);
    default: return {};
  }
}

void SetRecordValue(const TMtiField& f, int fieldNo, uint8_t* rec, const TVariant& val) {
  if (val.IsNull()) {
    ClearRecordValue(f, fieldNo, rec);
    return;
  }
  if (f.type == 'S') {
    StoreText(f, fieldNo, rec, val.AsString());
    return;
  }
  // Clearing first leaves every byte the value does not write at zero, such as the second byte of
  // a size-2 "B" field.
  ClearRecordValue(f, fieldNo, rec);
  auto v = Value(f, rec);
  switch (f.type) {
    case 'I':
    case 'A': PutI32(v, 0, val.AsInteger()); break;
    case 'B': v[0] = val.AsBoolean() ? 1 : 0; break;
    case 'F':
    case 'C':
    case 'D': PutF64(v, 0, val.AsFloat()); break;
    case 'R': {
      auto r = DoubleToReal6(val.AsFloat());
      if (!r) BadValue(FloatToText(val.AsFloat()));
      std::memcpy(v.data(), r->data(), kReal6Size);
      break;
    }
    // Memo types and unknown codes are rejected here.
    default: throw EMiniTbDBError(kMsgInternalTableOps);
  }
  rec[fieldNo] = kFlagValue;
}

int32_t GetMemoRef(const TMtiField& f, int fieldNo, const uint8_t* rec) {
  return rec[fieldNo] == kFlagValue ? GetI32(Value(f, rec), 0) : 0;
}

void SetMemoRef(const TMtiField& f, int fieldNo, uint8_t* rec, int32_t ref) {
  ClearRecordValue(f, fieldNo, rec);
  // A reference of 0 stores null, which matches GetMemoRef returning 0 for a null flag.
  if (ref != 0) {
    PutI32(Value(f, rec), 0, ref);
    rec[fieldNo] = kFlagValue;
  }
}

std::vector<uint8_t> NewRecordWithDefaults(const TMtiStructure& s) {
  // All zero bytes means every flag is null and every value is zero before the defaults are
  // applied.
  std::vector<uint8_t> rec(static_cast<size_t>(s.recordSize), 0);
  for (size_t i = 0; i < s.fields.size(); ++i) {
    const TMtiField& f = s.fields[i];
    const std::string& t = f.defaultText;
    if (!f.hasDefault || t.empty()) continue;
    int n = static_cast<int>(i);
    switch (f.type) {
      case 'I':
      case 'A': {
        int64_t v;
        // Parsing as 64 bits lets text outside the i32 range fail the range test, so it is not
        // wrapped.
        if (!TextToInt64(t, v) || v < INT32_MIN || v > INT32_MAX) BadValue(t);
        SetRecordValue(f, n, rec.data(), static_cast<int32_t>(v));
        break;
      }
      case 'B': {
        std::string u = t;
        for (auto& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // The match ignores case, so "true" and "False" pass; anything else, such as "1", raises.
        if (u != "TRUE" && u != "FALSE") BadValue(t);
        SetRecordValue(f, n, rec.data(), u == "TRUE");
        break;
      }
      case 'C':
      case 'F':
      case 'R': {
        std::string x = t;
        if (f.type == 'C') {
          auto p = x.find('$');
          // Only the first "$" is dropped, so "$12.50" parses as 12.50.
          if (p != std::string::npos) x.erase(p, 1);
        }
        double v;
        if (!TextToFloat(x, v)) BadValue(t);
        SetRecordValue(f, n, rec.data(), v);
        break;
      }
      case 'D': {
        auto v = TextToDateTime(t);
        if (!v) BadValue(t);
        SetRecordValue(f, n, rec.data(), TVariant::DateTime(*v));
        break;
      }
      case 'S': StoreText(f, n, rec.data(), t); break;
      // Memo types that have a default text reach this throw.
      default: throw EMTBError("Invalid field type for field " + TrimmedFieldName(f.name));
    }
  }
  return rec;
}

}  // namespace gl::mti
