// Fuzz target for .mti tables: the input holds the five kinds of file of a
// table. It starts with five little-endian u32 lengths (structure file, data
// file, memo file, index page file, index directory file); the bytes follow in
// that order, each length cut to what is left, the last file taking the rest.
// Every index of the structure gets the same page and directory bytes. The
// table is checked, repaired into a copy, opened read-only and walked (every
// field and memo read, Locate on the first field), then opened for writing
// (compaction and packs at open), changed and closed. Any outcome but an
// engine or repair error is a finding.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "journal/journal.h"
#include "mti/engine.h"
#include "mti/mini_table.h"
#include "mti/table_check.h"
#include "mti/table_repair.h"

namespace {

namespace fs = std::filesystem;

void WriteFile(const fs::path& p, const uint8_t* data, size_t n) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(n));
}

void Walk(gl::mti::TMiniTable& t) {
  int steps = 0;
  for (t.First(); !t.Eof() && steps < 100000; t.Next(), ++steps)
    for (const auto& f : t.Fields()) (void)f->AsString();
  t.Last();
  t.Prior();
  (void)t.RecNo();
  if (t.RecordCount() > 0) t.SetRecNo(t.RecordCount() / 2 + 1);
  if (t.FieldCount() > 0) {
    std::string v = t.Fields()[0]->AsString();
    (void)t.Locate(t.Fields()[0]->FieldName(), v, gl::loCaseInsensitive | gl::loPartialKey);
  }
}

// The scratch folder of this process, removed at exit.
struct ScratchDir {
  fs::path path = fs::temp_directory_path() / ("gl-mti-fuzz-" + std::to_string(::getpid()));
  ScratchDir() { fs::create_directories(path); }
  ~ScratchDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const ScratchDir dir;
  const std::string table = (dir.path / "f.mti").string();
  size_t lens[5] = {0, 0, 0, 0, 0};
  size_t pos = 20;
  if (size < pos) return 0;
  for (int i = 0; i < 5; ++i)
    lens[i] = static_cast<size_t>(data[4 * i]) | static_cast<size_t>(data[4 * i + 1]) << 8 |
              static_cast<size_t>(data[4 * i + 2]) << 16 | static_cast<size_t>(data[4 * i + 3]) << 24;
  const uint8_t* part[5];
  for (int i = 0; i < 5; ++i) {
    size_t left = size - pos;
    if (i == 4 || lens[i] > left) lens[i] = left;
    part[i] = data + pos;
    pos += lens[i];
  }
  // A journal left by an earlier input would roll its bytes over these files.
  std::error_code ec;
  fs::remove(gl::journal::JournalPathFor(table), ec);
  WriteFile(table, part[0], lens[0]);
  WriteFile(gl::mti::CompanionPath(table, ".MTD"), part[1], lens[1]);
  WriteFile(gl::mti::CompanionPath(table, ".blb"), part[2], lens[2]);
  // As many index file pairs as the structure's header announces (1 to 26).
  int indexes = 1;
  if (lens[0] >= 328) {
    const uint8_t* h = part[0] + 324;
    int32_t x = static_cast<int32_t>(h[0] | h[1] << 8 | h[2] << 16 | static_cast<uint32_t>(h[3]) << 24);
    indexes = x < 1 ? 1 : x > 26 ? 26 : x;
  }
  for (int k = 0; k < indexes; ++k) {
    WriteFile(gl::mti::IndexPagePath(table, k), part[3], lens[3]);
    WriteFile(gl::mti::IndexDirPath(table, k), part[4], lens[4]);
  }
  (void)gl::mti::CheckTable(table);
  try {
    gl::mti::TRepairOptions o;
    o.out = (dir.path / "r.mti").string();
    gl::mti::RepairTable(table, o);
  } catch (const gl::mti::ERepairError&) {
  }
  for (const auto& e : fs::directory_iterator(dir.path))
    if (e.path().filename().string().rfind("r.", 0) == 0) fs::remove(e.path(), ec);
  try {
    gl::mti::TMiniTable t;
    t.SetTableName(table);
    t.SetReadOnly(true);
    t.Open();
    Walk(t);
  } catch (const std::exception&) {
  }
  try {
    gl::mti::TMiniTable t;
    t.SetTableName(table);
    t.Open();
    Walk(t);
    if (t.FieldCount() > 0) {
      try {
        t.Append();
        for (const auto& f : t.Fields())
          if (!f->ReadOnly()) f->SetAsString(f->DataType() == gl::TFieldType::ftString ? "fuzz" : "");
        t.Post();
      } catch (const std::exception&) {
        t.Cancel();
      }
      t.First();
      if (!t.Eof()) t.Delete();
    }
    t.Close();
  } catch (const std::exception&) {
  }
  return 0;
}
