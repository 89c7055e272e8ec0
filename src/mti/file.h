// TMtiFile: one open file of a table, positioned reads and writes.
//
// Short reads and failed writes are reported to the caller, which owns the
// structure and knows which error to raise. The structure file
// carries the writer exclusivity of a table as an advisory lock on the open
// file description (F_OFD_SETLK): exclusive for a writer, shared for a
// reader, so a second writer fails in this or any other process.
//
// A file may keep a read cache: blocks of kCacheBlock bytes read on first use,
// up to a byte budget; reads past the budget go to the file. Writes go through
// to the file and update the kept blocks, so every read returns what the file
// holds as long as only this handle changes it, which the table lock ensures.
//
// Between BeginBatch and EndBatch writes are collected and then issued as one
// write per run of touching bytes; the file ends up with the same bytes as
// when written one by one. A read, truncation or close issues them first.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace gl::mti {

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
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  bool Writable() const { return writable_; }
  const std::string& Path() const { return path_; }

  // Bytes actually read (less than requested at the end of the file or on error).
  size_t ReadAt(uint64_t offset, std::span<uint8_t> out) const;
  bool WriteAt(uint64_t offset, std::span<const uint8_t> data);
  uint64_t Size() const;
  // The length as this handle left it: measured at open, then followed
  // through its writes and truncations without asking the file.
  uint64_t KnownSize() const;
  bool Truncate(uint64_t size);
  // Starts the read cache of an open file (Open and Close end it).
  void EnableReadCache(size_t budget);
  // Batches nest; the outermost EndBatch issues the writes. False when one of
  // the writes issued since BeginBatch failed.
  void BeginBatch();
  bool EndBatch();

  // A hint that the bytes at offset are read soon: brings a kept block's
  // bytes towards the processor, reads nothing.
  void Prefetch(uint64_t offset) const;

  static constexpr size_t kCacheBlock = 4096;
  // Blocks from this one on (1 GB) are never kept.
  static constexpr uint64_t kMaxCachedBlocks = 1 << 18;

 private:
  size_t ReadDirect(uint64_t offset, std::span<uint8_t> out) const;
  // Const: the file's bytes are no part of this object's state.
  bool WriteDirect(uint64_t offset, std::span<const uint8_t> data) const;
  void Queue(uint64_t offset, std::span<const uint8_t> data);
  void IssuePending() const;
  // The file's bytes from k * kCacheBlock, fewer at the end of the file.
  struct TBlock {
    uint8_t* bytes = nullptr;  // kCacheBlock bytes in the arena; null: not kept
    size_t size = 0;
  };
  // Block k holding at least `need` bytes when the file has them; nullptr
  // when the block is not kept and the budget leaves no room for it.
  const TBlock* CachedBlock(uint64_t k, size_t need) const;
  void UpdateCache(uint64_t offset, std::span<const uint8_t> data) const;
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
  mutable uint64_t knownSize_ = 0;
  int batchDepth_ = 0;
  mutable bool batchFailed_ = false;
  // Collected writes by offset; no two touch.
  mutable std::map<uint64_t, std::vector<uint8_t>> pending_;
};

bool FileExists(const std::string& path);

}  // namespace gl::mti
