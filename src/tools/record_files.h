// Record files of gltool's table commands, shared by the .mti and .edb tools:
// imports read a JSON array of objects or a CSV file with a header row;
// dumps print an open cursor as JSON, CSV or text. Text in the files is
// UTF-8; the tables hold Windows-1252.
#pragma once

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "dataset/dataset.h"

namespace gl::tool {

// A record file that cannot be read or parsed; the message names the file.
class ERecordFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One record to import: field name -> value, both still UTF-8. An empty CSV
// cell is null.
using TImportRow = std::vector<std::pair<std::string, nlohmann::json>>;

std::vector<TImportRow> ReadImportRows(const std::string& path);

// Prints every record of `table` from its first in its current order;
// format is "json", "csv" or "text".
void PrintRecords(TDataSet& table, const std::string& format);

}  // namespace gl::tool
