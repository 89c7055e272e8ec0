// Mended faults (Locate key, integer and boolean prefixes, duplicate checks
// before growth, free chains kept on disk, long memo free chains), open
// results and messages, damaged files, and writer exclusivity across
// processes.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <functional>

#include "dataset/coding.h"
#include "mti/errors.h"
#include "mti/table_check.h"
#include "mti_fixture.h"

namespace gl::mti::test {
namespace {

namespace fs = std::filesystem;
using gl::test::ReadFileBytes;
using gl::test::TempDir;
using gl::test::WriteFileBytes;

std::string OpenError(const std::string& path, bool readOnly = false) {
  try {
    OpenTable(path, readOnly);
  } catch (const EDatabaseError& e) {
    return e.what();
  }
  return "";
}

void CopyTable(const fs::path& from, const fs::path& to) {
  fs::create_directories(to);
  for (const auto& e : fs::directory_iterator(from)) fs::copy_file(e.path(), to / e.path().filename());
}

// Posts two rows under a two-field unique index and locates by Titel alone, although Kat has the
// default "zz". The record found for "abc" must carry Kat "aa", so the Kat slot of the search key
// must not be filled from that default.
TEST(Mends, LocateLeavesUnnamedKeyFieldsNull) {
  TempDir d;
  std::string path = d.file("t.mti");
  TTableSchema s;
  s.fields = {{"Titel", 'S', 21}, {"Kat", 'S', 9}};
  s.fields[1].defaultText = "zz";
  s.indexes = {{"TK", {"Titel", "Kat"}, true}};
  CreateTable(path, s);
  auto t = OpenTable(path);
  for (auto [titel, kat] : {std::pair{"abc", "aa"}, {"abd", "bb"}}) {
    t->Append();
    t->FieldByName("Titel").SetAsString(titel);
    t->FieldByName("Kat").SetAsString(kat);
    t->Post();
  }
  EXPECT_TRUE(t->Locate("Titel", "abc", 0));
  EXPECT_EQ(t->FieldByName("Kat").AsString(), "aa");
}

// INT_MIN is stored, located and rejected as a second copy by the unique NR index. On the
// descending NRD index, INT_MAX comes first and the record posted without a value comes last.
TEST(Mends, IntegerMinimumIsFoundAndUnique) {
  TempDir d;
  std::string path = d.file("t.mti");
  TTableSchema s;
  s.fields = {{"Nr", 'I'}, {"Titel", 'S', 11}};
  s.indexes = {{"NR", {"Nr"}, true}, {"NRD", {"Nr"}, false, true}};
  CreateTable(path, s);
  auto t = OpenTable(path);
  for (int32_t v : {5, INT_MIN, 0, -1, INT_MAX}) {
    t->Append();
    t->FieldByName("Nr").SetAsInteger(v);
    t->Post();
  }
  t->Append();
  t->Post();  // a null key is not the minimum
  EXPECT_EQ(t->RecordCount(), 6);
  // Locates every stored value, including both ends of the int32 range, and checks that the cursor
  // landed on that exact value.
  for (int32_t v : {INT_MIN, -1, 0, 5, INT_MAX}) {
    ASSERT_TRUE(t->Locate("Nr", std::to_string(v), 0)) << v;
    EXPECT_EQ(t->FieldByName("Nr").AsInteger(), v);
  }
  t->Append();
  t->FieldByName("Nr").SetAsInteger(INT_MIN);
  // The unique NR index refuses a second INT_MIN. Cancel drops the pending row, so the later First
  // and Last see only the six posted records.
  EXPECT_THROW(t->Post(), EDuplicateKeyError);
  t->Cancel();
  t->SetIndexName("NRD");
  t->First();
  EXPECT_EQ(t->FieldByName("Nr").AsInteger(), INT_MAX);
  t->Last();
  // On a descending index the null key sorts after INT_MIN, so a null ranks below every integer in
  // the order.
  EXPECT_TRUE(t->FieldByName("Nr").IsNull());
  EXPECT_TRUE(CheckTable(path).Sound());
}

// Flag takes only three distinct values here and Wert repeats 2.5, so records share index prefixes
// and only the Titel slot can tell them apart. Each row must be found through both composite
// indexes. Flag is passed as the text "True" or "False", while Wert is passed as a double.
TEST(Mends, BooleanAndRealPrefixSlotsLeaveTheDecisionToTheRecord) {
  TempDir d;
  std::string path = d.file("t.mti");
  TTableSchema s;
  s.fields = {{"Titel", 'S', 11}, {"Flag", 'B'}, {"Wert", 'R'}};
  s.indexes = {{"TITEL", {"Titel"}, true}, {"FT", {"Flag", "Titel"}}, {"WT", {"Wert", "Titel"}}};
  CreateTable(path, s);
  auto t = OpenTable(path);
  const std::vector<std::tuple<std::string, bool, double>> rows = {
      {"b", false, 2.5}, {"a", true, -1}, {"c", false, 2.5}, {"d", true, 0}, {"e", false, 1e10}};
  for (const auto& [titel, flag, wert] : rows) {
    t->Append();
    t->FieldByName("Titel").SetAsString(titel);
    t->FieldByName("Flag").SetAsBoolean(flag);
    t->FieldByName("Wert").SetAsFloat(wert);
    t->Post();
  }
  for (const auto& [titel, flag, wert] : rows) {
    ASSERT_TRUE(t->Locate("Flag;Titel", TVariantArray{flag ? "True" : "False", titel}, 0)) << titel;
    EXPECT_EQ(t->FieldByName("Titel").AsString(), titel);
    ASSERT_TRUE(t->Locate("Wert;Titel", TVariantArray{wert, titel}, 0)) << titel;
    EXPECT_EQ(t->FieldByName("Titel").AsString(), titel);
  }
  EXPECT_TRUE(CheckTable(path).Sound());
}

// Snapshots the data file and page file 0 before a post that the unique key rejects. Both must
// stay byte for byte the same afterwards, so the duplicate check has to run before any space is
// taken.
TEST(Mends, DuplicateDoesNotGrowTheDataFile) {
  TempDir d;
  std::string path = d.file("t.mti");
  CreateTable(path, NewsSchema(40));
  auto t = OpenTable(path);
  for (int i = 0; i < 10; ++i) AppendRow(*t, gl::test::Numbered("T", i), i);
  auto before = ReadFileBytes(CompanionPath(path, ".MTD"));
  auto info = ReadFileBytes(IndexPagePath(path, 0));
  t->Append();
  t->FieldByName("Titel").SetAsString("t3");
  EXPECT_THROW(t->Post(), EDuplicateKeyError);
  EXPECT_EQ(ReadFileBytes(CompanionPath(path, ".MTD")), before);
  EXPECT_EQ(ReadFileBytes(IndexPagePath(path, 0)), info);
  t->Cancel();
  EXPECT_EQ(t->RecordCount(), 10);
}

TEST(Mends, TableLeftWithoutCloseStillOpens) {
  TempDir d;
  fs::path live = d.path() / "live", copy = d.path() / "copy";
  fs::create_directories(live);
  std::string path = (live / "News.mti").string();
  CreateTable(path, NewsSchema(40));
  auto t = OpenTable(path);
  // Appends 30 rows with 200-character memos and then deletes every third one: 10 deletions leave
  // 20 rows and more than 10 free memo blocks.
  for (int i = 0; i < 30; ++i) AppendRow(*t, gl::test::Numbered("T", 100 + i), i, std::string(200, 'm'));
  for (int i = 0; i < 30; i += 3) {
    ASSERT_TRUE(t->Locate("Titel", gl::test::Numbered("T", 100 + i), 0));
    t->Delete();
  }
  EXPECT_GT(t->Engine()->BlobFile()->FreeBlocks().size(), 10u);
  CopyTable(live, copy);  // as a crash would leave the files
  std::string copied = (copy / "News.mti").string();
  // Reports each problem found in the copy on its own, rather than only failing on Sound().
  TCheckReport r = CheckTable(copied);
  for (const auto& p : r.problems) ADD_FAILURE() << p;
  {
    auto c = OpenTable(copied);
    EXPECT_EQ(c->RecordCount(), 20);
    ASSERT_TRUE(c->Locate("Titel", "T101", 0));
    EXPECT_EQ(c->FieldByName("Text").AsString(), std::string(200, 'm'));
    // Appending to the copy and letting the block end close it means the next open sees a table
    // written by a normal close.
    AppendRow(*c, "T999", 1, "new");
  }
  EXPECT_TRUE(CheckTable(copied).Sound());
  auto c = OpenTable(copied);
  EXPECT_EQ(c->Engine()->BlobFile()->FreeBlocks().size(), 5u);  // packed at the close before
}

// Checks the exact messages for a missing file, for a file held by a writer, and for a file held
// by readers.
TEST(Open, ResultsAndMessages) {
  TempDir d;
  std::string path = d.file("News.mti");
  EXPECT_EQ(OpenError(path), "File not found: " + path);
  CreateTable(path, NewsSchema(40));
  {
    // While a writer holds the table, both a second writer and a read-only open are refused with
    // the same message.
    auto w = OpenTable(path);
    EXPECT_EQ(OpenError(path), path + " cannot be opened for exclusive use.");
    EXPECT_EQ(OpenError(path, true), path + " cannot be opened for exclusive use.");
  }
  {
    // Two read-only opens can coexist, but a writer is refused while they are open.
    auto r1 = OpenTable(path, true);
    auto r2 = OpenTable(path, true);
    EXPECT_EQ(OpenError(path), path + " cannot be opened for exclusive use.");
  }
}

TEST(Open, ReadOnlyCursorCannotModify) {
  TempDir d;
  std::string path = d.file("News.mti");
  CreateTable(path, NewsSchema(40));
  auto t = OpenTable(path, true);
  // A read-only table throws as soon as a change is attempted, whether it is a single append or
  // emptying the whole table.
  EXPECT_THROW(t->Append(), EDatabaseError);
  EXPECT_THROW(t->EmptyTable(), EDatabaseError);
}

// The child opens the table as writer and reports 'o' or 'x' over the up pipe. It then blocks on
// the down pipe before releasing the table, so the parent probes while another process holds the
// writer lock.
TEST(Open, SecondWriterInAnotherProcessFails) {
  TempDir d;
  std::string path = d.file("News.mti");
  CreateTable(path, NewsSchema(40));
  int up[2], down[2];
  ASSERT_EQ(pipe(up), 0);
  ASSERT_EQ(pipe(down), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(up[0]);
    close(down[1]);
    char c = 'x';
    std::unique_ptr<TMiniTable> t;
    try {
      t = OpenTable(path);
      c = 'o';
    } catch (...) {
    }
    char w = 0;
    // If either pipe transfer fails, the child exits with 2, and the parent's exit-status check
    // then fails.
    if (write(up[1], &c, 1) != 1 || read(down[0], &w, 1) != 1) _exit(2);
    t.reset();
    // _exit leaves the process without running the exit handlers and test framework teardown that
    // were copied from the parent by fork.
    _exit(c == 'o' ? 0 : 1);
  }
  close(up[1]);
  close(down[0]);
  char c = 0;
  ASSERT_EQ(read(up[0], &c, 1), 1);
  EXPECT_EQ(c, 'o');
  EXPECT_EQ(OpenError(path), path + " cannot be opened for exclusive use.");
  EXPECT_EQ(OpenError(path, true), path + " cannot be opened for exclusive use.");
  // This byte lets the child release the table. waitpid then makes sure the child is gone before
  // the last probe expects the open to succeed.
  ASSERT_EQ(write(down[1], "g", 1), 1);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(OpenError(path), "");  // the writer is gone
  close(up[0]);
  close(down[1]);
}

// One kind of damage for the table test. A name of 0 expects a clean open, -1 expects the plain
// exclusive-use message, and any other value expects the message that suggests a rebuild.
struct Damage {
  const char* name;
  std::function<void(const std::string& path)> apply;
  int openResult;  // 0: opens; the check must still find the damage
};

TEST(Damaged, OpenFailsWithItsResultOrCheckFindsIt) {
  // Overwrites four bytes of a file with a 32-bit value. The ASSERT inside the lambda returns only
  // from the lambda, so a file that is too short is left unwritten and the case goes on.
  auto patch = [](const std::string& file, size_t off, int32_t v) {
    auto b = ReadFileBytes(file);
    ASSERT_GE(b.size(), off + 4);
    PutI32(b, off, v);
    WriteFileBytes(file, b);
  };
  const std::vector<Damage> cases = {
      {"missing data file", [](const std::string& p) { fs::remove(CompanionPath(p, ".MTD")); }, -3},
      {"field beyond the record", [&](const std::string& p) { patch(p, 520 + 324, 5000); }, -2},
      {"index page file cut", [](const std::string& p) { fs::resize_file(IndexPagePath(p, 0), 2 * 4096); }, -4},
      {"directory names a page outside", [&](const std::string& p) { patch(IndexDirPath(p, 1), 4096, 99); }, -4},
      {"memo block size zero", [&](const std::string& p) { patch(CompanionPath(p, ".blb"), 0, 0); }, -5},
      {"memo free chain loops",
       [&](const std::string& p) {
         // Writes the value found at offset 4 of the memo file back into the file at that value
         // plus 16.
         auto b = ReadFileBytes(CompanionPath(p, ".blb"));
         int32_t head = GetI32(b, 4);
         patch(CompanionPath(p, ".blb"), static_cast<size_t>(head) + 16, head);
       },
       -5},
      {"free slot chain reaches a live record", [&](const std::string& p) { patch(IndexPagePath(p, 0), 4096 + 4, 0); }, -5},
      {"leaf entries out of order",
       [&](const std::string& p) {
         // Swaps the 32-bit values at offsets 8 and 12 past 2*4096 in page file 0. The file still
         // opens, so only CheckTable can notice this.
         auto b = ReadFileBytes(IndexPagePath(p, 0));
         int32_t a = GetI32(b, 2 * 4096 + 8), c = GetI32(b, 2 * 4096 + 12);
         PutI32(b, 2 * 4096 + 8, c);
         PutI32(b, 2 * 4096 + 12, a);
         WriteFileBytes(IndexPagePath(p, 0), b);
       },
       0},
      // Both read as sound before, while every dump failed.
      {"memo file flag cleared in the header", [&](const std::string& p) { patch(p, 332, 0); }, 0},
      {"memo reference 0x80000000", [&](const std::string& p) { patch(CompanionPath(p, ".MTD"), 4 + 41 + 4, INT32_MIN); }, 0},
      {"memo owner changed",
       [&](const std::string& p) {
         // Takes the memo reference stored in the data file and writes 7 at that reference plus 12
         // in the memo file.
         auto mtd = ReadFileBytes(CompanionPath(p, ".MTD"));
         int32_t ref = GetI32(mtd, 4 + 41 + 4);
         patch(CompanionPath(p, ".blb"), static_cast<size_t>(ref) + 12, 7);
       },
       0},
  };
  // Each case starts from its own fresh directory and a five-row table with memos, so damage never
  // carries over. SCOPED_TRACE tags every failure with the case name.
  for (const Damage& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    std::string path = d.file("News.mti");
    CreateTable(path, NewsSchema(40));
    {
      auto t = OpenTable(path);
      for (int i = 0; i < 5; ++i) AppendRow(*t, gl::test::Numbered("T", i), i, gl::test::Numbered("memo ", i));
    }
    c.apply(path);
    std::string err = OpenError(path);
    if (c.openResult == 0) {
      EXPECT_EQ(err, "");
    } else if (c.openResult == -1) {
      EXPECT_EQ(err, path + " cannot be opened for exclusive use.");
    } else {
      EXPECT_EQ(err, path + " cannot be opened for exclusive use.  The table may be corrupted. Suggest rebuild");
    }
    // The case that removes the data file is judged only by its open message.
    if (fs::exists(CompanionPath(path, ".MTD"))) {
      EXPECT_FALSE(CheckTable(path).Sound());
    }
  }
}

}  // namespace
}  // namespace gl::mti::test
