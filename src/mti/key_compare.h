// Key order and 12-byte key prefixes of the indexes.
//
// The comparison of two record buffers on index k goes over k's key fields
// (then, for the full comparison, index 0's key fields): a flag byte that is
// not 1 (0 null, 2 the search-only mark above every value) gives flag(a) -
// flag(b); otherwise the values compare by type; the result is negated for a
// descending index; the first non-zero result decides.
//
// Key prefix (newer index layout): up to three slots within 12 bytes, from
// k's key fields and then index 0's; text is cut to end at byte 12, another
// type that does not fit ends the layout. Slot contents:
// | Type        | Bytes                                                     |
// |-------------|-----------------------------------------------------------|
// | null        | zeros                                                     |
// | "S"         | the first bytes of the stored text                        |
// | "I", "A"    | the i32 with bit 31 inverted (LE); 0 -> 00 00 00 80        |
// | "C","D","F" | the double (LE); 0.0 stored as -0.0 (byte 7 = 0x80)       |
// | other       | zeros; the prefix comparison stops undecided there        |
// Example: index on "Nr" (I, 4 bytes) then index 0's "Titel" (S 81): slot 1
// bytes 0-3 = Nr ^ 0x80000000, slot 2 bytes 4-11 = first 8 bytes of Titel.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "mti/structure_file.h"

namespace gl::mti {

inline constexpr size_t kPrefixSize = 12;
using TKeyPrefix = std::array<uint8_t, kPrefixSize>;

inline constexpr uint8_t kFlagNull = 0, kFlagValue = 1, kFlagAbove = 2;

class TKeyComparer {
 public:
  explicit TKeyComparer(const TMtiStructure& s);

  // One field of a and b (flag bytes included), without the descending
  // negation. partialLen >= 0 limits a text comparison to that many characters.
  int CompareField(const uint8_t* a, const uint8_t* b, int field, bool caseInsensitive, int partialLen = -1) const;
  // Index order; full adds index 0's key as the tie-break.
  int Compare(const uint8_t* a, const uint8_t* b, int index, bool full = true) const;

  void BuildPrefix(int index, const uint8_t* record, uint8_t* out) const;
  TKeyPrefix Prefix(int index, const uint8_t* record) const {
    TKeyPrefix p{};
    BuildPrefix(index, record, p.data());
    return p;
  }
  // Search key against an entry's prefix: <0, >0, or 0 when undecided.
  int ComparePrefix(int index, const uint8_t* key, const uint8_t* prefix) const;
  // Whether a stored prefix stands for the record's key as the index compares
  // it: text slots fold case where their index does (an edit that changes only
  // letter case under a case-insensitive index keeps the entry and its old
  // prefix), doubles count equal within the key order's tolerance, and slots
  // from the first one the prefix comparison cannot use ("B", "R") on are
  // not looked at.
  bool PrefixAgrees(int index, const uint8_t* record, const uint8_t* prefix) const;

  const TMtiStructure& Structure() const { return s_; }

 private:
  struct Slot {
    int field;
    int length;
    int offset;
    int fromIndex;  // the index whose options apply to this slot
  };
  int CompareKeyFields(const uint8_t* a, const uint8_t* b, int index) const;
  const TMtiStructure& s_;
  std::vector<std::vector<Slot>> layouts_;
};

}  // namespace gl::mti
