/*
 * Parses a hive saved by wineserver into maps of lower-cased key and value names, and answers
 * read-only TRegistry calls from it. TWineHive::Parse splits the bytes into lines, checks the
 * header, and walks the lines with a current-key pointer that value lines attach to. Any malformed
 * line throws ERegistryError naming the file and the line. OpenKey parses again only when the
 * file's size or modification time has changed, then sets key_, which Find and the Read methods
 * need; CloseKey or a failed OpenKey clears it. Strings read from two specific value names are
 * turned into Linux paths through the prefix's dosdevices links.
 */
#include "platform/wine_registry.h"

#include <sys/stat.h>

#include <system_error>
#include <vector>

#include "platform/file_io.h"
#include "platform/unicode_text.h"

namespace gl::platform {
namespace {

// Both Parse and the file read refuse anything over 256 << 20 bytes, which is 256 MiB.
constexpr size_t kMaxWineHiveBytes = 256u << 20;
constexpr std::string_view kWineHeader = "WINE REGISTRY Version 2";

// Lowers ASCII only; bytes of multi-byte UTF-8 characters are left alone, so non-ASCII names
// compare with case.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Returns -1 when c is not a digit of the base. The v < base test rejects '8', '9' and letters in
// base 8; for example '9' gives 9, which is not below 8.
int Digit(char16_t c, int base) {
  int v = -1;
  if (c >= '0' && c <= '9') v = c - '0';
  else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
  return v < base ? v : -1;
}

[[noreturn]] void Fail(const std::string& file, size_t line, const std::string& what) {
  throw ERegistryError(file + " line " + std::to_string(line) + ": " + what);
}

// Reads an escaped text from s[pos] up to the unescaped `end`; returns the
// position after it, or npos when `end` never comes.
size_t Unescape(std::u16string_view s, size_t pos, char16_t end, std::u16string& out) {
  while (pos < s.size()) {
    const char16_t c = s[pos++];
    if (c == end) return pos;
    // A backslash that is the last character is kept literally.
    if (c != '\\' || pos >= s.size()) {
      out += c;
      continue;
    }
    const char16_t e = s[pos++];
    switch (e) {
      case 'a': out += u'\a'; break;
      case 'b': out += u'\b'; break;
      case 'e': out += char16_t{27}; break;
      case 'f': out += u'\f'; break;
      case 'n': out += u'\n'; break;
      case 'r': out += u'\r'; break;
      case 't': out += u'\t'; break;
      case 'v': out += u'\v'; break;
      // \x takes up to four hex digits into one UTF-16 unit; for example \x41 gives 'A'. A \x
      // followed by no hex digit yields a literal 'x'.
      case 'x': {
        char16_t v = 0;
        int n = 0;
        while (n < 4 && pos < s.size() && Digit(s[pos], 16) >= 0) v = static_cast<char16_t>(v * 16 + Digit(s[pos++], 16)), ++n;
        out += n ? v : u'x';
        break;
      }
      default:
        // Takes one to three octal digits; for example \101 gives 'A'. The largest value, 0777,
        // fits in a char16_t.
        if (Digit(e, 8) >= 0) {
          char16_t v = static_cast<char16_t>(Digit(e, 8));
          for (int n = 1; n < 3 && pos < s.size() && Digit(s[pos], 8) >= 0; ++n) v = static_cast<char16_t>(v * 8 + Digit(s[pos++], 8));
          out += v;
        } else {
          out += e;
        }
    }
  }
  // npos tells the caller that the terminator never came; out keeps whatever was read up to that
  // point.
  return std::u16string_view::npos;
}

// A \x escape can produce an unpaired surrogate; such text cannot become UTF-8 and fails the
// parse.
std::string ToUtf8(const std::u16string& s, const std::string& file, size_t line) {
  auto text = Utf16ToUtf8(s);
  if (!text) Fail(file, line, "text with a lone surrogate");
  return *text;
}

bool StartsWith(std::u16string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (s[i] != static_cast<char16_t>(prefix[i])) return false;
  }
  return true;
}

// Blanks skipped at the start of a line and at the end of dword digits.
bool IsBlank(char16_t c) { return c == ' ' || c == '\t' || c == '\r'; }

}  // namespace

TWineHive TWineHive::Parse(std::string_view bytes, const std::string& file) {
  if (bytes.size() > kMaxWineHiveBytes) throw ERegistryError(file + ": larger than 256 MiB");
  std::vector<std::string_view> lines;
  // The loop runs until start passes the size, so it keeps a last line without a newline and also
  // the empty piece after a final newline. Empty input gives one empty line, which then fails the
  // header check.
  for (size_t start = 0; start <= bytes.size();) {
    size_t nl = bytes.find('\n', start);
    if (nl == std::string_view::npos) nl = bytes.size();
    std::string_view l = bytes.substr(start, nl - start);
    // Lines ending in CRLF lose the '\r' here.
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    lines.push_back(l);
    start = nl + 1;
  }
  if (lines.empty() || !lines.front().starts_with(kWineHeader)) {
    Fail(file, 1, "not a Wine registry file (expected \"" + std::string(kWineHeader) + "\")");
  }
  TWineHive hive;
  // The key that value lines go into; it is null until the first '[' line, so a value before any
  // key fails.
  std::map<std::string, TRegValue>* key = nullptr;
  for (size_t i = 1; i < lines.size(); ++i) {
    const size_t lineNo = i + 1;
    // Each line is decoded to UTF-16 so that escapes can produce single UTF-16 units. One line of
    // invalid UTF-8 fails the whole parse.
    auto decoded = Utf8ToUtf16(lines[i]);
    if (!decoded) Fail(file, lineNo, "not UTF-8 text");
    std::u16string_view t = *decoded;
    while (!t.empty() && IsBlank(t.front())) t.remove_prefix(1);
    if (t.empty() || t.front() == ';') continue;
    if (t.front() == '#') {
      // Only an option line before the first key can set win64; later '#' lines, such as #time=,
      // are skipped.
      if (!key && StartsWith(t, "#arch=win64")) hive.win64 = true;
      continue;
    }
    if (t.front() == '[') {
      std::u16string name;
      if (Unescape(t, 1, u']', name) == std::u16string_view::npos) Fail(file, lineNo, "key without closing ']'");
      // Text after ']', such as the timestamp, is ignored. A repeated key name returns the same
      // map, so the values merge and a later value replaces an earlier one of the same name.
      key = &hive.keys[Lower(ToUtf8(name, file, lineNo))];
      continue;
    }
    if (t.front() != '"' && t.front() != '@') Fail(file, lineNo, "unrecognised line");
    if (!key) Fail(file, lineNo, "value outside of a key");
    std::u16string name;
    // With '@' the value name stays empty and pos 1 points just past the '@'.
    size_t pos = 1;
    if (t.front() == '"') {
      pos = Unescape(t, 1, u'"', name);
      if (pos == std::u16string_view::npos) Fail(file, lineNo, "unterminated value name");
    }
    // No blank is allowed between the name and '='.
    if (pos >= t.size() || t[pos] != '=') Fail(file, lineNo, "expected '=' after the value name");
    std::u16string_view data = t.substr(pos + 1);
    TRegValue value;
    std::u16string text;
    if (!data.empty() && data.front() == '"') {
      if (Unescape(data, 1, u'"', text) == std::u16string_view::npos) Fail(file, lineNo, "unterminated string");
      value.kind = TRegValueKind::kString;
      value.text = ToUtf8(text, file, lineNo);
    } else if (StartsWith(data, "str(")) {
      // In str(N): the first ':' ends the type. Only type 2 is told apart, as an expandable
      // string. Other types keep their text but count as kOther, so ReadString rejects them.
      const size_t q = data.find(u':');
      if (q == std::u16string_view::npos || q + 1 >= data.size() || data[q + 1] != '"' ||
          Unescape(data, q + 2, u'"', text) == std::u16string_view::npos) {
        Fail(file, lineNo, "bad typed string");
      }
      value.kind = StartsWith(data, "str(2):") ? TRegValueKind::kExpandString : TRegValueKind::kOther;
      value.text = ToUtf8(text, file, lineNo);
    } else if (StartsWith(data, "dword:")) {
      // After "dword:" come one to eight hex digits; for example 0000000a gives 10. Trailing
      // blanks are dropped but leading ones fail.
      std::u16string_view digits = data.substr(6);
      while (!digits.empty() && IsBlank(digits.back())) digits.remove_suffix(1);
      if (digits.empty() || digits.size() > 8) Fail(file, lineNo, "a dword needs 1 to 8 hex digits");
      for (char16_t c : digits) {
        if (Digit(c, 16) < 0) Fail(file, lineNo, "a dword needs 1 to 8 hex digits");
        // With at most eight digits, the value cannot overflow 32 bits.
        value.dword = value.dword * 16 + static_cast<uint32_t>(Digit(c, 16));
      }
      value.kind = TRegValueKind::kDword;
    } else if (StartsWith(data, "hex")) {
      // Kept only as "some other type"; continuation lines are consumed.
      value.kind = TRegValueKind::kOther;
      // Continuation is judged on the raw lines. Each line that ends in '\' after its trailing
      // blanks pulls in the next one, and i advances so the outer loop resumes after the last
      // continued line.
      std::string_view raw = lines[i];
      while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\t')) raw.remove_suffix(1);
      while (!raw.empty() && raw.back() == '\\') {
        if (++i >= lines.size()) Fail(file, lineNo, "hex value continues past the end of the file");
        raw = lines[i];
        while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\t')) raw.remove_suffix(1);
      }
    } else {
      Fail(file, lineNo, "unrecognised value data");
    }
    (*key)[Lower(ToUtf8(name, file, lineNo))] = std::move(value);
  }
  return hive;
}

// prefix_ is declared before file_, so it is already set when the default system.reg path is built
// from it.
TWineRegistry::TWineRegistry(std::filesystem::path prefix, std::filesystem::path hive)
    : prefix_(std::move(prefix)), file_(hive.empty() ? prefix_ / "system.reg" : std::move(hive)) {}

bool TWineRegistry::OpenKey(const std::string& keyPath, bool /*canCreate: never written*/) {
  key_ = nullptr;
  const std::filesystem::path& file = file_;
  // Parse again only when wineserver has saved the hive since.
  struct stat st {};
  // A file that cannot be stat'ed throws even when an earlier parse is cached.
  if (::stat(file.c_str(), &st) != 0) throw ERegistryError(file.string() + ": cannot read");
  // Compares the size and the nanosecond mtime with those of the last successful parse. loaded_ is
  // cleared first, so a throw while reading or parsing forces a fresh parse next time.
  if (!loaded_ || st.st_size != size_ || st.st_mtim.tv_sec != mtime_.tv_sec || st.st_mtim.tv_nsec != mtime_.tv_nsec) {
    loaded_ = false;
    const auto bytes = ReadWholeFile(file, kMaxWineHiveBytes);
    if (!bytes) throw ERegistryError(file.string() + ": cannot read");
    hive_ = TWineHive::Parse(*bytes, file.string());
    loaded_ = true;
    mtime_ = st.st_mtim;
    size_ = st.st_size;
  }
  // Leading and trailing backslashes are dropped, so "\Software\x\" and "Software\x" open the same
  // key.
  std::string_view k = keyPath;
  while (!k.empty() && k.front() == '\\') k.remove_prefix(1);
  while (!k.empty() && k.back() == '\\') k.remove_suffix(1);
  const std::string lower = Lower(k);
  auto it = hive_.keys.end();
  // substr(9) drops the nine characters of "software\", turning software\x into
  // software\wow6432node\x. The plain key is tried only when that one is missing.
  if (hive_.win64 && lower.starts_with("software\\")) {
    it = hive_.keys.find("software\\wow6432node\\" + lower.substr(9));
  }
  if (it == hive_.keys.end()) it = hive_.keys.find(lower);
  if (it == hive_.keys.end()) return false;
  key_ = &it->second;
  // The name is kept as given after trimming, not lower-cased.
  keyName_ = std::string(k);
  return true;
}

void TWineRegistry::CloseKey() { key_ = nullptr; }

// Value names are compared lower-cased, like the parsed ones; calling this with no open key
// throws.
const TRegValue* TWineRegistry::Find(const std::string& name) const {
  if (!key_) throw ERegistryError("no registry key is open");
  auto it = key_->find(Lower(name));
  return it == key_->end() ? nullptr : &it->second;
}

bool TWineRegistry::ValueExists(const std::string& name) { return Find(name) != nullptr; }

std::string TWineRegistry::ReadString(const std::string& name) {
  const TRegValue* v = Find(name);
  // A missing value reads as empty text, whereas ReadInteger throws for one.
  if (!v) return {};
  if (v->kind != TRegValueKind::kString && v->kind != TRegValueKind::kExpandString) {
    throw ERegistryError("Invalid data type for '" + name + "'");
  }
  const std::string lname = Lower(name);
  // Only these two names are mapped to Linux paths, matched without regard to ASCII case.
  if (lname == "cheat" || lname == "pfad") return MapDrivePath(v->text);
  return v->text;
}

int32_t TWineRegistry::ReadInteger(const std::string& name) {
  const TRegValue* v = Find(name);
  if (!v) throw ERegistryError("Failed to get data for '" + name + "'");
  if (v->kind != TRegValueKind::kDword) throw ERegistryError("Invalid data type for '" + name + "'");
  // The unsigned dword is reinterpreted, so ffffffff reads as -1.
  return static_cast<int32_t>(v->dword);
}

void TWineRegistry::WriteString(const std::string&, const std::string&) {
  throw ERegistryError(file_.string() + ": a Wine registry is only read");
}

void TWineRegistry::WriteInteger(const std::string&, int32_t) {
  throw ERegistryError(file_.string() + ": a Wine registry is only read");
}

std::string TWineRegistry::MapDrivePath(const std::string& path) const {
  // A drive path is a letter, then ':', then either the end of the text or a separator. "C:",
  // "C:\x" and "c:/x" qualify; "C:x" does not.
  const bool drive = path.size() >= 2 && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
                     path[1] == ':' && (path.size() == 2 || path[2] == '\\' || path[2] == '/');
  if (!drive) return path;
  namespace fs = std::filesystem;
  const fs::path devices = prefix_ / "dosdevices";
  // The link name uses the lower-case letter; for example "C:\Games" looks at
  // prefix/dosdevices/c:.
  const fs::path link = devices / (Lower(path.substr(0, 1)) + ":");
  std::error_code ec;
  fs::path dir = fs::read_symlink(link, ec);
  // When the entry is not a symlink, a real directory of that name is used as it is; otherwise the
  // path is returned unchanged.
  if (ec) {
    if (!fs::is_directory(link, ec)) return path;  // no such drive in this prefix
    dir = link;
  } else if (dir.is_relative()) {
    // A relative target resolves against dosdevices: ../drive_c gives
    // prefix/dosdevices/../drive_c, which lexically_normal below turns into prefix/drive_c.
    dir = devices / dir;
  }
  dir = dir.lexically_normal();
  std::string result = dir.string();
  while (result.size() > 1 && result.back() == '/') result.pop_back();
  // Components start after "X:". Empty and "." components are skipped; ".." is passed on
  // literally.
  size_t start = 2;
  while (start < path.size()) {
    size_t end = path.find_first_of("\\/", start);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    fs::path next = fs::path(result) / part;
    // The first entry equal without regard to ASCII case is taken; when none matches, the name is
    // kept as written and later components are appended unmatched.
    if (!fs::exists(next, ec)) {
      // Windows names ignore case; take the entry that matches that way.
      for (const auto& e : fs::directory_iterator(result, ec)) {
        if (Lower(e.path().filename().string()) == Lower(part)) {
          next = e.path();
          break;
        }
      }
    }
    result = next.string();
  }
  // A trailing separator survives as '/'. With link ../drive_c and a folder named games,
  // "C:\Games\" gives prefix/drive_c/games/.
  const char last = path.back();
  if ((last == '\\' || last == '/') && result.back() != '/') result += '/';
  return result;
}

}  // namespace gl::platform
