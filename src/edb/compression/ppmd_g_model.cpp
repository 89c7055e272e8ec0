/*
 * Implements the context model of PPMd variant G and drives the range coder with it, one chunk at
 * a time. EncodeChunk and DecodeChunk each build a fresh SubAllocator arena and Model, and Encode
 * or Decode restarts the model before coding. For every byte the current context codes the symbol,
 * either as a binary context or as a multi-symbol one. When the symbol is absent, the coder
 * escapes down the Suffix links and codes in each lower context with the symbols already seen
 * masked out. AfterSymbol then updates the tree in the arena. The encoder and decoder make the
 * same updates in the same order, so both models stay identical. Impossible structure raises
 * PpmdError through Broken, and a failed allocation restarts the model.
 */
#include "edb/compression/ppmd_g_model.h"

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

namespace gl::edb::ppmd {
namespace {

// Starting escape weights of the 16 binary columns; RestartModel divides each by row + 2 to fill
// binSumm_.
constexpr uint16_t kInitBinEsc[16] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x5FFB, 0x5545, 0x63D1, 0x5D9D,
                                      0x64A1, 0x5ABC, 0x6632, 0x6051, 0x68F6, 0x549B, 0x6BCA, 0x3AB0};
// Indexed by bs >> 10 after a binary escape, which picks one of 16 entries for a bs below 2^14;
// the value becomes initEsc_, read when a binary context gains a second symbol in UpdateModel.
constexpr uint8_t kExpEscape[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};

struct SymbolTables {
  uint8_t ns2BSIndx[256];  // binary escape column by the suffix's symbol count - 1
  uint8_t ns2Indx[256];    // SEE row by the number of unmasked symbols - 1
};

// ns2BSIndx is always even (0 to 10 for counts 1 to 6, then 12, then 14), so adding prevSuccess_
// (0 or 1) gives a column from 0 to 15. ns2Indx rows reach 42 at n = 255, since 16 + 211 / 8 = 42,
// which matches the 43 rows of see2_.
constexpr SymbolTables MakeSymbolTables() {
  SymbolTables t{};
  for (int n = 0; n < 256; ++n) {
    t.ns2BSIndx[n] = static_cast<uint8_t>(n <= 5 ? 2 * n : n <= 49 ? 12 : 14);
    t.ns2Indx[n] = static_cast<uint8_t>(n <= 3    ? n
                                        : n <= 11 ? 4 + (n - 4) / 2
                                        : n <= 43 ? 8 + (n - 12) / 4
                                                  : 16 + (n - 44) / 8);
  }
  return t;
}

constexpr SymbolTables kTables = MakeSymbolTables();
static_assert(kTables.ns2Indx[255] == 42 && kTables.ns2BSIndx[5] == 10 && kTables.ns2BSIndx[49] == 12);

// Used for model states a valid payload cannot produce, so damaged input ends the chunk with
// PpmdError instead of reading wild offsets.
[[noreturn]] void Broken(const char* what) { throw PpmdError(std::string("PPMd model: ") + what); }

// Runs before the arena is allocated, so bad parameters cost no memory.
void CheckParameters(int maxOrder, uint32_t memoryMb) {
  if (maxOrder < kMinOrder || maxOrder > kMaxOrder) throw std::invalid_argument("PPMd: model order out of range");
  if (memoryMb < 1 || memoryMb > 256) throw std::invalid_argument("PPMd: memory size out of range");
}

}  // namespace

// base_ is read once, so every Ctx, StatsAt and Off conversion assumes the arena stays at the same
// address while the model lives.
Model::Model(int maxOrder, SubAllocator& allocator)
    : allocator_(allocator), base_(allocator.Base()), maxOrder_(maxOrder) {}

// Section 6: start (and restart) of the model.
void Model::RestartModel() {
  ClearMask();
  // Discards every context; any offset or pointer taken before this line is stale afterwards.
  allocator_.Reset();

  // Every symbol starts in the root with Freq 1, and SummFreq 257 leaves an escape weight of 1.
  // The 256 states fill 128 units at two states per unit. Suffix 0 makes the root the end of every
  // escape walk.
  Context* root = Ctx(allocator_.AllocContext());
  root->NumStats = 256;
  root->M.SummFreq = 257;
  root->M.Stats = allocator_.AllocUnits(256 / 2);
  root->Suffix = 0;
  State* s = StatsAt(root->M.Stats);
  for (int i = 0; i < 256; ++i) s[i] = State{static_cast<uint8_t>(i), 1, 0};

  prevSuccess_ = 0;
  orderFall_ = 1;

  // The chain of contexts for the string of zeros; its top is a placeholder.
  State* prevState = &s[0];
  // Builds one context per order above the root, each holding only symbol 0. Each is reached from
  // the state below through Successor and points back down through Suffix. The top one is a
  // NumStats 0 placeholder that becomes maxContext_. With maxOrder_ 5, orders 1 to 4 are binary,
  // order 5 is the placeholder, and coding starts in order 4.
  Context* prev = root;
  for (int order = 1; order <= maxOrder_; ++order) {
    const uint32_t offset = allocator_.AllocContext();
    Context* c = Ctx(offset);
    c->Suffix = Off(prev);
    prevState->Successor = offset;
    if (order < maxOrder_) {
      c->NumStats = 1;
      c->One = State{0, 1, 0};
      prevState = &c->One;
    } else {
      c->NumStats = 0;
      c->One = State{0, 0, 0};
      maxContext_ = c;
    }
    if (order == maxOrder_ - 1) minContext_ = medContext_ = c;
    prev = c;
  }

  // Rows are Freq - 1 (0 to 127). A larger row divides the column weight by more, so it starts
  // nearer kBinTotal and gives the single symbol a higher probability.
  for (int i = 0; i < 128; ++i) {
    for (int k = 0; k < 16; ++k) binSumm_[i][k] = static_cast<uint16_t>(kBinTotal - kInitBinEsc[k] / (i + 2));
  }
  for (int i = 0; i < 43; ++i) {
    // With Shift 3, Summ (4i + 10) << 3 makes the first Mean about 4i + 10; for row 0, Summ 80
    // gives 10.
    for (auto& cell : see2_[i]) cell = See2Context{static_cast<uint16_t>((4 * i + 10) << 3), 3, 3};
  }
  // Shift 7 makes Update a no-op, and MakeEscFreq2 returns this cell without calling Mean.
  dummySee2_ = See2Context{0, 7, 0};
  foundState_ = nullptr;
}

// A symbol is masked when its charMask_ byte equals escCount_. Bumping escCount_ lifts all masks
// at once, so the array only needs clearing when the uint8_t counter wraps to 0 (see AfterSymbol).
void Model::ClearMask() {
  std::memset(charMask_, 0, sizeof charMask_);
  escCount_ = 1;
}

// Returns a reference so the caller adapts the cell in place. The checks keep the column index
// inside 0 to 15 and the row index from going negative.
uint16_t& Model::BinSummFor(Context* ctx) {
  const State& rs = ctx->One;
  const Context* suffix = Ctx(ctx->Suffix);
  if (rs.Freq == 0 || suffix->NumStats == 0 || suffix->NumStats > 256) Broken("bad binary context");
  return binSumm_[rs.Freq - 1][prevSuccess_ + kTables.ns2BSIndx[suffix->NumStats - 1]];
}

// diff is the count of unmasked symbols. Column bit 0 is set when fewer remain than the suffix has
// beyond this context, bit 1 when SummFreq is below 11 per symbol, bit 2 when more symbols were
// masked than remain. Mean also takes its estimate off Summ; the caller gives it back on escape or
// calls Update on a hit.
See2Context* Model::MakeEscFreq2(Context* ctx, int diff, uint32_t* escFreq) {
  const int numStats = ctx->NumStats;
  if (diff <= 0 || diff > 256) Broken("bad masked context");
  // A 256-symbol context can only escape for the end marker, so its escape weight is fixed at 1.
  if (numStats == 256) {
    *escFreq = 1;
    return &dummySee2_;
  }
  const int suffixStats = Ctx(ctx->Suffix)->NumStats;
  const int column = (diff < suffixStats - numStats) + 2 * (ctx->M.SummFreq < 11 * numStats) +
                     4 * (numMasked_ > diff);
  See2Context* see = &see2_[kTables.ns2Indx[diff - 1]][column];
  *escFreq = see->Mean();
  return see;
}

// A binary context returns its One state without comparing symbols. Callers look in suffixes,
// which the model keeps holding every symbol of the contexts above them, so a miss means damage.
State* Model::FindState(Context* ctx, uint8_t symbol) {
  if (ctx->NumStats == 1) return &ctx->One;
  State* p = StatsAt(ctx->M.Stats);
  for (State* end = p + ctx->NumStats; p != end; ++p) {
    if (p->Symbol == symbol) return p;
  }
  Broken("symbol missing from a suffix context");
}

// ---- Coding in the three kinds of contexts (sections 8 and 9) ----

void Model::EncodeBinSymbol(RangeEncoder& coder, int symbol) {
  // Interval [0, bs) of 2^14 codes the single symbol and [bs, 2^14) the escape; the end marker -1
  // never matches. From bs 8192, a hit gives 8192 + 128 - 64 = 8256 and a miss gives 8192 - 64 =
  // 8128.
  State* rs = &minContext_->One;
  uint16_t& bs = BinSummFor(minContext_);
  if (rs->Symbol == symbol) {
    coder.EncodeBinary(0, bs);
    foundState_ = rs;
    rs->Freq = static_cast<uint8_t>(rs->Freq + (rs->Freq < 128));
    bs = static_cast<uint16_t>(bs + 128 - ((bs + 32) >> kIntervalBits));
    prevSuccess_ = 1;
  } else {
    coder.EncodeBinary(bs, kBinTotal);
    bs = static_cast<uint16_t>(bs - ((bs + 32) >> kIntervalBits));
    // Taken from bs after its downward step, so the encoder and decoder index the same entry.
    initEsc_ = kExpEscape[bs >> 10];
    numMasked_ = 1;
    // Masks the one symbol so the lower contexts leave it out.
    charMask_[rs->Symbol] = escCount_;
    prevSuccess_ = 0;
    foundState_ = nullptr;
  }
}

// Must mirror EncodeBinSymbol exactly; any difference in updates would desynchronise the models.
void Model::DecodeBinSymbol(RangeDecoder& coder) {
  State* rs = &minContext_->One;
  uint16_t& bs = BinSummFor(minContext_);
  if (coder.GetCountBinary() < bs) {
    coder.Decode(0, bs);
    foundState_ = rs;
    rs->Freq = static_cast<uint8_t>(rs->Freq + (rs->Freq < 128));
    bs = static_cast<uint16_t>(bs + 128 - ((bs + 32) >> kIntervalBits));
    prevSuccess_ = 1;
  } else {
    coder.Decode(bs, kBinTotal);
    bs = static_cast<uint16_t>(bs - ((bs + 32) >> kIntervalBits));
    initEsc_ = kExpEscape[bs >> 10];
    numMasked_ = 1;
    charMask_[rs->Symbol] = escCount_;
    prevSuccess_ = 0;
    foundState_ = nullptr;
  }
}

// A later state of the first context was found: +4, and a swap with its predecessor when
// it now has the greater frequency; only a swap can lead to a rescale.
void Model::Update1(Context* ctx, State* p) {
  p->Freq = static_cast<uint8_t>(p->Freq + 4);
  ctx->M.SummFreq = static_cast<uint16_t>(ctx->M.SummFreq + 4);
  // p is never the first state here (EncodeSymbol1 and DecodeSymbol1 handle that one), so p[-1]
  // exists.
  if (p[0].Freq > p[-1].Freq) {
    std::swap(p[0], p[-1]);
    foundState_ = --p;
    if (p->Freq > kMaxFreq) Rescale(ctx);
  } else {
    foundState_ = p;
  }
}

void Model::EncodeSymbol1(RangeEncoder& coder, int symbol) {
  Context* ctx = minContext_;
  State* p = StatsAt(ctx->M.Stats);
  const uint32_t summ = ctx->M.SummFreq;
  // States are kept roughly in descending frequency, so the first is tested alone. prevSuccess_ is
  // set when it holds over half of SummFreq.
  if (p->Symbol == symbol) {
    prevSuccess_ = 2u * p->Freq > summ;
    coder.Encode(0, p->Freq, summ);
    foundState_ = p;
    p->Freq = static_cast<uint8_t>(p->Freq + 4);
    ctx->M.SummFreq = static_cast<uint16_t>(summ + 4);
    if (p->Freq > kMaxFreq) Rescale(ctx);
    return;
  }
  prevSuccess_ = 0;
  // Cumulative frequencies in state order. With freqs 5 and 3 and SummFreq 10, the second symbol
  // is [5, 8) of 10 and the escape is [8, 10).
  uint32_t lo = p->Freq;
  State* const end = p + ctx->NumStats;
  for (++p; p != end; ++p) {
    if (p->Symbol == symbol) {
      coder.Encode(lo, lo + p->Freq, summ);
      Update1(ctx, p);
      return;
    }
    lo += p->Freq;
  }
  coder.Encode(lo, summ, summ);
  // On escape every symbol here is masked for the suffix walk; numMasked_ tells the walk which
  // contexts have nothing left.
  for (p = StatsAt(ctx->M.Stats); p != end; ++p) charMask_[p->Symbol] = escCount_;
  numMasked_ = ctx->NumStats;
  foundState_ = nullptr;
}

void Model::DecodeSymbol1(RangeDecoder& coder) {
  Context* ctx = minContext_;
  State* p = StatsAt(ctx->M.Stats);
  const uint32_t summ = ctx->M.SummFreq;
  // A count at or beyond the sum of the state freqs falls in the escape interval that ends at
  // summ.
  const uint32_t count = coder.GetCount(summ);
  uint32_t hi = p->Freq;
  if (count < hi) {
    prevSuccess_ = 2 * hi > summ;
    coder.Decode(0, hi);
    foundState_ = p;
    p->Freq = static_cast<uint8_t>(hi + 4);
    ctx->M.SummFreq = static_cast<uint16_t>(summ + 4);
    if (p->Freq > kMaxFreq) Rescale(ctx);
    return;
  }
  prevSuccess_ = 0;
  State* const end = p + ctx->NumStats;
  for (++p; p != end; ++p) {
    const uint32_t lo = hi;
    hi += p->Freq;
    if (count < hi) {
      coder.Decode(lo, hi);
      Update1(ctx, p);
      return;
    }
  }
  coder.Decode(hi, summ);
  for (p = StatsAt(ctx->M.Stats); p != end; ++p) charMask_[p->Symbol] = escCount_;
  numMasked_ = ctx->NumStats;
  foundState_ = nullptr;
}

// A state of a masked context was found: +4, no swap, rescale above MAX_FREQ; the masks
// of this symbol are lifted by the next mask generation.
void Model::Update2(Context* ctx, State* p) {
  foundState_ = p;
  p->Freq = static_cast<uint8_t>(p->Freq + 4);
  ctx->M.SummFreq = static_cast<uint16_t>(ctx->M.SummFreq + 4);
  if (p->Freq > kMaxFreq) Rescale(ctx);
  ++escCount_;
}

void Model::EncodeSymbol2(RangeEncoder& coder, int symbol) {
  Context* ctx = minContext_;
  const int numStats = ctx->NumStats;
  uint32_t escFreq;
  // The masked states are excluded from the total, and SEE supplies the escape weight instead of
  // SummFreq.
  See2Context* see = MakeEscFreq2(ctx, numStats - numMasked_, &escFreq);
  State* p = StatsAt(ctx->M.Stats);
  State* const end = p + numStats;
  State* found = nullptr;
  uint32_t lo = 0, total = 0;
  for (; p != end; ++p) {
    // With unmasked freqs 4 and 6 and escFreq 3, the second symbol codes as [4, 10) of 13 and the
    // escape as [10, 13).
    if (charMask_[p->Symbol] == escCount_) continue;
    if (p->Symbol == symbol) {
      found = p;
      lo = total;
    }
    total += p->Freq;
  }
  if (found) {
    coder.Encode(lo, lo + found->Freq, total + escFreq);
    see->Update();
    Update2(ctx, found);
    return;
  }
  coder.Encode(total, total + escFreq, total + escFreq);
  // Hands back to the cell what Mean removed, plus this context's weight, so its estimate adapts
  // upward.
  see->Summ = static_cast<uint16_t>(see->Summ + total + escFreq);
  for (p = StatsAt(ctx->M.Stats); p != end; ++p) charMask_[p->Symbol] = escCount_;
  numMasked_ = numStats;
  foundState_ = nullptr;
}

void Model::DecodeSymbol2(RangeDecoder& coder) {
  Context* ctx = minContext_;
  const int numStats = ctx->NumStats;
  uint32_t escFreq;
  See2Context* see = MakeEscFreq2(ctx, numStats - numMasked_, &escFreq);
  // Holds at most 256 pointers, one per symbol, so the search below need not test masks again.
  State* unmasked[256];
  int n = 0;
  uint32_t total = 0;
  State* p = StatsAt(ctx->M.Stats);
  State* const end = p + numStats;
  for (; p != end; ++p) {
    if (charMask_[p->Symbol] == escCount_) continue;
    unmasked[n++] = p;
    total += p->Freq;
  }
  const uint32_t scale = total + escFreq;
  const uint32_t count = coder.GetCount(scale);
  if (count < total) {
    uint32_t hi = 0;
    int k = 0;
    while ((hi += unmasked[k]->Freq) <= count) ++k;
    coder.Decode(hi - unmasked[k]->Freq, hi);
    see->Update();
    Update2(ctx, unmasked[k]);
    return;
  }
  coder.Decode(total, scale);
  see->Summ = static_cast<uint16_t>(see->Summ + scale);
  for (int k = 0; k < n; ++k) charMask_[unmasked[k]->Symbol] = escCount_;
  numMasked_ = numStats;
  foundState_ = nullptr;
}

// Section 9.3.
void Model::Rescale(Context* ctx) {
  const int oldNumStats = ctx->NumStats;
  State* const stats = StatsAt(ctx->M.Stats);
  // The found state moves to the front and gets +4 before halving, so it stays most probable.
  for (State* p = foundState_; p != stats; --p) std::swap(p[0], p[-1]);
  stats->Freq = static_cast<uint8_t>(stats->Freq + 4);
  ctx->M.SummFreq = static_cast<uint16_t>(ctx->M.SummFreq + 4);
  // Starts as SummFreq minus the old freq sum, which is the escape weight before halving.
  int escFreq = ctx->M.SummFreq - stats->Freq;
  // With orderFall_ nonzero, the adder keeps freq 1 at 1 ((1 + 1) >> 1); with 0, freq 1 halves to
  // 0 and the state is dropped below.
  const int adder = orderFall_ != 0;
  State* p = stats;
  p->Freq = static_cast<uint8_t>((p->Freq + adder) >> 1);
  int summ = p->Freq;
  for (int i = oldNumStats - 1; i > 0; --i) {
    ++p;
    escFreq -= p->Freq;
    p->Freq = static_cast<uint8_t>((p->Freq + adder) >> 1);
    summ += p->Freq;
    // An insertion step keeps the states in descending order after the rounding.
    if (p[0].Freq > p[-1].Freq) {
      const State moving = *p;
      State* q = p;
      do {
        q[0] = q[-1];
      } while (--q != stats && moving.Freq > q[-1].Freq);
      *q = moving;
    }
  }
  // p is the last state; sorting puts all zero freqs at the end, so counting back from it finds
  // them.
  if (p->Freq == 0) {
    int zeros = 0;
    do {
      ++zeros;
    } while ((--p)->Freq == 0);
    escFreq += zeros;
    ctx->NumStats = static_cast<uint16_t>(oldNumStats - zeros);
    // A single survivor turns the context binary: its freq and the escape weight halve together
    // until the escape weight is at most 1, and the state block goes back to the arena.
    if (ctx->NumStats == 1) {
      State single = *stats;
      do {
        single.Freq = static_cast<uint8_t>(single.Freq - (single.Freq >> 1));
        escFreq >>= 1;
      } while (escFreq > 1);
      allocator_.FreeUnits(ctx->M.Stats, (oldNumStats + 1) >> 1);
      ctx->One = single;
      foundState_ = &ctx->One;
      return;
    }
  }
  // Halves the escape weight rounding up, so escape weight 5 adds 3.
  ctx->M.SummFreq = static_cast<uint16_t>(summ + (escFreq - (escFreq >> 1)));
  const int n0 = (oldNumStats + 1) >> 1, n1 = (ctx->NumStats + 1) >> 1;
  if (n0 != n1) ctx->M.Stats = allocator_.ShrinkUnits(ctx->M.Stats, n0, n1);
  foundState_ = StatsAt(ctx->M.Stats);
}

// ---- Updating the model (section 10) ----

// Section 10.2: builds the contexts a placeholder stands for. mode 0: F needs a new
// context and the placeholder stays; mode 1: the placeholder becomes the new maximum-order
// context; mode 2: likewise, and the walk starts one context lower.
bool Model::CreateSuccessors(int mode, Context* c, State* f) {
  // upBranch is the placeholder that F points at. Suffix states still pointing at it need their
  // own new contexts, and the walk stops at the first one that already has a real successor, which
  // becomes base.
  const uint32_t upBranch = f->Successor;
  Context* up = Ctx(upBranch);
  const uint8_t symbol = f->Symbol;
  // Collects the states whose Successor will point at a new context, lowest order last.
  State* pending[kMaxOrder + 2];
  int count = 0;
  Context* base = nullptr;
  Context* p = c;
  if (mode == 0) {
    pending[count++] = f;
    if (!c->Suffix) base = c;
  } else if (mode == 2) {
    if (!c->Suffix) Broken("maximum-order context without suffix");
    p = Ctx(c->Suffix);
  }
  while (!base) {
    if (!p->Suffix) Broken("successor walk ran past the root");
    p = Ctx(p->Suffix);
    State* q = FindState(p, symbol);
    if (q->Successor != upBranch) {
      if (!q->Successor) Broken("successor walk found no context");
      base = Ctx(q->Successor);
      break;
    }
    if (count > kMaxOrder) Broken("successor walk too long");
    pending[count++] = q;
    if (!p->Suffix) base = p;
  }

  // U4 stored the following symbol and its successor in the placeholder's One state; every new
  // context starts binary with them.
  const uint8_t nextSymbol = up->One.Symbol;
  const uint32_t nextSuccessor = up->One.Successor;
  uint32_t freq;
  if (base->NumStats != 1) {
    if (base->NumStats == 0) Broken("placeholder as base context");
    const State* r = FindState(base, nextSymbol);
    // cf is the base state's freq above 1, and s0 is the rest of SummFreq less one per symbol. For
    // cf 3 and s0 10, 6 <= 10 and 15 > 10 give freq 2; for cf 10 and s0 4, freq is 1 + 31 / 8 = 4.
    const uint32_t cf = r->Freq - 1u;
    const uint32_t s0 = base->M.SummFreq - base->NumStats - cf;
    if (2 * cf <= s0) {
      freq = 1 + (5 * cf > s0);
    } else {
      freq = 1 + (2 * cf + 3 * s0 - 1) / (2 * s0);  // s0 > 0 here since 2 * cf > s0 >= 0
    }
  } else {
    freq = base->One.Freq;
  }
  up->One.Freq = static_cast<uint8_t>(freq);

  // Builds upward from base, each new context on top of the one before. A failed allocation
  // returns false and leaves partial links, which the caller's restart throws away.
  while (count > 0) {
    const uint32_t offset = allocator_.AllocContext();
    if (!offset) return false;
    Context* made = Ctx(offset);
    made->NumStats = 1;
    made->One = State{nextSymbol, static_cast<uint8_t>(freq), nextSuccessor};
    made->Suffix = Off(base);
    pending[--count]->Successor = offset;
    base = made;
  }
  // In modes 1 and 2 the placeholder itself becomes a binary context on top of the chain, with the
  // freq set above.
  if (mode != 0) {
    up->NumStats = 1;
    up->Suffix = Off(base);
  }
  return true;
}

// Returns false when an allocation failed; the caller then restarts the model.
bool Model::UpdateModel() {
  Context* const c = minContext_;
  State* const f = foundState_;
  const State fs = *f;

  // U1: reinforce the symbol in the suffix.
  if (fs.Freq < kMaxFreq / 4 && c->Suffix) {
    Context* d = Ctx(c->Suffix);
    if (d->NumStats != 1) {
      State* p = StatsAt(d->M.Stats);
      if (p->Symbol != fs.Symbol) {
        p = FindState(d, fs.Symbol);
        // p is not the first state here, so p[-1] exists; the swap keeps the suffix roughly
        // sorted.
        if (p[0].Freq >= p[-1].Freq) {
          std::swap(p[0], p[-1]);
          --p;
        }
      }
      if (p->Freq < 108) {
        p->Freq = static_cast<uint8_t>(p->Freq + 2);
        d->M.SummFreq = static_cast<uint16_t>(d->M.SummFreq + 2);
      }
    } else {
      State* p = &d->One;
      if (p->Freq < 32) ++p->Freq;
    }
  }

  // U2: at the maximum order.
  if (orderFall_ == 0) {
    // orderFall_ 0 means c is at the maximum order, so its found state must lead to a placeholder.
    if (!fs.Successor || Ctx(fs.Successor)->NumStats != 0) Broken("maximum order without placeholder");
    if (!CreateSuccessors(2, c, f)) return false;
    minContext_ = medContext_ = Ctx(fs.Successor);
    return true;
  }

  // U3: the successor of the new states.
  uint32_t successor;
  int mode;
  // When orderFall_ reaches 0, the new states reuse the existing successor (mode 1); otherwise
  // they share a fresh empty placeholder (mode 0).
  if (--orderFall_ == 0) {
    successor = fs.Successor;
    mode = 1;
    if (!successor) Broken("model order too low");
  } else {
    successor = allocator_.AllocContext();
    if (!successor) return false;
    Context* placeholder = Ctx(successor);
    placeholder->NumStats = 0;
    placeholder->One = State{0, 0, 0};
    placeholder->Suffix = 0;
    mode = 0;
  }

  // U4: record the text in the top placeholder.
  if (maxContext_->NumStats == 0) {
    maxContext_->One.Symbol = fs.Symbol;
    maxContext_->One.Successor = successor;
  }

  // U5: add the symbol to every context escaped from (skipped ones included).
  const uint32_t ns = c->NumStats;
  // s0 is c's weight beyond one per symbol and beyond the found state's extra freq, used to scale
  // the freq of the new symbol in each context.
  const uint32_t s0 = c->M.SummFreq - ns - (fs.Freq - 1u);
  for (Context* pc = medContext_; pc != c; pc = Ctx(pc->Suffix)) {
    const uint32_t k = pc->NumStats;
    if (k != 1) {
      if (k == 0 || k >= 256) Broken("bad context on the escape path");
      // An even count means the block's units are full at two states per unit, so it grows by one
      // unit before the new state.
      if ((k & 1) == 0) {
        const uint32_t moved = allocator_.ExpandUnits(pc->M.Stats, static_cast<int>(k >> 1));
        if (!moved) return false;
        pc->M.Stats = moved;
      }
      pc->M.SummFreq = static_cast<uint16_t>(pc->M.SummFreq + (2 * k < ns) +
                                             2 * ((4 * k <= ns) & (pc->M.SummFreq <= 8 * k)));
    } else {
      const uint32_t block = allocator_.AllocUnits(1);
      if (!block) return false;
      State* first = StatsAt(block);
      *first = pc->One;
      pc->M.Stats = block;
      // A binary context moves into a one-unit block; its freq doubles while below 30 and is
      // otherwise set to 120.
      first->Freq = static_cast<uint8_t>(first->Freq < kMaxFreq / 4 - 1 ? 2 * first->Freq : kMaxFreq - 4);
      pc->M.SummFreq = static_cast<uint16_t>(first->Freq + initEsc_ + (ns > 3));
    }
    // For fs.Freq 1, SummFreq 10 and s0 20: cf 32 and sf 30, 32 < 180, so the new freq is 1 + 1 +
    // 0 = 2 and SummFreq becomes 13.
    uint32_t cf = 2u * fs.Freq * (pc->M.SummFreq + 6u);
    const uint32_t sf = s0 + pc->M.SummFreq;
    if (cf < 6 * sf) {
      cf = 1 + (cf > sf) + (cf >= 4 * sf);
      pc->M.SummFreq = static_cast<uint16_t>(pc->M.SummFreq + 3);
    } else {
      cf = 4 + (cf >= 9 * sf) + (cf >= 12 * sf) + (cf >= 15 * sf);
      pc->M.SummFreq = static_cast<uint16_t>(pc->M.SummFreq + cf);
    }
    State* added = StatsAt(pc->M.Stats) + pc->NumStats;
    *added = State{fs.Symbol, static_cast<uint8_t>(cf), successor};
    ++pc->NumStats;
    // The escape path has to reach c before the root; a root here means the links are damaged.
    if (!pc->Suffix) Broken("escape path ran past the root");
  }

  // U6: move on.
  if (fs.Successor) {
    // f->Successor is read again, not fs, because mode 0 sets f's Successor inside
    // CreateSuccessors.
    if (Ctx(fs.Successor)->NumStats == 0 && !CreateSuccessors(mode, c, f)) return false;
    minContext_ = Ctx(f->Successor);
  } else {
    // With no successor yet, the model stays in c one order lower and points f at the new
    // placeholder.
    f->Successor = successor;
    ++orderFall_;
    minContext_ = c;
  }
  medContext_ = minContext_;
  maxContext_ = Ctx(successor);
  return true;
}

void Model::AfterSymbol(uint64_t position, ChunkInfo* info) {
  const uint32_t successor = foundState_->Successor;
  // At the maximum order with a real successor, the model only moves up and skips the update.
  if (orderFall_ == 0 && successor && Ctx(successor)->NumStats != 0) {
    minContext_ = medContext_ = Ctx(successor);
    return;
  }
  if (!UpdateModel()) {
    if (info) info->restartAfterByte.push_back(position);
    RestartModel();
  } else if (escCount_ == 0) {
    ClearMask();
  }
}

// ---- One chunk (sections 7 and 12) ----

void Model::Encode(const uint8_t* data, size_t size, RangeEncoder& coder, ChunkInfo* info) {
  RestartModel();
  for (size_t i = 0;; ++i) {
    // The loop runs size + 1 times; the end marker -1 matches no state, so it escapes out of every
    // context including the root.
    const int symbol = i < size ? data[i] : -1;  // -1: the end marker
    if (minContext_->NumStats != 1) {
      EncodeSymbol1(coder, symbol);
    } else {
      EncodeBinSymbol(coder, symbol);
    }
    while (!foundState_) {
      do {
        ++orderFall_;
        if (!minContext_->Suffix) {
          if (symbol >= 0) Broken("symbol not in the root");
          return;
        }
        minContext_ = Ctx(minContext_->Suffix);
      } while (minContext_->NumStats == numMasked_);
      EncodeSymbol2(coder, symbol);
    }
    AfterSymbol(i + 1, info);
  }
}

// Stops when an escape leaves the root, which is the end marker; the capacity is checked before
// each write, so longer output raises PpmdOutputFull.
size_t Model::Decode(RangeDecoder& coder, uint8_t* out, size_t capacity, ChunkInfo* info) {
  RestartModel();
  size_t produced = 0;
  for (;;) {
    if (minContext_->NumStats != 1) {
      DecodeSymbol1(coder);
    } else {
      DecodeBinSymbol(coder);
    }
    while (!foundState_) {
      do {
        ++orderFall_;
        if (!minContext_->Suffix) return produced;  // the end marker
        minContext_ = Ctx(minContext_->Suffix);
      } while (minContext_->NumStats == numMasked_);
      DecodeSymbol2(coder);
    }
    if (produced == capacity) throw PpmdOutputFull();
    out[produced++] = foundState_->Symbol;
    AfterSymbol(produced, info);
  }
}

// Each chunk gets its own arena and model, so no state passes between chunks. Written includes the
// four flush bytes.
size_t EncodeChunk(const uint8_t* data, size_t size, int maxOrder, uint32_t memoryMb, uint8_t* out,
                   size_t capacity, ChunkInfo* info) {
  CheckParameters(maxOrder, memoryMb);
  SubAllocator allocator(memoryMb);
  auto model = std::make_unique<Model>(maxOrder, allocator);
  RangeEncoder coder(out, capacity);
  model->Encode(data, size, coder, info);
  coder.Flush();
  return coder.Written();
}

size_t DecodeChunk(const uint8_t* payload, size_t size, int maxOrder, uint32_t memoryMb, uint8_t* out,
                   size_t capacity, ChunkInfo* info, size_t* consumed) {
  CheckParameters(maxOrder, memoryMb);
  SubAllocator allocator(memoryMb);
  auto model = std::make_unique<Model>(maxOrder, allocator);
  RangeDecoder coder(payload, size);
  const size_t produced = model->Decode(coder, out, capacity, info);
  // Consumed may be below size when bytes follow the coded stream.
  if (consumed) *consumed = coder.Consumed();
  return produced;
}

}  // namespace gl::edb::ppmd
