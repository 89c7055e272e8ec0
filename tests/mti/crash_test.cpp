// Crash sweeps over the changes of a .mti table. Each operation is stopped at
// every write call k as a killed process would be, then the files are kept
// as they are, or the power fails (every unsynced write lost, or a seeded
// part of them kept); in another run call k fails with ENOSPC. The table is
// then opened again through recovery and must hold the rows of before or
// after the operation (rows, not bytes: every close raises a counter), check
// sound, and take a new row.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>

#include "journal/batch.h"
#include "journal/file_system.h"
#include "mti/errors.h"
#include "mti/table_check.h"
#include "mti/unit.h"
#include "mti_fixture.h"
#include "support/fast_fs.h"
#include "support/fault_fs.h"
#include "tools/mti_command.h"

namespace gl::mti::test {
namespace {

namespace fs = std::filesystem;
using gl::test::TempDir;
using gl::test::TFaultFs;

using TRows = std::vector<std::string>;

void CopyFolder(const fs::path& from, const fs::path& to) {
  fs::remove_all(to);
  fs::create_directories(to);
  for (const auto& e : fs::directory_iterator(from)) fs::copy_file(e.path(), to / e.path().filename());
}

std::string Memo(char c, size_t n) { return std::string(n, c); }

// One operation on a table made by `make` in the folder.
struct TOp {
  const char* name;
  std::function<void(const std::string& path)> make;
  // Runs on the open table before the swept part (committed, not swept).
  std::function<void(TMiniTable&)> setup;
  // The swept part; it may close the table (reset t) or open it (t null).
  std::function<void(std::unique_ptr<TMiniTable>& t, const std::string& path)> run;
  bool opens = false;    // run opens the table itself
  size_t heldBudget = 0;  // 0: the engine's own
};

void Make(const std::string& path, int level, int rows, size_t memo) {
  CreateTable(path, NewsSchema(level));
  auto t = OpenTable(path);
  for (int i = 0; i < rows; ++i) AppendRow(*t, gl::test::Numbered("T", 10 + i), i, Memo('a' + i % 26, memo));
}

const TOp kOps[] = {
    {"AppendGrowingDataAndMemo", [](const std::string& p) { Make(p, 40, 10, 50); }, nullptr,
     [](std::unique_ptr<TMiniTable>& t, const std::string&) { AppendRow(*t, "New", 99, Memo('n', 700)); }},
    {"AppendIssuedInPieces", [](const std::string& p) { Make(p, 40, 10, 50); }, nullptr,
     [](std::unique_ptr<TMiniTable>& t, const std::string&) { AppendRow(*t, "New", 99, Memo('n', 700)); }, false,
     200},
    {"EditReusingMemoBlocks", [](const std::string& p) { Make(p, 40, 6, 130); }, nullptr,
     [](std::unique_ptr<TMiniTable>& t, const std::string&) {
       ASSERT_TRUE(t->Locate("Titel", "T12", 0));
       t->Edit();
       t->FieldByName("Nr").SetAsInteger(77);
       t->FieldByName("Text").SetAsString(Memo('e', 170));
       t->Post();
     }},
    {"Delete", [](const std::string& p) { Make(p, 40, 6, 130); }, nullptr,
     [](std::unique_ptr<TMiniTable>& t, const std::string&) {
       ASSERT_TRUE(t->Locate("Titel", "T13", 0));
       t->Delete();
     }},
    {"IndexPageSplit", [](const std::string& p) { Make(p, 20, 7, 0); }, nullptr,
     [](std::unique_ptr<TMiniTable>& t, const std::string&) { AppendRow(*t, "T12a", 8); }},
    {"EmptyTable", [](const std::string& p) { Make(p, 40, 6, 130); }, nullptr,
     [](std::unique_ptr<TMiniTable>& t, const std::string&) { t->EmptyTable(); }},
    {"CloseWithPacks", [](const std::string& p) { Make(p, 40, 8, 130); },
     [](TMiniTable& t) {
       for (const char* title : {"T11", "T13", "T15", "T16"}) {
         ASSERT_TRUE(t.Locate("Titel", title, 0));
         t.Delete();
       }
     },
     [](std::unique_ptr<TMiniTable>& t, const std::string&) { t->Close(); }},
    {"CompactionAtOpen",
     [](const std::string& p) {
       Make(p, 40, 30, 45);
       auto t = OpenTable(p);
       for (int i = 0; i < 25; ++i) {
         ASSERT_TRUE(t->Locate("Titel", gl::test::Numbered("T", 10 + (i * 7) % 30), 0));
         t->Delete();
       }
     },
     nullptr, [](std::unique_ptr<TMiniTable>& t, const std::string& p) { t = OpenTable(p); }, true},
};

void PrintTo(const TOp& op, std::ostream* os) { *os << op.name; }

enum class TAfter { kKill, kPowerCut, kPowerCutKeeping, kEnospc };

class CrashSweep : public ::testing::TestWithParam<TOp> {
 protected:
  void SetUp() override {
    const TOp& op = GetParam();
    template_ = dir_.path() / "template";
    fs::create_directories(template_);
    op.make((template_ / "News.mti").string());
    // The model: the rows before and after an undisturbed run.
    before_ = Run(nullptr, [](TFaultFs&) {}, &writes_, &syncs_);
    after_ = Rows(Table(), true);
  }
  std::string Table() const { return (dir_.path() / "run" / "News.mti").string(); }

  // A fresh copy of the table; the operation under `plan`. Returns the rows
  // before the swept part.
  TRows Run(bool* raised, const std::function<void(TFaultFs&)>& plan, uint64_t* writes = nullptr,
            uint64_t* syncs = nullptr) {
    const TOp& op = GetParam();
    CopyFolder(template_, dir_.path() / "run");
    const size_t budget = TMtiUnit::HeldBudget();
    if (op.heldBudget) TMtiUnit::SetHeldBudget(op.heldBudget);
    TRows rows;
    TFaultFs faults;
    {
      gl::test::TScopedFs scoped(faults);
      std::unique_ptr<TMiniTable> t;
      if (!op.opens) {
        t = OpenTable(Table());
        if (op.setup) op.setup(*t);
        rows = RowsOf(*t);
      } else {
        rows = Rows(Table(), true);
      }
      faults.ResetCounters();
      plan(faults);
      try {
        op.run(t, Table());
        if (raised) *raised = false;
      } catch (const EDatabaseError&) {
        if (raised) *raised = true;
      }
      if (writes) *writes = faults.WriteCalls();
      if (syncs) *syncs = faults.SyncCalls();
    }
    TMtiUnit::SetHeldBudget(budget);
    after_plan_(faults);
    return rows;
  }

  // After the disturbed run: the rows of before or after, a sound table that
  // takes a new row.
  void Verify(const std::string& what, bool readOnlyFirst, bool mustBeBefore = false) {
    SCOPED_TRACE(what);
    const TRows rows = Rows(Table(), readOnlyFirst);  // rolls a hot journal back
    if (mustBeBefore) {
      EXPECT_EQ(rows, before_);
    } else if (rows != before_ && rows != after_) {
      ADD_FAILURE() << "neither the rows before nor those after the operation";
    }
    TCheckReport r = CheckTable(Table());
    for (const auto& p : r.problems) ADD_FAILURE() << p;
    {
      auto t = OpenTable(Table());
      AppendRow(*t, "Zz", 1000, "added");
    }
    EXPECT_TRUE(CheckTable(Table()).Sound());
  }

  TempDir dir_;
  fs::path template_;
  TRows before_, after_;
  uint64_t writes_ = 0, syncs_ = 0;
  std::function<void(TFaultFs&)> after_plan_ = [](TFaultFs&) {};
};

TEST_P(CrashSweep, EveryStopLeavesTheRowsOfBeforeOrAfter) {
  ASSERT_GT(writes_, 0u);
  for (uint64_t k = 1; k <= writes_; ++k) {
    for (TAfter after : {TAfter::kKill, TAfter::kPowerCut, TAfter::kPowerCutKeeping}) {
      after_plan_ = [&](TFaultFs& f) {
        ASSERT_TRUE(f.Crashed());
        if (after == TAfter::kKill) f.Restart();
        if (after == TAfter::kPowerCut) f.PowerCut();
        if (after == TAfter::kPowerCutKeeping) f.PowerCut(k);
      };
      Run(nullptr, [&](TFaultFs& f) { f.StopAt(k); });
      Verify(gl::test::Numbered("write call ", k) + gl::test::Numbered(" of ", writes_) + ", after " +
                 std::to_string(static_cast<int>(after)),
             k % 2 == 1);
      if (HasFatalFailure()) return;
    }
  }
  // A power cut just before a sync loses the most.
  for (uint64_t k = 1; k <= syncs_; ++k) {
    for (bool keep : {false, true}) {
      after_plan_ = [&](TFaultFs& f) {
        if (keep)
          f.PowerCut(k);
        else
          f.PowerCut();
      };
      Run(nullptr, [&](TFaultFs& f) { f.StopAtSync(k); });
      Verify(gl::test::Numbered("sync call ", k) + (keep ? ", keeping some" : ""), k % 2 == 0);
      if (HasFatalFailure()) return;
    }
  }
}

TEST_P(CrashSweep, AFullDiskAtAnyWriteRaisesAndKeepsTheRowsOfBefore) {
  const bool closes = std::string(GetParam().name) == "CloseWithPacks";
  after_plan_ = [](TFaultFs&) {};
  for (uint64_t k = 1; k <= writes_; ++k) {
    bool raised = false;
    Run(&raised, [&](TFaultFs& f) { f.FailAt(k, ENOSPC); });
    // Only the removal of the emptied journal, after the commit, may fail
    // unnoticed.
    if (!raised && !(closes && k == writes_)) ADD_FAILURE() << "write call " << k << " failed unnoticed";
    Verify(gl::test::Numbered("write call ", k) + " fails", k % 2 == 0, raised);
    if (HasFatalFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Operations, CrashSweep, ::testing::ValuesIn(kOps),
                         [](const auto& info) { return std::string(info.param.name); });

// gltool mti import, update and delete: every record or none, wherever the
// run stops; when write call k fails (a full disk), a run that says it
// succeeded has changed every record and one that says it failed none.
TEST(CrashTool, ImportUpdateAndDeleteChangeAllRecordsOrNone) {
  TempDir dir;
  const fs::path templ = dir.path() / "template", run = dir.path() / "run";
  fs::create_directories(templ);
  Make((templ / "News.mti").string(), 40, 3, 40);
  const std::string records = dir.file("records.json");
  std::ofstream(records) << R"([{"Titel": "I1", "Nr": 1, "Text": "one"}, {"Titel": "I2", "Nr": 2},
                                {"Titel": "I3", "Nr": 3, "Text": ")" + Memo('x', 200) + R"("}])";
  const std::string table = (run / "News.mti").string();
  const std::vector<std::vector<std::string>> commands = {
      {"import", table, records},
      {"update", table, "--filter", "Nr >= 1", "--set", "Text=" + Memo('u', 150), "--set", "Nr=-1"},
      {"delete", table, "--filter", "Nr <> 1"},
  };
  for (const auto& args : commands) {
    SCOPED_TRACE(args[0]);
    auto command = [&](const std::function<void(TFaultFs&)>& plan, const std::function<void(TFaultFs&)>& after,
                       int* exit = nullptr) {
      CopyFolder(templ, run);
      TFaultFs faults;
      {
        gl::test::TScopedFs scoped(faults);
        plan(faults);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const int rc = tool::MtiCommand().run(args);
        testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        if (exit) *exit = rc;
      }
      const uint64_t writes = faults.WriteCalls();
      after(faults);
      return writes;
    };
    CopyFolder(templ, run);
    const TRows before = Rows(table, true);
    const uint64_t writes = command([](TFaultFs&) {}, [](TFaultFs&) {});
    const TRows changed = Rows(table, true);
    ASSERT_NE(changed, before);
    for (uint64_t k = 1; k <= writes; ++k) {
      for (int plan : {0, 1, 2}) {  // kill, power cut, ENOSPC
        int exit = -1;
        command(
            [&](TFaultFs& f) {
              if (plan < 2) {
                f.StopAt(k);
              } else {
                f.FailAt(k, ENOSPC);
              }
            },
            [&](TFaultFs& f) {
              if (plan == 1) {
                f.PowerCut(k);
              } else {
                f.Restart();
              }
            },
            &exit);
        SCOPED_TRACE(gl::test::Numbered("write call ", k) + (plan == 0 ? ", kill" : plan == 1 ? ", power cut" : ", ENOSPC"));
        const TRows rows = Rows(table, false);
        if (rows != before && rows != changed) ADD_FAILURE() << rows.size() << " rows";
        if (plan == 2) {
          EXPECT_EQ(rows, exit == 0 ? changed : before) << "the exit status " << exit << " says otherwise";
        }
        EXPECT_TRUE(CheckTable(table).Sound());
      }
    }
  }
}

// Two tables changed in one batch (a super-journal commits them): both
// changed or neither, wherever the run stops or fails, whichever is opened
// first afterwards.
TEST(CrashBatch, TwoTablesOfOneBatchChangeTogether) {
  TempDir dir;
  const fs::path templ = dir.path() / "template", run = dir.path() / "run";
  fs::create_directories(templ);
  Make((templ / "A.mti").string(), 40, 3, 40);
  Make((templ / "B.mti").string(), 20, 7, 0);  // the append below splits a page
  const std::string a = (run / "A.mti").string(), b = (run / "B.mti").string();
  auto change = [&] {
    journal::TBatch batch;
    AppendRow(*OpenTable(a), "A new", 50, Memo('m', 300));
    AppendRow(*OpenTable(b), "B new", 51);
    batch.Commit();
  };
  // The run under a plan; whether it raised and how many write calls it made.
  auto disturbed = [&](const std::function<void(TFaultFs&)>& plan, const std::function<void(TFaultFs&)>& after,
                       bool* raised) {
    CopyFolder(templ, run);
    TFaultFs faults;
    {
      gl::test::TScopedFs scoped(faults);
      plan(faults);
      try {
        change();
        *raised = false;
      } catch (const std::exception&) {
        *raised = true;
      }
    }
    const uint64_t writes = faults.WriteCalls();
    after(faults);
    return writes;
  };
  auto both = [&](bool bFirst) {
    std::pair<TRows, TRows> rows;
    if (bFirst) rows.second = Rows(b, false);
    rows.first = Rows(a, bFirst);
    if (!bFirst) rows.second = Rows(b, false);
    return rows;
  };
  CopyFolder(templ, run);
  const auto before = both(false);
  bool raised = false;
  const uint64_t writes = disturbed([](TFaultFs&) {}, [](TFaultFs&) {}, &raised);
  ASSERT_FALSE(raised);
  const auto after = both(false);
  ASSERT_NE(before.first, after.first);
  ASSERT_NE(before.second, after.second);
  auto verify = [&](const std::string& what, bool bFirst, bool mustBeBefore) {
    SCOPED_TRACE(what);
    const auto rows = both(bFirst);
    if (mustBeBefore) {
      EXPECT_TRUE(rows == before);
    } else if (rows != before && rows != after) {
      ADD_FAILURE() << "A has " << rows.first.size() << " rows, B " << rows.second.size();
    }
    EXPECT_TRUE(CheckTable(a).Sound());
    EXPECT_TRUE(CheckTable(b).Sound());
  };
  for (uint64_t k = 1; k <= writes; ++k) {
    for (int after : {0, 1, 2}) {
      disturbed([&](TFaultFs& f) { f.StopAt(k); },
                [&](TFaultFs& f) {
                  if (after == 0) f.Restart();
                  if (after == 1) f.PowerCut();
                  if (after == 2) f.PowerCut(k);
                },
                &raised);
      verify(gl::test::Numbered("write call ", k) + gl::test::Numbered(", after ", after), (k + after) % 2 == 1, false);
    }
    disturbed([&](TFaultFs& f) { f.FailAt(k, ENOSPC); }, [](TFaultFs&) {}, &raised);
    verify(gl::test::Numbered("write call ", k) + " fails", k % 2 == 0, raised);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace gl::mti::test
