// Hostile and damaged journals beside a container, a table of a folder
// database and an .mti table. Each row starts from a genuine hot journal
// (a change stopped as a kill would stop it), plants one thing (a journal
// naming a file outside the folder, a link, a FIFO, a forged super-journal,
// damaged records, ...) and opens the unit once read-only and once for
// writing, on a file layer that refuses and reports every step outside the
// unit's folder. Nothing outside the folder may change, the unit's files
// stay as the killed writer left them (recovery refuses) unless the row says
// the journal is one that needs nothing, and a refusal names the journal and
// the way on.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>

#include "../edb/tables/cursor_fixture.h"
#include "../mti/mti_fixture.h"
#include "edb/container/container_fs.h"
#include "journal/journal.h"
#include "journal/unit_names.h"
#include "support/confined_fs.h"
#include "support/fault_fs.h"
#include "support/test_support.h"

namespace gl::journal {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using Files = std::map<std::string, Bytes>;  // name -> bytes ("->target" for a link, "fifo" for a FIFO)

// The entries of a folder, recursively.
Files Snapshot(const fs::path& dir) {
  Files out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string name = fs::relative(e.path(), dir).string();
    // Links are checked first and recorded by target, not followed, so a planted link compares by
    // where it points; FIFOs get a fixed marker, since reading one would block; directories map to
    // empty bytes.
    if (e.is_symlink()) {
      const std::string t = "->" + fs::read_symlink(e.path()).string();
      out[name] = Bytes(t.begin(), t.end());
    } else if (e.is_fifo()) {
      out[name] = Bytes{'f', 'i', 'f', 'o'};
    } else if (e.is_regular_file()) {
      out[name] = test::ReadFileBytes(e.path());
    } else {
      out[name] = {};
    }
  }
  return out;
}

// Returns the exception's message, or an empty string when f returns normally; callers treat empty
// as success.
std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return {};
}

// One kind of unit: how it is made, changed and opened. Paths are those of
// the unit's folder.
struct TUnitKind {
  const char* name;
  std::string journal;   // the journal's name in the folder
  std::string database;  // the file the unit is named after
  // make builds the unit from nothing; change is the step SetUp stops part way to leave a hot
  // journal; read and write are the opens every case checks.
  std::function<void(const std::string&)> make;
  std::function<void(const std::string&)> change;  // a writing open and a change
  std::function<void(const std::string&)> read;    // a read-only open that reads
  std::function<void(const std::string&)> write;   // a writing open and another change
};

void CloseEdb() {
  // Run after each edb step so no table from one step stays open into the next.
  edb::edbDefaultSession().SetActive(false);
  edb::TPFSManager::Instance().CloseAll();
}

std::unique_ptr<edb::TEdbTable> FolderTable(const std::string& dir, bool readOnly, bool create = false) {
  auto t = std::make_unique<edb::TEdbTable>();
  t->SetDatabaseName(dir + "/");
  t->SetTableName("items");
  if (create) {
    // Only the make step creates the table with the fixture's fields; the other steps open the
    // existing one.
    t->FieldDefs = edb::test::CursorFixture::ItemFields();
    t->CreateTable();
  }
  // Read-only is set before Open, so the open itself runs in that mode.
  t->SetReadOnly(readOnly);
  t->Open();
  return t;
}

const TUnitKind kUnits[] = {
    {"container", "c.edb-journal", "c.edb",
     [](const std::string& d) {
       edb::TContainerFileSystem cfs(d + "/c.edb", edb::kOpenModeCreate, false, "", 4096, 8);
       const Bytes x = test::PseudoRandomBytes(40000, 1);
       int h = cfs.FileOpen("x", edb::kOpenModeCreate);
       cfs.FileWrite(h, x.data(), static_cast<int64_t>(x.size()));
       cfs.FileClose(h);
     },
     [](const std::string& d) {
       edb::TContainerFileSystem cfs(d + "/c.edb", 0x22, false, "", 4096, 8);
       const Bytes y = test::PseudoRandomBytes(30000, 2);
       int h = cfs.FileOpen("y", edb::kOpenModeCreate);
       cfs.FileWrite(h, y.data(), static_cast<int64_t>(y.size()));
       cfs.FileClose(h);
     },
     [](const std::string& d) {
       edb::TContainerFileSystem cfs(d + "/c.edb", 0x40, false, "", 4096, 8);
       int h = cfs.FileOpen("x", 0x40);
       Bytes x(40000);
       // A failed FileOpen gives a negative handle and the read is skipped, so only opening the
       // container can raise an error here.
       if (h >= 0) cfs.FileRead(h, x.data(), static_cast<int64_t>(x.size()));
     },
     [](const std::string& d) {
       edb::TContainerFileSystem cfs(d + "/c.edb", 0x22, false, "", 4096, 8);
       int h = cfs.FileOpen("z", edb::kOpenModeCreate);
       cfs.FileWrite(h, "zz", 2);
       cfs.FileClose(h);
     }},
    {"folder database table", "items-journal", "items.dat",
     [](const std::string& d) {
       auto t = FolderTable(d, false, true);
       for (int i = 0; i < 5; ++i) edb::test::CursorFixture::AppendItem(*t, "item " + std::to_string(i), i, "memo");
       // The table is destroyed before CloseEdb; the other steps get the same order from their
       // inner braces.
       t.reset();
       CloseEdb();
     },
     [](const std::string& d) {
       {
         auto t = FolderTable(d, false);
         edb::test::CursorFixture::AppendItem(*t, "added", 77, std::string(900, 'm'));
       }
       CloseEdb();
     },
     [](const std::string& d) {
       {
         auto t = FolderTable(d, true);
         for (t->First(); !t->Eof(); t->Next()) (void)t->FieldByName("Text").AsString();
       }
       CloseEdb();
     },
     [](const std::string& d) {
       {
         auto t = FolderTable(d, false);
         edb::test::CursorFixture::AppendItem(*t, "written", 78);
       }
       CloseEdb();
     }},
    {".mti table", "t.mti-journal", "t.mti",
     [](const std::string& d) {
       mti::CreateTable(d + "/t.mti", mti::test::NewsSchema(40));
       auto t = mti::test::OpenTable(d + "/t.mti");
       for (int i = 0; i < 5; ++i) mti::test::AppendRow(*t, "T" + std::to_string(i), i, "memo");
     },
     [](const std::string& d) {
       auto t = mti::test::OpenTable(d + "/t.mti");
       mti::test::AppendRow(*t, "Added", 77, std::string(500, 'm'));
     },
     [](const std::string& d) { (void)mti::test::Rows(d + "/t.mti"); },
     [](const std::string& d) {
       auto t = mti::test::OpenTable(d + "/t.mti");
       mti::test::AppendRow(*t, "Written", 78);
     }},
};

// Lets gtest print a unit by its name in failure messages.
void PrintTo(const TUnitKind& u, std::ostream* os) { *os << u.name; }

// The journal being planted: its newest header, re-encoded on Save.
struct TJournalEdit {
  std::string path;
  Bytes bytes;
  int slot = 0;
  TJournalHeader header;

  explicit TJournalEdit(const std::string& p) : path(p), bytes(test::ReadFileBytes(p)) {
    // Of the two header slots, keeps the one that decodes with the highest sequence and remembers
    // its slot, so edits replace the newest header; a slot past the file's end is skipped and a
    // short last slot is decoded from the bytes present.
    std::optional<TJournalHeader> best;
    for (int k = 0; k < 2; ++k) {
      const size_t at = static_cast<size_t>(k * kHeaderSlotSize);
      if (bytes.size() <= at) continue;
      auto h = TJournalHeader::Decode(std::span<const uint8_t>(bytes).subspan(
          at, std::min<size_t>(static_cast<size_t>(kHeaderSlotSize), bytes.size() - at)));
      if (h && (!best || h->sequence > best->sequence)) best = h, slot = k;
    }
    // With no decodable header the test fails here and header stays default-constructed.
    EXPECT_TRUE(best) << "no header in " << p;
    if (best) header = *best;
  }
  // Appends a record (counted by the header).
  void AddRecord(uint16_t file, int64_t offset, const std::string& data) {
    Bytes rec;
    EncodeRecord(header.nonce, file, offset, Bytes(data.begin(), data.end()), rec);
    // Cutting the bytes back to recordsEnd first drops anything past the record area, so the new
    // record, encoded with the header's nonce, follows the last counted one.
    bytes.resize(static_cast<size_t>(header.recordsEnd));
    bytes.insert(bytes.end(), rec.begin(), rec.end());
    // recordsEnd and recordCount grow together so the saved header covers the new record.
    header.recordsEnd += static_cast<int64_t>(rec.size());
    ++header.recordCount;
  }
  void Save() {
    const Bytes h = header.Encode();
    ASSERT_FALSE(h.empty());
    const size_t at = static_cast<size_t>(slot * kHeaderSlotSize);
    if (bytes.size() < at + h.size()) bytes.resize(at + h.size());
    // Clears the first half of the slot before copying, so a shorter encoding leaves none of the
    // old header's tail in that half.
    std::fill(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at) + kHeaderSlotSize / 2, 0);
    std::copy(h.begin(), h.end(), bytes.begin() + static_cast<long>(at));
    // Removing first means the write makes a new file at the path instead of writing through
    // whatever was there.
    fs::remove(path);
    test::WriteFileBytes(path, bytes);
  }
};

TFileIdentity IdentityOf(const std::string& path) {
  TFileIdentity id;
  int fd = PosixFs().Open(path, O_RDONLY);
  EXPECT_GE(fd, 0) << path;
  PosixFs().Identify(fd, &id);
  PosixFs().Close(fd);
  return id;
}

// What a row expects of recovery: a refusal naming the journal, an open
// that fails before recovery looks (the unit cannot be opened at all), or a
// journal that needs nothing.
enum class TExpect { kRefused, kFails, kNeedsNothing };

struct TCase {
  const char* what;
  // kFails accepts an error that does not name the journal, since the open stops before recovery
  // reads it.
  TExpect expect;
  // Plants the row's thing; d: the unit's folder, out: the folder beside it.
  std::function<void(const TUnitKind&, const std::string& d, const std::string& out)> plant;
};

// A super-journal name inside the unit's folder, used by the cases that plant one.
const std::string kSuper = "gl-0123456789abcdef.super-journal";

void EditJournal(const TUnitKind& u, const std::string& d, const std::function<void(TJournalEdit&)>& f) {
  // Decodes the newest header, lets f change it or append records, then re-encodes it into the
  // same slot.
  TJournalEdit e(d + "/" + u.journal);
  f(e);
  e.Save();
}

const TCase kCases[] = {
    {"a file named ../outside/victim, with its identity, and bytes for it", TExpect::kRefused,
     [](const TUnitKind& u, const std::string& d, const std::string& out) {
       EditJournal(u, d, [&](TJournalEdit& e) {
         // Everything but the name matches the victim, identity and lengths included, so only the
         // path check stands between recovery and the record for offset 0 of the victim.
         auto& f = e.header.files[0];
         f.name = "../outside/victim";
         f.identity = IdentityOf(out + "/victim");
         f.originalLength = f.lowLength = f.highLength = static_cast<int64_t>(fs::file_size(out + "/victim"));
         e.AddRecord(0, 0, "PWNED");
       });
     }},
    {"a file named ../outside/victim that the change created", TExpect::kRefused,
     [](const TUnitKind& u, const std::string& d, const std::string& out) {
       EditJournal(u, d, [&](TJournalEdit& e) {
         // Appends a second file entry for the victim instead of renaming the first, so the
         // database's own entry stays genuine.
         e.header.files.push_back({"../outside/victim", false, false, true, IdentityOf(out + "/victim"), 0, 0, 0});
       });
     }},
    {"a file named by an absolute path", TExpect::kRefused,
     [](const TUnitKind& u, const std::string& d, const std::string& out) {
       EditJournal(u, d, [&](TJournalEdit& e) { e.header.files[0].name = out + "/victim"; });
     }},
    {"a file name with a NUL", TExpect::kRefused,
     [](const TUnitKind& u, const std::string& d, const std::string&) {
       // The name is the database's followed by a NUL and 'x'; code comparing it as a C string
       // would see just the database name.
       EditJournal(u, d, [&](TJournalEdit& e) { e.header.files[0].name = u.database + std::string("\0x", 2); });
     }},
    {"an empty file name", TExpect::kRefused,
     [](const TUnitKind& u, const std::string& d, const std::string&) {
       EditJournal(u, d, [&](TJournalEdit& e) { e.header.files[0].name = ""; });
     }},
    {"a file of the folder that is not the unit's, with its identity", TExpect::kRefused,
     [](const TUnitKind& u, const std::string& d, const std::string&) {
       // The entry's name and identity are both real, so only its not being one of the unit's
       // files can reject it.
       test::WriteFileBytes(d + "/notes.txt", Bytes(300, 'n'));
       EditJournal(u, d, [&](TJournalEdit& e) {
         e.header.files.push_back({"notes.txt", false, false, true, IdentityOf(d + "/notes.txt"), 0, 0, 0});
       });
     }},
    {"a super-journal named ../outside/victim", TExpect::kRefused,
     [](const TUnitKind& u, const std::string& d, const std::string&) {
       EditJournal(u, d, [&](TJournalEdit& e) { e.header.superJournal = "../outside/victim"; });
     }},
    {"a forged super-journal naming a member outside", TExpect::kRefused,
     [](const TUnitKind& u, const std::string& d, const std::string& out) {
       // The outside copy is a genuine journal, so the member must be refused for where it lies,
       // not for what it holds.
       test::WriteFileBytes(out + "/x-journal", test::ReadFileBytes(d + "/" + u.journal));
       std::vector<TSuperJournalMember> m{{u.journal, TJournalLock::kOwn, ""}, {"../outside/x-journal", TJournalLock::kOwn, ""}};
       test::WriteFileBytes(d + "/" + kSuper, EncodeSuperJournal(m));
       EditJournal(u, d, [&](TJournalEdit& e) { e.header.superJournal = kSuper; });
     }},
    {"a super-journal that is a FIFO", TExpect::kRefused,
     [](const TUnitKind& u, const std::string& d, const std::string&) {
       // Opening a FIFO for reading blocks until a writer appears, so a recovery that read this
       // super-journal would hang.
       ASSERT_EQ(::mkfifo((d + "/" + kSuper).c_str(), 0644), 0);
       EditJournal(u, d, [&](TJournalEdit& e) { e.header.superJournal = kSuper; });
     }},
    {"a journal that is a link to a file outside", TExpect::kRefused,
     [](const TUnitKind& u, const std::string& d, const std::string&) {
       fs::remove(d + "/" + u.journal);
       // Relative to the unit's folder, ../outside/victim is the victim file in the sibling
       // folder.
       fs::create_symlink("../outside/victim", d + "/" + u.journal);
     }},
    {"a journal that is a dangling link", TExpect::kRefused,
     [](const TUnitKind& u, const std::string& d, const std::string&) {
       fs::remove(d + "/" + u.journal);
       // The target does not exist; following the link to create the journal would make a file
       // outside, which the outside snapshot catches.
       fs::create_symlink("../outside/made", d + "/" + u.journal);
     }},
    {"a journal that is a FIFO", TExpect::kRefused,
     [](const TUnitKind& u, const std::string& d, const std::string&) {
       fs::remove(d + "/" + u.journal);
       ASSERT_EQ(::mkfifo((d + "/" + u.journal).c_str(), 0644), 0);
     }},
    {"the database file as a FIFO", TExpect::kFails,
     [](const TUnitKind& u, const std::string& d, const std::string&) {
       // Replacing the database file rather than the journal makes the unit unopenable, hence
       // kFails.
       fs::remove(d + "/" + u.database);
       ASSERT_EQ(::mkfifo((d + "/" + u.database).c_str(), 0644), 0);
     }},
    {"the database as created by the change, identity unknown", TExpect::kRefused,
     [](const TUnitKind& u, const std::string& d, const std::string&) {
       EditJournal(u, d, [&](TJournalEdit& e) {
         // Marks the database's entry as a file the change created, with no known identity, so
         // recovery has nothing to match the file against.
         for (auto& f : e.header.files)
           if (f.name == u.database) f.existed = false, f.known = false, f.identity = {};
       });
     }},
    {"the database replaced by a copy of itself", TExpect::kRefused,
     [](const TUnitKind& u, const std::string& d, const std::string&) {
       // copy_file plus rename keeps the bytes but gives the database a new file identity, which
       // must not match the journal's.
       fs::copy_file(d + "/" + u.database, d + "/copy");
       fs::rename(d + "/copy", d + "/" + u.database);
     }},
    {"a record far past the file's length", TExpect::kRefused,
     [](const TUnitKind& u, const std::string& d, const std::string&) {
       // An offset of 2^62 lies far beyond any real file length.
       EditJournal(u, d, [&](TJournalEdit& e) { e.AddRecord(0, int64_t{1} << 62, "far"); });
     }},
    {"a record just past the file's original length", TExpect::kRefused,
     [](const TUnitKind& u, const std::string& d, const std::string&) {
       // Offset originalLength is the first byte past the file as it was before the change.
       EditJournal(u, d, [&](TJournalEdit& e) { e.AddRecord(0, e.header.files[0].originalLength, "past"); });
     }},
    {"records cut short", TExpect::kRefused,
     [](const TUnitKind& u, const std::string& d, const std::string&) {
       const std::string j = d + "/" + u.journal;
       // Dropping the last 7 bytes leaves the final record incomplete.
       fs::resize_file(j, fs::file_size(j) - 7);
     }},
    {"a record zeroed", TExpect::kRefused,
     [](const TUnitKind& u, const std::string& d, const std::string&) {
       const std::string j = d + "/" + u.journal;
       Bytes b = test::ReadFileBytes(j);
       // Zeroes the first 40 bytes of the record area, the start of the first record.
       std::fill(b.begin() + kRecordsStart, b.begin() + kRecordsStart + 40, 0);
       test::WriteFileBytes(j, b);
     }},
    {"a record's bit flipped", TExpect::kRefused,
     [](const TUnitKind& u, const std::string& d, const std::string&) {
       const std::string j = d + "/" + u.journal;
       Bytes b = test::ReadFileBytes(j);
       // Flips one bit three bytes past the first record's header, inside its data.
       b[static_cast<size_t>(kRecordsStart) + kRecordHeaderSize + 3] ^= 0x10;
       test::WriteFileBytes(j, b);
     }},
    {"a huge record count", TExpect::kRefused,
     [](const TUnitKind& u, const std::string& d, const std::string&) {
       // This and the next two edits go through Save, so the header is re-encoded and well-formed
       // while its count, area or lengths are implausible.
       EditJournal(u, d, [&](TJournalEdit& e) { e.header.recordCount = 0xFFFFFFFFu; });
     }},
    {"a huge record area", TExpect::kRefused,
     [](const TUnitKind& u, const std::string& d, const std::string&) {
       EditJournal(u, d, [&](TJournalEdit& e) { e.header.recordsEnd = int64_t{1} << 62; });
     }},
    {"huge lengths", TExpect::kRefused,
     [](const TUnitKind& u, const std::string& d, const std::string&) {
       EditJournal(u, d, [&](TJournalEdit& e) { e.header.files[0].highLength = int64_t{1} << 62; });
     }},
    {"the header's bit flipped", TExpect::kRefused,
     [](const TUnitKind& u, const std::string& d, const std::string&) {
       TJournalEdit e(d + "/" + u.journal);
       // Written straight back without Save, so the header is not re-encoded over the flipped bit.
       e.bytes[static_cast<size_t>(e.slot * kHeaderSlotSize) + 20] ^= 0x01;
       test::WriteFileBytes(e.path, e.bytes);
     }},
    {"a journal of the previous format", TExpect::kRefused,
     [](const TUnitKind& u, const std::string& d, const std::string&) {
       TJournalEdit e(d + "/" + u.journal);
       // Changes one byte of the newest header in place, again without re-encoding.
       e.bytes[static_cast<size_t>(e.slot * kHeaderSlotSize) + 7] = '1';
       test::WriteFileBytes(e.path, e.bytes);
     }},
    {"the header cut off", TExpect::kNeedsNothing,
     [](const TUnitKind& u, const std::string& d, const std::string&) { fs::resize_file(d + "/" + u.journal, 100); }},
};

class HostileJournal : public ::testing::TestWithParam<TUnitKind> {
 protected:
  void SetUp() override {
    const TUnitKind& u = GetParam();
    fs::create_directories(Dir());
    fs::create_directories(Out());
    // make runs on the plain file layer; only the change is counted and later cut.
    u.make(Dir());
    before_ = Snapshot(Dir());
    uint64_t writes = 0;
    {
      test::TFaultFs faults;
      SetFs(&faults);
      u.change(Dir());
      // The change's write-call count is the upper bound for where to stop it.
      writes = faults.WriteCalls();
    }
    // The latest stop of the change that leaves its journal hot.
    for (stop_ = writes; stop_ > 0; --stop_)
      if (StopChange()) break;
    // The search tries stop_ = writes, writes - 1, ... down to 1; with 50 write calls the first of
    // 50, 49, ... that leaves a hot journal is kept, and reaching 0 means none did.
    ASSERT_GT(stop_, 0u);
  }
  // unit and outside are siblings under root_, so ../outside seen from the unit's folder resolves
  // into Out().
  std::string Dir() const { return root_.file("unit"); }
  std::string Out() const { return root_.file("outside"); }
  // The files as they were before the change, written in place (a file
  // keeps its identity), and the change stopped at write call stop_.
  bool StopChange() {
    // Restoring in place first makes every call replay the same change from the same files.
    Restore(before_);
    {
      test::TFaultFs faults;
      SetFs(&faults);
      faults.StopAt(stop_);
      // The stop makes the change fail part way; its error is expected and dropped.
      ErrorOf([&] { GetParam().change(Dir()); });
      faults.Restart();
    }
    // Closes what the interrupted change left open before the journal is inspected.
    CloseEdb();
    // Both are needed: a hot journal with unchanged files leaves nothing to roll back, and changed
    // files without a hot journal leave nothing for recovery to act on.
    return InspectJournal(Dir() + "/" + GetParam().journal) == TJournalState::kHot && Snapshot(Dir()) != before_;
  }
  void Restore(const Files& files) {
    // Removes anything not in the snapshot and anything that is not a regular file, judged by
    // symlink_status so a planted link is removed rather than followed; then rewrites the
    // snapshot's bytes in place, keeping each surviving file's identity.
    for (const auto& e : fs::directory_iterator(Dir()))
      if (!files.count(e.path().filename().string()) || !fs::is_regular_file(fs::symlink_status(e.path())))
        fs::remove_all(e.path());
    for (const auto& [name, bytes] : files) test::WriteFileBytes(Dir() + "/" + name, bytes);
  }
  // The unit's own files (not journals, not what a row planted).
  static Files UnitFiles(const Files& all, const std::string& journal) {
    Files out;
    // Keeps only names IsUnitFileName accepts for this journal, so planted files and journals stay
    // out of the comparisons.
    for (const auto& [name, bytes] : all)
      if (IsUnitFileName(journal, name)) out[name] = bytes;
    return out;
  }

  test::TempDir root_;
  Files before_;
  uint64_t stop_ = 0;
};

TEST_P(HostileJournal, RecoveryStaysInTheFolderAndAppliesOnlyWholeJournalsOfItsFiles) {
  const TUnitKind& u = GetParam();
  for (const TCase& c : kCases) {
    for (const bool writing : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (writing ? ", writing open" : ", read-only open"));
      // Each case and mode starts from a fresh hot journal, since the previous open may have
      // changed the folder.
      ASSERT_TRUE(StopChange());
      fs::remove_all(Out());
      fs::create_directories(Out());
      // A fresh 64-byte victim outside, which several cases point the journal at.
      test::WriteFileBytes(Out() + "/victim", Bytes(64, 'v'));
      c.plant(u, Dir(), Out());
      // An ASSERT inside plant only ends the lambda, so the fatal failure is checked here to stop
      // the test.
      if (HasFatalFailure()) return;
      // outside is compared after the open; planted is the unit's state a refusal must leave
      // unchanged.
      const Files outside = Snapshot(Out()), planted = Snapshot(Dir());
      std::vector<std::string> escapes;
      std::string error;
      {
        // The confined layer reports each step outside Dir() through this callback, and every
        // report fails the test below.
        test::TConfinedFs confined(Dir(), [&](const std::string& e) { escapes.push_back(e); });
        error = ErrorOf([&] { writing ? u.write(Dir()) : u.read(Dir()); });
      }
      CloseEdb();
      for (const auto& e : escapes) ADD_FAILURE() << "left the folder: " << e;
      EXPECT_EQ(Snapshot(Out()), outside) << "something outside the folder changed";
      if (c.expect != TExpect::kNeedsNothing) {
        // kRefused always needs the journal and the tool named; kFails needs them only when its
        // error mentions the journal, since the open may fail before recovery runs.
        if (c.expect == TExpect::kRefused || error.find(u.journal) != std::string::npos) {
          EXPECT_NE(error.find(u.journal), std::string::npos) << error;
          EXPECT_NE(error.find("gltool journal"), std::string::npos) << error;
        }
        // Either way the open must fail, and the unit's own files must match what was planted byte
        // for byte.
        EXPECT_NE(error, "");
        EXPECT_EQ(UnitFiles(Snapshot(Dir()), u.journal), UnitFiles(planted, u.journal))
            << "the unit's files changed: " << error;
      } else {
        // A journal that needs nothing must not send the user to gltool journal, though the open
        // may still fail for another reason.
        EXPECT_EQ(error.find("gltool journal"), std::string::npos) << error;
      }
    }
  }
}

// The genuine journal, untouched, is rolled back by either open.
TEST_P(HostileJournal, TheGenuineJournalIsRolledBack) {
  const TUnitKind& u = GetParam();
  for (const bool writing : {false, true}) {
    ASSERT_TRUE(StopChange());
    const Files torn = UnitFiles(Snapshot(Dir()), u.journal);
    std::vector<std::string> escapes;
    {
      test::TConfinedFs confined(Dir(), [&](const std::string& e) { escapes.push_back(e); });
      // The genuine journal must be handled with no error and no step outside the folder.
      EXPECT_EQ(ErrorOf([&] { writing ? u.write(Dir()) : u.read(Dir()); }), "");
    }
    CloseEdb();
    EXPECT_TRUE(escapes.empty());
    // For the read-only open, the unit's files must differ from the torn state, showing the
    // rollback rewrote them.
    if (!writing) {
      EXPECT_NE(UnitFiles(Snapshot(Dir()), u.journal), torn);
    }
    // Either open must leave the journal no longer hot.
    EXPECT_NE(InspectJournal(Dir() + "/" + u.journal), TJournalState::kHot);
  }
}

// gtest names allow only letters, digits and underscores: ".mti table" becomes mti, "container" is
// cut to contai and "folder database table" to folder.
INSTANTIATE_TEST_SUITE_P(Units, HostileJournal, ::testing::ValuesIn(kUnits),
                         [](const auto& info) { return std::string(info.param.name).substr(0, 1) == "."
                                                           ? std::string("mti")
                                                           : std::string(info.param.name).substr(0, 6); });

}  // namespace
}  // namespace gl::journal
