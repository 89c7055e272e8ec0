// Key order and key prefixes: the prefix comparison of a search key with a
// record's prefix either agrees in sign with the full comparison or stays
// undecided, for every type, null, the extreme integers, zero of both signs,
// case-insensitive and descending options, and tie-break slots.
#include <gtest/gtest.h>

#include <climits>
#include <random>

#include "mti/key_compare.h"
#include "mti/record_values.h"
#include "mti/table_create.h"
#include "mti_fixture.h"

namespace gl::mti::test {
namespace {

TMtiStructure Structure() {
  TTableSchema s;
  s.fields = {{"T", 'S', 7}, {"I", 'I'}, {"F", 'F'}, {"B", 'B'}, {"R", 'R'}, {"U", 'S', 3}};
  s.indexes = {{"P", {"U", "T"}, true, true, true},  // descending, case-insensitive primary
               {"IT", {"I", "T"}},
               {"FB", {"F", "B", "U"}, false, true},
               {"BR", {"B", "R", "I"}},
               {"TI", {"T"}, false, false, true}};
  return StructureOfSchema(s);
}

TEST(KeyCompare, PrefixNeverContradictsTheFullOrder) {
  const TMtiStructure s = Structure();
  TKeyComparer cmp(s);
  std::mt19937 rng(7);
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  const std::vector<TVariant> texts = {TVariant(), "", "a", "A", "ab", "AB", "abcdef", "abcdeg", "\xE4", "b"};
  const std::vector<TVariant> ints = {TVariant(), INT_MIN, INT_MIN + 1, -1, 0, 1, INT_MAX};
  const std::vector<TVariant> floats = {TVariant(), -0.0, 0.0, -1.5, 1e-300, 2.0, 1e300};
  const std::vector<TVariant> bools = {TVariant(), false, true};
  auto randomRecord = [&] {
    std::vector<uint8_t> r(static_cast<size_t>(s.recordSize), 0);
    SetRecordValue(s.fields[0], 0, r.data(), texts[pick(texts.size())]);
    SetRecordValue(s.fields[1], 1, r.data(), ints[pick(ints.size())]);
    SetRecordValue(s.fields[2], 2, r.data(), floats[pick(floats.size())]);
    SetRecordValue(s.fields[3], 3, r.data(), bools[pick(bools.size())]);
    SetRecordValue(s.fields[4], 4, r.data(), floats[pick(floats.size() - 1)]);
    SetRecordValue(s.fields[5], 5, r.data(), texts[pick(texts.size())]);
    for (int f = 0; f < 6; ++f)
      if (pick(12) == 0) r[static_cast<size_t>(f)] = kFlagAbove;  // search-only mark
    return r;
  };
  int decided = 0;
  for (int i = 0; i < 20000; ++i) {
    auto key = randomRecord();
    auto rec = randomRecord();
    for (int f = 0; f < 6; ++f)
      if (rec[static_cast<size_t>(f)] == kFlagAbove) rec[static_cast<size_t>(f)] = kFlagNull;
    for (int k = 0; k < static_cast<int>(s.indexes.size()); ++k) {
      int full = cmp.Compare(key.data(), rec.data(), k, true);
      TKeyPrefix p = cmp.Prefix(k, rec.data());
      int pc = cmp.ComparePrefix(k, key.data(), p.data());
      if (pc != 0) {
        ++decided;
        ASSERT_EQ(pc > 0, full > 0) << "index " << k << " iteration " << i;
        ASSERT_NE(full, 0) << "index " << k << " iteration " << i;
      }
    }
  }
  EXPECT_GT(decided, 20000);  // the prefixes do decide most comparisons
}

TEST(KeyCompare, PrefixBytes) {
  const TMtiStructure s = Structure();
  TKeyComparer cmp(s);
  std::vector<uint8_t> r(static_cast<size_t>(s.recordSize), 0);
  SetRecordValue(s.fields[1], 1, r.data(), TVariant(0));
  SetRecordValue(s.fields[0], 0, r.data(), TVariant("abcdef"));
  // Index IT: I at 0..3 (bit 31 inverted), T at 4..10, then index 0's U cut to byte 12.
  TKeyPrefix p = cmp.Prefix(1, r.data());
  EXPECT_EQ(p, (TKeyPrefix{0, 0, 0, 0x80, 'a', 'b', 'c', 'd', 'e', 'f', 0, 0}));
  // Index FB: 0.0 is stored as -0.0; B contributes zeros.
  SetRecordValue(s.fields[2], 2, r.data(), TVariant(0.0));
  p = cmp.Prefix(2, r.data());
  EXPECT_EQ(p, (TKeyPrefix{0, 0, 0, 0, 0, 0, 0, 0x80, 0, 0, 0, 0}));
}

TEST(KeyCompare, LocateOnDescendingPrimaryMarksUnnamedFields) {
  gl::test::TempDir d;
  std::string path = d.file("t.mti");
  TTableSchema s;
  s.fields = {{"Kat", 'S', 5}, {"Titel", 'S', 11}};
  s.indexes = {{"KT", {"Kat", "Titel"}, true, true}};
  CreateTable(path, s);
  auto t = OpenTable(path);
  for (auto [k, ti] : {std::pair{"p", "a"}, {"p", "z"}, {"q", "m"}, {"o", "b"}}) {
    t->Append();
    t->FieldByName("Kat").SetAsString(k);
    t->FieldByName("Titel").SetAsString(ti);
    t->Post();
  }
  ASSERT_TRUE(t->Locate("Kat", "p", 0));
  EXPECT_EQ(t->FieldByName("Titel").AsString(), "z");  // the first "p" in descending order
  t->Last();
  ASSERT_TRUE(t->Locate("Kat", "p", loPartialKey));  // no descending index for a partial key: the scan
  EXPECT_EQ(t->FieldByName("Titel").AsString(), "z");
  ASSERT_TRUE(t->Locate("Kat", "P", loCaseInsensitive));
  EXPECT_EQ(t->FieldByName("Kat").AsString(), "p");
}

}  // namespace
}  // namespace gl::mti::test
