/*
 * Implements the .mti table engine: opening the structure, data, index and memo files after
 * journal recovery, a cursor over the current index within an optional key range and filter,
 * lookups, and inserts, updates and deletes. Every change runs inside Change, which begins the
 * unit, runs the writes and reaches its commit point, or abandons the unit if something was
 * already written. The repairs and compaction of an open commit together at the end of OpenFiles.
 * Closing a writable table writes back the info page, the free chain, the indexes and the memo
 * references in one final change. free_ is the in-memory free-slot list, mirrored on disk by the
 * chain and by the info page's count and head.
 */
#include "mti/engine.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

#include "journal/file_system.h"
#include "journal/journal.h"
#include "mti/errors.h"
#include "mti/record_values.h"

namespace gl::mti {
namespace {

// Bytes of the structure file ever read: the header and the largest number
// of descriptors.
constexpr size_t kMaxStructureBytes = (1 + kMaxFields + kMaxIndexes) * kStructBlockSize;
// kGrowSlots is both the number of slots appended when none is free and the number left free after
// compaction.
constexpr int32_t kGrowSlots = 10;
constexpr int32_t kCompactThreshold = 20;
constexpr int32_t kPrefetchAhead = 6;

// Must run inside a catch handler: it rethrows the active exception to read its text.
std::string ExceptionText() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "an unknown error";
  }
}

}  // namespace

std::string AbsoluteTablePath(const std::string& path) {
  std::error_code ec;
  auto p = std::filesystem::absolute(path, ec);
  // If the path cannot be made absolute, it is used as given.
  return ec ? path : p.lexically_normal().string();
}

std::string CompanionPath(const std::string& tablePath, const std::string& extension) {
  std::filesystem::path p(tablePath);
  p.replace_extension(extension);
  return p.string();
}

std::string IndexPagePath(const std::string& tablePath, int index) {
  // Index k's files take the letter 'a' + k, so index 0 uses ".ma1" and index 2 uses ".mc1".
  return CompanionPath(tablePath, std::string(".m") + static_cast<char>('a' + index) + "1");
}

std::string IndexDirPath(const std::string& tablePath, int index) {
  return CompanionPath(tablePath, std::string(".m") + static_cast<char>('a' + index) + "2");
}

template <class F>
void TmtbDBEng::Change(F&& writes) {
  unit_->Begin();
  try {
    writes();
    unit_->CommitPoint();
  } catch (...) {
    // Raised before anything was written (a key violation): the table is as
    // it was. Raised after: its half-done change is dropped and the table
    // can no longer be changed.
    if (unit_->Changed()) unit_->Abandon(ExceptionText());
    // After a failure the cached records and memos may no longer match the files, so both caches
    // are dropped before the exception goes on.
    if (unit_->Failed()) {
      ClearCache();
      DropMemoCaches();
    }
    throw;
  }
}

TmtbDBEng::~TmtbDBEng() {
  try {
    // Close can raise while writing back, and the destructor swallows that.
    Close();
  } catch (...) {
  }
}

// ---- open and close --------------------------------------------------------

int TmtbDBEng::Open(const std::string& path, bool writable, int retryCount) {
  Close();
  openError_.clear();
  int r = OpenFiles(path, writable, retryCount);
  if (r != orOk) {
    if (unit_ && unit_->Failed() && openError_.empty()) {
      // A write of the open's own changes failed: that is the reason, not
      // the damage the result would suggest.
      openError_ = unit_->Failure();
      r = orJournal;
    }
    // Everything opened so far is closed without writing back, so a failed open discards what its
    // own repairs changed.
    CloseFiles(false);
    return r;
  }
  opened_ = true;
  // The open starts on index 0; this also computes the range and places the cursor on the first
  // record.
  SetCurrentIndex(0);
  return orOk;
}

bool TmtbDBEng::OpenStructure(const std::string& path, TMtiFile::TMode mode, TMtiFile::TLock lock, int retryCount) {
  bool ok = structure_.Open(path, mode, lock);
  // There are up to retryCount further attempts, 200 ms apart: a retryCount of 3 sleeps at most
  // about 600 ms.
  for (int i = 0; !ok && i < retryCount; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ok = structure_.Open(path, mode, lock);
  }
  return ok;
}

int TmtbDBEng::OpenFiles(const std::string& givenPath, bool writable, int retryCount) {
  writable_ = writable;
  // The absolute path is what the batch lookup, recovery and the unit below receive.
  const std::string path = AbsoluteTablePath(givenPath);
  auto mode = writable ? TMtiFile::TMode::kReadWrite : TMtiFile::TMode::kRead;
  auto lock = writable ? TMtiFile::TLock::kExclusive : TMtiFile::TLock::kShared;
  // Closed inside the open batch, the table is still locked by this thread's
  // journal, whose transaction is no interrupted one.
  const bool kept = writable && TMtiUnit::KeptByBatch(path);
  if (kept) lock = TMtiFile::TLock::kNone;
  if (!OpenStructure(path, mode, lock, retryCount)) return orStructureOpen;

  // Before anything is read: a change that a killed writer left half done is
  // rolled back (the lock taken above keeps other writers out meanwhile).
  if (writable) {
    try {
      journal::TRecoveryOptions o;
      o.heldLockFile = path;
      if (!kept) journal::RecoverJournal(journal::JournalPathFor(path), o);
      // The unit is created only after recovery, with the structure file attached. Begin opens the
      // transaction that the open's repairs and compaction join, and it is committed at the
      // CommitPoint below.
      unit_ = std::make_unique<TMtiUnit>(path);
      unit_->Attach(structure_);
      unit_->Begin();
    } catch (const std::exception& e) {
      openError_ = givenPath + " cannot be opened: " + e.what();
      return orJournal;
    }
  } else if (int r = RecoverForReading(path, retryCount); r != orOk) {
    if (!openError_.empty()) openError_ = givenPath + " cannot be opened: " + openError_;
    return r;
  }

  try {
    // At most kMaxStructureBytes are read, and the buffer is cut to what the file gave, so a short
    // file yields a short buffer rather than trailing zeros.
    std::vector<uint8_t> bytes(std::min<uint64_t>(structure_.Size(), kMaxStructureBytes));
    bytes.resize(structure_.ReadAt(0, bytes));
    s_ = DecodeStructure(bytes);
  } catch (const EDatabaseError&) {
    return orStructureRead;
  }
  // Every index receives this comparer, so it must exist before the indexes open.
  cmp_ = std::make_unique<TKeyComparer>(s_);

  try {
    if (!OpenDataFile(CompanionPath(path, ".MTD"), writable, s_.recordSize, unit_.get())) return orDataFile;
  } catch (const EDatabaseError&) {
    return orDataFile;
  }

  try {
    TIndexLayout layout = s_.NewerIndexLayout() ? TIndexLayout::Newer() : TIndexLayout::Older();
    for (size_t k = 0; k < s_.indexes.size(); ++k) {
      indexes_.push_back(std::make_unique<TIndex>(static_cast<int>(k), *cmp_, layout, *this));
      indexes_.back()->Open(IndexPagePath(path, static_cast<int>(k)), IndexDirPath(path, static_cast<int>(k)),
                            writable, unit_.get());
    }
  } catch (const EDatabaseError&) {
    return orIndex;
  }

  try {
    if (s_.hasMemo) blob_.Open(CompanionPath(path, ".blb"), writable, unit_.get());
    blobs_.clear();
    for (size_t i = 0; i < s_.fields.size(); ++i)
      if (s_.fields[i].IsMemo()) blobs_.push_back(TBlob{static_cast<int>(i)});
    // Table info lives in a reserved page of index 0, so the indexes must already be open. The
    // free chain is read only after info_ supplies its head and count.
    info_ = DecodeTableInfo(indexes_[0]->ReadReservedPage(kTableInfoSize));
    ReadFreeChain();
  } catch (const EDatabaseError&) {
    return orMemoOrInfo;
  }

  try {
    // Only a writable open with more than kCompactThreshold free slots compacts the data file.
    if (writable && static_cast<int32_t>(free_.size()) > kCompactThreshold) CompactDataFile();
  } catch (const EDatabaseError&) {
    return orCompaction;
  }
  // The repairs and packs of the indexes and the memo file and the
  // compaction commit as one.
  if (unit_) {
    try {
      unit_->CommitPoint();
    } catch (const EDatabaseError& e) {
      openError_ = givenPath + " cannot be opened: " + e.what();
      return orJournal;
    }
  }
  return orOk;
}

int TmtbDBEng::RecoverForReading(const std::string& path, int retryCount) {
  const std::string journalPath = journal::JournalPathFor(path);
  journal::TRecoveryOptions o;
  o.heldLockFile = path;  // the shared lock taken keeps writers out
  std::string detail;
  const journal::TJournalState state = journal::InspectJournal(journalPath, o, &detail);
  if (state == journal::TJournalState::kRefused) {
    openError_ = detail;  // the files may be torn: never read as they are
    return orJournal;
  }
  // Any other state needs nothing, and the files are read as they are.
  if (state != journal::TJournalState::kHot) return orOk;
  // The files are torn: roll them back when this process may write them, as
  // a writer would; never read them as they are.
  structure_.Close();
  std::string why;
  int fd = journal::Fs().Open(path, O_RDWR);
  if (fd < 0) {
    why = "the table cannot be written here to roll it back (" + journal::ErrorText(fd) + ")";
  } else {
    int err = journal::Fs().Lock(fd, journal::TLockType::kExclusive);
    // The lock is not waited for: -EAGAIN means some other holder has it.
    if (err == -EAGAIN) {
      why = "another program has the table open";
    } else if (err < 0) {
      why = "the table cannot be locked to roll it back (" + journal::ErrorText(err) + ")";
    } else {
      try {
        journal::RecoverJournal(journalPath, o);
      } catch (const journal::EJournalError& e) {
        why = e.what();
      }
    }
    // The descriptor, and with it the lock, goes whether or not the rollback succeeded.
    journal::Fs().Close(fd);
  }
  if (!why.empty()) {
    openError_ = detail + "; " + why;
    return orJournal;
  }
  // After reopening with a shared lock, the journal is inspected again, because a writer could
  // have run between the two locks.
  if (!OpenStructure(path, TMtiFile::TMode::kRead, TMtiFile::TLock::kShared, retryCount)) return orStructureOpen;
  if (const auto again = journal::InspectJournal(journalPath, o, &detail);
      again == journal::TJournalState::kHot || again == journal::TJournalState::kRefused) {
    openError_ = detail;  // a writer was killed again meanwhile
    return orJournal;
  }
  return orOk;
}

void TmtbDBEng::ReadFreeChain() {
  free_.clear();
  int32_t records = FileRecordCount();
  // seen catches a chain that loops: a slot reached twice raises, and so does a link to a slot
  // without the free mark.
  std::vector<bool> seen(static_cast<size_t>(records), false);
  int32_t link = info_.firstFree;
  // The walk stops after freeSlots links, at a negative link, or at a link past the file. free_
  // then holds only the slots actually found.
  for (int32_t i = 0; i < info_.freeSlots && link >= 0 && link < records; ++i) {
    auto next = DecodeFreeSlot(ReadSlot(link));
    if (!next || seen[link]) throw EMiniTbRecMgrError(std::string(kMsgMtdIo) + std::to_string(link) + "/" +
                                                      std::to_string(records));
    seen[link] = true;
    free_.push_back(link);
    link = *next;
  }
}

void TmtbDBEng::CompactDataFile() {
  int32_t records = FileRecordCount();
  free_.clear();
  // The free list is rebuilt by scanning every slot for the free mark rather than by following the
  // chain, so free_ comes out in ascending order.
  for (int32_t n = 0; n < records; ++n)
    if (ReadSlot(n)[0] == kFreeSlotMark) free_.push_back(n);
  // Compaction needs more free slots than it leaves behind, and the live count must equal index
  // 0's count; otherwise it raises.
  if (static_cast<int32_t>(free_.size()) <= kGrowSlots) throw EMiniTbDBError(kMsgInternalTableOps);
  int32_t live = records - static_cast<int32_t>(free_.size());
  if (live != indexes_[0]->Count()) throw EMiniTbDBError(kMsgInternalTableOps);
  // Example: 100 slots, 30 free and 70 live give end = 80. Every live record in 80 to 99 moves
  // into the lowest free slot below 80, and the file is then cut to 80, leaving 10 free slots.
  int32_t end = live + kGrowSlots;
  for (int32_t n = end; n < records; ++n) {
    if (ReadSlot(n)[0] == kFreeSlotMark) continue;
    int32_t to = free_.front();
    // The lowest free slot must lie below end; otherwise the counts disagree and compaction
    // raises.
    if (to >= end) throw EMiniTbDBError(kMsgInternalTableOps);
    std::vector<uint8_t> rec = ReadRecord(n);
    // Every index entry and every memo owner is repointed to the new slot before the record is
    // written there.
    for (auto& idx : indexes_) idx->Replace(idx->Find(rec.data(), n), to);
    for (const TBlob& b : blobs_) {
      int32_t ref = GetMemoRef(s_.fields[b.field], b.field, rec.data());
      if (ref != 0) {
        if (!blob_.IsOpen()) throw EBlobError(kMsgBlobError);
        blob_.SetOwner(ref, to);
      }
    }
    WriteRecord(to, rec);
    WriteRecord(n, EncodeFreeSlot(s_.recordSize, -1));
    free_.erase(free_.begin());
  }
  // free_ now starts with the 10 slots below end in ascending order. The cut, the chain and the
  // info page all follow from it.
  free_.resize(kGrowSlots);
  TruncateRecords(end);
  WriteFreeChain();
  WriteInfo();
}

void TmtbDBEng::Close() {
  // A table that never finished opening closes without writing back.
  if (!opened_) {
    CloseFiles(false);
    return;
  }
  opened_ = false;
  CloseFiles(writable_);
}

void TmtbDBEng::CloseFiles(bool writeBack) {
  std::exception_ptr failure;
  // A unit that was rolled back holds nothing that matches the files.
  if (writeBack && (!unit_ || !unit_->Usable())) writeBack = false;
  if (writeBack) {
    try {
      Change([&] {
        // Sorting makes the chain on disk run in slot order, and makes the info page's head the
        // lowest free slot.
        std::sort(free_.begin(), free_.end());
        ++info_.modCount;
        WriteInfo();
        WriteFreeChain();
        for (auto& idx : indexes_) idx->WriteBack();
        if (blob_.IsOpen()) {
          // Gives a memo value its new offset by rewriting the owning record's memo reference. A
          // field that is not a memo, or that holds no value, raises.
          blob_.WriteBack([this](int32_t record, int32_t field, int32_t offset) {
            if (field < 0 || field >= static_cast<int32_t>(s_.fields.size()) || !s_.fields[field].IsMemo())
              throw EBlobError(kMsgBlobError);
            std::vector<uint8_t> rec = ReadRecord(record);
            if (rec[field] != kFlagValue) throw EBlobError(kMsgBlobError);
            SetMemoRef(s_.fields[field], field, rec.data(), offset);
            WriteRecord(record, rec);
          });
        }
      });
      // Inside a batch the changes are still held: the files close now.
      unit_->Issue();
    } catch (...) {
      // The failure is held so that every file still closes; it is rethrown at the end.
      failure = std::current_exception();
    }
  } else if (unit_ && unit_->Changed()) {
    unit_->Discard();  // a failed open: what it changed goes
  }
  for (auto& idx : indexes_) idx->Close();
  indexes_.clear();
  blob_.Close();
  blobs_.clear();
  CloseDataFile();
  structure_.Close();
  // In an open batch the journal lives on (with the structure file's lock)
  // until the batch ends.
  unit_.reset();
  free_.clear();
  curRec_ = -1;
  curBuf_.clear();
  hasRange_ = false;
  filter_ = nullptr;
  filterBits_.clear();
  if (failure) std::rethrow_exception(failure);
}

void TmtbDBEng::WriteInfo() {
  // The info page's count and head follow free_, so this must run after every change to the list.
  info_.freeSlots = static_cast<int32_t>(free_.size());
  info_.firstFree = free_.empty() ? -1 : free_.front();
  indexes_[0]->WriteReservedPage(EncodeTableInfo(info_));
}

void TmtbDBEng::WriteFreeChain() {
  // Each slot links to the next entry of free_ and the last to -1: with free_ {4, 9}, slot 4 links
  // to 9 and slot 9 to -1.
  for (size_t i = 0; i < free_.size(); ++i)
    WriteRecord(free_[i], EncodeFreeSlot(s_.recordSize, i + 1 < free_.size() ? free_[i + 1] : -1));
}

void TmtbDBEng::CheckWritable() const {
  if (!writable_) throw EDatabaseError("Cannot modify a read-only dataset");
}

// ---- cursor ----------------------------------------------------------------

void TmtbDBEng::SetCurrentIndex(int k) {
  cur_ = k;
  hasRange_ = false;
  filterBits_.clear();
  filteredCount_ = -1;
  RecomputeRange();
  First();
}

void TmtbDBEng::RecomputeRange() {
  TIndex& idx = *indexes_[cur_];
  filteredCount_ = -1;
  // Without a range the cursor covers the whole index, global positions 1 to Count.
  if (!hasRange_) {
    rangeFirst_ = 1;
    rangeLast_ = idx.Count();
    return;
  }
  if (idx.Count() == 0) {
    rangeFirst_ = 1;
    rangeLast_ = 0;
    return;
  }
  TIndexSearch lo = idx.Search(low_.data());
  TIndexPos p = lo.at;
  // Global positions count from 1; a low bound past the last entry gives Count + 1, which makes
  // the range empty.
  rangeFirst_ = idx.Normalize(p) ? idx.Global(p) : idx.Count() + 1;
  TIndexSearch hi = idx.Search(high_.data());
  p = hi.at;
  int32_t g = idx.Normalize(p) ? idx.Global(p) : idx.Count() + 1;
  // When the high key is not matched exactly, the range ends one before the position the search
  // landed on.
  rangeLast_ = hi.equal ? g : g - 1;
}

void TmtbDBEng::PlaceOn(int32_t g) {
  TIndex& idx = *indexes_[cur_];
  curPos_ = idx.FromGlobal(g);
  curG_ = g;
  curRec_ = idx.RecordAt(curPos_);
  curBuf_ = ReadRecord(curRec_);
}

bool TmtbDBEng::Accepted(int32_t record) {
  if (!filter_) return true;
  // Two bits per record, four records per byte: 0 untested, 1 accepted, 2 rejected. Record 9 uses
  // byte 2, bits 2 and 3.
  size_t byte = static_cast<size_t>(record) / 4;
  int shift = (record % 4) * 2;
  if (filterBits_.size() <= byte) filterBits_.resize(byte + 1, 0);
  int state = (filterBits_[byte] >> shift) & 3;
  if (state == 0) {
    std::vector<uint8_t> rec = ReadRecord(record);
    state = filter_(record, rec) ? 1 : 2;
    filterBits_[byte] = static_cast<uint8_t>((filterBits_[byte] & ~(3 << shift)) | (state << shift));
  }
  return state == 1;
}

bool TmtbDBEng::SeekAccepted(int32_t g, int dir) {
  TIndex& idx = *indexes_[cur_];
  if (g < rangeFirst_ || g > rangeLast_) return false;
  TIndexPos p = idx.FromGlobal(g);
  for (;;) {
    int32_t rec = idx.RecordAt(p);
    if (Accepted(rec)) {
      curPos_ = p;
      curG_ = g;
      curRec_ = rec;
      curBuf_ = ReadRecord(rec);
      return true;
    }
    g += dir;
    if (g < rangeFirst_ || g > rangeLast_) return false;
    // g and p step together, and the walk ends at the edge of either the range or the index.
    if (dir > 0 ? !idx.Next(p) : !idx.Prior(p)) return false;
  }
}

bool TmtbDBEng::First() {
  if (rangeLast_ < rangeFirst_ || !SeekAccepted(rangeFirst_, 1)) {
    curRec_ = -1;
    return false;
  }
  return true;
}

bool TmtbDBEng::Last() {
  if (rangeLast_ < rangeFirst_ || !SeekAccepted(rangeLast_, -1)) {
    curRec_ = -1;
    return false;
  }
  return true;
}

bool TmtbDBEng::Next() {
  // The cursor stops at rangeLast_ even when the index goes on.
  if (curRec_ < 0 || curG_ >= rangeLast_) return false;
  TIndex& idx = *indexes_[cur_];
  if (!filter_) {
    TIndexPos p = curPos_;
    if (!idx.Next(p)) return false;
    curPos_ = p;
    ++curG_;
    curRec_ = idx.RecordAt(p);
    // A walk in index order visits records all over the data file.
    PrefetchRecord(idx.RecordAhead(p, kPrefetchAhead));
    curBuf_ = ReadRecord(curRec_);
    return true;
  }
  // A failed filtered step puts the position back. curBuf_ needs no restoring because SeekAccepted
  // rewrites it only on success.
  auto save = std::make_tuple(curPos_, curG_, curRec_);
  if (SeekAccepted(curG_ + 1, 1)) return true;
  std::tie(curPos_, curG_, curRec_) = save;
  return false;
}

bool TmtbDBEng::Prior() {
  if (curRec_ < 0 || curG_ <= rangeFirst_) return false;
  TIndex& idx = *indexes_[cur_];
  if (!filter_) {
    TIndexPos p = curPos_;
    if (!idx.Prior(p)) return false;
    curPos_ = p;
    --curG_;
    curRec_ = idx.RecordAt(p);
    curBuf_ = ReadRecord(curRec_);
    return true;
  }
  auto save = std::make_tuple(curPos_, curG_, curRec_);
  if (SeekAccepted(curG_ - 1, -1)) return true;
  std::tie(curPos_, curG_, curRec_) = save;
  return false;
}

int32_t TmtbDBEng::RecordCount() {
  int32_t n = std::max(0, rangeLast_ - rangeFirst_ + 1);
  if (!filter_ || n == 0) return n;
  // A filtered count walks the whole range once and is cached until a change or a new range sets
  // filteredCount_ back to -1.
  if (filteredCount_ < 0) {
    TIndex& idx = *indexes_[cur_];
    TIndexPos p = idx.FromGlobal(rangeFirst_);
    int32_t count = 0;
    for (int32_t g = rangeFirst_; g <= rangeLast_; ++g) {
      if (Accepted(idx.RecordAt(p))) ++count;
      idx.Next(p);
    }
    filteredCount_ = count;
  }
  return filteredCount_;
}

int32_t TmtbDBEng::RecNo() {
  if (curRec_ < 0) return -1;
  // Unfiltered, the number is the position within the range. Filtered, it counts accepted records
  // from the range's start up to and including the cursor.
  if (!filter_) return curG_ - rangeFirst_ + 1;
  TIndex& idx = *indexes_[cur_];
  TIndexPos p = idx.FromGlobal(rangeFirst_);
  int32_t n = 0;
  for (int32_t g = rangeFirst_; g <= curG_; ++g) {
    if (Accepted(idx.RecordAt(p))) ++n;
    idx.Next(p);
  }
  return n;
}

bool TmtbDBEng::SetRecNo(int32_t recNo) {
  // With a filter this may test the whole range first.
  if (recNo < 1 || recNo > RecordCount()) return false;
  if (!filter_) {
    PlaceOn(rangeFirst_ + recNo - 1);
    return true;
  }
  TIndex& idx = *indexes_[cur_];
  TIndexPos p = idx.FromGlobal(rangeFirst_);
  int32_t n = 0;
  for (int32_t g = rangeFirst_; g <= rangeLast_; ++g) {
    if (Accepted(idx.RecordAt(p)) && ++n == recNo) {
      PlaceOn(g);
      return true;
    }
    idx.Next(p);
  }
  return false;
}

bool TmtbDBEng::GotoRecord(int32_t n) {
  try {
    // The remembered record count bounds n; ReadSlot checks it again.
    if (n < 0 || n >= RecordsInFile()) return false;
    // gotoBuf_ serves as the scratch buffer; after the swap below it holds the previous curBuf_.
    std::vector<uint8_t>& rec = gotoBuf_;
    rec = ReadSlot(n);  // a copy: searching may read other records
    if (rec[0] == kFreeSlotMark) return false;
    TIndex& idx = *indexes_[cur_];
    TIndexPos p = idx.Find(rec.data(), n);
    int32_t g = idx.Global(p);
    // A record outside the range, or rejected by the filter, leaves the cursor unmoved.
    if (g < rangeFirst_ || g > rangeLast_ || !Accepted(n)) return false;
    curPos_ = p;
    curG_ = g;
    curRec_ = n;
    curBuf_.swap(rec);
    return true;
  } catch (const EDatabaseError&) {
    // An error while reading or finding the record reports that it was not found.
    return false;
  }
}

void TmtbDBEng::Reload() {
  if (curRec_ >= 0) curBuf_ = ReadRecord(curRec_);
}

// ---- range and filter ------------------------------------------------------

void TmtbDBEng::SetRange(std::vector<uint8_t> low, int lowNamed, std::vector<uint8_t> high, int highNamed) {
  // Key fields a bound leaves open: the low bound below every value, the
  // high bound above (the other way round where the field's index descends).
  auto widen = [&](std::vector<uint8_t>& bound, bool isLow, int index, int from) {
    const TMtiIndexDef& x = s_.indexes[index];
    for (size_t i = static_cast<size_t>(std::max(0, from)); i < x.fields.size(); ++i) {
      int f = x.fields[i];
      ClearRecordValue(s_.fields[f], f, bound.data());
      if (isLow == x.Descending()) bound[f] = kFlagAbove;
    }
  };
  // On any index other than 0, every field of index 0 is widened in both bounds as well.
  if (cur_ != 0) {
    widen(low, true, 0, 0);
    widen(high, false, 0, 0);
  }
  widen(low, true, cur_, lowNamed);
  widen(high, false, cur_, highNamed);
  low_ = std::move(low);
  high_ = std::move(high);
  hasRange_ = true;
  filterBits_.clear();
  RecomputeRange();
  First();
}

void TmtbDBEng::CancelRange() {
  hasRange_ = false;
  RecomputeRange();
  First();
}

void TmtbDBEng::SetFilter(TFilterFunc accept) {
  filter_ = std::move(accept);
  filterBits_.clear();
  filteredCount_ = -1;
  if (filter_) RecordCount();  // tests the whole range now
  First();
}

// ---- locate ----------------------------------------------------------------

void TmtbDBEng::AdjustLocateKey(std::vector<uint8_t>& key, int index) const {
  const TMtiIndexDef& x = s_.indexes[index];
  // Null key fields become kFlagAbove for a descending chosen index, and for index 0 when that one
  // descends.
  if (x.Descending())
    for (int f : x.fields)
      if (key[f] == kFlagNull) key[f] = kFlagAbove;
  if (s_.indexes[0].Descending())
    for (int f : s_.indexes[0].fields)
      if (key[f] == kFlagNull) key[f] = kFlagAbove;
}

bool TmtbDBEng::Locate(const std::vector<int>& fields, const std::vector<uint8_t>& key, bool ci, bool partial) {
  if (fields.empty()) return false;
  const int last = fields.back();
  int partialLen = -1;
  if (partial && s_.fields[last].type == 'S') {
    const char* p = reinterpret_cast<const char*>(key.data() + s_.fields[last].offset);
    // A partial match compares only the length of the given string. "Sm" in a 20-byte string field
    // gives partialLen 2, and a null key value gives 0.
    partialLen = key[last] == kFlagValue ? static_cast<int>(strnlen(p, s_.fields[last].size - 1)) : 0;
  }
  int chosen = -1;
  // Indexes are tried from the highest number down. The first with the same case setting whose
  // leading fields are exactly the requested set, in any order, is chosen; partial matches skip
  // descending indexes.
  for (int k = IndexCount() - 1; k >= 0 && chosen < 0; --k) {
    const TMtiIndexDef& x = s_.indexes[k];
    if (x.CaseInsensitive() != ci || x.fields.size() < fields.size()) continue;
    if (partial && x.Descending()) continue;
    std::vector<int> a(x.fields.begin(), x.fields.begin() + static_cast<long>(fields.size())), b = fields;
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    if (a == b) chosen = k;
  }
  auto matches = [&](const uint8_t* rec) {
    for (size_t i = 0; i < fields.size(); ++i)
      if (cmp_->CompareField(rec, key.data(), fields[i], ci, fields[i] == last ? partialLen : -1) != 0) return false;
    return true;
  };

  // The cursor is restored unless a match is found.
  auto saved = std::make_tuple(curPos_, curG_, curRec_, curBuf_);
  try {
    if (chosen < 0) {
      // Without a fitting index, every record in the range that passes the filter is scanned in
      // order.
      for (bool any = First(); any; any = Next())
        if (matches(curBuf_.data())) return true;
    } else if (curRec_ >= 0) {
      // The indexed path runs only when there is a current record. It tests just the one record
      // the search lands on, or the last entry when the search lands past the end.
      std::vector<uint8_t> k2 = key;
      AdjustLocateKey(k2, chosen);
      TIndex& idx = *indexes_[chosen];
      TIndexPos p = idx.Search(k2.data()).at;
      if (!idx.Normalize(p)) p = idx.LastPos();
      int32_t n = idx.RecordAt(p);
      if (matches(ReadRecord(n).data()) && GotoRecord(n)) return true;
    }
  } catch (const EDatabaseError&) {
  }
  // Both a miss and a read error bring back the saved cursor.
  std::tie(curPos_, curG_, curRec_, curBuf_) = saved;
  return false;
}

// ---- memo caches -----------------------------------------------------------

TBlob* TmtbDBEng::BlobOf(int field) {
  for (TBlob& b : blobs_)
    if (b.field == field) return &b;
  return nullptr;
}

const std::string& TmtbDBEng::MemoValue(int field, int32_t record, const std::vector<uint8_t>& buf) {
  TBlob* b = BlobOf(field);
  if (!b) throw EBlobError("Blob data cannot be accessed");
  // The cache holds one value per memo field, for one record at a time.
  if (b->state != TBlob::kNotLoaded && b->record == record) return b->data;
  b->data.clear();
  // A null memo is cached as an empty value.
  if (buf[field] == kFlagValue) {
    if (!blob_.IsOpen()) throw EBlobError(kMsgBlobError);
    b->data = blob_.Load(GetMemoRef(s_.fields[field], field, buf.data()), record);
  }
  b->record = record;
  b->state = TBlob::kLoaded;
  return b->data;
}

void TmtbDBEng::SetInfoCounters(int32_t nextAutoInc, int32_t modCount, int32_t preserved) {
  info_.nextAutoInc = nextAutoInc;
  info_.modCount = modCount;
  info_.preserved = preserved;
}

void TmtbDBEng::SetMemoValue(int field, int32_t record, std::string value) {
  TBlob* b = BlobOf(field);
  if (!b) throw EBlobError("Blob data cannot be accessed");
  b->record = record;
  // The value is held until FlushMemos writes it during the next insert or update.
  b->data = std::move(value);
  b->state = TBlob::kChanged;
}

void TmtbDBEng::DropMemoCaches() {
  for (TBlob& b : blobs_) {
    b.state = TBlob::kNotLoaded;
    b.record = -1;
    b.data.clear();
  }
}

void TmtbDBEng::FlushMemos(std::vector<uint8_t>& buf, int32_t record) {
  for (TBlob& b : blobs_) {
    if (b.state != TBlob::kChanged) continue;
    const TMtiField& f = s_.fields[b.field];
    // Four cases by old and new value. Both present rewrites in place. Old only frees the value
    // and zeroes the reference. New only allocates it and stores the reference. Neither does
    // nothing.
    bool had = buf[b.field] == kFlagValue;
    int32_t ref = GetMemoRef(f, b.field, buf.data());
    if ((had || !b.data.empty()) && !blob_.IsOpen()) throw EBlobError(kMsgBlobError);
    if (had && !b.data.empty()) {
      blob_.Rewrite(ref, b.data, record, b.field);
    } else if (had) {
      blob_.FreeValue(ref);
      SetMemoRef(f, b.field, buf.data(), 0);
    } else if (!b.data.empty()) {
      SetMemoRef(f, b.field, buf.data(), blob_.Allocate(b.data, record, b.field));
    }
    b.state = TBlob::kLoaded;
    b.record = record;
  }
}

// ---- changes ---------------------------------------------------------------

std::vector<uint8_t> TmtbDBEng::NewRecord() {
  DropMemoCaches();
  // Memo caches are dropped so the new record's memos start out unloaded.
  return NewRecordWithDefaults(s_);
}

void TmtbDBEng::PlaceAfterChange(int32_t record) {
  RecomputeRange();
  if (record >= 0) {
    TIndex& idx = *indexes_[cur_];
    std::vector<uint8_t> rec = ReadRecord(record);
    int32_t g = idx.Global(idx.Find(rec.data(), record));
    // The changed record's position is clamped into the range; the nearest accepted record,
    // looking forward and then backward, becomes current.
    if (g < rangeFirst_) g = rangeFirst_;
    if (g > rangeLast_) g = rangeLast_;
    if (rangeLast_ >= rangeFirst_ && (SeekAccepted(g, 1) || SeekAccepted(g, -1))) return;
  }
  curRec_ = -1;
}

void TmtbDBEng::InsertRecord(std::vector<uint8_t> buf) {
  CheckWritable();
  bool hasAutoInc = false;
  for (size_t i = 0; i < s_.fields.size(); ++i) {
    if (s_.fields[i].type == 'A') {
      // Every 'A' field receives the same value, info_.nextAutoInc, which the insert then advances
      // by one.
      SetRecordValue(s_.fields[i], static_cast<int>(i), buf.data(), info_.nextAutoInc);
      hasAutoInc = true;
    }
  }
  int32_t slot = -1;
  Change([&] {
    // Every index is checked before anything is written, so a duplicate
    // leaves the table as it was.
    for (auto& idx : indexes_)
      if (idx->Search(buf.data()).equal) throw EDuplicateKeyError(kMsgDuplicateKey);
    // With no free slot, 10 slots are appended and queued, and the first of them takes the record.
    if (free_.empty()) {
      int32_t first = FileRecordCount();
      AppendFreeSlots(kGrowSlots);
      for (int32_t i = 0; i < kGrowSlots; ++i) free_.push_back(first + i);
    }
    slot = free_.front();
    for (auto& idx : indexes_) {
      TIndexSearch s = idx->Search(buf.data());
      // The duplicate check above has already passed, so an equal key at this point raises an
      // internal error.
      if (s.equal) throw EMiniTbDBError(kMsgInternalTableOps);
      idx->Insert(s.at, slot, buf.data());
    }
    FlushMemos(buf, slot);
    WriteRecord(slot, buf);
    free_.erase(free_.begin());
    if (hasAutoInc) ++info_.nextAutoInc;
    ++info_.modCount;
    WriteInfo();
  });
  DropMemoCaches();
  filteredCount_ = -1;
  // Only the new slot's filter state goes back to untested; every other record's state stays.
  if (filter_ && static_cast<size_t>(slot) / 4 < filterBits_.size())
    filterBits_[slot / 4] &= static_cast<uint8_t>(~(3 << ((slot % 4) * 2)));
  PlaceAfterChange(slot);
}

void TmtbDBEng::UpdateRecord(std::vector<uint8_t> buf) {
  CheckWritable();
  if (curRec_ < 0) throw EMiniTbDBError(kMsgRangeEmpty);
  const int32_t r = curRec_;
  Change([&] {
    std::vector<uint8_t> old = ReadRecord(r);
    // When the table holds one record, the indexes are rebuilt from empty instead of searched.
    if (indexes_[0]->Count() == 1) {
      FlushMemos(buf, r);
      WriteRecord(r, buf);
      for (auto& idx : indexes_) {
        idx->Reset();
        idx->Insert(TIndexPos{}, r, buf.data());
      }
    } else {
      for (auto& idx : indexes_) {
        TIndexSearch s = idx->Search(buf.data());
        // A key equal only to the record itself does not count as a duplicate.
        if (s.equal && s.record != r) throw EDuplicateKeyError(kMsgDuplicateKey);
      }
      std::vector<int> moved;
      // Only the indexes whose key changed are removed and reinserted, and only after every
      // duplicate check has passed.
      for (int k = 0; k < IndexCount(); ++k)
        if (cmp_->Compare(old.data(), buf.data(), k, true) != 0) moved.push_back(k);
      for (int k : moved) indexes_[k]->Remove(indexes_[k]->Find(old.data(), r));
      FlushMemos(buf, r);
      WriteRecord(r, buf);
      for (int k : moved) {
        TIndexSearch s = indexes_[k]->Search(buf.data());
        if (s.equal) throw EMiniTbDBError(kMsgInternalTableOps);
        indexes_[k]->Insert(s.at, r, buf.data());
      }
    }
    ++info_.modCount;
    WriteInfo();
  });
  DropMemoCaches();
  filteredCount_ = -1;
  if (filter_ && static_cast<size_t>(r) / 4 < filterBits_.size())
    filterBits_[r / 4] &= static_cast<uint8_t>(~(3 << ((r % 4) * 2)));
  PlaceAfterChange(r);
}

void TmtbDBEng::DeleteCurrent() {
  CheckWritable();
  if (curRec_ < 0) throw EMiniTbDBError(kMsgRangeEmpty);
  const int32_t r = curRec_;
  const int32_t g = curG_;
  DropMemoCaches();
  Change([&] {
    std::vector<uint8_t> rec = ReadRecord(r);
    // Deleting the only record empties the data file, the indexes and the memo file instead of
    // freeing a slot.
    if (indexes_[0]->Count() == 1) {
      ClearCache();
      TruncateRecords(0);
      for (auto& idx : indexes_) idx->Reset();
      free_.clear();
      if (blob_.IsOpen()) blob_.Reset();
    } else {
      for (auto& idx : indexes_) idx->Remove(idx->Find(rec.data(), r));
      for (const TBlob& b : blobs_) {
        int32_t ref = GetMemoRef(s_.fields[b.field], b.field, rec.data());
        if (ref != 0 && blob_.IsOpen()) blob_.FreeValue(ref);
      }
      // The freed slot joins the end of the list; the chain on disk follows
      // the list after every change, so a table left without a close still
      // opens.
      WriteRecord(r, EncodeFreeSlot(s_.recordSize, -1));
      // The old tail now links to r: with free_ {4, 9}, deleting 12 writes slot 12 with -1 and
      // slot 9 with a link to 12.
      if (!free_.empty()) WriteRecord(free_.back(), EncodeFreeSlot(s_.recordSize, r));
      free_.push_back(r);
    }
    ++info_.modCount;
    WriteInfo();
  });
  if (static_cast<size_t>(r) / 4 < filterBits_.size())
    filterBits_[r / 4] &= static_cast<uint8_t>(~(3 << ((r % 4) * 2)));
  RecomputeRange();
  // The cursor returns to the same global position, or to the range's new end, and then to the
  // nearest accepted record.
  int32_t to = std::min(g, rangeLast_);
  if (rangeLast_ < rangeFirst_ || !(SeekAccepted(to, 1) || SeekAccepted(to, -1))) curRec_ = -1;
}

void TmtbDBEng::EmptyTable() {
  CheckWritable();
  Change([&] {
    ClearCache();
    TruncateRecords(0);
    for (auto& idx : indexes_) idx->Reset();
    free_.clear();
    // Emptying the table also restarts autoinc at 0.
    info_.nextAutoInc = 0;
    if (blob_.IsOpen()) blob_.Reset();
    WriteInfo();
  });
  filterBits_.clear();
  DropMemoCaches();
  cur_ = 0;
  hasRange_ = false;
  RecomputeRange();
  curRec_ = -1;
}

}  // namespace gl::mti
