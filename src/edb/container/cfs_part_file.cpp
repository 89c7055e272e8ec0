/*
 * Implements the part files: a disk file read and written through a small write-back block cache,
 * and a memory file kept in a byte vector that is charged against a shared budget. A disk file
 * caches up to kBlockCount aligned blocks of kBlockSize bytes and evicts the least recently used
 * one. Each block tracks one dirty range, which WriteBack sends either to the journal (once
 * SetJournal attached one) or straight to the descriptor. Growth lives in size_ and reaches the
 * disk length only in WriteBackAll or SetSize, while zeroFrom_ lets LoadBlock skip reading bytes
 * known to be zero. Open must come before any other call; Close writes the held bytes back, and
 * Discard drops them.
 */
#include "edb/container/cfs_part_file.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "edb/core/cfs_error.h"
#include "journal/file_system.h"
#include "journal/journal.h"

namespace gl::edb {

void TCFSAbstractFile::ReadBuffer(void* buffer, int64_t count) {
  // The zero check avoids a call that could not fail anyway; any short read becomes an exception
  // instead of a partial count.
  if (count != 0 && Read(buffer, count) != count) throw ECFSError("TCFSAbstractFile.ReadBuffer - Stream read error");
}

void TCFSAbstractFile::WriteBuffer(const void* buffer, int64_t count) {
  // The zero check matters here: Write with a count of 0 cuts the file at the position, so writing
  // nothing must not reach it.
  if (count != 0 && Write(buffer, count) != count) throw ECFSError("TCFSAbstractFile.WriteBuffer - Stream write error");
}

// ---------------------------------------------------------------------------
// TCFSDiskFile

namespace {

// err is a negative errno-style code whose text is added to the part name; this function always
// throws.
[[noreturn]] void WriteError(const std::string& name, int err) {
  throw ECFSError("TCFSAbstractFile.WriteBuffer - Stream write error: \"" + name + "\": " + journal::ErrorText(err));
}

}  // namespace

TCFSDiskFile::~TCFSDiskFile() {
  try {
    // Any exception from the final write-back is swallowed, because a destructor must not throw;
    // held bytes that fail to write are then lost.
    Close();
  } catch (...) {
  }
}

void TCFSDiskFile::Open(bool create) {
  if (fd_ >= 0) Close();
  auto& fs = journal::Fs();
  // Creating always needs write access, so a read-only part that is being created still opens
  // read-write.
  int flags = (ReadOnly() && !create ? O_RDONLY : O_RDWR);
  if (create) flags |= O_CREAT;
  int fd = fs.Open(Name(), flags, 0666);
  if (fd < 0) throw ECFSError((create ? "Cannot create file \"" : "Cannot open file \"") + Name() + "\"");
  const auto lock = (Exclusive() && (flags & O_RDWR)) ? journal::TLockType::kExclusive : journal::TLockType::kShared;
  // Each failure after the open closes the descriptor before throwing, so no descriptor is left
  // behind.
  if (fs.Lock(fd, lock) != 0) {
    fs.Close(fd);
    throw ECFSError((create ? "Cannot create file \"" : "Cannot open file \"") + Name() + "\"");
  }
  // Emptying the file comes after the lock, so a file locked by another open is refused before it
  // is cut.
  if (create && fs.Truncate(fd, 0) != 0) {
    fs.Close(fd);
    throw ECFSError("Cannot create file \"" + Name() + "\"");
  }
  journal::TFileStat st;
  if (fs.FStat(fd, &st) != 0) {
    fs.Close(fd);
    throw ECFSError("Cannot open file \"" + Name() + "\"");
  }
  // Every size tracker starts at the length on disk: nothing is held, reserved beyond or known to
  // be zero yet, and the cache gets kBlockCount empty blocks (start -1).
  fd_ = fd;
  pos_ = 0;
  size_ = st.size;
  diskSize_ = size_;
  zeroFrom_ = size_;
  reservedTo_ = size_;
  blocks_.assign(kBlockCount, Block{});
  last_ = nullptr;
}

void TCFSDiskFile::SetJournal(std::shared_ptr<journal::TJournal> journal, int file) {
  journal_ = std::move(journal);
  journalFile_ = file;
}

void TCFSDiskFile::CloseFd() {
  // The journal may keep a duplicate of the descriptor, and with it the
  // sharing lock: the lock ends with this open all the same.
  if (fd_ >= 0 && journal_) journal::Fs().Unlock(fd_);
  if (fd_ >= 0) journal::Fs().Close(fd_);
  fd_ = -1;
  blocks_.clear();
  last_ = nullptr;
}

// If the write-back throws, the descriptor is still closed before rethrowing, so the file ends
// closed either way.
void TCFSDiskFile::Close() {
  if (fd_ < 0) return;
  try {
    WriteBackAll();
  } catch (...) {
    CloseFd();
    throw;
  }
  CloseFd();
}

void TCFSDiskFile::Discard() {
  // Clearing the dirty ranges first means CloseFd drops the held bytes without writing them.
  DropBlocks();
  CloseFd();
}

TCFSDiskFile::Block* TCFSDiskFile::FindBlock(int64_t start) {
  // last_ short-cuts repeated accesses to the same block; otherwise a linear scan over the few
  // blocks.
  if (last_ && last_->start == start) return last_;
  for (auto& b : blocks_)
    if (b.start == start) return &b;
  return nullptr;
}

TCFSDiskFile::Block* TCFSDiskFile::LoadBlock(int64_t start) {
  Block* b = FindBlock(start);
  if (!b) {
    // On a miss, the least recently used block (smallest lastUse) is written back and reused; it
    // is marked empty while it is refilled, so a failure part way does not leave it claiming its
    // old start.
    b = &*std::min_element(blocks_.begin(), blocks_.end(), [](const Block& x, const Block& y) { return x.lastUse < y.lastUse; });
    WriteBack(*b);
    b->start = -1;
    b->bytes.resize(kBlockSize);
    // Bytes from zeroFrom_ on are known zeros (holes from growth): not read.
    int64_t want = std::clamp<int64_t>(std::min(size_, zeroFrom_) - start, 0, kBlockSize);
    // Beyond the bytes on disk the cached size reads as zeros.
    int64_t got = std::max<int64_t>(0, journal::ReadFull(fd_, b->bytes.data(), static_cast<size_t>(want), start));
    b->start = start;
    b->init = got;
    b->valid = want;
    b->dirtyLo = b->dirtyHi = 0;
  }
  // clock_ rises on every access, which gives the order LoadBlock evicts by.
  b->lastUse = ++clock_;
  last_ = b;
  return b;
}

void TCFSDiskFile::WriteBack(Block& b) {
  // Only the span from dirtyLo to dirtyHi is written, in one call: writes at 10..20 and 100..110
  // of a block go out as 100 bytes from 10, unchanged bytes between included.
  if (b.start < 0 || b.dirtyHi <= b.dirtyLo) return;
  const int64_t at = b.start + b.dirtyLo;
  const int64_t n = b.dirtyHi - b.dirtyLo;
  if (journal_) {
    // Raises after rolling the container back; the held bytes of this
    // transaction are then gone with it.
    journal_->Write(journalFile_, at, b.bytes.data() + b.dirtyLo, static_cast<size_t>(n));
  } else {
    int err = journal::WriteFull(fd_, b.bytes.data() + b.dirtyLo, static_cast<size_t>(n), at);
    if (err < 0) WriteError(Name(), err);
  }
  // Bytes past the written end stay as they were, so zeroFrom_ only moves up, and diskSize_ grows
  // to cover the write.
  zeroFrom_ = std::max(zeroFrom_, at + n);
  diskSize_ = std::max(diskSize_, at + n);
  b.dirtyLo = b.dirtyHi = 0;
}

void TCFSDiskFile::ProtectHeld() {
  if (!journal_ || fd_ < 0) return;
  // Growth not yet on disk counts as held even when no block is dirty.
  bool held = diskSize_ < size_;
  for (const Block& b : blocks_)
    if (b.start >= 0 && b.dirtyHi > b.dirtyLo) {
      journal_->Protect(journalFile_, b.start + b.dirtyLo, b.dirtyHi - b.dirtyLo);
      held = true;
    }
  // Holding nothing, the part does not begin a transaction.
  if (held) journal_->WillSetLength(journalFile_, std::max(size_, diskSize_));
}

void TCFSDiskFile::WriteBackAll() {
  if (fd_ < 0) return;
  // The journal receives the originals of every held range and is hardened before the first byte
  // of the part changes.
  if (journal_) {
    ProtectHeld();
    journal_->Harden();
  }
  // Lower offsets first, so the file grows in order.
  std::vector<Block*> order;
  for (auto& b : blocks_) order.push_back(&b);
  std::sort(order.begin(), order.end(), [](Block* x, Block* y) { return x->start < y->start; });
  for (Block* b : order) WriteBack(*b);
  // Growth whose trailing bytes were never written leaves the disk shorter than size_; the length
  // is then set explicitly.
  if (diskSize_ < size_ && !ReadOnly()) {
    if (journal_) {
      journal_->SetLength(journalFile_, size_);
    } else if (int err = journal::Fs().Truncate(fd_, size_); err < 0) {
      WriteError(Name(), err);
    }
    diskSize_ = size_;
  }
}

void TCFSDiskFile::DropBlocks() {
  for (auto& b : blocks_) {
    b.start = -1;
    b.dirtyLo = b.dirtyHi = 0;
  }
}

int64_t TCFSDiskFile::Read(void* buffer, int64_t count) {
  if (fd_ < 0 || count <= 0) return 0;
  // Reads stop at the logical end size_, which counts held bytes that are not on disk yet; each
  // pass stops at a block boundary.
  int64_t n = std::min(count, size_ - pos_);
  if (n <= 0) return 0;
  auto* out = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  while (done < n) {
    int64_t at = pos_ + done;
    int64_t start = at - at % kBlockSize;
    Block* b = LoadBlock(start);
    int64_t chunk = std::min(n - done, start + kBlockSize - at);
    int64_t off = at - start;
    // Example: init 100, off 80 and chunk 50 copy 20 bytes and zero the other 30.
    int64_t set = std::clamp<int64_t>(b->init - off, 0, chunk);
    std::memcpy(out + done, b->bytes.data() + off, static_cast<size_t>(set));
    std::memset(out + done + set, 0, static_cast<size_t>(chunk - set));
    done += chunk;
  }
  pos_ += done;
  return done;
}

int64_t TCFSDiskFile::Write(const void* buffer, int64_t count) {
  if (fd_ < 0) return 0;
  // A closed or read-only file returns 0 without throwing; WriteBuffer turns that into an error.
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
    Block* b = LoadBlock(start);
    int64_t off = at - start;
    int64_t chunk = std::min(count - done, kBlockSize - off);
    // The gap between the set bytes and the write is zeroed: with init 100 and off 150, bytes
    // 100..149 become zero.
    if (off > b->init) std::memset(b->bytes.data() + b->init, 0, static_cast<size_t>(off - b->init));
    std::memcpy(b->bytes.data() + off, in + done, static_cast<size_t>(chunk));
    b->init = std::max(b->init, off + chunk);
    // The dirty range becomes the union of the old range and this write, so one write-back span
    // covers both.
    if (b->dirtyHi <= b->dirtyLo) {
      b->dirtyLo = off;
      b->dirtyHi = off + chunk;
    } else {
      b->dirtyLo = std::min(b->dirtyLo, off);
      b->dirtyHi = std::max(b->dirtyHi, off + chunk);
    }
    b->valid = std::max(b->valid, off + chunk);
    done += chunk;
    // Only the in-memory size grows here; the length on disk follows with the write-back.
    size_ = std::max(size_, at + chunk);
  }
  pos_ += done;
  return done;
}

int64_t TCFSDiskFile::Seek(int origin, int64_t offset) {
  // Any origin other than 0 or 1 counts from the end; positions past the end are allowed, only
  // negative ones throw.
  int64_t base = origin == 0 ? 0 : origin == 1 ? pos_ : size_;
  int64_t p = base + offset;
  if (p < 0) throw ECFSError("TCFSAbstractFile.Seek - invalid offset");
  pos_ = p;
  return pos_;
}

int64_t TCFSDiskFile::GetSize() { return fd_ < 0 ? 0 : size_; }

void TCFSDiskFile::SetSize(int64_t size) {
  if (fd_ < 0) return;
  if (size < 0 || ReadOnly()) throw ECFSError("TCFSAbstractFile.WriteBuffer - Stream write error");
  if (size >= size_) {
    // The disk space is reserved now, so that a full disk shows here; the
    // length follows with the next write-back (a journalled file), or at
    // once.
    if (size > reservedTo_) {
      // Example: reservedTo_ 1 000, diskSize_ 800 and size 5 000 reserve 4 000 bytes from offset 1
      // 000.
      const int64_t from = std::max(reservedTo_, diskSize_);
      int err = journal_ ? journal_->Reserve(journalFile_, from, size - from)
                         : journal::Fs().Allocate(fd_, from, size - from, false);
      if (err == -EOPNOTSUPP || err == -EINVAL) {
        // The file system cannot reserve: the file grows for real.
        if (journal_) {
          WriteBackAll();
          journal_->Grow(journalFile_, size);
        } else {
          err = journal::Fs().Truncate(fd_, size);
          if (err < 0) WriteError(Name(), err);
        }
        diskSize_ = std::max(diskSize_, size);
        err = 0;
      }
      if (err < 0) WriteError(Name(), err);
      if (!journal_) diskSize_ = std::max(diskSize_, size);
      reservedTo_ = size;
    }
    size_ = size;
    // The position moves to the new end, on growth as well as on shrinking.
    pos_ = size;
    return;
  }
  // Cached bytes past the new end are dropped; the block holding the end
  // keeps its bytes before it and zeros after, as the file will read.
  for (auto& b : blocks_) {
    if (b.start < 0 || b.start + kBlockSize <= size) continue;
    if (b.start >= size) {
      b.start = -1;
      b.dirtyLo = b.dirtyHi = 0;
      continue;
    }
    // Example: new size 300 000 and block start 262 144 give keep 37 856, clipping init, valid and
    // dirtyHi; a block starting at 524 288 is dropped.
    int64_t keep = size - b.start;
    b.init = std::min(b.init, keep);
    b.valid = std::min(b.valid, keep);
    b.dirtyHi = std::min(b.dirtyHi, keep);
    if (b.dirtyHi <= b.dirtyLo) b.dirtyLo = b.dirtyHi = 0;
  }
  if (journal_) {
    journal_->SetLength(journalFile_, size);
  } else if (int err = journal::Fs().Truncate(fd_, size); err < 0) {
    WriteError(Name(), err);
  }
  // Bytes at or past the new end can no longer be assumed zero on disk, so zeroFrom_ falls to the
  // new size at most.
  zeroFrom_ = std::min({zeroFrom_, size, size_});
  diskSize_ = size;
  size_ = size;
  pos_ = size;
  reservedTo_ = std::min(reservedTo_, size);
}

void TCFSDiskFile::Flush() {
  if (fd_ < 0) return;
  WriteBackAll();
  // A journalled file is synced by its commit.
  if (!ReadOnly() && !journal_) {
    if (int err = journal::Fs().Sync(fd_); err < 0) WriteError(Name(), err);
  }
}

// ---------------------------------------------------------------------------
// TCFSMemoryFile

TCFSMemoryFile::~TCFSMemoryFile() {
  // The part's bytes go back to the shared budget.
  if (budget_) budget_->used -= static_cast<int64_t>(bytes_.size());
}

void TCFSMemoryFile::Open(bool create) {
  if (!create) throw ECFSError("TCFSMemoryFile.Open - File cannot be open, only creation is available.");
  // Resize(0) returns any bytes held before to the budget.
  Resize(0);
  pos_ = 0;
  open_ = true;
}

bool TCFSMemoryFile::Resize(int64_t size) {
  int64_t old = static_cast<int64_t>(bytes_.size());
  // Growth past a non-negative capacity fails; shrinking always succeeds and lowers used. Example:
  // capacity 1 000, used 900, old 100 and size 250 need 150 more, so false.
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
    // Example: capacity 1 000, used 900, size 100, pos_ 100 and count 300: Resize(400) fails, room
    // is 100, the part grows to 200 and 100 bytes are written.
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
  // Over budget, a size change throws instead of writing short; the position moves to the new
  // size.
  if (!Resize(size)) throw ECFSError("TCFSAbstractFile.WriteBuffer - Stream write error");
  pos_ = size;
}

}  // namespace gl::edb
