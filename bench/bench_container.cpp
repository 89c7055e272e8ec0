// Container throughput against a plain file on the same disk, in one run:
//  - one 64 MB user file written and read in 64 KB pieces, without and with
//    a container password, against the same bytes in a plain file;
//  - 10 000 small files created, then each opened by name, against the same
//    in a plain directory.
// Each benchmark times its peer in the same iteration and reports the ratio
// container time / plain time as "x_plain". Files live in $GL_BENCH_DIR or
// the system temporary directory.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "edb/container/container_fs.h"

namespace {

namespace fs = std::filesystem;
using gl::edb::kOpenModeCreate;
using gl::edb::TContainerFileSystem;
using Clock = std::chrono::steady_clock;

constexpr int64_t kFileSize = 64LL << 20;
constexpr int64_t kPiece = 64 << 10;

fs::path BenchDir() {
  const char* env = std::getenv("GL_BENCH_DIR");
  fs::path dir = (env && *env ? fs::path(env) : fs::temp_directory_path()) / "gl-bench-container";
  fs::create_directories(dir);
  return dir;
}

const std::vector<uint8_t>& Piece() {
  static std::vector<uint8_t> piece = [] {
    std::vector<uint8_t> v(kPiece);
    std::mt19937 rng(7);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
  }();
  return piece;
}

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

double PlainWrite(const fs::path& path) {
  auto t0 = Clock::now();
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  for (int64_t done = 0; done < kFileSize; done += kPiece)
    if (::write(fd, Piece().data(), kPiece) != kPiece) std::abort();
  ::fdatasync(fd);
  ::close(fd);
  return Seconds(t0, Clock::now());
}

double PlainRead(const fs::path& path) {
  std::vector<uint8_t> buf(kPiece);
  auto t0 = Clock::now();
  int fd = ::open(path.c_str(), O_RDONLY);
  for (int64_t done = 0; done < kFileSize; done += kPiece)
    if (::read(fd, buf.data(), kPiece) != kPiece) std::abort();
  ::close(fd);
  benchmark::DoNotOptimize(buf.data());
  return Seconds(t0, Clock::now());
}

double ContainerWrite(const fs::path& path, const std::string& password) {
  auto t0 = Clock::now();
  TContainerFileSystem cfs(path.string(), kOpenModeCreate, false, password, 4096, 8);
  int h = cfs.FileOpen("big.dat", kOpenModeCreate);
  for (int64_t done = 0; done < kFileSize; done += kPiece)
    if (cfs.FileWrite(h, Piece().data(), kPiece) != kPiece) std::abort();
  cfs.FileClose(h);
  cfs.Flush();
  return Seconds(t0, Clock::now());
}

double ContainerRead(const fs::path& path, const std::string& password) {
  std::vector<uint8_t> buf(kPiece);
  auto t0 = Clock::now();
  TContainerFileSystem cfs(path.string(), 0x40, false, password, 4096, 8);
  int h = cfs.FileOpen("big.dat", 0x40);
  for (int64_t done = 0; done < kFileSize; done += kPiece)
    if (cfs.FileRead(h, buf.data(), kPiece) != kPiece) std::abort();
  cfs.FileClose(h);
  benchmark::DoNotOptimize(buf.data());
  return Seconds(t0, Clock::now());
}

// Times the container's transfer against the plain file's in every run and
// reports the container's time with the mean ratio between the two.
template <typename Plain, typename Container>
void RunAgainstPlain(benchmark::State& state, Plain plainRun, Container containerRun) {
  double container = 0, plain = 0;
  for (auto _ : state) {
    double p = plainRun();
    double c = containerRun();
    state.SetIterationTime(c);
    container += c;
    plain += p;
  }
  container /= static_cast<double>(state.iterations());
  plain /= static_cast<double>(state.iterations());
  state.counters["x_plain"] = container / plain;
  state.counters["plain_ms"] = plain * 1000;
  state.SetBytesProcessed(state.iterations() * kFileSize);
}

void BM_Write64MB(benchmark::State& state) {
  const std::string password = state.range(0) ? "bench-password" : "";
  fs::path dir = BenchDir();
  RunAgainstPlain(
      state, [&] { return PlainWrite(dir / "plain.bin"); },
      [&] { return ContainerWrite(dir / "write.edb", password); });
}
BENCHMARK(BM_Write64MB)->ArgName("encrypted")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Read64MB(benchmark::State& state) {
  const std::string password = state.range(0) ? "bench-password" : "";
  fs::path dir = BenchDir();
  PlainWrite(dir / "plain.bin");
  ContainerWrite(dir / "read.edb", password);
  RunAgainstPlain(
      state, [&] { return PlainRead(dir / "plain.bin"); }, [&] { return ContainerRead(dir / "read.edb", password); });
}
BENCHMARK(BM_Read64MB)->ArgName("encrypted")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// 10 000 small files: create, then open each by name.
void BM_SmallFiles(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  fs::path dir = BenchDir();
  std::vector<std::string> names;
  for (int i = 0; i < n; ++i) names.push_back("table" + std::to_string((i * 7919) % n) + ".dat");
  double container = 0, plain = 0;
  for (auto _ : state) {
    fs::path plainDir = dir / "small";
    fs::remove_all(plainDir);
    fs::create_directories(plainDir);
    auto t0 = Clock::now();
    for (const auto& name : names) ::close(::open((plainDir / name).c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644));
    for (const auto& name : names) ::close(::open((plainDir / name).c_str(), O_RDWR));
    auto t1 = Clock::now();
    {
      TContainerFileSystem cfs((dir / "small.edb").string(), kOpenModeCreate, false, "", 4096, 8);
      for (const auto& name : names) cfs.FileCreate(name);
      for (const auto& name : names) {
        int h = cfs.FileOpen(name, 0x22);
        if (h < 0) std::abort();
        cfs.FileClose(h);
      }
      cfs.Flush();
    }
    auto t2 = Clock::now();
    plain += Seconds(t0, t1);
    container += Seconds(t1, t2);
    state.SetIterationTime(Seconds(t1, t2));
  }
  state.counters["x_plain"] = container / plain;
  state.counters["plain_ms"] = plain * 1000 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SmallFiles)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
