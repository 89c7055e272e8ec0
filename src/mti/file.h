// TMtiFile: one open file of a table, positioned reads and writes through the
// file-system seam (gl::journal::Fs()).
//
// Short reads and failed writes are reported to the caller, which owns the
// structure and knows which error to raise. The structure file carries the
// writer exclusivity of a table as an advisory lock on the open file
// description (F_OFD_SETLK): exclusive for a writer, shared for a reader, so
// a second writer fails in this or any other process.
//
// A file of a table opened for writing belongs to the table's unit
// (TMtiUnit): its writes and truncations are held in memory until the unit
// issues them through the rollback journal at the end of the operation;
// reads see the held changes laid over the file's bytes. A file outside a
// unit (a table being created) writes straight to the file.
//
// A file may keep a read cache: blocks of kCacheBlock bytes read on first use,
// up to a byte budget; reads past the budget go to the file. The kept blocks
// hold the bytes as this handle sees them, held changes included, so every
// read returns what the file will hold as long as only this handle changes
// it, which the table lock ensures.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "journal/write_queue.h"

namespace gl::journal {
class TJournal;
}

namespace gl::mti {

class TMtiUnit;

class TMtiFile {
 public:
  enum class TMode { kRead, kReadWrite, kCreate };
  enum class TLock { kNone, kShared, kExclusive };

  TMtiFile() = default;
  ~TMtiFile();
  TMtiFile(const TMtiFile&) = delete;
  TMtiFile& operator=(const TMtiFile&) = delete;

  // False when the file cannot be opened (or the lock is held elsewhere).
  bool Open(const std::string& path, TMode mode, TLock lock = TLock::kNone);
  // Held changes that the unit did not issue are dropped.
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  bool Writable() const { return writable_; }
  const std::string& Path() const { return path_; }
  int Descriptor() const { return fd_; }

  // Bytes actually read (less than requested at the end of the file or on error).
  size_t ReadAt(uint64_t offset, std::span<uint8_t> out) const;
  bool WriteAt(uint64_t offset, std::span<const uint8_t> data);
  // The length, asking the file (held changes included).
  uint64_t Size() const;
  // The length as this handle left it: measured at open, then followed
  // through its writes and truncations without asking the file.
  uint64_t KnownSize() const;
  bool Truncate(uint64_t size);
  // Makes written data durable (files written outside a unit).
  bool Sync();
  // Starts the read cache of an open file (Open and Close end it).
  void EnableReadCache(size_t budget);

  // A hint that the bytes at offset are read soon: brings a kept block's
  // bytes towards the processor, reads nothing.
  void Prefetch(uint64_t offset) const;

  static constexpr size_t kCacheBlock = 4096;
  // Blocks from this one on (1 GB) are never kept.
  static constexpr uint64_t kMaxCachedBlocks = 1 << 18;

 private:
  friend class TMtiUnit;
  // The unit's side: the file's number in the journal, and the held changes.
  void JoinUnit(TMtiUnit* unit, int journalFile);
  bool HasHeld() const { return !held_.Empty(); }
  void ProtectHeld(journal::TJournal& journal) const;
  void IssueHeld(journal::TJournal& journal);
  // After a rollback: held changes and kept blocks go, the length is asked again.
  void DropHeld();

  size_t ReadDirect(uint64_t offset, std::span<uint8_t> out) const;
  uint64_t DiskSize() const;
  // The file's bytes from k * kCacheBlock, fewer at the end of the file.
  struct TBlock {
    uint8_t* bytes = nullptr;  // kCacheBlock bytes in the arena; null: not kept
    size_t size = 0;
  };
  // Block k holding at least `need` bytes when the file has them; nullptr
  // when the block is not kept and the budget leaves no room for it.
  const TBlock* CachedBlock(uint64_t k, size_t need) const;
  void UpdateCache(uint64_t offset, std::span<const uint8_t> data) const;
  void CutCache(uint64_t size) const;
  void DropCache() const;
  void ForgetBlock(TBlock& b) const;
  void ReleaseArena();

  int fd_ = -1;
  bool writable_ = false;
  std::string path_;
  size_t cacheBudget_ = 0;
  mutable std::vector<TBlock> cache_;  // by block number
  mutable size_t keptBlocks_ = 0;
  // The blocks' memory: one mapping of the budget, in huge pages where the
  // system gives them (the blocks are visited in any order); touched as used.
  mutable uint8_t* arena_ = nullptr;
  mutable size_t arenaBytes_ = 0;
  mutable size_t arenaUsed_ = 0;              // blocks handed out
  mutable std::vector<uint8_t*> freeBlocks_;  // handed out and forgotten since
  // The file's length on disk as this handle made it.
  uint64_t diskSize_ = 0;
  TMtiUnit* unit_ = nullptr;
  int journalFile_ = -1;
  journal::TWriteQueue held_;
};

bool FileExists(const std::string& path);

}  // namespace gl::mti
