// TPageFileManager: the container header, page numbering, page headers,
// checksums and per-page encryption over a TCFSHugeFile.
//
// Container header, 256 bytes at logical offset 0 (inside page 0, whose other
// bytes are unused). Little-endian.
//
//   offset  size  type      meaning
//   0       8     char[8]   signature "AASFSSGN"
//   8       4     uint32    XOR-32 of bytes 12..255 (61 words)
//   12      4     float32   version, written as 2.7 (0x402CCCCD), not checked
//   16      4     int32     page size
//   20      4     int32     pages per extent
//   24      4     int32     first page of extent 0 (always 1)
//   28      4     int32     GAM/SGAM page pairs
//   32      4     int32     PFS pages
//   36      4     int32     directory pages
//   40      4     int32     first directory page
//   44      4     int32     directory slots, deleted ones included
//   48      4     int32     page count, page 0 included
//   52      172   bytes     password record; zero when not encrypted
//   224     1     uint8     encryption type: 0 none, 1 page cipher
//   225     31    -         reserved, zero
//
// Page header, 32 bytes at the start of every page n >= 1 (logical offset
// n * page size), followed by the data area (page size - 32 bytes):
//
//   offset  size  type      meaning
//   0       4     int32     next page of a chain; -1 none
//   4       4     uint32    checksum of the data bytes as stored (encrypted)
//   8       1     uint8     page kind (TPageKind)
//   9       1     uint8     encryption type: 0 none, 1 page cipher
//   10      1     uint8     checksum kind: 0 XOR-32, 1 CRC-16, other: unchecked
//   11      21    -         reserved, zero
//
// Example: a new dfmNormal container without password is the 256-byte header
// "AASFSSGN", checksum, CD CC 2C 40, 00 10 00 00 (4096), 08 00 00 00,
// 01 00 00 00, zeros, page count 01 00 00 00 at 48, zeros.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "edb/container/cfs_huge_file.h"
#include "edb/container/page_cache.h"
#include "edb/crypto/password_record.h"
#include "edb/crypto/rijndael_cipher.h"

namespace gl::edb {

constexpr int32_t kPageHeaderSize = 32;
constexpr int32_t kMinPageSize = 544;
// Largest page size an opened container may declare: bounds every page
// buffer taken from a header read from disk.
constexpr int32_t kMaxPageSize = 1 << 16;
constexpr uint32_t kOpenModeCreate = 0xFFFF;
constexpr uint32_t kOpenModeExclusive = 0x10;

// Page kinds; stored in page headers, never renumbered.
enum class TPageKind : uint8_t { Directory = 1, GAM = 2, SGAM = 3, PFS = 4, Map = 5, UserData = 6 };

// Last-error codes of the page operations; returned to callers, never renumbered.
enum TPageError : int {
  kPageOk = 0,
  kHeaderReadShort = -7,
  kHeaderWriteShort = -8,
  kDataReadShort = -9,
  kDataWriteShort = -10,
  kChecksumMismatch = -11,
  kDecryptFailed = -12,
  kEncryptFailed = -13,
};

struct TContainerHeader {
  static constexpr size_t kSize = 256;
  uint32_t checksum = 0;
  uint32_t versionBits = 0x402CCCCD;  // IEEE single 2.7
  int32_t pageSize = 0;
  int32_t extentPageCount = 0;
  int32_t firstExtentPage = 1;
  int32_t gamPageCount = 0;
  int32_t pfsPageCount = 0;
  int32_t dirPageCount = 0;
  int32_t firstDirPage = 0;
  int32_t dirEntryCount = 0;
  int32_t pageCount = 1;
  std::array<uint8_t, kPasswordRecordSize> passwordRecord{};
  uint8_t encryptionType = 0;
  std::array<uint8_t, 31> reserved{};

  // Encode computes and stores the checksum.
  std::array<uint8_t, kSize> Encode();
  // False when the signature or the checksum is wrong.
  static bool Decode(const uint8_t* bytes, TContainerHeader* out);
};
static_assert(TContainerHeader::kSize == 52 + kPasswordRecordSize + 1 + 31);

struct TPageHeader {
  static constexpr size_t kSize = kPageHeaderSize;
  int32_t nextPage = -1;
  uint32_t checksum = 0;
  uint8_t kind = 0;
  uint8_t encryptionType = 0;
  uint8_t checksumKind = 0;

  std::array<uint8_t, kSize> Encode() const;
  static TPageHeader Decode(const uint8_t* bytes);
};
static_assert(TPageHeader::kSize == 4 + 4 + 1 + 1 + 1 + 21);

// What ReadPage and WritePage exchange: the header and a caller-owned data
// buffer of at least page data size bytes.
struct TPageRecord {
  TPageHeader header;
  uint8_t* data = nullptr;
};

uint32_t PageChecksum(uint8_t kind, const uint8_t* data, int32_t length);

// Memory for plain page images unless the caller says otherwise.
constexpr int64_t kDefaultPageCacheBytes = 64LL << 20;

struct TPageFileOptions {
  TPartLoader partLoader;                      // in-memory containers: part source
  std::shared_ptr<TCFSMemoryBudget> budget;    // in-memory containers: byte budget
  int64_t pageCacheBytes = kDefaultPageCacheBytes;
};

class TPageFileManager {
 public:
  TPageFileManager(const std::string& fileName, uint32_t openMode, const std::string& password,
                   const std::string& question, const std::string& answer, bool inMemory, int32_t pageSize,
                   int32_t extentPageCount, int64_t partSize, const TPageFileOptions& options = {});
  ~TPageFileManager();

  bool LoadHeader();
  void SaveHeader();

  // length -1: the whole data area; key nullptr: the container key. Reads
  // and writes go through the page cache; a write of a page the file already
  // holds stays there until Flush, eviction or a read it cannot serve, and
  // leaves page.data as it was. Raw reads always come from the file.
  // keep false: a page read from the file is not kept in the cache (large
  // transfers that are not read again).
  bool ReadPage(TPageRecord& page, int32_t pageNo, bool raw, const std::string* key, int32_t length,
                bool keep = true);
  bool WritePage(TPageRecord& page, int32_t pageNo, const std::string* key, int32_t length);
  // Writes a whole page to the file at once, replacing any cached image
  // (large transfers); encrypts page.data in place.
  bool WriteWholePageThrough(TPageRecord& page, int32_t pageNo, const std::string* key);
  // Changes count bytes at offset of a page whose whole image is cached under
  // that key, with the header given; false (nothing done) otherwise, and the
  // caller writes the page whole.
  bool WritePagePart(int32_t pageNo, const std::string* key, const TPageHeader& header, int32_t offset,
                     const uint8_t* bytes, int32_t count);
  // The cached whole plain image of a page under that key, or nullptr. Valid
  // until the next page operation.
  const uint8_t* CachedPage(int32_t pageNo, const std::string* key);
  // Writes every changed page image to the file; false with LastError set.
  bool WriteBackAll();
  bool EncodeBuffer(uint8_t* buffer, int32_t length, const std::string& key, uint8_t encryptionType);
  bool DecodeBuffer(uint8_t* buffer, int32_t length, const std::string& key, uint8_t encryptionType);
  bool AddPages(int32_t n);
  // Cuts the container file; pages past the cut leave the page cache.
  void CutFile(int64_t size);

  int32_t DataSize() const { return header_.pageSize - kPageHeaderSize; }
  int32_t PageSize() const { return header_.pageSize; }
  int64_t PageOffset(int32_t pageNo) const { return static_cast<int64_t>(pageNo) * header_.pageSize; }
  // Writes the changed pages back and flushes the part files: a commit point
  // of a journalled container, a sync of the parts of any other.
  void Flush();
  // The end of a container operation: commits (or joins the open batch).
  void CommitPoint();
  // The journal of a writable disk container, else nullptr.
  journal::TJournal* Journal() const { return file_ ? file_->Journal().get() : nullptr; }
  // True when the journal rolled the container back since the pages and the
  // header were read (CatchUpWithJournal reads them again).
  bool RolledBack() const;
  // After a rollback of the journal: drops the cached pages and reads the
  // parts and the header again. True when it did.
  bool CatchUpWithJournal();

  TContainerHeader& Header() { return header_; }
  const TContainerHeader& Header() const { return header_; }
  TCFSHugeFile& File() { return *file_; }
  const std::string& ContainerKey() const { return containerKey_; }
  bool IsEncrypted() const { return header_.encryptionType != 0; }
  bool ReadOnly() const { return readOnly_; }
  bool Exclusive() const { return exclusive_; }
  bool InMemory() const { return inMemory_; }
  const std::string& FileName() const { return fileName_; }
  int LastError() const { return lastError_; }

 private:
  // WriteBackAll, then the part files' held bytes (TCFSHugeFile::Flush);
  // raises when a page cannot be written.
  void WriteOut();
  // The derived cipher key of a key string; the last two are kept, as a
  // container works under its own key and at most a file key at a time.
  const TRijndaelKey& DerivedKey(const std::string& key);
  // Encrypts (on the buffer), checksums and writes one page to the file.
  bool WriteThrough(TPageRecord& page, int32_t pageNo, const std::string& key, int32_t length);
  bool WriteBack(TPageCache::Entry& e);
  // Whether a write of the page may stay in the cache: the file holds the
  // page and the container is writable, so the write cannot fail later for
  // a reason the write itself would have reported.
  bool MayHold(int32_t pageNo);
  // The cache entry a write may go to, or nullptr when it must go to the file.
  TPageCache::Entry* WritableEntry(int32_t pageNo, const std::string& key, uint8_t encryptionType);

  std::string fileName_;
  bool inMemory_;
  bool readOnly_;
  bool exclusive_;
  TContainerHeader header_;
  std::string containerKey_;
  std::unique_ptr<TCFSHugeFile> file_;
  int lastError_ = 0;
  std::unique_ptr<TPageCache> cache_;
  std::vector<uint8_t> plain_;  // plain copy of a page being written
  struct TKeySlot {
    std::string keyString;
    std::optional<TRijndaelKey> key;
  };
  std::array<TKeySlot, 2> keys_;
  size_t nextKeySlot_ = 0;
  uint64_t journalEpoch_ = 0;
};

}  // namespace gl::edb
