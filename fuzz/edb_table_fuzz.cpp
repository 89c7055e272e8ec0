// Fuzz target for the .edb table files. The input holds the four files of a
// table "t", each as a little-endian uint32 length and that many bytes
// (".dat", ".idx", ".bif", ".bdf"; missing ones are absent). The table is
// opened, checked, and every record and BLOB value read, then repaired into
// a folder; any outcome but a status or an exception is a finding.
#include <cstdint>
#include <cstring>
#include <exception>
#include <vector>

#include <unistd.h>

#include <filesystem>

#include "edb/stores/plain_fs.h"
#include "edb/tables/data_manager.h"
#include "edb/tables/table_check.h"
#include "edb/tables/table_repair.h"

namespace {

class QuietNotifier : public gl::edb::TEdbUserNotifier {
 public:
  void ShowError(const std::string&) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace gl::edb;
  static QuietNotifier notifier;
  SetEdbUserNotifier(&notifier);
  TMemoryTableStore store;
  const char* exts[] = {".dat", ".idx", ".bif", ".bdf"};
  size_t pos = 0;
  for (const char* ext : exts) {
    if (size - pos < 4) break;
    uint32_t len = gl::GetU32(gl::ConstByteSpan(data + pos, 4), 0);
    pos += 4;
    len = static_cast<uint32_t>(std::min<size_t>(len, size - pos));
    store.Bytes(std::string("t") + ext).assign(data + pos, data + pos + len);
    pos += len;
  }
  try {
    TEdbDataManager dm(store, "t");
    TEdbDatasetInfo ds;
    ds.Password = "fuzz";
    if (dm.ConnectDataset(&ds) != TEdbOpenStatus::Ok) return 0;
    edbCheckTable(dm);
    std::vector<uint8_t> rec(static_cast<size_t>(dm.RecordSize())), value;
    for (int32_t r = 0; r < dm.RecordCount(); ++r) {
      try {
        dm.ReadRecord(r, rec.data());
        for (int32_t f = 0; f < static_cast<int32_t>(dm.Fields().size()); ++f)
          if (dm.BLOBOrdinal(f) >= 0) dm.ReadBLOBValue(&value, f, r);
      } catch (const std::exception&) {
      }
    }
    dm.DisconnectDataset(&ds);
  } catch (const std::exception&) {
  }
  // The same files repaired into a folder of their own, removed after.
  static const std::filesystem::path out =
      std::filesystem::temp_directory_path() / ("gl-edb-fuzz-" + std::to_string(::getpid()));
  try {
    TMemoryPlainFileSystem memory("fuzz");
    for (const char* ext : exts) {
      const auto& bytes = store.Bytes(std::string("t") + ext);
      TAbstractFile* f = memory.OpenFile(std::string("t") + ext, true, false, false);
      if (!bytes.empty()) f->WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    }
    TEdbRepairOptions o;
    o.password = "fuzz";
    o.outFolder = out.string();
    edbRepairTable(memory, "t", o);
  } catch (const std::exception&) {
  }
  std::error_code ec;
  std::filesystem::remove_all(out, ec);
  return 0;
}
