#include "mti/file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace gl::mti {

TMtiFile::~TMtiFile() { Close(); }

bool TMtiFile::Open(const std::string& path, TMode mode, TLock lock) {
  Close();
  cacheBudget_ = 0;
  int flags = O_CLOEXEC;
  switch (mode) {
    case TMode::kRead: flags |= O_RDONLY; break;
    case TMode::kReadWrite: flags |= O_RDWR; break;
    case TMode::kCreate: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
  }
  int fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0) return false;
  if (lock != TLock::kNone) {
    struct flock fl {};
    fl.l_type = lock == TLock::kExclusive ? F_WRLCK : F_RDLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;  // the whole file
    if (::fcntl(fd, F_OFD_SETLK, &fl) != 0) {
      ::close(fd);
      return false;
    }
  }
  fd_ = fd;
  writable_ = mode != TMode::kRead;
  path_ = path;
  knownSize_ = Size();
  return true;
}

void TMtiFile::Close() {
  IssuePending();
  batchDepth_ = 0;
  batchFailed_ = false;
  if (fd_ >= 0) ::close(fd_);  // releases the lock of this open file description
  fd_ = -1;
  writable_ = false;
  cacheBudget_ = 0;
  DropCache();
  ReleaseArena();
}

void TMtiFile::EnableReadCache(size_t budget) {
  DropCache();
  ReleaseArena();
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
  if (k >= kMaxCachedBlocks) return nullptr;
  if (k < cache_.size() && cache_[k].bytes && cache_[k].size >= need) return &cache_[k];
  if (k >= cache_.size() || !cache_[k].bytes) {
    uint8_t* bytes = nullptr;
    if (!freeBlocks_.empty()) {
      bytes = freeBlocks_.back();
      freeBlocks_.pop_back();
    } else {
      if ((arenaUsed_ + 1) * kCacheBlock > cacheBudget_) return nullptr;
      if (!arena_) {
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
  b.size = ReadDirect(k * kCacheBlock, std::span<uint8_t>(b.bytes, kCacheBlock));
  return &b;
}

void TMtiFile::Prefetch(uint64_t offset) const {
  const uint64_t k = offset / kCacheBlock;
  if (k < cache_.size() && cache_[k].bytes) __builtin_prefetch(cache_[k].bytes + offset % kCacheBlock);
}

size_t TMtiFile::ReadAt(uint64_t offset, std::span<uint8_t> out) const {
  IssuePending();
  if (cacheBudget_ == 0) return ReadDirect(offset, out);
  size_t done = 0;
  while (done < out.size()) {
    const uint64_t pos = offset + done;
    const size_t in = static_cast<size_t>(pos % kCacheBlock);
    const size_t want = std::min(out.size() - done, kCacheBlock - in);
    const TBlock* b = CachedBlock(pos / kCacheBlock, in + want);
    if (!b) return done + ReadDirect(pos, out.subspan(done));
    const size_t n = b->size > in ? std::min(want, b->size - in) : 0;
    std::memcpy(out.data() + done, b->bytes + in, n);
    done += n;
    if (n < want) break;  // the end of the file
  }
  return done;
}

size_t TMtiFile::ReadDirect(uint64_t offset, std::span<uint8_t> out) const {
  if (fd_ < 0) return 0;
  size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

bool TMtiFile::WriteAt(uint64_t offset, std::span<const uint8_t> data) {
  if (fd_ < 0 || !writable_) return false;
  if (batchDepth_ > 0) {
    Queue(offset, data);
    return true;
  }
  return WriteDirect(offset, data);
}

void TMtiFile::BeginBatch() { ++batchDepth_; }

bool TMtiFile::EndBatch() {
  if (batchDepth_ == 0 || --batchDepth_ > 0) return true;
  IssuePending();
  bool ok = !batchFailed_;
  batchFailed_ = false;
  return ok;
}

void TMtiFile::Queue(uint64_t offset, std::span<const uint8_t> data) {
  const uint64_t end = offset + data.size();
  // The collected run that starts at or before offset and reaches it grows.
  auto it = pending_.upper_bound(offset);
  if (it != pending_.begin()) {
    auto prev = std::prev(it);
    if (prev->first + prev->second.size() >= offset) it = prev;
  }
  if (it == pending_.end() || it->first > end) {
    pending_.emplace(offset, std::vector<uint8_t>(data.begin(), data.end()));
    return;
  }
  // Merge every run that touches [offset, end]; the new bytes win.
  const uint64_t start = std::min(offset, it->first);
  std::vector<uint8_t> merged;
  uint64_t mergedEnd = start;
  while (it != pending_.end() && it->first <= end) {
    const uint64_t runEnd = it->first + it->second.size();
    if (it->first == start) {
      merged = std::move(it->second);
    } else {
      merged.resize(static_cast<size_t>(runEnd - start));
      std::memcpy(merged.data() + (it->first - start), it->second.data(), it->second.size());
    }
    mergedEnd = runEnd;
    it = pending_.erase(it);
  }
  if (end > mergedEnd) merged.resize(static_cast<size_t>(end - start));
  std::memcpy(merged.data() + (offset - start), data.data(), data.size());
  pending_.emplace(start, std::move(merged));
}

void TMtiFile::IssuePending() const {
  if (pending_.empty()) return;
  auto runs = std::move(pending_);
  pending_.clear();
  for (auto& [offset, bytes] : runs)
    if (!WriteDirect(offset, bytes)) batchFailed_ = true;
}

bool TMtiFile::WriteDirect(uint64_t offset, std::span<const uint8_t> data) const {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::pwrite(fd_, data.data() + done, data.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      DropCache();
      knownSize_ = Size();
      return false;
    }
    done += static_cast<size_t>(n);
  }
  knownSize_ = std::max<uint64_t>(knownSize_, offset + data.size());
  if (keptBlocks_ > 0) UpdateCache(offset, data);
  return true;
}

void TMtiFile::UpdateCache(uint64_t offset, std::span<const uint8_t> data) const {
  const uint64_t end = offset + data.size();
  for (uint64_t k = offset / kCacheBlock; k * kCacheBlock < end && k < cache_.size(); ++k) {
    TBlock& b = cache_[k];
    if (!b.bytes) continue;
    const uint64_t base = k * kCacheBlock;
    const size_t from = static_cast<size_t>(std::max(offset, base) - base);
    const size_t to = static_cast<size_t>(std::min(end, base + kCacheBlock) - base);
    if (from > b.size) {
      // Bytes between the kept ones and the written ones are unknown here.
      ForgetBlock(b);
      continue;
    }
    b.size = std::max(b.size, to);
    std::memcpy(b.bytes + from, data.data() + (base + from - offset), to - from);
  }
}

uint64_t TMtiFile::Size() const {
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return 0;
  uint64_t size = static_cast<uint64_t>(st.st_size);
  // Collected writes count as written.
  if (!pending_.empty()) size = std::max<uint64_t>(size, pending_.rbegin()->first + pending_.rbegin()->second.size());
  return size;
}

uint64_t TMtiFile::KnownSize() const {
  if (fd_ < 0) return 0;
  if (pending_.empty()) return knownSize_;
  return std::max<uint64_t>(knownSize_, pending_.rbegin()->first + pending_.rbegin()->second.size());
}

bool TMtiFile::Truncate(uint64_t size) {
  if (fd_ < 0 || !writable_) return false;
  IssuePending();
  if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) {
    DropCache();
    knownSize_ = Size();
    return false;
  }
  knownSize_ = size;
  for (uint64_t k = 0; k < cache_.size(); ++k) {
    TBlock& b = cache_[k];
    if (!b.bytes) continue;
    const uint64_t base = k * kCacheBlock;
    if (base >= size) {
      ForgetBlock(b);
    } else if (base + b.size > size) {
      b.size = static_cast<size_t>(size - base);
    }
  }
  return true;
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace gl::mti
