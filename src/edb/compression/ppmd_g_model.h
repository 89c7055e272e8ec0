// PPMd variant G: the context model and the coding of one chunk
// (shared/notes/ppmd-g.md, sections 5 to 12).
//
// One chunk is one PPMd stream: a fresh model and a fresh coder, every input byte coded in
// turn, then the end marker (an escape out of every context down to and past the root)
// and the four flush bytes of the coder. The payload carries no header, length or
// checksum; order and memory come from outside (the chunk's parameter word).
//
// All model state lives in a Model object and its SubAllocator arena, so independent
// chunks can be coded in different threads at the same time.
//
// Records in the arena (12-byte units, byte offsets as links, 0 = none):
//
//   Context, 1 unit:
//   | Offset | Size | Multi-symbol (NumStats >= 2) | Binary (1) or placeholder (0)   |
//   |--------|------|------------------------------|---------------------------------|
//   | 0      | 2    | NumStats                     | NumStats                        |
//   | 2      | 2    | SummFreq                     | inside state: Symbol, Freq      |
//   | 4      | 4    | Stats (offset of the block)  | inside state: Successor         |
//   | 8      | 4    | Suffix                       | Suffix (placeholder: set later) |
//
//   State, 6 bytes (two per unit in a state block of ceil(NumStats / 2) units):
//   | 0 | 1 | Symbol | 1 | 1 | Freq | 2 | 4 | Successor |
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "edb/compression/ppmd_g_range_coder.h"
#include "edb/compression/ppmd_g_suballocator.h"

namespace gl::edb::ppmd {

inline constexpr int kMinOrder = 2;   // order 1 does not work in variant G (note 11.4)
inline constexpr int kMaxOrder = 16;

// What happened while coding a chunk (for tests and diagnostics).
struct ChunkInfo {
  // 1-based number of the input byte during whose model update each restart happened.
  std::vector<uint64_t> restartAfterByte;
};

// Codes data as one chunk payload into out[0, capacity). Returns the payload size.
// Raises PpmdError when the payload does not fit, std::bad_alloc when the arena cannot
// be allocated, std::invalid_argument for an order outside 2..16 or memory outside 1..256.
size_t EncodeChunk(const uint8_t* data, size_t size, int maxOrder, uint32_t memoryMb, uint8_t* out,
                   size_t capacity, ChunkInfo* info = nullptr);

// Decodes one chunk payload into out[0, capacity). Returns the decoded size and sets
// *consumed (when given) to the payload bytes the coder read. Raises PpmdError for
// damaged or truncated data, PpmdOutputFull for output beyond capacity.
size_t DecodeChunk(const uint8_t* payload, size_t size, int maxOrder, uint32_t memoryMb, uint8_t* out,
                   size_t capacity, ChunkInfo* info = nullptr, size_t* consumed = nullptr);

struct __attribute__((packed, aligned(2))) State {
  uint8_t Symbol;
  uint8_t Freq;
  uint32_t Successor;
};
static_assert(sizeof(State) == 6 && alignof(State) == 2);

struct Context {
  uint16_t NumStats;
  union {
    struct __attribute__((packed, aligned(2))) {
      uint16_t SummFreq;
      uint32_t Stats;
    } M;
    State One;
  };
  uint32_t Suffix;
};
static_assert(sizeof(Context) == kUnitSize);

// Secondary escape estimation cell of masked contexts.
struct See2Context {
  uint16_t Summ;
  uint8_t Shift;
  uint8_t Count;

  uint32_t Mean() {
    uint32_t r = static_cast<uint32_t>(Summ >> Shift);
    Summ = static_cast<uint16_t>(Summ - r);
    r &= 0x3FF;
    return r + (r == 0);
  }
  void Update() {
    if (Shift < 7 && --Count == 0) {
      Summ = static_cast<uint16_t>(Summ + Summ);
      Count = static_cast<uint8_t>(3 << Shift++);
    }
  }
};

class Model {
 public:
  Model(int maxOrder, SubAllocator& allocator);
  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;

  void Encode(const uint8_t* data, size_t size, RangeEncoder& coder, ChunkInfo* info);
  size_t Decode(RangeDecoder& coder, uint8_t* out, size_t capacity, ChunkInfo* info);

 private:
  static constexpr int kMaxFreq = 124;
  static constexpr int kIntervalBits = 7;  // binary adaptation: (bs + 32) >> 7

  Context* Ctx(uint32_t offset) const { return reinterpret_cast<Context*>(base_ + offset); }
  State* StatsAt(uint32_t offset) const { return reinterpret_cast<State*>(base_ + offset); }
  uint32_t Off(const void* p) const {
    return static_cast<uint32_t>(static_cast<const uint8_t*>(p) - base_);
  }

  void RestartModel();
  void ClearMask();
  uint16_t& BinSummFor(Context* ctx);
  See2Context* MakeEscFreq2(Context* ctx, int diff, uint32_t* escFreq);
  State* FindState(Context* ctx, uint8_t symbol);

  void EncodeBinSymbol(RangeEncoder& coder, int symbol);
  void EncodeSymbol1(RangeEncoder& coder, int symbol);
  void EncodeSymbol2(RangeEncoder& coder, int symbol);
  void DecodeBinSymbol(RangeDecoder& coder);
  void DecodeSymbol1(RangeDecoder& coder);
  void DecodeSymbol2(RangeDecoder& coder);

  void Update1(Context* ctx, State* p);
  void Update2(Context* ctx, State* p);
  void Rescale(Context* ctx);
  // The step after a symbol is known (7.1 steps 3 and 4); position is the 1-based byte.
  void AfterSymbol(uint64_t position, ChunkInfo* info);
  bool UpdateModel();
  bool CreateSuccessors(int mode, Context* c, State* f);

  SubAllocator& allocator_;
  uint8_t* base_;
  const int maxOrder_;

  Context* minContext_ = nullptr;
  Context* medContext_ = nullptr;
  Context* maxContext_ = nullptr;
  State* foundState_ = nullptr;
  int numMasked_ = 0;
  int initEsc_ = 0;
  int orderFall_ = 0;
  int prevSuccess_ = 0;
  uint8_t escCount_ = 1;
  uint8_t charMask_[256] = {};
  uint16_t binSumm_[128][16] = {};
  See2Context see2_[43][8] = {};
  See2Context dummySee2_ = {};
};

}  // namespace gl::edb::ppmd
