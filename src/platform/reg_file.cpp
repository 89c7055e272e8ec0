/*
 * Parses and edits .reg hive text and keeps every line of the file, so a change rewrites only the
 * lines it touches. Parse decodes the bytes to UTF-8, splits them into lines with their own line
 * endings, and Index builds sections_ from those lines. AddKey and SetValue edit lines_ and then
 * call Index again, because the stored line positions shift. Serialize joins the lines and encodes
 * them in the encoding the file was read in.
 */
#include "platform/reg_file.h"

#include <algorithm>
#include <cstdio>

#include "dataset/cp1252.h"
#include "platform/registry.h"
#include "platform/unicode_text.h"

namespace gl::platform {
namespace {

constexpr size_t kMaxHiveBytes = 64u << 20;
constexpr std::string_view kHeader5 = "Windows Registry Editor Version 5.00";
constexpr std::string_view kHeader4 = "REGEDIT4";
constexpr std::string_view kRoot = "hkey_local_machine\\";

// Lower-cases ASCII letters only, so key and value names compare case-insensitively for ASCII
// alone.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "SOFTWARE\gamelore\Base2010" → "hkey_local_machine\software\gamelore\base2010".
std::string FullKey(std::string_view key) {
  while (!key.empty() && key.front() == '\\') key.remove_prefix(1);
  while (!key.empty() && key.back() == '\\') key.remove_suffix(1);
  // Leading and trailing backslashes are dropped, so "\SOFTWARE\x\" and "software\x" give the same
  // full key; sections under any other root never equal it.
  return std::string(kRoot) + Lower(key);
}

[[noreturn]] void Fail(const std::string& file, size_t line, const std::string& what) {
  throw ERegistryError(file + " line " + std::to_string(line) + ": " + what);
}

// A quoted text starting at s[pos] == '"'; \\ and \" are escapes, any other
// backslash stands for itself. Returns the position after the closing quote,
// or npos when the quote is not closed.
size_t ReadQuoted(std::string_view s, size_t pos, std::string& out) {
  for (size_t i = pos + 1; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size() && (s[i + 1] == '\\' || s[i + 1] == '"')) {
      out += s[++i];
    } else if (s[i] == '"') {
      return i + 1;
    } else {
      out += s[i];
    }
  }
  return std::string_view::npos;
}

// Escapes exactly the two characters ReadQuoted unescapes, so ReadQuoted gives back the text Quote
// wrote.
std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The comma-separated bytes of a hex value, or nothing when malformed.
std::optional<std::string> HexBytes(std::string_view list) {
  std::string out;
  size_t i = 0;
  while (true) {
    while (i < list.size() && IsSpace(list[i])) ++i;
    if (i >= list.size()) break;
    int hi = Hex(list[i]);
    if (hi < 0) return std::nullopt;
    int v = hi;
    ++i;
    // One or two hex digits make a byte: "a" gives 0x0a and "41" gives 0x41. A third digit fails
    // at the comma check.
    if (i < list.size() && Hex(list[i]) >= 0) v = v * 16 + Hex(list[i++]);
    out += static_cast<char>(v);
    while (i < list.size() && IsSpace(list[i])) ++i;
    // A trailing comma ends the list, so "41," gives one byte; an empty list gives an empty
    // string, not nothing.
    if (i >= list.size()) break;
    if (list[i] != ',') return std::nullopt;
    ++i;
  }
  return out;
}

// Text of a REG_SZ / REG_EXPAND_SZ held as UTF-16LE bytes, without its
// terminating zeros.
std::optional<std::string> Utf16LeBytesToUtf8(std::string_view bytes) {
  std::u16string units;
  // An odd last byte is ignored, and zero units at the end are dropped before the conversion.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    units += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                   (static_cast<unsigned char>(bytes[i + 1]) << 8));
  }
  while (!units.empty() && units.back() == 0) units.pop_back();
  return Utf16ToUtf8(units);
}

// Value data after "=": a string, a dword, a deletion or a hex form.
TRegValue ParseData(std::string_view data, const std::string& file, size_t line) {
  TRegValue v;
  if (!data.empty() && data.front() == '"') {
    const size_t end = ReadQuoted(data, 0, v.text);
    if (end == std::string_view::npos) Fail(file, line, "unterminated string value");
    if (!Trim(data.substr(end)).empty()) Fail(file, line, "text after the string value");
    v.kind = TRegValueKind::kString;
    return v;
  }
  if (Trim(data) == "-") {
    v.kind = TRegValueKind::kDelete;
    return v;
  }
  // The first six bytes, lower-cased, pick the form: exactly "dword:", or any start with "hex",
  // such as "hex:" or "hex(2):".
  const std::string lower = Lower(data.substr(0, 6));
  if (lower == "dword:") {
    const std::string_view digits = Trim(data.substr(6));
    // At most eight digits keep the value within uint32_t, so the loop below cannot overflow.
    if (digits.empty() || digits.size() > 8) Fail(file, line, "a dword needs 1 to 8 hex digits");
    uint32_t n = 0;
    for (char c : digits) {
      if (Hex(c) < 0) Fail(file, line, "a dword needs 1 to 8 hex digits");
      n = n * 16 + static_cast<uint32_t>(Hex(c));
    }
    v.kind = TRegValueKind::kDword;
    v.dword = n;
    return v;
  }
  if (lower.starts_with("hex")) {
    size_t i = 3;
    int type = 3;  // plain "hex:" is REG_BINARY
    if (i < data.size() && data[i] == '(') {
      const size_t close = data.find(')', i);
      // The type takes one to eight hex digits in parentheses. Types above 0xFFFF become -1, which
      // matches no case below and stays kOther.
      if (close == std::string_view::npos || close == i + 1 || close - i - 1 > 8) {
        Fail(file, line, "bad hex value type");
      }
      int64_t t = 0;
      for (size_t k = i + 1; k < close; ++k) {
        if (Hex(data[k]) < 0) Fail(file, line, "bad hex value type");
        t = t * 16 + Hex(data[k]);
      }
      type = t > 0xFFFF ? -1 : static_cast<int>(t);
      i = close + 1;
    }
    if (i >= data.size() || data[i] != ':') Fail(file, line, "expected ':' after hex");
    const auto bytes = HexBytes(data.substr(i + 1));
    if (!bytes) Fail(file, line, "bad hex byte list");
    v.kind = TRegValueKind::kOther;
    // Types 1 and 2 are UTF-16LE strings, and text that does not convert stays kOther without
    // failing the file. Type 4 becomes a little-endian dword only with exactly four bytes, so
    // 01,00,00,00 gives 1.
    if (type == 1 || type == 2) {
      if (auto text = Utf16LeBytesToUtf8(*bytes)) {
        v.kind = type == 1 ? TRegValueKind::kString : TRegValueKind::kExpandString;
        v.text = *text;
      }
    } else if (type == 4 && bytes->size() == 4) {
      v.kind = TRegValueKind::kDword;
      for (int k = 3; k >= 0; --k) v.dword = v.dword << 8 | static_cast<unsigned char>((*bytes)[k]);
    }
    return v;
  }
  Fail(file, line, "unrecognised value data");
}

// Converts the file's bytes to UTF-8 and tells the encoding.
std::string Decode(std::string_view bytes, const std::string& file, TRegEncoding& enc) {
  auto lineAt = [](std::string_view text, size_t offset) {
    return 1 + static_cast<size_t>(std::count(text.begin(), text.begin() + offset, '\n'));
  };
  if (bytes.starts_with("\xFF\xFE")) {
    enc = TRegEncoding::kUtf16Le;
    bytes.remove_prefix(2);
    if (bytes.size() % 2 != 0) throw ERegistryError(file + ": UTF-16 text with an odd number of bytes");
    std::u16string units(bytes.size() / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i) {
      units[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                       (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    }
    size_t bad = 0;
    auto text = Utf16ToUtf8(units, &bad);
    if (!text) {
      // bad is the offset of the first unit that did not convert; the newlines before it give the
      // line.
      const size_t line = 1 + static_cast<size_t>(std::count(units.begin(), units.begin() + bad, u'\n'));
      Fail(file, line, "malformed UTF-16 text");
    }
    return *text;
  }
  if (bytes.starts_with("\xFE\xFF")) throw ERegistryError(file + ": big-endian UTF-16 is not a registry file encoding");
  enc = TRegEncoding::kUtf8;
  if (bytes.starts_with("\xEF\xBB\xBF")) {
    enc = TRegEncoding::kUtf8Bom;
    bytes.remove_prefix(3);
  }
  size_t bad = 0;
  // Valid UTF-8 is kept unchanged. Only text without a byte order mark that begins with the
  // REGEDIT4 header falls back to Windows-1252.
  if (Utf8ToUtf16(bytes, &bad)) return std::string(bytes);
  if (enc == TRegEncoding::kUtf8 && bytes.starts_with(kHeader4)) {
    enc = TRegEncoding::kAnsi;
    return Cp1252ToUtf8(bytes);
  }
  Fail(file, lineAt(bytes, bad), "not UTF-8 text");
}

}  // namespace

// A new hive holds only the version 5 header line, so Index accepts it and AddKey appends below
// it.
TRegFile::TRegFile() { lines_.push_back({std::string(kHeader5), newline_}); }

TRegFile TRegFile::Parse(std::string_view bytes, const std::string& fileName) {
  if (bytes.size() > kMaxHiveBytes) throw ERegistryError(fileName + ": larger than 64 MiB");
  TRegFile f;
  f.fileName_ = fileName;
  if (bytes.empty()) return f;  // an empty file is a new hive
  const std::string text = Decode(bytes, fileName, f.encoding_);
  f.lines_.clear();
  size_t start = 0;
  // Each line keeps its own ending: "\r\n", "\n", or empty for a last line without one. An
  // unedited hive is therefore written back with the same text.
  while (start < text.size()) {
    const size_t nl = text.find('\n', start);
    if (nl == std::string::npos) {
      f.lines_.push_back({text.substr(start), ""});
      break;
    }
    const bool crlf = nl > start && text[nl - 1] == '\r';
    const size_t end = crlf ? nl - 1 : nl;
    f.lines_.push_back({text.substr(start, end - start), crlf ? "\r\n" : "\n"});
    start = nl + 1;
  }
  // A file holding only a byte order mark decodes to no text; one empty line stands in for it, and
  // Index then rejects the missing header.
  if (f.lines_.empty()) f.lines_.push_back({"", ""});
  // New lines use the first line's ending, or CRLF when the file is one line without an ending.
  f.newline_ = f.lines_.front().eol.empty() ? "\r\n" : f.lines_.front().eol;
  f.Index(fileName);
  return f;
}

void TRegFile::Index(const std::string& file) {
  sections_.clear();
  // The header must be the very first line; blank lines and ';' comments are skipped only after
  // it.
  const std::string_view header = Trim(lines_.front().text);
  if (header != kHeader5 && header != kHeader4) {
    Fail(file, 1, "not a registry file (expected \"" + std::string(kHeader5) + "\" or \"REGEDIT4\")");
  }
  for (size_t i = 1; i < lines_.size(); ++i) {
    const std::string_view t = Trim(lines_[i].text);
    const size_t lineNo = i + 1;
    if (t.empty() || t.front() == ';') continue;
    if (t.front() == '[') {
      if (t.back() != ']') Fail(file, lineNo, "key without closing ']'");
      sections_.push_back({Lower(t.substr(1, t.size() - 2)), i, {}});
      continue;
    }
    if (t.front() != '"' && t.front() != '@') Fail(file, lineNo, "unrecognised line");
    // A '@' line is the key's default value with an empty name, the same name that SetValue writes
    // as '@'.
    if (sections_.empty()) Fail(file, lineNo, "value outside of a key");
    ValueRef ref;
    ref.first = ref.last = i;
    size_t pos;
    if (t.front() == '@') {
      pos = 1;
    } else {
      pos = ReadQuoted(t, 0, ref.name);
      if (pos == std::string_view::npos) Fail(file, lineNo, "unterminated value name");
    }
    while (pos < t.size() && IsSpace(t[pos])) ++pos;
    if (pos >= t.size() || t[pos] != '=') Fail(file, lineNo, "expected '=' after the value name");
    ++pos;
    while (pos < t.size() && IsSpace(t[pos])) ++pos;
    std::string data(t.substr(pos));
    // Only hex data continues onto later lines. Each trailing backslash is removed and the next
    // line, trimmed, is appended. ref.last records the final line, so SetValue can replace the
    // whole span and the loop skips those lines.
    if (Lower(std::string_view(data).substr(0, 3)) == "hex") {
      // Hex lists continue on the next line after a trailing backslash.
      while (!data.empty() && data.back() == '\\') {
        data.pop_back();
        if (ref.last + 1 >= lines_.size()) Fail(file, ref.last + 1, "hex value continues past the end of the file");
        ++ref.last;
        data += Trim(lines_[ref.last].text);
      }
    }
    ref.value = ParseData(data, file, lineNo);
    i = ref.last;
    sections_.back().values.push_back(std::move(ref));
  }
  fileName_ = file;
}

std::string TRegFile::Serialize() const {
  std::string text;
  for (const Line& l : lines_) text += l.text + l.eol;
  switch (encoding_) {
    case TRegEncoding::kUtf8: return text;
    case TRegEncoding::kUtf8Bom: return "\xEF\xBB\xBF" + text;
    case TRegEncoding::kAnsi: {
      auto ansi = Utf8ToCp1252(text);
      if (!ansi) throw ERegistryError(fileName_ + ": text has no Windows-1252 form");
      return *ansi;
    }
    case TRegEncoding::kUtf16Le: {
      const auto units = Utf8ToUtf16(text);
      if (!units) throw ERegistryError(fileName_ + ": text is not UTF-8");
      std::string out = "\xFF\xFE";
      for (char16_t u : *units) {
        out += static_cast<char>(u & 0xFF);
        out += static_cast<char>(u >> 8);
      }
      return out;
    }
  }
  return text;
}

bool TRegFile::HasKey(std::string_view key) const {
  const std::string full = FullKey(key);
  return std::any_of(sections_.begin(), sections_.end(), [&](const Section& s) { return s.key == full; });
}

// Checks every section with the key and keeps the last matching value, because a key may appear
// more than once; in is set to the last such section.
const TRegFile::ValueRef* TRegFile::FindValue(std::string_view key, std::string_view name,
                                              const Section** in) const {
  const std::string full = FullKey(key);
  const std::string lname = Lower(name);
  const ValueRef* found = nullptr;
  for (const Section& s : sections_) {
    if (s.key != full) continue;
    if (in) *in = &s;
    for (const ValueRef& v : s.values) {
      if (Lower(v.name) == lname) found = &v;
    }
  }
  return found;
}

std::optional<TRegValue> TRegFile::Value(std::string_view key, std::string_view name) const {
  const ValueRef* v = FindValue(key, name, nullptr);
  // A deletion line ('-') hides the value as if it were absent.
  if (!v || v->value.kind == TRegValueKind::kDelete) return std::nullopt;
  return v->value;
}

namespace {
void CheckLineText(std::string_view s, const char* what) {
  if (!Utf8ToUtf16(s)) throw ERegistryError(std::string(what) + " is not UTF-8 text");
  if (s.find_first_of("\r\n") != std::string_view::npos) {
    throw ERegistryError(std::string(what) + " contains a line break, which a registry file cannot hold");
  }
}
}  // namespace

void TRegFile::AddKey(std::string_view key) {
  // A key that exists in any letter case is left as it is.
  if (HasKey(key)) return;
  while (!key.empty() && key.front() == '\\') key.remove_prefix(1);
  while (!key.empty() && key.back() == '\\') key.remove_suffix(1);
  if (key.empty()) throw ERegistryError("empty registry key name");
  CheckLineText(key, "key name");
  // A last line without an ending gets one, and a blank line goes before the new header unless the
  // last line is blank already.
  if (lines_.back().eol.empty()) lines_.back().eol = newline_;
  if (!Trim(lines_.back().text).empty()) lines_.push_back({"", newline_});
  lines_.push_back({"[HKEY_LOCAL_MACHINE\\" + std::string(key) + "]", newline_});
  Index(fileName_);
}

void TRegFile::SetValue(std::string_view key, std::string_view name, const TRegValue& value) {
  CheckLineText(name, "value name");
  std::string line = name.empty() ? std::string("@") : Quote(name);
  line += '=';
  if (value.kind == TRegValueKind::kString) {
    CheckLineText(value.text, "string value");
    line += Quote(value.text);
  } else if (value.kind == TRegValueKind::kDword) {
    char digits[16];
    // Eight lower-case hex digits: 255 is written as dword:000000ff, which with its terminator
    // fits the buffer.
    std::snprintf(digits, sizeof digits, "dword:%08x", value.dword);
    line += digits;
  } else {
    throw ERegistryError("only string and dword values can be written");
  }
  // Checked before any line changes, so a value the file's encoding cannot hold leaves the hive
  // untouched.
  if (encoding_ == TRegEncoding::kAnsi && !Utf8ToCp1252(line)) {
    throw ERegistryError(fileName_ + ": value has no Windows-1252 form");
  }
  const Section* section = nullptr;
  if (const ValueRef* v = FindValue(key, name, &section)) {
    // The replacement keeps the old last line's ending and turns a multi-line hex value into one
    // line.
    const std::string eol = lines_[v->last].eol;
    lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(v->first),
                 lines_.begin() + static_cast<std::ptrdiff_t>(v->last) + 1);
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(v->first), Line{line, eol});
  } else {
    if (!section) throw ERegistryError("registry key does not exist");
    // A new value goes after the last value of the last section with the key, or right after its
    // header. The line before it gets an ending if it had none, as a header at the end of the file
    // may.
    const size_t at = section->values.empty() ? section->header + 1 : section->values.back().last + 1;
    lines_[at - 1].eol = lines_[at - 1].eol.empty() ? newline_ : lines_[at - 1].eol;
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), Line{line, newline_});
  }
  // The index is rebuilt because the erase and insert shift every later line position.
  Index(fileName_);
}

}  // namespace gl::platform
