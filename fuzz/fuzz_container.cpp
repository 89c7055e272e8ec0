// Fuzz target: opens the input as a container held in a memory part file,
// lists every entry, reads every file and runs the consistency check. Damage
// must end in an exception or an error code, never in a crash, a hang or an
// unbounded allocation.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "edb/container/container_check.h"
#include "edb/container/container_fs.h"

namespace {

using namespace gl::edb;

constexpr int64_t kReadBudget = 64 << 20;  // bytes read per input, all files together

void Walk(TContainerFileSystem& cfs, const std::string& dir, int depth, int64_t& budget) {
  if (depth > 64) return;
  TSearchRec r;
  std::vector<std::string> subdirs, files;
  for (int rc = cfs.FindFirst(dir + "\\*", kAttrDirectory, r); rc == 0; rc = cfs.FindNext(r))
    ((r.Attr & kAttrDirectory) ? subdirs : files).push_back(dir + "\\" + r.Name);
  cfs.FindClose(r);
  std::vector<uint8_t> buf(1 << 16);
  for (const auto& f : files) {
    int h = cfs.FileOpen(f, 0x40, "fuzz");
    if (h < 0) continue;
    try {
      while (budget > 0) {
        int64_t n = cfs.FileRead(h, buf.data(), static_cast<int64_t>(buf.size()));
        if (n <= 0) break;
        budget -= n;
      }
    } catch (const std::exception&) {
    }
    cfs.FileClose(h);
  }
  for (const auto& d : subdirs) Walk(cfs, d, depth + 1, budget);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (8u << 20)) return 0;
  TContainerOptions options;
  options.pageFile.partLoader = [&](const std::string& path) -> std::optional<std::vector<uint8_t>> {
    if (path == "fuzz.edb") return std::vector<uint8_t>(data, data + size);
    return std::nullopt;
  };
  options.pageFile.budget = std::make_shared<TCFSMemoryBudget>();
  options.pageFile.budget->capacity = static_cast<int64_t>(size) + (1 << 20);
  try {
    TContainerFileSystem cfs("fuzz.edb", 0x40, true, "fuzz", 4096, 8, kAutomaticPartSize, options);
    int64_t budget = kReadBudget;
    Walk(cfs, "", 0, budget);
    CheckContainer(cfs);
  } catch (const std::exception&) {
  }
  return 0;
}
