// User files in the container, over every file mode with and without a
// container password.
#include <gtest/gtest.h>

#include <filesystem>

#include "edb/core/cfs_error.h"
#include "edb/container/container_fs.h"
#include "support/test_support.h"

namespace gl::edb {
namespace {

using test::TempDir;

// Each variant gives the page size, the extent and the container password used by Create.
struct Variant {
  const char* name;
  int32_t pageSize;
  int32_t extent;
  const char* password;
};

const Variant kVariants[] = {
    {"Compact", 544, 2, ""},  {"Normal", 4096, 8, ""},  {"Large", 8192, 16, ""},
    {"CompactPw", 544, 2, "pw"}, {"NormalPw", 4096, 8, "pw"}, {"LargePw", 8192, 16, "pw"},
};

class ContainerFs : public ::testing::TestWithParam<Variant> {
 protected:
  std::string Name() const { return dir_.file("c.edb"); }
  std::unique_ptr<TContainerFileSystem> Create() {
    return std::make_unique<TContainerFileSystem>(Name(), kOpenModeCreate, false, GetParam().password, GetParam().pageSize,
                                                  GetParam().extent);
  }
  std::unique_ptr<TContainerFileSystem> Open(uint32_t mode = 0x22) {
    // Every reopen passes 4096 and 8, yet the tests still read back data written with the
    // variant's geometry. The geometry stored in an existing container is the one that counts.
    return std::make_unique<TContainerFileSystem>(Name(), mode, false, GetParam().password, 4096, 8);
  }
  // D is the data bytes per page (page size less 32), for example 544 gives 512. PerMap is the
  // number of 4-byte page numbers one map page holds, here 128.
  int32_t D() const { return GetParam().pageSize - 32; }
  int32_t PerMap() const { return D() / 4; }
  std::vector<uint8_t> ReadAll(TContainerFileSystem& cfs, const std::string& name) {
    int h = cfs.FileOpen(name, 0x40);
    EXPECT_GE(h, 0) << name;
    std::vector<uint8_t> out(static_cast<size_t>(std::max<int64_t>(0, cfs.FileSize(h))));
    EXPECT_EQ(cfs.FileRead(h, out.data(), static_cast<int64_t>(out.size())), static_cast<int64_t>(out.size()));
    cfs.FileClose(h);
    return out;
  }
  TempDir dir_;
};

TEST_P(ContainerFs, FirstFileGetsOneMapAndOneDataPage) {
  auto cfs = Create();
  int h = cfs->FileOpen("first.dat", kOpenModeCreate);
  // The first handle is 0, and the directory begins at page 4.
  ASSERT_EQ(h, 0);
  EXPECT_EQ(cfs->Pages().Header().firstDirPage, 4);
  ASSERT_EQ(cfs->FileWrite(h, "0123456789", 10), 10);
  const TFileRec& rec = cfs->Directory().ReadItem(0);
  EXPECT_EQ(rec.size, 10);
  ASSERT_NE(rec.firstMapPageNo, -1);
  auto& maps = cfs->PageMaps().GetMaps(rec);
  EXPECT_EQ(maps.maps.size(), 1u);
  EXPECT_EQ(maps.data.size(), 1u);
  cfs->FileClose(h);
  cfs.reset();
  cfs = Open();
  // The lookup ignores case: "first.dat" is found as "FIRST.DAT".
  auto back = ReadAll(*cfs, "FIRST.DAT");
  EXPECT_EQ(std::string(back.begin(), back.end()), "0123456789");
}

TEST_P(ContainerFs, WritesTouchThePagesTheyCover) {
  auto cfs = Create();
  for (int64_t n : {int64_t(D()), int64_t(D()) + 1}) {
    std::string name = std::to_string(n) + ".f";
    int h = cfs->FileOpen(name, kOpenModeCreate);
    auto data = test::PseudoRandomBytes(static_cast<size_t>(n), 3);
    ASSERT_EQ(cfs->FileWrite(h, data.data(), n), n);
    int32_t index = cfs->Directory().FindItem(name);
    // Exactly D bytes fit one page, and one byte more spills into a second. With 544-byte pages,
    // 512 bytes take 1 page and 513 take 2.
    EXPECT_EQ(cfs->PageMaps().GetMaps(cfs->Directory().ReadItem(index)).data.size(), n == D() ? 1u : 2u);
    cfs->FileClose(h);
  }
}

TEST_P(ContainerFs, ThreeMapPagesForTwoFullMapsAndOneMore) {
  auto cfs = Create();
  // With 544-byte pages, 2*128*512+1 = 131073 bytes need 257 data pages. Two full maps cover 256
  // of them, so a third map page is needed.
  int64_t size = 2LL * PerMap() * D() + 1;
  auto data = test::PseudoRandomBytes(static_cast<size_t>(size), 5);
  int h = cfs->FileOpen("big", kOpenModeCreate);
  // Written in uneven pieces that cross page and map-page boundaries.
  for (int64_t done = 0; done < size;) {
    // Pieces of 3*D+17 bytes (1553 with 512-byte data areas) end at different offsets within pages
    // and maps.
    int64_t n = std::min<int64_t>(size - done, 3 * D() + 17);
    ASSERT_EQ(cfs->FileWrite(h, data.data() + done, n), n);
    done += n;
  }
  const TFileRec& rec = cfs->Directory().ReadItem(cfs->Directory().FindItem("big"));
  auto& maps = cfs->PageMaps().GetMaps(rec);
  EXPECT_EQ(maps.data.size(), static_cast<size_t>(2 * PerMap() + 1));
  EXPECT_EQ(maps.maps.size(), 3u);
  cfs->FileClose(h);
  cfs.reset();
  cfs = Open();
  EXPECT_EQ(ReadAll(*cfs, "big"), data);
}

TEST_P(ContainerFs, ShrinkingToZeroReleasesEveryPage) {
  auto cfs = Create();
  int h = cfs->FileOpen("a", kOpenModeCreate);
  auto data = test::PseudoRandomBytes(static_cast<size_t>(D()) * 5 + 3, 9);
  cfs->FileWrite(h, data.data(), static_cast<int64_t>(data.size()));
  EXPECT_EQ(cfs->FileSetSize(h, 0), 0);
  const TFileRec& rec = cfs->Directory().ReadItem(0);
  // At size zero the entry keeps its name but owns no map, as -1 shows.
  EXPECT_EQ(rec.firstMapPageNo, -1);
  EXPECT_EQ(rec.fileName, "a");
  // Growing again shows zeros, not what the file held before.
  EXPECT_EQ(cfs->FileSetSize(h, 20), 20);
  // FileSeek takes the origin before the offset, and origin 0 is the file start. Writing at 15
  // after cutting to 10 gives a 16-byte file whose first 15 bytes must read as zeros.
  cfs->FileSetSize(h, 10);
  cfs->FileSeek(h, 0, 15);
  cfs->FileWrite(h, "z", 1);
  cfs->FileClose(h);
  auto back = ReadAll(*cfs, "a");
  std::vector<uint8_t> want(16, 0);
  want[15] = 'z';
  EXPECT_EQ(back, want);
}

TEST_P(ContainerFs, DeletedSlotsAreReused) {
  auto cfs = Create();
  cfs->FileCreate("a");
  cfs->FileCreate("b");
  int32_t count = cfs->Pages().Header().dirEntryCount;
  EXPECT_TRUE(cfs->DeleteFile("a"));
  EXPECT_FALSE(cfs->FileExists("a"));
  EXPECT_FALSE(cfs->DeleteFile("a"));
  EXPECT_EQ(cfs->FileCreate("c"), 0);
  // The count stays the same because "c" takes the slot that "a" freed, which is index 0.
  EXPECT_EQ(cfs->Pages().Header().dirEntryCount, count);
  int h = cfs->FileOpen("b", 0x22);
  EXPECT_FALSE(cfs->DeleteFile("b"));
  EXPECT_EQ(cfs->FileCreate("b"), kErrorFileOpen);
  // Creating over an open file opens it with its content.
  cfs->FileWrite(h, "keep", 4);
  // FileCreate refuses a file that is open, but FileOpen in create mode opens it and keeps its 4
  // bytes. Once both handles are closed, FileCreate truncates it to 0.
  int h2 = cfs->FileOpen("b", kOpenModeCreate);
  EXPECT_EQ(cfs->FileSize(h2), 4);
  cfs->FileClose(h);
  cfs->FileClose(h2);
  EXPECT_GE(cfs->FileCreate("b"), 0);
  int h3 = cfs->FileOpen("b", 0x22);
  EXPECT_EQ(cfs->FileSize(h3), 0);
}

TEST_P(ContainerFs, RenameAndDirectories) {
  auto cfs = Create();
  cfs->FileCreate("Table.dat");
  cfs->FileCreate("other.dat");
  EXPECT_TRUE(cfs->RenameFile("Table.dat", "TABLE.DAT"));
  EXPECT_EQ(cfs->Directory().ReadItem(0).fileName, "TABLE.DAT");
  EXPECT_FALSE(cfs->RenameFile("TABLE.DAT", "other.dat"));
  EXPECT_FALSE(cfs->RenameFile("missing", "x"));
  // Both separators are accepted, and renaming into a missing path creates the directories sub and
  // deep.
  EXPECT_TRUE(cfs->RenameFile("other.dat", "sub\\deep/moved.dat"));
  EXPECT_TRUE(cfs->DirExists("sub\\deep"));
  EXPECT_TRUE(cfs->FileExists("/sub/deep/moved.dat"));
  EXPECT_TRUE(cfs->FileExists("sub\\..\\TABLE.DAT"));
  EXPECT_EQ(cfs->Directory().FindItem(""), kInvalidPath);
  // A doubled separator, written "\\\\" in C++ source, makes a path invalid, and so does an empty
  // path.
  EXPECT_EQ(cfs->Directory().FindItem("\\\\b"), kInvalidPath);
  EXPECT_EQ(cfs->Directory().FindItem("sub\\\\deep"), kInvalidPath);
  EXPECT_EQ(cfs->Directory().FindItem("\\"), kRootDir);
  EXPECT_EQ(cfs->Directory().FindItem("nothing"), kPathNotFound);
  EXPECT_EQ(cfs->FileOpen("sub", 0x22), -1);  // a directory is not a file
  // A directory cannot be moved into its own subtree.
  EXPECT_FALSE(cfs->RenameFile("sub", "sub\\deep\\sub"));
  EXPECT_FALSE(cfs->DeleteFile("sub"));      // still holds entries
  EXPECT_EQ(cfs->FileCreate("sub"), -1);      // never replaced by a file
  // "\name" is created in the root.
  EXPECT_GE(cfs->FileCreate("\\rooted"), 0);
  EXPECT_EQ(cfs->Directory().ReadItem(cfs->Directory().FindItem("rooted")).parentID, kRootDir);
  EXPECT_EQ(cfs->FileCreate("missingdir\\x"), -1);
}

TEST_P(ContainerFs, FindFirstMasksAndAttributes) {
  auto cfs = Create();
  for (const char* n : {"b.dat", "a.dat", "ABC", "x.idx"}) cfs->FileCreate(n);
  cfs->CreateDir("d.dat");
  auto list = [&](const std::string& path, uint32_t attr) {
    std::vector<std::string> names;
    TSearchRec r;
    for (int rc = cfs->FindFirst(path, attr, r); rc == 0; rc = cfs->FindNext(r)) names.push_back(r.Name);
    cfs->FindClose(r);
    return names;
  };
  // With attribute 0 the directory d.dat is skipped. Names come back in creation order, b.dat
  // before a.dat, not sorted.
  EXPECT_EQ(list("\\*.dat", 0), (std::vector<std::string>{"b.dat", "a.dat"}));
  EXPECT_EQ(list("\\*.dat", kAttrDirectory), (std::vector<std::string>{"b.dat", "a.dat", "d.dat"}));
  EXPECT_EQ(list("a?c", 0), std::vector<std::string>{"ABC"});
  // "*.*" also matches ABC, which has no dot, and the mask "a?c" matched it regardless of case.
  EXPECT_EQ(list("*.*", 0).size(), 4u);
  EXPECT_EQ(list("*a*t", 0), (std::vector<std::string>{"b.dat", "a.dat"}));
  TSearchRec r;
  EXPECT_NE(cfs->FindFirst("nodir\\*", 0, r), 0);
  EXPECT_NE(cfs->FindFirst("*.none", 0, r), 0);
  ASSERT_EQ(cfs->FindFirst("ABC", 0, r), 0);
  EXPECT_EQ(r.Size, 0);
  EXPECT_EQ(r.Attr, 0);
  EXPECT_NE(r.Time, 0);
  EXPECT_NE(cfs->FindNext(r), 0);
}

class Asker : public IPasswordHandler {
 public:
  std::vector<std::string> answers;
  int asked = 0;
  // Answers are handed out in order. Once they run out, the handler cancels and the open fails.
  void PasswordEvent(TContainerFileSystem&, const std::string&, bool& cancel, std::string& password) override {
    if (asked >= static_cast<int>(answers.size())) {
      cancel = true;
      return;
    }
    password = answers[asked++];
  }
};

TEST_P(ContainerFs, UserFileWithItsOwnPassword) {
  auto data = test::PseudoRandomBytes(static_cast<size_t>(D()) * 2 + 5, 11);
  {
    auto cfs = Create();
    int h = cfs->FileOpen("secret", kOpenModeCreate, "own");
    ASSERT_GE(h, 0);
    ASSERT_EQ(cfs->FileWrite(h, data.data(), static_cast<int64_t>(data.size())), static_cast<int64_t>(data.size()));
  }
  auto cfs = Open();
  // With no handler and no prompt set, the file's own password cannot be supplied.
  EXPECT_EQ(cfs->FileOpen("secret", 0x22), -1);          // neither handler nor prompt
  EXPECT_EQ(cfs->FileOpen("secret", 0x22, "bad"), -1);
  Asker asker;
  asker.answers = {"bad", "own"};
  cfs->PasswordHandler = &asker;
  int h = cfs->FileOpen("secret", 0x22);
  ASSERT_GE(h, 0);
  // The first answer "bad" is refused, so the handler is asked again.
  EXPECT_EQ(asker.asked, 2);
  std::vector<uint8_t> back(data.size());
  EXPECT_EQ(cfs->FileRead(h, back.data(), static_cast<int64_t>(back.size())), static_cast<int64_t>(back.size()));
  EXPECT_EQ(back, data);
  cfs->FileClose(h);
  asker.answers.clear();
  asker.asked = 0;
  EXPECT_EQ(cfs->FileOpen("secret", 0x22), -1);  // cancelled
  cfs->PasswordHandler = nullptr;
  std::string caption;
  cfs->PasswordPrompt = [&](const std::string& c, const std::string& prompt, std::string& pw) {
    caption = c + "|" + prompt;
    pw = "own";
    return true;
  };
  h = cfs->FileOpen("secret", 0x22);
  EXPECT_GE(h, 0);
  // The prompt receives the caption and the prompt text separately. The test joins them with "|"
  // to compare both at once.
  EXPECT_EQ(caption, "Password for \"secret\"|Enter password: ");
}

TEST_P(ContainerFs, ReadOnlyContainerRefusesWrites) {
  {
    auto cfs = Create();
    int h = cfs->FileOpen("a", kOpenModeCreate);
    cfs->FileWrite(h, "abc", 3);
  }
  auto before = test::ReadFileBytes(Name());
  {
    auto cfs = Open(0x40);
    EXPECT_TRUE(cfs->ReadOnly());
    int h = cfs->FileOpen("a", 0x40);
    ASSERT_GE(h, 0);
    // A write on a read-only container returns 0 bytes, and the error names a header or data write
    // that fell short.
    EXPECT_EQ(cfs->FileWrite(h, "xyz", 3), 0);
    EXPECT_TRUE(cfs->LastError() == kHeaderWriteShort || cfs->LastError() == kDataWriteShort);
    char buf[3];
    EXPECT_EQ(cfs->FileRead(h, buf, 3), 3);
    EXPECT_EQ(std::string(buf, 3), "abc");
  }
  // Opening, reading and the refused write leave the container file byte for byte unchanged.
  EXPECT_EQ(test::ReadFileBytes(Name()), before);
}

TEST_P(ContainerFs, SeekPastTheEndFillsWithZeros) {
  auto cfs = Create();
  int h = cfs->FileOpen("a", kOpenModeCreate);
  // Seeking 3*D+7 bytes past an empty file and writing 3 bytes gives size 3*D+10. Everything
  // before the written bytes reads as zero.
  EXPECT_EQ(cfs->FileSeek(h, 0, 3LL * D() + 7), 3LL * D() + 7);
  EXPECT_EQ(cfs->FileWrite(h, "end", 3), 3);
  EXPECT_EQ(cfs->FileSize(h), 3LL * D() + 10);
  // A negative position is refused with -1. Origin 1 with offset 0 returns the current position,
  // just after the write.
  EXPECT_EQ(cfs->FileSeek(h, 0, -1), -1);
  EXPECT_EQ(cfs->FileSeek(h, 1, 0), 3LL * D() + 10);
  cfs->FileSeek(h, 0, 0);
  std::vector<uint8_t> back(static_cast<size_t>(3LL * D() + 10));
  EXPECT_EQ(cfs->FileRead(h, back.data(), static_cast<int64_t>(back.size())), static_cast<int64_t>(back.size()));
  EXPECT_TRUE(std::all_of(back.begin(), back.end() - 3, [](uint8_t b) { return b == 0; }));
  // Handle 99 was never opened, so resizing it reports an unknown handle and reading it returns 0.
  EXPECT_EQ(cfs->FileSetSize(99, 5), kErrorUnknownHandle);
  EXPECT_EQ(cfs->FileRead(99, back.data(), 1), 0);
}

// Each instance is named after its variant, for example Modes/ContainerFs.X/CompactPw.
INSTANTIATE_TEST_SUITE_P(Modes, ContainerFs, ::testing::ValuesIn(kVariants),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace gl::edb
