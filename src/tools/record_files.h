// Record files of gltool's table commands, shared by the .mti and .edb tools:
// imports read them, dumps write them, in one of three formats that each
// read back what they write.
//
//   json  an array of objects, one per record, fields in column order:
//         [{"Title": "Abe", "Year": 1997, "Notes": null}, ...]
//   csv   a header row of field names, then one row per record (RFC 4180:
//         quoted cells hold commas, quotes doubled and line breaks). An empty
//         cell is null, a quoted empty cell ("") empty text.
//   text  "-- record N" before each record, then "Field: value" lines; in a
//         value "\\", "\n", "\r" and "\t" stand for a backslash, line feed,
//         carriage return and tab, "(null)" for null and "\(null)" for that
//         text itself.
//
// Values are as field_values.h describes. Files are UTF-8; a byte-order mark
// at the start is skipped.
#pragma once

#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dataset/dataset.h"

namespace gl::tool {

// A record file that cannot be read or parsed; the message names the file.
class ERecordFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class TRecordFormat { kJson, kCsv, kText };

// Text for one line: a backslash, line feed, carriage return and tab
// written as "\\", "\n", "\r" and "\t".
std::string EscapedLine(std::string_view text);

// The format named "json", "csv" or "text".
std::optional<TRecordFormat> RecordFormatNamed(const std::string& word);

// One record to import: field name -> value, both UTF-8, in the file's order.
using TImportRow = std::vector<std::pair<std::string, nlohmann::ordered_json>>;

// The whole content of `path` ("-": standard input). Raises ERecordFileError
// naming the file when it is missing, a folder or cannot be read.
std::string ReadInputFile(const std::string& path);

// The records of `path` ("-": standard input) in `format`, or, without one,
// the format of its extension (.json, .csv, .txt) or else of its content.
std::vector<TImportRow> ReadImportRows(const std::string& path, std::optional<TRecordFormat> format = std::nullopt);
// The same for text already read; `name` names it in messages.
std::vector<TImportRow> ParseImportRows(const std::string& name, std::string_view text,
                                        std::optional<TRecordFormat> format);

// Prints every record of `table` from its first, in its current order and
// through its filter, to `out`; returns how many.
size_t PrintRecords(TDataSet& table, TRecordFormat format, FILE* out = stdout);

}  // namespace gl::tool
