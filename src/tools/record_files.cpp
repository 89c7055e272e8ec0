/*
 * Reads record files into rows of field name and JSON value, and writes a table's records in the
 * same three formats. ParseImportRows is the single entry point for reading. It drops a byte-order
 * mark, rejects text that is not UTF-8, and then chooses JSON, CSV or text parsing from the given
 * format, the name's extension, or the content itself. PrintRecords walks the table from First to
 * Eof, turns the Windows-1252 field names into UTF-8 and each value into JSON through JsonOfField,
 * and steps a progress line per record. CsvCell, TextValue and EscapedLine are the writing
 * counterparts of ParseCsv and the unescaping in TextRows.
 */
#include "tools/record_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <filesystem>

#include "dataset/cp1252.h"
#include "platform/unicode_text.h"
#include "tools/field_values.h"
#include "tools/progress.h"

namespace gl::tool {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kRecordMark = "-- record ";
constexpr std::string_view kNullText = "(null)";

// The line (1-based) of byte `offset`.
size_t LineAt(std::string_view text, size_t offset) {
  size_t line = 1;
  for (size_t i = 0; i < offset && i < text.size(); ++i) line += text[i] == '\n';
  return line;
}

// ---- CSV -------------------------------------------------------------------

struct TCell {
  std::string text;
  bool quoted = false;
};

// RFC 4180 rows; an empty line ends no row.
std::vector<std::vector<TCell>> ParseCsv(const std::string& name, std::string_view text) {
  std::vector<std::vector<TCell>> rows;
  std::vector<TCell> row;
  TCell cell;
  // any records that the row has begun, through a comma, a quote or plain text. An empty line is
  // therefore dropped, while a line holding only "," still yields a row of two empty cells.
  bool quoted = false, any = false;
  size_t line = 1, quoteLine = 0;
  auto endCell = [&] {
    row.push_back(std::move(cell));
    cell = TCell();
  };
  auto endRow = [&] {
    // A row is kept only if something was seen. The last cell is closed here because no comma
    // follows it.
    if (any || !cell.text.empty() || cell.quoted) {
      endCell();
      rows.push_back(std::move(row));
    }
    row.clear();
    cell = TCell();
    any = false;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      // Inside quotes a doubled quote stands for one literal quote. A single quote ends the
      // quoting, and any later characters are appended to the same cell as plain text.
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        cell.text += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        // Line breaks inside quotes belong to the cell, but they still advance the line count used
        // in the unclosed-quote message.
        line += c == '\n';
        cell.text += c;
      }
    } else if (c == '"' && cell.text.empty() && !cell.quoted) {
      quoted = cell.quoted = any = true;
      quoteLine = line;
    } else if (c == ',') {
      endCell();
      any = true;
    } else if (c == '\n' || c == '\r') {
      // CR LF counts as one line break, and a lone CR also ends the row.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      endRow();
      ++line;
    } else {
      cell.text += c;
      any = true;
    }
  }
  if (quoted) throw ERecordFileError(name + ": the quote opened on line " + std::to_string(quoteLine) + " is not closed");
  // The last row needs no line break after it.
  endRow();
  return rows;
}

std::vector<TImportRow> CsvRows(const std::string& name, std::string_view text) {
  const auto cells = ParseCsv(name, text);
  std::vector<TImportRow> rows;
  // Row 0 is the header and names the fields. Each later row must have exactly as many cells, and
  // rows are counted from 1 in messages, so record 1 is the first data row. A file with only a
  // header yields no rows.
  for (size_t r = 1; r < cells.size(); ++r) {
    if (cells[r].size() != cells[0].size())
      throw ERecordFileError(name + ": record " + std::to_string(r) + " has " + std::to_string(cells[r].size()) +
                             " values for " + std::to_string(cells[0].size()) + " columns");
    TImportRow row;
    for (size_t c = 0; c < cells[0].size(); ++c) {
      const TCell& v = cells[r][c];
      // An empty unquoted cell becomes null and a quoted empty cell becomes empty text; every
      // other cell stays a string.
      row.emplace_back(cells[0][c].text, v.text.empty() && !v.quoted ? Json() : Json(v.text));
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string CsvCell(const std::string& s) {
  // Non-empty text without a comma, quote or line break is written bare. Everything else is quoted
  // with inner quotes doubled, including empty text, which then reads back as "" and not as null.
  // For example, a"b becomes "a""b".
  if (!s.empty() && s.find_first_of(",\"\r\n") == std::string::npos) return s;
  std::string out = "\"";
  for (char c : s) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

// ---- JSON ------------------------------------------------------------------

std::vector<TImportRow> JsonRows(const std::string& name, std::string_view text) {
  Json j;
  try {
    j = Json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    throw ERecordFileError(name + ": not valid JSON: " + e.what());
  }
  if (!j.is_array()) throw ERecordFileError(name + ": records must be a JSON array of objects");
  std::vector<TImportRow> rows;
  for (size_t i = 0; i < j.size(); ++i) {
    if (!j[i].is_object()) throw ERecordFileError(name + ": record " + std::to_string(i + 1) + " is not an object");
    TImportRow row;
    // Fields are taken in the object's own order, because Json is ordered_json; they are not
    // checked against any table here.
    for (auto it = j[i].begin(); it != j[i].end(); ++it) row.emplace_back(it.key(), it.value());
    rows.push_back(std::move(row));
  }
  return rows;
}

// ---- text ------------------------------------------------------------------

std::string TextValue(const Json& v) {
  // Null prints as (null) and non-strings print as their JSON text, e.g. 1997. A string equal to
  // "(null)" gets a leading backslash, so TextRows reads it back as text and not as null.
  if (v.is_null()) return std::string(kNullText);
  if (!v.is_string()) return v.dump();
  const std::string& s = v.get_ref<const std::string&>();
  std::string out;
  if (s == kNullText) out.push_back('\\');
  return out.append(EscapedLine(s));
}

std::vector<TImportRow> TextRows(const std::string& name, std::string_view text) {
  std::vector<TImportRow> rows;
  size_t lineNo = 0;
  for (size_t pos = 0; pos < text.size();) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::string where = name + ": line " + std::to_string(lineNo);
    // Each record mark starts a new empty row; the number after the mark is not read.
    if (line.starts_with(kRecordMark)) {
      rows.emplace_back();
      continue;
    }
    if (line.empty()) continue;
    // "Field:" at the end of a line: empty text, its blank trimmed away.
    size_t colon = line.find(": ");
    // The field name ends at the first ": ". A line ending in a bare colon gets empty text
    // instead. For "Notes:", colon is 5, and min(7, 6) makes raw empty, which gives empty text,
    // not null.
    if (colon == std::string_view::npos && line.back() == ':') colon = line.size() - 1;
    // A field line before any record mark is an error, as is a line with no colon separator.
    if (rows.empty() || colon == std::string_view::npos)
      throw ERecordFileError(where + ": expected \"-- record N\" or \"Field: value\"");
    const std::string_view raw = line.substr(std::min(colon + 2, line.size()));
    Json value;
    if (raw == kNullText) {
      value = nullptr;
    } else {
      std::string s;
      for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '\\') {
          s += raw[i];
          continue;
        }
        // A backslash at the very end of the line reads as '\0', so the last branch rejects it.
        const char e = ++i < raw.size() ? raw[i] : '\0';
        // "\(" yields "(", so "\(null)" reads back as the text (null).
        if (e == '\\' || e == '(') s += e;
        else if (e == 'n') s += '\n';
        else if (e == 'r') s += '\r';
        else if (e == 't') s += '\t';
        else throw ERecordFileError(where + ": a backslash is followed by \\, n, r, t or (");
      }
      value = std::move(s);
    }
    // A repeated field name adds a second pair to the same row.
    rows.back().emplace_back(std::string(line.substr(0, colon)), std::move(value));
  }
  return rows;
}

TRecordFormat FormatOf(const std::string& name, std::string_view text) {
  // Standard input has no extension, so it is always judged by content. Otherwise the extension
  // wins. Failing that, a first non-blank '[' means JSON and a leading record mark means text.
  // Anything else, empty input included, is treated as CSV.
  const std::string ext = name == "-" ? "" : std::filesystem::path(name).extension().string();
  if (ext == ".json") return TRecordFormat::kJson;
  if (ext == ".csv") return TRecordFormat::kCsv;
  if (ext == ".txt") return TRecordFormat::kText;
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first != std::string_view::npos && text[first] == '[') return TRecordFormat::kJson;
  if (text.starts_with(kRecordMark)) return TRecordFormat::kText;
  return TRecordFormat::kCsv;
}

std::string SystemError(const std::string& path, const char* doing) {
  return path + ": cannot be " + doing + ": " + std::strerror(errno);
}

}  // namespace

std::string EscapedLine(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else out += c;
  }
  return out;
}

std::optional<TRecordFormat> RecordFormatNamed(const std::string& word) {
  if (word == "json") return TRecordFormat::kJson;
  if (word == "csv") return TRecordFormat::kCsv;
  if (word == "text") return TRecordFormat::kText;
  return std::nullopt;
}

std::string ReadInputFile(const std::string& path) {
  const bool standardInput = path == "-";
  // O_CLOEXEC keeps the descriptor out of any child processes.
  const int fd = standardInput ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const std::string shown = standardInput ? "standard input" : path;
  if (fd < 0) throw ERecordFileError(SystemError(shown, "read"));
  struct stat st {};
  // A folder opens read-only without error, so fstat catches it here before reading starts.
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    // Standard input is never closed; each exit path closes only a descriptor this function opened
    // itself.
    if (!standardInput) ::close(fd);
    throw ERecordFileError(shown + " is a folder, not a file");
  }
  std::string out;
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // A read interrupted by a signal is retried.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // The message is built before close, because SystemError reads errno and close could change
      // it.
      const std::string error = SystemError(shown, "read");
      if (!standardInput) ::close(fd);
      throw ERecordFileError(error);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  if (!standardInput) ::close(fd);
  return out;
}

std::vector<TImportRow> ReadImportRows(const std::string& path, std::optional<TRecordFormat> format) {
  return ParseImportRows(path == "-" ? "standard input" : path, ReadInputFile(path), format);
}

std::vector<TImportRow> ParseImportRows(const std::string& name, std::string_view text,
                                        std::optional<TRecordFormat> format) {
  // The byte-order mark is dropped before the UTF-8 check and format detection, so byte offsets in
  // messages count from after it.
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  size_t bad = 0;
  // The conversion serves only as a check and its result is discarded; bad is reported as the byte
  // offset and mapped to a line by LineAt.
  if (!platform::Utf8ToUtf16(text, &bad))
    throw ERecordFileError(name + ": not UTF-8 text (byte " + std::to_string(bad) + ", line " +
                           std::to_string(LineAt(text, bad)) +
                           "); record files are UTF-8: convert one in Windows-1252 first, e.g. with "
                           "iconv -f WINDOWS-1252 -t UTF-8");
  // value_or evaluates FormatOf even when a format is given; its result is then unused.
  switch (format.value_or(FormatOf(name, text))) {
    case TRecordFormat::kJson: return JsonRows(name, text);
    case TRecordFormat::kCsv: return CsvRows(name, text);
    case TRecordFormat::kText: return TextRows(name, text);
  }
  return {};
}

size_t PrintRecords(TDataSet& t, TRecordFormat format, FILE* out) {
  const auto& fields = t.Fields();
  // The CSV header is written from the field list even for a table with no records, so an empty
  // dump is a header with no rows.
  if (format == TRecordFormat::kCsv) {
    std::string line;
    for (size_t i = 0; i < fields.size(); ++i) {
      if (i) line += ',';
      line += CsvCell(Cp1252ToUtf8(fields[i]->FieldName()));
    }
    std::fprintf(out, "%s\n", line.c_str());
  }
  // RecordCount serves as the total; the line shows only on a terminal.
  TProgress progress("dumped", static_cast<size_t>(t.RecordCount()));
  size_t n = 0;
  for (t.First(); !t.Eof(); t.Next()) {
    ++n;
    if (format == TRecordFormat::kJson) {
      Json rec = Json::object();
      for (const auto& f : fields) rec[Cp1252ToUtf8(f->FieldName())] = JsonOfField(*f);
      // The array's elements indented by two more blanks; JSON text holds
      // line breaks only between its elements.
      std::string text = rec.dump(2);
      // Every line break of the pretty-printed object gets two more blanks, so the object sits
      // indented inside the array. p skips the three inserted characters so the same break is not
      // found again. "{\n  \"A\": 1\n}" becomes "{\n    \"A\": 1\n  }".
      for (size_t p = 0; (p = text.find('\n', p)) != std::string::npos; p += 3) text.replace(p, 1, "\n  ");
      // The first record opens the array and each later one is preceded by a comma; the closing
      // bracket follows after the loop.
      std::fprintf(out, "%s  %s", n == 1 ? "[\n" : ",\n", text.c_str());
    } else if (format == TRecordFormat::kCsv) {
      std::string line;
      for (size_t i = 0; i < fields.size(); ++i) {
        const Json v = JsonOfField(*fields[i]);
        if (i) line += ',';
        // Null leaves the cell empty and bare. Strings go in as their text, other values as their
        // JSON text, and CsvCell quotes an empty string.
        if (!v.is_null()) line += CsvCell(v.is_string() ? v.get<std::string>() : v.dump());
      }
      std::fprintf(out, "%s\n", line.c_str());
    } else {
      std::fprintf(out, "%.*s%zu\n", static_cast<int>(kRecordMark.size()), kRecordMark.data(), n);
      for (const auto& f : fields)
        std::fprintf(out, "%s: %s\n", Cp1252ToUtf8(f->FieldName()).c_str(), TextValue(JsonOfField(*f)).c_str());
    }
    progress.Step(n);
  }
  // With no records the output is just [], which is still a valid array.
  if (format == TRecordFormat::kJson) std::fputs(n ? "\n]\n" : "[]\n", out);
  return n;
}

}  // namespace gl::tool
