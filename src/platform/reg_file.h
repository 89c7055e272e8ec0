// The hive file: registry export text, as regedit writes and imports it.
//
//   Windows Registry Editor Version 5.00          header ("REGEDIT4" also read)
//                                                 blank lines and ";" comments
//   [HKEY_LOCAL_MACHINE\SOFTWARE\gamelore\Base2010]   a key
//   "Tabelle"="cheat"                             string; \\ and \" escaped
//   "Pfad"="C:\\Games\\Gamelore-Database2010.exe"
//   "Zahl"=dword:0000000a                         32-bit integer, 8 hex digits
//   @="text"                                      the key's default value
//   "Bin"=hex:01,02,ff,\                          other types: hex or hex(N),
//     03,04                                       continued after a trailing "\"
//   "Path"=hex(2):25,00,41,00,00,00               expandable string, UTF-16LE
//
// Encoding: UTF-16LE with a byte-order mark (what regedit 5.00 exports),
// UTF-8 with or without a mark, or — for REGEDIT4 files only, which regedit
// writes in the ANSI code page — Windows-1252 when the bytes are not UTF-8.
// Line ends are CRLF or LF.
//
// The model keeps every line as it stood, with its line end, so that writing
// the file back after changing one value reproduces every other byte. Reading
// indexes the lines; a change edits or inserts lines and indexes again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gl::platform {

// Stored value kinds; "Other" covers every hex form except hex(2).
enum class TRegValueKind { kString, kExpandString, kDword, kOther, kDelete };

struct TRegValue {
  TRegValueKind kind = TRegValueKind::kString;
  std::string text;     // kString, kExpandString: the text (UTF-8)
  uint32_t dword = 0;   // kDword
};

enum class TRegEncoding { kUtf8, kUtf8Bom, kUtf16Le, kAnsi };

class TRegFile {
 public:
  // A new hive: version 5.00 header, UTF-8, CRLF line ends.
  TRegFile();

  // Throws ERegistryError naming `fileName` and the line on malformed input.
  static TRegFile Parse(std::string_view bytes, const std::string& fileName);
  // The file's bytes in the encoding it was read in.
  std::string Serialize() const;

  TRegEncoding encoding() const { return encoding_; }

  // `key` is relative to HKEY_LOCAL_MACHINE.
  bool HasKey(std::string_view key) const;
  // Appends an empty key at the end of the file; nothing when it exists.
  void AddKey(std::string_view key);
  // The value as the last line naming it in the key says (as an import would
  // leave it); nothing when absent or deleted.
  std::optional<TRegValue> Value(std::string_view key, std::string_view name) const;
  // Sets a string or dword value, replacing the lines of an existing value in
  // place or adding a line after the key's last value. The key must exist.
  void SetValue(std::string_view key, std::string_view name, const TRegValue& value);

 private:
  struct Line {
    std::string text;  // UTF-8, without the line end
    std::string eol;   // "\r\n", "\n" or "" on the last line
  };
  struct ValueRef {
    std::string name;  // as written, unescaped
    size_t first = 0;  // first and last line (continuations)
    size_t last = 0;
    TRegValue value;
  };
  struct Section {
    std::string key;   // full path, lower-cased, e.g. "hkey_local_machine\software\..."
    size_t header = 0;
    std::vector<ValueRef> values;
  };

  void Index(const std::string& fileName);
  const ValueRef* FindValue(std::string_view key, std::string_view name, const Section** in) const;

  std::vector<Line> lines_;
  std::vector<Section> sections_;
  TRegEncoding encoding_ = TRegEncoding::kUtf8;
  std::string newline_ = "\r\n";
  std::string fileName_;  // for messages
};

}  // namespace gl::platform
