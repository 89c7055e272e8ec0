/*
 * Implements the byte-stream files over three stores: a descriptor on disk, a growable byte
 * vector, and a handle in the container. The base class builds sized reads and writes, size
 * queries, copying and reopening from the virtual Seek, Read, Write, Open and Close. A disk file
 * in a table unit registers with the journal when it opens, keeps its writes in held_, and
 * overlays those held bytes on what it reads from disk. At a commit point the unit's IssueAll
 * protects every member's held originals, hardens the journal once, then issues the writes. Every
 * open member must therefore be in the unit's list and leave it through CloseFd before it goes
 * away.
 */
#include "edb/stores/abstract_file.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "edb/core/cfs_error.h"
#include "edb/container/container_fs.h"
#include "journal/file_system.h"
#include "journal/journal.h"

namespace gl::edb {

constexpr int32_t kCopyPiece = 61440;

void TAbstractFile::SetExclusive(bool exclusive) {
  // Setting the same value does nothing; otherwise an open file is reopened so the new lock or
  // access mode takes effect at the same position.
  if (exclusive == exclusive_) return;
  exclusive_ = exclusive;
  if (IsOpen()) Reopen();
}

void TAbstractFile::SetReadOnly(bool readOnly) {
  if (readOnly == readOnly_) return;
  readOnly_ = readOnly;
  if (IsOpen()) Reopen();
}

int32_t TAbstractFile::GetSize() {
  // Origins are 0 start, 1 current, 2 end: the current position is saved, the end is read, and the
  // position is restored, so the call leaves the file where it was.
  int32_t pos = Seek(0, 1);
  int32_t size = Seek(0, 2);
  Seek(pos, 0);
  return size;
}

void TAbstractFile::ReadBuffer(void* buffer, int32_t count) {
  // A zero count never touches the file; a short read raises instead of returning what arrived.
  if (count != 0 && Read(buffer, count) != count) throw ECFSError("TAbstractFile.ReadBuffer - Stream read error");
}

void TAbstractFile::WriteBuffer(const void* buffer, int32_t count) {
  if (count != 0 && Write(buffer, count) != count) throw ECFSError("TAbstractFile.WriteBuffer - Stream write error");
}

int32_t TAbstractFile::CopyFrom(TAbstractFile& source, int32_t count) {
  // A zero count means the whole source, rewound first; any other count copies from the source's
  // current position.
  if (count == 0) {
    source.Seek(0, 0);
    count = source.GetSize();
  }
  std::vector<uint8_t> piece(static_cast<size_t>(std::min(count, kCopyPiece)));
  // Example: count 150 000 copies 61 440, 61 440, then 27 120 bytes through the one buffer; a
  // short read or write raises between pieces, leaving the earlier pieces written.
  for (int32_t left = count; left > 0;) {
    int32_t n = std::min(left, kCopyPiece);
    source.ReadBuffer(piece.data(), n);
    WriteBuffer(piece.data(), n);
    left -= n;
  }
  return count;
}

void TAbstractFile::Reopen() {
  // Close and Open(false) lose the position, so it is saved first and restored afterwards; Reopen
  // never creates.
  int32_t pos = GetPosition();
  Close();
  Open(false);
  Seek(pos, 0);
}

void TAbstractFile::OpenWithRetry(bool create, const std::string& shownName) {
  if (TryOpen(create)) return;
  // Creation gets no retry. A writable open that fails is retried once read-only and keeps
  // readOnly_ set if that works; if it fails too, the flag goes back to false before raising.
  if (create) throw ECFSError("Cannot create file \"" + shownName + "\"");
  if (readOnly_) throw ECFSError("Cannot open file \"" + shownName + "\"");
  readOnly_ = true;
  if (TryOpen(false)) return;
  readOnly_ = false;
  throw ECFSError("Cannot open file \"" + shownName + "\"");
}

// ---------------------------------------------------------------------------
// TDiskTableUnit

namespace {

// Held writes of a table beyond this many bytes are written out before the
// commit point (still inside the transaction).
constexpr size_t kHeldBytesLimit = size_t{16} << 20;

// Journal errors leave through here as ECFSError with the same message, so callers see one
// exception type.
[[noreturn]] void RaiseJournalError(const journal::EJournalError& e) { throw ECFSError(e.what()); }

}  // namespace

TDiskTableUnit::TDiskTableUnit(std::string journalPath)
    : journal_(std::make_shared<journal::TJournal>(std::move(journalPath), journal::TJournalLock::kOwn)) {
  // The lambda captures this, so the destructor clears the flusher under the same tag before the
  // unit is gone.
  journal_->SetFlusher([this] { IssueAll(); }, this);
}

TDiskTableUnit::~TDiskTableUnit() { journal_->ClearFlusher(this); }

// Erase-remove drops every entry for the file, so a repeated Add is undone as well.
void TDiskTableUnit::Remove(TDiskFile* file) { files_.erase(std::remove(files_.begin(), files_.end(), file), files_.end()); }

void TDiskTableUnit::IssueAll() {
  // The order matters: all files' originals are protected first, one harden makes them durable,
  // and only then are the new bytes written.
  for (TDiskFile* f : files_) f->ProtectHeld();
  journal_->Harden();
  for (TDiskFile* f : files_) f->IssueHeld();
}

// ---------------------------------------------------------------------------
// TDiskFile

TDiskFile::~TDiskFile() {
  try {
    Close();
  } catch (...) {
  }
}

bool TDiskFile::TryOpen(bool create) {
  auto& fs = journal::Fs();
  std::string path = Path();
  // Read-only opens and files without a unit are not journalled; failures return false rather than
  // raising so OpenWithRetry can retry.
  const bool journalled = unit_ && !readOnly_;
  int flags = readOnly_ ? O_RDONLY : O_RDWR;
  if (create) flags |= O_CREAT;
  // A file the table creates is recorded in the journal before it exists,
  // so that a rollback removes it again.
  journal::TFileStat st;
  // isNew means the path did not exist before this create; only such files go through AttachNew
  // and later Created.
  const bool isNew = create && fs.Stat(path, &st) != 0;
  int newFile = -1;
  if (journalled && isNew) {
    try {
      newFile = unit_->Journal().AttachNew(path);
    } catch (const journal::EJournalError&) {
      return false;
    }
  }
  int fd = fs.Open(path, flags, 0666);
  if (fd < 0) return false;
  // Only a writable exclusive open takes the exclusive lock; a read-only one shares even when
  // exclusive is set.
  const auto lock = exclusive_ && !readOnly_ ? journal::TLockType::kExclusive : journal::TLockType::kShared;
  // A plain create empties the file at once; a journalled one leaves the bytes on disk and records
  // the empty size through held_.Cut(0), so a rollback can bring them back.
  if (fs.Lock(fd, lock) != 0 || (create && !journalled && fs.Truncate(fd, 0) != 0)) {
    fs.Close(fd);
    return false;
  }
  // The name goes now; the data stays reachable through the descriptor until it closes.
  if (temporary_) fs.Unlink(path);
  fd_ = fd;
  pos_ = 0;
  if (journalled) {
    try {
      if (newFile >= 0) {
        unit_->Journal().Created(newFile, fd_);
        journalFile_ = newFile;
      } else {
        journalFile_ = unit_->Journal().Attach(path, fd_);
      }
      unit_->Add(this);
      // Emptying an existing file on create is a change like any other.
      if (create && !isNew) held_.Cut(0);
    } catch (const journal::EJournalError&) {
      // CloseFd takes the file out of the unit and closes the descriptor, so a failed attach
      // leaves nothing half open.
      CloseFd();
      return false;
    }
  }
  return true;
}

void TDiskFile::Open(bool create) {
  // Opening an open file closes it first, which commits or syncs what it held.
  if (fd_ >= 0) Close();
  OpenWithRetry(create, Path());
}

void TDiskFile::CloseFd() {
  // held_ is cleared without writing, so anything not yet issued is dropped; Close issues before
  // it calls this.
  if (unit_) unit_->Remove(this);
  // The journal may keep a duplicate of the descriptor, and with it the
  // sharing lock: the lock ends with this open all the same.
  if (fd_ >= 0 && journalFile_ >= 0) journal::Fs().Unlock(fd_);
  if (fd_ >= 0) journal::Fs().Close(fd_);
  fd_ = -1;
  journalFile_ = -1;
  held_.Clear();
}

int64_t TDiskFile::DiskLength() const {
  // A journalled file takes its disk length from the journal; otherwise fstat's size, or 0 when
  // the file is closed or fstat fails.
  if (journalFile_ >= 0) return unit_->Journal().Length(journalFile_);
  journal::TFileStat st;
  return fd_ >= 0 && journal::Fs().FStat(fd_, &st) == 0 ? st.size : 0;
}

// Holding nothing, a file does not begin a transaction.
void TDiskFile::ProtectHeld() {
  if (journalFile_ >= 0 && !held_.Empty()) held_.Protect(unit_->Journal(), journalFile_, DiskLength());
}

void TDiskFile::IssueHeld() {
  if (journalFile_ >= 0 && !held_.Empty()) held_.Issue(unit_->Journal(), journalFile_);
}

void TDiskFile::Close() {
  // A journalled file reaches a commit point and issues what it still holds; a plain writable file
  // is synced; a temporary or read-only one is just closed.
  if (fd_ < 0) return;
  try {
    if (journalFile_ >= 0) {
      // Closing commits what the file holds, as a flush does; inside a batch
      // the batch commits it, and what the file still holds is written now,
      // while the file is in the unit.
      unit_->Journal().CommitPoint();
      if (!held_.Empty()) unit_->IssueAll();
    } else if (!readOnly_ && !temporary_) {
      journal::Fs().Sync(fd_);
    }
  } catch (const journal::EJournalError& e) {
    CloseFd();
    RaiseJournalError(e);
  } catch (...) {
    // Whatever failed, the file leaves its unit: the unit must never call a
    // file that is gone.
    CloseFd();
    throw;
  }
  CloseFd();
}

void TDiskFile::Flush() {
  // Closed or read-only files do nothing. A journalled file only marks a commit point; a plain
  // file syncs its descriptor.
  if (fd_ < 0 || readOnly_) return;
  if (journalFile_ >= 0) {
    try {
      unit_->Journal().CommitPoint();
    } catch (const journal::EJournalError& e) {
      RaiseJournalError(e);
    }
    return;
  }
  if (int err = journal::Fs().Sync(fd_); err < 0)
    throw ECFSError("Cannot flush \"" + Path() + "\": " + journal::ErrorText(err));
}

int32_t TDiskFile::Read(void* buffer, int32_t count) {
  if (fd_ < 0 || count <= 0) return 0;
  auto* out = static_cast<uint8_t*>(buffer);
  // Reads at pos_ as an explicit offset, so the descriptor's own offset plays no part; a read
  // error returns 0 and leaves the position unchanged.
  int64_t got = journal::ReadFull(fd_, out, static_cast<size_t>(count), pos_);
  if (got < 0) return 0;
  size_t n = static_cast<size_t>(got);
  // Held bytes take the place of what the disk returned in their range; Overlay gives the count to
  // report, given the disk length.
  if (!held_.Empty()) n = held_.Overlay(pos_, std::span<uint8_t>(out, static_cast<size_t>(count)), n, DiskLength());
  pos_ += static_cast<int64_t>(n);
  return static_cast<int32_t>(n);
}

int32_t TDiskFile::Write(const void* buffer, int32_t count) {
  if (fd_ < 0 || readOnly_) return 0;
  if (count == 0) {
    // A zero count truncates the file at the current position, through held_ or on disk.
    SetSize(static_cast<int32_t>(pos_));
    return 0;
  }
  if (count < 0) return 0;
  const auto* in = static_cast<const uint8_t*>(buffer);
  if (journalFile_ >= 0) {
    held_.Write(pos_, std::span<const uint8_t>(in, static_cast<size_t>(count)));
    pos_ += count;
    // Past 16 MiB held, the whole unit issues now, still inside the transaction, so held memory
    // stays near the limit plus one write.
    if (held_.Bytes() > kHeldBytesLimit) {
      try {
        unit_->IssueAll();
      } catch (const journal::EJournalError& e) {
        RaiseJournalError(e);
      }
    }
    return count;
  }
  // A plain file writes at pos_ directly; a failure reports 0 bytes and leaves the position
  // unchanged.
  if (journal::WriteFull(fd_, in, static_cast<size_t>(count), pos_) < 0) return 0;
  pos_ += count;
  return count;
}

int32_t TDiskFile::Seek(int32_t offset, int origin) {
  if (fd_ < 0) return 0;
  // Any origin other than 0 or 1 counts from the end, which includes held writes and cuts.
  // Example: at pos 100, Seek(-150, 1) gives -50 and raises; positions past the end are allowed.
  const int64_t base = origin == 0 ? 0 : origin == 1 ? pos_ : Length();
  const int64_t p = base + offset;
  if (p < 0 || p > INT32_MAX) throw ECFSError("Seek in \"" + Path() + "\": invalid offset");
  pos_ = p;
  return static_cast<int32_t>(pos_);
}

void TDiskFile::SetSize(int32_t size) {
  if (fd_ < 0) return;
  if (size < 0) throw ECFSError("Set size of \"" + Path() + "\": invalid size");
  // The position moves to the new size even when the file grows.
  pos_ = size;
  if (journalFile_ >= 0) {
    held_.Cut(size);
    return;
  }
  if (int err = journal::Fs().Truncate(fd_, size); err < 0)
    throw ECFSError("Set size of \"" + Path() + "\": " + journal::ErrorText(err));
}

// ---------------------------------------------------------------------------
// TMemoryFile

void TMemoryFile::Open(bool create) {
  // A memory file exists only through creation, and Open(true) always starts it empty.
  if (!create) throw ECFSError("TMemoryFile.Open - File cannot be open, only creation is available.");
  bytes_.clear();
  pos_ = 0;
  open_ = true;
}

void TMemoryFile::Close() {
  bytes_.clear();
  // shrink_to_fit releases the storage as well as the contents.
  bytes_.shrink_to_fit();
  pos_ = 0;
  open_ = false;
}

int32_t TMemoryFile::Read(void* buffer, int32_t count) {
  // Past the end n is zero or negative and the read returns 0; a closed file has no bytes.
  int64_t n = std::min<int64_t>(count, static_cast<int64_t>(bytes_.size()) - pos_);
  if (n <= 0) return 0;
  std::memcpy(buffer, bytes_.data() + pos_, static_cast<size_t>(n));
  pos_ += static_cast<int32_t>(n);
  return static_cast<int32_t>(n);
}

int32_t TMemoryFile::Write(const void* buffer, int32_t count) {
  if (!open_ || count <= 0) return 0;
  // Summed in size_t so pos_ + count cannot overflow before the INT32_MAX check; a write past the
  // end zero-fills the gap through resize.
  size_t end = static_cast<size_t>(pos_) + static_cast<size_t>(count);
  if (end > static_cast<size_t>(INT32_MAX)) return 0;
  if (end > bytes_.size()) bytes_.resize(end);
  std::memcpy(bytes_.data() + pos_, buffer, static_cast<size_t>(count));
  pos_ = static_cast<int32_t>(end);
  return count;
}

int32_t TMemoryFile::Seek(int32_t offset, int origin) {
  // As on disk, any origin other than 0 or 1 counts from the end.
  int64_t base = origin == 0 ? 0 : origin == 1 ? pos_ : static_cast<int64_t>(bytes_.size());
  int64_t p = base + offset;
  if (p < 0 || p > INT32_MAX) throw ECFSError("TMemoryFile.Seek - invalid offset");
  pos_ = static_cast<int32_t>(p);
  return pos_;
}

void TMemoryFile::SetSize(int32_t size) {
  if (size < 0) throw ECFSError("TMemoryFile.SetSize - invalid size");
  bytes_.resize(static_cast<size_t>(size));
  // Shrinking below the position pulls it back to the new end; growing zero-fills.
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
  // Creation ignores the read-only and exclusive flags; the container sees prefix_ followed by the
  // file name.
  uint32_t mode = create ? kOpenModeCreate : ((readOnly_ ? 0u : 2u) | (exclusive_ ? 0x10u : 0x40u));
  handle_ = container_->FileOpen(prefix_ + FileName(), mode);
  return handle_ >= 0;
}

void TCFSFile::Open(bool create) {
  if (handle_ >= 0) Close();
  // Error messages show the bare file name, without prefix_.
  OpenWithRetry(create, FileName());
}

void TCFSFile::Close() {
  if (handle_ < 0) return;
  // The container is flushed before the handle closes, unless it is read-only.
  if (!container_->ReadOnly()) container_->Flush();
  container_->FileClose(handle_);
  handle_ = -1;
}

bool TCFSFile::Journalled() const { return container_->Pages().Journal() != nullptr; }

void TCFSFile::Flush() {
  if (!container_->ReadOnly()) container_->Flush();
}

int32_t TCFSFile::Read(void* buffer, int32_t count) {
  return static_cast<int32_t>(container_->FileRead(handle_, buffer, count));
}

int32_t TCFSFile::Write(const void* buffer, int32_t count) {
  return static_cast<int32_t>(container_->FileWrite(handle_, buffer, count));
}

int32_t TCFSFile::Seek(int32_t offset, int origin) {
  // The container takes origin before offset, the reverse of this interface.
  return static_cast<int32_t>(container_->FileSeek(handle_, origin, offset));
}

void TCFSFile::SetSize(int32_t size) { container_->FileSetSize(handle_, size); }

}  // namespace gl::edb
