#include "edb/container/cfs_part_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "edb/container/cfs_error.h"

namespace gl::edb {

void TCFSAbstractFile::ReadBuffer(void* buffer, int64_t count) {
  if (count != 0 && Read(buffer, count) != count) throw ECFSError("TCFSAbstractFile.ReadBuffer - Stream read error");
}

void TCFSAbstractFile::WriteBuffer(const void* buffer, int64_t count) {
  if (count != 0 && Write(buffer, count) != count) throw ECFSError("TCFSAbstractFile.WriteBuffer - Stream write error");
}

// ---------------------------------------------------------------------------
// TCFSDiskFile

TCFSDiskFile::~TCFSDiskFile() {
  try {
    Close();
  } catch (...) {
  }
}

void TCFSDiskFile::Open(bool create) {
  if (fd_ >= 0) Close();
  int flags = O_CLOEXEC | (ReadOnly() && !create ? O_RDONLY : O_RDWR);
  if (create) flags |= O_CREAT;
  int fd = ::open(Name().c_str(), flags, 0666);
  if (fd < 0) throw ECFSError((create ? "Cannot create file \"" : "Cannot open file \"") + Name() + "\"");
  struct flock lk {};
  lk.l_type = (Exclusive() && (flags & O_RDWR)) ? F_WRLCK : F_RDLCK;
  lk.l_whence = SEEK_SET;
  if (::fcntl(fd, F_OFD_SETLK, &lk) != 0) {
    ::close(fd);
    throw ECFSError((create ? "Cannot create file \"" : "Cannot open file \"") + Name() + "\"");
  }
  if (create && ::ftruncate(fd, 0) != 0) {
    ::close(fd);
    throw ECFSError("Cannot create file \"" + Name() + "\"");
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    throw ECFSError("Cannot open file \"" + Name() + "\"");
  }
  fd_ = fd;
  pos_ = 0;
  size_ = st.st_size;
  blocks_.assign(kBlockCount, Block{});
  last_ = nullptr;
}

void TCFSDiskFile::Close() {
  if (fd_ < 0) return;
  try {
    WriteBackAll();
  } catch (...) {
    ::close(fd_);
    fd_ = -1;
    blocks_.clear();
    last_ = nullptr;
    throw;
  }
  ::close(fd_);
  fd_ = -1;
  blocks_.clear();
  last_ = nullptr;
}

TCFSDiskFile::Block* TCFSDiskFile::FindBlock(int64_t start) {
  if (last_ && last_->start == start) return last_;
  for (auto& b : blocks_)
    if (b.start == start) return &b;
  return nullptr;
}

TCFSDiskFile::Block* TCFSDiskFile::LoadBlock(int64_t start, bool forWrite) {
  Block* b = FindBlock(start);
  if (!b) {
    b = &*std::min_element(blocks_.begin(), blocks_.end(), [](const Block& x, const Block& y) { return x.lastUse < y.lastUse; });
    WriteBack(*b);
    b->start = -1;
    b->bytes.resize(kBlockSize);
    int64_t want = std::clamp<int64_t>(size_ - start, 0, kBlockSize);
    int64_t got = 0;
    while (got < want) {
      ssize_t n = ::pread(fd_, b->bytes.data() + got, want - got, start + got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // beyond the bytes on disk: cached size, zeros
      got += n;
    }
    std::memset(b->bytes.data() + got, 0, static_cast<size_t>(kBlockSize - got));
    b->start = start;
    b->valid = want;
    b->dirtyLo = b->dirtyHi = 0;
  }
  (void)forWrite;
  b->lastUse = ++clock_;
  last_ = b;
  return b;
}

void TCFSDiskFile::WriteBack(Block& b) {
  if (b.start < 0 || b.dirtyHi <= b.dirtyLo) return;
  int64_t done = b.dirtyLo;
  while (done < b.dirtyHi) {
    ssize_t n = ::pwrite(fd_, b.bytes.data() + done, b.dirtyHi - done, b.start + done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The bytes cannot reach the disk: forget them and report it.
      b.dirtyLo = b.dirtyHi = 0;
      DropBlocks();
      struct stat st {};
      if (::fstat(fd_, &st) == 0) size_ = st.st_size;
      throw ECFSError("TCFSAbstractFile.WriteBuffer - Stream write error");
    }
    done += n;
  }
  b.dirtyLo = b.dirtyHi = 0;
}

void TCFSDiskFile::WriteBackAll() {
  // Lower offsets first, so the file grows in order.
  std::vector<Block*> order;
  for (auto& b : blocks_) order.push_back(&b);
  std::sort(order.begin(), order.end(), [](Block* x, Block* y) { return x->start < y->start; });
  for (Block* b : order) WriteBack(*b);
}

void TCFSDiskFile::DropBlocks() {
  for (auto& b : blocks_) {
    b.start = -1;
    b.dirtyLo = b.dirtyHi = 0;
  }
}

int64_t TCFSDiskFile::Read(void* buffer, int64_t count) {
  if (fd_ < 0 || count <= 0) return 0;
  int64_t n = std::min(count, size_ - pos_);
  if (n <= 0) return 0;
  auto* out = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  while (done < n) {
    int64_t at = pos_ + done;
    int64_t start = at - at % kBlockSize;
    Block* b = LoadBlock(start, false);
    int64_t chunk = std::min(n - done, start + kBlockSize - at);
    std::memcpy(out + done, b->bytes.data() + (at - start), static_cast<size_t>(chunk));
    done += chunk;
  }
  pos_ += done;
  return done;
}

int64_t TCFSDiskFile::Write(const void* buffer, int64_t count) {
  if (fd_ < 0) return 0;
  if (ReadOnly()) return 0;
  if (count == 0) {
    SetSize(pos_);
    return 0;
  }
  if (count < 0) return 0;
  const auto* in = static_cast<const uint8_t*>(buffer);
  int64_t done = 0;
  while (done < count) {
    int64_t at = pos_ + done;
    int64_t start = at - at % kBlockSize;
    Block* b = LoadBlock(start, true);
    int64_t off = at - start;
    int64_t chunk = std::min(count - done, kBlockSize - off);
    std::memcpy(b->bytes.data() + off, in + done, static_cast<size_t>(chunk));
    if (b->dirtyHi <= b->dirtyLo) {
      b->dirtyLo = off;
      b->dirtyHi = off + chunk;
    } else {
      b->dirtyLo = std::min(b->dirtyLo, off);
      b->dirtyHi = std::max(b->dirtyHi, off + chunk);
    }
    b->valid = std::max(b->valid, off + chunk);
    done += chunk;
    size_ = std::max(size_, at + chunk);
  }
  pos_ += done;
  return done;
}

int64_t TCFSDiskFile::Seek(int origin, int64_t offset) {
  int64_t base = origin == 0 ? 0 : origin == 1 ? pos_ : size_;
  int64_t p = base + offset;
  if (p < 0) throw ECFSError("TCFSAbstractFile.Seek - invalid offset");
  pos_ = p;
  return pos_;
}

int64_t TCFSDiskFile::GetSize() { return fd_ < 0 ? 0 : size_; }

void TCFSDiskFile::SetSize(int64_t size) {
  if (fd_ < 0) return;
  if (size < 0) throw ECFSError("TCFSAbstractFile.WriteBuffer - Stream write error");
  // Cached bytes past the new end are dropped; the block holding the end
  // keeps its bytes before it and zeros after, as the file will read.
  for (auto& b : blocks_) {
    if (b.start < 0 || b.start + kBlockSize <= size) continue;
    if (b.start >= size) {
      b.start = -1;
      b.dirtyLo = b.dirtyHi = 0;
      continue;
    }
    int64_t keep = size - b.start;
    std::memset(b.bytes.data() + keep, 0, static_cast<size_t>(kBlockSize - keep));
    b.valid = std::min(b.valid, keep);
    b.dirtyHi = std::min(b.dirtyHi, keep);
    if (b.dirtyHi <= b.dirtyLo) b.dirtyLo = b.dirtyHi = 0;
  }
  if (::ftruncate(fd_, size) != 0) {
    WriteBackAll();
    throw ECFSError("TCFSAbstractFile.WriteBuffer - Stream write error");
  }
  size_ = size;
  pos_ = size;
}

void TCFSDiskFile::Flush() {
  if (fd_ < 0) return;
  WriteBackAll();
  if (!ReadOnly()) ::fdatasync(fd_);
}

// ---------------------------------------------------------------------------
// TCFSMemoryFile

TCFSMemoryFile::~TCFSMemoryFile() {
  if (budget_) budget_->used -= static_cast<int64_t>(bytes_.size());
}

void TCFSMemoryFile::Open(bool create) {
  if (!create) throw ECFSError("TCFSMemoryFile.Open - File cannot be open, only creation is available.");
  Resize(0);
  pos_ = 0;
  open_ = true;
}

bool TCFSMemoryFile::Resize(int64_t size) {
  int64_t old = static_cast<int64_t>(bytes_.size());
  if (budget_ && budget_->capacity >= 0 && size > old && budget_->used + (size - old) > budget_->capacity) return false;
  bytes_.resize(static_cast<size_t>(size));
  if (budget_) budget_->used += size - old;
  return true;
}

int64_t TCFSMemoryFile::Read(void* buffer, int64_t count) {
  int64_t n = std::min(count, GetSize() - pos_);
  if (n <= 0) return 0;
  std::memcpy(buffer, bytes_.data() + pos_, static_cast<size_t>(n));
  pos_ += n;
  return n;
}

int64_t TCFSMemoryFile::Write(const void* buffer, int64_t count) {
  if (count == 0) {
    SetSize(pos_);
    return 0;
  }
  if (count < 0) return 0;
  int64_t end = pos_ + count;
  if (end > GetSize() && !Resize(end)) {
    // Fill what the budget allows, as a disk would before it is full.
    int64_t room = budget_->capacity - budget_->used;
    if (room <= 0 || !Resize(GetSize() + room)) return 0;
    count = std::max<int64_t>(0, GetSize() - pos_);
    end = pos_ + count;
  }
  std::memcpy(bytes_.data() + pos_, buffer, static_cast<size_t>(count));
  pos_ = end;
  return count;
}

int64_t TCFSMemoryFile::Seek(int origin, int64_t offset) {
  int64_t base = origin == 0 ? 0 : origin == 1 ? pos_ : GetSize();
  int64_t p = base + offset;
  if (p < 0) throw ECFSError("TCFSAbstractFile.Seek - invalid offset");
  pos_ = p;
  return pos_;
}

void TCFSMemoryFile::SetSize(int64_t size) {
  if (!Resize(size)) throw ECFSError("TCFSAbstractFile.WriteBuffer - Stream write error");
  pos_ = size;
}

}  // namespace gl::edb
