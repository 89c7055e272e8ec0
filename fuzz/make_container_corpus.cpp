// Writes the seed corpus of fuzz_container: small containers of every kind
// the fuzz target should start from. Run: make_container_corpus <dir>.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "edb/container/container_fs.h"

using namespace gl::edb;

namespace {

// Produces deterministic bytes, each value being seed + 31*i + i/128 cut to 8 bits. For example,
// seed 9 gives 9, 40, 71 for i = 0..2, and at i = 128 gives (9 + 3968 + 1) mod 256 = 138.
std::vector<uint8_t> Fill(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 31 + (i >> 7));
  return v;
}

// Creates the file, with the file's own password when one is given, and fills it with size bytes
// seeded by the name's length. "items.dat" therefore gets seed 9.
void Put(TContainerFileSystem& cfs, const std::string& name, size_t size, const std::string& password = {}) {
  int h = cfs.FileOpen(name, kOpenModeCreate, password);
  auto data = Fill(size, static_cast<uint8_t>(name.size()));
  cfs.FileWrite(h, data.data(), static_cast<int64_t>(data.size()));
  cfs.FileClose(h);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_container_corpus <dir>\n");
    return 2;
  }
  namespace fs = std::filesystem;
  fs::path dir = argv[1];
  fs::create_directories(dir);
  // The inner block ends the container object's lifetime before make returns, so the file on disk
  // is complete before the next step touches it. fill is a plain function pointer, so only
  // captureless lambdas can be passed.
  auto make = [&](const std::string& name, int32_t pageSize, int32_t extent, const std::string& password,
                  void (*fill)(TContainerFileSystem&)) {
    std::string path = (dir / name).string();
    {
      TContainerFileSystem cfs(path, kOpenModeCreate, false, password, pageSize, extent, 1 << 30);
      fill(cfs);
    }
  };
  make("empty-compact.edb", 544, 2, "", [](TContainerFileSystem&) {});
  make("files-compact.edb", 544, 2, "", [](TContainerFileSystem& cfs) {
    Put(cfs, "items.dat", 700);
    Put(cfs, "items.idx", 40);
    Put(cfs, "gone.bif", 1200);
    // gone.bif is written and then deleted, so this seed has already gone through a delete.
    cfs.DeleteFile("gone.bif");
    cfs.ForceDirectories("sub\\deeper");
    Put(cfs, "sub\\deeper\\memo.bdf", 90);
  });
  // One file of 129 * 512 + 3 = 66051 bytes.
  make("two-maps-compact.edb", 544, 2, "", [](TContainerFileSystem& cfs) { Put(cfs, "big.dat", 129 * 512 + 3); });
  // The container is created with password "fuzz"; plain.dat is opened without its own password,
  // own.dat with one.
  make("encrypted-compact.edb", 544, 2, "fuzz", [](TContainerFileSystem& cfs) {
    Put(cfs, "plain.dat", 600);
    Put(cfs, "own.dat", 300, "fuzz");
  });
  // The only seed with page size 4096 and extent 8; the others use 544 and 2.
  make("one-file-normal.edb", 4096, 8, "", [](TContainerFileSystem& cfs) { Put(cfs, "t.dat", 5000); });
  // The same container behind 1 000 foreign bytes.
  std::ifstream in(dir / "files-compact.edb", std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::ofstream out(dir / "prefixed-compact.edb", std::ios::binary);
  std::vector<char> prefix(1000, 'x');
  out.write(prefix.data(), static_cast<std::streamsize>(prefix.size()));
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return 0;
}
