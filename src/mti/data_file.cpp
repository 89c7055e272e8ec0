/*
 * Manages the fixed-size record file: opening it, reading and writing records through a small
 * direct-mapped cache, and growing or cutting the file by whole records. records_ and the cache
 * are kept in step with the file's length throughout. Free slots are encoded and decoded here in
 * the chained form that the engine walks.
 */
#include "mti/data_file.h"

#include "mti/errors.h"
#include "mti/unit.h"

namespace gl::mti {

std::vector<uint8_t> EncodeFreeSlot(int32_t recordSize, int32_t next) {
  std::vector<uint8_t> b(static_cast<size_t>(recordSize), 0);
  b[0] = kFreeSlotMark;
  PutI32(b, 4, next);
  return b;
}

std::optional<int32_t> DecodeFreeSlot(ConstByteSpan record) {
  if (record.size() < kFreeSlotHeaderSize || record[0] != kFreeSlotMark) return std::nullopt;
  return GetI32(record, 4);
}

bool TmtbRecMgr::OpenDataFile(const std::string& path, bool writable, int32_t recordSize, TMtiUnit* unit) {
  if (!file_.Open(path, writable ? TMtiFile::TMode::kReadWrite : TMtiFile::TMode::kRead)) return false;
  if (unit) unit->Attach(file_);
  recordSize_ = recordSize;
  // A trailing partial record is not counted. A count above INT32_MAX closes the file and fails
  // the open.
  uint64_t n = file_.Size() / static_cast<uint64_t>(recordSize);
  if (n > INT32_MAX) {
    file_.Close();
    return false;
  }
  records_ = static_cast<int32_t>(n);
  // Scans in index order visit the records in any order: keep the file's
  // blocks in memory (up to the budget) rather than read every record alone.
  file_.EnableReadCache(kDataReadCacheBytes);
  size_t slots = 32;
  while (slots > 1 && (static_cast<size_t>(recordSize) + 7) * slots > 65534) slots /= 2;
  cache_.assign(slots, Slot{});
  return true;
}

void TmtbRecMgr::CloseDataFile() {
  file_.Close();
  cache_.clear();
  records_ = 0;
}

void TmtbRecMgr::IoError(int32_t n) const {
  throw EMiniTbRecMgrError(std::string(kMsgMtdIo) + std::to_string(n) + "/" + std::to_string(records_));
}

int32_t TmtbRecMgr::FileRecordCount() {
  // The file's current length must give exactly the remembered count; any other length raises,
  // quoting that count.
  if (file_.Size() / static_cast<uint64_t>(recordSize_) != static_cast<uint64_t>(records_)) IoError(records_);
  return records_;
}

void TmtbRecMgr::ClearCache() {
  for (auto& s : cache_) s.record = -1;
}

const std::vector<uint8_t>& TmtbRecMgr::ReadSlot(int32_t n) {
  if (cache_.empty()) throw EMiniTbRecMgrError(kMsgCacheInvalid);
  if (n < 0 || n >= records_) IoError(n);
  Slot& s = cache_[static_cast<size_t>(n) & (cache_.size() - 1)];
  if (s.record != n) {
    // The slot is marked empty before the read, so a failed read leaves no slot claiming record n
    // with partial bytes.
    s.record = -1;
    s.data.resize(static_cast<size_t>(recordSize_));
    if (file_.ReadAt(static_cast<uint64_t>(n) * recordSize_, s.data) != s.data.size()) IoError(n);
    s.record = n;
  }
  return s.data;
}

const std::vector<uint8_t>& TmtbRecMgr::ReadRecord(int32_t n) {
  const auto& d = ReadSlot(n);
  if (d[0] == kFreeSlotMark) IoError(n);
  return d;
}

void TmtbRecMgr::WriteRecord(int32_t n, ConstByteSpan bytes) {
  if (cache_.empty()) throw EMiniTbRecMgrError(kMsgCacheInvalid);
  if (n < 0 || n >= records_ || bytes.size() != static_cast<size_t>(recordSize_)) IoError(n);
  Slot& s = cache_[static_cast<size_t>(n) & (cache_.size() - 1)];
  // The slot is invalidated first, so if the write fails it holds no stale copy of n.
  s.record = -1;
  if (!file_.WriteAt(static_cast<uint64_t>(n) * recordSize_, bytes)) IoError(n);
  s.data.assign(bytes.begin(), bytes.end());
  s.record = n;
}

void TmtbRecMgr::AppendFreeSlots(int32_t count) {
  int32_t first = FileRecordCount();
  if (int64_t{first} + count > INT32_MAX) IoError(first);
  std::vector<uint8_t> all;
  all.reserve(static_cast<size_t>(count) * recordSize_);
  for (int32_t i = 0; i < count; ++i) {
    // Each new slot links to the next new one and the last to -1: appending 3 slots at record 10
    // gives 10 to 11, 11 to 12, and 12 to -1.
    auto slot = EncodeFreeSlot(recordSize_, i + 1 < count ? first + i + 1 : -1);
    all.insert(all.end(), slot.begin(), slot.end());
  }
  if (!file_.WriteAt(static_cast<uint64_t>(first) * recordSize_, all)) IoError(first);
  records_ = first + count;
}

void TmtbRecMgr::TruncateRecords(int32_t count) {
  if (!file_.Truncate(static_cast<uint64_t>(count) * recordSize_)) IoError(count);
  records_ = count;
  // Cached records at or past the new end are dropped, so a read of them goes to the file and
  // fails there.
  for (auto& s : cache_)
    if (s.record >= count) s.record = -1;
}

}  // namespace gl::mti
