#include "tools/record_files.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "dataset/cp1252.h"

namespace gl::tool {
namespace {

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ERecordFileError(path + ": cannot be read");
  std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw ERecordFileError(path + ": cannot be read");
  return out;
}

// RFC 4180 cells: quoted cells may hold commas, quotes (doubled) and line ends.
std::vector<std::vector<std::string>> ParseCsv(const std::string& path, const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
  std::string cell;
  bool quoted = false, any = false;
  size_t line = 1;
  auto endRow = [&] {
    if (any || !cell.empty()) {
      row.push_back(cell);
      rows.push_back(row);
    }
    row.clear();
    cell.clear();
    any = false;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        cell += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        if (c == '\n') ++line;
        cell += c;
      }
    } else if (c == '"' && cell.empty()) {
      quoted = any = true;
    } else if (c == ',') {
      row.push_back(cell);
      cell.clear();
      any = true;
    } else if (c == '\n' || c == '\r') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      endRow();
      ++line;
    } else {
      cell += c;
      any = true;
    }
  }
  if (quoted) throw ERecordFileError(path + ": unterminated quote at line " + std::to_string(line));
  endRow();
  return rows;
}

nlohmann::ordered_json JsonValue(const TField& f) {
  const TVariant v = f.Value();
  if (v.IsNull()) return nullptr;
  switch (v.Type()) {
    case TVarType::Integer:
    case TVarType::Int64: return v.AsInt64();
    case TVarType::Float: return v.AsFloat();
    case TVarType::Boolean: return v.AsBoolean();
    case TVarType::Bytes: {
      static const char* hex = "0123456789abcdef";
      std::string s;
      for (uint8_t b : v.Get<std::vector<uint8_t>>()) s += {hex[b >> 4], hex[b & 15]};
      return s;
    }
    default: return Cp1252ToUtf8(f.AsString());
  }
}

std::string Plain(const nlohmann::ordered_json& v, const char* null) {
  return v.is_null() ? null : v.is_string() ? v.get<std::string>() : v.dump();
}

std::string CsvCell(const std::string& s) {
  if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
  std::string out = "\"";
  for (char c : s) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

}  // namespace

std::vector<TImportRow> ReadImportRows(const std::string& path) {
  const std::string text = ReadText(path);
  std::vector<TImportRow> rows;
  if (std::filesystem::path(path).extension() == ".csv") {
    const auto cells = ParseCsv(path, text);
    for (size_t r = 1; r < cells.size(); ++r) {
      if (cells[r].size() != cells[0].size())
        throw ERecordFileError(path + ": row " + std::to_string(r) + " has " + std::to_string(cells[r].size()) +
                               " values for " + std::to_string(cells[0].size()) + " columns");
      TImportRow row;
      for (size_t c = 0; c < cells[0].size(); ++c)
        row.emplace_back(cells[0][c], cells[r][c].empty() ? nlohmann::json() : nlohmann::json(cells[r][c]));
      rows.push_back(std::move(row));
    }
    return rows;
  }
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    throw ERecordFileError(path + ": not valid JSON: " + e.what());
  }
  if (!j.is_array()) throw ERecordFileError(path + ": records must be a JSON array of objects");
  for (size_t i = 0; i < j.size(); ++i) {
    if (!j[i].is_object()) throw ERecordFileError(path + ": record " + std::to_string(i + 1) + " is not an object");
    TImportRow row;
    for (auto it = j[i].begin(); it != j[i].end(); ++it) row.emplace_back(it.key(), it.value());
    rows.push_back(std::move(row));
  }
  return rows;
}

void PrintRecords(TDataSet& t, const std::string& format) {
  nlohmann::ordered_json all = nlohmann::ordered_json::array();
  if (format == "csv") {
    std::string line;
    for (const auto& f : t.Fields()) line += (line.empty() ? "" : ",") + CsvCell(Cp1252ToUtf8(f->FieldName()));
    std::printf("%s\n", line.c_str());
  }
  int n = 0;
  for (t.First(); !t.Eof(); t.Next()) {
    ++n;
    if (format == "json") {
      nlohmann::ordered_json rec = nlohmann::ordered_json::object();
      for (const auto& f : t.Fields()) rec[Cp1252ToUtf8(f->FieldName())] = JsonValue(*f);
      all.push_back(std::move(rec));
    } else if (format == "csv") {
      std::string line;
      for (size_t i = 0; i < t.Fields().size(); ++i)
        line += (i ? "," : "") + CsvCell(Plain(JsonValue(*t.Fields()[i]), ""));
      std::printf("%s\n", line.c_str());
    } else {
      std::printf("-- record %d\n", n);
      for (const auto& f : t.Fields())
        std::printf("%s: %s\n", Cp1252ToUtf8(f->FieldName()).c_str(), Plain(JsonValue(*f), "(null)").c_str());
    }
  }
  if (format == "json") std::printf("%s\n", all.dump(2).c_str());
}

}  // namespace gl::tool
