// Repair of damaged .edb tables, in a container (an encrypted table with
// compressed BLOBs) and in a folder database (a plain one): damaged copies
// (bit flips, zeroed pages, truncation, in the data, index, BLOB header and
// BLOB data file, and unreadable container pages) are repaired; the result
// passes the check, every record whose own bytes were intact comes back
// exactly, every record that does not come back is named, index damage loses
// no record. A kill, power cut or full disk at any write of a repair leaves
// the damaged table or the repaired one. Salvage copies what can be read.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <random>
#include <set>

#include "cursor_fixture.h"
#include "edb/container/cfs_huge_file.h"
#include "edb/container/container_check.h"
#include "edb/container/container_salvage.h"
#include "edb/tables/table_check.h"
#include "edb/tables/table_repair.h"
#include "support/fast_fs.h"
#include "support/fault_fs.h"
#include "support/repair_report.h"
#include "support/write_sweep.h"
#include "support/test_support.h"

namespace gl::edb::test {
namespace {

namespace fs = std::filesystem;
using gl::test::NamesRecord;
using gl::test::ReadFileBytes;
using gl::test::RecordsNamedLost;
using gl::test::RowField;
using gl::test::WriteFileBytes;

constexpr const char* kTablePassword = "table pw";
using TRanges = std::vector<std::pair<int64_t, int64_t>>;

enum class TStore { kContainer, kFolder };

std::string Memo(int i) {
  std::string t;
  while (t.size() < static_cast<size_t>(20 + i * 53 % 1500)) t += "up up down down left right " + std::to_string(i) + " ";
  return t;
}

// Num -> "Titel|Text|Datum".
using TRows = std::map<int, std::string>;

class EdbRepair : public ::testing::Test {
 protected:
  void TearDown() override { Shutdown(); }
  void Shutdown() {
    edbDefaultSession().SetActive(false);
    TPFSManager::Instance().CloseAll();
  }
  std::string Container() const { return folder_.Path() + "/gamelore.edb"; }
  std::string Folder() const { return folder_.Path() + "/db/"; }
  std::string DatabaseName() const { return store_ == TStore::kFolder ? Folder() : "gamelore"; }

  std::unique_ptr<TEdbDatabase> OpenDb(bool readOnly = false) {
    auto db = std::make_unique<TEdbDatabase>("db");
    db->SetDatabaseName(DatabaseName());
    if (store_ == TStore::kContainer) {
      db->SetPassword(kTestPassword);
      db->SetDatabaseFileName(Container());
    }
    db->SetReadOnly(readOnly);
    db->Open();
    return db;
  }
  std::unique_ptr<TEdbTable> Table(bool readOnly = true) {
    auto t = std::make_unique<TEdbTable>("t");
    t->SetDatabaseName(DatabaseName());
    t->SetTableName("items");
    t->SetReadOnly(readOnly);
    if (encrypted_) t->SetPassword(kTablePassword);
    return t;
  }

  // "items": Titel, Num, Datum, Text (memo), Id; an index on Titel; record
  // r holds Num r.
  void Make(TStore store, int records) {
    store_ = store;
    encrypted_ = store == TStore::kContainer;
    fs::create_directories(Folder());
    gl::test::TFastFs fast;
    gl::test::TScopedFs scoped(fast);
    {
      auto db = OpenDb();
      auto t = Table(false);
      t->FieldDefs = CursorFixture::ItemFields();
      t->IndexDefinitions = {{"ByTitel", "Titel", "", "", 0}};
      if (store == TStore::kContainer) {
        t->SetEncrypted(true);
        t->SetBLOBCompression(TCompressionLevel::clFastest);
        t->SetBLOBBlockSize(256);
      }
      t->CreateTable();
      t->Open();
      journal::TBatch batch;
      for (int i = 0; i < records; ++i) {
        t->Append();
        t->FieldByName("Titel").SetAsString("game " + std::to_string(i * 7919 % 1000) + "/" + std::to_string(i));
        t->FieldByName("Num").SetAsInteger(i);
        t->FieldByName("Datum").SetAsFloat(40000.5 + i);
        if (i % 7 != 3) t->FieldByName("Text").SetAsString(Memo(i));
        t->Post();
      }
      t->Close();
      batch.Commit();
    }
    Shutdown();
  }

  TRows Rows() {
    TRows rows;
    {
      auto db = OpenDb(true);
      auto t = Table();
      t->Open();
      for (t->First(); !t->Eof(); t->Next())
        rows[t->FieldByName("Num").AsInteger()] = t->FieldByName("Titel").AsString() + "|" +
                                                  t->FieldByName("Text").AsString() + "|" +
                                                  t->FieldByName("Datum").AsString();
      const auto problems = edbCheckTable(*t->DataManager());
      for (const auto& p : problems) ADD_FAILURE() << p;
    }
    Shutdown();
    return rows;
  }

  TEdbRepairReport Repair(TEdbRepairOptions o = {}) {
    if (encrypted_) o.password = kTablePassword;
    TEdbRepairReport r;
    {
      auto db = OpenDb();
      r = edbRepairTable(*db->Manager()->Store(), "items", o);
    }
    Shutdown();
    return r;
  }

  // A file of the table, read and written as its store holds it.
  std::vector<uint8_t> Get(const std::string& name) {
    if (store_ == TStore::kFolder) return ReadFileBytes(Folder() + name);
    TContainerFileSystem c(Container(), 0x40, false, kTestPassword, 4096, 8);
    const int32_t h = c.FileOpen(name, 0x40);
    std::vector<uint8_t> b(static_cast<size_t>(c.FileSize(h)));
    c.FileRead(h, b.data(), static_cast<int64_t>(b.size()));
    c.FileClose(h);
    return b;
  }
  void Put(const std::string& name, const std::vector<uint8_t>& b) {
    if (store_ == TStore::kFolder) return WriteFileBytes(Folder() + name, b);
    TContainerFileSystem c(Container(), 0x22, false, kTestPassword, 4096, 8);
    const int32_t h = c.FileOpen(name, kOpenModeCreate);
    ASSERT_GE(h, 0);
    ASSERT_EQ(c.FileSize(h), 0);
    c.FileWrite(h, b.data(), static_cast<int64_t>(b.size()));
    c.FileClose(h);
    c.Flush();
  }

  // The table's four files as the store holds them, and in a container the
  // names of its entries (opening a file in a writable container notes its
  // access time, so the container's bytes change without any repair).
  using TState = std::pair<std::vector<std::vector<uint8_t>>, std::vector<std::string>>;
  TState State() {
    TState s;
    for (const char* f : {"items.dat", "items.idx", "items.bif", "items.bdf"}) s.first.push_back(Get(f));
    if (store_ == TStore::kFolder) return s;
    TContainerFileSystem c(Container(), 0x40, false, kTestPassword, 4096, 8);
    TSearchRec rec;
    for (int rc = c.FindFirst("*", 0, rec); rc == 0; rc = c.FindNext(rec)) s.second.push_back(rec.Name);
    c.FindClose(rec);
    return s;
  }

  void Remove(const std::string& name) {
    if (store_ == TStore::kFolder) {
      fs::remove(Folder() + name);
      return;
    }
    TContainerFileSystem c(Container(), 0x22, false, kTestPassword, 4096, 8);
    ASSERT_TRUE(c.DeleteFile(name));
    c.Flush();
  }

  TRecordLayout Layout() {
    TRecordLayout l;
    {
      auto db = OpenDb(true);
      auto t = Table();
      t->Open();
      l = t->DataManager()->RecordLayout();
    }
    Shutdown();
    return l;
  }

  TempFolder folder_;
  TStore store_ = TStore::kContainer;
  bool encrypted_ = true;
};

// Where data page `n` of a file lies in a one-part container file: the page
// maps list the data pages in file order, and the part's header comes first.
int64_t DataPageOffset(TContainerFileSystem& c, const std::string& name, size_t n) {
  const TDIRArray& a = c.Directory().Array();
  for (int32_t i = 0; i < a.Count(); ++i) {
    const TFileRec& rec = a.ReadItem(i);
    if (!rec.deleted && rec.fileName == name)
      return static_cast<int64_t>(kPartHeaderSize) + c.Pages().PageOffset(c.PageMaps().GetMaps(rec).data.at(n));
  }
  ADD_FAILURE() << "no entry " << name;
  return 0;
}


bool Touches(int64_t from, int64_t to, const TRanges& hit) {
  for (const auto& [a, b] : hit)
    if (a < to && from < b) return true;
  return false;
}

enum class TKind { kFlips, kZeroPage, kCut, kMissing };
struct TDamage {
  TStore store;
  const char* file;
  TKind kind;
};
void PrintTo(const TDamage& d, std::ostream* os) { *os << d.file; }

TRanges Apply(std::vector<uint8_t>& b, TKind kind, uint32_t seed, int64_t from = 0) {
  std::mt19937 rng(seed);
  auto at = [&](int64_t lo, int64_t n) { return std::uniform_int_distribution<int64_t>(lo, n - 1)(rng); };
  const int64_t n = static_cast<int64_t>(b.size());
  TRanges hit;
  if (kind == TKind::kMissing) return {{0, INT64_MAX}};
  if (n <= from) return hit;
  if (kind == TKind::kFlips) {
    for (int i = 0; i < 5; ++i) {
      const int64_t p = at(from, n);
      b[static_cast<size_t>(p)] ^= static_cast<uint8_t>(1u << at(0, 8));
      hit.push_back({p, p + 1});
    }
  } else if (kind == TKind::kZeroPage) {
    const int64_t p = std::max(from, at(0, (n + 1023) / 1024) * 1024), end = std::min(p + 1024, n);
    std::fill(b.begin() + p, b.begin() + end, 0);
    hit.push_back({p, end});
  } else {
    const int64_t cut = at(from, n);
    b.resize(static_cast<size_t>(cut));
    hit.push_back({cut, INT64_MAX});
  }
  return hit;
}

class EdbRepairDamaged : public EdbRepair, public ::testing::WithParamInterface<TDamage> {};

// The data file's header is left whole: without it nothing can be rebuilt.
TEST_P(EdbRepairDamaged, KeepsEveryIntactRecordAndNamesEveryLoss) {
  const TDamage& d = GetParam();
  Make(d.store, 150);
  const TRows before = Rows();
  const std::string file = std::string("items") + d.file;
  // Where each record's bytes lie: its slot, and its BLOB value's blocks.
  const TRecordLayout layout = Layout();
  const int64_t recordSize = layout.RecordSize, dataStart = layout.DataStart;
  ASSERT_EQ(static_cast<int64_t>(Get("items.dat").size()), dataStart + 150 * recordSize);
  std::map<int, TRanges> blobBlocks;
  {
    auto db = OpenDb(true);
    auto t = Table();
    t->Open();
    TEdbDataManager& dm = *t->DataManager();
    for (int32_t r = 0; r < dm.RecordCount(); ++r)
      for (const TBLOBPart& p : dm.BLOBHeaderAt(r, 0).Parts)
        blobBlocks[r].push_back({int64_t{p.FirstBlock} * dm.BLOBFileHeader().BlockSize,
                                 int64_t{p.FirstBlock + p.BlockCount} * dm.BLOBFileHeader().BlockSize});
  }
  Shutdown();
  auto bytes = Get(file);
  const TRanges hit = Apply(bytes, d.kind, static_cast<uint32_t>(d.kind) + 7, file == "items.dat" ? dataStart : 0);
  if (d.kind == TKind::kMissing) Remove(file);
  else Put(file, bytes);

  TEdbRepairOptions o;
  o.stamp = "t";
  const TEdbRepairReport r = Repair(o);
  const TRows after = Rows();
  EXPECT_EQ(r.kept, static_cast<int32_t>(after.size()));
  EXPECT_EQ(r.kept + RecordsNamedLost(r.lost), static_cast<int32_t>(before.size())) << "a record was lost without a word";
  for (const auto& [num, row] : before) {
    bool intact = true;
    if (file == "items.dat") intact = !Touches(dataStart + num * recordSize, dataStart + (num + 1) * recordSize, hit);
    if (file == "items.bif") intact = !blobBlocks.count(num);
    if (file == "items.bdf" && blobBlocks.count(num)) {
      for (const auto& [a, b] : blobBlocks[num]) intact = intact && !Touches(a, b, hit);
    }
    const auto it = after.find(num);
    if (intact) {
      EXPECT_TRUE(it != after.end() && it->second == row) << "record " << num << " was intact";
    }
    // A lost record, or one whose text was emptied, is named. (A damaged
    // record may also come back with damaged values that read as valid.)
    if (it != after.end() && RowField(it->second, 0) == RowField(row, 0) && RowField(it->second, 1).empty() && !RowField(row, 1).empty()) {
      EXPECT_TRUE(NamesRecord(r.lost, num)) << "record " << num << " lost its text without a word";
    }
  }
  if (file == "items.idx") {
    EXPECT_EQ(after, before);
    for (const auto& l : r.lost) EXPECT_EQ(l.rfind("items.idx", 0), 0u) << l;
  }
}

std::string KindName(TKind k) {
  const char* names[] = {"Flips", "ZeroPage", "Cut", "Missing"};
  return names[static_cast<int>(k)];
}

std::vector<TDamage> Damages() {
  std::vector<TDamage> v;
  for (TStore s : {TStore::kContainer, TStore::kFolder})
    for (const char* f : {".dat", ".idx", ".bif", ".bdf"})
      for (TKind k : {TKind::kFlips, TKind::kZeroPage, TKind::kCut, TKind::kMissing})
        if (k != TKind::kMissing || std::string(f) != ".dat") v.push_back({s, f, k});  // no .dat: no table
  return v;
}

INSTANTIATE_TEST_SUITE_P(Files, EdbRepairDamaged, ::testing::ValuesIn(Damages()), [](const auto& info) {
  const TDamage& d = info.param;
  return std::string(d.store == TStore::kFolder ? "Folder" : "Container") + (d.file + 1) +
         KindName(d.kind);
});

TEST_F(EdbRepair, SoundTableDumpsEqualInEitherStore) {
  for (TStore s : {TStore::kContainer, TStore::kFolder}) {
    SCOPED_TRACE(s == TStore::kFolder ? "folder" : "container");
    Make(s, 40);
    const TRows before = Rows();
    TEdbRepairOptions o;
    o.keepDamaged = false;
    const TEdbRepairReport r = Repair(o);
    EXPECT_FALSE(r.Lost()) << r.lost.front();
    EXPECT_EQ(r.kept, 40);
    EXPECT_TRUE(r.keptFiles.empty());
    EXPECT_EQ(Rows(), before);
    auto db = OpenDb();
    std::vector<std::string> tables;
    db->Manager()->Store()->GetFileNames(".dat", tables);
    EXPECT_EQ(tables, std::vector<std::string>{"items"});
    db.reset();
    Shutdown();
    fs::remove_all(Folder());
    fs::remove(Container());
  }
}

// The damage the check used to call sound: an empty index file.
TEST_F(EdbRepair, EmptyIndexFileIsFoundAndLosesOnlyTheIndexDefinitions) {
  Make(TStore::kContainer, 30);
  const TRows before = Rows();
  Put("items.idx", {});
  {
    auto db = OpenDb(true);
    auto t = Table();
    t->Open();
    const auto problems = edbCheckTable(*t->DataManager());
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find("holds no index definitions"), std::string::npos) << problems[0];
  }
  Shutdown();
  TEdbRepairOptions o;
  o.stamp = "s";
  const TEdbRepairReport r = Repair(o);
  ASSERT_EQ(r.lost.size(), 1u);
  EXPECT_EQ(r.kept, 30);
  EXPECT_EQ(r.keptFiles.size(), 4u);
  auto db = OpenDb(true);
  auto t = Table();
  t->Open();
  EXPECT_TRUE(edbCheckTable(*t->DataManager()).empty());
  EXPECT_EQ(t->RecordCount(), 30);
  EXPECT_EQ(t->DataManager()->IndexCount(), 1);
  EXPECT_TRUE(db->Manager()->Store()->FileExists("items.idx.damaged-s"));
}

// Pages of the table's files whose checksums fail: their records are lost,
// the rest kept, in place.
TEST_F(EdbRepair, UnreadableContainerPagesLoseOnlyTheirRecords) {
  Make(TStore::kContainer, 150);
  const TRows before = Rows();
  int64_t offset = 0;
  {
    TContainerFileSystem c(Container(), 0x40, false, kTestPassword, 4096, 8);
    offset = DataPageOffset(c, "items.dat", 1) + 100;
  }
  auto raw = ReadFileBytes(Container());
  raw[static_cast<size_t>(offset)] ^= 0x10;
  WriteFileBytes(Container(), raw);
  const TEdbRepairReport r = Repair();
  EXPECT_GT(r.lost.size(), 40u);
  EXPECT_LT(r.lost.size(), 60u);
  EXPECT_EQ(r.kept + static_cast<int32_t>(r.lost.size()), 150);
  const TRows after = Rows();
  for (const auto& [num, row] : after) EXPECT_EQ(row, before.at(num));
  // The damaged page stays in the kept file; the rest of the container is sound.
  EXPECT_TRUE(CheckContainerFile(Container(), kTestPassword).problems.size() == 1);
}

TEST_F(EdbRepair, RefusesWhatItCannotRepairAndChangesNothing) {
  Make(TStore::kContainer, 10);
  auto expectRefused = [&](const TEdbRepairOptions& o, const std::string& table, const std::string& words) {
    const TState before = State();
    auto db = OpenDb();
    try {
      edbRepairTable(*db->Manager()->Store(), table, o);
      ADD_FAILURE() << "repaired: " << words;
    } catch (const EEdbRepairError& e) {
      EXPECT_NE(std::string(e.what()).find(words), std::string::npos) << e.what();
    }
    db.reset();
    Shutdown();
    EXPECT_TRUE(State() == before) << words;
  };
  TEdbRepairOptions o;
  expectRefused(o, "items", "give its password");
  o.password = "wrong";
  expectRefused(o, "items", "wrong table password");
  o.password = kTablePassword;
  expectRefused(o, "nothing", "no table");
  auto dat = Get("items.dat");
  dat[270] ^= 0xFF;  // the version
  Put("items.dat", dat);
  expectRefused(o, "items", "version");
}

TEST_F(EdbRepair, OutFolderReceivesTheTableAndTheOriginalStays) {
  Make(TStore::kContainer, 20);
  const TRows before = Rows();
  const auto container = ReadFileBytes(Container());
  TEdbRepairOptions o;
  o.outFolder = folder_.Path() + "/out";
  Repair(o);
  EXPECT_EQ(ReadFileBytes(Container()), container);
  store_ = TStore::kFolder;
  fs::remove_all(Folder());
  fs::rename(o.outFolder, Folder());
  EXPECT_EQ(Rows(), before);  // encrypted with the table's password, as before
}

// A repair stopped at any write call (a kill, or a power cut) or failed
// there with a full disk leaves the damaged table byte for byte (once the
// journal is rolled back) or the repaired one.
class EdbRepairSweep : public EdbRepair, public ::testing::WithParamInterface<TStore> {};

TEST_P(EdbRepairSweep, EveryStopLeavesTheDamagedTableOrTheRepairedOne) {
  Make(GetParam(), 12);
  auto dat = Get("items.dat");
  std::fill(dat.end() - Layout().RecordSize, dat.end(), 0);  // the last record
  Put("items.dat", dat);
  const fs::path root = GetParam() == TStore::kFolder ? fs::path(Folder()) : fs::path(folder_.Path());
  std::map<std::string, std::vector<uint8_t>> files;
  for (const auto& e : fs::directory_iterator(root))
    if (e.is_regular_file()) files[e.path().filename().string()] = ReadFileBytes(e.path());
  auto restore = [&] {
    for (const auto& e : fs::directory_iterator(root)) fs::remove_all(e.path());
    for (const auto& [name, bytes] : files) WriteFileBytes(root / name, bytes);
  };
  const TState damaged = State();
  TEdbRepairOptions o;
  o.stamp = "k";
  uint64_t writes = 0;
  {
    gl::test::TFaultFs faults;
    {
      gl::test::TScopedFs scoped(faults);
      Repair(o);
    }
    writes = faults.WriteCalls();
  }
  const TRows repaired = Rows();
  ASSERT_EQ(repaired.size(), 11u);
  auto verify = [&](const std::string& where, bool mayBeRepaired) {
    SCOPED_TRACE(where);
    // Opening rolls an interrupted change back (the damaged table itself
    // may not open: its damaged record shares a page of the record cache).
    try {
      auto db = OpenDb();
      Table()->Open();
    } catch (const std::exception&) {
    }
    Shutdown();
    if (State() == damaged) return;
    EXPECT_TRUE(mayBeRepaired) << "a failed repair changed the table";
    if (GetParam() == TStore::kContainer) {
      const TCheckReport c = CheckContainerFile(Container(), kTestPassword);
      EXPECT_TRUE(c.Ok()) << c.problems.front();
    }
    EXPECT_EQ(Rows(), repaired);
  };
  gl::test::SweepWriteCalls(writes, 2, 5, restore, [&] { Repair(o); }, verify);
}

INSTANTIATE_TEST_SUITE_P(Stores, EdbRepairSweep, ::testing::Values(TStore::kContainer, TStore::kFolder),
                         [](const auto& info) { return info.param == TStore::kFolder ? "Folder" : "Container"; });

TEST_F(EdbRepair, SalvageCopiesWhatCanBeReadAndNamesTheRest) {
  Make(TStore::kContainer, 150);
  const TRows before = Rows();
  int64_t offset = 0;
  {
    TContainerFileSystem c(Container(), 0x22, false, kTestPassword, 4096, 8);
    c.CreateDir("notes");
    const int32_t h = c.FileCreate("notes\\readme.txt");
    c.FileWrite(h, "hello", 5);
    c.FileClose(h);
    c.Flush();
    offset = DataPageOffset(c, "items.bdf", 2) + 40;
  }
  auto raw = ReadFileBytes(Container());
  raw[static_cast<size_t>(offset)] ^= 1;
  WriteFileBytes(Container(), raw);
  const std::string copy = folder_.Path() + "/copy.edb";
  const TSalvageReport r = SalvageContainer(Container(), kTestPassword, copy);
  ASSERT_EQ(r.lost.size(), 1u);
  EXPECT_EQ(r.lost[0].rfind("items.bdf: ", 0), 0u) << r.lost[0];
  EXPECT_EQ(r.copied, 4);  // .dat, .idx, .bif and the readme
  EXPECT_EQ(r.directories, 1);
  EXPECT_TRUE(CheckContainerFile(copy, kTestPassword).Ok());
  EXPECT_THROW(SalvageContainer(Container(), kTestPassword, copy), std::exception);  // exists
  EXPECT_THROW(SalvageContainer(Container(), "wrong", folder_.Path() + "/other.edb"), std::exception);
  EXPECT_FALSE(fs::exists(folder_.Path() + "/other.edb"));
  (void)before;
}

}  // namespace
}  // namespace gl::edb::test
