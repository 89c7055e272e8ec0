// gltool edb commands over the rollback journal, in-process on a fault-
// injecting file system: a put, an import, an update and a delete are one
// commit each (a kill at
// any write call, a power cut before any sync, or a failed call leaves the
// old content or the new, and a failure is never reported as success), a put
// that does not fit says "disk full", check and check-table report a hot
// journal without changing anything, and rm removes an entry whose map is
// damaged.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

#include "../edb/tables/cursor_fixture.h"
#include "dataset/coding.h"
#include "edb/container/container_check.h"
#include "edb/container/container_fs.h"
#include "journal/journal.h"
#include "support/fault_fs.h"
#include "support/test_support.h"
#include "tools/edb_command.h"
#include "tools/journal_command.h"

namespace gl::edb::test {
namespace {

namespace fs = std::filesystem;
using gl::test::PseudoRandomBytes;
using gl::test::TFaultFs;

struct ToolRun {
  int rc = -1;
  std::string out, err;
};

// The error output of the last run, and of the last run a sweep made.
std::string gLastErr, gOpErr;

ToolRun Run(const tool::Command& command, const std::vector<std::string>& args) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  ToolRun r;
  r.rc = command.run(args);
  r.out = testing::internal::GetCapturedStdout();
  r.err = testing::internal::GetCapturedStderr();
  return r;
}

ToolRun Edb(const std::vector<std::string>& args) {
  ToolRun r = Run(tool::kEdbCommand, args);
  gLastErr = r.err;
  return r;
}

ToolRun Journal(const std::vector<std::string>& args) { return Run(tool::kJournalCommand, args); }

// The run failed after its commit point: the change was made, but the disk
// did not confirm it durable.
bool MadeButUnconfirmed(std::optional<int> rc) { return rc && *rc != 0 && gOpErr.find("was made") != std::string::npos; }

std::vector<uint8_t> Content(const std::string& container, const std::string& name) {
  TContainerFileSystem cfs(container, 0x40, false, "", 4096, 8);
  int h = cfs.FileOpen(name, 0x40);
  if (h < 0) return {};
  std::vector<uint8_t> out(static_cast<size_t>(cfs.FileSize(h)));
  EXPECT_EQ(cfs.FileRead(h, out.data(), static_cast<int64_t>(out.size())), static_cast<int64_t>(out.size()));
  cfs.FileClose(h);
  return out;
}

// Every problem of a container's check; none is expected, not even a leak.
std::string Problems(const std::string& container, const std::string& password = "") {
  std::string all;
  for (const auto& p : CheckContainerFile(container, password).problems) all += p + "\n";
  return all;
}

// The fixture files of a sweep: written again before every run.
class Snapshot {
 public:
  void Take(const std::vector<std::string>& files) {
    files_.clear();
    for (const auto& f : files) files_.emplace_back(f, gl::test::ReadFileBytes(f));
  }
  void Restore() const {
    for (const auto& [f, bytes] : files_) {
      std::error_code ec;
      fs::remove(journal::JournalPathFor(f), ec);
      gl::test::WriteFileBytes(f, bytes);
    }
  }

 private:
  std::vector<std::pair<std::string, std::vector<uint8_t>>> files_;
};

// Runs `op` on the fixture once undisturbed and then once per stop: a kill
// at every write call k, a power cut at every sync call k (keeping a seeded
// part of the unsynced writes), a failure of every write call k with ENOSPC
// and of every sync call k with EIO. `verify` sees the files after the restart (recovery runs when they
// are opened), with the exit status of the run, or nullopt after a kill or a
// power cut, where the process ended before it could report anything.
void Sweep(const Snapshot& fixture, const std::function<int()>& op,
           const std::function<void(const std::string& where, std::optional<int> rc)>& verify) {
  uint64_t writes = 0, syncs = 0;
  {
    fixture.Restore();
    TFaultFs faults;
    journal::SetFs(&faults);
    const int rc = op();
    writes = faults.WriteCalls();
    syncs = faults.SyncCalls();
    journal::SetFs(nullptr);
    verify("undisturbed", rc);
  }
  ASSERT_GT(writes, 3u);
  ASSERT_GT(syncs, 1u);
  struct Plan {
    const char* kind;
    uint64_t calls;
    std::function<void(TFaultFs&, uint64_t)> arm;
    std::function<void(TFaultFs&, uint64_t)> restart;
    bool reports;  // the run lives on to report its result
  };
  const Plan plans[] = {
      {"kill at write call", writes, [](TFaultFs& f, uint64_t k) { f.StopAt(k); },
       [](TFaultFs& f, uint64_t) { f.Restart(); }, false},
      {"power cut at sync call", syncs, [](TFaultFs& f, uint64_t k) { f.StopAtSync(k); },
       [](TFaultFs& f, uint64_t k) { f.PowerCut(k); }, false},
      {"ENOSPC at write call", writes, [](TFaultFs& f, uint64_t k) { f.FailAt(k, ENOSPC); },
       [](TFaultFs& f, uint64_t) { f.Restart(); }, true},
      {"EIO at sync call", syncs, [](TFaultFs& f, uint64_t k) { f.FailSyncAt(k, EIO); },
       [](TFaultFs& f, uint64_t) { f.Restart(); }, true},
  };
  for (const Plan& plan : plans) {
    for (uint64_t k = 1; k <= plan.calls; ++k) {
      fixture.Restore();
      TFaultFs faults;
      journal::SetFs(&faults);
      plan.arm(faults, k);
      const int rc = op();
      gOpErr = gLastErr;
      plan.restart(faults, k);
      journal::SetFs(nullptr);
      verify(std::string(plan.kind) + " " + std::to_string(k) + " of " + std::to_string(plan.calls),
             plan.reports ? std::optional<int>(rc) : std::nullopt);
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

// Runs `op` (a put that commits) stopped as late as possible with the journal
// `journal` still hot: everything written but the commit.
void KillBeforeTheCommit(const Snapshot& fixture, const std::string& journal, const std::function<void()>& op) {
  uint64_t writes = 0;
  {
    fixture.Restore();
    TFaultFs faults;
    journal::SetFs(&faults);
    op();
    writes = faults.WriteCalls();
  }
  for (uint64_t k = writes; k > 0; --k) {
    fixture.Restore();
    TFaultFs faults;
    journal::SetFs(&faults);
    faults.StopAt(k);
    op();
    faults.Restart();
    journal::SetFs(nullptr);
    if (journal::InspectJournal(journal) == journal::TJournalState::kHot) return;
  }
  ADD_FAILURE() << "no stop leaves " << journal << " hot";
}

class EdbJournal : public CursorFixture {
 protected:
  void SetUp() override {
    CursorFixture::SetUp();
    ::setenv("GL_TEST_EDB_PASSWORD", kTestPassword, 1);
  }
  std::string File(const std::string& name) const { return folder.Path() + "/" + name; }
  std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
    gl::test::WriteFileBytes(File(name), bytes);
    return File(name);
  }
  // A plain container with "x" (old content, several pages) and "keep".
  std::string PlainContainer() {
    const std::string c = File("plain.edb");
    TContainerFileSystem cfs(c, kOpenModeCreate, false, "", 4096, 8);
    for (auto [name, bytes] : {std::pair{"x", PseudoRandomBytes(90000, 1)}, std::pair{"keep", PseudoRandomBytes(5000, 2)}}) {
      int h = cfs.FileOpen(name, kOpenModeCreate);
      EXPECT_EQ(cfs.FileWrite(h, bytes.data(), static_cast<int64_t>(bytes.size())), static_cast<int64_t>(bytes.size()));
      cfs.FileClose(h);
    }
    return c;
  }
  std::vector<std::string> Pw(std::vector<std::string> args) const {
    args.insert(args.end(), {"--password-env", "GL_TEST_EDB_PASSWORD"});
    return args;
  }
  std::string Dump() {
    ToolRun r = Edb(Pw({"dump", ContainerPath(), "items", "--format", "json"}));
    EXPECT_EQ(r.rc, 0) << r.err;
    return r.out;
  }
  void CloseEngine() {
    db->Close();
    edbDefaultSession().SetActive(false);
    TPFSManager::Instance().CloseAll();
  }
};

// A put of a file written in chunks (three of them here) over an existing
// one: after any stop the container holds the old file or the new one, with
// its other files and its check sound; a run that reported success has put
// the new one, a run that failed has left the old one.
TEST_F(EdbJournal, PutIsOneCommit) {
  const std::string c = PlainContainer();
  const auto before = Content(c, "x"), keep = Content(c, "keep");
  const auto after = PseudoRandomBytes(150000, 9);
  const std::string in = Write("in.bin", after);
  Snapshot fixture;
  fixture.Take({c});
  int oldSeen = 0, newSeen = 0, unconfirmed = 0;
  Sweep(
      fixture, [&] { return Edb({"put", c, "x", in}).rc; },
      [&](const std::string& where, std::optional<int> rc) {
        SCOPED_TRACE(where);
        const auto now = Content(c, "x");
        ASSERT_TRUE(now == before || now == after) << "x has " << now.size() << " bytes";
        if (rc == 0 || MadeButUnconfirmed(rc)) {
          ASSERT_TRUE(now == after) << "success reported, but the old file is there";
        } else if (rc) {
          ASSERT_TRUE(now == before) << "failure reported, but the new file is there: " << gOpErr;
        }
        (now == before ? oldSeen : newSeen)++;
        unconfirmed += MadeButUnconfirmed(rc);
        EXPECT_EQ(Content(c, "keep"), keep);
        EXPECT_EQ(Problems(c), "");
        EXPECT_NE(journal::InspectJournal(journal::JournalPathFor(c)), journal::TJournalState::kHot);
      });
  EXPECT_GT(oldSeen, 0);
  EXPECT_GT(newSeen, 1);
  EXPECT_GT(unconfirmed, 0);
}

// The commands that change records are one commit each: after any stop the
// table holds the rows of before or those of after, as a run that reported
// success or failure says.
TEST_F(EdbJournal, ImportUpdateAndDeleteAreOneCommitEach) {
  CreateTable("items", ItemFields(), {{"ByTitel", "Titel", "", "", ixCaseInsensitive}});
  {
    auto t = OpenTable("items");
    AppendItem(*t, "old one", 1, "a memo in the BLOB file");
    AppendItem(*t, "old two", 2);
    AppendItem(*t, "old three", 3, "another memo");
  }
  CloseEngine();
  const std::string records = File("r.json");
  std::ofstream(records) << R"([{"Titel": "a", "Num": 1, "Text": "long text to go into the BLOB file"},
                               {"Titel": "b", "Num": 2}, {"Titel": "c", "Num": 3}])";
  const std::vector<std::vector<std::string>> commands = {
      {"import", ContainerPath(), "items", records},
      {"update", ContainerPath(), "items", "--filter", "Num >= 2", "--set", "Text=a new memo", "--set", "Num=-1"},
      {"delete", ContainerPath(), "items", "--filter", "Num <> 2"},
  };
  Snapshot fixture;
  fixture.Take({ContainerPath()});
  for (const auto& args : commands) {
    SCOPED_TRACE(args[0]);
    fixture.Restore();
    const std::string before = Dump();
    ASSERT_EQ(Edb(Pw(args)).rc, 0);
    const std::string after = Dump();
    ASSERT_NE(before, after);
    CloseEngine();
    Sweep(
        fixture,
        [&] {
          const int rc = Edb(Pw(args)).rc;
          CloseEngine();
          return rc;
        },
        [&](const std::string& where, std::optional<int> rc) {
          SCOPED_TRACE(where);
          const std::string now = Dump();
          const ToolRun check = Edb(Pw({"check-table", ContainerPath(), "items"}));
          CloseEngine();
          ASSERT_TRUE(now == before || now == after) << now;
          if (rc == 0 || MadeButUnconfirmed(rc)) {
            ASSERT_EQ(now, after) << "success reported, but nothing changed";
          } else if (rc) {
            ASSERT_EQ(now, before) << "failure reported, but the records changed: " << gOpErr;
          }
          EXPECT_EQ(check.rc, 0) << check.out;
          EXPECT_EQ(Problems(ContainerPath(), kTestPassword), "");
        });
    if (HasFatalFailure()) return;
  }
}

// An import that fails while appending (a key the unique index has already)
// exits 1 and leaves the rows as they were.
TEST_F(EdbJournal, AFailedImportLeavesTheRows) {
  CreateTable("items", ItemFields(), {{"ByTitel", "Titel", "", "", ixUnique}});
  {
    auto t = OpenTable("items");
    AppendItem(*t, "taken", 1);
  }
  CloseEngine();
  const std::string before = Dump();
  const std::string records = File("r.json");
  std::ofstream(records) << R"([{"Titel": "new", "Num": 1}, {"Titel": "taken", "Num": 2}])";
  const ToolRun r = Edb(Pw({"import", ContainerPath(), "items", records}));
  EXPECT_EQ(r.rc, 1);
  EXPECT_NE(r.err.find("record 2"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("nothing imported"), std::string::npos) << r.err;
  EXPECT_EQ(Dump(), before);
  EXPECT_EQ(Edb(Pw({"check-table", ContainerPath(), "items"})).rc, 0);
  // No copy of the container is left beside it or in the temporary folder.
  for (const auto& e : fs::directory_iterator(folder.Path()))
    EXPECT_TRUE(e.path().filename() == "gamelore.edb" || e.path().filename() == "r.json") << e.path();
}

// A put that runs out of disk space at any write from some call on fails
// with "disk full", and the container is as it was.
TEST_F(EdbJournal, APutThatDoesNotFitSaysDiskFull) {
  const std::string c = PlainContainer();
  const auto before = Content(c, "x");
  const std::string in = Write("in.bin", PseudoRandomBytes(150000, 9));
  Snapshot fixture;
  fixture.Take({c});
  uint64_t writes = 0;
  {
    TFaultFs faults;
    journal::SetFs(&faults);
    ASSERT_EQ(Edb({"put", c, "y", in}).rc, 0);
    writes = faults.WriteCalls();
  }
  int diskFull = 0;
  for (uint64_t k = 1; k <= writes; ++k) {
    SCOPED_TRACE("full from write call " + std::to_string(k));
    fixture.Restore();
    ToolRun r;
    {
      TFaultFs faults;
      journal::SetFs(&faults);
      faults.FailFrom(k, ENOSPC);
      r = Edb({"put", c, "y", in});
    }
    if (r.rc == 0) {
      // Only what follows the commit point failed (the empty journal stays).
      EXPECT_EQ(Content(c, "y"), PseudoRandomBytes(150000, 9));
    } else {
      EXPECT_EQ(r.rc, 1);
      EXPECT_NE(r.err.find("disk full"), std::string::npos) << r.err;
      diskFull++;
      EXPECT_TRUE(Content(c, "y").empty());
    }
    EXPECT_EQ(Content(c, "x"), before);
    EXPECT_EQ(Problems(c), "");
  }
  EXPECT_GT(diskFull, 3);
}

// A hot journal: check and check-table say so, naming it, exit 1 and leave
// every byte as it is; the next command that opens the container rolls it
// back, and then check passes.
TEST_F(EdbJournal, ChecksReportAHotJournalAndChangeNothing) {
  CreateTable("items", ItemFields());
  CloseEngine();
  const std::string c = ContainerPath(), j = journal::JournalPathFor(c);
  const std::string in = Write("in.bin", PseudoRandomBytes(150000, 9));
  Snapshot fixture;
  fixture.Take({c});
  KillBeforeTheCommit(fixture, j, [&] { Edb(Pw({"put", c, "x", in})); });
  ASSERT_EQ(journal::InspectJournal(j), journal::TJournalState::kHot);
  const auto bytes = gl::test::ReadFileBytes(c), journalBytes = gl::test::ReadFileBytes(j);
  for (const std::vector<std::string>& args : {std::vector<std::string>{"check", c}, {"check-table", c, "items"}}) {
    SCOPED_TRACE(args[0]);
    const ToolRun r = Edb(Pw(args));
    EXPECT_EQ(r.rc, 1);
    EXPECT_NE(r.out.find("problem: the journal \"" + j + "\" holds an interrupted change"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("not checked"), std::string::npos) << r.out;
    EXPECT_EQ(gl::test::ReadFileBytes(c), bytes);
    EXPECT_EQ(gl::test::ReadFileBytes(j), journalBytes);
  }
  EXPECT_EQ(Edb(Pw({"ls", c})).rc, 0);
  EXPECT_NE(journal::InspectJournal(j), journal::TJournalState::kHot);
  const auto afterLs = gl::test::ReadFileBytes(c);
  const ToolRun r = Edb(Pw({"check", c}));
  EXPECT_EQ(r.rc, 0) << r.out;
  EXPECT_EQ(Edb(Pw({"check-table", c, "items"})).rc, 0);

  // A writer in the middle of a change holds the journal's lock: the check
  // says so and leaves it alone.
  {
    const int fd = ::open(c.c_str(), O_RDWR);
    auto writer = std::make_shared<journal::TJournal>(j, journal::TJournalLock::kOwn);
    writer->Attach(c, fd);
    ::close(fd);
    writer->Protect(0, 0, 4096);
    writer->Harden();
    const ToolRun busy = Edb(Pw({"check", c}));
    EXPECT_EQ(busy.rc, 1);
    EXPECT_NE(busy.out.find("being changed by another program"), std::string::npos) << busy.out;
    EXPECT_EQ(gl::test::ReadFileBytes(c), afterLs);
    writer->Rollback();
  }
  EXPECT_EQ(Edb(Pw({"check", c})).rc, 0);
}

// A folder copied after a crash (a backup, a move to another disk) holds
// other files than the journal was made for: opening and checking the copy
// refuse and name the command that rolls it back once the user confirms the
// files are the journal's, and that command does.
TEST_F(EdbJournal, ACopiedFolderIsRolledBackOnceTheUserConfirmsItsFiles) {
  const std::string c = PlainContainer(), j = journal::JournalPathFor(c);
  const auto before = Content(c, "x");
  const std::string in = Write("in.bin", PseudoRandomBytes(150000, 9));
  Snapshot fixture;
  fixture.Take({c});
  KillBeforeTheCommit(fixture, j, [&] { Edb({"put", c, "x", in}); });
  ASSERT_EQ(journal::InspectJournal(j), journal::TJournalState::kHot);
  const std::string copy = File("copy");
  fs::create_directory(copy);
  fs::copy_file(c, copy + "/plain.edb");
  fs::copy_file(j, copy + "/plain.edb-journal");
  const std::string cc = copy + "/plain.edb", cj = journal::JournalPathFor(cc);
  const std::string way = "gltool journal rollback " + cj + " --files-moved";
  const ToolRun check = Edb({"check", cc});
  EXPECT_EQ(check.rc, 1);
  EXPECT_NE(check.out.find(way), std::string::npos) << check.out;
  const ToolRun ls = Edb({"ls", cc});
  EXPECT_EQ(ls.rc, 1);
  EXPECT_NE(ls.err.find(way), std::string::npos) << ls.err;
  EXPECT_EQ(Journal({"rollback", cj}).rc, 1);
  const ToolRun show = Journal({"show", cj});
  EXPECT_EQ(show.rc, 0);
  EXPECT_NE(show.out.find("another file"), std::string::npos) << show.out;
  const ToolRun rolled = Journal({"rollback", cj, "--files-moved"});
  EXPECT_EQ(rolled.rc, 0) << rolled.err;
  EXPECT_EQ(Edb({"check", cc}).rc, 0);
  EXPECT_EQ(Content(cc, "x"), before);
}

// rm removes an entry whose map page names page 0 and a page outside the
// container; check then lists only the pages that entry leaked.
TEST_F(EdbJournal, RmRemovesADamagedEntry) {
  const std::string c = PlainContainer();
  {
    TContainerFileSystem cfs(c, 0x22, false, "", 4096, 8);
    const int32_t map = cfs.Directory().ReadItem(cfs.Directory().FindItem("x")).firstMapPageNo;
    std::vector<uint8_t> buf(static_cast<size_t>(cfs.Pages().DataSize()));
    TPageRecord r;
    r.data = buf.data();
    ASSERT_TRUE(cfs.Pages().ReadPage(r, map, true, nullptr, -1));
    PutI32(ByteSpan(buf), 0, 0);
    PutI32(ByteSpan(buf), 4, 1 << 30);
    ASSERT_TRUE(cfs.Pages().WritePage(r, map, nullptr, -1));
  }
  EXPECT_EQ(Edb({"rm", c, "x"}).rc, 0);
  const ToolRun r = Edb({"check", c});
  EXPECT_EQ(r.rc, 1);
  std::istringstream lines(r.out);
  int problems = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("problem:", 0) != 0) continue;
    ++problems;
    EXPECT_NE(line.find("(leaked)"), std::string::npos) << line;
  }
  EXPECT_EQ(problems, 2);
  EXPECT_NE(r.out.find(" 2 leaked; 1 files"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace gl::edb::test
