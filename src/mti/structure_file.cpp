/*
 * Reads and writes structure file images made of fixed 520-byte blocks. The header's field and
 * index counts decide how many descriptor blocks follow. The level, taken from the header's real6
 * version, decides which descriptor parts are read or written. DecodeStructure checks counts,
 * record size, field placement and key field numbers, so each sized field lies inside the record
 * and each key names an existing field. EncodeStructure writes the same layout into a zero-filled
 * image and stores the level as a real6 that decodes back to it.
 */
#include "mti/structure_file.h"

#include <cmath>

#include "mti/errors.h"
#include "mti/real6.h"

namespace gl::mti {
namespace {

// Byte offsets inside the header, field and index blocks; they match the tables in
// structure_file.h.
constexpr size_t kHdrFieldCount = 320, kHdrIndexCount = 324, kHdrRecordSize = 328, kHdrMemo = 332,
                 kHdrVersion = 418;
constexpr size_t kFldName = 0, kFldType = 65, kFldDefault = 128, kFldMin = 192, kFldMax = 256, kFldSize = 320,
                 kFldOffset = 324, kFldRequired = 332, kFldHasDefault = 336, kFldHasMin = 340, kFldHasMax = 344;
constexpr size_t kIdxName = 0, kIdxKeyCount = 320, kIdxKeyFields = 324, kIdxOptions = 400;
// The ten key field numbers end at byte 364, before the options real6 at byte 400.
static_assert(kIdxKeyFields + 4 * kMaxKeyFields <= kIdxOptions);
static_assert(kHdrVersion + kReal6Size <= kStructBlockSize && kFldHasMax + 4 <= kStructBlockSize);

// Block n of the file, zero-filled past its end.
std::vector<uint8_t> Block(ConstByteSpan bytes, size_t n) {
  std::vector<uint8_t> b(kStructBlockSize, 0);
  size_t start = n * kStructBlockSize;
  for (size_t i = 0; i < kStructBlockSize && start + i < bytes.size(); ++i) b[i] = bytes[start + i];
  return b;
}

std::string GetShortString(const std::vector<uint8_t>& b, size_t off, size_t slot) {
  // The length byte is clamped to the slot: a length of 200 in a 65-byte name slot gives 64
  // characters.
  size_t len = b[off];
  if (len > slot - 1) len = slot - 1;
  return std::string(reinterpret_cast<const char*>(b.data() + off + 1), len);
}

void PutShortString(ByteSpan b, size_t off, size_t slot, const std::string& s) {
  // Longer text is cut to slot - 1 characters; bytes after the text are not touched, and in
  // EncodeStructure's fresh image they are zero.
  size_t len = std::min(s.size(), slot - 1);
  b[off] = static_cast<uint8_t>(len);
  for (size_t i = 0; i < len; ++i) b[off + 1 + i] = static_cast<uint8_t>(s[i]);
}

[[noreturn]] void Bad(const std::string& what) { throw EMiniTbDBError("structure file: " + what); }

}  // namespace

TFieldType FieldTypeOfCode(char code) {
  switch (code) {
    case 'S': return TFieldType::ftString;
    case 'I': return TFieldType::ftInteger;
    case 'A': return TFieldType::ftAutoInc;
    case 'B': return TFieldType::ftBoolean;
    // Both 8-byte doubles and 6-byte reals reach the cursor as ftFloat; only NaturalFieldSize
    // tells them apart.
    case 'F': case 'R': return TFieldType::ftFloat;
    case 'C': return TFieldType::ftCurrency;
    case 'D': return TFieldType::ftDateTime;
    case 'M': return TFieldType::ftMemo;
    case 'E': return TFieldType::ftFmtMemo;
    case 'L': return TFieldType::ftBlob;
    case 'G': return TFieldType::ftGraphic;
    default: return TFieldType::ftUnknown;
  }
}

int32_t NaturalFieldSize(char code) {
  switch (code) {
    case 'I': case 'A': case 'M': case 'E': case 'L': case 'G': return 4;
    case 'B': return 1;
    case 'F': case 'C': case 'D': return 8;
    case 'R': return 6;
    default: return 0;
  }
}

std::string TrimmedFieldName(const std::string& s) {
  // Bytes up to and including space are dropped, compared as unsigned, so characters above 127 are
  // kept.
  size_t a = 0, b = s.size();
  while (a < b && static_cast<unsigned char>(s[a]) <= ' ') ++a;
  while (b > a && static_cast<unsigned char>(s[b - 1]) <= ' ') --b;
  return s.substr(a, b - a);
}

TMtiStructure DecodeStructure(ConstByteSpan bytes) {
  TMtiStructure s;
  auto hdr = Block(bytes, 0);
  int32_t nf = GetI32(hdr, kHdrFieldCount);
  int32_t nx = GetI32(hdr, kHdrIndexCount);
  if (nf > kMaxFields) throw EMiniTbDBError("Number of fields in table exceeds maximum");
  if (nx > kMaxIndexes) throw EMiniTbDBError("Number of indexes in table exceeds maximum");
  if (nf < 0) Bad("negative field count");
  if (nx < 1) Bad("no index (index 0 is required)");
  s.recordSize = GetI32(hdr, kHdrRecordSize);
  s.hasMemo = GetI32(hdr, kHdrMemo) != 0;
  double version = Real6ToDouble(ConstByteSpan(hdr).subspan(kHdrVersion, kReal6Size));
  double lv = std::trunc(version * 10);
  // Version 4.0 gives level 40; the clamp keeps out-of-range versions from overflowing the int.
  s.level = lv < 0 ? 0 : lv > 1e6 ? 1000000 : static_cast<int>(lv);
  // The record must hold the flag bytes and a free-slot mark with its link.
  if (s.recordSize < 8 || s.recordSize < nf || s.recordSize > (1 << 24))
    Bad("record size " + std::to_string(s.recordSize) + " does not fit the fields");

  for (int i = 0; i < nf; ++i) {
    auto b = Block(bytes, 1 + i);
    TMtiField f;
    f.name = GetShortString(b, kFldName, 65);
    f.type = static_cast<char>(b[kFldType]);
    f.size = GetI32(b, kFldSize);
    f.offset = GetI32(b, kFldOffset);
    if (s.level >= 20) {
      f.defaultText = GetShortString(b, kFldDefault, 64);
      f.minText = GetShortString(b, kFldMin, 64);
      f.maxText = GetShortString(b, kFldMax, 64);
      f.required = GetI32(b, kFldRequired) != 0;
      f.hasDefault = GetI32(b, kFldHasDefault) != 0;
      f.hasMin = GetI32(b, kFldHasMin) != 0;
      f.hasMax = GetI32(b, kFldHasMax) != 0;
    }
    int32_t natural = NaturalFieldSize(f.type);
    bool known = FieldTypeOfCode(f.type) != TFieldType::ftUnknown;
    // A sized field must start past the nf flag bytes and end inside the record. A known type
    // needs at least its natural size, or 1 for "S", so only unknown codes can have size 0 and
    // skip the placement test. For "Titel" S 81 at offset 1 with nf = 1 and R = 82, both 1 >= 1
    // and 1 + 81 <= 82 hold.
    if (f.size < 0 || f.offset < 0 || (f.size > 0 && (f.offset < nf || int64_t{f.offset} + f.size > s.recordSize)) ||
        (known && f.size < std::max<int32_t>(natural, 1)))
      Bad("field " + std::to_string(i) + " (" + f.name + ") has size " + std::to_string(f.size) + " at offset " +
          std::to_string(f.offset) + " in records of " + std::to_string(s.recordSize) + " bytes");
    s.fields.push_back(std::move(f));
  }
  for (int j = 0; j < nx; ++j) {
    auto b = Block(bytes, 1 + nf + j);
    TMtiIndexDef x;
    x.name = GetShortString(b, kIdxName, 320);
    int32_t k = GetI32(b, kIdxKeyCount);
    if (k < 0 || k > kMaxKeyFields) Bad("index " + std::to_string(j) + " has " + std::to_string(k) + " key fields");
    for (int i = 0; i < k; ++i) {
      int32_t fn = GetI32(b, kIdxKeyFields + 4 * i);
      if (fn < 0 || fn >= nf) Bad("index " + std::to_string(j) + " names field " + std::to_string(fn));
      x.fields.push_back(fn);
    }
    if (s.level >= 40) {
      // Option bits are stored as a real6 number; values outside 0..255 decode as no options.
      double o = std::trunc(Real6ToDouble(ConstByteSpan(b).subspan(kIdxOptions, kReal6Size)));
      x.options = (o >= 0 && o < 256) ? static_cast<int>(o) : 0;
    }
    // Index 0 is primary whatever its stored options say, including below level 40.
    if (j == 0) x.options |= ioPrimary;
    s.indexes.push_back(std::move(x));
  }
  return s;
}

void SetMemoFilePresent(std::vector<uint8_t>& image, bool present) {
  // Only the header flag is written; the rest of a grown image is zero.
  if (image.size() < kStructBlockSize) image.resize(kStructBlockSize, 0);
  PutI32(image, kHdrMemo, present ? 1 : 0);
}

std::vector<uint8_t> EncodeStructure(const TMtiStructure& s) {
  // One header block plus one block per field and one per index; one field and one index give 3 *
  // 520 = 1560 bytes.
  size_t blocks = 1 + s.fields.size() + s.indexes.size();
  std::vector<uint8_t> out(blocks * kStructBlockSize, 0);
  ByteSpan all(out);
  auto hdr = all.subspan(0, kStructBlockSize);
  PutI32(hdr, kHdrFieldCount, static_cast<int32_t>(s.fields.size()));
  PutI32(hdr, kHdrIndexCount, static_cast<int32_t>(s.indexes.size()));
  PutI32(hdr, kHdrRecordSize, s.recordSize);
  PutI32(hdr, kHdrMemo, s.hasMemo ? 1 : 0);
  // FormatVersionReal6 rounds level / 10 up so that DecodeStructure's trunc(10 * version) gives
  // s.level back; level 40 is stored as 4.0.
  TReal6 v = FormatVersionReal6(s.level);
  std::copy(v.begin(), v.end(), hdr.begin() + kHdrVersion);
  for (size_t i = 0; i < s.fields.size(); ++i) {
    const TMtiField& f = s.fields[i];
    auto b = all.subspan((1 + i) * kStructBlockSize, kStructBlockSize);
    PutShortString(b, kFldName, 65, f.name);
    b[kFldType] = static_cast<uint8_t>(f.type);
    PutI32(b, kFldSize, f.size);
    PutI32(b, kFldOffset, f.offset);
    // Below level 20 these slots stay zero, which DecodeStructure does not read at those levels.
    if (s.level >= 20) {
      PutShortString(b, kFldDefault, 64, f.defaultText);
      PutShortString(b, kFldMin, 64, f.minText);
      PutShortString(b, kFldMax, 64, f.maxText);
      PutI32(b, kFldRequired, f.required ? 1 : 0);
      PutI32(b, kFldHasDefault, f.hasDefault ? 1 : 0);
      PutI32(b, kFldHasMin, f.hasMin ? 1 : 0);
      PutI32(b, kFldHasMax, f.hasMax ? 1 : 0);
    }
  }
  for (size_t j = 0; j < s.indexes.size(); ++j) {
    const TMtiIndexDef& x = s.indexes[j];
    auto b = all.subspan((1 + s.fields.size() + j) * kStructBlockSize, kStructBlockSize);
    PutShortString(b, kIdxName, 320, x.name);
    PutI32(b, kIdxKeyCount, static_cast<int32_t>(x.fields.size()));
    for (size_t i = 0; i < x.fields.size() && i < kMaxKeyFields; ++i) PutI32(b, kIdxKeyFields + 4 * i, x.fields[i]);
    if (s.level >= 40) {
      // Any int lies well inside the real6 range, so this conversion always yields a value.
      auto o = DoubleToReal6(static_cast<double>(x.options));
      std::copy(o->begin(), o->end(), b.begin() + kIdxOptions);
    }
  }
  return out;
}

}  // namespace gl::mti
