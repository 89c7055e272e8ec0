// Page cipher throughput against OpenSSL's AES-256-CBC on the same 4064-byte
// pages (the data area of a 4096-byte page).
//
// The engine creates one cipher per page, so the per-page figures include the
// key derivation (RIPEMD-256 of the 33-byte key string, key expansion, initial
// vector); "PreparedKey" starts each page's cipher from a key derived once.
// The OpenSSL peer runs in two forms: "KeyAndIv" re-initialises its context
// with key and IV for every page (the closest equivalent of a fresh cipher per
// page), "IvOnly" keeps the expanded key and resets only the IV (the
// equivalent of a prepared key). The OpenSSL cases run first; each engine case
// reports the counters "x_openssl_key_iv" and "x_openssl_iv_only": the peer's
// time per page divided by its own (above 1 = faster than OpenSSL).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "edb/crypto/rijndael_cipher.h"

namespace {

using gl::edb::TCipherPath;
using gl::edb::TRijndaelCipher;
using gl::edb::TRijndaelKey;

constexpr size_t kPageData = 4064;
constexpr int kPages = 64;  // a working set of 254 KiB, like a run of page reads

enum Direction { kEncode = 0, kDecode = 1 };
enum PeerInit { kKeyAndIv = 0, kIvOnly = 1 };

// Time per page of the peer, by direction and initialisation.
std::map<std::pair<Direction, PeerInit>, double>& PeerNanosPerPage() {
  static std::map<std::pair<Direction, PeerInit>, double> times;
  return times;
}

struct Pages {
  std::string keyString;
  std::vector<uint8_t> data;
  std::vector<uint8_t> out;
  Pages() : keyString(33, '\0'), data(kPageData * kPages), out(kPageData * kPages) {
    std::mt19937 rng(4064);
    for (size_t i = 0; i < 32; ++i) keyString[i] = static_cast<char>(rng());
    for (auto& b : data) b = static_cast<uint8_t>(rng());
  }
};

// Times the benchmark loop by wall clock so that engine and peer compare the
// same quantity.
class PageTimer {
 public:
  PageTimer() : start_(std::chrono::steady_clock::now()) {}
  double NanosPerPage(benchmark::State& state) const {
    auto ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start_).count();
    return state.iterations() == 0 ? 0 : ns / static_cast<double>(state.iterations());
  }

 private:
  std::chrono::steady_clock::time_point start_;
};

void SetBytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kPageData));
}

void FinishEngine(benchmark::State& state, const PageTimer& timer, Direction direction) {
  SetBytes(state);
  double ns = timer.NanosPerPage(state);
  if (ns <= 0) return;
  const std::pair<PeerInit, const char*> peers[] = {{kKeyAndIv, "x_openssl_key_iv"}, {kIvOnly, "x_openssl_iv_only"}};
  for (const auto& [init, name] : peers)
    if (auto it = PeerNanosPerPage().find({direction, init}); it != PeerNanosPerPage().end())
      state.counters[name] = it->second / ns;
}

bool SkipWithoutPath(benchmark::State& state, TCipherPath path) {
  if (path == TCipherPath::AesNi && !TRijndaelCipher::AesNiAvailable()) {
    state.SkipWithError("the processor has no AES instructions");
    return true;
  }
  return false;
}

void BM_OpenSSL_Aes256Cbc(benchmark::State& state, Direction direction, PeerInit init) {
  Pages pages;
  const uint8_t* key = reinterpret_cast<const uint8_t*>(pages.keyString.data());
  const uint8_t iv[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                          0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  const EVP_CIPHER* cipher = EVP_aes_256_cbc();
  if (EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key, iv, direction == kEncode ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1) {
    state.SkipWithError("OpenSSL failed");
    return;
  }
  const EVP_CIPHER* perPageCipher = init == kKeyAndIv ? cipher : nullptr;
  const uint8_t* perPageKey = init == kKeyAndIv ? key : nullptr;
  int page = 0;
  PageTimer timer;
  for (auto _ : state) {
    const uint8_t* in = pages.data.data() + page * kPageData;
    uint8_t* out = pages.out.data() + page * kPageData;
    int n = 0;
    bool ok = direction == kEncode
                  ? EVP_EncryptInit_ex(ctx.get(), perPageCipher, nullptr, perPageKey, iv) == 1 &&
                        EVP_EncryptUpdate(ctx.get(), out, &n, in, static_cast<int>(kPageData)) == 1
                  : EVP_DecryptInit_ex(ctx.get(), perPageCipher, nullptr, perPageKey, iv) == 1 &&
                        EVP_DecryptUpdate(ctx.get(), out, &n, in, static_cast<int>(kPageData)) == 1;
    if (!ok || n != static_cast<int>(kPageData)) {
      state.SkipWithError("OpenSSL failed");
      break;
    }
    benchmark::DoNotOptimize(out);
    page = (page + 1) % kPages;
  }
  SetBytes(state);
  PeerNanosPerPage()[{direction, init}] = timer.NanosPerPage(state);
}

// A fresh cipher from the key string for every page: what the engine does.
void BM_PageCipher_PerPageKeyString(benchmark::State& state, Direction direction, TCipherPath path) {
  if (SkipWithoutPath(state, path)) return;
  Pages pages;
  int page = 0;
  PageTimer timer;
  for (auto _ : state) {
    const uint8_t* in = pages.data.data() + page * kPageData;
    uint8_t* out = pages.out.data() + page * kPageData;
    TRijndaelCipher cipher(pages.keyString, path);
    if (direction == kEncode)
      cipher.EncodeBuffer(in, out, kPageData);
    else
      cipher.DecodeBuffer(in, out, kPageData);
    benchmark::DoNotOptimize(out);
    page = (page + 1) % kPages;
  }
  FinishEngine(state, timer, direction);
}

// A fresh cipher per page from a key derived once.
void BM_PageCipher_PreparedKey(benchmark::State& state, Direction direction, TCipherPath path) {
  if (SkipWithoutPath(state, path)) return;
  Pages pages;
  TRijndaelKey key(pages.keyString);
  int page = 0;
  PageTimer timer;
  for (auto _ : state) {
    const uint8_t* in = pages.data.data() + page * kPageData;
    uint8_t* out = pages.out.data() + page * kPageData;
    TRijndaelCipher cipher(key, path);
    if (direction == kEncode)
      cipher.EncodeBuffer(in, out, kPageData);
    else
      cipher.DecodeBuffer(in, out, kPageData);
    benchmark::DoNotOptimize(out);
    page = (page + 1) % kPages;
  }
  FinishEngine(state, timer, direction);
}

// The key derivation alone (RIPEMD-256 and expansion).
void BM_PageCipher_KeyDerivation(benchmark::State& state) {
  Pages pages;
  for (auto _ : state) {
    TRijndaelKey key(pages.keyString);
    benchmark::DoNotOptimize(&key);
  }
}

BENCHMARK_CAPTURE(BM_OpenSSL_Aes256Cbc, Encode/KeyAndIv, kEncode, kKeyAndIv);
BENCHMARK_CAPTURE(BM_OpenSSL_Aes256Cbc, Encode/IvOnly, kEncode, kIvOnly);
BENCHMARK_CAPTURE(BM_OpenSSL_Aes256Cbc, Decode/KeyAndIv, kDecode, kKeyAndIv);
BENCHMARK_CAPTURE(BM_OpenSSL_Aes256Cbc, Decode/IvOnly, kDecode, kIvOnly);
BENCHMARK_CAPTURE(BM_PageCipher_PerPageKeyString, Encode/AesNi, kEncode, TCipherPath::AesNi);
BENCHMARK_CAPTURE(BM_PageCipher_PreparedKey, Encode/AesNi, kEncode, TCipherPath::AesNi);
BENCHMARK_CAPTURE(BM_PageCipher_PerPageKeyString, Decode/AesNi, kDecode, TCipherPath::AesNi);
BENCHMARK_CAPTURE(BM_PageCipher_PreparedKey, Decode/AesNi, kDecode, TCipherPath::AesNi);
BENCHMARK_CAPTURE(BM_PageCipher_PerPageKeyString, Encode/Portable, kEncode, TCipherPath::Portable);
BENCHMARK_CAPTURE(BM_PageCipher_PreparedKey, Encode/Portable, kEncode, TCipherPath::Portable);
BENCHMARK_CAPTURE(BM_PageCipher_PerPageKeyString, Decode/Portable, kDecode, TCipherPath::Portable);
BENCHMARK_CAPTURE(BM_PageCipher_PreparedKey, Decode/Portable, kDecode, TCipherPath::Portable);
BENCHMARK(BM_PageCipher_KeyDerivation);

}  // namespace
