/*
 * Orders record buffers on an index and builds and checks 12-byte key prefixes for its entries.
 * The constructor fixes, for each index, up to three prefix slots taken from that index's key
 * fields and then index 0's. BuildPrefix fills those slots from a record. ComparePrefix weighs a
 * search key against a stored prefix and returns 0 when the prefix cannot decide, and PrefixAgrees
 * checks a stored prefix against one rebuilt from the record. Compare walks key fields through
 * CompareField, using index 0 as the tie-break. Every method reads flags and values at the offsets
 * of the structure held in s_, which must outlive the comparer.
 */
#include "mti/key_compare.h"

#include <cmath>
#include <cstring>

#include "dataset/coding.h"
#include "mti/errors.h"
#include "mti/real6.h"

namespace gl::mti {
namespace {

constexpr double kRealEpsilon = 0x1p-128;  // the smallest 6-byte real

// A difference smaller in magnitude than kRealEpsilon counts as equal, and so does NaN. For
// example, 1.0 - 1.0 gives 0, and a difference of -3.5 gives -1.
int Sign(double d) { return std::fabs(d) < kRealEpsilon || std::isnan(d) ? 0 : (d < 0 ? -1 : 1); }

// Folding happens only when ci is set, and only for ASCII a-z. For example, 'b' (98) becomes 'B'
// (66); bytes above 127 are left unchanged.
int Fold(uint8_t c, bool ci) { return ci && c >= 'a' && c <= 'z' ? c - 32 : c; }

double ReadDouble(const uint8_t* p) { return GetF64(ConstByteSpan(p, 8), 0); }
int32_t ReadI32(const uint8_t* p) { return GetI32(ConstByteSpan(p, 4), 0); }

// Characters at most n, stopping after a terminating zero of the second text.
int CompareText(const uint8_t* a, const uint8_t* b, int n, bool ci) {
  for (int i = 0; i < n; ++i) {
    // Both bytes are folded before they are compared. The difference of the folded bytes is the
    // result, so "ab" against "AC" case-insensitively gives 'B' - 'C' = -1.
    int ca = Fold(a[i], ci), cb = Fold(b[i], ci);
    if (ca != cb) return ca - cb;
    // The bytes are equal at this point, so a zero in b means a has ended too. Bytes after the
    // terminator are never compared: "AB\0x" against "ab\0y" with ci gives 0.
    if (b[i] == 0) break;
  }
  return 0;
}

}  // namespace

// For index k the candidates are k's key fields, then index 0's key fields. They fill slots in
// order until three slots are used or 12 bytes are reached. Example: k on I "Nr" followed by index
// 0's S 81 "Titel" gives Nr at bytes 0-3 and Titel cut to 8 bytes at 4-11.
TKeyComparer::TKeyComparer(const TMtiStructure& s) : s_(s) {
  for (size_t k = 0; k < s.indexes.size(); ++k) {
    std::vector<std::pair<int, int>> fields;  // field, fromIndex
    for (int f : s.indexes[k].fields) fields.push_back({f, static_cast<int>(k)});
    // Index 0's fields are appended so the prefix also carries the tie-break. These slots get
    // fromIndex 0, so index 0's case and direction options apply to them.
    if (k != 0)
      for (int f : s.indexes[0].fields) fields.push_back({f, 0});
    std::vector<Slot> layout;
    int next = 0;
    for (auto [f, from] : fields) {
      if (layout.size() == 3 || next >= static_cast<int>(kPrefixSize)) break;
      const TMtiField& fd = s.fields[f];
      int len = fd.size;
      // A field without a positive size ends the layout.
      if (len <= 0) break;
      // Only text may be cut short. A cut always fills up to byte 12, so a cut text slot is always
      // the last slot.
      if (next + len > static_cast<int>(kPrefixSize)) {
        if (fd.type != 'S') break;
        len = static_cast<int>(kPrefixSize) - next;
      }
      layout.push_back(Slot{f, len, next, from});
      next += len;
    }
    layouts_.push_back(std::move(layout));
  }
}

int TKeyComparer::CompareField(const uint8_t* a, const uint8_t* b, int field, bool ci, int partialLen) const {
  const TMtiField& f = s_.fields[field];
  uint8_t fa = a[field], fb = b[field];
  // If either flag is not the value mark, the flag difference decides. Null (0) against a value
  // (1) gives -1, and two nulls give 0. The search-only mark 2 sorts after every value.
  if (fa != kFlagValue || fb != kFlagValue) return static_cast<int>(fa) - static_cast<int>(fb);
  const uint8_t* va = a + f.offset;
  const uint8_t* vb = b + f.offset;
  switch (f.type) {
    case 'I':
    case 'A': {
      // The integers are compared rather than subtracted, so the extreme values cannot overflow.
      int32_t x = ReadI32(va), y = ReadI32(vb);
      return x < y ? -1 : x > y ? 1 : 0;
    }
    case 'B': return static_cast<int>(va[0]) - static_cast<int>(vb[0]);
    case 'C':
    case 'D':
    case 'F': return Sign(ReadDouble(va) - ReadDouble(vb));
    case 'R': return Sign(Real6ToDouble(ConstByteSpan(va, 6)) - Real6ToDouble(ConstByteSpan(vb, 6)));
    case 'S': {
      // At most size - 1 bytes are compared. A non-negative partialLen below that limit shortens
      // the comparison further, as for a partial key.
      int n = f.size - 1;
      if (partialLen >= 0 && partialLen < n) n = partialLen;
      return CompareText(va, vb, n, ci);
    }
    // Memo and other types have no key order, so reaching here raises an error.
    default: throw EMiniTbDBError(kMsgInternalTableOps);
  }
}

int TKeyComparer::CompareKeyFields(const uint8_t* a, const uint8_t* b, int index) const {
  const TMtiIndexDef& x = s_.indexes[index];
  for (int f : x.fields) {
    int c = CompareField(a, b, f, x.CaseInsensitive());
    // The first field that differs decides the result. The index's single case option applies to
    // all of its text fields.
    if (c != 0) return x.Descending() ? -c : c;
  }
  return 0;
}

int TKeyComparer::Compare(const uint8_t* a, const uint8_t* b, int index, bool full) const {
  int c = CompareKeyFields(a, b, index);
  // Index 0 has no tie-break. With full false, only the index's own fields count.
  if (c != 0 || !full || index == 0) return c;
  return CompareKeyFields(a, b, 0);
}

void TKeyComparer::BuildPrefix(int index, const uint8_t* rec, uint8_t* out) const {
  // Null fields and unused bytes stay zero. All-zero bytes are therefore the null image in every
  // slot.
  std::memset(out, 0, kPrefixSize);
  for (const Slot& sl : layouts_[index]) {
    const TMtiField& f = s_.fields[sl.field];
    if (rec[sl.field] != kFlagValue) continue;
    const uint8_t* v = rec + f.offset;
    uint8_t* o = out + sl.offset;
    switch (f.type) {
      case 'S': std::memcpy(o, v, static_cast<size_t>(sl.length)); break;
      case 'I':
      // Flipping bit 31 makes the unsigned order of the stored bits follow the signed order. For
      // example, -2147483648 becomes 0, and 5 becomes 0x80000005.
      case 'A': PutU32(ByteSpan(o, 4), 0, static_cast<uint32_t>(ReadI32(v)) ^ 0x80000000u); break;
      case 'C':
      case 'D':
      case 'F':
        std::memcpy(o, v, 8);
        // A stored 0.0 would be all zeros, which is the null image. Setting the sign bit stores
        // -0.0 instead, which still reads back as zero.
        if (ReadDouble(v) == 0.0) o[7] |= 0x80;
        break;
      default: break;  // "B", "R" and others contribute zeros
    }
  }
}

int TKeyComparer::ComparePrefix(int index, const uint8_t* key, const uint8_t* prefix) const {
  for (const Slot& sl : layouts_[index]) {
    const TMtiField& f = s_.fields[sl.field];
    const uint8_t* p = prefix + sl.offset;
    uint8_t flag = key[sl.field];
    const uint8_t* v = key + f.offset;
    bool ci = s_.indexes[sl.fromIndex].CaseInsensitive();
    int c = 0;
    // A key carrying the above mark sorts after any prefix.
    if (flag == kFlagAbove) {
      c = 1;
    } else {
      switch (f.type) {
        case 'S':
          // This branch runs when the key is null or the stored text starts with a zero byte; only
          // the first bytes are compared. For example, a null key against "A" gives 0 - 65 = -65.
          if (flag != kFlagValue || p[0] == 0) {
            c = static_cast<int>(flag == kFlagValue ? v[0] : 0) - static_cast<int>(p[0]);
            // Null and empty text look alike here; the full comparison tells.
            if (c == 0) return 0;
          } else
          {
            // When all compared bytes are equal this gives 0 and the loop goes on. A cut slot is
            // always last, so that outcome ends as undecided.
            c = CompareText(v, p, std::min(sl.length, f.size - 1), ci);
          }
          break;
        case 'I':
        case 'A': {
          uint32_t u = GetU32(ConstByteSpan(p, 4), 0);
          // All zeros is null or -2147483648: only the full comparison can tell.
          if (u == 0) return 0;
          // Here the prefix is non-zero and so holds a value, and a null key sorts before any
          // value.
          if (flag != kFlagValue) {
            c = -1;
          } else {
            // The difference is taken in 64 bits so it cannot overflow: 2147483647 - (-2147483647)
            // stays positive.
            int64_t d = int64_t{ReadI32(v)} - int64_t{static_cast<int32_t>(u ^ 0x80000000u)};
            c = d < 0 ? -1 : d > 0 ? 1 : 0;
          }
          break;
        }
        case 'C':
        case 'D':
        case 'F': {
          bool prefixNull = true;
          // BuildPrefix never writes all zeros for a value, because 0.0 is stored as -0.0. All
          // zeros here therefore means null.
          for (int i = 0; i < 8; ++i) prefixNull = prefixNull && p[i] == 0;
          bool keyNull = flag != kFlagValue;
          // A null sorts first. A null key against a value gives -1, and two nulls give 0 so the
          // next slot is checked.
          if (keyNull || prefixNull)
            c = static_cast<int>(prefixNull) - static_cast<int>(keyNull);
          else
            c = Sign(ReadDouble(v) - ReadDouble(p));
          break;
        }
        default: return 0;  // no prefix contribution: undecided
      }
    }
    // Each slot takes the direction of the index it came from.
    if (c != 0) return s_.indexes[sl.fromIndex].Descending() ? -c : c;
  }
  return 0;
}

bool TKeyComparer::PrefixAgrees(int index, const uint8_t* record, const uint8_t* prefix) const {
  // The record's own prefix is rebuilt and compared slot by slot with the stored one.
  const TKeyPrefix own = Prefix(index, record);
  for (const Slot& sl : layouts_[index]) {
    const uint8_t* a = own.data() + sl.offset;
    const uint8_t* b = prefix + sl.offset;
    const size_t n = static_cast<size_t>(sl.length);
    switch (s_.fields[sl.field].type) {
      case 'S':
        if (CompareText(a, b, sl.length, s_.indexes[sl.fromIndex].CaseInsensitive()) != 0) return false;
        break;
      case 'I':
      case 'A':
        // Integer images are exact bytes, so they must match byte for byte.
        if (std::memcmp(a, b, n) != 0) return false;
        break;
      case 'C':
      case 'D':
      case 'F': {
        // All zeros is null; any other image is a value.
        const uint8_t zero[8] = {};
        const bool nullA = std::memcmp(a, zero, 8) == 0, nullB = std::memcmp(b, zero, 8) == 0;
        // Both slots must be null, or both must hold values that Sign counts as equal.
        if (nullA != nullB || (!nullA && Sign(ReadDouble(a) - ReadDouble(b)) != 0)) return false;
        break;
      }
      default: return true;  // the prefix comparison stops undecided here
    }
  }
  return true;
}

}  // namespace gl::mti
