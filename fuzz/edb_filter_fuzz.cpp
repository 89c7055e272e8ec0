// Compiles fuzzed filter text of the .edb dataset (TSearchParser) against a
// small table with a field of every kind and a few records, some values
// null, and evaluates it over the whole table and record by record. The
// first byte selects the filter options. Errors must surface as
// EDatabaseError, never as a crash, a hang or a wrong-sized result.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "dataset/errors.h"
#include "edb/tables/data_manager.h"
#include "edb/tables/search_parser.h"

using namespace gl;
using namespace gl::edb;

namespace {

TEdbDataManager& Table() {
  static TMemoryTableStore store;
  static TEdbDatasetInfo info;
  static TEdbDataManager* dm = [] {
    using enum TFieldType;
    {
      TEdbDataManager create(store, "t");
      create.CreateTable({{"Title", ftString, 20}, {"Wide", ftWideString, 20}, {"Num", ftInteger}, {"Small", ftSmallint},
                          {"Count", ftWord}, {"Big", ftLargeint}, {"Price", ftFloat}, {"Cost", ftCurrency},
                          {"Day", ftDate}, {"Clock", ftTime}, {"Stamp", ftDateTime}, {"Flag", ftBoolean},
                          {"Raw", ftBytes, 4}, {"Notes", ftMemo}},
                         {{"ByTitle", "Title", "", "", 0}}, 1000, /*autoIndexes=*/true, info);
    }
    auto* m = new TEdbDataManager(store, "t");
    if (m->ConnectDataset(&info) != TEdbOpenStatus::Ok) std::abort();
    const TRecordLayout& l = m->RecordLayout();
    const auto& f = m->Fields();
    std::vector<uint8_t> r(static_cast<size_t>(m->RecordSize()));
    for (int i = 0; i < 4; ++i) {
      m->InitRecord(r.data());
      if (i != 3) {
        SetStringField(r.data(), l, 0, f[0], i == 0 ? "Half-Life" : i == 1 ? "half" : "Zork");
        SetWideStringField(r.data(), l, 1, f[1], i == 0 ? u"\u6F22\u5B57" : u"wide");
        for (int32_t n : {2, 3, 4, 5}) SetIntField(r.data(), l, n, f[static_cast<size_t>(n)], i * 7 - 3);
        SetFloatField(r.data(), l, 6, f[6], 9.5 * i);
        SetFloatField(r.data(), l, 7, f[7], 1.25);
        SetIntField(r.data(), l, 8, f[8], 730000 + i);
        SetIntField(r.data(), l, 9, f[9], 3600000);
        SetFloatField(r.data(), l, 10, f[10], 6.3e10);
        SetIntField(r.data(), l, 11, f[11], i % 2);
      }
      m->edbInsertRecord(r.data(), 0);
      m->edbAddBLOBRecord();
      if (i < 2) {
        const std::string text = i ? "type iddqd twice" : "Cheat: IDDQD";
        m->WriteBLOBValue(ConstByteSpan(reinterpret_cast<const uint8_t*>(text.data()), text.size()), 13, i);
      }
    }
    return m;
  }();
  return *dm;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  TEdbDataManager& dm = Table();
  const TFilterOptions options = data[0] & 3;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  try {
    TSearchParser parser(dm, text, options);
    if (parser.Evaluate().size() != static_cast<size_t>(dm.RecordCount())) std::abort();
    std::vector<uint8_t> r(static_cast<size_t>(dm.RecordSize()));
    for (int32_t i = 0; i < dm.RecordCount(); ++i) {
      dm.ReadRecord(i, r.data());
      parser.Matches(r.data(), i);
    }
  } catch (const EDatabaseError&) {
  }
  return 0;
}
