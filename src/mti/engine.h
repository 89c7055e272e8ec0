// src/mti: the .mti table engine: structure, data, memo and index files (one
// file each), the engine operations (engine), the cursor (mini_table), filter
// expressions (expr_*), creation and the check. Uses the dataset and journal.
//
// TmtbDBEng: one open .mti table. Opens the structure, data, index and memo
// files; keeps the cursor position in the current index, the range and the
// filter state; carries out searches, inserts, changes and deletions while
// keeping the data file, the memo file and every index consistent.
//
// A table opened for writing is one journalled unit (TMtiUnit): every
// change (a Post, a Delete, EmptyTable, the compaction at open, the
// write-back of Close) reaches the files as one transaction, and an open
// first rolls back what a killed writer left half done.
//
// Positions in the current index are 1-based "global" positions (the sum of
// the entry counts of earlier pages plus the position in the page). The range
// is [rangeFirst, rangeLast] of such positions, recomputed after every change.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mti/data_file.h"
#include "mti/file.h"
#include "mti/index.h"
#include "mti/index_pages.h"
#include "mti/key_compare.h"
#include "mti/memo_file.h"
#include "mti/structure_file.h"
#include "mti/unit.h"

namespace gl::mti {

// Open results; 0 is success.
enum TOpenResult : int {
  orOk = 0,
  orStructureOpen = -1,
  orStructureRead = -2,
  orDataFile = -3,
  orIndex = -4,
  orMemoOrInfo = -5,
  orCompaction = -6,
  // A hot journal that cannot be rolled back, or a failed write of the
  // changes at open; OpenError() tells why.
  orJournal = -7,
};

// The path a table's journal and lock go by: absolute and normal, so that the
// journal's record of its files names them wherever the table is opened from.
std::string AbsoluteTablePath(const std::string& path);
// The companion file of a table: the structure file path with its extension
// replaced (".MTD", ".blb", ".ma1", ".ma2", ...).
std::string CompanionPath(const std::string& tablePath, const std::string& extension);
std::string IndexPagePath(const std::string& tablePath, int index);
std::string IndexDirPath(const std::string& tablePath, int index);

class TmtbDBEng : public TmtbRecMgr {
 public:
  using TFilterFunc = std::function<bool(int32_t record, const std::vector<uint8_t>& bytes)>;

  TmtbDBEng() = default;
  ~TmtbDBEng() override;

  int Open(const std::string& path, bool writable, int retryCount);
  // The message of an orJournal result.
  const std::string& OpenError() const { return openError_; }
  void Close();
  bool IsOpen() const { return opened_; }
  bool Writable() const { return writable_; }
  // A writable table whose change was rolled back after an error: it raises
  // on every change and writes nothing at close.
  bool Failed() const { return unit_ && !unit_->Usable(); }
  const TMtiStructure& Structure() const { return s_; }
  const TKeyComparer& Comparer() const { return *cmp_; }
  int IndexCount() const { return static_cast<int>(indexes_.size()); }
  TIndex& Index(int k) { return *indexes_[k]; }
  int CurrentIndex() const { return cur_; }
  void SetCurrentIndex(int k);
  TBlobFile* BlobFile() { return blob_.IsOpen() ? &blob_ : nullptr; }
  const TTableInfo& Info() const { return info_; }
  // The counters of the table info page, written with it at the next change
  // or close: a rebuilt table keeps those of the table it replaces, and each
  // record its AutoInc number (set before its insert).
  void SetInfoCounters(int32_t nextAutoInc, int32_t modCount, int32_t preserved);
  const std::vector<int32_t>& FreeSlots() const { return free_; }

  // Cursor.
  int32_t CurrentRecord() const { return curRec_; }
  const std::vector<uint8_t>& CurrentBuffer() const { return curBuf_; }
  bool First();
  bool Last();
  bool Next();
  bool Prior();
  int32_t RecordCount();
  int32_t RecNo();
  bool SetRecNo(int32_t recNo);
  // Makes record n current, found in the current index; false when it is not
  // a live record or lies outside the range or the filter.
  bool GotoRecord(int32_t n);
  // Reloads the current record from the data file.
  void Reload();

  // Range over the current index; low and high are search keys whose fields
  // the caller left null are widened here.
  void SetRange(std::vector<uint8_t> low, int lowNamed, std::vector<uint8_t> high, int highNamed);
  void CancelRange();
  // nullptr: no filter.
  void SetFilter(TFilterFunc accept);

  bool Locate(const std::vector<int>& fields, const std::vector<uint8_t>& key, bool caseInsensitive, bool partial);

  // Changes. buf is the record being posted; memo caches in the changed state
  // are written for it.
  std::vector<uint8_t> NewRecord();
  void InsertRecord(std::vector<uint8_t> buf);
  void UpdateRecord(std::vector<uint8_t> buf);
  void DeleteCurrent();
  void EmptyTable();

  // Memo caches.
  const std::string& MemoValue(int field, int32_t record, const std::vector<uint8_t>& buf);
  void SetMemoValue(int field, int32_t record, std::string value);
  void DropMemoCaches();

 private:
  int OpenFiles(const std::string& path, bool writable, int retryCount);
  // Opens the structure file, trying again retryCount times 200 ms apart
  // while another program holds its lock.
  bool OpenStructure(const std::string& path, TMtiFile::TMode mode, TMtiFile::TLock lock, int retryCount);
  // A read-only open that finds a hot journal rolls it back when it can
  // write the files, and refuses otherwise.
  int RecoverForReading(const std::string& path, int retryCount);
  void CloseFiles(bool writeBack);
  // Runs the writes of one operation as one transaction.
  template <class F>
  void Change(F&& writes);
  void ReadFreeChain();
  void CompactDataFile();
  void WriteInfo();
  void WriteFreeChain();
  void FlushMemos(std::vector<uint8_t>& buf, int32_t record);
  void RecomputeRange();
  void ResetCursorAfterEmpty();
  void PlaceOn(int32_t g);          // current = entry at global position g
  void PlaceAfterChange(int32_t record);
  bool Accepted(int32_t record);
  bool SeekAccepted(int32_t g, int dir);  // from g in direction dir to an accepted entry in range
  void CheckWritable() const;
  TBlob* BlobOf(int field);
  void AdjustLocateKey(std::vector<uint8_t>& key, int index) const;

  std::unique_ptr<TMtiUnit> unit_;
  std::string openError_;
  TMtiFile structure_;
  TMtiStructure s_;
  std::unique_ptr<TKeyComparer> cmp_;
  std::vector<std::unique_ptr<TIndex>> indexes_;
  TBlobFile blob_;
  std::vector<TBlob> blobs_;
  TTableInfo info_;
  std::vector<int32_t> free_;  // in chain order
  bool opened_ = false;
  bool writable_ = false;
  int cur_ = 0;

  int32_t curRec_ = -1;
  int32_t curG_ = 0;
  TIndexPos curPos_;
  std::vector<uint8_t> curBuf_;
  std::vector<uint8_t> gotoBuf_;  // GotoRecord's copy of the record, kept for its capacity
  bool hasRange_ = false;
  std::vector<uint8_t> low_, high_;
  int32_t rangeFirst_ = 1, rangeLast_ = 0;

  TFilterFunc filter_;
  std::vector<uint8_t> filterBits_;  // two bits per record: 0 untested, 1 accepted, 2 rejected
  int32_t filteredCount_ = -1;
};

}  // namespace gl::mti
