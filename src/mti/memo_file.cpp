/*
 * Keeps memo values in fixed-size blocks. Each value is a doubly linked chain of blocks, and the
 * free blocks form one chain linked through their total field, with its head at byte 4 of block 0.
 * free_ mirrors that chain in ascending order and fileSize_ tracks the file length; allocating and
 * freeing update both the on-disk links and these members. Open must run first, and on a writable
 * file it leaves at least five blocks free. Allocation takes the lowest free offsets. On close,
 * Pack moves value blocks down into free slots, calls relink for each moved first block and
 * truncates the file. TBlobStream works only on an in-memory TBlob.
 */
#include "mti/memo_file.h"

#include <algorithm>
#include <cstring>

#include "mti/errors.h"
#include "mti/unit.h"

namespace gl::mti {
namespace {
// Open rejects any block size above this limit.
constexpr int32_t kMaxBlockSize = 1 << 20;

}  // namespace

TBlobBlockHeader DecodeBlobBlockHeader(ConstByteSpan b) {
  return {GetI32(b, 0), GetI32(b, 4), GetI32(b, 8), GetI32(b, 12), GetI32(b, 16), GetI32(b, 20)};
}

// The result is exactly 24 bytes; WriteBlock pads it to a full block.
std::vector<uint8_t> EncodeBlobBlockHeader(const TBlobBlockHeader& h) {
  std::vector<uint8_t> b(kBlobHeaderSize);
  PutI32(b, 0, h.next);
  PutI32(b, 4, h.prev);
  PutI32(b, 8, h.used);
  PutI32(b, 12, h.owner);
  PutI32(b, 16, h.total);
  PutI32(b, 20, h.field);
  return b;
}

void TBlobFile::Fail() const { throw EBlobError(kMsgBlobError); }

// Only whole blocks count. For example, fileSize_ 200 with B 64 gives 3 blocks, so the trailing 8
// bytes are ignored.
int64_t TBlobFile::Blocks() const { return static_cast<int64_t>(fileSize_ / static_cast<uint64_t>(blockSize_)); }

void TBlobFile::CheckOffset(int64_t off) const {
  // A valid offset is a non-zero multiple of B that lies inside the file. With B 64 and 3 blocks,
  // 64 and 128 pass, while 0, 100 and 192 fail.
  if (off < blockSize_ || off % blockSize_ != 0 || off / blockSize_ >= Blocks()) Fail();
}

TBlobBlockHeader TBlobFile::ReadHeader(int32_t off) {
  CheckOffset(off);
  std::vector<uint8_t> b(kBlobHeaderSize);
  if (file_.ReadAt(static_cast<uint64_t>(off), b) != b.size()) Fail();
  return DecodeBlobBlockHeader(b);
}

void TBlobFile::WriteBlock(int32_t off, const TBlobBlockHeader& h, const uint8_t* data, size_t n) {
  std::vector<uint8_t> b = EncodeBlobBlockHeader(h);
  // The block is zero-padded to full size, so bytes past the used count never keep earlier
  // contents.
  b.resize(static_cast<size_t>(blockSize_), 0);
  if (n) std::memcpy(b.data() + kBlobHeaderSize, data, n);
  if (!file_.WriteAt(static_cast<uint64_t>(off), b)) Fail();
  // fileSize_ grows when a write extends the file, as EnsureFree does.
  fileSize_ = std::max<uint64_t>(fileSize_, static_cast<uint64_t>(off) + b.size());
}

// Patches one 4-byte header field in place. Callers check the offset first, for example through
// ReadHeader.
void TBlobFile::WriteI32(int64_t off, int32_t v) {
  uint8_t b[4];
  PutI32(b, 0, v);
  if (!file_.WriteAt(static_cast<uint64_t>(off), b)) Fail();
}

void TBlobFile::Open(const std::string& path, bool writable, TMtiUnit* unit) {
  writable_ = writable;
  free_.clear();
  if (!file_.Open(path, writable ? TMtiFile::TMode::kReadWrite : TMtiFile::TMode::kRead)) Fail();
  if (unit) unit->Attach(file_);
  uint8_t b[8];
  fileSize_ = file_.Size();
  if (file_.ReadAt(0, b) != sizeof b) Fail();
  blockSize_ = GetI32(b, 0);
  // The block size must leave at least one data byte after the 24-byte header, be at most 1 MiB,
  // and the file must hold block 0.
  if (blockSize_ <= static_cast<int32_t>(kBlobHeaderSize) || blockSize_ > kMaxBlockSize ||
      file_.Size() < static_cast<uint64_t>(blockSize_))
    Fail();
  // The free chain: followed while the blocks are marked free; a longer chain
  // than ten blocks is accepted (a table left without a close), a loop is not.
  int32_t off = GetI32(b, 4);
  int64_t blocks = Blocks();
  while (off != -1) {
    TBlobBlockHeader h = ReadHeader(off);
    // A block not marked free (used >= 0) ends the walk, and the blocks after it are not counted
    // as free.
    if (h.used >= 0) break;
    // More chain entries than there are blocks can only come from a loop.
    if (static_cast<int64_t>(free_.size()) >= blocks) Fail();
    free_.push_back(off);
    // A free block links to the next free block through its total field, at offset 16.
    off = h.total;
  }
  std::vector<int32_t> sorted = free_;
  std::sort(sorted.begin(), sorted.end());
  // A repeated offset after sorting also means the chain loops back.
  if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) Fail();
  bool ordered = sorted == free_;
  free_ = std::move(sorted);
  if (writable_) {
    // The on-disk chain is rewritten only when it was not already in ascending order.
    if (!ordered) WriteFreeChain();
    if (static_cast<int32_t>(free_.size()) < kMinFreeBlocks) EnsureFree();
  }
}

void TBlobFile::WriteBack(const TRelink& relink) {
  // Packing happens only when more than ten blocks are free and the file is open for writing.
  if (file_.IsOpen() && writable_ && static_cast<int32_t>(free_.size()) > kMaxFreeBlocksAfterClose) Pack(relink);
}

void TBlobFile::Close() {
  file_.Close();
  free_.clear();
}

void TBlobFile::WriteFreeChain() {
  // Each free block gets an all -1 header whose total field points to the next free block. The
  // last free block ends the chain with -1.
  for (size_t i = 0; i < free_.size(); ++i) {
    TBlobBlockHeader h;
    h.total = i + 1 < free_.size() ? free_[i + 1] : -1;
    WriteBlock(free_[i], h, nullptr, 0);
  }
  WriteI32(4, free_.empty() ? -1 : free_.front());
}

void TBlobFile::EnsureFree() {
  // Each pass appends kMinFreeBlocks blocks at the end of the file. The new blocks are chained to
  // one another and hung after the last free block, or on the head when none is free. Example: B
  // 64, two blocks, no free block gives new blocks at 128 to 384 and head 128.
  while (static_cast<int32_t>(free_.size()) < kMinFreeBlocks) {
    int64_t first = Blocks() * blockSize_;
    // Block offsets are stored as i32, so the new blocks must stay within that range.
    if (first + int64_t{kMinFreeBlocks} * blockSize_ > INT32_MAX) Fail();
    for (int32_t i = 0; i < kMinFreeBlocks; ++i) {
      TBlobBlockHeader h;
      h.total = i + 1 < kMinFreeBlocks ? static_cast<int32_t>(first + (i + 1) * blockSize_) : -1;
      WriteBlock(static_cast<int32_t>(first + i * blockSize_), h, nullptr, 0);
    }
    if (free_.empty())
      WriteI32(4, static_cast<int32_t>(first));
    else
      WriteI32(int64_t{free_.back()} + 16, static_cast<int32_t>(first));
    for (int32_t i = 0; i < kMinFreeBlocks; ++i) free_.push_back(static_cast<int32_t>(first + i * blockSize_));
  }
}

std::vector<int32_t> TBlobFile::Chain(int32_t first) {
  std::vector<int32_t> out;
  int64_t blocks = Blocks();
  for (int32_t off = first; off != -1;) {
    if (static_cast<int64_t>(out.size()) >= blocks) Fail();  // a loop
    TBlobBlockHeader h = ReadHeader(off);
    // Every block of a value must hold between 1 and B - 24 data bytes.
    if (h.used < 1 || h.used > blockSize_ - static_cast<int32_t>(kBlobHeaderSize)) Fail();
    out.push_back(off);
    off = h.next;
  }
  return out;
}

std::string TBlobFile::Load(int32_t first, int32_t owner) {
  TBlobBlockHeader h = ReadHeader(first);
  // The first block must name the expected owner and carry a non-negative total.
  if (h.owner != owner || h.total < 0) Fail();
  const int32_t payload = blockSize_ - static_cast<int32_t>(kBlobHeaderSize);
  const int64_t blocks = Blocks();
  // A total larger than all blocks could hold is rejected before memory is reserved.
  if (h.total > blocks * payload) Fail();
  std::string out;
  out.reserve(static_cast<size_t>(h.total));
  std::vector<uint8_t> b(static_cast<size_t>(blockSize_));
  int64_t steps = 0;
  for (int32_t off = first; off != -1;) {
    if (++steps > blocks) Fail();  // a loop
    CheckOffset(off);
    if (file_.ReadAt(static_cast<uint64_t>(off), b) != b.size()) Fail();
    TBlobBlockHeader bh = DecodeBlobBlockHeader(b);
    // Each block must fit its used count, and the running length may not pass the total. The final
    // length must also equal the total.
    if (bh.used < 1 || bh.used > payload || static_cast<int64_t>(out.size()) + bh.used > h.total) Fail();
    out.append(reinterpret_cast<const char*>(b.data() + kBlobHeaderSize), static_cast<size_t>(bh.used));
    off = bh.next;
  }
  if (static_cast<int64_t>(out.size()) != h.total) Fail();
  return out;
}

// Each loop step takes the lowest free block. Its next link is free_[1], because EnsureFree only
// appends at the back, so free_[1] becomes the next head. Only the first block gets the owner.
// Example with B 64 (40-byte payload) and 50 bytes: 40 bytes go in the first block and 10 in the
// second.
int32_t TBlobFile::AllocateChain(const uint8_t* data, size_t n, int32_t total, int32_t owner, int32_t field,
                                 int32_t prev) {
  const size_t payload = static_cast<size_t>(blockSize_) - kBlobHeaderSize;
  int32_t first = -1;
  size_t done = 0;
  while (done < n) {
    EnsureFree();
    int32_t cur = free_[0];
    size_t used = std::min(payload, n - done);
    TBlobBlockHeader h;
    h.next = n - done > payload ? free_[1] : -1;
    h.prev = prev;
    h.used = static_cast<int32_t>(used);
    h.owner = first == -1 ? owner : -1;
    h.total = total;
    h.field = field;
    WriteBlock(cur, h, data + done, used);
    free_.erase(free_.begin());
    prev = cur;
    if (first == -1) first = cur;
    done += used;
  }
  // The on-disk head of the free chain is written once, after all blocks have been taken.
  WriteI32(4, free_.empty() ? -1 : free_.front());
  return first;
}

int32_t TBlobFile::Allocate(const std::string& data, int32_t owner, int32_t field) {
  // An empty value takes no blocks and gets 0, an offset no chain can start at.
  if (data.empty()) return 0;
  if (data.size() > INT32_MAX) Fail();
  return AllocateChain(reinterpret_cast<const uint8_t*>(data.data()), data.size(),
                       static_cast<int32_t>(data.size()), owner, field, -1);
}

void TBlobFile::Rewrite(int32_t first, const std::string& data, int32_t owner, int32_t field) {
  if (data.empty() || data.size() > INT32_MAX) Fail();
  // The old blocks are reused in order for the first min(old, needed) pieces. Extra data gets new
  // blocks, and surplus old blocks are freed. Example: B 64, 3 old blocks and 50 new bytes need 2
  // blocks, so old[2] is freed.
  std::vector<int32_t> old = Chain(first);
  const size_t payload = static_cast<size_t>(blockSize_) - kBlobHeaderSize;
  const size_t o = old.size();
  // m is the number of blocks the new data needs, rounded up.
  const size_t m = (data.size() + payload - 1) / payload;
  const size_t keep = std::min(o, m);
  const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
  const int32_t total = static_cast<int32_t>(data.size());
  int32_t tail = -1;
  if (m > o)
    tail = AllocateChain(bytes + o * payload, data.size() - o * payload, total, -1, field, old[o - 1]);
  for (size_t i = 0; i < keep; ++i) {
    size_t off = i * payload;
    TBlobBlockHeader h;
    h.next = i + 1 < keep ? old[i + 1] : tail;
    h.prev = i == 0 ? -1 : old[i - 1];
    h.used = static_cast<int32_t>(std::min(payload, data.size() - off));
    h.owner = i == 0 ? owner : -1;
    h.total = total;
    h.field = field;
    WriteBlock(old[i], h, bytes + off, static_cast<size_t>(h.used));
  }
  for (size_t i = keep; i < o; ++i) FreeBlock(old[i]);
  if (old[0] != first) Fail();
}

void TBlobFile::FreeBlock(int32_t off) {
  // Freeing a block that is already free fails.
  CheckOffset(off);
  auto it = std::lower_bound(free_.begin(), free_.end(), off);
  if (it != free_.end() && *it == off) Fail();
  // The block is inserted at its sorted place and linked between its neighbours. Example: with
  // free {128, 320}, freeing 192 gives 192 a total of 320 and sets 128's total field (at 144) to
  // 192.
  it = free_.insert(it, off);
  size_t idx = static_cast<size_t>(it - free_.begin());
  TBlobBlockHeader h;
  h.total = idx + 1 < free_.size() ? free_[idx + 1] : -1;
  WriteBlock(off, h, nullptr, 0);
  if (idx == 0)
    WriteI32(4, off);
  else
    WriteI32(int64_t{free_[idx - 1]} + 16, off);
}

void TBlobFile::FreeValue(int32_t first) {
  for (int32_t off : Chain(first)) FreeBlock(off);
}

void TBlobFile::SetOwner(int32_t first, int32_t owner) {
  // ReadHeader is called only to check the offset before the owner field at +12 is patched.
  ReadHeader(first);
  WriteI32(int64_t{first} + 12, owner);
}

void TBlobFile::Reset() {
  // The file is cut back to the header block alone, with an empty free chain.
  std::vector<uint8_t> hdr(static_cast<size_t>(blockSize_), 0);
  PutI32(hdr, 0, blockSize_);
  PutI32(hdr, 4, -1);
  if (!file_.WriteAt(0, hdr) || !file_.Truncate(static_cast<uint64_t>(blockSize_))) Fail();
  fileSize_ = static_cast<uint64_t>(blockSize_);
  free_.clear();
}

void TBlobFile::Pack(const TRelink& relink) {
  if (file_.Size() % static_cast<uint64_t>(blockSize_) != 0) Fail();
  const int64_t n = Blocks();
  std::vector<bool> isFree(static_cast<size_t>(n), false);
  // Blocks already in the free chain are marked free first.
  for (int32_t off : free_) isFree[static_cast<size_t>(off / blockSize_)] = true;
  for (int64_t k = 1; k < n; ++k) {
    if (isFree[k]) continue;
    TBlobBlockHeader h = ReadHeader(static_cast<int32_t>(k * blockSize_));
    // Blocks outside the chain whose headers look free are counted as free too.
    if (h.LooksFree()) isFree[k] = true;
  }
  free_.clear();
  for (int64_t k = 1; k < n; ++k)
    if (isFree[k]) free_.push_back(static_cast<int32_t>(k * blockSize_));
  // used is the number of value blocks, and end is the first block index past those plus five free
  // blocks. Example: 20 blocks with 12 free gives used 7 and end 13.
  const int64_t used = n - 1 - static_cast<int64_t>(free_.size());
  const int64_t end = used + 1 + kMinFreeBlocks;
  std::vector<uint8_t> b(static_cast<size_t>(blockSize_));
  for (int64_t k = end; k < n; ++k) {
    if (isFree[k]) continue;
    int32_t from = static_cast<int32_t>(k * blockSize_);
    // Every moved block must land in a lower free slot.
    if (free_.empty() || free_.front() >= from) Fail();
    int32_t to = free_.front();
    free_.erase(free_.begin());
    if (file_.ReadAt(static_cast<uint64_t>(from), b) != b.size()) Fail();
    if (!file_.WriteAt(static_cast<uint64_t>(to), b)) Fail();
    TBlobBlockHeader h = DecodeBlobBlockHeader(b);
    // The previous block's next link (offset 0) and the next block's prev link (offset +4) are
    // updated to the new place.
    if (h.prev != -1) {
      ReadHeader(h.prev);
      WriteI32(int64_t{h.prev}, to);
    }
    if (h.next != -1) {
      ReadHeader(h.next);
      WriteI32(int64_t{h.next} + 4, to);
    }
    // Only the first block of a value carries an owner, so the record's reference is updated
    // through relink.
    if (h.owner != -1) relink(h.owner, h.field, to);
  }
  std::vector<int32_t> remaining;
  for (int32_t off : free_)
    if (off / blockSize_ < end) remaining.push_back(off);
  free_ = std::move(remaining);
  if (end < n) {
    if (!file_.Truncate(static_cast<uint64_t>(end) * blockSize_)) Fail();
    fileSize_ = static_cast<uint64_t>(end) * blockSize_;
  }
  WriteFreeChain();
  // After packing, exactly five free blocks must remain.
  if (static_cast<int32_t>(free_.size()) != kMinFreeBlocks) Fail();
}

size_t TBlobStream::Read(void* out, size_t n) {
  // Reading at or past the end returns 0 bytes; otherwise at most the remaining bytes are copied.
  if (pos_ >= blob_.data.size()) return 0;
  n = std::min(n, blob_.data.size() - pos_);
  std::memcpy(out, blob_.data.data() + pos_, n);
  pos_ += n;
  return n;
}

void TBlobStream::Write(const void* data, size_t n) {
  // Writing past the end grows the data, and any gap left by an earlier seek is zero-filled.
  if (blob_.data.size() < pos_ + n) blob_.data.resize(pos_ + n);
  std::memcpy(blob_.data.data() + pos_, data, n);
  pos_ += n;
  blob_.state = TBlob::kChanged;
}

void TBlobStream::Truncate() {
  blob_.data.clear();
  pos_ = 0;
  blob_.state = TBlob::kChanged;
}

size_t TBlobStream::Seek(int64_t offset, int origin) {
  int64_t base = origin == 0 ? 0 : origin == 1 ? static_cast<int64_t>(pos_) : static_cast<int64_t>(blob_.data.size());
  int64_t p = base + offset;
  // A negative target position is clamped to 0. A position past the end is allowed.
  pos_ = p < 0 ? 0 : static_cast<size_t>(p);
  return pos_;
}

}  // namespace gl::mti
