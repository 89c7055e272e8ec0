// Key ordering, index maintenance, the index file and its usability rules.
#include <algorithm>
#include <cmath>

#include "dataset/errors.h"
#include "table_fixture.h"

namespace gl::edb::test {
namespace {

using enum TFieldType;

// Reads field `field` of each record in the order that index `index` lists them. A null field
// reads as -999, so the expected vectors show where nulls sort. Index 0 is the record-id index, so
// the first index given to Create is number 1.
std::vector<int64_t> Values(TableHarness& t, int32_t index, int32_t field = 0) {
  std::vector<int64_t> v;
  for (int32_t r : t.Order(index)) {
    auto rec = t.Record(r);
    v.push_back(IsFieldNull(rec.data(), t.dm->RecordLayout(), field) ? -999 : GetIntField(rec.data(), t.F(field)));
  }
  return v;
}

TEST(Indexes, AscendingDescendingAndNulls) {
  TableHarness t;
  // The tuples give the name, the fields, the case-insensitive fields, the descending fields and
  // the options. "down" reverses through the ixDescending option, and "down2" only by naming Num
  // as a descending field. Both must give the same order while their headers differ.
  t.Create({{"Num", ftInteger}}, {{"up", "Num"}, {"down", "Num", "", "", ixDescending}, {"down2", "Num", "", "Num"}});
  t.OpenOk();
  for (int v : {5, 3, 9}) t.InsertInt(v);
  t.dm->edbInsertRecord(t.NewRecord().data(), 0);  // Num NULL
  // Ascending order puts the null record (record 3) first; both descending indexes put it last.
  EXPECT_EQ(Values(t, 1), (std::vector<int64_t>{-999, 3, 5, 9}));
  EXPECT_EQ(Values(t, 2), (std::vector<int64_t>{9, 5, 3, -999}));
  EXPECT_EQ(Values(t, 3), (std::vector<int64_t>{9, 5, 3, -999}));
  // DescendingAll and CaseInsensitiveAll follow the options exactly.
  EXPECT_EQ(t.dm->IndexHeaderAt(2).DescendingAll, 1);
  EXPECT_EQ(t.dm->IndexHeaderAt(3).DescendingAll, 0);
  EXPECT_EQ(t.dm->IndexHeaderAt(3).AscendingBit(0), false);
  auto defs = t.dm->IndexDefs();
  EXPECT_EQ(defs[2].Options, ixDescending);
  EXPECT_EQ(defs[3].Options, 0);
  EXPECT_EQ(defs[3].DescendingFields, "Num");
  // Rebuilding from scratch gives the same orders.
  t.dm->RebuildAllIndexes();
  EXPECT_EQ(Values(t, 2), (std::vector<int64_t>{9, 5, 3, -999}));
}

// A table with a case-insensitive index "ci" (number 1) and a case-sensitive "cs" (number 2) on
// Name. Setup inserts the words in order, so record n holds words[n].
struct TextTable : TableHarness {
  void Setup(const std::vector<std::string>& words) {
    Create({{"Name", ftString, 20}}, {{"ci", "Name", "", "", ixCaseInsensitive}, {"cs", "Name"}});
    OpenOk();
    for (const auto& w : words) {
      auto r = NewRecord();
      SetStringField(r.data(), dm->RecordLayout(), 0, F(0), w);
      dm->edbInsertRecord(r.data(), 0);
    }
  }
  // Builds a record image whose only set field is Name, for use as a search key.
  std::vector<uint8_t> Key(const std::string& s) {
    auto r = NewRecord();
    SetStringField(r.data(), dm->RecordLayout(), 0, F(0), s);
    return r;
  }
};

TEST(Indexes, CaseInsensitiveAndPartialSearches) {
  TextTable t;
  t.Setup({"abc", "Abz", "Ac", "ABC", "b"});
  const auto order = t.Order(1);
  // "abc" and "ABC" stand next to each other.
  const auto a = std::find(order.begin(), order.end(), 0) - order.begin();
  const auto b = std::find(order.begin(), order.end(), 3) - order.begin();
  EXPECT_EQ(std::abs(a - b), 1);
  auto key = t.Key("ABC");
  // The fourth argument picks the first or the last of the keys in index 1 that equal "ABC". Two
  // records match, so the two positions are one apart.
  const int32_t first = t.dm->FindKeyPosition(key.data(), 1, true, false, 1);
  const int32_t last = t.dm->FindKeyPosition(key.data(), 1, true, true, 1);
  EXPECT_EQ(last - first, 1);
  // With the third argument true, a missing key gives -1; with it false, the same key "abd" still
  // yields a position.
  EXPECT_EQ(t.dm->FindKeyPosition(t.Key("abd").data(), 1, true, false, 1), -1);
  EXPECT_GE(t.dm->FindKeyPosition(t.Key("abd").data(), 1, false, false, 1), 0);
  // Partial "Ab": abc, Abz and ABC but not Ac.
  auto ab = t.Key("Ab");
  // The arguments after the key ask for a partial and a case-insensitive match. The result has no
  // fixed order, so it is sorted before comparing.
  auto m = t.dm->MatchedRecords(0, TMatchOperator::Equal, ab.data(), true, true);
  std::sort(m.begin(), m.end());
  EXPECT_EQ(m, (std::vector<int32_t>{0, 1, 3}));
  // The same set without an index serving the request (case-sensitive partial).
  auto cs = t.dm->MatchedRecords(0, TMatchOperator::Equal, ab.data(), true, false);
  // Matching case for case, only record 1 ("Abz") starts with "Ab".
  EXPECT_EQ(cs, (std::vector<int32_t>{1}));
  // A Like request with a whole-value, case-insensitive match is refused with EDatabaseError.
  EXPECT_THROW(t.dm->MatchedRecords(0, TMatchOperator::Like, ab.data(), false, true), EDatabaseError);
}

TEST(Indexes, MatchedRecordsOperatorsAgreeWithAScan) {
  TableHarness t;
  t.Create({{"Num", ftInteger}, {"Other", ftInteger}}, {{"byNum", "Num"}});
  t.OpenOk();
  // Runs of equal keys from none to ten long, at the ends and inside, so
  // that the search for the end of a run takes every path.
  int32_t count = 0;
  // Values run from 9 down to 0, with v*3%11 copies of each: 5, 2, 10, 7, 4, 1, 9, 6, 3 and 0,
  // which is 47 records. The value 0 has no run, 7 has the run of ten, and record numbers fall as
  // keys rise.
  for (int v = 9; v >= 0; --v)
    for (int k = 0; k < v * 3 % 11; ++k, ++count) t.InsertInt(v);
  // Probes -1 and 10 lie below and above every stored key.
  for (int64_t probe = -1; probe <= 10; ++probe) {
    auto key = t.NewRecord();
    SetIntField(key.data(), t.dm->RecordLayout(), 0, t.F(0), probe);
    SetIntField(key.data(), t.dm->RecordLayout(), 1, t.F(1), probe);
    for (auto op : {TMatchOperator::Equal, TMatchOperator::NotEqual, TMatchOperator::Less,
                    TMatchOperator::LessEqual, TMatchOperator::Greater, TMatchOperator::GreaterEqual}) {
      auto viaIndex = t.dm->MatchedRecords(0, op, key.data(), false, false);
      std::sort(viaIndex.begin(), viaIndex.end());
      std::vector<int32_t> expect;
      // The expected set comes from a plain scan of every record in record-number order, which is
      // the order the sorted index result has.
      for (int32_t r = 0; r < count; ++r) {
        const int64_t v = GetIntField(t.Record(r).data(), t.F(0));
        const bool ok = op == TMatchOperator::Equal ? v == probe : op == TMatchOperator::NotEqual ? v != probe
                      : op == TMatchOperator::Less ? v < probe : op == TMatchOperator::LessEqual ? v <= probe
                      : op == TMatchOperator::Greater ? v > probe : v >= probe;
        if (ok) expect.push_back(r);
      }
      EXPECT_EQ(viaIndex, expect) << "probe " << probe << " operator " << static_cast<int>(op);
    }
  }
}

TEST(Indexes, MatchedRecordsNeverSearchAnArrayInAnotherOrder) {
  TextTable t;
  // "cs" folds case through its field bit without the case-insensitive
  // option, so IndexForFields offers it for a case-sensitive search.
  t.Create({{"Name", ftString, 20}}, {{"cs", "Name", "Name", ""}});
  t.OpenOk();
  for (const char* w : {"b", "B", "a", "A", "b", "A"}) {
    auto r = t.NewRecord();
    SetStringField(r.data(), t.dm->RecordLayout(), 0, t.F(0), w);
    t.dm->edbInsertRecord(r.data(), 0);
  }
  // The lookup must offer index 1 for a case-sensitive search on Name, otherwise the search below
  // would not use it.
  ASSERT_EQ(t.dm->IndexForFields("Name", "", true), 1);
  auto m = t.dm->MatchedRecords(0, TMatchOperator::Equal, t.Key("A").data(), false, false);
  std::sort(m.begin(), m.end());
  // The records are b, B, a, A, b, A. In index 1's case-folded order, a and both A's form one run,
  // and only records 3 and 5 equal "A" case for case.
  EXPECT_EQ(m, (std::vector<int32_t>{3, 5}));
}

TEST(KeyCompare, DateTimeModes) {
  std::vector<TFieldHeader> f = {{"d", ftDateTime, 8}, {"day", ftDate, 8}};
  auto l = ComputeRecordLayout(f, 4.5, TTableLayout::B);
  TKeyComparer cmp(f, l, TCollation::Default());
  TIndexHeader h;
  h.FieldNumbers = {0};
  h.SetBits(0, true, false);
  std::vector<uint8_t> a(static_cast<size_t>(l.RecordSize)), b = a;
  const double ms = 739000.0 * 86400000 + 3600000;  // a day in 2024 at 01:00
  SetFloatField(a.data(), l, 0, f[0], ms);
  SetFloatField(b.data(), l, 0, f[0], ms + 1e-9 * 86400000);  // 1e-9 days later: 0.0864 ms
  // A difference of 1e-9 days compares equal both by default and in the TKeyMode{-1, true} mode;
  // differences of 1 ms and 2000 ms compare less in both.
  EXPECT_EQ(cmp.Compare(a.data(), b.data(), h), 0);
  EXPECT_EQ(cmp.Compare(a.data(), b.data(), h, TKeyMode{-1, true}), 0);  // same rounded millisecond
  SetFloatField(b.data(), l, 0, f[0], ms + 1);
  EXPECT_LT(cmp.Compare(a.data(), b.data(), h, TKeyMode{-1, true}), 0);
  EXPECT_LT(cmp.Compare(a.data(), b.data(), h), 0);  // 1 ms is more than 1e-8 days
  SetFloatField(b.data(), l, 0, f[0], ms + 2000);
  EXPECT_LT(cmp.Compare(a.data(), b.data(), h), 0);
  // ftDate: day numbers below 1 count as 1.
  h.FieldNumbers = {1};
  SetIntField(a.data(), l, 1, f[1], -5);
  SetIntField(b.data(), l, 1, f[1], 1);
  EXPECT_EQ(cmp.Compare(a.data(), b.data(), h), 0);
  // 693594 days plus half a day in milliseconds converts to 0.5, so that day number is the zero of
  // the returned value and the fraction is the time of day.
  EXPECT_DOUBLE_EQ(edbMSecsToDateTime(693594.0 * 86400000 + 43200000), 0.5);
}

TEST(Indexes, ThrottleStopsMaintainingOtherIndexesOfSmallTables) {
  TableHarness t;
  t.Create({{"Num", ftInteger}}, {{"byNum", "Num"}});
  t.OpenOk();
  for (int i = 0; i < 5; ++i) t.InsertInt(i);
  auto r = t.Record(0);
  t.res.tick += 1000;  // a new burst starts with the first update
  // 101 updates inside one burst keep the "byNum" index maintained.
  for (int i = 0; i < 101; ++i) t.dm->edbUpdateRecord(r.data(), 0, 0);
  EXPECT_TRUE(t.dm->IndexBuilt(1));
  t.dm->edbUpdateRecord(r.data(), 0, 0);  // the 102nd in one burst
  EXPECT_FALSE(t.dm->IndexBuilt(1));
  // Only index 1 is dropped; the record-id index 0 stays built.
  EXPECT_TRUE(t.dm->IndexBuilt(0));
  t.res.tick += 1000;
  t.InsertInt(-1);
  // -1 is the smallest key, so it comes first once index 1 is rebuilt.
  EXPECT_EQ(Values(t, 1).front(), -1);  // built again on demand
}

TEST(Indexes, AddAndDeleteIndexMessages) {
  TableHarness t;
  t.Create({{"Num", ftInteger}, {"Raw", ftBytes, 4}, {"Memo", ftMemo}});
  t.OpenOk();
  struct Case {
    std::string name, fields, message;
  } cases[] = {
      {"", "Num", "Error in TEdbDataManager.InternalAddIndex - name is empty."},
      {"x", " ; ,", "Error in TEdbDataManager.InternalAddIndex - empty field name list"},
      {"@ID", "Num", ""},  // the record-id index's name in other case
      {"x", "Raw", "Error in TEdbDataManager.InternalAddIndex - unsupported field type!"},
      {"x", "Memo", "Error in TEdbDataManager.InternalAddIndex - unsupported field type!"},
      {"x", "Nope", "Cannot add index. Field 'Nope' not found - Native error: 01067"},
  };
  for (auto c : cases) {
    // Replaces the first letter after "@" with 'I', which gives the record-id index's name in
    // other case. That name must be refused as "already exists!".
    if (c.name == "@ID") c.name = "@" + t.dm->Header().AutoIncName, c.name[1] = 'I';
    try {
      t.dm->InternalAddIndex(c.name, c.fields, "", "", 0, true);
      ADD_FAILURE() << c.name;
    } catch (const std::exception& e) {
      // An empty expected message stands for the duplicate-name case, which is checked by
      // substring instead.
      if (!c.message.empty()) EXPECT_EQ(e.what(), c.message);
      else EXPECT_NE(std::string(e.what()).find("already exists!"), std::string::npos);
    }
  }
  // Every case above failed, so only the record-id index exists.
  EXPECT_EQ(t.dm->IndexCount(), 1);
  t.dm->InternalAddIndex("two", " Num ;; " + t.dm->Header().AutoIncName, "", "", 0, true);
  // Blanks around names are trimmed, and empty entries between ';' are dropped when the field list
  // is stored.
  EXPECT_EQ(t.dm->IndexDefs()[1].Fields, "Num;" + t.dm->Header().AutoIncName);
  // Field names match without regard to case, and the new index is number 1.
  EXPECT_EQ(t.dm->IndexForFields("num", "", true), 1);
  // Index names also match without regard to case; here DeleteIndex returns 1 for "two".
  EXPECT_EQ(t.dm->DeleteIndex("TWO", true), 1);
  try {
    t.dm->DeleteIndex("two", true);
    ADD_FAILURE();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Error in TEdbDataManager.DeleteIndex - index \"two\" doesn't exist!");
  }
  try {
    // Index 0 is now the only index, so deleting it is refused.
    t.dm->DeleteIndex(t.dm->IndexHeaderAt(0).Name, true);
    ADD_FAILURE();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "TEdbDataManager.DeleteIndex - last index deleted!");
  }
}

TEST(Indexes, AutomaticIndexesFieldByField) {
  TableHarness t;
  // The last argument to Create asks for the automatic indexes.
  t.Create({{"A", ftString, 5}, {"B", ftInteger}, {"C", ftBytes, 3}, {"D", ftWideString, 8}, {"M", ftMemo}}, {}, true);
  t.OpenOk();
  std::vector<std::string> names;
  for (int32_t i = 0; i < t.dm->IndexCount(); ++i) names.push_back(t.dm->IndexHeaderAt(i).Name);
  const std::string id = "@" + t.dm->Header().AutoIncName;
  // Each field gets an index after the record-id one, and the string fields A and D also get a
  // case-insensitive "@@" twin. The bytes field C and the memo M get none.
  EXPECT_EQ(names, (std::vector<std::string>{id, "@A", "@@A", "@B", "@D", "@@D"}));
  EXPECT_EQ(t.dm->IndexHeaderAt(2).Options, ixCaseInsensitive);
  EXPECT_EQ(t.dm->IndexHeaderAt(2).CaseInsensitiveAll, 1);
  // IndexDefs(true) lists none of these indexes.
  EXPECT_TRUE(t.dm->IndexDefs(true).empty());
  // The record-id index is unique in IndexDefs only when the column is visible.
  EXPECT_EQ(t.dm->IndexDefs()[0].Options, 0);
}

TEST(IndexFile, BytesOfTheDefaultIndex) {
  TableHarness t;
  t.Create({{"Key", ftAutoInc}, {"Num", ftInteger}});
  const auto& idx = t.Bytes(".idx");
  // A 16-byte file header is followed by one 269-byte index definition. Offsets 0 and 4 hold the
  // change counter and the definition count, and 16+256 and 16+260 hold the key field count and
  // the first field number, which later tests edit.
  ASSERT_EQ(idx.size(), 16u + 269);
  EXPECT_EQ(GetI32(idx, 0), 0);
  EXPECT_EQ(GetI32(idx, 4), 1);
  EXPECT_EQ(GetF64(idx, 8), 4.5);
  EXPECT_EQ(idx[16], 4);
  EXPECT_EQ(GetI32(idx, 16 + 256), 1);
  EXPECT_EQ(GetI32(idx, 16 + 260), -1);
  const uint8_t tail[] = {1, 0, 0, 0, ixUnique};
  EXPECT_TRUE(std::equal(tail, tail + 5, idx.begin() + 16 + 264));
}

struct IndexFileFixture : TableHarness {
  void Fill() {
    // "$temp" is kept in memory only, so Close writes the file with the record-id index and byNum.
    Create({{"Num", ftInteger}}, {{"byNum", "Num"}, {"$temp", "Num"}});
    OpenOk();
    for (int v : {30, 10, 20, 50, 40}) InsertInt(v);
    Close();
  }
};

TEST(IndexFile, StaleChangeCounterRebuildsEveryIndex) {
  IndexFileFixture t;
  t.Fill();
  auto& idx = t.Bytes(".idx");
  EXPECT_EQ(GetI32(idx, 4), 2);  // "$temp" is not saved
  // Storing one less than the change counter makes the saved arrays stale.
  PutI32(idx, 0, GetI32(idx, 0) - 1);
  // Scramble the stored arrays: they must not be used.
  for (size_t i = idx.size() - 40; i < idx.size(); i += 4) PutI32(idx, i, 0);
  t.OpenOk();
  EXPECT_EQ(Values(t, 1), (std::vector<int64_t>{10, 20, 30, 40, 50}));
}

TEST(IndexFile, ArraysOutOfOrderForThisMachineAreRebuiltInMemory) {
  IndexFileFixture t;
  t.Fill();
  auto& idx = t.Bytes(".idx");
  // Swap two entries of the "byNum" array (what another sort order gives).
  const size_t arr = idx.size() - 20;
  const int32_t a = GetI32(idx, arr), b = GetI32(idx, arr + 4);
  PutI32(idx, arr, b);
  PutI32(idx, arr + 4, a);
  const auto before = idx;
  t.OpenOk();
  // The swapped array is not used: index 1 is rebuilt on open and lists the records in key order.
  EXPECT_TRUE(t.dm->IndexBuilt(1));
  EXPECT_EQ(Values(t, 1), (std::vector<int64_t>{10, 20, 30, 40, 50}));
  auto key = t.NewRecord();
  SetIntField(key.data(), t.dm->RecordLayout(), 0, t.F(0), 10);
  EXPECT_EQ(t.dm->FindKeyPosition(key.data(), 1, true, false, 1), 0);
  t.Close();
  EXPECT_EQ(t.Bytes(".idx"), before);  // unchanged table: file left as it was
}

TEST(IndexFile, UnreadableFileGetsDefaultIndexesOnly) {
  struct Case {
    const char* what;
    void (*edit)(std::vector<uint8_t>&);
  } cases[] = {
      {"empty", [](std::vector<uint8_t>& b) { b.clear(); }},
      {"count 0", [](std::vector<uint8_t>& b) { PutI32(b, 4, 0); }},
      {"huge count", [](std::vector<uint8_t>& b) { PutI32(b, 4, 0x7FFFFFFF); }},
      {"huge key field count", [](std::vector<uint8_t>& b) { PutI32(b, 16 + 256, 1 << 28); }},
      {"field number outside the table", [](std::vector<uint8_t>& b) { PutI32(b, 16 + 260, 7); }},
      {"cut inside a header", [](std::vector<uint8_t>& b) { b.resize(300); }},
  };
  // Each case starts from a freshly filled table and damages its index file in one way.
  for (const auto& c : cases) {
    IndexFileFixture t;
    t.Fill();
    c.edit(t.Bytes(".idx"));
    t.OpenOk();
    ASSERT_EQ(t.dm->IndexCount(), 1) << c.what;
    EXPECT_EQ(t.dm->IndexHeaderAt(0).Name, "@" + t.dm->Header().AutoIncName);
    // Only the record-id index remains, and it lists the records in record-number order.
    EXPECT_EQ(t.Order(0), (std::vector<int32_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(GetI32(t.Bytes(".idx"), 4), 1) << c.what;  // written again
  }
}

TEST(Indexes, FailedBuildLeavesIndexNotBuilt) {
  TableHarness t;
  t.ds.Encrypted = true;
  t.ds.Password = "pw";
  t.ds.CacheEnabled = false;  // 25 single-record pages: records are read again
  t.Create({{"Num", ftInteger}}, {{"byNum", "Num"}});
  t.OpenOk();
  for (int i = 0; i < 60; ++i) t.InsertInt(60 - i);
  t.dm->FlushBuffers();
  auto& dat = t.Bytes(".dat");
  const auto& l = t.dm->RecordLayout();
  // Flips the first byte of every record slot except record 0's in the encrypted data file, so the
  // rebuild reads damaged records and fails.
  for (int r = 1; r < 60; ++r) dat[static_cast<size_t>(l.DataStart + r * l.RecordSize)] ^= 0x55;
  EXPECT_THROW(t.dm->RebuildAllIndexes(), EDatabaseError);
  // The failure leaves index 1 marked as not built.
  EXPECT_FALSE(t.dm->IndexBuilt(1));
}

}  // namespace
}  // namespace gl::edb::test
