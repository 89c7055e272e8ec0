// Container operations stopped at every write call, as a killed process or a
// power cut would stop them, and failed at every write call with a full
// disk: after reopening (which rolls an interrupted change back) the
// container holds its files as they were before the operation or after it,
// and the check finds nothing, not even a leaked page. Also the cost of a
// commit in syncs and journal bytes.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>

#include "edb/core/cfs_error.h"
#include "edb/container/container_check.h"
#include "edb/container/container_fs.h"
#include "edb/stores/plain_fs.h"
#include "journal/batch.h"
#include "journal/journal.h"
#include "support/fast_fs.h"
#include "support/fault_fs.h"
#include "support/forwarding_fs.h"
#include "support/test_support.h"

namespace gl::edb {
namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::vector<uint8_t>>;

struct Geometry {
  const char* name;
  int32_t pageSize;
  int32_t extent;
  const char* password;
  int64_t partSize;
};

// An operation on an open container, and the files it leaves.
struct Operation {
  const char* name;
  std::function<void(TContainerFileSystem&)> run;
  std::function<void(Files&)> expect;
};

// Writes `bytes` as the whole content of `name`, in pieces, as one batch.
void Put(TContainerFileSystem& c, const std::string& name, const std::vector<uint8_t>& bytes) {
  journal::TBatch batch;
  int h = c.FileOpen(name, kOpenModeCreate);
  if (h < 0) throw std::runtime_error("cannot create " + name);
  for (size_t done = 0; done < bytes.size();) {
    const size_t n = std::min<size_t>(bytes.size() - done, 1500);
    if (c.FileWrite(h, bytes.data() + done, static_cast<int64_t>(n)) != static_cast<int64_t>(n))
      throw std::runtime_error("short write");
    done += n;
  }
  c.FileClose(h);
  batch.Commit();
}

const Files kStart = {{"a.dat", test::PseudoRandomBytes(3000, 1)},
                      {"b.idx", test::PseudoRandomBytes(700, 2)},
                      {"c.bdf", test::PseudoRandomBytes(5200, 3)}};

std::vector<Operation> Operations() {
  return {
      {"put a new file", [](auto& c) { Put(c, "new.bif", test::PseudoRandomBytes(4100, 4)); },
       [](Files& f) { f["new.bif"] = test::PseudoRandomBytes(4100, 4); }},
      {"replace a file", [](auto& c) { Put(c, "a.dat", test::PseudoRandomBytes(2500, 5)); },
       [](Files& f) { f["a.dat"] = test::PseudoRandomBytes(2500, 5); }},
      {"remove a file",
       [](auto& c) {
         if (!c.DeleteFile("c.bdf")) throw std::runtime_error("cannot remove");
       },
       [](Files& f) { f.erase("c.bdf"); }},
      {"overwrite and grow in place",
       [](auto& c) {
         int h = c.FileOpen("c.bdf", 0x22);
         auto bytes = test::PseudoRandomBytes(2000, 6);
         c.FileSeek(h, 0, 4500);
         if (c.FileWrite(h, bytes.data(), 2000) != 2000) throw std::runtime_error("short write");
         c.FileClose(h);
       },
       [](Files& f) {
         auto& b = f["c.bdf"];
         auto bytes = test::PseudoRandomBytes(2000, 6);
         b.resize(6500);
         std::copy(bytes.begin(), bytes.end(), b.begin() + 4500);
       }},
      {"cut a file", [](auto& c) {
         int h = c.FileOpen("c.bdf", 0x22);
         if (c.FileSetSize(h, 100) != 100) throw std::runtime_error("cannot cut");
         c.FileClose(h);
       },
       [](Files& f) { f["c.bdf"].resize(100); }},
  };
}

const Geometry kGeometries[] = {
    {"Compact", 544, 2, "", -1},
    {"CompactPassword", 544, 2, "secret", -1},
    // Parts of 6000 bytes: the operations add and remove part files.
    {"CompactParts", 544, 2, "", 6000},
};

class CrashSweep : public ::testing::TestWithParam<Geometry> {
 protected:
  std::string Name() const { return dir_.file("c.edb"); }
  std::unique_ptr<TContainerFileSystem> Open() {
    return std::make_unique<TContainerFileSystem>(Name(), 0x22, false, GetParam().password, 4096, 8, GetParam().partSize);
  }
  // A fresh container holding kStart, written without faults.
  void MakeFixture() {
    for (const auto& e : fs::directory_iterator(dir_.path())) fs::remove(e.path());
    test::TFastFs fast;
    test::TScopedFs scoped(fast);
    TContainerFileSystem c(Name(), kOpenModeCreate, false, GetParam().password, GetParam().pageSize, GetParam().extent,
                           GetParam().partSize);
    for (const auto& [name, bytes] : kStart) Put(c, name, bytes);
  }
  Files Read(TContainerFileSystem& c) {
    Files out;
    TSearchRec s;
    for (int rc = c.FindFirst("*", 0, s); rc == 0; rc = c.FindNext(s)) {
      int h = c.FileOpen(s.Name, 0x40);
      std::vector<uint8_t> bytes(static_cast<size_t>(c.FileSize(h)));
      c.FileRead(h, bytes.data(), static_cast<int64_t>(bytes.size()));
      c.FileClose(h);
      out[s.Name] = std::move(bytes);
    }
    c.FindClose(s);
    return out;
  }
  // Reopens without faults and checks the files are `before` or `after`.
  void Verify(const Files& before, const Files& after, const std::string& where) {
    auto c = Open();
    const Files now = Read(*c);
    EXPECT_TRUE(now == before || now == after) << where << ": the files are neither as before nor as after";
    const TCheckReport r = CheckContainer(*c);
    EXPECT_TRUE(r.Ok()) << where << ": " << (r.problems.empty() ? "" : r.problems.front());
    EXPECT_EQ(r.leakedPages, 0) << where;
  }
  // Runs op with the fault layer set up by `plan`; true when the plan's
  // call was reached.
  bool RunFaulted(test::TFaultFs& faults, const Operation& op) {
    test::TScopedFs scoped(faults);
    try {
      auto c = Open();
      op.run(*c);
    } catch (const test::TSimulatedCrash&) {
    } catch (const std::exception&) {
    }
    return faults.Crashed();
  }

  test::TempDir dir_;
};

TEST_P(CrashSweep, EveryStopLeavesTheFilesBeforeOrAfter) {
  for (const Operation& op : Operations()) {
    Files after = kStart;
    op.expect(after);
    for (uint64_t k = 1;; ++k) {
      bool whole = false;  // the operation ran to its end before call k
      for (int cut = 0; cut < 3; ++cut) {  // a kill; a power cut; a power cut keeping some writes
        const std::string where = std::string(op.name) + ", write call " + std::to_string(k) +
                                  (cut == 0 ? ", kill" : cut == 1 ? ", power cut" : ", power cut keeping some");
        SCOPED_TRACE(where);
        MakeFixture();
        bool reached;
        {
          test::TFaultFs faults;
          faults.StopAt(k);
          reached = RunFaulted(faults, op);
          if (cut == 0) faults.Restart();
          else if (cut == 1) faults.PowerCut();
          else faults.PowerCut(k);
        }
        if (!reached) {
          // The whole operation ran and committed: not even a power cut
          // takes it back.
          Verify(after, after, where);
          whole = true;
          continue;
        }
        Verify(kStart, after, where);
        if (HasFailure()) return;
      }
      if (whole || HasFailure()) break;
    }
  }
}

TEST_P(CrashSweep, AFullDiskAtAnyWriteLeavesTheFilesAsBefore) {
  for (const Operation& op : Operations()) {
    Files after = kStart;
    op.expect(after);
    for (uint64_t k = 1;; ++k) {
      const std::string where = std::string(op.name) + ", disk full from write call " + std::to_string(k);
      SCOPED_TRACE(where);
      MakeFixture();
      test::TFaultFs faults;
      faults.FailFrom(k, ENOSPC);
      bool failed = false;
      {
        test::TScopedFs scoped(faults);
        try {
          auto c = Open();
          op.run(*c);
        } catch (const std::exception&) {
          failed = true;
        }
      }
      const bool reached = faults.WriteCalls() >= k;
      if (!reached) {
        EXPECT_FALSE(failed);
        Verify(after, after, where);
        break;
      }
      // Whatever the operation reported, the files are one state or the other;
      // an operation that reported success has all of its changes.
      Verify(failed ? kStart : after, after, where);
      if (HasFailure()) return;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Geometries, CrashSweep, ::testing::ValuesIn(kGeometries),
                         [](const auto& info) { return std::string(info.param.name); });

// The real file system, but nothing may be opened for writing: a user who
// can only read the container. Installed for its lifetime.
struct TReadOnlyFs final : test::TForwardingFs {
  int Open(const std::string& path, int flags, unsigned mode) override {
    if ((flags & O_ACCMODE) != O_RDONLY || (flags & O_CREAT)) return -EACCES;
    return TForwardingFs::Open(path, flags, mode);
  }
  int OpenAt(int dirFd, const std::string& name, int flags, unsigned mode) override {
    if ((flags & O_ACCMODE) != O_RDONLY || (flags & O_CREAT)) return -EACCES;
    return TForwardingFs::OpenAt(dirFd, name, flags, mode);
  }
};

// A read-only open that finds an interrupted change rolls it back when it
// can write, and refuses, naming the journal, when it cannot; it never reads
// the half-written container.
TEST_P(CrashSweep, AReadOnlyOpenRollsBackOrRefuses) {
  const Operation replace = Operations()[1];
  Files after = kStart;
  replace.expect(after);
  // Stop the replacement half-way, after its journal was made durable: at
  // the first write call from the middle on that leaves the journal hot.
  MakeFixture();
  uint64_t total;
  {
    test::TFaultFs counting;
    RunFaulted(counting, replace);
    total = counting.WriteCalls();
  }
  const std::string journal = journal::JournalPathFor(Name());
  for (uint64_t k = total / 2; k < total; ++k) {
    MakeFixture();
    test::TFaultFs faults;
    faults.StopAt(k);
    ASSERT_TRUE(RunFaulted(faults, replace));
    faults.Restart();
    if (journal::InspectJournal(journal) == journal::TJournalState::kHot) break;
  }
  ASSERT_EQ(journal::InspectJournal(journal), journal::TJournalState::kHot);
  {
    TReadOnlyFs readOnly;
    try {
      TContainerFileSystem c(Name(), 0x40, false, GetParam().password, 4096, 8);
      ADD_FAILURE() << "opened a container with an interrupted change";
    } catch (const ECFSError& e) {
      EXPECT_NE(std::string(e.what()).find(journal), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(journal::InspectJournal(journal), journal::TJournalState::kHot);
  TContainerFileSystem c(Name(), 0x40, false, GetParam().password, 4096, 8);
  EXPECT_EQ(Read(c), kStart);
  EXPECT_NE(journal::InspectJournal(journal), journal::TJournalState::kHot);
}

// One commit of a small change: one sync of the journal, one of each part
// written, none of the folder (the journal exists already) and one to clear
// the journal; the journal holds the original bytes of the pages changed and
// its fixed parts, nothing for growth.
TEST(CommitCost, OneChangeCostsOneSyncPerFileAndOriginalsOnly) {
  test::TempDir dir;
  const std::string name = dir.file("c.edb");
  {
    test::TFastFs fast;
    test::TScopedFs scoped(fast);
    TContainerFileSystem c(name, kOpenModeCreate, false, "", 544, 2);
    Put(c, "a.dat", test::PseudoRandomBytes(3000, 1));
  }
  test::TFaultFs faults;
  {
    test::TScopedFs scoped(faults);
    TContainerFileSystem c(name, 0x22, false, "", 544, 2);
    int h = c.FileOpen("a.dat", 0x22);  // its own commit: the access time
    faults.ResetCounters();
    const auto bytes = test::PseudoRandomBytes(100, 9);
    c.FileSeek(h, 0, 1000);
    ASSERT_EQ(c.FileWrite(h, bytes.data(), 100), 100);
    const std::string journal = journal::JournalPathFor(name);
    EXPECT_EQ(faults.SyncCountFor(journal), 2u) << "one before the writes, one to clear it";
    EXPECT_EQ(faults.SyncCountFor(name), 1u);
    EXPECT_EQ(faults.SyncDirCountFor(dir.path().string()), 0u);
    // Originals: the data page written (whole, 544 bytes) and the directory
    // page's entry; plus the header slot and a record header per range.
    const uint64_t originals = 2 * 544;
    EXPECT_LE(faults.BytesWrittenTo(journal), originals + 8192 + 4 * journal::kRecordHeaderSize);
    // Growth only: a new file's pages cost no original bytes beyond the
    // pages of the structures that change with it.
    faults.ResetCounters();
    int g = c.FileOpen("grow.bdf", kOpenModeCreate);
    faults.ResetCounters();
    const auto big = test::PseudoRandomBytes(20000, 3);
    ASSERT_EQ(c.FileWrite(g, big.data(), 20000), 20000);
    EXPECT_LT(faults.BytesWrittenTo(journal), 20000u / 2) << "the new pages themselves are not journalled";
    c.FileClose(g);
    c.FileClose(h);
  }
}

// A commit point with nothing to commit costs nothing: a container, or a
// table's file in a folder, opened for writing, flushed and closed unchanged,
// and an operation that changes nothing, make no write and no sync (not even
// of the journal).
TEST(CommitCost, NothingChangedCostsNothing) {
  test::TempDir dir;
  const std::string name = dir.file("c.edb");
  {
    test::TFastFs fast;
    test::TScopedFs scoped(fast);
    TContainerFileSystem c(name, kOpenModeCreate, false, "", 544, 2);
    Put(c, "a.dat", test::PseudoRandomBytes(3000, 1));
    TDiskPlainFileSystem folder(dir.path().string());
    TAbstractFile* f = folder.OpenFile("t.dat", true, false, false);
    f->WriteBuffer("abc", 3);
    folder.CloseFile(f);
  }
  test::TFaultFs faults;
  {
    test::TScopedFs scoped(faults);
    {
      TContainerFileSystem c(name, 0x22, false, "", 544, 2);
      c.Flush();
      EXPECT_FALSE(c.DeleteFile("missing.dat"));
    }
    TDiskPlainFileSystem folder(dir.path().string());
    TAbstractFile* f = folder.OpenFile("t.dat", false, false, false);
    f->Flush();
    folder.CloseFile(f);
  }
  EXPECT_EQ(faults.WriteCalls(), 0u);
  EXPECT_EQ(faults.SyncCalls(), 0u);
}

}  // namespace
}  // namespace gl::edb
