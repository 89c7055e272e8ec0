#include "edb/tables/write_log.h"

#include <cstring>
#include <stdexcept>
#include <string>

namespace gl::edb {

TBufferLogArray::TBufferLogArray(TSystemResources& resources) : resources_(resources) {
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

void TBufferLogArray::AddRecord(int32_t recNo, const uint8_t* image) {
  const size_t offset = arena_.size();
  arena_.insert(arena_.end(), image, image + recordSize_);
  entries_.push_back({resources_.TickCount(), recNo, Kind::Record, offset});
  bytes_ += static_cast<size_t>(recordSize_);
}

void TBufferLogArray::AddBLOB(std::vector<uint8_t>&& buffer, TBLOBPartsArray parts) {
  bytes_ += buffer.size();
  blobs_.push_back({std::move(buffer), std::move(parts)});
  entries_.push_back({resources_.TickCount(), -1, Kind::BLOB, blobs_.size() - 1});
}

const uint8_t* TBufferLogArray::FindRecord(int32_t recNo) const {
  for (size_t i = entries_.size(); i-- > 0;)
    if (entries_[i].kind == Kind::Record && entries_[i].recNo == recNo) return arena_.data() + entries_[i].offset;
  return nullptr;
}

bool TBufferLogArray::NeedsFlush() const {
  if (entries_.empty()) return false;
  return bytes_ >= byteLimit_ || entries_.size() >= static_cast<size_t>(kMaxEntries) ||
         TicksSince(entries_.front().tick, resources_.TickCount()) > kMaxAgeMs;
}

bool TBufferLogArray::CheckFlush() {
  if (!NeedsFlush()) return false;
  Flush();
  return true;
}

void TBufferLogArray::Flush() {
  if (entries_.empty()) return;
  for (size_t i = 0; i < entries_.size();) {
    const Entry& e = entries_[i];
    if (e.kind == Kind::Record) {
      // Images of consecutive records added one after another lie back to
      // back in the arena and in the file: one write for the run.
      size_t j = i + 1;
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
  Clear();
  byteLimit_ = static_cast<size_t>(resources_.AvailablePhysicalMemory() / 20) + 1;
}

void TBufferLogArray::Clear() {
  entries_.clear();
  arena_.clear();
  blobs_.clear();
  bytes_ = 0;
}

}  // namespace gl::edb
