// The rollback journal on real files: commit, rollback, recovery after a
// killed writer (a forked child that exits without cleaning up), the checks
// that refuse to undo another program's work, and batches of several units.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>

#include "journal/batch.h"
#include "journal/journal.h"
#include "journal/unit_names.h"
#include "support/fault_fs.h"
#include "support/test_support.h"

namespace gl::journal {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

class JournalTest : public ::testing::Test {
 public:
  std::string P(const std::string& name) const { return dir_.file(name); }
  void Put(const std::string& name, const std::string& text) { test::WriteFileBytes(P(name), Text(text)); }
  std::string Get(const std::string& name) const {
    auto b = test::ReadFileBytes(P(name));
    return std::string(b.begin(), b.end());
  }
  bool Exists(const std::string& name) const { return std::filesystem::exists(P(name)); }

  // A unit over the named files; the fds stay open in `fds`.
  std::shared_ptr<TJournal> Unit(const std::vector<std::string>& names, TJournalLock lock = TJournalLock::kOwn) {
    auto j = std::make_shared<TJournal>(JournalPathFor(P(names[0])), lock);
    for (const auto& n : names) {
      int fd = ::open(P(n).c_str(), O_RDWR);
      fds_.push_back(fd);
      j->Attach(P(n), fd);
    }
    return j;
  }
  // Runs `work` in a child that ends without unwinding, as a killed
  // process: `work` ends with Die(), so that its objects are never destroyed.
  static void Die() { ::_exit(0); }
  static void Killed(const std::function<void()>& work) {
    pid_t pid = ::fork();
    if (pid == 0) {
      work();
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
  }
  // A killed batch of the units "x" and "y" (each with its first byte
  // changed): both journals name the super-journal, which is still there.
  // clearX: x's journal cleared as if the batch had committed.
  void KillBatchBeforeItsCommitPoint(bool clearX = false) {
    Put("x", "xxxx");
    Put("y", "yyyy");
    Killed([&] {
      auto jx = Unit({"x"});
      auto jy = Unit({"y"});
      jx->Write(0, 0, "1", 1);
      jy->Write(0, 0, "2", 1);
      const std::string super = TBatch::SuperJournalNameFor();
      std::vector<TSuperJournalMember> m{{"x-journal", TJournalLock::kOwn, ""}, {"y-journal", TJournalLock::kOwn, ""}};
      test::WriteFileBytes(P(super), EncodeSuperJournal(m));
      jx->PrepareCommit(super);
      jy->PrepareCommit(super);
      if (clearX) jx->FinishCommit(true);
      Die();
    });
  }
  void TearDown() override {
    for (int fd : fds_) ::close(fd);
  }

  test::TempDir dir_;
  std::vector<int> fds_;
};

TEST_F(JournalTest, CommitKeepsTheChangesAndEmptiesTheJournal) {
  Put("c.edb", "0123456789");
  auto j = Unit({"c.edb"});
  j->Write(0, 2, "xy", 2);
  j->Write(0, 12, "zz", 2);
  j->Commit();
  EXPECT_EQ(Get("c.edb"), std::string("01xy456789\0\0zz", 14));
  EXPECT_EQ(std::filesystem::file_size(j->Path()), 0u);
  j.reset();
  EXPECT_FALSE(std::filesystem::exists(JournalPathFor(P("c.edb"))));  // removed with the unit
}

TEST_F(JournalTest, RollbackRestoresBytesLengthsAndRemovesCreatedFiles) {
  Put("c.edb", "0123456789");
  Put("c.edb1", "abcdef");
  auto j = Unit({"c.edb", "c.edb1"});
  j->Write(0, 0, "XXXX", 4);
  j->SetLength(1, 2);
  j->Write(1, 4, "grown", 5);
  int n = j->AttachNew(P("c.edb2"));
  int fd = ::open(P("c.edb2").c_str(), O_RDWR | O_CREAT, 0644);
  fds_.push_back(fd);
  j->Created(n, fd);
  j->Write(n, 0, "new", 3);
  const uint64_t epoch = j->Epoch();
  j->Rollback();
  EXPECT_EQ(Get("c.edb"), "0123456789");
  EXPECT_EQ(Get("c.edb1"), "abcdef");
  EXPECT_FALSE(Exists("c.edb2"));
  EXPECT_GT(j->Epoch(), epoch);
  // The unit goes on working after a rollback.
  j->Write(0, 9, "!", 1);
  j->Commit();
  EXPECT_EQ(Get("c.edb"), "012345678!");
}

TEST_F(JournalTest, AKilledWriterIsRolledBackAtTheNextOpen) {
  Put("c.edb", std::string(100, 'a'));
  Put("c.edb1", "bbbb");
  Killed([&] {
    auto j = Unit({"c.edb", "c.edb1"});
    j->Write(0, 10, "first", 5);
    j->Commit();
    j->Write(0, 50, "second", 6);
    j->SetLength(1, 1);
    j->Write(0, 200, "tail", 4);
    Die();
  });
  ASSERT_EQ(InspectJournal(JournalPathFor(P("c.edb"))), TJournalState::kHot);
  EXPECT_TRUE(RecoverJournal(JournalPathFor(P("c.edb"))));
  std::string want(100, 'a');
  want.replace(10, 5, "first");
  EXPECT_EQ(Get("c.edb"), want);
  EXPECT_EQ(Get("c.edb1"), "bbbb");
  EXPECT_EQ(InspectJournal(JournalPathFor(P("c.edb"))), TJournalState::kAbsent);
  EXPECT_FALSE(RecoverJournal(JournalPathFor(P("c.edb"))));  // nothing left to do
}

// Another program wrote the files, or put others in their place (also one
// that gets the removed file's inode number and length): recovery refuses,
// changes nothing, and says so as InspectJournal does, naming the journal
// and the command that goes on.
TEST_F(JournalTest, RecoveryRefusesWhenAnotherProgramChangedTheFiles) {
  struct Case {
    const char* what;
    std::function<void(JournalTest&)> change;
    const char* command;  // the way on the refusal names
  };
  const Case cases[] = {
      {"grown", [](JournalTest& t) { t.Put("c.edb", std::string(300, 'q')); }, "discard"},
      {"replaced", [](JournalTest& t) {
         t.Put("c.edb.new", std::string(100, 'a'));
         std::filesystem::rename(t.P("c.edb.new"), t.P("c.edb"));
       }, "rollback"},
      {"removed and written anew", [](JournalTest& t) {
         std::filesystem::remove(t.P("c.edb"));
         t.Put("c.edb", std::string(100, 'a'));
       }, "rollback"},
      {"removed", [](JournalTest& t) { std::filesystem::remove(t.P("c.edb")); }, "discard"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Put("c.edb", std::string(100, 'a'));
    Killed([&] {
      auto j = Unit({"c.edb"});
      j->Write(0, 0, "changed", 7);
      Die();
    });
    const std::string journal = JournalPathFor(P("c.edb"));
    c.change(*this);
    const std::string files = Exists("c.edb") ? Get("c.edb") : "";
    std::string said;
    try {
      RecoverJournal(journal);
      ADD_FAILURE() << "rolled back";
    } catch (const EJournalError& e) {
      said = e.what();
    }
    EXPECT_NE(said.find("\"" + journal + "\""), std::string::npos) << said;
    EXPECT_NE(said.find("gltool journal " + std::string(c.command) + " " + journal), std::string::npos) << said;
    std::string detail;
    EXPECT_EQ(InspectJournal(journal, {}, &detail), TJournalState::kRefused);  // left for the user
    EXPECT_EQ(detail, said);
    EXPECT_EQ(Exists("c.edb") ? Get("c.edb") : "", files);
    std::filesystem::remove(journal);
  }
}

TEST_F(JournalTest, AWriterThatHoldsTheLockIsNotRolledBack) {
  Put("c.edb", "aaaa");
  auto j = Unit({"c.edb"});
  j->Write(0, 0, "b", 1);  // the transaction holds the journal's lock
  // Another open file description sees the lock as held elsewhere.
  EXPECT_EQ(InspectJournal(j->Path()), TJournalState::kInUse);
  EXPECT_FALSE(RecoverJournal(j->Path()));
  j->Commit();
  EXPECT_EQ(Get("c.edb"), "baaa");
}

// A journal whose name names no file once it is created and locked (here: a
// file system that stopped writing, as after a kill) fails the transaction
// instead of opening it again for ever.
TEST_F(JournalTest, AJournalNameThatNamesNoFileFailsInsteadOfSpinning) {
  Put("c.edb", "aaaa");
  auto j = Unit({"c.edb"});
  test::TFaultFs faults;
  SetFs(&faults);
  faults.StopAt(1);  // the journal's creation
  EXPECT_THROW(j->Write(0, 0, "b", 1), EJournalError);
  j.reset();
  for (int fd : fds_) ::close(fd);
  fds_.clear();
  SetFs(nullptr);
  EXPECT_EQ(Get("c.edb"), "aaaa");
}

// A unit whose journal cannot even be created fails the open batch, also
// when the error is caught and swallowed.
TEST_F(JournalTest, AUnitThatCannotBeginFailsTheBatch) {
  Put("c.edb", "aaaa");
  auto j = Unit({"c.edb"});
  test::TFaultFs faults;
  SetFs(&faults);
  faults.FailAt(1, ENOSPC);  // the journal's creation
  {
    TBatch batch;
    try {
      j->Write(0, 0, "b", 1);
    } catch (const EJournalError&) {
    }
    EXPECT_THROW(batch.Commit(), EJournalError);
  }
  j.reset();
  for (int fd : fds_) ::close(fd);
  fds_.clear();
  SetFs(nullptr);
  EXPECT_EQ(Get("c.edb"), "aaaa");
}

TEST_F(JournalTest, UnitFileLockGovernsHotness) {
  Put("t.mti", "structure");
  Put("t.MTD", "data");
  const std::string journal = JournalPathFor(P("t.mti"));
  Killed([&] {
    auto j = Unit({"t.mti", "t.MTD"}, TJournalLock::kUnitFile);
    j->Write(1, 0, "DATA", 4);
    Die();
  });
  // The opener holds the structure file's lock itself.
  int fd = ::open(P("t.mti").c_str(), O_RDWR);
  ASSERT_EQ(Fs().Lock(fd, TLockType::kExclusive), 0);
  EXPECT_EQ(InspectJournal(journal), TJournalState::kInUse);
  TRecoveryOptions o;
  o.heldLockFile = P("t.mti");
  EXPECT_EQ(InspectJournal(journal, o), TJournalState::kHot);
  EXPECT_TRUE(RecoverJournal(journal, o));
  EXPECT_EQ(Get("t.MTD"), "data");
  ::close(fd);
}

TEST_F(JournalTest, BatchOfTwoUnitsCommitsOrRollsBackAsOne) {
  Put("x", "xxxx");
  Put("y", "yyyy");
  {
    auto jx = Unit({"x"});
    auto jy = Unit({"y"});
    TBatch batch;
    jx->Write(0, 0, "1", 1);
    jx->CommitPoint();
    jy->Write(0, 0, "2", 1);
    jy->CommitPoint();
    EXPECT_TRUE(jx->Active());  // joined, not committed
    batch.Commit();
    EXPECT_FALSE(jx->Active());
  }
  EXPECT_EQ(Get("x"), "1xxx");
  EXPECT_EQ(Get("y"), "2yyy");
  {
    auto jx = Unit({"x"});
    auto jy = Unit({"y"});
    TBatch batch;
    jx->Write(0, 1, "3", 1);
    jx->CommitPoint();
    jy->Write(0, 1, "4", 1);
    jy->CommitPoint();
    // Leaving the scope without Commit rolls back both.
  }
  EXPECT_EQ(Get("x"), "1xxx");
  EXPECT_EQ(Get("y"), "2yyy");
}

// A unit that joined a batch while it held its changes in memory (its
// flusher writes them when the batch commits) learns from the epoch that
// the batch was left without a commit, and drops them instead of writing
// them at its next commit point.
TEST_F(JournalTest, AnAbandonedBatchTellsAUnitThatHeldItsChanges) {
  Put("x", "xxxx");
  auto jx = Unit({"x"});
  const uint64_t epoch = jx->Epoch();
  {
    TBatch batch;
    jx->SetFlusher([&] { jx->Write(0, 0, "1", 1); }, this);
    jx->CommitPoint();
  }
  jx->ClearFlusher(this);
  EXPECT_GT(jx->Epoch(), epoch);
  EXPECT_EQ(Get("x"), "xxxx");
}

TEST_F(JournalTest, AFailureSwallowedInsideABatchFailsIt) {
  Put("x", "xxxx");
  auto jx = Unit({"x"});
  TBatch batch;
  jx->Write(0, 0, "1", 1);
  jx->CommitPoint();
  try {
    TBatch inner;
    throw std::runtime_error("swallowed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_THROW(batch.Commit(), EJournalError);
  EXPECT_EQ(Get("x"), "xxxx");
}

TEST_F(JournalTest, KilledBatchMembersNamingTheSuperJournalRollBackTogether) {
  // The batch's commit is interrupted after both journals name the
  // super-journal and the files are synced, before its removal; x's journal
  // was cleared already.
  KillBatchBeforeItsCommitPoint(true);
  // y still names an existing super-journal: hot; recovering it undoes y,
  // and x's journal, already cleared, stays as it is.
  EXPECT_TRUE(RecoverJournal(JournalPathFor(P("y"))));
  EXPECT_EQ(Get("y"), "yyyy");
  for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
    EXPECT_EQ(e.path().string().find(".super-journal"), std::string::npos) << e.path();
}

TEST_F(JournalTest, ASuperJournalNoMemberNamesIsRemoved) {
  Put("x", "xxxx");
  Killed([&] {
    auto jx = Unit({"x"});
    jx->Write(0, 0, "1", 1);
    // The batch's writer dies after writing the super-journal, before the
    // member's journal names it.
    std::vector<TSuperJournalMember> m{{BaseName(jx->Path()), TJournalLock::kOwn, ""}};
    test::WriteFileBytes(P(TBatch::SuperJournalNameFor()), EncodeSuperJournal(m));
    Die();
  });
  EXPECT_TRUE(RecoverJournal(JournalPathFor(P("x"))));  // hot on its own
  EXPECT_EQ(Get("x"), "xxxx");
  for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
    EXPECT_EQ(e.path().string().find(".super-journal"), std::string::npos) << e.path();
}

// A file removed at a commit keeps its number (the engines hold the others'),
// but later transactions neither restore it nor refuse to roll back because it
// is gone; a file of that name attached again is journalled as it is then.
TEST_F(JournalTest, AFileRemovedAtACommitIsLeftAloneByLaterTransactions) {
  Put("c.edb", "aaaa");
  Put("c.edb1", "bbbb");
  auto j = Unit({"c.edb", "c.edb1"});
  j->Write(1, 0, "B", 1);
  j->RemoveAfterCommit(0);
  j->Commit();
  ASSERT_FALSE(Exists("c.edb"));
  j->Write(1, 1, "C", 1);
  EXPECT_NO_THROW(j->Rollback());
  EXPECT_FALSE(j->Broken());
  EXPECT_EQ(Get("c.edb1"), "Bbbb");

  Put("c.edb", "a new file of that name");
  j->Write(1, 1, "C", 1);
  int fd = ::open(P("c.edb").c_str(), O_RDWR);
  fds_.push_back(fd);
  EXPECT_EQ(j->AttachOnce(P("c.edb"), fd), 0);
  j->Write(0, 0, "changed", 7);
  j->Rollback();
  EXPECT_EQ(Get("c.edb"), "a new file of that name");
  EXPECT_EQ(Get("c.edb1"), "Bbbb");

  Put("c.edb", "aaaa");
  Killed([&] {
    auto k = Unit({"c.edb", "c.edb1"});
    k->Write(1, 0, "D", 1);
    k->RemoveAfterCommit(0);
    k->Commit();
    k->Write(1, 1, "E", 1);
    Die();
  });
  EXPECT_NO_THROW(RecoverJournal(JournalPathFor(P("c.edb"))));
  EXPECT_EQ(Get("c.edb1"), "Dbbb");
}


// A commit whose every write and sync call in turn fails with EIO: a failure
// before the commit point is reported as rolled back and leaves the files as
// before; one after it (the journal's cut, or a batch's super-journal removal,
// not made durable) is reported as a change made but not confirmed, and the
// files are as after. A power cut then may undo a change that was not
// confirmed, whole, but never one reported done.
TEST_F(JournalTest, AFailedCallInACommitIsReportedAsWhatItIs) {
  struct Op {
    const char* what;
    std::vector<std::string> files;
    std::function<void(JournalTest&)> run;  // raises what the commit raises
  };
  auto unit = [](JournalTest& t, const std::string& name) {
    auto j = std::make_shared<TJournal>(JournalPathFor(t.P(name)), TJournalLock::kOwn);
    int fd = Fs().Open(t.P(name), O_RDWR);
    j->Attach(t.P(name), fd);
    Fs().Close(fd);
    return j;
  };
  const Op ops[] = {
      {"one unit", {"c.edb"},
       [&](JournalTest& t) {
         auto j = unit(t, "c.edb");
         j->Write(0, 2, "xy", 2);
         j->Write(0, 12, "zz", 2);
         j->Commit();
       }},
      {"a batch of two", {"x", "y"},
       [&](JournalTest& t) {
         auto jx = unit(t, "x");
         auto jy = unit(t, "y");
         TBatch batch;
         jx->Write(0, 0, "1", 1);
         jx->CommitPoint();
         jy->Write(0, 3, "2", 1);
         jy->CommitPoint();
         batch.Commit();
       }},
  };
  const std::map<std::string, std::string> before{{"c.edb", "0123456789"}, {"x", "xxxx"}, {"y", "yyyy"}};
  const std::map<std::string, std::string> after{
      {"c.edb", std::string("01xy456789\0\0zz", 14)}, {"x", "1xxx"}, {"y", "yyy2"}};
  for (const Op& op : ops) {
    auto reset = [&] {
      for (const auto& f : op.files) {
        std::filesystem::remove(JournalPathFor(P(f)));
        Put(f, before.at(f));
      }
    };
    auto state = [&](const std::map<std::string, std::string>& m) {
      for (const auto& f : op.files)
        if (Get(f) != m.at(f)) return false;
      return true;
    };
    uint64_t writes = 0, syncs = 0;
    reset();
    {
      test::TFaultFs faults;
      SetFs(&faults);
      op.run(*this);
      writes = faults.WriteCalls();
      syncs = faults.SyncCalls();
    }
    ASSERT_TRUE(state(after));
    int unconfirmed = 0, rolledBack = 0;
    for (const bool sync : {false, true}) {
      for (uint64_t k = 1; k <= (sync ? syncs : writes); ++k) {
        SCOPED_TRACE(std::string(op.what) + (sync ? ": sync call " : ": write call ") + std::to_string(k));
        reset();
        test::TFaultFs faults;
        SetFs(&faults);
        sync ? faults.FailSyncAt(k, EIO) : faults.FailAt(k, EIO);
        std::string outcome = "done";
        try {
          op.run(*this);
        } catch (const ECommitUnconfirmed& e) {
          outcome = "unconfirmed";
          EXPECT_NE(std::string(e.what()).find("was made"), std::string::npos) << e.what();
        } catch (const EJournalError& e) {
          outcome = "failed";
          EXPECT_EQ(std::string(e.what()).find("was made"), std::string::npos) << e.what();
        }
        for (const auto& f : op.files) RecoverJournal(JournalPathFor(P(f)));
        if (outcome == "failed") {
          ++rolledBack;
          EXPECT_TRUE(state(before)) << "a failure reported, but the change is there";
        } else {
          unconfirmed += outcome == "unconfirmed";
          EXPECT_TRUE(state(after)) << outcome << ", but the change is not there";
        }
        faults.PowerCut();
        for (const auto& f : op.files) RecoverJournal(JournalPathFor(P(f)));
        EXPECT_TRUE(state(after) || (outcome != "done" && state(before))) << outcome << " and a power cut";
        SetFs(nullptr);
      }
    }
    EXPECT_GT(unconfirmed, 0) << op.what;
    EXPECT_GT(rolledBack, 2) << op.what;
  }
}

// A member of a batch opened by a relative path finds its super-journal by
// name, and the batch is rolled back whole.
TEST_F(JournalTest, ABatchOpenedByARelativePathRollsBackWhole) {
  KillBatchBeforeItsCommitPoint();
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir_.path());
  EXPECT_TRUE(RecoverJournal("x-journal"));
  std::filesystem::current_path(cwd);
  EXPECT_EQ(Get("x"), "xxxx");
  EXPECT_EQ(Get("y"), "yyyy");
  EXPECT_EQ(InspectJournal(JournalPathFor(P("y"))), TJournalState::kAbsent);
}

// A journal whose newest header counts records that are not all there: in
// the boot that wrote it that is damage, and recovery refuses; after a
// restart it is a harden the power cut tore (its data writes never began),
// and recovery goes by the header before.
TEST_F(JournalTest, AJournalShortOfItsHeaderIsRefusedUnlessAPowerCutMayHaveTornIt) {
  Put("c.edb", std::string(100, 'a'));
  Killed([&] {
    auto j = Unit({"c.edb"});
    j->Write(0, 0, "first", 5);
    j->Protect(0, 50, 6);  // a second harden, killed before its data write
    j->Harden();
    Die();
  });
  const std::string journal = JournalPathFor(P("c.edb"));
  const auto size = std::filesystem::file_size(journal);
  std::filesystem::resize_file(journal, size - 6 - kRecordHeaderSize);
  std::string detail;
  EXPECT_EQ(InspectJournal(journal, {}, &detail), TJournalState::kRefused);
  EXPECT_NE(detail.find("its header counts records up to byte"), std::string::npos) << detail;
  EXPECT_THROW(RecoverJournal(journal), EJournalError);
  EXPECT_EQ(Get("c.edb"), "first" + std::string(95, 'a'));
  {
    test::TFaultFs faults;  // the machine restarted
    faults.PowerCut();
    SetFs(&faults);
    EXPECT_TRUE(RecoverJournal(journal));
    SetFs(nullptr);
  }
  EXPECT_EQ(Get("c.edb"), std::string(100, 'a'));
}

// A folder copied after a crash holds other files: recovery refuses and says
// how to roll back once the user confirms they are the journal's files; so
// confirmed, the copy is rolled back as the original would have been.
TEST_F(JournalTest, ACopiedFolderIsRolledBackOnlyOnceTheUserConfirmsItsFiles) {
  Put("c.edb", std::string(100, 'a'));
  Put("c.edb1", "part");
  Killed([&] {
    auto j = Unit({"c.edb", "c.edb1"});
    j->Write(0, 10, "changed", 7);
    j->SetLength(1, 2);
    Die();
  });
  const std::string copy = dir_.file("copy");
  std::filesystem::create_directory(copy);
  for (const char* f : {"c.edb", "c.edb1", "c.edb-journal"})
    std::filesystem::copy_file(P(f), copy + "/" + f);
  const std::string journal = copy + "/c.edb-journal";
  std::string detail;
  EXPECT_EQ(InspectJournal(journal, {}, &detail), TJournalState::kRefused);
  EXPECT_NE(detail.find("gltool journal rollback " + journal + " --files-moved"), std::string::npos) << detail;
  EXPECT_THROW(RecoverJournal(journal), EJournalError);
  TRecoveryOptions moved;
  moved.filesMoved = true;
  EXPECT_EQ(InspectJournal(journal, moved), TJournalState::kHot);
  EXPECT_TRUE(RecoverJournal(journal, moved));
  EXPECT_EQ(test::ReadFileBytes(copy + "/c.edb"), Bytes(100, 'a'));
  EXPECT_EQ(test::ReadFileBytes(copy + "/c.edb1"), Text("part"));
  // The original folder is still the journal's own: rolled back as ever.
  EXPECT_TRUE(RecoverJournal(JournalPathFor(P("c.edb"))));
  EXPECT_EQ(Get("c.edb"), std::string(100, 'a'));
}

// show describes without changing anything; discard sets the journal aside
// under a name no engine takes for a journal, and a batch goes aside whole.
TEST_F(JournalTest, ShowAndDiscard) {
  KillBatchBeforeItsCommitPoint();
  const auto files = [&] {
    std::map<std::string, Bytes> out;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
      out[e.path().filename().string()] = test::ReadFileBytes(e.path());
    return out;
  };
  const auto before = files();
  const std::string shown = DescribeJournal(JournalPathFor(P("x")));
  EXPECT_NE(shown.find("state: hot"), std::string::npos) << shown;
  EXPECT_NE(shown.find("batch: gl-"), std::string::npos) << shown;
  EXPECT_NE(shown.find("1 records restore 1 bytes"), std::string::npos) << shown;
  EXPECT_EQ(files(), before);
  const auto moved = DiscardJournal(JournalPathFor(P("x")));
  EXPECT_EQ(moved.size(), 3u);
  for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
    const std::string n = e.path().filename().string();
    EXPECT_FALSE(IsJournalName(n) || IsSuperJournalName(n)) << n;
  }
  EXPECT_EQ(Get("x"), "1xxx");  // the files stay as they are
  EXPECT_EQ(InspectJournal(JournalPathFor(P("y"))), TJournalState::kAbsent);
}


// A file the change created is recorded with its identity before it has a
// name: after a kill, recovery removes it when it is that file, and refuses
// when another program has put a file of that name there since.
TEST_F(JournalTest, AFileTheChangeCreatedIsRemovedOnlyWhenItIsThatFile) {
  for (const bool replaced : {true, false}) {
    SCOPED_TRACE(replaced ? "replaced" : "as the change left it");
    Put("c.edb", "base");
    Killed([&] {
      auto j = Unit({"c.edb"});
      j->Write(0, 0, "B", 1);
      j->AttachNew(P("c.edb1"));
      Die();
    });
    ASSERT_TRUE(Exists("c.edb1"));
    const std::string journal = JournalPathFor(P("c.edb"));
    if (replaced) {
      std::filesystem::remove(P("c.edb1"));
      Put("c.edb1", "another program's");
      EXPECT_THROW(RecoverJournal(journal), EJournalError);
      EXPECT_EQ(Get("c.edb1"), "another program's");
      std::filesystem::remove(journal);
      std::filesystem::remove(P("c.edb1"));
    } else {
      EXPECT_TRUE(RecoverJournal(journal));
      EXPECT_FALSE(Exists("c.edb1"));
      EXPECT_EQ(Get("c.edb"), "base");
    }
  }
}

}  // namespace
}  // namespace gl::journal
