// TBufferLogArray: the write-behind log of one table. Record images and BLOB
// blocks are collected here and written in the order they were added, in one
// batch, when the log is flushed. A record image is copied into the log; a
// BLOB buffer (padded to whole blocks) is taken over together with the runs
// of blocks it goes to.
//
// The log asks to be flushed when it holds entries and one of: the buffered
// bytes reach (available physical memory / 20) + 1, the entries reach
// 10,000, or the oldest entry is more than 1,000 ms old. It has no timer: an
// old entry is written by the next check, a flush or the close of the table.
// A failed flush keeps every entry, so it can be tried again.
#pragma once

#include <cstdint>
#include <vector>

#include "edb/tables/system_resources.h"
#include "edb/tables/table_file.h"

namespace gl::edb {

// A run of blocks of the BLOB data file.
struct TBLOBPart {
  int32_t FirstBlock = 0;
  int32_t BlockCount = 0;
  bool operator==(const TBLOBPart&) const = default;
};
using TBLOBPartsArray = std::vector<TBLOBPart>;

class TBufferLogArray {
 public:
  static constexpr int32_t kMaxEntries = 10000;
  static constexpr uint32_t kMaxAgeMs = 1000;

  explicit TBufferLogArray(TSystemResources& resources);

  // Files and geometry the entries are written with.
  void Bind(TTableFile* dataFile, TTableFile* blobFile, int64_t dataStart, int32_t recordSize, int32_t blockSize);

  void AddRecord(int32_t recNo, const uint8_t* image);
  void AddBLOB(std::vector<uint8_t>&& buffer, TBLOBPartsArray parts);
  // The newest pending image of a record, or null.
  const uint8_t* FindRecord(int32_t recNo) const;

  int32_t Count() const { return static_cast<int32_t>(entries_.size()); }
  size_t BufferedBytes() const { return bytes_; }
  size_t ByteLimit() const { return byteLimit_; }
  bool NeedsFlush() const;
  void Flush();

 private:
  enum class Kind : uint8_t { Record = 0, BLOB = 1 };
  struct Entry {
    uint32_t tick;
    int32_t recNo;
    Kind kind;
    size_t offset;  // record: offset in arena_; BLOB: index in blobs_
  };
  struct PendingBLOB {
    std::vector<uint8_t> buffer;
    TBLOBPartsArray parts;
  };
  void Clear();
  // Newest record entry per record number: open addressing on recNo, so a
  // look-up costs O(1) and adding an entry allocates nothing once warm.
  void IndexRecord(int32_t recNo, int32_t entry);
  void GrowIndex();

  TSystemResources& resources_;
  TTableFile* dataFile_ = nullptr;
  TTableFile* blobFile_ = nullptr;
  int64_t dataStart_ = 0;
  int32_t recordSize_ = 0;
  int32_t blockSize_ = 0;
  size_t byteLimit_ = 0;
  size_t bytes_ = 0;
  std::vector<Entry> entries_;
  std::vector<uint8_t> arena_;
  std::vector<PendingBLOB> blobs_;
  std::vector<int32_t> slotKey_;    // record number, -1 = free
  std::vector<int32_t> slotEntry_;  // entry index
  std::vector<uint32_t> usedSlots_;
};

}  // namespace gl::edb
