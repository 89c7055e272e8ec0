/*
 * Holds a table's pending writes in arrival order. Record images are copied onto the end of one
 * byte arena, BLOB buffers are taken over, and each add appends an entry. A hash from record
 * number to the newest entry serves FindRecord, and Flush replays the entries and then empties
 * everything. Bind must come before any add, because the record size and the files it sets are
 * used throughout.
 */
#include "edb/tables/write_log.h"

#include <cstring>
#include <stdexcept>
#include <string>

namespace gl::edb {

TBufferLogArray::TBufferLogArray(TSystemResources& resources) : resources_(resources) {
  // The +1 keeps the limit above zero. With 8,000,000,000 bytes available, the limit is
  // 400,000,001.
  byteLimit_ = static_cast<size_t>(resources_.AvailablePhysicalMemory() / 20) + 1;
}

void TBufferLogArray::Bind(TTableFile* dataFile, TTableFile* blobFile, int64_t dataStart, int32_t recordSize,
                           int32_t blockSize) {
  dataFile_ = dataFile;
  blobFile_ = blobFile;
  dataStart_ = dataStart;
  recordSize_ = recordSize;
  blockSize_ = blockSize;
}

namespace {
uint32_t HashRecNo(int32_t recNo) { return static_cast<uint32_t>(recNo) * 2654435761u; }
}  // namespace

void TBufferLogArray::GrowIndex() {
  // Sizes start at 32768 and double, so they stay powers of two for the mask. Reinsertion never
  // grows the table again, because the old keys fill at most a quarter of the new table.
  const size_t size = slotKey_.empty() ? 32768 : slotKey_.size() * 2;
  std::vector<int32_t> oldKeys = std::move(slotKey_), oldEntries = std::move(slotEntry_);
  slotKey_.assign(size, -1);
  slotEntry_.assign(size, 0);
  usedSlots_.clear();
  for (size_t i = 0; i < oldKeys.size(); ++i)
    if (oldKeys[i] >= 0) IndexRecord(oldKeys[i], oldEntries[i]);
}

void TBufferLogArray::IndexRecord(int32_t recNo, int32_t entry) {
  // At most half the slots are used, so a linear probe always meets a free one.
  if ((usedSlots_.size() + 1) * 2 > slotKey_.size()) GrowIndex();
  const uint32_t mask = static_cast<uint32_t>(slotKey_.size() - 1);
  for (uint32_t i = HashRecNo(recNo) & mask;; i = (i + 1) & mask) {
    // A record added again points at its later entry, so FindRecord returns the newest image.
    if (slotKey_[i] == recNo) {
      slotEntry_[i] = entry;
      return;
    }
    if (slotKey_[i] < 0) {
      slotKey_[i] = recNo;
      slotEntry_[i] = entry;
      usedSlots_.push_back(i);
      return;
    }
  }
}

void TBufferLogArray::AddRecord(int32_t recNo, const uint8_t* image) {
  const size_t offset = arena_.size();
  // Growing the arena can move it, so a pointer from FindRecord holds only until the next add or
  // flush.
  arena_.insert(arena_.end(), image, image + recordSize_);
  entries_.push_back({resources_.TickCount(), recNo, Kind::Record, offset});
  bytes_ += static_cast<size_t>(recordSize_);
  if (recNo >= 0) IndexRecord(recNo, static_cast<int32_t>(entries_.size() - 1));
}

void TBufferLogArray::AddBLOB(std::vector<uint8_t>&& buffer, TBLOBPartsArray parts) {
  bytes_ += buffer.size();
  blobs_.push_back({std::move(buffer), std::move(parts)});
  entries_.push_back({resources_.TickCount(), -1, Kind::BLOB, blobs_.size() - 1});
}

const uint8_t* TBufferLogArray::FindRecord(int32_t recNo) const {
  // The empty check also covers a table that was never grown, whose mask would wrap.
  if (usedSlots_.empty() || recNo < 0) return nullptr;
  const uint32_t mask = static_cast<uint32_t>(slotKey_.size() - 1);
  for (uint32_t i = HashRecNo(recNo) & mask;; i = (i + 1) & mask) {
    if (slotKey_[i] == recNo) return arena_.data() + entries_[static_cast<size_t>(slotEntry_[i])].offset;
    // Slots are freed only all at once by Clear, so a free slot ends the probe.
    if (slotKey_[i] < 0) return nullptr;
  }
}

bool TBufferLogArray::NeedsFlush() const {
  if (entries_.empty()) return false;
  return bytes_ >= byteLimit_ || entries_.size() >= static_cast<size_t>(kMaxEntries) ||
         TicksSince(entries_.front().tick, resources_.TickCount()) > kMaxAgeMs;
}

void TBufferLogArray::Flush() {
  if (entries_.empty()) return;
  for (size_t i = 0; i < entries_.size();) {
    const Entry& e = entries_[i];
    if (e.kind == Kind::Record) {
      // Images of consecutive records added one after another lie back to
      // back in the arena and in the file: one write for the run.
      size_t j = i + 1;
      // Example: records 7, 8 and 9 added in turn at arena offsets 0, R and 2R become one 3R-byte
      // write at dataStart_ + 7R. If 8 is added again afterwards, it starts a new run that is
      // written later.
      while (j < entries_.size() && entries_[j].kind == Kind::Record &&
             entries_[j].recNo == entries_[j - 1].recNo + 1 &&
             entries_[j].offset == entries_[j - 1].offset + static_cast<size_t>(recordSize_))
        ++j;
      dataFile_->WriteBuffer(dataStart_ + static_cast<int64_t>(e.recNo) * recordSize_, arena_.data() + e.offset,
                             (j - i) * static_cast<size_t>(recordSize_));
      i = j;
      continue;
    }
    const PendingBLOB& b = blobs_[e.offset];
    size_t pos = 0;
    for (const TBLOBPart& part : b.parts) {
      const size_t expected = static_cast<size_t>(part.BlockCount) * static_cast<size_t>(blockSize_);
      // Each part takes the next BlockCount * blockSize_ bytes of the buffer. A buffer too short
      // for a part counts as 0 bytes written and raises.
      const size_t written = pos + expected <= b.buffer.size()
                                 ? blobFile_->WriteAt(static_cast<int64_t>(part.FirstBlock) * blockSize_,
                                                      b.buffer.data() + pos, expected)
                                 : 0;
      if (written != expected)
        throw std::runtime_error("TBufferLogArray.FlushBuffers - error writing data to blob file, xx = " +
                                 std::to_string(written) + ", bc = " + std::to_string(expected));
      pos += expected;
    }
    ++i;
  }
  // Reached only when every write succeeded. A throw leaves all entries, so a retry writes them
  // all again from the first.
  Clear();
  byteLimit_ = static_cast<size_t>(resources_.AvailablePhysicalMemory() / 20) + 1;
}

void TBufferLogArray::Clear() {
  entries_.clear();
  arena_.clear();
  blobs_.clear();
  bytes_ = 0;
  // Only the used slots are reset, so clearing costs as much as the entries did and the table
  // keeps its size.
  for (uint32_t i : usedSlots_) slotKey_[i] = -1;
  usedSlots_.clear();
}

}  // namespace gl::edb
