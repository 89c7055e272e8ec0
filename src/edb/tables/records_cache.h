// The record cache of one table: plain record images held in pages.
//
// Small tables live entirely in memory ("whole-table mode": 50 pages of
// hint / 3 + 1 records each, or 1000 when the hint is -1); otherwise, or once
// whole-table mode has had to reuse a page, the cache falls back to 25 pages
// of a single record. Pages are reused by least recent use, with a 100 ms
// grace period that protects pages just used; the page holding the table's
// last record (the append page) is never taken for another page.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "edb/tables/int_arrays.h"
#include "edb/tables/system_resources.h"

namespace gl::edb {

// What the cache needs from its table.
class TRecordsOwner {
 public:
  virtual ~TRecordsOwner() = default;
  virtual int32_t RecordSize() const = 0;
  virtual int32_t RecordCount() const = 0;
  // Records-per-page hint of the table; -1 or the usual 1000.
  virtual int32_t CacheHint() const = 0;
  // Plain images of `count` records from `first` on: the newest pending image
  // from the write log, else the data file's bytes, deciphered and checked.
  virtual void ReadRecordImages(int32_t first, int32_t count, uint8_t* dest) = 0;
};

class TRecordsPage {
 public:
  TRecordsPage(TRecordsOwner& owner, int32_t maxRecordCount);

  int32_t MaxRecordCount() const { return maxRecordCount_; }
  void SetMaxRecordCount(int32_t count);
  uint8_t* GetRecordPtr(int32_t recNo);
  void ReadRecords(int32_t firstRecord, int32_t count);
  uint8_t* AppendRecord(const uint8_t* image);
  void CopyRecords(int32_t startRecNo, const uint8_t* images, int32_t count);
  void DeleteLastRecord();
  bool Holds(int32_t recNo) const { return recNo >= firstRecord && recNo < firstRecord + recordCount; }
  bool Full() const { return recordCount >= maxRecordCount_; }

  int32_t pageNumber = -1;
  int32_t firstRecord = 0;
  int32_t recordCount = 0;
  int32_t accessCount = 0;
  uint32_t lastAccess = 0;
  int32_t lockCount = 0;

 private:
  TRecordsOwner& owner_;
  int32_t recordSize_;
  int32_t maxRecordCount_ = 0;
  std::vector<uint8_t> buffer_;
};

class TRecordsArray {
 public:
  TRecordsArray(TRecordsOwner& owner, bool cacheDisabled, TSystemResources& resources = MachineResources());

  // Frees every page and sizes the cache again from the table and memory.
  void Reset();
  // The cached image of a record; valid until the next cache operation unless
  // its page is locked.
  uint8_t* GetRecordPtr(int32_t recNo);
  void LockRecordPage(int32_t recNo);
  void UnlockRecordPage(int32_t recNo);
  // Copies a new last record into the cache; the owner raises RecordCount after.
  uint8_t* AppendRecord(const uint8_t* image);
  // After the owner lowered RecordCount: the former last record now lives in
  // slot recNo.
  void DeleteRecord(int32_t recNo);

  bool WholeTableMode() const { return wholeTable_; }
  int32_t RecordsPerPage() const { return recordsPerPage_; }
  int32_t SlotCount() const { return static_cast<int32_t>(slots_.size()); }
  bool CacheDisabled() const { return cacheDisabled_; }
  // Page number held in a slot, -1 for an empty or free slot (for tests).
  int32_t SlotPage(int32_t slot) const { return slots_[slot] ? slots_[slot]->pageNumber : -1; }
  int32_t AppendPageNumber() const { return appendSlot_ < 0 ? -1 : slots_[appendSlot_]->pageNumber; }

 private:
  int32_t FindSlot(int32_t pageNumber) const;
  int32_t TakeSlot(int32_t pageNumber);
  TRecordsPage& LoadedPage(int32_t pageNumber);
  void Touch(TRecordsPage& page);
  void EnsureAppendPage();
  void FreePage(int32_t slot);
  bool AnyLocked() const;
  int32_t PageRecordCount(int32_t pageNumber) const;

  TRecordsOwner& owner_;
  TSystemResources& resources_;
  bool cacheDisabled_;
  bool wholeTable_ = false;
  bool reused_ = false;
  int32_t recordsPerPage_ = 1;
  int32_t appendSlot_ = -1;
  std::vector<std::unique_ptr<TRecordsPage>> slots_;
  TSortedIntArray map_;  // page number -> slot
};

}  // namespace gl::edb
