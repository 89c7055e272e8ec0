// The memo file (".blb"): TBlobFile, and the per-field value cache TBlob.
//
// Blocks of one size B (taken from the file), block k at byte k * B.
// Header block (block 0):
// | Offset | Size | Meaning                                             |
// |--------|------|-----------------------------------------------------|
// | 0      | 4    | i32 block size B                                    |
// | 4      | 4    | i32 offset of the first free block, -1 when none    |
// | 8      | B-8  | zero                                                |
// Every other block: a 24-byte header and B - 24 data bytes.
// | Offset | Block of a value                         | Free block           |
// |--------|------------------------------------------|----------------------|
// | 0      | next block of the value, -1 in the last  | -1                   |
// | 4      | previous block, -1 in the first          | -1                   |
// | 8      | data bytes used here (1 .. B-24)         | -1                   |
// | 12     | owning record in the first block, else -1| -1                   |
// | 16     | total length of the value                | next free block / -1 |
// | 20     | field number (0-based) in its record     | -1                   |
// | 24     | data, zero past the used count           | zero                 |
// A value of length L takes ceil(L / (B - 24)) blocks; the record keeps the
// offset of the first block. Free blocks form one chain in ascending offset
// order. Example (B = 64): a 50-byte value of record 3, field 2, at 64:
// 40 00 00 00 | 80 00 00 00 FF FF FF FF 28 00 00 00 03 00 00 00 32 00 00 00
// 02 00 00 00 + 40 data bytes, then block 128: FF FF FF FF 40 00 00 00 0A 00
// 00 00 FF FF FF FF 32 00 00 00 02 00 00 00 + 10 bytes and 30 zeros.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dataset/coding.h"
#include "mti/file.h"

namespace gl::mti {

class TMtiUnit;

inline constexpr size_t kBlobHeaderSize = 24;
inline constexpr int32_t kMinFreeBlocks = 5;
inline constexpr int32_t kMaxFreeBlocksAfterClose = 10;

struct TBlobBlockHeader {
  int32_t next = -1, prev = -1, used = -1, owner = -1, total = -1, field = -1;
  bool LooksFree() const { return next == -1 && prev == -1 && owner == -1; }
};
TBlobBlockHeader DecodeBlobBlockHeader(ConstByteSpan b);
std::vector<uint8_t> EncodeBlobBlockHeader(const TBlobBlockHeader& h);

class TBlobFile {
 public:
  // Rewrites the reference of `field` in record `record` to `offset`.
  using TRelink = std::function<void(int32_t record, int32_t field, int32_t offset)>;

  // Raises EBlobError on any inconsistency. A writable file joins the unit
  // before anything is written.
  void Open(const std::string& path, bool writable, TMtiUnit* unit = nullptr);
  // The writes of a close: packs when more than ten blocks are free
  // (writable only).
  void WriteBack(const TRelink& relink);
  // Releases the file; writes nothing.
  void Close();
  bool IsOpen() const { return file_.IsOpen(); }
  int32_t BlockSize() const { return blockSize_; }
  const std::vector<int32_t>& FreeBlocks() const { return free_; }

  std::string Load(int32_t first, int32_t owner);
  int32_t Allocate(const std::string& data, int32_t owner, int32_t field);
  void Rewrite(int32_t first, const std::string& data, int32_t owner, int32_t field);
  void FreeValue(int32_t first);
  void SetOwner(int32_t first, int32_t owner);
  void Reset();
  // File offsets of the blocks of a chain, validated and loop-checked.
  std::vector<int32_t> Chain(int32_t first);

 private:
  [[noreturn]] void Fail() const;
  int64_t Blocks() const;
  void CheckOffset(int64_t off) const;
  TBlobBlockHeader ReadHeader(int32_t off);
  void WriteBlock(int32_t off, const TBlobBlockHeader& h, const uint8_t* data, size_t n);
  void WriteI32(int64_t off, int32_t v);
  void EnsureFree();
  int32_t AllocateChain(const uint8_t* data, size_t n, int32_t total, int32_t owner, int32_t field, int32_t prev);
  void FreeBlock(int32_t off);
  void WriteFreeChain();
  void Pack(const TRelink& relink);

  TMtiFile file_;
  bool writable_ = false;
  int32_t blockSize_ = 0;
  uint64_t fileSize_ = 0;      // kept in step with every write and cut
  std::vector<int32_t> free_;  // ascending
};

// The cached value of one memo-type field of the current record.
struct TBlob {
  enum TState : int { kNotLoaded = 0, kLoaded = 1, kChanged = 2 };
  int field = 0;
  int32_t record = -1;
  std::string data;
  TState state = kNotLoaded;
};

// Stream access to a TBlob, positioned by the caller.
class TBlobStream {
 public:
  explicit TBlobStream(TBlob& blob) : blob_(blob) {}
  size_t Read(void* out, size_t n);
  void Write(const void* data, size_t n);
  void Truncate();
  size_t Seek(int64_t offset, int origin);  // origin 0 start, 1 current, 2 end
  size_t Size() const { return blob_.data.size(); }
  size_t Position() const { return pos_; }

 private:
  TBlob& blob_;
  size_t pos_ = 0;
};

}  // namespace gl::mti
