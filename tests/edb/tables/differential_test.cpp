// Randomized differential test: inserts, updates (keys and BLOB values) and
// deletes against an in-memory model, with flushes and reopens now and then,
// over compression, encryption and cache variants. After every step the
// records must equal the model and every index must be a sorted permutation;
// every few steps and after each reopen the whole table check runs (exact
// file lengths, every BLOB read back with its CRC, no block used twice).
#include <algorithm>
#include <optional>
#include <random>

#include "edb/tables/table_check.h"
#include "table_fixture.h"

namespace gl::edb::test {
namespace {

using enum TFieldType;

// Holds the expected contents of one record. num is unset for NULL, and an empty memo means the
// memo field is NULL.
struct ModelRecord {
  int32_t id;
  std::optional<int32_t> num;
  std::string name;
  std::vector<uint8_t> memo;
};

// One run's settings: BLOB compression, encryption, cache and the random seed that drives every
// choice.
struct Variant {
  TCompressionLevel level;
  bool encrypted;
  bool cacheEnabled;
  uint32_t seed;
};

class Differential : public ::testing::TestWithParam<Variant> {};

TEST_P(Differential, TableFollowsTheModel) {
  const Variant v = GetParam();
  TableHarness t;
  t.ds.BLOBCompression = v.level;
  t.ds.Encrypted = v.encrypted;
  t.ds.Password = v.encrypted ? "diff" : "";
  t.ds.CacheEnabled = v.cacheEnabled;
  // With 64-byte BLOB blocks, memos of up to 599 bytes take several blocks.
  t.ds.BLOBBlockSize = 64;
  t.Create({{"Num", ftInteger}, {"Name", ftString, 12}, {"Memo", ftMemo}},
           {{"byNum", "Num"}, {"byName", "Name", "", "", ixCaseInsensitive}, {"mixed", "Num;Name", "", "Name"}});
  t.OpenOk();
  std::mt19937 gen(v.seed);
  // rnd(n) returns gen() % n, a value from 0 to n - 1.
  auto rnd = [&](uint32_t n) { return static_cast<int32_t>(gen() % n); };
  const char* syllables[] = {"ka", "Ka", "lo", "mi", "MI", "ru", "zo", "e"};
  auto randomName = [&] {
    std::string s;
    // rnd(4) gives 1 to 4 syllables of 1 or 2 characters, so names have at most 8 characters.
    for (int i = rnd(4); i >= 0; --i) s += syllables[rnd(8)];
    return s.substr(0, 12);
  };
  auto randomMemo = [&] {
    std::vector<uint8_t> m;
    // One memo in four is empty, which the image below marks as NULL.
    if (rnd(4) == 0) return m;
    // Of the non-empty memos, one in three may reach 599 bytes. The rest stay below 80.
    m.resize(static_cast<size_t>(rnd(3) == 0 ? rnd(600) : rnd(80)));
    // One byte in three is random and the rest are 'a' to 'd', which mixes repetitive and random
    // data for compression.
    for (auto& c : m) c = static_cast<uint8_t>(rnd(3) == 0 ? rnd(256) : 'a' + rnd(4));
    return m;
  };
  std::vector<ModelRecord> model;
  // The layout is fetched through t.dm on every call, so it always comes from the current data
  // manager.
  const auto& l = [&]() -> const TRecordLayout& { return t.dm->RecordLayout(); };
  // Builds the record bytes the model expects. Only the memo's NULL flag is in the record; its
  // contents are checked through ReadBLOBValue.
  auto image = [&](const ModelRecord& m) {
    std::vector<uint8_t> r(static_cast<size_t>(t.dm->RecordSize()));
    t.dm->InitRecord(r.data());
    SetRecordId(r.data(), l(), m.id);
    if (m.num) SetIntField(r.data(), l(), 0, t.F(0), *m.num);
    SetStringField(r.data(), l(), 1, t.F(1), m.name);
    SetFieldNull(r.data(), l(), 2, m.memo.empty());
    return r;
  };
  auto randomRecord = [&](int32_t id) {
    ModelRecord m{id, std::nullopt, randomName(), randomMemo()};
    // Seven records in eight get a Num from -10 to 39, and the rest keep Num NULL.
    if (rnd(8)) m.num = rnd(50) - 10;
    return m;
  };
  auto verify = [&](int step, bool full) {
    ASSERT_EQ(t.dm->RecordCount(), static_cast<int32_t>(model.size())) << step;
    std::vector<std::vector<uint8_t>> images;
    for (size_t i = 0; i < model.size(); ++i) {
      // RecordCRC is filled only when an image passes through the cipher.
      auto full = t.Record(static_cast<int32_t>(i));
      auto rec = full;
      auto want = image(model[i]);
      // Only the bytes before CrcOffset are compared, because the CRC is filled in only when an
      // image passes through the cipher.
      rec.resize(static_cast<size_t>(l().CrcOffset()));
      want.resize(rec.size());
      ASSERT_EQ(rec, want) << "step " << step << " record " << i;
      images.push_back(std::move(full));
    }
    for (int32_t k = 0; k < t.dm->IndexCount(); ++k) {
      auto order = t.Order(k);
      // Sorting the index order must give 0 to n - 1, so the index holds each record exactly once.
      std::vector<int32_t> sorted = order;
      std::sort(sorted.begin(), sorted.end());
      for (size_t i = 0; i < sorted.size(); ++i) ASSERT_EQ(sorted[i], static_cast<int32_t>(i)) << step;
      // Each neighbouring pair must compare at or below 0 under index k's header, so the index is
      // sorted.
      for (size_t i = 1; i < order.size(); ++i) {
        const auto& a = images[static_cast<size_t>(order[i - 1])];
        const auto& b = images[static_cast<size_t>(order[i])];
        ASSERT_LE(t.dm->Comparer().Compare(a.data(), b.data(), t.dm->IndexHeaderAt(k)), 0)
            << "step " << step << " index " << k << " position " << i;
      }
    }
    // The full check runs edbCheckTable and reads every memo back against the model.
    if (full) {
      const auto problems = edbCheckTable(*t.dm);
      for (const auto& p : problems) ADD_FAILURE() << "step " << step << ": " << p;
      ASSERT_TRUE(problems.empty());
      for (size_t i = 0; i < model.size(); ++i) {
        std::vector<uint8_t> memo;
        t.dm->ReadBLOBValue(&memo, 2, static_cast<int32_t>(i));
        ASSERT_EQ(memo, model[i].memo) << "step " << step << " record " << i;
      }
    }
  };

  for (int step = 0; step < 500; ++step) {
    t.res.tick += static_cast<uint32_t>(rnd(400));
    // About 50 percent of steps insert (every step does while fewer than 3 records exist), 25
    // percent update, 18 percent delete, 3 percent flush and 4 percent reopen.
    const int32_t op = rnd(100);
    // A random index k is handed to the insert, update or delete call below.
    const int32_t current = rnd(t.dm->IndexCount());
    if (op < 50 || model.size() < 3) {
      // The new id is the last AutoInc value plus 1.
      ModelRecord m = randomRecord(t.dm->LastAutoInc() + 1);
      t.dm->BeginOperation();
      // The BLOB record is added and the memo written at position RecordCount, the row the insert
      // creates. This happens before the record itself is inserted.
      t.dm->edbAddBLOBRecord();
      t.dm->WriteBLOBValue(m.memo, 2, t.dm->RecordCount());
      t.dm->edbInsertRecord(image(m).data(), current);
      t.dm->EndOperation();
      model.push_back(std::move(m));
    } else if (op < 75) {
      const int32_t r = rnd(static_cast<uint32_t>(model.size()));
      ModelRecord m = randomRecord(model[static_cast<size_t>(r)].id);
      // One update in three keeps the old memo without writing it again.
      if (rnd(3) == 0) m.memo = model[static_cast<size_t>(r)].memo;
      else t.dm->WriteBLOBValue(m.memo, 2, r);
      t.dm->edbUpdateRecord(image(m).data(), current, r);
      model[static_cast<size_t>(r)] = std::move(m);
    } else if (op < 93) {
      const int32_t r = rnd(static_cast<uint32_t>(model.size()));
      // The BLOB record goes before the record. The model moves its last entry into slot r, and
      // since verify compares record i with model[i], the table must do the same.
      t.dm->edbDeleteBLOBRecord(r);
      t.dm->edbDeleteRecord(current, r);
      model[static_cast<size_t>(r)] = model.back();
      model.pop_back();
    } else if (op < 96) {
      t.dm->FlushBuffers();
    } else {
      // A reopen gets the full check right away, and continue skips the per-step verify.
      t.Reopen();
      verify(step, true);
      continue;
    }
    // The full check also runs every 50th step.
    verify(step, step % 50 == 49);
    // The run stops at the first fatal failure, so later steps do not pile up errors.
    if (HasFatalFailure()) return;
  }
  t.Reopen();
  verify(-1, true);
}

// Six variants that mix compression levels, encryption and the cache, each with its own seed.
INSTANTIATE_TEST_SUITE_P(Variants, Differential,
                         ::testing::Values(Variant{TCompressionLevel::clNone, false, true, 1},
                                           Variant{TCompressionLevel::clFastest, false, true, 2},
                                           Variant{TCompressionLevel::clNone, true, false, 3},
                                           Variant{TCompressionLevel::clFastest, true, true, 4},
                                           Variant{TCompressionLevel::clNone, false, false, 5},
                                           Variant{TCompressionLevel::clDefault, true, true, 6}));

}  // namespace
}  // namespace gl::edb::test

namespace gl::edb::test {
namespace {

// Names one kind of damage, a function that applies it to the closed table's bytes, and a piece of
// text the check must report. A null piece means no problem may be reported.
struct CheckCase {
  const char* what;
  void (*damage)(TableHarness&);
  const char* expected;  // a piece of one reported problem
};

TEST(TableCheck, SoundTableHasNoProblemsAndDamageIsReported) {
  const CheckCase cases[] = {
      {"nothing", [](TableHarness&) {}, nullptr},
      {"BLOB data byte flipped", [](TableHarness& t) { t.Bytes(".bdf")[1] ^= 4; }, "crc error"},
      {"duplicate id",
       [](TableHarness& t) {
         auto& dat = t.Bytes(".dat");
         const size_t rs = 4 + 32, start = 284 + 2 * 267;
         PutI32(dat, start + rs + 4, 1);
       },
       "id 1 is not unique"},
      {"stray null bit",
       [](TableHarness& t) {
         auto& dat = t.Bytes(".dat");
         dat[284 + 2 * 267 + 4 + 4] |= 0x80;
       },
       "null bit 7 set beyond the last field"},
  };
  // Each case builds a fresh table of three records with 100-byte memos, so no damage carries into
  // the next case.
  for (const auto& c : cases) {
    TableHarness t;
    t.Create({{"Num", ftInteger}, {"Memo", ftMemo}});
    t.OpenOk();
    for (int i = 0; i < 3; ++i) {
      t.dm->edbAddBLOBRecord();
      std::vector<uint8_t> memo(100, static_cast<uint8_t>('a' + i));
      t.dm->WriteBLOBValue(memo, 1, i);
      auto r = t.NewRecord();
      SetFieldNull(r.data(), t.dm->RecordLayout(), 1, false);
      t.dm->edbInsertRecord(r.data(), 0);
    }
    // The damage is applied while the table is closed, and the check runs on the reopened table.
    t.Close();
    c.damage(t);
    t.OpenOk();
    const auto problems = edbCheckTable(*t.dm);
    if (!c.expected) {
      EXPECT_TRUE(problems.empty()) << problems.front();
      continue;
    }
    bool found = false;
    // A match must contain the expected text and start with "items: ".
    for (const auto& p : problems) found |= p.find(c.expected) != std::string::npos && p.rfind("items: ", 0) == 0;
    EXPECT_TRUE(found) << c.what << ": " << (problems.empty() ? "no problems" : problems.front());
  }
}

// Keeps every index-build progress callback in order for the test to inspect.
class RecordingProgress : public TEdbProgressHandler {
 public:
  void OnBuildIndexesProgress(TEdbDatasetInfo&, double percent, bool start, bool finish) override {
    events.push_back({percent, start, finish});
  }
  struct Event {
    double percent;
    bool start, finish;
  };
  std::vector<Event> events;
};

TEST(IndexBuild, ProgressEventsReachConnectedDatasets) {
  TableHarness t;
  RecordingProgress progress;
  t.ds.Progress = &progress;
  t.Create({{"Num", ftInteger}});
  t.OpenOk();
  // 37 and 50 share no factor, so (i * 37) % 50 yields each value from 0 to 49 once, in scrambled
  // order.
  for (int i = 0; i < 50; ++i) t.InsertInt((i * 37) % 50);
  t.dm->InternalAddIndex("byNum", "Num", "", "", 0, true);
  // Building the index reports at least three events. The first starts at 0, the last finishes at
  // 100, and none exceeds 100.
  ASSERT_GE(progress.events.size(), 3u);
  EXPECT_TRUE(progress.events.front().start);
  EXPECT_EQ(progress.events.front().percent, 0);
  EXPECT_TRUE(progress.events.back().finish);
  EXPECT_EQ(progress.events.back().percent, 100);
  for (const auto& e : progress.events) EXPECT_LE(e.percent, 100);
  progress.events.clear();
  t.dm->RebuildAllIndexes();  // per-index events suppressed, one finish for all
  ASSERT_EQ(progress.events.size(), 1u);
  EXPECT_TRUE(progress.events[0].finish);
}

}  // namespace
}  // namespace gl::edb::test

namespace gl::edb::test {
namespace {

// Random damage to every file of a small table (byte flips, cuts, garbage
// counts): opening, checking and reading must end in a status or an
// exception, never a crash, a hang or a runaway allocation (ASan watches).
TEST(DamagedFiles, RandomMutationsNeverCrash) {
  TableHarness base;
  // Compression is on, so the damage also reaches compressed BLOB data.
  base.ds.BLOBCompression = TCompressionLevel::clFastest;
  base.Create({{"Num", ftInteger}, {"Name", ftString, 8}, {"Memo", ftMemo}}, {{"byName", "Name"}});
  base.OpenOk();
  for (int i = 0; i < 12; ++i) {
    base.dm->edbAddBLOBRecord();
    // Memo sizes are 0, 90, ..., 990. Record 0 has an empty memo, so its field is NULL.
    std::vector<uint8_t> memo(static_cast<size_t>(i * 90), static_cast<uint8_t>('a' + i));
    base.dm->WriteBLOBValue(memo, 2, i);
    auto r = base.NewRecord();
    SetIntField(r.data(), base.dm->RecordLayout(), 0, base.F(0), i);
    // Names run from "z" downward, so byName orders the records opposite to their insertion.
    SetStringField(r.data(), base.dm->RecordLayout(), 1, base.F(1), std::string(1, static_cast<char>('z' - i)));
    SetFieldNull(r.data(), base.dm->RecordLayout(), 2, memo.empty());
    base.dm->edbInsertRecord(r.data(), 0);
  }
  base.Close();
  const char* exts[] = {".dat", ".idx", ".bif", ".bdf"};
  // A fixed seed makes every round reproducible.
  std::mt19937 gen(20231212);
  int opened = 0;
  for (int round = 0; round < 300; ++round) {
    TableHarness t;
    for (const char* e : exts) t.Bytes(e) = base.Bytes(e);
    auto& file = t.Bytes(exts[gen() % 4]);
    // gen() % file.size() would divide by zero on an empty file, so such rounds are skipped.
    if (file.empty()) continue;
    // The four mutations are: cut the file to a random shorter length, flip four single bits,
    // write a random 32-bit value at a 4-aligned offset, or set one byte to 0xFF.
    switch (gen() % 4) {
      case 0: file.resize(gen() % file.size()); break;
      case 1:
        for (int k = 0; k < 4; ++k) file[gen() % file.size()] ^= static_cast<uint8_t>(1u << (gen() % 8));
        break;
      case 2:
        // Clearing the low two bits aligns the offset to 4, and the modulo keeps all four bytes
        // inside the file.
        if (file.size() >= 4) PutI32(file, (gen() % (file.size() - 3)) & ~size_t{3}, static_cast<int32_t>(gen()));
        break;
      default: file[gen() % file.size()] = 0xFF; break;
    }
    try {
      // A non-Ok open status counts as handled damage.
      if (t.Open() != TEdbOpenStatus::Ok) continue;
      ++opened;
      edbCheckTable(*t.dm);
      std::vector<uint8_t> v;
      for (int32_t r = 0; r < t.dm->RecordCount(); ++r) {
        // Exceptions are caught per record, so the remaining records are still read.
        try {
          t.Record(r);
          t.dm->ReadBLOBValue(&v, 2, r);
        } catch (const std::exception&) {
        }
      }
      t.Close();
    } catch (const std::exception&) {
    }
  }
  // More than 50 of the 300 rounds must open, so the check and the reads do run.
  EXPECT_GT(opened, 50);
}

}  // namespace
}  // namespace gl::edb::test
