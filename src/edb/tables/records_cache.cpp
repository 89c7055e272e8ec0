/*
 * Caches record images of a data file in pages held in a fixed number of slots. TRecordsArray maps
 * page numbers to slot indices through a TSortedIntArray; LoadedPage finds the slot or takes one
 * with TakeSlot, fills it through the owner's ReadRecordImages and records the access. Appends go
 * to an append slot that TakeSlot passes over, and DeleteRecord copies the final record into the
 * deleted position and shortens the last page. Reset picks 50 slots of large pages when the table
 * fits a third of free physical memory, else 25 single-record slots; AppendRecord switches to the
 * latter once whole-table pages have been evicted and none is locked.
 */
#include "edb/tables/records_cache.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace gl::edb {
namespace {

constexpr int32_t kWholeTableSlots = 50;
constexpr int32_t kFallbackSlots = 25;
constexpr uint32_t kGraceMs = 100;

[[noreturn]] void Fail(const char* message) { throw std::runtime_error(message); }

}  // namespace

TRecordsPage::TRecordsPage(TRecordsOwner& owner, int32_t maxRecordCount)
    : owner_(owner), recordSize_(owner.RecordSize()) {
  SetMaxRecordCount(maxRecordCount);
}

void TRecordsPage::SetMaxRecordCount(int32_t count) {
  try {
    // The buffer is zero-filled for count records; recordCount is clipped so it never exceeds the
    // new capacity.
    buffer_.assign(static_cast<size_t>(std::max(0, count)) * static_cast<size_t>(recordSize_), 0);
  } catch (const std::bad_alloc&) {
    Fail("TRecordsPage.SetMaxRecordCount - Unable to realloc memory.");
  }
  maxRecordCount_ = std::max(0, count);
  recordCount = std::min(recordCount, maxRecordCount_);
}

uint8_t* TRecordsPage::GetRecordPtr(int32_t recNo) {
  if (!Holds(recNo)) Fail("TRecordsPage.GetRecordPtr - Cannot find record");
  return buffer_.data() + static_cast<size_t>(recNo - firstRecord) * recordSize_;
}

void TRecordsPage::ReadRecords(int32_t first, int32_t count) {
  if (count > maxRecordCount_) Fail("TRecordsPage.ReadRecords - Cannot read so many records.");
  firstRecord = first;
  // recordCount stays 0 during the read, so a page whose read throws holds no records.
  recordCount = 0;
  if (count > 0) owner_.ReadRecordImages(first, count, buffer_.data());
  recordCount = count;
}

uint8_t* TRecordsPage::AppendRecord(const uint8_t* image) {
  if (Full()) Fail("TRecordsPage.AppendRecord - Page overflow.");
  uint8_t* dest = buffer_.data() + static_cast<size_t>(recordCount) * recordSize_;
  std::memcpy(dest, image, static_cast<size_t>(recordSize_));
  ++recordCount;
  return dest;
}

void TRecordsPage::CopyRecords(int32_t startRecNo, const uint8_t* images, int32_t count) {
  if (!Holds(startRecNo)) Fail("TRecordsPage.CopyRecords - StartRecNo is not in this page.");
  if (startRecNo - firstRecord + count > recordCount) Fail("TRecordsPage.CopyRecords - Copy more records than available.");
  // memmove allows the source to overlap the page's own records.
  std::memmove(GetRecordPtr(startRecNo), images, static_cast<size_t>(count) * recordSize_);
}

void TRecordsPage::DeleteLastRecord() {
  if (recordCount == 0) Fail("TRecordsPage.DeleteLastRecord - Page is already empty.");
  --recordCount;
}

TRecordsArray::TRecordsArray(TRecordsOwner& owner, bool cacheDisabled, TSystemResources& resources)
    : owner_(owner), resources_(resources), cacheDisabled_(cacheDisabled) {
  Reset();
}

void TRecordsArray::Reset() {
  slots_.clear();
  map_.Clear();
  appendSlot_ = -1;
  reused_ = false;
  const int64_t recordSize = std::max<int32_t>(1, owner_.RecordSize());
  // Example: 3 GB free and 1000-byte records give about 1,000,000 records that fit.
  const int64_t fit = static_cast<int64_t>(resources_.AvailablePhysicalMemory() / 3) / recordSize;
  const int32_t count = owner_.RecordCount();
  wholeTable_ = false;
  if (!cacheDisabled_ && fit >= count) {
    const int32_t hint = owner_.CacheHint();
    // Hint -1 gives pages of 1000, hint 300 gives 101; whole-table mode needs 50 pages to cover
    // the table, e.g. 40000 records with pages of 1000.
    const int32_t perPage = hint == -1 ? 1000 : hint / 3 + 1;
    if (static_cast<int64_t>(kWholeTableSlots) * perPage >= count && perPage > 0) {
      wholeTable_ = true;
      recordsPerPage_ = perPage;
      slots_.resize(kWholeTableSlots);
      return;
    }
  }
  recordsPerPage_ = 1;
  slots_.resize(kFallbackSlots);
}

int32_t TRecordsArray::FindSlot(int32_t pageNumber) const {
  // With one mapped page the binary search is skipped.
  if (map_.Count() == 1) return map_.Key(0) == pageNumber ? map_.Value(0) : -1;
  return map_.FindValue(pageNumber);
}

void TRecordsArray::Touch(TRecordsPage& page) {
  ++page.accessCount;
  page.lastAccess = resources_.TickCount();
}

int32_t TRecordsArray::TakeSlot(int32_t pageNumber) {
  const uint32_t now = resources_.TickCount();
  int32_t chosen = -1;
  int32_t leastUsed = -1;
  int32_t oldest = -1;
  // Scan order: an unallocated slot gets a new page, an unlocked slot with no page is reused;
  // otherwise the unlocked page idle longest (at least kGraceMs), else the one with the fewest
  // accesses. The append slot and locked pages are never taken.
  for (int32_t s = 0; s < SlotCount() && chosen < 0; ++s) {
    if (s == appendSlot_) continue;
    if (!slots_[s]) {
      slots_[s] = std::make_unique<TRecordsPage>(owner_, recordsPerPage_);
      chosen = s;
      break;
    }
    TRecordsPage& p = *slots_[s];
    if (p.lockCount > 0) continue;
    if (p.pageNumber == -1) {
      chosen = s;
      break;
    }
    if (leastUsed < 0 || p.accessCount < slots_[leastUsed]->accessCount) leastUsed = s;
    if (TicksSince(p.lastAccess, now) >= kGraceMs &&
        (oldest < 0 || TicksSince(p.lastAccess, now) > TicksSince(slots_[oldest]->lastAccess, now)))
      oldest = s;
  }
  if (chosen < 0) chosen = oldest >= 0 ? oldest : leastUsed;
  if (chosen < 0) Fail("TRecordsArray.GetPageToUse - There are no free pages.");
  TRecordsPage& page = *slots_[chosen];
  if (page.pageNumber != -1) {
    // The old page's mapping must go even if it was never read, or the map
    // would point at a slot that now holds another page.
    map_.Delete(page.pageNumber);
    // Only evicting a page that was accessed counts as reuse, which AppendRecord uses to leave
    // whole-table mode.
    if (page.accessCount > 0) reused_ = true;
  }
  map_.InsertSorted(pageNumber, chosen);
  page.pageNumber = pageNumber;
  // The page is renumbered and emptied; the caller reads or appends its records.
  page.firstRecord = pageNumber * recordsPerPage_;
  page.recordCount = 0;
  page.accessCount = 0;
  return chosen;
}

int32_t TRecordsArray::PageRecordCount(int32_t pageNumber) const {
  const int64_t first = static_cast<int64_t>(pageNumber) * recordsPerPage_;
  // The last page may be short: 2500 records, pages of 1000, page 2 holds 500; pages past the end
  // hold 0.
  return static_cast<int32_t>(std::clamp<int64_t>(owner_.RecordCount() - first, 0, recordsPerPage_));
}

TRecordsPage& TRecordsArray::LoadedPage(int32_t pageNumber) {
  int32_t slot = FindSlot(pageNumber);
  if (slot < 0) {
    slot = TakeSlot(pageNumber);
    TRecordsPage& page = *slots_[slot];
    try {
      page.ReadRecords(pageNumber * recordsPerPage_, PageRecordCount(pageNumber));
    } catch (...) {
      // A failed read unmaps the slot and marks it free, so no lookup finds a page without its
      // records.
      map_.Delete(pageNumber);
      page.pageNumber = -1;
      throw;
    }
  }
  TRecordsPage& page = *slots_[slot];
  Touch(page);
  return page;
}

uint8_t* TRecordsArray::GetRecordPtr(int32_t recNo) {
  if (recNo < 0) Fail("TRecordsPage.GetRecordPtr - Cannot find record");
  return LoadedPage(recNo / recordsPerPage_).GetRecordPtr(recNo);
}

void TRecordsArray::LockRecordPage(int32_t recNo) {
  int32_t slot = FindSlot(recNo / recordsPerPage_);
  if (slot < 0) Fail("TRecordsArray.LockRecordPage - Page is already unloaded.");
  // A lock keeps TakeSlot from evicting the page; the page must already be loaded.
  ++slots_[slot]->lockCount;
}

void TRecordsArray::UnlockRecordPage(int32_t recNo) {
  int32_t slot = FindSlot(recNo / recordsPerPage_);
  if (slot < 0) Fail("TRecordsArray.UnlockRecordPage - Page is already unloaded.");
  if (slots_[slot]->lockCount > 0) --slots_[slot]->lockCount;
}

bool TRecordsArray::AnyLocked() const {
  return std::any_of(slots_.begin(), slots_.end(), [](const auto& p) { return p && p->lockCount > 0; });
}

void TRecordsArray::EnsureAppendPage() {
  if (appendSlot_ >= 0) return;
  const int32_t count = owner_.RecordCount();
  // The page of the final record; page 0 for an empty table.
  const int32_t pageNumber = count == 0 ? 0 : (count - 1) / recordsPerPage_;
  LoadedPage(pageNumber);
  appendSlot_ = FindSlot(pageNumber);
}

uint8_t* TRecordsArray::AppendRecord(const uint8_t* image) {
  if (wholeTable_ && reused_ && !AnyLocked()) {
    // Whole-table mode stopped fitting: single-record pages from here on.
    slots_.clear();
    map_.Clear();
    appendSlot_ = -1;
    reused_ = false;
    wholeTable_ = false;
    recordsPerPage_ = 1;
    slots_.resize(kFallbackSlots);
  }
  EnsureAppendPage();
  if (slots_[appendSlot_]->Full()) {
    // The full page stays out of the walk while the next one is taken empty.
    appendSlot_ = TakeSlot(slots_[appendSlot_]->pageNumber + 1);
  }
  TRecordsPage& page = *slots_[appendSlot_];
  Touch(page);
  return page.AppendRecord(image);
}

void TRecordsArray::FreePage(int32_t slot) {
  TRecordsPage& page = *slots_[slot];
  if (page.pageNumber != -1) map_.Delete(page.pageNumber);
  page.pageNumber = -1;
  page.recordCount = 0;
  page.accessCount = 0;
}

void TRecordsArray::DeleteRecord(int32_t recNo) {
  const int32_t last = owner_.RecordCount();  // the former last record
  const int32_t lastPageNumber = last / recordsPerPage_;
  const int32_t lastSlot = FindSlot(lastPageNumber);
  // The gap at recNo is filled with the final record's image; e.g. with ten records before,
  // deleting 3 copies record 9 to position 3.
  if (recNo != last) {
    const int32_t targetSlot = FindSlot(recNo / recordsPerPage_);
    if (targetSlot >= 0 && slots_[targetSlot]->Holds(recNo)) {
      std::vector<uint8_t> image(static_cast<size_t>(owner_.RecordSize()));
      // The image comes from the cached last page when it holds the record, else from the file.
      if (lastSlot >= 0 && slots_[lastSlot]->Holds(last))
        std::memcpy(image.data(), slots_[lastSlot]->GetRecordPtr(last), image.size());
      else
        owner_.ReadRecordImages(last, 1, image.data());
      slots_[targetSlot]->CopyRecords(recNo, image.data(), 1);
    }
  }
  // With the last record's page not cached there is nothing to shorten.
  if (lastSlot < 0 || !slots_[lastSlot]->Holds(last)) return;
  TRecordsPage& page = *slots_[lastSlot];
  page.DeleteLastRecord();
  // Page 0 stays mapped even when empty; an emptied append page hands the append role to the page
  // before it, loading that page if needed.
  if (page.recordCount == 0 && page.pageNumber != 0) {
    const bool wasAppend = lastSlot == appendSlot_;
    FreePage(lastSlot);
    if (wasAppend) {
      appendSlot_ = -1;
      LoadedPage(lastPageNumber - 1);
      appendSlot_ = FindSlot(lastPageNumber - 1);
    }
  }
}

}  // namespace gl::edb
