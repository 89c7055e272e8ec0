// TCFSHugeFile: one logical byte space over a chain of part files, so that a
// container can exceed the largest file a volume accepts.
//
// Part header, 280 bytes at the start of every part file (in part 0 after
// a prefix of foreign bytes, if any). Little-endian.
//
//   offset  size  type     meaning
//   0       8     char[8]  signature "AAMVHFSS"
//   8       8     int64    part size: maximum length of each part file, header included
//   16      261   char[]   file name (no directory) of the next part, zero-terminated;
//                          empty in the last part
//   277     3     -        not used, written as zero
//
// Example: a container "db.edb" with part size 10 000 holding 25 000 bytes
// is three files: "db.edb" (10 000 bytes: header naming "db.edb1", then
// container bytes 0..9 719), "db.edb1" (10 000 bytes, header naming
// "db.edb2", bytes 9 720..19 439) and "db.edb2" (5 840 bytes, empty name).
//
// Mapping of logical offset x with prefix p and part data size d = part size
// - 280: q = x + p, part k = q div d, physical offset p + 280 + x in part 0
// and 280 + (q - k*d) in part k >= 1.
//
// A writable disk container keeps a rollback journal beside part 0
// ("<file>-journal", journal/journal.h) over all its parts: a part added is
// recorded as created before it exists, a part removed is deleted only once
// the transaction commits, and every byte a part changes goes through it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "edb/container/cfs_part_file.h"
#include "journal/journal.h"

namespace gl::edb {

constexpr size_t kPartHeaderSize = 280;
constexpr size_t kPartNameFieldSize = 261;
constexpr int64_t kMinPartSize = 380;
constexpr int64_t kAutomaticPartSize = -1;
// Read size of the scan for the container start in part 0.
constexpr int64_t kStartScanChunk = 65535;

struct TPartHeader {
  int64_t partSize = 0;
  std::string nextName;  // no directory
  bool signatureOk = false;

  static constexpr size_t kSize = kPartHeaderSize;
  std::array<uint8_t, kSize> Encode() const;
  static TPartHeader Decode(const uint8_t* bytes);
};
static_assert(TPartHeader::kSize == 8 + 8 + kPartNameFieldSize + 3);

// Where the parts of an in-memory container come from when it is opened:
// by default the disk files; the fuzz target supplies bytes directly.
using TPartLoader = std::function<std::optional<std::vector<uint8_t>>(const std::string& path)>;

// Part size of a new container on the volume holding `path`, by the volume's
// file system type.
int64_t AutomaticPartSize(const std::string& path);

class TCFSHugeFile {
 public:
  TCFSHugeFile(std::string fileName, int64_t partSize, bool inMemory, bool exclusive, bool readOnly);
  ~TCFSHugeFile();

  // In-memory containers only: the source of the parts when opening, and the
  // byte budget of the memory parts.
  void SetPartLoader(TPartLoader loader) { loader_ = std::move(loader); }
  void SetMemoryBudget(std::shared_ptr<TCFSMemoryBudget> budget) { budget_ = std::move(budget); }

  bool InternalOpen(bool create, bool tolerateMissingParts = true);
  void Close();
  bool IsOpen() const { return open_; }

  int64_t Seek(int origin, int64_t offset);
  int64_t GetPosition() const { return position_; }
  int64_t GetSize() const { return size_; }
  void SetSize(int64_t newSize);
  int64_t Read(void* buffer, int64_t count);
  int64_t Write(const void* buffer, int64_t count);
  void ReadBuffer(void* buffer, int64_t count);
  void WriteBuffer(const void* buffer, int64_t count);
  // Writes every held byte of every part back. A journalled container does
  // so through its journal, after one sync of the originals of all parts,
  // and leaves the sync of the parts to the commit; any other syncs each
  // part now.
  void Flush();

  const std::string& FileName() const { return fileName_; }
  int64_t PartSize() const { return partSize_; }
  int64_t Prefix() const { return prefix_; }
  size_t PartCount() const { return parts_.size(); }
  bool InMemory() const { return inMemory_; }
  // Names of the part files, part 0 first (full paths).
  std::vector<std::string> PartNames() const;

  // The rollback journal of a writable disk container; nullptr otherwise.
  const std::shared_ptr<journal::TJournal>& Journal() const { return journal_; }
  // After a rollback: drops everything held and reads the parts again.
  void Reopen();

 private:
  int64_t PartDataSize() const { return partSize_ - static_cast<int64_t>(kPartHeaderSize); }
  // Part index and data offset of logical offset x.
  void Locate(int64_t x, size_t* part, int64_t* offset) const;
  int64_t HeaderPos(size_t part) const { return part == 0 ? prefix_ : 0; }
  int64_t PhysicalOffset(size_t part, int64_t x, int64_t offset) const {
    return part == 0 ? prefix_ + static_cast<int64_t>(kPartHeaderSize) + x : static_cast<int64_t>(kPartHeaderSize) + offset;
  }
  int64_t Room(size_t part, int64_t x, int64_t offset) const {
    return part == 0 ? PartDataSize() - prefix_ - x : PartDataSize() - offset;
  }

  std::unique_ptr<TCFSAbstractFile> MakePart(const std::string& path);
  void WritePartHeader(size_t part, const std::string& nextName);
  void AddPartFile();
  void DeleteLastPartFile();
  void DeleteAllParts();
  int64_t FindContainerStart(TCFSAbstractFile& part0);
  bool OpenPartChain();
  std::string Directory() const;
  bool PathExists(const std::string& path) const;
  void AttachToJournal(TCFSAbstractFile& part);

  std::string fileName_;
  int64_t partSize_;
  bool inMemory_;
  bool exclusive_;
  bool readOnly_;
  int64_t prefix_ = 0;
  std::vector<std::unique_ptr<TCFSAbstractFile>> parts_;
  int64_t size_ = 0;
  int64_t position_ = 0;
  bool open_ = false;
  TPartLoader loader_;
  std::shared_ptr<TCFSMemoryBudget> budget_;
  std::shared_ptr<journal::TJournal> journal_;
  std::map<std::string, int> journalFiles_;  // part path -> its number in the journal
};

}  // namespace gl::edb
