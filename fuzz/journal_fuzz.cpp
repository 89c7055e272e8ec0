// Fuzz target for journals and super-journals found beside a unit: the input
// is planted as a journal (and a super-journal) beside a small container
// and a small .mti table, and recovery, the journal commands and read-only
// opens of both run on a file layer that ends the run on any step outside
// the unit's folder. Any such step, a crash or a hang is a finding.
//
// Input: byte 0 flags (bit 0: recover as if the files were moved, so that
// their identity is not compared; bit 1: the journal is the .mti table's,
// else the container's), bytes 1..4 the journal's length J (little-endian,
// cut to what is left), J bytes of journal, then the super-journal
// "gl-0123456789abcdef.super-journal" (none when empty).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "edb/container/container_fs.h"
#include "journal/journal.h"
#include "mti/mini_table.h"
#include "mti/table_create.h"
#include "support/confined_fs.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

Bytes ReadAll(const fs::path& p) {
  FILE* f = std::fopen(p.c_str(), "rb");
  Bytes out;
  if (!f) return out;
  uint8_t buf[65536];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.insert(out.end(), buf, buf + n);
  std::fclose(f);
  return out;
}

void WriteAll(const fs::path& p, const uint8_t* data, size_t n) {
  FILE* f = std::fopen(p.c_str(), "wb");
  if (!f) std::abort();
  if (n) std::fwrite(data, 1, n, f);
  std::fclose(f);
}

// The unit's folder of this process, removed at exit, and the files it
// starts every run with (written in place, so that they keep their inodes).
struct Scratch {
  fs::path root = fs::temp_directory_path() / ("gl-journal-fuzz-" + std::to_string(::getpid()));
  fs::path dir = root / "unit";
  std::map<std::string, Bytes> files;
  Scratch() {
    fs::create_directories(dir);
    fs::create_directories(root / "outside");
    {
      gl::edb::TContainerFileSystem cfs((dir / "c.edb").string(), gl::edb::kOpenModeCreate, false, "", 4096, 8);
      const Bytes x(9000, 'x');
      int h = cfs.FileOpen("x", gl::edb::kOpenModeCreate);
      cfs.FileWrite(h, x.data(), static_cast<int64_t>(x.size()));
      cfs.FileClose(h);
    }
    gl::mti::TTableSchema s;
    s.level = 40;
    s.memoBlockSize = 64;
    s.fields = {{"Titel", 'S', 41}, {"Text", 'M'}};
    s.indexes = {{"TITEL", {"Titel"}, true, false, true}};
    gl::mti::CreateTable((dir / "t.mti").string(), s);
    for (const auto& e : fs::directory_iterator(dir)) files[e.path().filename().string()] = ReadAll(e.path());
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  void Restore() {
    for (const auto& e : fs::directory_iterator(dir))
      if (!files.count(e.path().filename().string()) || !fs::is_regular_file(fs::symlink_status(e.path())))
        fs::remove_all(e.path());
    for (const auto& [name, bytes] : files) WriteAll(dir / name, bytes.data(), bytes.size());
  }
};

template <class F>
void Try(F&& f) {
  try {
    f();
  } catch (const std::exception&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Scratch scratch;
  if (size < 5) return 0;
  const bool filesMoved = data[0] & 1, mti = data[0] & 2;
  size_t j = static_cast<size_t>(data[1]) | static_cast<size_t>(data[2]) << 8 | static_cast<size_t>(data[3]) << 16 |
             static_cast<size_t>(data[4]) << 24;
  j = std::min(j, size - 5);
  scratch.Restore();
  const fs::path journal = scratch.dir / (mti ? "t.mti-journal" : "c.edb-journal");
  WriteAll(journal, data + 5, j);
  if (size - 5 - j > 0) WriteAll(scratch.dir / "gl-0123456789abcdef.super-journal", data + 5 + j, size - 5 - j);

  gl::test::TConfinedFs confined(scratch.dir.string(), [](const std::string& what) {
    std::fprintf(stderr, "journal fuzz: left the unit's folder: %s\n", what.c_str());
    std::abort();
  });
  gl::journal::TRecoveryOptions o;
  o.filesMoved = filesMoved;
  (void)gl::journal::InspectJournal(journal.string(), o);
  (void)gl::journal::DescribeJournal(journal.string());
  Try([&] { gl::journal::RecoverJournal(journal.string(), o); });
  Try([&] {
    gl::edb::TContainerFileSystem cfs((scratch.dir / "c.edb").string(), 0x40, false, "", 4096, 8);
    (void)cfs.FileOpen("x", 0x40);
  });
  Try([&] {
    gl::mti::TMiniTable t;
    t.SetTableName((scratch.dir / "t.mti").string());
    t.SetReadOnly(true);
    t.Open();
  });
  Try([&] { gl::journal::DiscardJournal(journal.string()); });
  return 0;
}
