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
  void TearDown() override {
    for (int fd : fds_) ::close(fd);
  }

  test::TempDir dir_;
  std::vector<int> fds_;
};

TEST_F(JournalTest, CommitKeepsTheChangesAndEmptiesTheJournal) {
  Put("a", "0123456789");
  auto j = Unit({"a"});
  j->Write(0, 2, "xy", 2);
  j->Write(0, 12, "zz", 2);
  j->Commit();
  EXPECT_EQ(Get("a"), std::string("01xy456789\0\0zz", 14));
  EXPECT_EQ(std::filesystem::file_size(j->Path()), 0u);
  j.reset();
  EXPECT_FALSE(std::filesystem::exists(JournalPathFor(P("a"))));  // removed with the unit
}

TEST_F(JournalTest, RollbackRestoresBytesLengthsAndRemovesCreatedFiles) {
  Put("a", "0123456789");
  Put("b", "abcdef");
  auto j = Unit({"a", "b"});
  j->Write(0, 0, "XXXX", 4);
  j->SetLength(1, 2);
  j->Write(1, 4, "grown", 5);
  int n = j->AttachNew(P("c"));
  int fd = ::open(P("c").c_str(), O_RDWR | O_CREAT, 0644);
  fds_.push_back(fd);
  j->Created(n, fd);
  j->Write(n, 0, "new", 3);
  const uint64_t epoch = j->Epoch();
  j->Rollback();
  EXPECT_EQ(Get("a"), "0123456789");
  EXPECT_EQ(Get("b"), "abcdef");
  EXPECT_FALSE(Exists("c"));
  EXPECT_GT(j->Epoch(), epoch);
  // The unit goes on working after a rollback.
  j->Write(0, 9, "!", 1);
  j->Commit();
  EXPECT_EQ(Get("a"), "012345678!");
}

TEST_F(JournalTest, AKilledWriterIsRolledBackAtTheNextOpen) {
  Put("a", std::string(100, 'a'));
  Put("b", "bbbb");
  Killed([&] {
    auto j = Unit({"a", "b"});
    j->Write(0, 10, "first", 5);
    j->Commit();
    j->Write(0, 50, "second", 6);
    j->SetLength(1, 1);
    j->Write(0, 200, "tail", 4);
    Die();
  });
  ASSERT_EQ(InspectJournal(JournalPathFor(P("a"))), TJournalState::kHot);
  EXPECT_TRUE(RecoverJournal(JournalPathFor(P("a"))));
  std::string want(100, 'a');
  want.replace(10, 5, "first");
  EXPECT_EQ(Get("a"), want);
  EXPECT_EQ(Get("b"), "bbbb");
  EXPECT_EQ(InspectJournal(JournalPathFor(P("a"))), TJournalState::kAbsent);
  EXPECT_FALSE(RecoverJournal(JournalPathFor(P("a"))));  // nothing left to do
}

TEST_F(JournalTest, RecoveryRefusesWhenAnotherProgramChangedTheFiles) {
  struct Case {
    const char* what;
    std::function<void(JournalTest&)> change;
  };
  const Case cases[] = {
      {"grown", [](JournalTest& t) { t.Put("a", std::string(300, 'q')); }},
      {"replaced", [](JournalTest& t) {
         t.Put("a.new", std::string(100, 'a'));
         std::filesystem::rename(t.P("a.new"), t.P("a"));
       }},
      {"removed", [](JournalTest& t) { std::filesystem::remove(t.P("a")); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Put("a", std::string(100, 'a'));
    Killed([&] {
      auto j = Unit({"a"});
      j->Write(0, 0, "changed", 7);
      Die();
    });
    const std::string journal = JournalPathFor(P("a"));
    c.change(*this);
    try {
      RecoverJournal(journal);
      ADD_FAILURE() << "rolled back";
    } catch (const EJournalError& e) {
      EXPECT_NE(std::string(e.what()).find(journal), std::string::npos) << e.what();
    }
    EXPECT_EQ(InspectJournal(journal), TJournalState::kHot);  // left for the user
    std::filesystem::remove(journal);
  }
}

TEST_F(JournalTest, AWriterThatHoldsTheLockIsNotRolledBack) {
  Put("a", "aaaa");
  auto j = Unit({"a"});
  j->Write(0, 0, "b", 1);  // the transaction holds the journal's lock
  // Another open file description sees the lock as held elsewhere.
  EXPECT_EQ(InspectJournal(j->Path()), TJournalState::kInUse);
  EXPECT_FALSE(RecoverJournal(j->Path()));
  j->Commit();
  EXPECT_EQ(Get("a"), "baaa");
}

// A journal whose name names no file once it is created and locked (here: a
// file system that stopped writing, as after a kill) fails the transaction
// instead of opening it again for ever.
TEST_F(JournalTest, AJournalNameThatNamesNoFileFailsInsteadOfSpinning) {
  Put("a", "aaaa");
  auto j = Unit({"a"});
  test::TFaultFs faults;
  SetFs(&faults);
  faults.StopAt(1);  // the journal's creation
  EXPECT_THROW(j->Write(0, 0, "b", 1), EJournalError);
  j.reset();
  for (int fd : fds_) ::close(fd);
  fds_.clear();
  SetFs(nullptr);
  EXPECT_EQ(Get("a"), "aaaa");
}

// A unit whose journal cannot even be created fails the open batch, also
// when the error is caught and swallowed.
TEST_F(JournalTest, AUnitThatCannotBeginFailsTheBatch) {
  Put("a", "aaaa");
  auto j = Unit({"a"});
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
  EXPECT_EQ(Get("a"), "aaaa");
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
  Put("x", "xxxx");
  Put("y", "yyyy");
  Killed([&] {
    auto jx = Unit({"x"});
    auto jy = Unit({"y"});
    jx->Write(0, 0, "1", 1);
    jy->Write(0, 0, "2", 1);
    // The batch's commit is interrupted after both journals name the
    // super-journal and the files are synced, before its removal.
    const std::string super = TBatch::SuperJournalPathFor(jx->Path());
    std::vector<TSuperJournalMember> m{{jx->Path(), TJournalLock::kOwn, ""}, {jy->Path(), TJournalLock::kOwn, ""}};
    test::WriteFileBytes(super, EncodeSuperJournal(m));
    jx->PrepareCommit(super);
    jy->PrepareCommit(super);
    jx->FinishCommit(true);  // x's journal cleared as if the batch had committed
    Die();
  });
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
    std::vector<TSuperJournalMember> m{{jx->Path(), TJournalLock::kOwn, ""}};
    test::WriteFileBytes(TBatch::SuperJournalPathFor(jx->Path()), EncodeSuperJournal(m));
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
  Put("a", "aaaa");
  Put("b", "bbbb");
  auto j = Unit({"a", "b"});
  j->Write(1, 0, "B", 1);
  j->RemoveAfterCommit(0);
  j->Commit();
  ASSERT_FALSE(Exists("a"));
  j->Write(1, 1, "C", 1);
  EXPECT_NO_THROW(j->Rollback());
  EXPECT_FALSE(j->Broken());
  EXPECT_EQ(Get("b"), "Bbbb");

  Put("a", "a new file of that name");
  j->Write(1, 1, "C", 1);
  int fd = ::open(P("a").c_str(), O_RDWR);
  fds_.push_back(fd);
  EXPECT_EQ(j->AttachOnce(P("a"), fd), 0);
  j->Write(0, 0, "changed", 7);
  j->Rollback();
  EXPECT_EQ(Get("a"), "a new file of that name");
  EXPECT_EQ(Get("b"), "Bbbb");

  Put("a", "aaaa");
  Killed([&] {
    auto k = Unit({"a", "b"});
    k->Write(1, 0, "D", 1);
    k->RemoveAfterCommit(0);
    k->Commit();
    k->Write(1, 1, "E", 1);
    Die();
  });
  EXPECT_NO_THROW(RecoverJournal(JournalPathFor(P("a"))));
  EXPECT_EQ(Get("b"), "Dbbb");
}

}  // namespace
}  // namespace gl::journal
