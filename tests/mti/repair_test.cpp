// Repair of damaged .mti tables: damaged copies of a real-sized table (bit
// flips, zeroed pages, truncation, in each of its files) are repaired; the
// result passes the check, every record whose own bytes (its slot and its
// memo blocks) were intact comes back exactly, every record that does not
// come back is named in the report, and damage to an index loses nothing.
// A kill, a power cut or a full disk at any write of a repair leaves the
// damaged table as it was (or repaired); gltool mti repair's exit codes.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <map>
#include <random>
#include <set>

#include "dataset/coding.h"
#include "mti/engine.h"
#include "mti/memo_file.h"
#include "mti/table_check.h"
#include "mti/table_repair.h"
#include "mti_fixture.h"
#include "support/fast_fs.h"
#include "support/fault_fs.h"
#include "support/repair_report.h"
#include "support/write_sweep.h"
#include "tools/mti_command.h"

namespace gl::mti::test {
namespace {

namespace fs = std::filesystem;
using gl::test::NamesRecord;
using gl::test::ReadFileBytes;
using gl::test::RecordsNamedLost;
using gl::test::RowField;
using gl::test::TempDir;
using gl::test::WriteFileBytes;

// The issue's news table: Nr AutoInc (primary), Titel, Text, Date, Seite.
TTableSchema IssueSchema(int level) {
  TTableSchema s;
  s.level = level;
  s.memoBlockSize = 512;
  s.fields = {{"Nr", 'A'}, {"Titel", 'S', 81}, {"Text", 'M'}, {"Date", 'D'}, {"Seite", 'S', 11}};
  s.indexes = {{"Nr", {"Nr"}, true}, {"Titel", {"Titel"}, false, false, level >= 40}};
  return s;
}

std::string Text(int i) {
  std::string t = "Cheat " + std::to_string(i) + ": ";
  const size_t n = 40 + static_cast<size_t>(i * 97 % 2500);
  while (t.size() < n) t += "press up, up, down, left, god mode; level " + std::to_string(i) + ". ";
  return t.substr(0, n);
}

// `records` records (record n in slot n, its Nr n), then every 29th deleted:
// free slots in the data file, and free blocks in the memo file.
void MakeIssueTable(const std::string& path, int level, int records) {
  CreateTable(path, IssueSchema(level));
  auto t = OpenTable(path);
  for (int i = 0; i < records; ++i) {
    t->Append();
    t->FieldByName("Titel").SetAsString("Game " + std::to_string(i * 7919 % 1000) + " " + std::to_string(i));
    if (i % 11 != 3) t->FieldByName("Text").SetAsString(Text(i));
    t->FieldByName("Date").SetAsFloat(45000 + i);
    if (i % 5) t->FieldByName("Seite").SetAsString(std::to_string(i % 97));
    t->Post();
  }
  for (int i = 5; i < records; i += 29) {
    ASSERT_TRUE(t->Locate("Nr", i, 0));
    t->Delete();
  }
}

// Nr -> the record's values.
using TModel = std::map<int, std::string>;
TModel Model(const std::string& path) {
  TModel m;
  auto t = OpenTable(path, true);
  for (t->First(); !t->Eof(); t->Next())
    m[t->FieldByName("Nr").AsInteger()] = t->FieldByName("Titel").AsString() + "|" + t->FieldByName("Text").AsString() +
                                          "|" + t->FieldByName("Date").AsString() + "|" + t->FieldByName("Seite").AsString();
  return m;
}

// The bytes each record of a sound table owns: its slot, its memo blocks.
struct TOwned {
  std::map<int, std::vector<std::pair<uint64_t, uint64_t>>> data, memo;  // slot -> ranges
};
TOwned Owned(const std::string& path) {
  TOwned o;
  TmtbDBEng e;
  EXPECT_EQ(e.Open(path, false, 0), orOk);
  const int32_t R = e.Structure().recordSize;
  const auto blb = ReadFileBytes(CompanionPath(path, ".blb"));
  const int32_t B = GetI32(blb, 0);
  for (int32_t n = 0; n < e.FileRecordCount(); ++n) {
    const auto& rec = e.ReadSlot(n);
    if (rec[0] == 0xFF) continue;
    o.data[n].push_back({uint64_t(n) * R, uint64_t(n + 1) * R});
    if (rec[2] != 1) continue;
    for (int32_t off = GetI32(ConstByteSpan(rec), e.Structure().fields[2].offset); off != -1;) {
      o.memo[n].push_back({uint64_t(off), uint64_t(off) + B});
      off = GetI32(blb, static_cast<size_t>(off));
    }
  }
  return o;
}

enum class TKind { kFlips, kZeroPage, kTruncate, kMissing };
struct TDamage {
  std::string file;  // extension
  TKind kind;
  uint32_t seed;
};
void PrintTo(const TDamage& d, std::ostream* os) {
  const char* kinds[] = {" flips ", " zeroed page ", " cut ", " missing "};
  *os << d.file << kinds[static_cast<int>(d.kind)] << d.seed;
}

// Applies the damage; returns the byte ranges it changed (a cut: from the
// new end on).
std::vector<std::pair<uint64_t, uint64_t>> Apply(const std::string& file, TKind kind, uint32_t seed) {
  std::vector<std::pair<uint64_t, uint64_t>> hit;
  if (kind == TKind::kMissing) {
    fs::remove(file);
    hit.push_back({0, UINT64_MAX});
    return hit;
  }
  auto b = ReadFileBytes(file);
  std::mt19937 rng(seed);
  if (b.empty()) return hit;
  auto at = [&](uint64_t n) { return std::uniform_int_distribution<uint64_t>(0, n - 1)(rng); };
  switch (kind) {
    case TKind::kFlips:
      for (int i = 0; i < 6; ++i) {
        const uint64_t p = at(b.size());
        b[p] ^= static_cast<uint8_t>(1u << at(8));
        hit.push_back({p, p + 1});
      }
      break;
    case TKind::kZeroPage: {
      const uint64_t page = 4096, p = at((b.size() + page - 1) / page) * page, end = std::min<uint64_t>(p + page, b.size());
      std::fill(b.begin() + static_cast<long>(p), b.begin() + static_cast<long>(end), 0);
      hit.push_back({p, end});
      break;
    }
    case TKind::kTruncate: {
      const uint64_t cut = at(b.size());
      hit.push_back({cut, UINT64_MAX});
      b.resize(cut);
      break;
    }
    case TKind::kMissing: break;
  }
  WriteFileBytes(file, b);
  return hit;
}

bool Touches(const std::vector<std::pair<uint64_t, uint64_t>>& owned, const std::vector<std::pair<uint64_t, uint64_t>>& hit) {
  for (const auto& [a, b] : owned)
    for (const auto& [c, d] : hit)
      if (a < d && c < b) return true;
  return false;
}

// The Text of a model row "Titel|Text|Date|Seite".

class RepairDamaged : public ::testing::TestWithParam<TDamage> {};

TEST_P(RepairDamaged, KeepsEveryIntactRecordAndNamesEveryLoss) {
  const TDamage& d = GetParam();
  TempDir dir;
  static const fs::path sound = [] {
    static TempDir keep;
    MakeIssueTable(keep.file("News.mti"), 40, 300);
    return keep.path();
  }();
  for (const auto& e : fs::directory_iterator(sound)) fs::copy_file(e.path(), dir.path() / e.path().filename());
  const std::string path = dir.file("News.mti");
  const TModel before = Model(path);
  const TOwned owned = Owned(path);
  const auto hit = Apply(CompanionPath(path, d.file), d.kind, d.seed);

  TRepairOptions o;
  o.stamp = "test";
  const TRepairReport r = RepairTable(path, o);
  for (const auto& p : CheckTable(path).problems) ADD_FAILURE() << p;
  const TModel after = Model(path);
  EXPECT_EQ(r.kept, static_cast<int32_t>(after.size()));
  EXPECT_EQ(r.kept + RecordsNamedLost(r.lost), static_cast<int32_t>(before.size())) << "a record was lost without a word";
  const bool index = d.file[1] == 'm';
  for (const auto& [nr, row] : before) {
    const bool intact = !(d.file == ".MTD" && Touches(owned.data.at(nr), hit)) &&
                        !(d.file == ".blb" && owned.memo.count(nr) && Touches(owned.memo.at(nr), hit));
    auto it = after.find(nr);
    if (intact) {
      EXPECT_TRUE(it != after.end() && it->second == row) << "record " << nr << " was intact";
    }
    // A lost record, or one whose text was emptied, is named. (A damaged
    // record may also come back with damaged values that read as valid.)
    if (it != after.end() && RowField(it->second, 0) == RowField(row, 0) && RowField(it->second, 1).empty() && !RowField(row, 1).empty()) {
      EXPECT_TRUE(NamesRecord(r.lost, nr)) << "record " << nr << " lost its text without a word";
    }
  }
  if (index) {
    EXPECT_EQ(after, before);
    EXPECT_FALSE(r.Lost()) << r.lost.front();
  }
  for (const std::string& f : r.keptFiles) EXPECT_TRUE(fs::exists(f)) << f;
}

std::string KindName(TKind k) {
  const char* names[] = {"Flips", "ZeroPage", "Cut", "Missing"};
  return names[static_cast<int>(k)];
}

std::vector<TDamage> Damages() {
  std::vector<TDamage> v;
  for (const char* f : {".MTD", ".blb", ".ma1", ".ma2", ".mb1", ".mb2"})
    for (TKind k : {TKind::kFlips, TKind::kZeroPage, TKind::kTruncate, TKind::kMissing})
      for (uint32_t seed : {1u, 2u})
        if (k != TKind::kMissing || seed == 1) v.push_back({f, k, seed});
  return v;
}

INSTANTIATE_TEST_SUITE_P(Files, RepairDamaged, ::testing::ValuesIn(Damages()), [](const auto& info) {
  const TDamage& d = info.param;
  return d.file.substr(1) + KindName(d.kind) + std::to_string(d.seed);
});

TEST(Repair, SoundTableOfEitherLayoutDumpsEqual) {
  for (int level : {20, 40}) {
    SCOPED_TRACE(level);
    TempDir dir;
    const std::string path = dir.file("News.mti");
    MakeIssueTable(path, level, 60);
    const auto rows = [&] {
      std::vector<std::string> all;
      for (const char* index : {"", "Titel"}) {
        auto t = OpenTable(path, true);
        t->SetIndexName(index);
        for (t->First(); !t->Eof(); t->Next()) all.push_back(t->FieldByName("Nr").AsString() + t->FieldByName("Text").AsString());
      }
      return all;
    };
    const auto before = rows();
    const auto structure = ReadFileBytes(path);
    TRepairOptions o;
    o.keepDamaged = false;
    const TRepairReport r = RepairTable(path, o);
    EXPECT_FALSE(r.Lost());
    EXPECT_EQ(r.kept, 58);
    EXPECT_TRUE(r.keptFiles.empty());
    EXPECT_EQ(rows(), before);
    EXPECT_EQ(ReadFileBytes(path), structure);
    EXPECT_TRUE(CheckTable(path).Sound());
    auto t = OpenTable(path);
    t->Append();  // the AutoInc counter goes on where it was
    t->FieldByName("Titel").SetAsString("new");
    t->Post();
    EXPECT_EQ(t->FieldByName("Nr").AsInteger(), 60);
  }
}

// The three kinds of damage the check used to call sound.
TEST(Repair, MendsTheMemoFlagAndEmptiesABrokenMemo) {
  TempDir dir;
  const std::string path = dir.file("News.mti");
  MakeIssueTable(path, 40, 12);
  auto s = ReadFileBytes(path);
  PutI32(s, 332, 0);
  WriteFileBytes(path, s);
  auto mtd = ReadFileBytes(CompanionPath(path, ".MTD"));
  TmtbDBEng e;
  ASSERT_EQ(e.Open(path, false, 0), orOk);
  const int32_t R = e.Structure().recordSize, text = e.Structure().fields[2].offset;
  e.Close();
  PutI32(mtd, 4 * R + text, INT32_MIN);
  WriteFileBytes(CompanionPath(path, ".MTD"), mtd);
  EXPECT_FALSE(CheckTable(path).Sound());

  TRepairOptions o;
  o.stamp = "s";
  const TRepairReport r = RepairTable(path, o);
  ASSERT_EQ(r.lost.size(), 1u);
  EXPECT_EQ(r.lost[0], "record 4: memo field Text emptied: block -2147483648 lies outside the memo file");
  ASSERT_EQ(r.mended.size(), 1u);
  EXPECT_EQ(r.kept, 11);  // record 5 was deleted
  EXPECT_TRUE(CheckTable(path).Sound());
  EXPECT_EQ(Model(path).at(4), "Game 676 4||2023-03-19|4");
  EXPECT_EQ(ReadFileBytes(path + ".damaged-s"), s);
}

TEST(Repair, ARecordNamedOnlyByTheIndexIsReportedLost) {
  TempDir dir;
  const std::string path = dir.file("News.mti");
  MakeIssueTable(path, 40, 25);
  fs::resize_file(CompanionPath(path, ".MTD"), 0);
  const TRepairReport r = RepairTable(path);
  EXPECT_EQ(r.kept, 0);
  EXPECT_EQ(r.lost.size(), 24u);
  EXPECT_TRUE(NamesRecord(r.lost, 0) && NamesRecord(r.lost, 24));
  EXPECT_TRUE(CheckTable(path).Sound());
}

TEST(Repair, OutWritesElsewhereAndChangesNothing) {
  TempDir dir;
  const std::string path = dir.file("News.mti"), out = dir.file("Fixed.mti");
  MakeIssueTable(path, 40, 20);
  Apply(CompanionPath(path, ".MTD"), TKind::kFlips, 7);
  std::map<std::string, std::vector<uint8_t>> files;
  for (const auto& e : fs::directory_iterator(dir.path())) files[e.path().string()] = ReadFileBytes(e.path());
  TRepairOptions o;
  o.out = out;
  RepairTable(path, o);
  for (const auto& [f, bytes] : files) EXPECT_EQ(ReadFileBytes(f), bytes) << f;
  EXPECT_TRUE(CheckTable(out).Sound());
  EXPECT_THROW(RepairTable(path, o), ERepairError);  // the output exists now
}

TEST(Repair, RefusesWhatItCannotRepair) {
  TempDir dir;
  const std::string path = dir.file("News.mti");
  EXPECT_THROW(RepairTable(path), ERepairError);  // no table
  MakeIssueTable(path, 40, 3);
  auto s = ReadFileBytes(path);
  PutI32(s, 320, 500);  // field count
  WriteFileBytes(path, s);
  try {
    RepairTable(path);
    ADD_FAILURE() << "repaired without a structure";
  } catch (const ERepairError& e) {
    EXPECT_NE(std::string(e.what()).find("Number of fields in table exceeds maximum"), std::string::npos) << e.what();
  }
  EXPECT_EQ(ReadFileBytes(path), s);
  // Locked by a writer.
  PutI32(s, 320, 5);
  WriteFileBytes(path, s);
  auto t = OpenTable(path);
  EXPECT_THROW(RepairTable(path), ERepairError);
}

// A repair stopped at any write call, as a kill or a power cut would stop
// it, or failed there with a full disk, leaves the damaged table as it was
// (byte for byte, once the next open rolled the journal back) or repaired.
TEST(Repair, EveryStopLeavesTheDamagedTableOrTheRepairedOne) {
  TempDir dir;
  const fs::path damaged = dir.path() / "damaged", run = dir.path() / "run";
  fs::create_directories(damaged);
  MakeIssueTable((damaged / "News.mti").string(), 40, 24);
  Apply((damaged / "News.MTD").string(), TKind::kFlips, 3);
  auto s = ReadFileBytes(damaged / "News.mti");
  PutI32(s, 332, 0);
  WriteFileBytes(damaged / "News.mti", s);
  std::map<std::string, std::vector<uint8_t>> original;
  for (const auto& e : fs::directory_iterator(damaged)) original[e.path().filename().string()] = ReadFileBytes(e.path());
  const std::string path = (run / "News.mti").string();
  auto restore = [&] {
    fs::remove_all(run);
    fs::create_directories(run);
    for (const auto& [name, bytes] : original) WriteFileBytes(run / name, bytes);
  };
  TRepairOptions o;
  o.stamp = "k";
  restore();
  uint64_t writes = 0;
  TModel repaired;
  {
    gl::test::TFaultFs faults;
    {
      gl::test::TScopedFs scoped(faults);
      RepairTable(path, o);
    }
    writes = faults.WriteCalls();
  }
  {
    repaired = Model(path);
  }
  ASSERT_GT(writes, 10u);
  auto verify = [&](const std::string& where, bool mayBeRepaired) {
    SCOPED_TRACE(where);
    OpenTable(path, true);  // rolls an interrupted change back
    bool same = true;
    for (const auto& [name, bytes] : original) same = same && ReadFileBytes(run / name) == bytes;
    if (same) return;
    EXPECT_TRUE(mayBeRepaired) << "a failed repair changed the table";
    EXPECT_EQ(Model(path), repaired);
    EXPECT_TRUE(CheckTable(path).Sound());
  };
  gl::test::SweepWriteCalls(writes, 1, 4, restore, [&] { RepairTable(path, o); }, verify);
}

TEST(GltoolRepair, ExitCodesSayWhatWasLost) {
  TempDir dir;
  const std::string path = dir.file("News.mti");
  MakeIssueTable(path, 40, 15);
  auto run = [](std::vector<std::string> args) {
    args.insert(args.begin(), "repair");
    return tool::MtiCommand().run(args);
  };
  EXPECT_EQ(run({path, "--no-keep"}), 0);
  auto mtd = ReadFileBytes(CompanionPath(path, ".MTD"));
  mtd[0] = 7;  // record 0: a flag byte no record has
  WriteFileBytes(CompanionPath(path, ".MTD"), mtd);
  EXPECT_EQ(run({path, "--out", dir.file("Copy.mti")}), 1);
  EXPECT_EQ(run({path}), 1);
  EXPECT_EQ(run({path}), 0);  // nothing more to lose
  EXPECT_EQ(run({dir.file("Missing.mti")}), 2);
  EXPECT_EQ(run({path, "--bogus"}), 2);
  EXPECT_EQ(run({path, "--out", dir.file("Other.mti"), "--no-keep"}), 2);
  EXPECT_EQ(run({}), 2);
}

}  // namespace
}  // namespace gl::mti::test
