// Files and stores: disk, temporary, memory and container stores, and the
// process-wide store registry.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "edb/core/cfs_error.h"
#include "edb/stores/plain_fs.h"
#include "support/test_support.h"

namespace gl::edb {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Each test gets a fresh temporary folder. TearDown closes every store in the process-wide
// registry, so stores and their open files do not carry over between tests.
class Stores : public ::testing::Test {
 protected:
  void TearDown() override { TPFSManager::Instance().CloseAll(); }
  TPFSManager& M() { return TPFSManager::Instance(); }
  // Wraps GetPFSHandle in normal file mode. readOnlyIn seeds the flag that the registry may
  // change, and the resulting value is passed out through readOnlyOut when a pointer is given.
  TAbstractPlainFileSystem* Get(const std::string& name, TStoreMode mode, const std::string& password = "",
                                bool readOnlyIn = false, bool* readOnlyOut = nullptr) {
    bool ro = readOnlyIn;
    auto* s = M().GetPFSHandle(name, password, TDatabaseFileMode::dfmNormal, false, ro, mode);
    if (readOnlyOut) *readOnlyOut = ro;
    return s;
  }
  TempDir dir_;
};

void WriteText(TAbstractFile& f, const std::string& s) { f.WriteBuffer(s.data(), static_cast<int32_t>(s.size())); }
// Sizes the string from the file's length and rewinds first, so it reads the whole file whatever
// the current position is.
std::string ReadText(TAbstractFile& f) {
  std::string s(static_cast<size_t>(f.GetSize()), '\0');
  f.Seek(0, 0);
  f.ReadBuffer(s.data(), static_cast<int32_t>(s.size()));
  return s;
}

// One table of cases runs a disk folder, a container file and a memory store through the same
// steps. Only the memory store hands back the already-open object on a second open; the match
// ignores case and the object is rewound to 0. The others refuse a second open of the same file
// with ECFSError. Listing by ".dat" gives names without the extension for disk and container, and
// with it for memory.
TEST_F(Stores, EveryStoreKeepsFilesAndListsThem) {
  std::string db = dir_.file("db.edb");
  ASSERT_TRUE(M().CreateDatabaseFile(db, "pw", TDatabaseFileMode::dfmNormal, false));
  struct Row {
    TStoreMode mode;
    std::string name;
    bool reusesOpenFiles;
    std::vector<std::string> listed;
  };
  std::vector<Row> rows = {
      {TStoreMode::Disk, dir_.path().string(), false, {"customers"}},
      {TStoreMode::Container, db, false, {"customers"}},
      {TStoreMode::Memory, "MEMORY", true, {"customers.dat"}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(static_cast<int>(r.mode));
    auto* s = Get(r.name, r.mode, "pw");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(Get(r.name, r.mode, "pw"), s);  // the same store for the same name
    TAbstractFile* f = s->OpenFile("customers.dat", true, false, false);
    WriteText(*f, "hello");
    EXPECT_EQ(f->GetSize(), 5);
    if (r.reusesOpenFiles) {
      TAbstractFile* again = s->OpenFile("CUSTOMERS.DAT", false, false, false);
      EXPECT_EQ(again, f);
      EXPECT_EQ(again->GetPosition(), 0);
    } else {
      EXPECT_THROW(s->OpenFile("customers.dat", false, false, false), ECFSError);
    }
    s->CloseFile(f);
    std::vector<std::string> names;
    s->GetFileNames(".dat", names);
    EXPECT_EQ(names, r.listed);
    EXPECT_TRUE(s->FileExists("customers.dat"));
    f = s->OpenFile("customers.dat", false, false, false);
    EXPECT_EQ(ReadText(*f), "hello");
    // Seeking to 2 and then calling SetSize(2) cuts the file down to its first two bytes.
    f->Seek(2, 0);
    f->SetSize(2);
    EXPECT_EQ(f->GetSize(), 2);
    s->CloseFile(f);
    EXPECT_TRUE(s->RenameFile("customers.dat", "clients.dat"));
    EXPECT_FALSE(s->FileExists("customers.dat"));
    EXPECT_TRUE(s->DeleteFile("clients.dat"));
    EXPECT_FALSE(s->FileExists("clients.dat"));
  }
}

// Checks the exact error texts. A container reports the missing file's name, and the memory store
// refuses to open any file that was not created. A container path that does not exist gives a null
// store rather than an exception, while an unknown store mode value throws.
TEST_F(Stores, MissingFilesAndMessages) {
  std::string db = dir_.file("db.edb");
  ASSERT_TRUE(M().CreateDatabaseFile(db, "", TDatabaseFileMode::dfmCompact, false));
  auto* s = Get(db, TStoreMode::Container);
  ASSERT_NE(s, nullptr);
  try {
    s->OpenFile("none.dat", false, false, false);
    FAIL();
  } catch (const ECFSError& e) {
    EXPECT_STREQ(e.what(), "Cannot open file \"none.dat\"");
  }
  auto* mem = Get("m", TStoreMode::Memory);
  try {
    mem->OpenFile("none.dat", false, false, false);
    FAIL();
  } catch (const ECFSError& e) {
    EXPECT_STREQ(e.what(), "TMemoryFile.Open - File cannot be open, only creation is available.");
  }
  EXPECT_EQ(Get(dir_.file("missing.edb"), TStoreMode::Container), nullptr);
  EXPECT_THROW(Get("x", static_cast<TStoreMode>(9)), ECFSError);
}

// A wrong password yields a null store, not an exception, and the right password still opens the
// container afterwards.
TEST_F(Stores, WrongPasswordGivesNoStore) {
  std::string db = dir_.file("db.edb");
  ASSERT_TRUE(M().CreateDatabaseFile(db, "right", TDatabaseFileMode::dfmNormal, false));
  EXPECT_EQ(Get(db, TStoreMode::Container, "wrong"), nullptr);
  EXPECT_NE(Get(db, TStoreMode::Container, "right"), nullptr);
}

// The first block writes a file and closes the handle, so the later open reads the container anew.
// With the file mode set to 0444, the registry reports read-only and writes return 0 bytes. Asking
// again returns the same store with the flag set once more.
TEST_F(Stores, ReadOnlyAttributeOpensReadOnly) {
  std::string db = dir_.file("db.edb");
  ASSERT_TRUE(M().CreateDatabaseFile(db, "", TDatabaseFileMode::dfmNormal, false));
  {
    bool ro = false;
    auto* s = Get(db, TStoreMode::Container, "", false, &ro);
    TAbstractFile* f = s->OpenFile("t.dat", true, false, false);
    WriteText(*f, "abc");
    s->CloseFile(f);
    M().ClosePFSHandle(db);
    EXPECT_FALSE(ro);
  }
  ::chmod(db.c_str(), 0444);
  bool ro = false;
  auto* s = Get(db, TStoreMode::Container, "", false, &ro);
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(ro);
  TAbstractFile* f = s->OpenFile("t.dat", false, false, false);
  EXPECT_EQ(ReadText(*f), "abc");
  EXPECT_EQ(f->Write("x", 1), 0);
  bool again = false;
  EXPECT_EQ(Get(db, TStoreMode::Container, "", false, &again), s);
  EXPECT_TRUE(again);
  ::chmod(db.c_str(), 0644);
}

// Creating a container at the path of an open one gives a new, empty container. The later Get
// returns it, with the page size that follows the new mode (8192 for dfmLarge here).
TEST_F(Stores, CreateDatabaseFileReplacesAnOpenContainer) {
  std::string db = dir_.file("db.edb");
  ASSERT_TRUE(M().CreateDatabaseFile(db, "", TDatabaseFileMode::dfmNormal, false));
  auto* s = Get(db, TStoreMode::Container);
  s->CloseFile(s->OpenFile("old.dat", true, false, false));
  ASSERT_TRUE(M().CreateDatabaseFile(db, "", TDatabaseFileMode::dfmLarge, false));
  auto* fresh = Get(db, TStoreMode::Container);
  ASSERT_NE(fresh, nullptr);
  EXPECT_FALSE(fresh->FileExists("old.dat"));
  EXPECT_EQ(static_cast<TCFSPlainFileSystem*>(fresh)->Container().Pages().PageSize(), 8192);
}

// Files in a temporary store leave no name in the folder while they are written. After CloseFile,
// the same name returns the same object with its data. Opening it with creation gives it back
// empty.
TEST_F(Stores, TemporaryFilesVanishAndAreReused) {
  auto* s = Get(dir_.path().string(), TStoreMode::Temporary);
  ASSERT_NE(s, nullptr);
  TAbstractFile* f = s->OpenFile("scratch.tmp", true, false, false);
  WriteText(*f, "abc");
  EXPECT_TRUE(fs::is_empty(dir_.path()));  // no name left on disk
  s->CloseFile(f);
  TAbstractFile* again = s->OpenFile("scratch.tmp", false, false, false);
  EXPECT_EQ(again, f);
  EXPECT_EQ(ReadText(*again), "abc");
  EXPECT_EQ(s->OpenFile("scratch.tmp", true, false, false)->GetSize(), 0);
}

// Byte i holds i*13 wrapped to 8 bits, so the 150000 bytes are not uniform and a misplaced range
// would show. After the full read the position is at the end, so reading one more byte throws.
TEST_F(Stores, CopyFromCopiesInPieces) {
  auto* s = Get("m", TStoreMode::Memory);
  TAbstractFile* a = s->OpenFile("a", true, false, false);
  std::vector<uint8_t> big(150000);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 13);
  a->WriteBuffer(big.data(), static_cast<int32_t>(big.size()));
  TAbstractFile* b = s->OpenFile("b", true, false, false);
  EXPECT_EQ(b->CopyFrom(*a, 0), 150000);
  std::vector<uint8_t> back(big.size());
  b->Seek(0, 0);
  b->ReadBuffer(back.data(), static_cast<int32_t>(back.size()));
  EXPECT_EQ(back, big);
  EXPECT_THROW(b->ReadBuffer(back.data(), 1), ECFSError);
}

// Two nested Lock calls give depth 2. A Get on the same thread while the lock is held still
// returns a store, so the lock does not block its holder.
TEST_F(Stores, RegistryLockIsReentrant) {
  M().Lock();
  M().Lock();
  EXPECT_EQ(M().LockDepth(), 2);
  EXPECT_NE(Get("m", TStoreMode::Memory), nullptr);
  M().Unlock();
  M().Unlock();
  EXPECT_EQ(M().LockDepth(), 0);
}

}  // namespace
}  // namespace gl::edb
