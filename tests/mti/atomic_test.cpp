// Changes of .mti tables as transactions of the rollback journal: a writer
// killed half way is rolled back by the next open (a read-only one too, when
// it may write; otherwise it refuses), failed writes and syncs raise and
// leave the table as before, batches commit several changes as one, and the
// cost of one Post in syncs and journal bytes.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>

#include "support/forwarding_fs.h"
#include "journal/batch.h"
#include "journal/journal.h"
#include "journal/journal_format.h"
#include "mti/engine.h"
#include "mti/errors.h"
#include "mti/table_check.h"
#include "mti_fixture.h"

namespace gl::mti::test {
namespace {

namespace fs = std::filesystem;
using gl::test::TForwardingFs;
using gl::test::ReadFileBytes;
using gl::test::TempDir;

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// Every file of the folder with its bytes.
std::map<std::string, std::vector<uint8_t>> Snapshot(const fs::path& dir) {
  std::map<std::string, std::vector<uint8_t>> out;
  for (const auto& e : fs::directory_iterator(dir)) out[e.path().filename().string()] = ReadFileBytes(e.path());
  return out;
}

void ExpectSound(const std::string& path) {
  TCheckReport r = CheckTable(path);
  for (const auto& p : r.problems) ADD_FAILURE() << p;
}

// A table of five rows with memos, level 40 (two indexes, memo file).
class AtomicTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.file("News.mti");
    journal_ = journal::JournalPathFor(path_);
    CreateTable(path_, NewsSchema(40));
    auto t = OpenTable(path_);
    for (int i = 0; i < 5; ++i) AppendRow(*t, gl::test::Numbered("T", i), i, std::string(60 + 30 * i, 'a' + i));
    t.reset();
    before_ = Rows(path_);
  }

  // Posts a new row in a child process that dies, as kill -9 would, at its
  // first write to the data file: the journal holds the originals, the files
  // are half written.
  void KilledInAPost() {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      struct TDie : TForwardingFs {
        int64_t PWrite(int fd, const void* b, size_t n, int64_t off) override {
          if (EndsWith(PathOf(fd), ".MTD")) ::_exit(0);
          return TForwardingFs::PWrite(fd, b, n, off);
        }
      } die;
      auto t = OpenTable(path_);
      AppendRow(*t, "New", 99, std::string(300, 'n'));
      ::_exit(1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child did not die in the write";
    ASSERT_EQ(journal::InspectJournal(journal_), journal::TJournalState::kHot);
  }

  TempDir dir_;
  std::string path_, journal_;
  std::vector<std::string> before_;
};

TEST_F(AtomicTest, ReadOnlyOpenRollsBackAHotJournalWhenItMayWriteAndRefusesOtherwise) {
  KilledInAPost();
  // The check names the journal and changes nothing.
  const auto torn = Snapshot(dir_.path());
  TCheckReport r = CheckTable(path_);
  ASSERT_FALSE(r.problems.empty());
  EXPECT_NE(r.problems[0].find(journal_), std::string::npos) << r.problems[0];
  EXPECT_EQ(Snapshot(dir_.path()), torn);
  {
    // A reader that may not write the files refuses and names the journal.
    struct TNoWrites : TForwardingFs {
      int Open(const std::string& path, int flags, unsigned mode) override {
        if ((flags & O_ACCMODE) != O_RDONLY) return -EACCES;
        return TForwardingFs::Open(path, flags, mode);
      }
      int OpenAt(int dirFd, const std::string& name, int flags, unsigned mode) override {
        if ((flags & O_ACCMODE) != O_RDONLY) return -EACCES;
        return TForwardingFs::OpenAt(dirFd, name, flags, mode);
      }
    } noWrites;
    std::string e = ErrorOf([&] { OpenTable(path_, true); });
    EXPECT_NE(e.find(journal_), std::string::npos) << e;
    EXPECT_NE(e.find(path_), std::string::npos) << e;
  }
  EXPECT_EQ(Snapshot(dir_.path()), torn);
  // One that may write rolls the change back and reads the table as it was.
  EXPECT_EQ(Rows(path_), before_);
  EXPECT_NE(journal::InspectJournal(journal_), journal::TJournalState::kHot);
  ExpectSound(path_);
}

TEST_F(AtomicTest, WritingOpenRollsBackAHotJournalButNotAnotherProgramsLaterWork) {
  KilledInAPost();
  // Another program grew the data file since: its work is kept, the open
  // refuses and names the journal.
  auto mtd = ReadFileBytes(CompanionPath(path_, ".MTD"));
  auto grown = mtd;
  grown.resize(mtd.size() + 100 * static_cast<size_t>(StructureOfSchema(NewsSchema(40)).recordSize), 0);
  gl::test::WriteFileBytes(CompanionPath(path_, ".MTD"), grown);
  std::string e = ErrorOf([&] { OpenTable(path_); });
  EXPECT_NE(e.find(journal_), std::string::npos) << e;
  EXPECT_EQ(journal::InspectJournal(journal_), journal::TJournalState::kRefused);
  // A read-only open and the check say the same, and read nothing torn.
  EXPECT_NE(ErrorOf([&] { OpenTable(path_, true); }).find(journal_), std::string::npos);
  TCheckReport check = CheckTable(path_);
  ASSERT_FALSE(check.problems.empty());
  EXPECT_NE(check.problems[0].find("gltool journal discard " + journal_), std::string::npos) << check.problems[0];
  // Put back as the killed writer left it, the change is rolled back.
  gl::test::WriteFileBytes(CompanionPath(path_, ".MTD"), mtd);
  {
    auto t = OpenTable(path_);
    EXPECT_EQ(t->RecordCount(), 5);
    AppendRow(*t, "After", 7);
  }
  before_.push_back("After|7|");
  std::sort(before_.begin(), before_.end());
  EXPECT_EQ(Rows(path_), before_);
  ExpectSound(path_);
}

// A write or sync that fails raises naming the file and the error; the
// table is as before the Post, refuses further changes until it is opened
// again, and closes without writing.
TEST_F(AtomicTest, AFailedWriteOrSyncRollsThePostBack) {
  struct Case {
    const char* file;  // name suffix of the file that fails
    bool sync;         // its sync fails, not its write
    bool always;       // every call fails, the rollback's too: the next open rolls back
    int err;
    const char* text;
  };
  const Case cases[] = {
      {".MTD", false, true, ENOSPC, "disk full"},
      {".ma1", false, false, ENOSPC, "disk full"},  // after the data file was written
      {".ma1", false, true, ENOSPC, "disk full"},
      {".blb", true, false, EIO, "Input/output error"},
      {"-journal", false, true, ENOSPC, "disk full"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + (c.always ? " always" : " once"));
    auto t = OpenTable(path_);
    // A key violation is found before anything is written: the table goes on.
    t->Append();
    t->FieldByName("Titel").SetAsString("t1");
    EXPECT_THROW(t->Post(), EDuplicateKeyError);
    t->Cancel();
    std::string e;
    {
      struct TFail : TForwardingFs {
        const Case* c;
        int hits = 0;
        bool Hit(int fd) { return EndsWith(PathOf(fd), c->file) && (c->always || hits++ == 0); }
        int64_t PWrite(int fd, const void* b, size_t n, int64_t off) override {
          return !c->sync && Hit(fd) ? -c->err : TForwardingFs::PWrite(fd, b, n, off);
        }
        int Sync(int fd) override { return c->sync && Hit(fd) ? -c->err : TForwardingFs::Sync(fd); }
      } fail;
      fail.c = &c;
      // Descriptors opened before the layer are not known to it: open again.
      t.reset();
      t = OpenTable(path_);
      e = ErrorOf([&] { AppendRow(*t, "Lost", 50, std::string(500, 'l')); });
    }
    EXPECT_NE(e.find(c.text), std::string::npos) << e;
    EXPECT_NE(e.find(c.file), std::string::npos) << e;
    t->Cancel();
    std::string again = ErrorOf([&] { AppendRow(*t, "Later", 51); });
    EXPECT_NE(again.find("close and open it again"), std::string::npos) << again;
    t->Cancel();
    t.reset();
    EXPECT_EQ(Rows(path_), before_);
    ExpectSound(path_);
  }
}

TEST_F(AtomicTest, ABatchCommitsItsChangesAsOneAndKeepsTheTableUntilItEnds) {
  const auto files = Snapshot(dir_.path());
  {
    journal::TBatch batch;
    {
      auto t = OpenTable(path_);
      AppendRow(*t, "B1", 21, "one");
      ASSERT_TRUE(t->Locate("Titel", "T0", 0));
      t->Delete();
    }
    // Closed inside the batch, the table opens again with the batch's
    // changes, once at a time.
    auto t = OpenTable(path_);
    EXPECT_EQ(t->RecordCount(), 5);
    EXPECT_TRUE(t->Locate("Titel", "B1", 0));
    EXPECT_NE(ErrorOf([&] { OpenTable(path_); }), "");
    AppendRow(*t, "B2", 22, std::string(100, 'b'));
    t.reset();
    // Left without Commit: everything is rolled back.
  }
  EXPECT_EQ(Snapshot(dir_.path()), files);
  {
    journal::TBatch batch;
    auto t = OpenTable(path_);
    AppendRow(*t, "B1", 21, "one");
    t.reset();
    t = OpenTable(path_);
    AppendRow(*t, "B2", 22, "two");
    t.reset();
    batch.Commit();
  }
  auto after = before_;
  after.insert(after.begin(), {"B1|21|one", "B2|22|two"});
  EXPECT_EQ(Rows(path_), after);
  EXPECT_FALSE(fs::exists(journal_));
  ExpectSound(path_);
}

// One Post: one sync of the journal to harden it and one to clear it, one
// per table file written, at most one of the folder; the journal holds the
// original bytes of the overwritten ranges and a header for each, nothing of
// the ranges that only grow a file.
TEST_F(AtomicTest, OnePostSyncsEachFileOnceAndJournalsOnlyOverwrittenBytes) {
  struct TLog : TForwardingFs {
    struct TWrite {
      int64_t offset, count;
    };
    std::map<std::string, std::vector<TWrite>> writes;
    std::map<std::string, int> syncs;
    int dirSyncs = 0;
    int64_t PWrite(int fd, const void* b, size_t n, int64_t off) override {
      writes[PathOf(fd)].push_back({off, static_cast<int64_t>(n)});
      return TForwardingFs::PWrite(fd, b, n, off);
    }
    int Sync(int fd) override {
      ++syncs[PathOf(fd)];
      return TForwardingFs::Sync(fd);
    }
    int SyncDir(const std::string& dir) override {
      ++dirSyncs;
      return TForwardingFs::SyncDir(dir);
    }
  };
  struct Case {
    const char* name;
    bool fillSlots;  // first, Posts until no free slot is left
    std::function<void(TMiniTable&)> post;
  };
  const Case cases[] = {
      {"append into a free slot", false, [](TMiniTable& t) { AppendRow(t, "N1", 31, std::string(100, 'x')); }},
      {"append that grows the data file", true, [](TMiniTable& t) { AppendRow(t, "Grow", 60); }},
      {"edit of a memo in place", false,
       [](TMiniTable& t) {
         ASSERT_TRUE(t.Locate("Titel", "T2", 0));
         t.Edit();
         t.FieldByName("Text").SetAsString(std::string(80, 'e'));
         t.Post();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TLog log;
    auto t = OpenTable(path_);
    for (int i = 0; c.fillSlots && !t->Engine()->FreeSlots().empty(); ++i) AppendRow(*t, gl::test::Numbered("F", i), 70 + i);
    std::map<std::string, int64_t> lengths;
    for (const auto& e : fs::directory_iterator(dir_.path())) lengths[e.path().string()] = fs::file_size(e.path());
    log.writes.clear();
    log.syncs.clear();
    log.dirSyncs = 0;
    c.post(*t);
    int64_t overwritten = 0, runs = 0, records = 0, headers = 0;
    for (const auto& [path, writes] : log.writes) {
      if (path == journal_) {
        for (const auto& w : writes) (w.offset >= journal::kRecordsStart ? records : headers) += w.count;
        continue;
      }
      EXPECT_EQ(log.syncs[path], 1) << path;
      const int64_t original = lengths[path];
      int64_t here = 0;
      for (const auto& w : writes) {
        if (w.offset >= original) continue;
        here += std::min(w.offset + w.count, original) - w.offset;
        ++runs;
      }
      if (c.fillSlots && EndsWith(path, ".MTD")) {
        EXPECT_EQ(here, 0) << "the data file only grew";
      }
      overwritten += here;
    }
    for (const auto& [path, n] : log.syncs)
      if (path != journal_) {
        EXPECT_TRUE(log.writes.count(path)) << path << " synced but not written";
      }
    EXPECT_EQ(log.syncs[journal_], 2);
    EXPECT_LE(log.dirSyncs, 1);
    EXPECT_GT(overwritten, 0);
    EXPECT_LE(records, overwritten + runs * static_cast<int64_t>(journal::kRecordHeaderSize));
    EXPECT_LE(headers, journal::kHeaderSlotSize);
    t.reset();
  }
  ExpectSound(path_);
}

}  // namespace
}  // namespace gl::mti::test
