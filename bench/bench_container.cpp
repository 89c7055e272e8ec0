// Container throughput against a plain file on the same disk, in one run:
//  - one 64 MB user file written and read in 64 KB pieces, without and with
//    a container password, against the same bytes in a plain file (synced
//    once at its end);
//  - 10 000 small files created, then each opened by name, against the same
//    in a plain directory.
// Every container operation (a create, a write of a piece) commits, and
// syncs, by itself, as outside a table batch in the program. Each benchmark
// times its peer in the same iteration and reports the ratio container time
// / plain time as "x_plain", and the container's syncs per run. Files go
// into one folder under $GL_BENCH_DIR (by default inside the build tree); the
// program says which, on which file system.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "edb/container/container_fs.h"
#include "ratio_report.h"

namespace {

namespace fs = std::filesystem;
using gl::edb::kOpenModeCreate;
using gl::edb::TContainerFileSystem;
using Clock = std::chrono::steady_clock;

constexpr int64_t kFileSize = 64LL << 20;
constexpr int64_t kPiece = 64 << 10;

const gl::bench::TBenchDir& Dir() {
  static const gl::bench::TBenchDir dir("bench_container");
  return dir;
}

fs::path BenchDir() { return Dir().Path(); }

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
  gl::bench::TTimedSyncs syncs(state);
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

void Write64MB(benchmark::State& state, bool encrypted) {
  const std::string password = encrypted ? "bench-password" : "";
  fs::path dir = BenchDir();
  RunAgainstPlain(
      state, [&] { return PlainWrite(dir / "plain.bin"); },
      [&] { return ContainerWrite(dir / "write.edb", password); });
}

void Read64MB(benchmark::State& state, bool encrypted) {
  const std::string password = encrypted ? "bench-password" : "";
  fs::path dir = BenchDir();
  PlainWrite(dir / "plain.bin");
  ContainerWrite(dir / "read.edb", password);
  RunAgainstPlain(
      state, [&] { return PlainRead(dir / "plain.bin"); }, [&] { return ContainerRead(dir / "read.edb", password); });
}

// n small files: create, then open each by name.
void SmallFiles(benchmark::State& state, int n) {
  fs::path dir = BenchDir();
  std::vector<std::string> names;
  for (int i = 0; i < n; ++i) names.push_back("table" + std::to_string((i * 7919) % n) + ".dat");
  double container = 0, plain = 0;
  gl::bench::TTimedSyncs syncs(state);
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
void Register() {
  auto ms = [](benchmark::internal::Benchmark* b, int runs) {
    b->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(runs);
  };
  ms(benchmark::RegisterBenchmark("write_64mb/container", Write64MB, false), 3);
  ms(benchmark::RegisterBenchmark("write_64mb_encrypted/container", Write64MB, true), 3);
  ms(benchmark::RegisterBenchmark("read_64mb/container", Read64MB, false), 5);
  ms(benchmark::RegisterBenchmark("read_64mb_encrypted/container", Read64MB, true), 5);
  ms(benchmark::RegisterBenchmark("small_files_10000/container", SmallFiles, 10000), 2);
}

}  // namespace

int main(int argc, char** argv) {
  if (!gl::bench::StartProgram(&argc, argv)) return 1;
  Register();
  gl::bench::TRatioReporter reporter("bench_container", "container", {});
  if (!reporter.RunBenchmarks(Dir, nullptr)) return 1;
  reporter.WriteResults();
  benchmark::Shutdown();
  return 0;
}
