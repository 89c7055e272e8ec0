// Container header, page headers, checksums, encryption and opening.
#include <gtest/gtest.h>

#include <filesystem>

#include "dataset/coding.h"
#include "edb/core/cfs_error.h"
#include "edb/crypto/checksums.h"
#include "edb/container/container_fs.h"
#include "edb/container/page_file.h"
#include "support/test_support.h"

namespace gl::edb {
namespace {

using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileBytes;

// A new container is exactly this prefix followed by its 256-byte header, and every raw file
// offset in these tests adds the prefix.
constexpr size_t kHeaderAt = 280;  // container byte 0 in part 0

TEST(PageFile, NewHeaderBytes) {
  TempDir dir;
  std::string name = dir.file("c.edb");
  { TPageFileManager pm(name, kOpenModeCreate, "secret", "", "", false, 4096, 8, kAutomaticPartSize); }
  auto f = ReadFileBytes(name);
  ASSERT_EQ(f.size(), kHeaderAt + 256);
  ConstByteSpan h(f.data() + kHeaderAt, 256);
  EXPECT_EQ(std::string(h.begin(), h.begin() + 8), "AASFSSGN");
  // The checksum at offset 8 is the XOR-32 of bytes 12 to 255, so it covers neither the 8-byte tag
  // nor itself.
  EXPECT_EQ(GetU32(h, 8), Xor32Checksum(h.subspan(12)));
  EXPECT_EQ(GetU32(h, 12), 0x402CCCCDu);
  // Offsets 16 and 20 hold the page size and extent page count that were passed in.
  EXPECT_EQ(GetI32(h, 16), 4096);
  EXPECT_EQ(GetI32(h, 20), 8);
  EXPECT_EQ(GetI32(h, 24), 1);
  for (size_t off : {28, 32, 36, 40, 44}) EXPECT_EQ(GetI32(h, off), 0) << off;
  EXPECT_EQ(GetI32(h, 48), 1);
  // Byte 224 is 1 because the first container was created with a password.
  EXPECT_EQ(h[224], 1);
  for (size_t i = 225; i < 256; ++i) EXPECT_EQ(h[i], 0);
  { TPageFileManager pm(name, kOpenModeCreate, "", "", "", false, 4096, 8, kAutomaticPartSize); }
  f = ReadFileBytes(name);
  EXPECT_EQ(f[kHeaderAt + 224], 0);
  // With no password, both byte 224 and everything from 52 to 223 stay zero.
  for (size_t i = 52; i < 224; ++i) EXPECT_EQ(f[kHeaderAt + i], 0);
}

TEST(PageFile, CreateChecksGeometry) {
  TempDir dir;
  try {
    // 543 is one byte under the smallest page size allowed.
    TPageFileManager pm(dir.file("c"), kOpenModeCreate, "", "", "", true, 543, 8, kAutomaticPartSize);
    FAIL();
  } catch (const ECFSError& e) {
    EXPECT_STREQ(e.what(), "TPageFileManager.Create - page size should be >= 544bytes .");
  }
  try {
    // An extent page count of 0 is refused.
    TPageFileManager pm(dir.file("c"), kOpenModeCreate, "", "", "", true, 544, 0, kAutomaticPartSize);
    FAIL();
  } catch (const ECFSError& e) {
    EXPECT_STREQ(e.what(), "TPageFileManager.Create - extent page count should be >= 1 Page.");
  }
}

// Opening damaged files: each row edits a fresh container and expects a message.
TEST(PageFile, DamagedFilesGiveNamedErrors) {
  // Each case has a label for failure output, an edit applied to the raw file bytes, and the exact
  // message expected when the file is opened.
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> edit;
    std::string message;
  };
  // Flipping a bit at 8 breaks the stored checksum, and flipping one at 48 changes a covered
  // field, so both fail the same header check. 600 bytes of 0x41 or a 100-byte file leave no
  // readable prefix, and that error names the file without its directory. Keeping the prefix but
  // only 100 header bytes fails the header load again.
  std::vector<Case> cases = {
      {"header checksum", [](auto& f) { f[kHeaderAt + 8] ^= 1; },
       "TContainerFileSystem.LoadHeader - Invalid CFS file, header is corrupted."},
      {"header counter", [](auto& f) { f[kHeaderAt + 48] ^= 4; },
       "TContainerFileSystem.LoadHeader - Invalid CFS file, header is corrupted."},
      {"no part header", [](auto& f) { f.assign(600, 0x41); }, "File c.edb has corrupted header."},
      {"short file", [](auto& f) { f.resize(100); }, "File c.edb has corrupted header."},
      {"truncated header", [](auto& f) { f.resize(kHeaderAt + 100); },
       "TContainerFileSystem.LoadHeader - Invalid CFS file, header is corrupted."},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh directory and container, so one edit never carries over into the
    // next.
    TempDir dir;
    std::string name = dir.file("c.edb");
    { TContainerFileSystem cfs(name, kOpenModeCreate, false, "", 4096, 8); }
    auto f = ReadFileBytes(name);
    c.edit(f);
    WriteFileBytes(name, f);
    try {
      TContainerFileSystem cfs(name, 0x22, false, "", 4096, 8);
      ADD_FAILURE() << c.what;
    } catch (const ECFSError& e) {
      EXPECT_EQ(e.what(), c.message) << c.what;
    }
  }
  TempDir dir;
  try {
    TContainerFileSystem cfs(dir.file("none.edb"), 0x22, false, "", 4096, 8);
    FAIL();
  } catch (const ECFSError& e) {
    // A missing file is reported with its full path in single quotes, not with the bare name.
    EXPECT_EQ(e.what(), "File '" + dir.file("none.edb") + "' not found");
  }
}

TEST(PageFile, PageChecksumMismatchIsAnErrorCode) {
  TempDir dir;
  std::string name = dir.file("c.edb");
  {
    TContainerFileSystem cfs(name, kOpenModeCreate, false, "", 4096, 8);
    int h = cfs.FileOpen("a", kOpenModeCreate);
    std::vector<uint8_t> data(100, 0x42);
    ASSERT_EQ(cfs.FileWrite(h, data.data(), 100), 100);
  }
  // Page n starts at kHeaderAt + n*4096 and its data at 32 bytes after that, so the byte flipped
  // is data byte 3 of page 6: 280 + 24576 + 35 = 24891.
  auto f = ReadFileBytes(name);
  // Data page 6 (after map page 5); flip one data byte.
  f[kHeaderAt + 6 * 4096 + 32 + 3] ^= 0x80;
  WriteFileBytes(name, f);
  TContainerFileSystem cfs(name, 0x22, false, "", 4096, 8);
  int h = cfs.FileOpen("a", 0x22);
  std::vector<uint8_t> back(100);
  // A damaged page is not thrown: the read returns 0 bytes and the code is kept in LastError.
  EXPECT_EQ(cfs.FileRead(h, back.data(), 100), 0);
  EXPECT_EQ(cfs.LastError(), kChecksumMismatch);
  // 4064 is the page size less its 32-byte header.
  std::vector<uint8_t> page(4064);
  TPageRecord rec;
  rec.data = page.data();
  // At page level the same damage gives -11; a length of -1 asks for the full data part.
  EXPECT_FALSE(cfs.Pages().ReadPage(rec, 6, false, nullptr, -1));
  EXPECT_EQ(cfs.Pages().LastError(), -11);
  // A page number far past the end of the file gives -7.
  EXPECT_FALSE(cfs.Pages().ReadPage(rec, 100000, false, nullptr, -1));
  EXPECT_EQ(cfs.Pages().LastError(), -7);
}

TEST(PageFile, PasswordsAndEncryption) {
  TempDir dir;
  std::string name = dir.file("c.edb");
  std::vector<uint8_t> data(5000);
  // 5000 bytes are more than the 4064 data bytes of one page, so the file runs over more than one
  // data page.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
  {
    TContainerFileSystem cfs(name, kOpenModeCreate, false, "P4ss", 4096, 8);
    EXPECT_TRUE(cfs.IsEncrypted());
    EXPECT_EQ(cfs.Pages().ContainerKey().size(), kKeyStringSize);
    int h = cfs.FileOpen("plain.dat", kOpenModeCreate);
    ASSERT_EQ(cfs.FileWrite(h, data.data(), 5000), 5000);
  }
  // These free functions take the file name and work without a TContainerFileSystem.
  EXPECT_TRUE(IsEncrypted(name));
  EXPECT_TRUE(CheckPassword(name, "P4ss"));
  EXPECT_FALSE(CheckPassword(name, "wrong"));
  EXPECT_FALSE(CheckPassword(name, ""));
  auto f = ReadFileBytes(name);
  // Directory and data pages are encrypted; map pages stay clear.
  EXPECT_EQ(f[kHeaderAt + 4 * 4096 + 9], 1);
  EXPECT_EQ(f[kHeaderAt + 6 * 4096 + 9], 1);
  EXPECT_EQ(f[kHeaderAt + 5 * 4096 + 9], 0);
  // The name is searched without its terminating NUL, and it must not appear anywhere in the raw
  // bytes, so the directory entry is not stored in clear.
  EXPECT_EQ(std::search(f.begin(), f.end(), std::begin("plain.dat"), std::end("plain.dat") - 1), f.end());
  try {
    TContainerFileSystem cfs(name, 0x22, false, "wrong", 4096, 8);
    FAIL();
  } catch (const ECFSError& e) {
    // A wrong password makes the constructor throw, with the file name in double quotes.
    EXPECT_EQ(e.what(), "TContainerFileSystem.Create - invalid password specified, file name = \"" + name + "\"");
  }
  TContainerFileSystem cfs(name, 0x40, false, "P4ss", 4096, 8);
  int h = cfs.FileOpen("plain.dat", 0x40);
  std::vector<uint8_t> back(5000);
  // All 5000 bytes, across page boundaries, must come back identical to what was written.
  EXPECT_EQ(cfs.FileRead(h, back.data(), 5000), 5000);
  EXPECT_EQ(back, data);
}

// Page images held back by the cache reach the file with the bytes a direct
// write gives: a shorter write over a held whole page keeps the page's tail,
// and a header written alone over a held page keeps its checksum right.
TEST(PageFile, HeldPagesReachTheFileAsWritten) {
  TempDir dir;
  std::string name = dir.file("c.edb");
  // D is the number of data bytes in one 4096-byte page.
  constexpr int32_t D = 4096 - 32;
  std::vector<uint8_t> whole(D), part(100, 0xB7), back(D);
  // i*7 is cut to a byte, so the page is not uniform and a lost or shifted tail would show.
  for (int32_t i = 0; i < D; ++i) whole[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 7);
  // The lambda takes the data by value, so each call writes its own copy. A length of -1 writes
  // the whole data part, and next sets the page chain.
  auto write = [](TPageFileManager& pm, int32_t pageNo, std::vector<uint8_t> data, int32_t length, int32_t next) {
    TPageRecord r;
    r.header.nextPage = next;
    r.header.kind = static_cast<uint8_t>(TPageKind::UserData);
    r.data = data.data();
    return pm.WritePage(r, pageNo, nullptr, length);
  };
  {
    TPageFileManager pm(name, kOpenModeCreate, "", "", "", false, 4096, 8, kAutomaticPartSize);
    // Three pages are added before pages 1 to 3 are written.
    ASSERT_TRUE(pm.AddPages(3));
    ASSERT_TRUE(write(pm, 1, whole, -1, -1));
    // This shorter write goes over the whole image of page 1 written just before; bytes 100 and on
    // must keep that image.
    ASSERT_TRUE(write(pm, 1, part, 100, 2));
    ASSERT_TRUE(write(pm, 2, whole, -1, -1));
    // Chain page 2 on by its header alone, as a directory grows.
    TPageRecord head;
    // A length of 0 reads only the header, with no data buffer set.
    ASSERT_TRUE(pm.ReadPage(head, 2, false, nullptr, 0));
    head.header.nextPage = 3;
    // Writing back only the header must still leave a checksum that fits the page's unchanged
    // data; the full read of page 2 below checks this.
    ASSERT_TRUE(pm.WritePage(head, 2, nullptr, 0));
  }
  auto f = ReadFileBytes(name);
  // Page 1's data starts one page past the prefix, after its 32-byte header.
  const auto page1 = f.begin() + kHeaderAt + 4096 + 32;
  EXPECT_TRUE(std::equal(whole.begin() + 100, whole.end(), page1 + 100));
  TPageFileManager pm(name, 0x22, "", "", "", false, 4096, 8, kAutomaticPartSize);
  TPageRecord r;
  r.data = back.data();
  ASSERT_TRUE(pm.ReadPage(r, 1, false, nullptr, 100));
  EXPECT_EQ(r.header.nextPage, 2);
  EXPECT_TRUE(std::equal(part.begin(), part.end(), back.begin()));
  // The full read passes only if the checksum matches all 4064 bytes; on failure the error code is
  // printed.
  ASSERT_TRUE(pm.ReadPage(r, 2, false, nullptr, -1)) << pm.LastError();
  EXPECT_EQ(r.header.nextPage, 3);
  EXPECT_EQ(back, whole);
}

TEST(PageFile, QuoteInFileNameIsDoubled) {
  TempDir dir;
  // The name holds a double quote, which must be doubled inside the quoted name in the error
  // message.
  std::string name = dir.file("a\"b.edb");
  { TContainerFileSystem cfs(name, kOpenModeCreate, false, "x", 4096, 8); }
  try {
    TContainerFileSystem cfs(name, 0x22, false, "y", 4096, 8);
    FAIL();
  } catch (const ECFSError& e) {
    // The search includes the closing quote, so the doubled quote must sit inside a properly
    // closed name.
    EXPECT_NE(std::string(e.what()).find("a\"\"b.edb\""), std::string::npos);
  }
}

}  // namespace
}  // namespace gl::edb
