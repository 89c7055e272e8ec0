// Compiles fuzzed filter text against a small record of every field type and
// evaluates it: errors must surface as EDatabaseError, never as a crash.
#include <cstddef>
#include <cstdint>
#include <string>

#include "dataset/memory_dataset.h"
#include "mti/expr_filter.h"

using namespace gl;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Built once, on the first call, and shared by every later input; it is never deleted. The
  // single row leaves Neu and Text unset.
  static test::MemoryDataset* ds = [] {
    auto* d = new test::MemoryDataset({{.name = "Titel", .type = TFieldType::ftString, .size = 40},
                                       {.name = "Nr", .type = TFieldType::ftInteger},
                                       {.name = "Preis", .type = TFieldType::ftFloat},
                                       {.name = "Datum", .type = TFieldType::ftDateTime},
                                       {.name = "Neu", .type = TFieldType::ftBoolean},
                                       {.name = "Text", .type = TFieldType::ftMemo}});
    d->Open();
    d->Append();
    d->FieldByName("Titel").SetAsString("Half-Life");
    d->FieldByName("Nr").SetAsInteger(7);
    d->FieldByName("Preis").SetAsFloat(9.5);
    d->FieldByName("Datum").SetAsString("2023-12-01");
    d->Post();
    return d;
  }();
  if (size < 1) return 0;
  // The low two bits of the first byte choose the options, 0 to 3, and the remaining bytes are the
  // filter text. A one-byte input gives empty text.
  const TFilterOptions options = data[0] & 3;
  std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  try {
    // Only EDatabaseError is caught, so an exception of any other type escapes to the fuzzer as a
    // finding.
    mti::TExprFilter filter(text, *ds, options);
    filter.Accept();
  } catch (const EDatabaseError&) {
  }
  return 0;
}
