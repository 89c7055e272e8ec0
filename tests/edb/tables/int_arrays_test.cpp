/*
 * Checks the integer containers: where TIntArray's Move puts an entry, how its capacity grows and
 * is freed, how TSortedIntArray keeps its keys ordered and reports missing ones, and TBitsArray's
 * set operations.
 */
#include "edb/tables/int_arrays.h"

#include <gtest/gtest.h>

namespace gl::edb {
namespace {

// Copies only the Count live entries, not the whole capacity.
std::vector<int32_t> Items(const TIntArray& a) { return std::vector<int32_t>(a.Data(), a.Data() + a.Count()); }

TEST(TIntArray, MoveTakesEntryOutAndPutsItBeforeTheTarget) {
  struct Case {
    int32_t from, to;
    std::vector<int32_t> expected;
  } cases[] = {
      {2, 2, {0, 1, 2, 3, 4}},
      {1, 2, {0, 2, 1, 3, 4}},  // neighbours swap
      {2, 1, {0, 2, 1, 3, 4}},
      {0, 3, {1, 2, 0, 3, 4}},  // lands just before the entry that was at 3
      {4, 1, {0, 4, 1, 2, 3}},
  };
  for (const auto& c : cases) {
    TIntArray a;
    for (int i = 0; i < 5; ++i) a.Append(i);
    // Move takes the entry out and inserts it before the entry that was at the target. So 1->2 and
    // 2->1 both swap neighbours, and 0->3 lands at index 2.
    a.Move(c.from, c.to);
    EXPECT_EQ(Items(a), c.expected) << c.from << "->" << c.to;
  }
}

TEST(TIntArray, GrowsByDoublingIncrementAndFreesAtZero) {
  // With these arguments, the first growth adds 4 and the next adds 8, which is the cap, as the
  // checks below trace.
  TIntArray a(0, 8, 2);
  a.Append(1);
  EXPECT_EQ(a.Capacity(), 4);  // increment doubled to 4
  for (int i = 0; i < 4; ++i) a.Append(i);
  EXPECT_EQ(a.Capacity(), 12);  // 4 + 8 (capped at the maximum)
  a.SetCount(100);
  EXPECT_EQ(a.Capacity(), 100);  // the requested count when larger
  a.SetCount(0);
  EXPECT_EQ(a.Capacity(), 0);
  a.Insert(0, 5);
  a.Insert(0, 4);
  EXPECT_EQ(Items(a), (std::vector<int32_t>{4, 5}));
  a.Delete(0);
  EXPECT_TRUE(a.Contains(5));
  EXPECT_FALSE(a.Contains(4));
}

TEST(TSortedIntArray, KeepsKeysOrderedAndNamesMissingKeys) {
  TSortedIntArray m;
  try {
    m.Delete(1);
    FAIL();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "TSortedIntArray.Delete - no elements in array!");
  }
  for (int k : {30, 10, 20}) m.InsertSorted(k, k * 10);
  EXPECT_EQ(m.Key(0), 10);
  EXPECT_EQ(m.Key(2), 30);
  EXPECT_EQ(m.FindValue(20), 200);
  EXPECT_EQ(m.FindValue(25), -1);
  bool found;
  // 25 would go at position 2, between 20 and 30.
  EXPECT_EQ(m.FindPosition(25, &found), 2);
  EXPECT_FALSE(found);
  try {
    m.Delete(25);
    FAIL();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "TSortedIntArray.Delete - element not found, key = 25, itemCount = 3");
  }
  m.Delete(10);
  EXPECT_EQ(m.Count(), 2);
}

TEST(TBitsArray, SetOperations) {
  // Bits 0 and 69 sit at both ends of a 70-bit set. And keeps only 69, while Or gives 0, 5 and 69.
  TBitsArray a(70), b(70);
  a.Set(0);
  a.Set(69);
  b.Set(69);
  b.Set(5);
  TBitsArray c = a;
  c.And(b);
  EXPECT_EQ(c.CountSet(), 1);
  EXPECT_TRUE(c.Test(69));
  a.Or(b);
  EXPECT_EQ(a.CountSet(), 3);
  a.SetAll();
  EXPECT_EQ(a.CountSet(), 70);
  a.ClearAll();
  EXPECT_EQ(a.CountSet(), 0);
}

}  // namespace
}  // namespace gl::edb
