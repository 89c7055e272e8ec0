/*
 * Keeps one file's pending writes as sorted, non-touching byte runs keyed by offset, together with
 * the lowest and the latest cut. Overlay lets reads see changes that are not yet issued, Protect
 * announces every original to the journal, and Issue then applies the cuts before the runs. bytes_
 * tracks the total bytes held across merges and cuts.
 */
#include "journal/write_queue.h"

#include <algorithm>
#include <cstring>

#include "journal/journal.h"

namespace gl::journal {

void TWriteQueue::Write(int64_t offset, std::span<const uint8_t> data) {
  if (data.empty()) return;
  const int64_t end = offset + static_cast<int64_t>(data.size());
  // The run that starts at or before offset and reaches it grows.
  auto it = runs_.upper_bound(offset);
  if (it != runs_.begin()) {
    auto prev = std::prev(it);
    // A run that ends exactly at offset counts as reaching it, so adjacent writes merge: a run
    // [0,4) and a write at 4 become one run.
    if (prev->first + static_cast<int64_t>(prev->second.size()) >= offset) it = prev;
  }
  if (it == runs_.end() || it->first > end) {
    runs_.emplace(offset, std::vector<uint8_t>(data.begin(), data.end()));
    bytes_ += data.size();
    return;
  }
  // Merge every run that touches [offset, end]; the new bytes win.
  const int64_t start = std::min(offset, it->first);
  std::vector<uint8_t> merged;
  int64_t mergedEnd = start;
  while (it != runs_.end() && it->first <= end) {
    const int64_t runEnd = it->first + static_cast<int64_t>(it->second.size());
    bytes_ -= it->second.size();
    // Only the first run can start at start, and it is taken whole. Each later run is copied in at
    // its own offset, growing the buffer to that run's end.
    if (it->first == start) {
      merged = std::move(it->second);
    } else {
      merged.resize(static_cast<size_t>(runEnd - start));
      std::memcpy(merged.data() + (it->first - start), it->second.data(), it->second.size());
    }
    mergedEnd = std::max(mergedEnd, runEnd);
    it = runs_.erase(it);
  }
  if (end > mergedEnd) merged.resize(static_cast<size_t>(end - start));
  // Example: runs [0,4) and [6,10) with a 3-byte write at 3. The merged run spans [0,10), and
  // bytes 3 to 5 take the new data.
  std::memcpy(merged.data() + (offset - start), data.data(), data.size());
  bytes_ += merged.size();
  runs_.emplace(start, std::move(merged));
}

void TWriteQueue::Cut(int64_t length) {
  // Runs starting at or after length go entirely; a run that straddles length keeps only its first
  // length minus start bytes.
  auto it = runs_.lower_bound(length);
  if (it != runs_.begin()) {
    auto prev = std::prev(it);
    const int64_t keep = length - prev->first;
    if (keep < static_cast<int64_t>(prev->second.size())) {
      bytes_ -= prev->second.size() - static_cast<size_t>(keep);
      prev->second.resize(static_cast<size_t>(keep));
    }
  }
  while (it != runs_.end()) {
    bytes_ -= it->second.size();
    it = runs_.erase(it);
  }
  // cut_ keeps the lowest cut, because disk bytes above it are gone even if a later cut regrows
  // the file. Example: cuts to 100 and then 200 read bytes 100 to 199 as zeros.
  cut_ = cut_ ? std::min(*cut_, length) : length;
  lastCut_ = length;
}

int64_t TWriteQueue::Length(int64_t diskLength) const {
  int64_t length = cut_ ? lastCut_ : diskLength;
  if (!runs_.empty()) {
    const auto& last = *runs_.rbegin();
    length = std::max(length, last.first + static_cast<int64_t>(last.second.size()));
  }
  return length;
}

size_t TWriteQueue::Overlay(int64_t offset, std::span<uint8_t> out, size_t got, int64_t diskLength) const {
  const int64_t length = Length(diskLength);
  const int64_t want = static_cast<int64_t>(out.size());
  // valid is how much of out lies below the future length, and fromDisk is how much the disk may
  // supply below the lowest cut. The gap between the two is zeroed before the runs are laid over
  // it.
  const size_t valid = static_cast<size_t>(std::clamp<int64_t>(length - offset, 0, want));
  const int64_t diskEnd = cut_ ? std::min(diskLength, *cut_) : diskLength;
  const size_t fromDisk = std::min(got, static_cast<size_t>(std::clamp<int64_t>(diskEnd - offset, 0, want)));
  if (fromDisk < valid) std::memset(out.data() + fromDisk, 0, valid - fromDisk);
  const int64_t end = offset + static_cast<int64_t>(valid);
  auto it = runs_.upper_bound(offset);
  if (it != runs_.begin()) --it;
  for (; it != runs_.end() && it->first < end; ++it) {
    const int64_t a = std::max(offset, it->first);
    const int64_t b = std::min(end, it->first + static_cast<int64_t>(it->second.size()));
    if (a < b) std::memcpy(out.data() + (a - offset), it->second.data() + (a - it->first), static_cast<size_t>(b - a));
  }
  return valid;
}

void TWriteQueue::Protect(TJournal& journal, int file, int64_t diskLength) const {
  if (Empty()) return;
  if (cut_) {
    // Both lengths are announced in the same order in which Issue sets them: first the shrink,
    // then the regrowth.
    journal.WillSetLength(file, *cut_);
    journal.WillSetLength(file, lastCut_);
  }
  for (const auto& [offset, bytes] : runs_) journal.Protect(file, offset, static_cast<int64_t>(bytes.size()));
  journal.WillSetLength(file, Length(diskLength));
}

void TWriteQueue::Issue(TJournal& journal, int file) {
  // Emptied first: a failing write raises after rolling the unit back, and
  // nothing held may outlive that.
  auto runs = std::move(runs_);
  auto cut = cut_;
  const int64_t lastCut = lastCut_;
  Clear();
  if (cut) {
    journal.SetLength(file, *cut);
    journal.SetLength(file, lastCut);
  }
  for (const auto& [offset, bytes] : runs) journal.Write(file, offset, bytes.data(), bytes.size());
}

void TWriteQueue::Clear() {
  runs_.clear();
  cut_.reset();
  lastCut_ = 0;
  bytes_ = 0;
}

}  // namespace gl::journal
