// One part file of a container: TCFSAbstractFile with its disk version
// (TCFSDiskFile) and its memory version (TCFSMemoryFile).
//
// Positions and sizes are 64-bit. Every operation the huge file makes seeks
// first, so the classes keep their own position instead of relying on the
// descriptor's.
//
// Every call on the disk goes through the file-system seam (journal/
// file_system.h). A part of a writable disk container is journalled: each
// change goes through the container's rollback journal (SetJournal), which
// saves the original bytes first; growth only reserves disk space
// (fallocate, keeping the length) until the held writes are written back,
// so that a full disk is found when the container grows, not when it is
// written.
//
// Sharing on Linux: the Windows share modes become advisory open-file-
// description locks over the whole file. An exclusive open takes a write lock
// (no other open may coexist), a shared open takes a read lock (coexists with
// other shared opens, not with an exclusive one). An exclusive read-only open
// can only take a read lock and so excludes writers but not readers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace gl::journal {
class TJournal;
}

namespace gl::edb {

class TCFSAbstractFile {
 public:
  TCFSAbstractFile(std::string name, bool readOnly, bool exclusive)
      : name_(std::move(name)), readOnly_(readOnly), exclusive_(exclusive) {}
  virtual ~TCFSAbstractFile() = default;
  TCFSAbstractFile(const TCFSAbstractFile&) = delete;
  TCFSAbstractFile& operator=(const TCFSAbstractFile&) = delete;

  const std::string& Name() const { return name_; }
  bool ReadOnly() const { return readOnly_; }
  bool Exclusive() const { return exclusive_; }

  // Create: make a new empty file (replacing an old one); else open an existing one.
  virtual void Open(bool create) = 0;
  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;
  virtual int64_t Read(void* buffer, int64_t count) = 0;
  // A count of 0 cuts the file at the current position.
  virtual int64_t Write(const void* buffer, int64_t count) = 0;
  // origin 0 from the start, 1 from the current position, 2 from the end.
  virtual int64_t Seek(int origin, int64_t offset) = 0;
  int64_t GetPosition() { return Seek(1, 0); }
  virtual int64_t GetSize() = 0;
  virtual void SetSize(int64_t size) = 0;
  virtual void Flush() = 0;

  void ReadBuffer(void* buffer, int64_t count);
  void WriteBuffer(const void* buffer, int64_t count);

 private:
  std::string name_;
  bool readOnly_;
  bool exclusive_;
};

class TCFSDiskFile : public TCFSAbstractFile {
 public:
  using TCFSAbstractFile::TCFSAbstractFile;
  ~TCFSDiskFile() override;

  void Open(bool create) override;
  void Close() override;
  bool IsOpen() const override { return fd_ >= 0; }
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int origin, int64_t offset) override;
  int64_t GetSize() override;
  void SetSize(int64_t size) override;
  // Writes the held bytes back; a journalled part leaves the sync to the
  // journal's commit, any other syncs now.
  void Flush() override;

  // Every change goes through this journal from now on (file: the part's
  // number in it).
  void SetJournal(std::shared_ptr<journal::TJournal> journal, int file);
  int JournalFile() const { return journalFile_; }
  int Descriptor() const { return fd_; }
  // Journals the originals of every held write (a commit does this for all
  // parts before one sync of the journal).
  void ProtectHeld();
  // Drops the held writes and closes without writing (after a rollback).
  void Discard();

 private:
  // Write-back cache of a few aligned blocks: the container writes a page
  // header and its data in two calls and often rewrites a page soon after
  // (zero fill, then data), so coalescing saves most system calls. Growth of
  // the file reaches the disk with the next write-back or Flush; holes left
  // by growth are known to be zeros and are not read back.
  struct Block {
    int64_t start = -1;   // file offset of the block
    int64_t valid = 0;    // bytes of the block that hold file content
    int64_t init = 0;     // bytes [0, init) of the buffer are set; the rest read as zeros
    int64_t dirtyLo = 0;  // dirty range within the block
    int64_t dirtyHi = 0;
    uint64_t lastUse = 0;
    std::vector<uint8_t> bytes;
  };
  static constexpr int64_t kBlockSize = 256 * 1024;
  static constexpr size_t kBlockCount = 8;

  Block* FindBlock(int64_t start);
  Block* LoadBlock(int64_t start);
  void WriteBack(Block& b);
  // Writes the held bytes back (no sync).
  void WriteBackAll();
  void DropBlocks();
  void CloseFd();

  int fd_ = -1;
  int64_t pos_ = 0;
  int64_t size_ = 0;      // logical size including unwritten cached bytes
  int64_t zeroFrom_ = 0;  // every byte on disk from here on is zero
  int64_t diskSize_ = 0;  // length of the file on disk (growth is deferred)
  uint64_t clock_ = 0;
  std::vector<Block> blocks_;
  Block* last_ = nullptr;  // the block of the latest access
  std::shared_ptr<journal::TJournal> journal_;
  int journalFile_ = -1;
  int64_t reservedTo_ = 0;  // disk space reserved up to here
};

// Shared byte budget of the memory parts of one in-memory container. Growth
// past the budget writes short, as a full disk would; tests and the fuzz
// target use it to reach the "disk full" paths.
struct TCFSMemoryBudget {
  int64_t capacity = -1;  // -1: unlimited
  int64_t used = 0;
};

class TCFSMemoryFile : public TCFSAbstractFile {
 public:
  TCFSMemoryFile(std::string name, bool readOnly, bool exclusive, std::shared_ptr<TCFSMemoryBudget> budget = nullptr)
      : TCFSAbstractFile(std::move(name), readOnly, exclusive), budget_(std::move(budget)) {}
  ~TCFSMemoryFile() override;

  void Open(bool create) override;
  void Close() override { open_ = false; }
  bool IsOpen() const override { return open_; }
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int origin, int64_t offset) override;
  int64_t GetSize() override { return static_cast<int64_t>(bytes_.size()); }
  void SetSize(int64_t size) override;
  void Flush() override {}

  std::vector<uint8_t>& Bytes() { return bytes_; }

 private:
  bool Resize(int64_t size);

  std::vector<uint8_t> bytes_;
  int64_t pos_ = 0;
  bool open_ = false;
  std::shared_ptr<TCFSMemoryBudget> budget_;
};

}  // namespace gl::edb
