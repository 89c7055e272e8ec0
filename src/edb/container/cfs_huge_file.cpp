/*
 * Presents one logical byte stream stored across a chain of part files, each holding a fixed-size
 * header with the part size and the file name of the next part. The first part may carry other
 * bytes before its header (prefix_), found by scanning for signatures, and Locate maps a logical
 * offset to a part and an offset inside it. Parts live on disk or in memory; disk parts can be
 * attached to a journal that records created and removed parts, committed on Close and undone
 * before Reopen reads the chain again. Writing past the last part appends a new one, and shrinking
 * deletes trailing parts.
 */
#include "edb/container/cfs_huge_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "dataset/coding.h"
#include "edb/core/cfs_error.h"
#include "journal/batch.h"
#include "journal/file_system.h"

namespace gl::edb {
namespace {

constexpr char kPartSignature[8] = {'A', 'A', 'M', 'V', 'H', 'F', 'S', 'S'};
constexpr char kContainerSignature[8] = {'A', 'A', 'S', 'F', 'S', 'S', 'G', 'N'};

// Returns the text after the last slash, or the whole path when there is none.
std::string BaseName(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A next-part name is read from the file: it must name a file in the same
// directory and nothing else.
bool ValidPartName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// File-system type numbers as statfs reports them.
constexpr long kFsMsdos = 0x4d44;           // FAT12/16/32
constexpr long kFsIso9660 = 0x9660;
constexpr long kFsUdf = 0x15013346;
constexpr long kLargeFileSystems[] = {
    0xEF53,      // ext2, ext3, ext4
    0x58465342,  // XFS
    0x9123683E,  // Btrfs
    0x01021994,  // tmpfs
    0x5346544e,  // NTFS (ntfs)
    0x7366746e,  // NTFS (ntfs3)
    0x2011BAB0,  // exFAT
    0xF2F52010,  // F2FS
    0x2FC12FC1,  // ZFS
    0x794c7630,  // overlayfs
    0x6969,      // NFS
    0x3153464a,  // JFS
    0x52654973,  // ReiserFS
    0xca451a4e,  // bcachefs
};

}  // namespace

// The header is the 8-byte signature, the part size as a 64-bit value at offset 8, and the next
// name from offset 16; the name is cut to one byte short of its field, so the zero-filled array
// keeps it terminated.
std::array<uint8_t, TPartHeader::kSize> TPartHeader::Encode() const {
  std::array<uint8_t, kSize> b{};
  std::memcpy(b.data(), kPartSignature, 8);
  PutI64(b, 8, partSize);
  std::memcpy(b.data() + 16, nextName.data(), std::min(nextName.size(), kPartNameFieldSize - 1));
  return b;
}

// A wrong signature is reported through signatureOk instead of thrown; the name runs to its first
// zero byte or the full field.
TPartHeader TPartHeader::Decode(const uint8_t* bytes) {
  TPartHeader h;
  h.signatureOk = std::memcmp(bytes, kPartSignature, 8) == 0;
  h.partSize = GetI64(ConstByteSpan(bytes, kSize), 8);
  const char* name = reinterpret_cast<const char*>(bytes + 16);
  h.nextName.assign(name, strnlen(name, kPartNameFieldSize));
  return h;
}

// The part size of a new container follows the largest file the target
// volume takes: FAT (all variants) as "FAT32" (4 294 967 295), the large-file
// systems listed above as "NTFS" (9 223 372 036 854 775 806), UDF as
// "FS_UDF" (the free bytes available), ISO 9660 as "CDFS" and every other or
// unknown volume 2 147 483 647.
int64_t AutomaticPartSize(const std::string& path) {
  constexpr int64_t kDefault = 2147483647;
  auto slash = path.find_last_of('/');
  // The path's directory is what statfs examines: no slash means the working directory, a path
  // like "/x" means the root. If statfs fails the default applies.
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  struct statfs fs {};
  if (::statfs(dir.c_str(), &fs) != 0) return kDefault;
  long type = static_cast<long>(fs.f_type);
  if (type == kFsMsdos) return 4294967295LL;
  if (type == kFsIso9660) return kDefault;
  // This is free space at the moment of the call, so it can fall below kMinPartSize and make the
  // constructor throw.
  if (type == kFsUdf) return static_cast<int64_t>(fs.f_bavail) * static_cast<int64_t>(fs.f_bsize);
  for (long t : kLargeFileSystems)
    if (type == t) return 9223372036854775806LL;
  return kDefault;
}

// The automatic part size is resolved before the minimum is checked. Only a writable disk
// container gets a journal, and only while journaling is enabled.
TCFSHugeFile::TCFSHugeFile(std::string fileName, int64_t partSize, bool inMemory, bool exclusive, bool readOnly)
    : fileName_(std::move(fileName)), partSize_(partSize), inMemory_(inMemory), exclusive_(exclusive), readOnly_(readOnly) {
  if (partSize_ == kAutomaticPartSize) partSize_ = AutomaticPartSize(fileName_);
  if (partSize_ < kMinPartSize)
    throw ECFSError("File part size is too small. Minimal part size is " + std::to_string(kMinPartSize));
  if (!inMemory_ && !readOnly_ && journal::kJournalEnabled)
    journal_ = journal::TJournal::Shared(journal::JournalPathFor(fileName_), journal::TJournalLock::kOwn);
}

TCFSHugeFile::~TCFSHugeFile() {
  // Exceptions from Close are swallowed here.
  try {
    Close();
  } catch (...) {
  }
}

std::vector<std::string> TCFSHugeFile::PartNames() const {
  std::vector<std::string> names;
  for (const auto& p : parts_) names.push_back(p->Name());
  return names;
}

std::string TCFSHugeFile::Directory() const {
  auto slash = fileName_.find_last_of('/');
  return slash == std::string::npos ? std::string() : fileName_.substr(0, slash + 1);
}

bool TCFSHugeFile::PathExists(const std::string& path) const {
  // A memory container counts only the names of parts it already holds.
  if (inMemory_) {
    for (const auto& p : parts_)
      if (p->Name() == path) return true;
    return false;
  }
  // lstat: a dangling link of that name is taken as well.
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Only disk parts are journalled. A name already attached reuses its journal file number, so
// reopening a part does not attach it a second time.
void TCFSHugeFile::AttachToJournal(TCFSAbstractFile& part) {
  auto* disk = dynamic_cast<TCFSDiskFile*>(&part);
  if (!journal_ || !disk) return;
  auto it = journalFiles_.find(part.Name());
  const int file = it != journalFiles_.end() ? it->second : journal_->AttachOnce(part.Name(), disk->Descriptor());
  journalFiles_[part.Name()] = file;
  disk->SetJournal(journal_, file);
}

std::unique_ptr<TCFSAbstractFile> TCFSHugeFile::MakePart(const std::string& path) {
  if (inMemory_) return std::make_unique<TCFSMemoryFile>(path, readOnly_, exclusive_, budget_);
  return std::make_unique<TCFSDiskFile>(path, readOnly_, exclusive_);
}

// Part 0 holds PartDataSize() - prefix_ logical bytes. With PartDataSize() 1000 and prefix_ 200, x
// = 500 gives q = 700, part 0, offset 500, while x = 900 gives q = 1100, part 1, offset 100; the
// offset in part 0 is the logical one, not shifted by the prefix.
void TCFSHugeFile::Locate(int64_t x, size_t* part, int64_t* offset) const {
  int64_t q = x + prefix_;
  int64_t k = q / PartDataSize();
  *part = static_cast<size_t>(k);
  *offset = k == 0 ? x : q - k * PartDataSize();
}

// Writes at HeaderPos(part), which for part 0 is past the prefix; Seek takes origin, then offset.
void TCFSHugeFile::WritePartHeader(size_t part, const std::string& nextName) {
  TPartHeader h;
  h.partSize = partSize_;
  h.nextName = nextName;
  auto bytes = h.Encode();
  parts_[part]->Seek(0, HeaderPos(part));
  parts_[part]->WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

// The first part takes the container's own name; later parts append a number starting at the
// part's index and skip any name already present, e.g. the third part of data.cfs tries data.cfs2,
// then data.cfs3. A name too long for the header field is refused before anything is created.
void TCFSHugeFile::AddPartFile() {
  size_t k = parts_.size();
  std::string name = fileName_;
  if (k > 0) {
    for (size_t n = k;; ++n) {
      name = fileName_ + std::to_string(n);
      if (!PathExists(name)) break;
    }
    if (BaseName(name).size() >= kPartNameFieldSize)
      throw ECFSError("TCFSHugeFile.AddPartFile - part file name is too long: \"" + BaseName(name) + "\"");
  }
  auto part = MakePart(name);
  // A new part is recorded in the journal before it exists, so that a
  // rollback removes it.
  const int file = journal_ && !inMemory_ ? journal_->AttachNew(name) : -1;
  part->Open(true);
  // Once the file exists the journal gets its descriptor, and the part is registered under its
  // name.
  if (file >= 0) {
    auto* disk = static_cast<TCFSDiskFile*>(part.get());
    journal_->Created(file, disk->Descriptor());
    journalFiles_[name] = file;
    disk->SetJournal(journal_, file);
  }
  parts_.push_back(std::move(part));
  // The new part gets an empty next name and the previous part is pointed at it. If either header
  // write fails the new part is dropped, and only an unjournalled disk file is unlinked here; a
  // journalled one is left to the journal.
  try {
    WritePartHeader(k, std::string());
    if (k > 0) WritePartHeader(k - 1, BaseName(name));
  } catch (...) {
    auto failed = std::move(parts_.back());
    parts_.pop_back();
    if (auto* disk = dynamic_cast<TCFSDiskFile*>(failed.get())) disk->Discard();
    else failed->Close();
    if (!inMemory_ && file < 0) journal::Fs().Unlink(name);
    throw;
  }
}

void TCFSHugeFile::DeleteLastPartFile() {
  // The first part is never deleted.
  if (parts_.size() < 2) throw ECFSError("TCFSHugeFile.DeleteLastPartFile - No parts to delete.");
  std::string name = parts_.back()->Name();
  auto* disk = dynamic_cast<TCFSDiskFile*>(parts_.back().get());
  if (disk && journal_) {
    // Its bytes stay on disk until the transaction commits: a rollback
    // needs the part as it was.
    disk->Discard();
    journal_->RemoveAfterCommit(disk->JournalFile());
    journalFiles_.erase(name);
  } else {
    parts_.back()->Close();
    if (!inMemory_) journal::Fs().Unlink(name);
  }
  parts_.pop_back();
  // The new last part's next name is cleared, so the chain ends there.
  WritePartHeader(parts_.size() - 1, std::string());
}

// Follows the chain on disk from the container's name, reading each header before unlinking its
// file, and stops at a missing file, a failed unlink, a short or unsigned header, an invalid next
// name or a name seen before. Only the first header is read at prefix_; later ones sit at offset
// 0.
void TCFSHugeFile::DeleteAllParts() {
  if (inMemory_) {
    parts_.clear();
    return;
  }
  std::string name = fileName_;
  std::set<std::string> seen;
  int64_t headerPos = prefix_;
  auto& fs = journal::Fs();
  while (seen.insert(name).second) {
    int fd = fs.Open(name, O_RDONLY);
    if (fd < 0) break;
    uint8_t bytes[kPartHeaderSize] = {};
    int64_t n = journal::ReadFull(fd, bytes, kPartHeaderSize, headerPos);
    fs.Close(fd);
    if (fs.Unlink(name) != 0) break;
    if (n != static_cast<int64_t>(kPartHeaderSize)) break;
    TPartHeader h = TPartHeader::Decode(bytes);
    if (!h.signatureOk || !ValidPartName(h.nextName)) break;
    name = Directory() + h.nextName;
    headerPos = 0;
  }
}

// Scans the first part in chunks for the first four signature bytes and accepts a place only where
// the full part signature is followed, right after the header, by the container signature. Returns
// 0 when nothing matches, and the part's position is restored either way.
int64_t TCFSHugeFile::FindContainerStart(TCFSAbstractFile& part0) {
  int64_t saved = part0.GetPosition();
  int64_t size = part0.GetSize();
  std::vector<uint8_t> chunk(kStartScanChunk);
  int64_t found = 0;
  int64_t off = 0;
  bool done = false;
  while (!done && off < size) {
    part0.Seek(0, off);
    int64_t n = part0.Read(chunk.data(), kStartScanChunk);
    if (n <= 0) break;
    for (int64_t i = 0; i + 4 <= n; ++i) {
      if (std::memcmp(chunk.data() + i, kPartSignature, 4) != 0) continue;
      int64_t p = off + i;
      // A candidate too near the end to hold a header and the next signature is skipped.
      if (size - p < static_cast<int64_t>(kPartHeaderSize) + 8) continue;
      uint8_t probe[kPartHeaderSize + 8];
      part0.Seek(0, p);
      if (part0.Read(probe, sizeof probe) != static_cast<int64_t>(sizeof probe)) continue;
      if (std::memcmp(probe, kPartSignature, 8) == 0 && std::memcmp(probe + kPartHeaderSize, kContainerSignature, 8) == 0) {
        found = p;
        done = true;
        break;
      }
    }
    if (off + n >= size) break;
    off += n - 3;  // a signature cut by the chunk end is seen in the next chunk
  }
  part0.Seek(0, saved);
  return found;
}

// Returns true only when the chain ends with an empty next name; false on a repeated name, a part
// that cannot be loaded or opened, a short or unsigned header, an unusable part size, a non-final
// part shorter than the part size, or an invalid next name. Parts opened before a failure stay in
// parts_, which InternalOpen keeps when missing parts are tolerated.
bool TCFSHugeFile::OpenPartChain() {
  std::string name = fileName_;
  std::set<std::string> seen;
  for (size_t k = 0;; ++k) {
    if (!seen.insert(name).second) return false;  // the chain names a part twice
    std::unique_ptr<TCFSAbstractFile> part;
    if (inMemory_) {
      std::optional<std::vector<uint8_t>> bytes;
      // A memory container reads each part through loader_ when one is set, else loads the whole
      // file read-only from disk; any failure leaves bytes empty.
      if (loader_) {
        bytes = loader_(name);
      } else {
        TCFSDiskFile disk(name, true, false);
        try {
          disk.Open(false);
          bytes.emplace(static_cast<size_t>(disk.GetSize()));
          disk.ReadBuffer(bytes->data(), static_cast<int64_t>(bytes->size()));
          disk.Close();
        } catch (const std::exception&) {
          bytes.reset();
        }
      }
      if (!bytes) return false;
      auto mem = std::make_unique<TCFSMemoryFile>(name, readOnly_, exclusive_, budget_);
      mem->Open(true);
      if (mem->Write(bytes->data(), static_cast<int64_t>(bytes->size())) != static_cast<int64_t>(bytes->size())) return false;
      mem->Seek(0, 0);
      part = std::move(mem);
    } else {
      part = MakePart(name);
      try {
        part->Open(false);
      } catch (const std::exception&) {
        return false;
      }
    }
    int64_t headerPos = 0;
    // Only the first part is searched for a prefix.
    if (k == 0) {
      prefix_ = FindContainerStart(*part);
      headerPos = prefix_;
    }
    int64_t length = part->GetSize();
    if (length - headerPos < static_cast<int64_t>(kPartHeaderSize)) return false;
    uint8_t bytes[kPartHeaderSize];
    part->Seek(0, headerPos);
    if (part->Read(bytes, kPartHeaderSize) != static_cast<int64_t>(kPartHeaderSize)) return false;
    TPartHeader h = TPartHeader::Decode(bytes);
    if (!h.signatureOk) return false;
    if (k == 0) {
      // A part size the mapping cannot work with is a damaged header.
      if (h.partSize < kMinPartSize || prefix_ >= h.partSize - static_cast<int64_t>(kPartHeaderSize)) return false;
      // The first header's part size replaces the one given to the constructor.
      partSize_ = h.partSize;
    }
    AttachToJournal(*part);
    parts_.push_back(std::move(part));
    // Any part that names a successor must be full.
    if (length < partSize_ && !h.nextName.empty()) return false;
    if (h.nextName.empty()) return true;
    if (!ValidPartName(h.nextName)) return false;
    name = Directory() + h.nextName;
  }
}

// A memory container that already holds parts and is not creating keeps them as they are. Create
// deletes the old chain and starts one new part with no prefix. The logical size is the part sizes
// minus each header and the prefix: with header size H, parts of 1000 and 300 bytes and a prefix
// of 100 give 1200 - 2H.
bool TCFSHugeFile::InternalOpen(bool create, bool tolerateMissingParts) {
  if (open_) throw ECFSError("TCFSHugeFile.InternalOpen - File is already open.");
  if (!inMemory_ || parts_.empty() || create) {
    if (!parts_.empty()) throw ECFSError("TCFSHugeFile.InternalOpen - File was not closed.");
    if (create) {
      DeleteAllParts();
      prefix_ = 0;
      AddPartFile();
    } else {
      bool whole = OpenPartChain();
      if (parts_.empty() || (!whole && !tolerateMissingParts)) {
        parts_.clear();
        return false;
      }
    }
  }
  int64_t total = 0;
  for (auto& p : parts_) total += p->GetSize() - static_cast<int64_t>(kPartHeaderSize);
  size_ = total - prefix_;
  position_ = 0;
  open_ = true;
  return true;
}

// Every disk part is closed even when one throws; the first failure is rethrown after cleanup and
// also skips the journal commit.
void TCFSHugeFile::Close() {
  if (!inMemory_) {
    std::exception_ptr failure;
    for (auto& p : parts_) {
      try {
        p->Close();
      } catch (...) {
        if (!failure) failure = std::current_exception();
      }
    }
    parts_.clear();
    size_ = position_ = 0;
    open_ = false;
    if (journal_ && !failure) {
      // What was written stands once the container is closed; inside a batch
      // the batch commits it.
      try {
        if (!journal::TBatch::Active()) journal_->Commit();
      } catch (...) {
        failure = std::current_exception();
      }
    }
    // The journal lets the parts go, unless it is shared (another open of
    // this container in the process, or a batch that keeps it).
    if (journal_ && !journal_->Active() && journal_.use_count() == 1) journal_->DetachAll();
    journalFiles_.clear();
    if (failure) std::rethrow_exception(failure);
    return;
  }
  size_ = position_ = 0;
  open_ = false;
}

// Positions past the end are allowed; an unknown origin keeps the current position.
int64_t TCFSHugeFile::Seek(int origin, int64_t offset) {
  int64_t p = position_;
  if (origin == 0) p = offset;
  else if (origin == 1) p = position_ + offset;
  else if (origin == 2) p = size_ + offset;
  if (p < 0) throw ECFSError("TCFSHugeFile.Seek - Offset < 0 from file beginning.");
  position_ = p;
  return position_;
}

// Each piece is limited by Room to what is left of the current part; reading stops at the logical
// end, a missing part or a short read.
int64_t TCFSHugeFile::Read(void* buffer, int64_t count) {
  if (position_ > size_) throw ECFSError("TCFSHugeFile.Read - Stream read error.");
  auto* out = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  while (done < count && position_ < size_) {
    size_t k;
    int64_t o;
    Locate(position_, &k, &o);
    if (k >= parts_.size()) break;
    int64_t n = std::min(count - done, Room(k, position_, o));
    if (n <= 0) break;
    parts_[k]->Seek(0, PhysicalOffset(k, position_, o));
    int64_t got = parts_[k]->Read(out + done, n);
    if (got <= 0) break;
    done += got;
    position_ += got;
    if (got < n) break;
  }
  return done;
}

int64_t TCFSHugeFile::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  // Writing beyond the end first extends the file to the position, so the hole exists in the
  // parts.
  if (position_ > size_) SetSize(position_);
  const auto* in = static_cast<const uint8_t*>(buffer);
  int64_t done = 0;
  while (done < count) {
    size_t k;
    int64_t o;
    Locate(position_, &k, &o);
    if (k > parts_.size()) break;  // cannot happen: earlier parts are full
    // The position has reached the first byte of a part not yet created.
    if (k == parts_.size()) AddPartFile();
    int64_t n = std::min(count - done, Room(k, position_, o));
    if (n <= 0) break;
    parts_[k]->Seek(0, PhysicalOffset(k, position_, o));
    int64_t put = parts_[k]->Write(in + done, n);
    if (put <= 0) break;
    done += put;
    position_ += put;
    size_ = std::max(size_, position_);
    if (put < n) break;
  }
  return done;
}

void TCFSHugeFile::ReadBuffer(void* buffer, int64_t count) {
  if (count != 0 && Read(buffer, count) != count) throw ECFSError("TCFSHugeFile.ReadBuffer - Stream read error");
}

void TCFSHugeFile::WriteBuffer(const void* buffer, int64_t count) {
  if (count != 0 && Write(buffer, count) != count) throw ECFSError("TCFSHugeFile.WriteBuffer - Stream write error");
}

// Growing fills each last part to the full part size and appends parts until the new end's part
// exists; shrinking deletes every part after it. That part is then cut or extended to header plus
// offset, and the position moves to the new size.
void TCFSHugeFile::SetSize(int64_t newSize) {
  if (newSize < 0) throw ECFSError("TCFSHugeFile.Seek - Offset < 0 from file beginning.");
  size_t k;
  int64_t o;
  Locate(newSize, &k, &o);
  if (newSize >= size_) {
    while (k >= parts_.size()) {
      parts_.back()->SetSize(partSize_);
      AddPartFile();
    }
  } else {
    while (parts_.size() > k + 1) DeleteLastPartFile();
  }
  parts_[k]->SetSize(HeaderPos(k) + static_cast<int64_t>(kPartHeaderSize) + o);
  size_ = newSize;
  position_ = newSize;
}

void TCFSHugeFile::Flush() {
  // With a journal, each disk part's ProtectHeld is called and the journal is hardened before any
  // part flushes.
  if (journal_) {
    for (auto& p : parts_)
      if (auto* disk = dynamic_cast<TCFSDiskFile*>(p.get())) disk->ProtectHeld();
    journal_->Harden();
  }
  // A journalled part writes back without a sync.
  for (auto& p : parts_) p->Flush();
}

// Drops every part without writing it back (Discard for disk parts), forgets journal entries whose
// files no longer exist, then reads the chain again; a chain that no longer opens throws as a
// corrupted header.
void TCFSHugeFile::Reopen() {
  for (auto& p : parts_) {
    if (auto* disk = dynamic_cast<TCFSDiskFile*>(p.get())) disk->Discard();
    else p->Close();
  }
  parts_.clear();
  open_ = false;
  // Parts the rollback removed are no longer journalled.
  for (auto it = journalFiles_.begin(); it != journalFiles_.end();)
    it = PathExists(it->first) ? std::next(it) : journalFiles_.erase(it);
  if (!InternalOpen(false)) throw ECFSError("File " + BaseName(fileName_) + " has corrupted header.");
}

}  // namespace gl::edb
