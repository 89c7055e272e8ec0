/*
 * Implements a seekable byte stream with three back ends: a file descriptor on disk, a growable
 * in-memory buffer, and a file inside a container reached through a handle. The base class builds
 * size, all-or-nothing read and write, copying and reopening on top of each back end's Open,
 * Close, Read, Write and Seek, where origins 0, 1 and 2 mean start, current and end. Opening goes
 * through OpenWithRetry, which calls the back end's TryOpen and, for an existing file, falls back
 * once to read-only.
 */
#include "edb/container/abstract_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "edb/container/cfs_error.h"
#include "edb/container/container_fs.h"

namespace gl::edb {

// Copies move through a buffer of at most this many bytes; a smaller copy allocates only its own
// count.
constexpr int32_t kCopyPiece = 61440;

// An open file is reopened at once so the new flag takes effect; a closed file only takes it on
// its next Open.
void TAbstractFile::SetExclusive(bool exclusive) {
  if (exclusive == exclusive_) return;
  exclusive_ = exclusive;
  if (IsOpen()) Reopen();
}

void TAbstractFile::SetReadOnly(bool readOnly) {
  if (readOnly == readOnly_) return;
  readOnly_ = readOnly;
  if (IsOpen()) Reopen();
}

// Seeks to the end to learn the size, then back, so the caller's position is kept.
int32_t TAbstractFile::GetSize() {
  int32_t pos = Seek(0, 1);
  int32_t size = Seek(0, 2);
  Seek(pos, 0);
  return size;
}

// A zero count succeeds without touching the back end; any short read throws, so the caller gets
// every byte or an exception.
void TAbstractFile::ReadBuffer(void* buffer, int32_t count) {
  if (count != 0 && Read(buffer, count) != count) throw ECFSError("TAbstractFile.ReadBuffer - Stream read error");
}

void TAbstractFile::WriteBuffer(const void* buffer, int32_t count) {
  if (count != 0 && Write(buffer, count) != count) throw ECFSError("TAbstractFile.WriteBuffer - Stream write error");
}

// A count of 0 means the whole source: it rewinds and copies GetSize bytes, e.g. 100000 bytes go
// as pieces of 61440 and 38560. A nonzero count copies from the source's current position.
int32_t TAbstractFile::CopyFrom(TAbstractFile& source, int32_t count) {
  if (count == 0) {
    source.Seek(0, 0);
    count = source.GetSize();
  }
  std::vector<uint8_t> piece(static_cast<size_t>(std::min(count, kCopyPiece)));
  for (int32_t left = count; left > 0;) {
    int32_t n = std::min(left, kCopyPiece);
    source.ReadBuffer(piece.data(), n);
    WriteBuffer(piece.data(), n);
    left -= n;
  }
  return count;
}

// Always reopens the existing file, never creates, using the current flags, then restores the
// position taken before Close.
void TAbstractFile::Reopen() {
  int32_t pos = GetPosition();
  Close();
  Open(false);
  Seek(pos, 0);
}

// A failed create throws at once. An existing file that fails read-write is retried read-only, and
// on success readOnly_ stays set; if that also fails the flag is put back before throwing.
void TAbstractFile::OpenWithRetry(bool create, const std::string& shownName) {
  if (TryOpen(create)) return;
  if (create) throw ECFSError("Cannot create file \"" + shownName + "\"");
  if (readOnly_) throw ECFSError("Cannot open file \"" + shownName + "\"");
  readOnly_ = true;
  if (TryOpen(false)) return;
  readOnly_ = false;
  throw ECFSError("Cannot open file \"" + shownName + "\"");
}

// ---------------------------------------------------------------------------
// TDiskFile

TDiskFile::~TDiskFile() {
  if (fd_ >= 0) ::close(fd_);
}

// Locks the whole file through an open-file-description lock: a write lock only when exclusive and
// writable, otherwise a shared read lock, and a conflict counts as a failed open. Create truncates
// only after the lock is held. A temporary file is unlinked right after opening, so its data lasts
// only as long as the descriptor.
bool TDiskFile::TryOpen(bool create) {
  std::string path = Path();
  int flags = O_CLOEXEC | (readOnly_ ? O_RDONLY : O_RDWR);
  if (create) flags |= O_CREAT;
  int fd = ::open(path.c_str(), flags, 0666);
  if (fd < 0) return false;
  struct flock lk {};
  lk.l_type = exclusive_ && !readOnly_ ? F_WRLCK : F_RDLCK;
  lk.l_whence = SEEK_SET;
  if (::fcntl(fd, F_OFD_SETLK, &lk) != 0 || (create && ::ftruncate(fd, 0) != 0)) {
    ::close(fd);
    return false;
  }
  if (temporary_) ::unlink(path.c_str());
  fd_ = fd;
  return true;
}

// Any open descriptor is closed first, so Open also serves to reopen.
void TDiskFile::Open(bool create) {
  if (fd_ >= 0) Close();
  OpenWithRetry(create, Path());
}

void TDiskFile::Close() {
  if (fd_ < 0) return;
  // A temporary file is not synced, since it is already unlinked.
  if (!readOnly_ && !temporary_) ::fsync(fd_);
  ::close(fd_);
  fd_ = -1;
}

void TDiskFile::Flush() {
  if (fd_ >= 0 && !readOnly_) ::fsync(fd_);
}

// Loops until count bytes arrive, retrying on EINTR; the result is short only at end of file or on
// error.
int32_t TDiskFile::Read(void* buffer, int32_t count) {
  if (fd_ < 0 || count <= 0) return 0;
  int32_t done = 0;
  while (done < count) {
    ssize_t n = ::read(fd_, static_cast<uint8_t*>(buffer) + done, static_cast<size_t>(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<int32_t>(n);
  }
  return done;
}

int32_t TDiskFile::Write(const void* buffer, int32_t count) {
  if (fd_ < 0) return 0;
  // A zero-byte write cuts the file off at the current position and returns 0.
  if (count == 0) {
    off_t pos = ::lseek(fd_, 0, SEEK_CUR);
    if (pos >= 0 && ::ftruncate(fd_, pos) != 0) {}
    return 0;
  }
  int32_t done = 0;
  while (done < count) {
    ssize_t n = ::write(fd_, static_cast<const uint8_t*>(buffer) + done, static_cast<size_t>(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<int32_t>(n);
  }
  return done;
}

int32_t TDiskFile::Seek(int32_t offset, int origin) {
  if (fd_ < 0) return 0;
  int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END;
  off_t pos = ::lseek(fd_, offset, whence);
  if (pos < 0) throw std::system_error(errno, std::generic_category(), "Seek in \"" + Path() + "\"");
  return static_cast<int32_t>(pos);
}

void TDiskFile::SetSize(int32_t size) {
  if (fd_ < 0) return;
  Seek(size, 0);
  if (::ftruncate(fd_, size) != 0) throw std::system_error(errno, std::generic_category(), "Set size of \"" + Path() + "\"");
}

// ---------------------------------------------------------------------------
// TMemoryFile

void TMemoryFile::Open(bool create) {
  // A memory file has nothing stored to open, so only creation is allowed, and it starts empty.
  if (!create) throw ECFSError("TMemoryFile.Open - File cannot be open, only creation is available.");
  bytes_.clear();
  pos_ = 0;
  open_ = true;
}

// Releases the buffer's memory as well as its contents.
void TMemoryFile::Close() {
  bytes_.clear();
  bytes_.shrink_to_fit();
  pos_ = 0;
  open_ = false;
}

// The position may lie past the end after Seek; n is then negative and nothing is read.
int32_t TMemoryFile::Read(void* buffer, int32_t count) {
  int64_t n = std::min<int64_t>(count, static_cast<int64_t>(bytes_.size()) - pos_);
  if (n <= 0) return 0;
  std::memcpy(buffer, bytes_.data() + pos_, static_cast<size_t>(n));
  pos_ += static_cast<int32_t>(n);
  return static_cast<int32_t>(n);
}

// Writing past the end grows the buffer and zero-fills any hole before pos_. A write that would
// end beyond INT32_MAX writes nothing and returns 0.
int32_t TMemoryFile::Write(const void* buffer, int32_t count) {
  if (!open_ || count <= 0) return 0;
  size_t end = static_cast<size_t>(pos_) + static_cast<size_t>(count);
  if (end > static_cast<size_t>(INT32_MAX)) return 0;
  if (end > bytes_.size()) bytes_.resize(end);
  std::memcpy(bytes_.data() + pos_, buffer, static_cast<size_t>(count));
  pos_ = static_cast<int32_t>(end);
  return count;
}

// Positions past the end are allowed; only a negative one or one beyond INT32_MAX throws.
int32_t TMemoryFile::Seek(int32_t offset, int origin) {
  int64_t base = origin == 0 ? 0 : origin == 1 ? pos_ : static_cast<int64_t>(bytes_.size());
  int64_t p = base + offset;
  if (p < 0 || p > INT32_MAX) throw ECFSError("TMemoryFile.Seek - invalid offset");
  pos_ = static_cast<int32_t>(p);
  return pos_;
}

void TMemoryFile::SetSize(int32_t size) {
  if (size < 0) throw ECFSError("TMemoryFile.SetSize - invalid size");
  bytes_.resize(static_cast<size_t>(size));
  // A shrink pulls the position back to the new end.
  pos_ = std::min(pos_, size);
}

// ---------------------------------------------------------------------------
// TCFSFile

TCFSFile::~TCFSFile() {
  try {
    Close();
  } catch (...) {
  }
}

bool TCFSFile::TryOpen(bool create) {
  // Create uses the container's create mode; otherwise the mode combines a write-access bit with
  // an exclusive or a shared bit. A negative handle means failure.
  uint32_t mode = create ? kOpenModeCreate : ((readOnly_ ? 0u : 2u) | (exclusive_ ? 0x10u : 0x40u));
  handle_ = container_->FileOpen(prefix_ + FileName(), mode);
  return handle_ >= 0;
}

void TCFSFile::Open(bool create) {
  if (handle_ >= 0) Close();
  OpenWithRetry(create, FileName());
}

// A writable container is flushed before the handle is released.
void TCFSFile::Close() {
  if (handle_ < 0) return;
  if (!container_->ReadOnly()) container_->Flush();
  container_->FileClose(handle_);
  handle_ = -1;
}

void TCFSFile::Flush() {
  if (!container_->ReadOnly()) container_->Flush();
}

int32_t TCFSFile::Read(void* buffer, int32_t count) {
  return static_cast<int32_t>(container_->FileRead(handle_, buffer, count));
}

int32_t TCFSFile::Write(const void* buffer, int32_t count) {
  return static_cast<int32_t>(container_->FileWrite(handle_, buffer, count));
}

// The container's FileSeek takes the origin before the offset.
int32_t TCFSFile::Seek(int32_t offset, int origin) {
  return static_cast<int32_t>(container_->FileSeek(handle_, origin, offset));
}

void TCFSFile::SetSize(int32_t size) { container_->FileSetSize(handle_, size); }

}  // namespace gl::edb
