// The part-file layer: part chains, the foreign prefix, broken chains.
#include <gtest/gtest.h>

#include <filesystem>
#include <numeric>

#include "dataset/coding.h"
#include "edb/core/cfs_error.h"
#include "edb/container/cfs_huge_file.h"
#include "support/test_support.h"

namespace gl::edb {
namespace {

namespace fs = std::filesystem;
using test::ReadFileBytes;
using test::TempDir;

// i * 7 alone would repeat every 256 bytes; the i >> 8 term makes each 256-byte block differ. A
// block read from the wrong multiple of 256 therefore still fails the comparison.
std::vector<uint8_t> Pattern(size_t n, uint8_t seed = 1) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + seed + (i >> 8));
  return v;
}

// With a 10000-byte part and 9720 data bytes per part, there are 280 header bytes per part. So
// 25000 bytes fill three parts: 9720 + 9720 + 5560. The last part is 280 + 5560 bytes on disk.
TEST(HugeFile, PartsGrowAndShrinkWithTheirNames) {
  TempDir dir;
  std::string name = dir.file("c.edb");
  auto data = Pattern(25000);
  {
    TCFSHugeFile f(name, 10000, false, true, false);
    ASSERT_TRUE(f.InternalOpen(true));
    EXPECT_EQ(f.Write(data.data(), 25000), 25000);
    EXPECT_EQ(f.GetSize(), 25000);
    EXPECT_EQ(f.PartCount(), 3u);
  }
  ASSERT_TRUE(fs::exists(name + "1"));
  ASSERT_TRUE(fs::exists(name + "2"));
  auto p0 = ReadFileBytes(name);
  ASSERT_EQ(p0.size(), 10000u);
  EXPECT_EQ(std::string(p0.begin(), p0.begin() + 8), "AAMVHFSS");
  // The first part records the part size at offset 8 and the next part's name, as a C string, at
  // offset 16.
  EXPECT_EQ(GetI64(p0, 8), 10000);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(p0.data() + 16)), "c.edb1");
  EXPECT_EQ(fs::file_size(name + "2"), 280u + 25000 - 2 * 9720);
  // Container bytes follow each part header.
  EXPECT_TRUE(std::equal(data.begin(), data.begin() + 9720, p0.begin() + 280));
  auto p1 = ReadFileBytes(name + "1");
  EXPECT_TRUE(std::equal(data.begin() + 9720, data.begin() + 19440, p1.begin() + 280));
  {
    // With kAutomaticPartSize, opening takes the part size from the existing header, which is
    // 10000 here.
    TCFSHugeFile f(name, kAutomaticPartSize, false, false, false);
    ASSERT_TRUE(f.InternalOpen(false));
    EXPECT_EQ(f.PartSize(), 10000);
    EXPECT_EQ(f.GetSize(), 25000);
    std::vector<uint8_t> back(25000);
    f.Seek(0, 0);
    EXPECT_EQ(f.Read(back.data(), 25000), 25000);
    EXPECT_EQ(back, data);
    // 5000 bytes fit in the first part. Parts 1 and 2 are deleted, the next-name field is cleared,
    // and part 0 becomes 280 + 5000 bytes.
    f.SetSize(5000);
    EXPECT_EQ(f.PartCount(), 1u);
  }
  EXPECT_FALSE(fs::exists(name + "1"));
  EXPECT_FALSE(fs::exists(name + "2"));
  p0 = ReadFileBytes(name);
  EXPECT_EQ(p0.size(), 5280u);
  EXPECT_EQ(p0[16], 0);
}

// Each 1000-byte part holds 720 data bytes. A size of exactly 720 fills part 0 and still keeps a
// second part holding only its 280-byte header. 1443 bytes need three parts; 719 bytes need one,
// which is 999 bytes on disk.
TEST(HugeFile, SizeAtAPartBoundaryKeepsAnEmptyNextPart) {
  TempDir dir;
  std::string name = dir.file("c.edb");
  TCFSHugeFile f(name, 1000, false, true, false);
  ASSERT_TRUE(f.InternalOpen(true));
  f.SetSize(720);
  EXPECT_EQ(f.PartCount(), 2u);
  f.Flush();
  EXPECT_EQ(fs::file_size(name), 1000u);
  EXPECT_EQ(fs::file_size(name + "1"), 280u);
  f.SetSize(1440 + 3);
  EXPECT_EQ(f.PartCount(), 3u);
  f.SetSize(719);
  EXPECT_EQ(f.PartCount(), 1u);
  f.Flush();
  EXPECT_EQ(fs::file_size(name), 999u);
}

// A file named name + "1" already exists, so numbering skips to 2 and 3. 1500 bytes need three
// 720-byte parts, and the existing file keeps its 3 bytes.
TEST(HugeFile, NumberedNamesSkipExistingFiles) {
  TempDir dir;
  std::string name = dir.file("c.edb");
  test::WriteFileBytes(name + "1", {1, 2, 3});
  TCFSHugeFile f(name, 1000, false, true, false);
  ASSERT_TRUE(f.InternalOpen(true));
  auto data = Pattern(1500);
  f.Write(data.data(), 1500);
  auto names = f.PartNames();
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[1], name + "2");
  EXPECT_EQ(names[2], name + "3");
  EXPECT_EQ(ReadFileBytes(name + "1").size(), 3u);
}

TEST(HugeFile, ForeignPrefixIsFoundAndKept) {
  TempDir dir;
  std::string plain = dir.file("plain.edb");
  {
    TCFSHugeFile f(plain, 100000, false, true, false);
    ASSERT_TRUE(f.InternalOpen(true));
    std::vector<uint8_t> body(5000, 0x11);
    std::memcpy(body.data(), "AASFSSGN", 8);
    f.Write(body.data(), 5000);
  }
  // 1 000 foreign bytes, one of them a false signature start across no boundary.
  std::vector<uint8_t> prefixed(1000, 0x5A);
  // A decoy that shares the first four bytes of the part signature; the scan must pass over it to
  // the real start at 1000.
  std::memcpy(prefixed.data() + 100, "AAMVxxxx", 8);
  auto bytes = ReadFileBytes(plain);
  prefixed.insert(prefixed.end(), bytes.begin(), bytes.end());
  std::string name = dir.file("prefixed.edb");
  test::WriteFileBytes(name, prefixed);
  TCFSHugeFile f(name, kAutomaticPartSize, false, false, false);
  ASSERT_TRUE(f.InternalOpen(false));
  EXPECT_EQ(f.Prefix(), 1000);
  EXPECT_EQ(f.GetSize(), 5000);
  char sig[8];
  f.Seek(0, 0);
  f.ReadBuffer(sig, 8);
  EXPECT_EQ(std::string(sig, 8), "AASFSSGN");
  uint8_t b = 0x77;
  f.Seek(0, 4999);
  f.WriteBuffer(&b, 1);
  f.Close();
  // The byte lands after the 1000-byte prefix and the 280-byte header, so the prefix is kept and
  // skipped on write as well as on read.
  EXPECT_EQ(ReadFileBytes(name)[1000 + 280 + 4999], 0x77);
}

TEST(HugeFile, SignatureAcrossTheScanChunkBoundaryIsFound) {
  TempDir dir;
  std::string plain = dir.file("plain.edb");
  {
    TCFSHugeFile f(plain, 1000000, false, true, false);
    ASSERT_TRUE(f.InternalOpen(true));
    std::vector<uint8_t> body(300, 0);
    std::memcpy(body.data(), "AASFSSGN", 8);
    f.Write(body.data(), 300);
  }
  auto bytes = ReadFileBytes(plain);
  // The prefix is two bytes short of kStartScanChunk, so the part signature starts in the first
  // scan chunk and ends in the second.
  std::vector<uint8_t> prefixed(static_cast<size_t>(kStartScanChunk - 2) + bytes.size(), 0);
  std::copy(bytes.begin(), bytes.end(), prefixed.end() - static_cast<ptrdiff_t>(bytes.size()));
  std::string name = dir.file("p.edb");
  test::WriteFileBytes(name, prefixed);
  TCFSHugeFile f(name, kAutomaticPartSize, false, false, false);
  ASSERT_TRUE(f.InternalOpen(false));
  EXPECT_EQ(f.Prefix(), kStartScanChunk - 2);
  EXPECT_EQ(f.GetSize(), 300);
}

TEST(HugeFile, BrokenChainsOpenWithThePartsKept) {
  TempDir dir;
  std::string name = dir.file("c.edb");
  {
    TCFSHugeFile f(name, 1000, false, true, false);
    ASSERT_TRUE(f.InternalOpen(true));
    auto data = Pattern(2000);
    f.Write(data.data(), 2000);
  }
  // 2000 bytes lie in parts of 720, 720 and 560. With part 1 gone, the open succeeds but sees only
  // part 0's 720 bytes.
  fs::remove(name + "1");
  {
    TCFSHugeFile f(name, kAutomaticPartSize, false, false, false);
    ASSERT_TRUE(f.InternalOpen(false));
    EXPECT_EQ(f.GetSize(), 720);
    f.Close();
    // With false as the second argument, the same broken chain is refused.
    EXPECT_FALSE(f.InternalOpen(false, false));
  }
  // A chain that names a part twice stops instead of looping.
  auto p0 = ReadFileBytes(name);
  // Zeros 261 bytes from offset 16, then names the file itself as its own next part.
  std::memset(p0.data() + 16, 0, 261);
  std::memcpy(p0.data() + 16, "c.edb", 5);
  test::WriteFileBytes(name, p0);
  TCFSHugeFile f(name, kAutomaticPartSize, false, false, false);
  ASSERT_TRUE(f.InternalOpen(false));
  EXPECT_EQ(f.PartCount(), 1u);
}

TEST(HugeFile, NextPartNamesCannotLeaveTheDirectory) {
  TempDir dir;
  fs::create_directory(dir.path() / "sub");
  std::string victim = dir.file("victim");
  test::WriteFileBytes(victim, {1, 2, 3});
  std::string name = (dir.path() / "sub" / "c.edb").string();
  {
    TCFSHugeFile f(name, 1000, false, true, false);
    ASSERT_TRUE(f.InternalOpen(true));
  }
  auto p0 = ReadFileBytes(name);
  // The next-part name now points out of sub. Creating the file again must remove the old chain
  // without touching the victim.
  std::memcpy(p0.data() + 16, "../victim", 9);
  test::WriteFileBytes(name, p0);
  TCFSHugeFile f(name, 1000, false, true, false);
  ASSERT_TRUE(f.InternalOpen(true));  // deletes the old chain: only c.edb
  EXPECT_TRUE(fs::exists(victim));
}

TEST(HugeFile, Messages) {
  TempDir dir;
  try {
    TCFSHugeFile f(dir.file("x"), 379, false, true, false);
    FAIL();
  } catch (const ECFSError& e) {
    // 379 is rejected, and the message gives 380 as the least part size.
    EXPECT_STREQ(e.what(), "File part size is too small. Minimal part size is 380");
  }
  TCFSHugeFile f(dir.file("x"), 1000, true, true, false);
  ASSERT_TRUE(f.InternalOpen(true));
  // Opening an instance that is already open throws.
  EXPECT_THROW(f.InternalOpen(true), ECFSError);
  try {
    f.Seek(0, -1);
    FAIL();
  } catch (const ECFSError& e) {
    EXPECT_STREQ(e.what(), "TCFSHugeFile.Seek - Offset < 0 from file beginning.");
  }
  f.Seek(0, 10);
  char c;
  try {
    // The position is 10 in an empty file, so a read there throws.
    f.Read(&c, 1);
    FAIL();
  } catch (const ECFSError& e) {
    EXPECT_STREQ(e.what(), "TCFSHugeFile.Read - Stream read error.");
  }
  // A write past the end fills the gap with zeros.
  f.Write("x", 1);
  EXPECT_EQ(f.GetSize(), 11);
  f.Seek(0, 5);
  f.ReadBuffer(&c, 1);
  EXPECT_EQ(c, 0);
  // An in-memory container keeps its parts when closed.
  f.Close();
  ASSERT_TRUE(f.InternalOpen(false));
  EXPECT_EQ(f.GetSize(), 11);
  TCFSMemoryFile m("m", false, false);
  try {
    // A memory file constructed this way can only be created; opening it throws.
    m.Open(false);
    FAIL();
  } catch (const ECFSError& e) {
    EXPECT_STREQ(e.what(), "TCFSMemoryFile.Open - File cannot be open, only creation is available.");
  }
}

TEST(HugeFile, ExclusiveOpenExcludesOthers) {
  TempDir dir;
  std::string name = dir.file("c.edb");
  TCFSHugeFile a(name, 1000, false, true, false);
  ASSERT_TRUE(a.InternalOpen(true));
  TCFSHugeFile b(name, 1000, false, false, false);
  // b cannot open while a holds the file, but succeeds once a is closed.
  EXPECT_FALSE(b.InternalOpen(false));
  a.Close();
  ASSERT_TRUE(b.InternalOpen(false));
  TCFSHugeFile c(name, 1000, false, false, true);
  // c, built with true as its last argument, opens while b is open.
  EXPECT_TRUE(c.InternalOpen(false));  // shared opens coexist
}

}  // namespace
}  // namespace gl::edb
