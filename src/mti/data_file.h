// The data file (".MTD") and its record cache: TmtbRecMgr.
//
// Record n (from 0) occupies bytes n*R .. n*R+R-1; the file holds whole
// records only. A live record starts with one flag byte per field (0 null,
// 1 value present), the values follow at the offsets of the field
// descriptors. A free slot:
// | Offset | Size  | Meaning                                          |
// |--------|-------|--------------------------------------------------|
// | 0      | 1     | 0xFF                                             |
// | 1      | 3     | 0                                                |
// | 4      | 4     | i32 next free slot, -1 at the end of the chain   |
// | 8      | R - 8 | 0                                                |
// Example (R = 12, last slot of the chain): FF 00 00 00 FF FF FF FF 00 00 00 00.
//
// The cache is direct-mapped: a power of two of slots, at most 32, halved
// until (R + 7) * slots <= 65534; record n lives in slot n & (slots - 1).
// Every write goes through to the file (held by the table's unit until the
// operation ends).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dataset/coding.h"
#include "mti/file.h"

namespace gl::mti {

class TMtiUnit;

inline constexpr uint8_t kFreeSlotMark = 0xFF;
// Bytes of the data file kept in memory below the record cache.
inline constexpr size_t kDataReadCacheBytes = 16 << 20;
inline constexpr size_t kFreeSlotHeaderSize = 8;

// A free slot of R bytes linking to next.
std::vector<uint8_t> EncodeFreeSlot(int32_t recordSize, int32_t next);
// The link of a free slot, nothing when the bytes are a live record.
std::optional<int32_t> DecodeFreeSlot(ConstByteSpan record);

class TmtbRecMgr {
 public:
  TmtbRecMgr() = default;
  virtual ~TmtbRecMgr() = default;

  // False when the file is missing or cannot be opened. A writable file
  // joins the unit.
  bool OpenDataFile(const std::string& path, bool writable, int32_t recordSize, TMtiUnit* unit = nullptr);
  void CloseDataFile();
  int32_t RecordSize() const { return recordSize_; }
  // Number of records in the file; raises when the file length changed behind
  // the engine's back.
  int32_t FileRecordCount();
  // The number of records as remembered, without asking the file.
  int32_t RecordsInFile() const { return records_; }
  // A live record (raises on a free slot or a number outside the file). The
  // reference stays valid until the next read or write of the manager.
  const std::vector<uint8_t>& ReadRecord(int32_t n);
  // A record as it lies in the file, free slots included.
  const std::vector<uint8_t>& ReadSlot(int32_t n);
  void WriteRecord(int32_t n, ConstByteSpan bytes);
  // A hint that record n is read soon (see TMtiFile::Prefetch).
  void PrefetchRecord(int32_t n) const {
    if (n >= 0 && n < records_) file_.Prefetch(static_cast<uint64_t>(n) * static_cast<uint64_t>(recordSize_));
  }
  // Appends count free slots linked in order, the last to -1.
  void AppendFreeSlots(int32_t count);
  void TruncateRecords(int32_t count);
  void ClearCache();

 private:
  [[noreturn]] void IoError(int32_t n) const;
  struct Slot {
    int32_t record = -1;
    std::vector<uint8_t> data;
  };
  TMtiFile file_;
  int32_t recordSize_ = 0;
  int32_t records_ = 0;
  std::vector<Slot> cache_;
};

}  // namespace gl::mti
