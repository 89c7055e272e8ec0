// Compression throughput.
//
// * Level 1: edbCompressBuffer against plain zlib compress2 (level 1) on the same buffers;
//   Zlib1Overhead times both back to back and reports overhead_ratio = edb / compress2.
// * Levels 2 and 3: PPMd variant G compression and decompression of ~1 MB of generated
//   Windows-1252 prose (CR LF lines), and of a small 4 KB memo, where the per-call model
//   start dominates.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "edb/compression/compression.h"

namespace {

using gl::edb::TCompressionLevel;
using Bytes = std::vector<uint8_t>;

// glibc hands the top of the heap back to the system whenever a freed block there
// exceeds 128 KB. zlib allocates ~270 KB of state per call, so depending on the heap
// layout left by earlier code, every call of whichever benchmark runs first pays for
// unmapping and faulting that memory in again (~3 ms instead of ~35 us for 4 KB). A
// fixed trim threshold gives every benchmark the same allocator behaviour.
const int kStableHeap = mallopt(M_TRIM_THRESHOLD, 64 << 20);

// Deterministic prose: sentences of common words with Windows-1252 letters and
// typographic signs, a paragraph break now and then.
Bytes Prose(size_t size) {
  static const char* const kWords[] = {
      "the", "of", "and", "to", "in", "is", "you", "that", "it", "he", "was", "for", "on", "are", "as", "with",
      "his", "they", "at", "be", "this", "have", "from", "or", "one", "had", "by", "word", "but", "not", "what",
      "all", "were", "we", "when", "your", "can", "said", "there", "use", "an", "each", "which", "she", "do",
      "how", "their", "if", "will", "up", "other", "about", "out", "many", "then", "them", "these", "so", "level",
      "cheat", "code", "password", "weapon", "enemy", "boss", "press", "hold", "button", "menu", "secret", "door",
      "key", "map", "unlock", "mode", "player", "health", "ammo", "armor", "invincible", "walkthrough", "chapter",
      "caf\xE9", "na\xEFve", "r\xF4le", "\xFC" "ber", "Stra\xDF" "e", "M\xFCnchen", "fa\xE7" "ade", "se\xF1or",
      "\x93" "God Mode\x94", "\x84Geheim\x93", "50\x80", "\xA9" "2003", "A\xAE", "\x85", "\x96", "\x97"};
  constexpr size_t kWordCount = sizeof kWords / sizeof *kWords;
  std::mt19937 rng(20231201);
  Bytes out;
  out.reserve(size + 64);
  bool capital = true;
  while (out.size() < size) {
    const std::string word = kWords[rng() % kWordCount];
    const size_t start = out.size();
    out.insert(out.end(), word.begin(), word.end());
    if (capital && out[start] >= 'a' && out[start] <= 'z') out[start] = static_cast<uint8_t>(out[start] - 32);
    capital = false;
    const unsigned r = rng() % 100;
    if (r < 8) {
      out.push_back('.');
      capital = true;
      if (r < 2) {
        out.insert(out.end(), {'\r', '\n', '\r', '\n'});
        continue;
      }
    } else if (r < 14) {
      out.push_back(',');
    }
    out.push_back(' ');
  }
  out.resize(size);
  return out;
}

const Bytes& ProseOf(size_t size) {
  static std::map<size_t, Bytes> cache;
  auto it = cache.find(size);
  if (it == cache.end()) it = cache.emplace(size, Prose(size)).first;
  return it->second;
}

constexpr size_t kLarge = 1 << 20;

size_t EdbCompress(const Bytes& in, TCompressionLevel level, Bytes& out) {
  size_t outSize = 0;
  if (!gl::edb::edbCompressBuffer(in.data(), in.size(), out, level, outSize)) return 0;
  return outSize;
}

size_t ZlibCompress2(const Bytes& in, Bytes& out) {
  uLongf size = compressBound(static_cast<uLong>(in.size()));
  out.resize(size);
  if (compress2(out.data(), &size, in.data(), static_cast<uLong>(in.size()), 1) != Z_OK) return 0;
  out.resize(size);
  return size;
}

void Report(benchmark::State& state, size_t inputBytes, size_t outputBytes) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * inputBytes));
  state.counters["ratio"] = static_cast<double>(outputBytes) / static_cast<double>(inputBytes);
}

// ---- Level 1 against compress2 ----

void BM_Zlib1_EdbCompressBuffer(benchmark::State& state) {
  const Bytes& in = ProseOf(static_cast<size_t>(state.range(0)));
  Bytes out;
  size_t produced = 0;
  for (auto _ : state) {
    produced = EdbCompress(in, TCompressionLevel::clFastest, out);
    benchmark::DoNotOptimize(out.data());
  }
  if (produced == 0) state.SkipWithError("edbCompressBuffer failed");
  Report(state, in.size(), produced);
}
BENCHMARK(BM_Zlib1_EdbCompressBuffer)->Arg(4 << 10)->Arg(64 << 10)->Arg(kLarge);

void BM_Zlib1_Compress2(benchmark::State& state) {
  const Bytes& in = ProseOf(static_cast<size_t>(state.range(0)));
  Bytes out;
  size_t produced = 0;
  for (auto _ : state) {
    produced = ZlibCompress2(in, out);
    benchmark::DoNotOptimize(out.data());
  }
  if (produced == 0) state.SkipWithError("compress2 failed");
  Report(state, in.size(), produced);
}
BENCHMARK(BM_Zlib1_Compress2)->Arg(4 << 10)->Arg(64 << 10)->Arg(kLarge);

// Both on the same buffer in every iteration, so machine noise hits them alike.
void BM_Zlib1_Overhead(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const Bytes& in = ProseOf(static_cast<size_t>(state.range(0)));
  Bytes a, b;
  Clock::duration edb{}, zlib{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    EdbCompress(in, TCompressionLevel::clFastest, a);
    const auto t1 = Clock::now();
    ZlibCompress2(in, b);
    const auto t2 = Clock::now();
    edb += t1 - t0;
    zlib += t2 - t1;
    benchmark::DoNotOptimize(a.data());
    benchmark::DoNotOptimize(b.data());
  }
  if (a != b) state.SkipWithError("edbCompressBuffer level 1 differs from compress2 level 1");
  state.counters["overhead_ratio"] = std::chrono::duration<double>(edb).count() / std::chrono::duration<double>(zlib).count();
}
BENCHMARK(BM_Zlib1_Overhead)->Arg(4 << 10)->Arg(64 << 10)->Arg(kLarge);

void BM_Zlib1_Decompress(benchmark::State& state) {
  const Bytes& in = ProseOf(static_cast<size_t>(state.range(0)));
  Bytes packed, out;
  EdbCompress(in, TCompressionLevel::clFastest, packed);
  bool ok = true;
  for (auto _ : state) {
    size_t size = in.size();
    ok &= gl::edb::edbDecompressBuffer(packed.data(), packed.size(), out, TCompressionLevel::clFastest, size);
    benchmark::DoNotOptimize(out.data());
  }
  if (!ok || out != in) state.SkipWithError("round trip failed");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}
BENCHMARK(BM_Zlib1_Decompress)->Arg(kLarge);

// ---- PPMd variant G, levels 2 and 3 ----

void BM_Ppmd_Compress(benchmark::State& state) {
  const auto level = static_cast<TCompressionLevel>(state.range(0));
  const Bytes& in = ProseOf(static_cast<size_t>(state.range(1)));
  Bytes out;
  size_t produced = 0;
  for (auto _ : state) {
    produced = EdbCompress(in, level, out);
    benchmark::DoNotOptimize(out.data());
  }
  if (produced == 0) state.SkipWithError("edbCompressBuffer failed");
  Report(state, in.size(), produced);
}
BENCHMARK(BM_Ppmd_Compress)
    ->ArgNames({"level", "bytes"})
    ->Args({2, kLarge})
    ->Args({3, kLarge})
    ->Args({2, 4 << 10})
    ->Args({3, 4 << 10})
    ->Unit(benchmark::kMillisecond);

void BM_Ppmd_Decompress(benchmark::State& state) {
  const auto level = static_cast<TCompressionLevel>(state.range(0));
  const Bytes& in = ProseOf(static_cast<size_t>(state.range(1)));
  Bytes packed, out;
  EdbCompress(in, level, packed);
  bool ok = true;
  for (auto _ : state) {
    size_t size = in.size();
    ok &= gl::edb::edbDecompressBuffer(packed.data(), packed.size(), out, level, size);
    benchmark::DoNotOptimize(out.data());
  }
  if (!ok || out != in) state.SkipWithError("round trip failed");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}
BENCHMARK(BM_Ppmd_Decompress)
    ->ArgNames({"level", "bytes"})
    ->Args({2, kLarge})
    ->Args({3, kLarge})
    ->Args({2, 4 << 10})
    ->Args({3, 4 << 10})
    ->Unit(benchmark::kMillisecond);

}  // namespace
