// Table operations in a container or a folder database, stopped at every
// write call as a killed process or a power cut would stop them, or failed
// there with a full disk: after reopening (which rolls an interrupted change
// back) the table holds its rows as they were before the operation or after
// it, and both the table check and the container check find nothing.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>

#include "cursor_fixture.h"
#include "edb/container/container_check.h"
#include "edb/tables/table_check.h"
#include "journal/batch.h"
#include "support/fast_fs.h"
#include "support/fault_fs.h"
#include "support/test_support.h"

namespace gl::edb::test {
namespace {

namespace fs = std::filesystem;

struct Row {
  std::string titel;
  int32_t num;
  std::string text;
  bool operator==(const Row&) const = default;
};
// The rows in title order and the names of the table's indexes.
struct Rows {
  std::vector<Row> rows;
  std::vector<std::string> indexes;
  bool operator==(const Rows&) const = default;
};

// Collects what CloseTable reports instead of raising.
struct Notes : TEdbUserNotifier {
  std::vector<std::string> messages;
  void ShowError(const std::string& m) override { messages.push_back(m); }
};

std::string Memo(int i) { return std::string(300 + 37 * i, static_cast<char>('a' + i % 26)); }

struct Operation {
  const char* name;
  std::function<void(TEdbTable&)> run;
};

const Operation kOperations[] = {
    {"import 20 records as one batch",
     [](TEdbTable& t) {
       journal::TBatch batch;
       for (int i = 0; i < 20; ++i) CursorFixture::AppendItem(t, "new " + std::to_string(i), 100 + i, Memo(i));
       t.Close();
       batch.Commit();
     }},
    {"insert a record with a memo", [](TEdbTable& t) { CursorFixture::AppendItem(t, "added", 77, Memo(30)); }},
    {"edit a record's memo",
     [](TEdbTable& t) {
       t.First();
       t.Next();
       t.Edit();
       t.FieldByName("Text").SetAsString(Memo(40));
       t.FieldByName("Num").SetAsInteger(-5);
       t.Post();
     }},
    {"delete a record",
     [](TEdbTable& t) {
       t.First();
       t.Next();
       t.Delete();
     }},
    {"add an index",
     [](TEdbTable& t) { t.DataManager()->InternalAddIndex("ByTitel", "Titel", "", "", 0, true); }},
};

// Where the table lives: in the container, or in a folder database (plain
// files, one journal per table).
enum class TStore { kContainer, kFolder };
void PrintTo(TStore s, std::ostream* os) { *os << (s == TStore::kFolder ? "a folder database" : "a container"); }

class TableCrashSweep : public CursorFixture, public ::testing::WithParamInterface<TStore> {
 protected:
  void SetUp() override {
    CursorFixture::SetUp();
    Shutdown();
    fs::create_directories(Root());
    gl::test::TFastFs fast;
    gl::test::TScopedFs scoped(fast);
    {
      auto t = Open(true);
      for (int i = 0; i < 6; ++i) AppendItem(*t, "item " + std::to_string(i), i, Memo(i));
      t->Close();
    }
    Shutdown();
    for (const auto& e : fs::directory_iterator(Root()))
      if (e.is_regular_file()) fixture_[e.path().filename().string()] = gl::test::ReadFileBytes(e.path());
  }
  bool InFolder() const { return GetParam() == TStore::kFolder; }
  // The folder the sweep restores: the container's, or the folder database.
  std::string Root() const { return InFolder() ? folder.Path() + "/db" : folder.Path(); }
  void Shutdown() {
    db.reset();
    edbDefaultSession().SetActive(false);
    TPFSManager::Instance().CloseAll();
  }
  void Restore() {
    for (const auto& e : fs::directory_iterator(Root())) fs::remove(e.path());
    for (const auto& [name, bytes] : fixture_) gl::test::WriteFileBytes(Root() + "/" + name, bytes);
  }
  // The table "items", created first when `create`.
  std::unique_ptr<TEdbTable> Open(bool create = false) {
    db = std::make_unique<TEdbDatabase>("EdbDatabase1");
    std::string database = "gamelore";
    if (InFolder()) {
      database = Root() + "/";
    } else {
      db->SetPassword(kTestPassword);
      db->SetDatabaseFileName(ContainerPath());
    }
    db->SetDatabaseName(database);
    auto t = std::make_unique<TEdbTable>();
    t->SetDatabaseName(database);
    t->SetTableName("items");
    if (create) {
      t->FieldDefs = ItemFields();
      t->CreateTable();
    }
    t->Open();
    return t;
  }
  Rows Read() {
    auto t = Open();
    Rows rows;
    for (t->First(); !t->Eof(); t->Next())
      rows.rows.push_back({t->FieldByName("Titel").AsString(), t->FieldByName("Num").AsInteger(),
                           t->FieldByName("Text").AsString()});
    std::sort(rows.rows.begin(), rows.rows.end(), [](const Row& a, const Row& b) { return a.titel < b.titel; });
    for (const auto& d : t->DataManager()->IndexDefs()) rows.indexes.push_back(d.Name);
    std::sort(rows.indexes.begin(), rows.indexes.end());
    const auto problems = edbCheckTable(*t->DataManager());
    EXPECT_TRUE(problems.empty()) << problems.front();
    t.reset();
    Shutdown();
    return rows;
  }
  // Reopens without faults: rows before or after, and a clean container.
  void Verify(const Rows& before, const Rows& after, const std::string& where) {
    const Rows now = Read();
    EXPECT_TRUE(now == before || now == after) << where << ": rows neither as before nor as after";
    if (InFolder()) return;
    TCheckReport r = CheckContainerFile(ContainerPath(), kTestPassword);
    EXPECT_TRUE(r.Ok()) << where << ": " << (r.problems.empty() ? "" : r.problems.front());
  }
  // Runs op under the fault layer; what it raised does not matter.
  void RunFaulted(gl::test::TFaultFs& faults, const Operation& op) {
    gl::test::TScopedFs scoped(faults);
    try {
      auto t = Open();
      op.run(*t);
      t->Close();
    } catch (const gl::test::TSimulatedCrash&) {
    } catch (const std::exception&) {
    }
    Shutdown();
  }
  Rows After(const Operation& op) {
    Restore();
    {
      gl::test::TFastFs fast;
      gl::test::TScopedFs scoped(fast);
      auto t = Open();
      op.run(*t);
      t->Close();
      t.reset();
      Shutdown();
    }
    return Read();
  }

  std::map<std::string, std::vector<uint8_t>> fixture_;  // the files of Root() by name
};

TEST_P(TableCrashSweep, EveryStopLeavesTheRowsBeforeOrAfter) {
  Restore();
  const Rows before = Read();
  for (const Operation& op : kOperations) {
    const Rows after = After(op);
    ASSERT_NE(before, after) << op.name;
    for (uint64_t k = 1;; ++k) {
      bool whole = false;
      // A kill at every call; power cuts (one keeping some unsynced writes)
      // at every third, to keep the sweep quick.
      for (int cut = 0; cut < (k % 3 == 1 ? 3 : 1); ++cut) {
        const std::string where = std::string(op.name) + ", write call " + std::to_string(k) +
                                  (cut == 0 ? ", kill" : cut == 1 ? ", power cut" : ", power cut keeping some");
        SCOPED_TRACE(where);
        Restore();
        gl::test::TFaultFs faults;
        faults.StopAt(k);
        RunFaulted(faults, op);
        const bool reached = faults.Crashed();
        if (cut == 0) faults.Restart();
        else if (cut == 1) faults.PowerCut();
        else faults.PowerCut(k);
        if (!reached) {
          whole = true;
          Verify(after, after, where);
          continue;
        }
        Verify(before, after, where);
        if (HasFailure()) return;
      }
      if (whole || HasFailure()) break;
    }
  }
}

TEST_P(TableCrashSweep, AFullDiskFailsTheOperationAndKeepsTheRows) {
  Restore();
  const Rows before = Read();
  for (const Operation& op : kOperations) {
    const Rows after = After(op);
    for (uint64_t k = 1;; k += 2) {
      const std::string where = std::string(op.name) + ", disk full from write call " + std::to_string(k);
      SCOPED_TRACE(where);
      Restore();
      gl::test::TFaultFs faults;
      faults.FailFrom(k, ENOSPC);
      bool failed = false;
      Notes notes;
      SetEdbUserNotifier(&notes);
      {
        gl::test::TScopedFs scoped(faults);
        try {
          auto t = Open();
          op.run(*t);
          t->Close();
        } catch (const std::exception&) {
          failed = true;
        }
        Shutdown();
      }
      SetEdbUserNotifier(nullptr);
      // Closing a table shows its failure instead of raising it.
      failed = failed || !notes.messages.empty();
      if (faults.WriteCalls() < k) {
        EXPECT_FALSE(failed);
        break;
      }
      Verify(failed ? before : after, after, where);
      if (HasFailure()) return;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Stores, TableCrashSweep, ::testing::Values(TStore::kContainer, TStore::kFolder),
                         [](const auto& info) { return info.param == TStore::kFolder ? "Folder" : "Container"; });

}  // namespace
}  // namespace gl::edb::test
