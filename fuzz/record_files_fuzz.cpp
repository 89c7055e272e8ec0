// Reads fuzzed record files as gltool's import does: the first byte selects
// the format (JSON, CSV, text, or recognised from the content), the rest is
// the file. Every value is then converted for a field of each kind. Errors
// must surface as ERecordFileError or a conversion error text, never as a
// crash, a hang or an exception of another kind.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "dataset/memory_dataset.h"
#include "tools/field_values.h"
#include "tools/record_files.h"

using namespace gl;
using namespace gl::tool;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static test::MemoryDataset* ds = [] {
    using enum TFieldType;
    auto* d = new test::MemoryDataset({{.name = "Text", .type = ftString, .size = 20},
                                       {.name = "Wide", .type = ftWideString, .size = 20},
                                       {.name = "Num", .type = ftInteger},
                                       {.name = "Small", .type = ftSmallint},
                                       {.name = "Big", .type = ftLargeint},
                                       {.name = "Price", .type = ftFloat},
                                       {.name = "Stamp", .type = ftDateTime},
                                       {.name = "Flag", .type = ftBoolean},
                                       {.name = "Data", .type = ftBlob},
                                       {.name = "Raw", .type = ftBytes, .size = 4},
                                       {.name = "Notes", .type = ftMemo}});
    d->Open();
    return d;
  }();
  if (size < 1) return 0;
  const std::optional<TRecordFormat> formats[] = {std::nullopt, TRecordFormat::kJson, TRecordFormat::kCsv,
                                                  TRecordFormat::kText};
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  try {
    for (const auto& row : ParseImportRows("fuzz", text, formats[data[0] & 3])) {
      for (const auto& [name, value] : row) {
        for (const auto& field : ds->Fields()) {
          TVariant out;
          std::string error;
          ValueForField(*field, value, out, error);
        }
      }
    }
  } catch (const ERecordFileError&) {
  }
  return 0;
}
