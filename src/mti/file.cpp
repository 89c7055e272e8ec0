/*
 * Opens a table file through Fs() with an optional advisory lock, and Close undoes all of it.
 * Writes and truncations go to held_ when the file has joined a unit and straight to disk
 * otherwise; in both cases the read cache is patched in place rather than dropped. Every read ends
 * in ReadDirect, which lays held_ over the disk bytes, either for the whole request or one cache
 * block at a time. Cache blocks are carved in order from one anonymous mapping the size of the
 * budget and recycled through freeBlocks_.
 */
#include "mti/file.h"

#include <fcntl.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstring>

#include "journal/file_system.h"
#include "journal/journal.h"
#include "mti/unit.h"

namespace gl::mti {

using journal::Fs;

TMtiFile::~TMtiFile() { Close(); }

bool TMtiFile::Open(const std::string& path, TMode mode, TLock lock) {
  // Reopening first closes the current file, dropping its unissued held changes and its cache.
  Close();
  // The cache starts off; EnableReadCache has to follow a successful Open.
  cacheBudget_ = 0;
  int flags = 0;
  switch (mode) {
    case TMode::kRead: flags = O_RDONLY; break;
    case TMode::kReadWrite: flags = O_RDWR; break;
    case TMode::kCreate: flags = O_RDWR | O_CREAT | O_TRUNC; break;
  }
  int fd = Fs().Open(path, flags, 0644);
  if (fd < 0) return false;
  if (lock != TLock::kNone &&
      Fs().Lock(fd, lock == TLock::kExclusive ? journal::TLockType::kExclusive : journal::TLockType::kShared) != 0) {
    // On a lock conflict the new descriptor is closed, so a failed Open leaves the object closed.
    Fs().Close(fd);
    return false;
  }
  fd_ = fd;
  writable_ = mode != TMode::kRead;
  path_ = path;
  // DiskSize reads fd_, so it must come after fd_ is set.
  diskSize_ = DiskSize();
  return true;
}

void TMtiFile::Close() {
  if (unit_) unit_->Forget(*this);
  unit_ = nullptr;
  journalFile_ = -1;
  held_.Clear();
  if (fd_ >= 0) Fs().Close(fd_);  // releases the lock of this open file description
  fd_ = -1;
  writable_ = false;
  cacheBudget_ = 0;
  DropCache();
  // Unmapping comes after DropCache has cleared every pointer into the arena.
  ReleaseArena();
}

void TMtiFile::JoinUnit(TMtiUnit* unit, int journalFile) {
  unit_ = unit;
  journalFile_ = journalFile;
}

void TMtiFile::ProtectHeld(journal::TJournal& journal) const {
  if (!held_.Empty()) held_.Protect(journal, journalFile_, static_cast<int64_t>(diskSize_));
}

void TMtiFile::IssueHeld(journal::TJournal& journal) {
  if (held_.Empty()) return;
  held_.Issue(journal, journalFile_);
  // From here on, reads and KnownSize measure held changes against the length the journal reports
  // for this file.
  diskSize_ = static_cast<uint64_t>(journal.Length(journalFile_));
}

void TMtiFile::DropHeld() {
  held_.Clear();
  // The kept blocks contain the discarded held bytes, so they go too.
  DropCache();
  diskSize_ = DiskSize();
}

void TMtiFile::EnableReadCache(size_t budget) {
  DropCache();
  ReleaseArena();
  // Rounds down to whole blocks: 10000 gives 8192, two blocks, and a budget under 4096 gives 0,
  // which leaves the cache off.
  cacheBudget_ = budget - budget % kCacheBlock;
}

void TMtiFile::DropCache() const {
  cache_.clear();
  keptBlocks_ = 0;
  arenaUsed_ = 0;
  freeBlocks_.clear();
}

void TMtiFile::ForgetBlock(TBlock& b) const {
  freeBlocks_.push_back(b.bytes);
  b = TBlock{};
  --keptBlocks_;
}

void TMtiFile::ReleaseArena() {
  if (arena_) ::munmap(arena_, arenaBytes_);
  arena_ = nullptr;
  arenaBytes_ = 0;
}

const TMtiFile::TBlock* TMtiFile::CachedBlock(uint64_t k, size_t need) const {
  // Blocks at 1 GB and beyond are not cached; ReadAt then reads them directly.
  if (k >= kMaxCachedBlocks) return nullptr;
  if (k < cache_.size() && cache_[k].bytes && cache_[k].size >= need) return &cache_[k];
  if (k >= cache_.size() || !cache_[k].bytes) {
    uint8_t* bytes = nullptr;
    if (!freeBlocks_.empty()) {
      bytes = freeBlocks_.back();
      freeBlocks_.pop_back();
    } else {
      // With a budget of 8192, blocks 0 and 1 are carved and a third new block gets nullptr.
      if ((arenaUsed_ + 1) * kCacheBlock > cacheBudget_) return nullptr;
      if (!arena_) {
        // The whole budget is mapped once, when the first block is needed.
        void* m = ::mmap(nullptr, cacheBudget_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED) return nullptr;
        arena_ = static_cast<uint8_t*>(m);
        arenaBytes_ = cacheBudget_;
        ::madvise(arena_, cacheBudget_, MADV_HUGEPAGE);  // a hint; without it the cache works as well
      }
      bytes = arena_ + arenaUsed_++ * kCacheBlock;
    }
    if (k >= cache_.size()) cache_.resize(static_cast<size_t>(k) + 1);
    cache_[k].bytes = bytes;
    ++keptBlocks_;
  }
  // Not read yet, or the file may have grown past the bytes kept.
  TBlock& b = cache_[k];
  // Reached for a new block and for a kept one shorter than need; the whole block is reread
  // through ReadDirect, so held changes are included.
  b.size = ReadDirect(k * kCacheBlock, std::span<uint8_t>(b.bytes, kCacheBlock));
  return &b;
}

void TMtiFile::Prefetch(uint64_t offset) const {
  const uint64_t k = offset / kCacheBlock;
  if (k < cache_.size() && cache_[k].bytes) __builtin_prefetch(cache_[k].bytes + offset % kCacheBlock);
}

size_t TMtiFile::ReadAt(uint64_t offset, std::span<uint8_t> out) const {
  if (cacheBudget_ == 0) return ReadDirect(offset, out);
  size_t done = 0;
  while (done < out.size()) {
    const uint64_t pos = offset + done;
    // Splits at block boundaries: 200 bytes at offset 4000 take 96 bytes from block 0 at 4000,
    // then 104 from block 1 at 0.
    const size_t in = static_cast<size_t>(pos % kCacheBlock);
    const size_t want = std::min(out.size() - done, kCacheBlock - in);
    const TBlock* b = CachedBlock(pos / kCacheBlock, in + want);
    // Without a block, the rest of the request is read directly in one call.
    if (!b) return done + ReadDirect(pos, out.subspan(done));
    // When the block ends before in, the file ends before pos and nothing more is copied.
    const size_t n = b->size > in ? std::min(want, b->size - in) : 0;
    std::memcpy(out.data() + done, b->bytes + in, n);
    done += n;
    if (n < want) break;  // the end of the file
  }
  return done;
}

size_t TMtiFile::ReadDirect(uint64_t offset, std::span<uint8_t> out) const {
  if (fd_ < 0) return 0;
  int64_t got = journal::ReadFull(fd_, out.data(), out.size(), static_cast<int64_t>(offset));
  // A read error counts as an empty read, and the held changes are still laid over it.
  if (got < 0) got = 0;
  if (held_.Empty()) return static_cast<size_t>(got);
  return held_.Overlay(static_cast<int64_t>(offset), out, static_cast<size_t>(got), static_cast<int64_t>(diskSize_));
}

bool TMtiFile::WriteAt(uint64_t offset, std::span<const uint8_t> data) {
  if (fd_ < 0 || !writable_) return false;
  // Inside a unit nothing reaches the disk: the bytes are held, the cache is patched, and the unit
  // is given the change in held bytes.
  if (unit_) {
    const size_t before = held_.Bytes();
    held_.Write(static_cast<int64_t>(offset), data);
    if (keptBlocks_ > 0) UpdateCache(offset, data);
    unit_->Held(*this, static_cast<int64_t>(held_.Bytes()) - static_cast<int64_t>(before));
    return true;
  }
  if (journal::WriteFull(fd_, data.data(), data.size(), static_cast<int64_t>(offset)) < 0) {
    // After a failed write the file's contents and length are uncertain, so the cache is dropped
    // and the length is asked again.
    DropCache();
    diskSize_ = DiskSize();
    return false;
  }
  // Writing past the end extends the known length; writing inside it leaves it as it was.
  diskSize_ = std::max<uint64_t>(diskSize_, offset + data.size());
  if (keptBlocks_ > 0) UpdateCache(offset, data);
  return true;
}

void TMtiFile::UpdateCache(uint64_t offset, std::span<const uint8_t> data) const {
  const uint64_t end = offset + data.size();
  // Only blocks the write touches and that are already kept are updated; the others stay unkept.
  for (uint64_t k = offset / kCacheBlock; k * kCacheBlock < end && k < cache_.size(); ++k) {
    TBlock& b = cache_[k];
    if (!b.bytes) continue;
    const uint64_t base = k * kCacheBlock;
    const size_t from = static_cast<size_t>(std::max(offset, base) - base);
    const size_t to = static_cast<size_t>(std::min(end, base + kCacheBlock) - base);
    // A block holding 100 bytes hit by a write at 200 would have bytes 100..199 unknown, so it is
    // dropped; a write at 100 extends it.
    if (from > b.size) {
      // Bytes between the kept ones and the written ones are unknown here.
      ForgetBlock(b);
      continue;
    }
    b.size = std::max(b.size, to);
    std::memcpy(b.bytes + from, data.data() + (base + from - offset), to - from);
  }
}

uint64_t TMtiFile::DiskSize() const {
  journal::TFileStat st;
  if (fd_ < 0 || Fs().FStat(fd_, &st) != 0) return 0;
  return static_cast<uint64_t>(st.size);
}

uint64_t TMtiFile::Size() const {
  if (fd_ < 0) return 0;
  return static_cast<uint64_t>(held_.Length(static_cast<int64_t>(DiskSize())));
}

uint64_t TMtiFile::KnownSize() const {
  if (fd_ < 0) return 0;
  return static_cast<uint64_t>(held_.Length(static_cast<int64_t>(diskSize_)));
}

bool TMtiFile::Truncate(uint64_t size) {
  if (fd_ < 0 || !writable_) return false;
  if (unit_) {
    // An unchanged length adds nothing to held_.
    if (size == KnownSize()) return true;  // nothing to cut or extend
    const size_t before = held_.Bytes();
    held_.Cut(static_cast<int64_t>(size));
    CutCache(size);
    unit_->Held(*this, static_cast<int64_t>(held_.Bytes()) - static_cast<int64_t>(before));
    return true;
  }
  if (Fs().Truncate(fd_, static_cast<int64_t>(size)) != 0) {
    DropCache();
    diskSize_ = DiskSize();
    return false;
  }
  diskSize_ = size;
  CutCache(size);
  return true;
}

void TMtiFile::CutCache(uint64_t size) const {
  for (uint64_t k = 0; k < cache_.size(); ++k) {
    TBlock& b = cache_[k];
    if (!b.bytes) continue;
    const uint64_t base = k * kCacheBlock;
    // Cutting to 5000 leaves block 1 with 904 bytes and forgets block 2 and every later one.
    if (base >= size) {
      ForgetBlock(b);
    } else if (base + b.size > size) {
      b.size = static_cast<size_t>(size - base);
    }
  }
}

bool TMtiFile::Sync() { return fd_ >= 0 && Fs().Sync(fd_) == 0; }

bool FileExists(const std::string& path) {
  journal::TFileStat st;
  // Only a regular file counts; a directory at the path gives false.
  return Fs().Stat(path, &st) == 0 && st.regular;
}

}  // namespace gl::mti
