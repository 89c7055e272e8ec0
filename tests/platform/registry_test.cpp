/*
 * Exercises the registry layer against hive files written into temporary folders. TRegFile parses
 * regedit export text in UTF-8, UTF-8 with BOM, UTF-16LE and ANSI, edits it line by line and
 * serialises untouched text byte for byte, and it reports malformed input by file name and line.
 * THiveRegistry works on such a file on disk: reads keep the file unchanged, writes take a lock
 * file and keep other writers' keys, the encoding and the permission bits. TWineRegistry reads a
 * Wine prefix's system.reg read-only and maps drive letters through dosdevices. RegistryLocation's
 * precedence of environment, setting and XDG folders, and the TMemoryRegistry fake's match with
 * the hive, are checked last.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/platform_fakes.h"
#include "platform/hive_registry.h"
#include "platform/reg_file.h"
#include "platform/registry.h"
#include "platform/wine_registry.h"
#include "support/test_support.h"

namespace gl::platform {
namespace {

namespace fs = std::filesystem;

// Stored in kHive under HKEY_LOCAL_MACHINE; an HKEY_CURRENT_USER key of the same path follows it,
// so lookups here must stay with the machine key.
const std::string kKey = "SOFTWARE\\gamelore\\Base2010";

// A hive as regedit exports it, with neighbours that must survive changes.
const std::string kHive =
    "Windows Registry Editor Version 5.00\r\n"
    "\r\n"
    "; exported by hand\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\gamelore\\Base2010]\r\n"
    "\"Tabelle\"=\"cheat\"\r\n"
    "\"Cheat\"=\"D:\\\\Games\\\\Gamelore 2010\\\\\"\r\n"
    "\"Zahl\"=dword:0000000a\r\n"
    "\"Quote\"=\"say \\\"hi\\\"\"\r\n"
    "\"Bin\"=hex:01,02,ff,\\\r\n"
    "  03,04\r\n"
    "\"Env\"=hex(2):25,00,41,00,25,00,00,00\r\n"
    "@=\"default\"\r\n"
    "\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\gamelore\\Base2012]\r\n"
    "\"Zahl\"=\"12\"\r\n"
    "\"Grüße\"=\"Ærø\"\r\n"
    "\r\n"
    "[HKEY_CURRENT_USER\\SOFTWARE\\gamelore\\Base2010]\r\n"
    "\"Zahl\"=dword:00000001\r\n";

// Builds UTF-16LE text with its byte order mark by putting a zero byte after each character, which
// holds only for ASCII input; for example "AB" becomes FF FE 41 00 42 00.
std::string Utf16Le(const std::string& ascii) {
  std::string out = "\xFF\xFE";
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

// Reads raw bytes, so comparisons see BOMs, CRLF and UTF-16 zero bytes exactly as stored.
std::string ReadText(const fs::path& p) {
  auto bytes = test::ReadFileBytes(p);
  return std::string(bytes.begin(), bytes.end());
}

void WriteText(const fs::path& p, const std::string& s) {
  test::WriteFileBytes(p, std::vector<uint8_t>(s.begin(), s.end()));
}

// Key and value names are looked up without regard to case, and a key may carry a trailing
// backslash.
TEST(RegFileTest, ReadsValuesOfEveryKind) {
  const TRegFile f = TRegFile::Parse(kHive, "registry.reg");
  EXPECT_TRUE(f.HasKey(kKey));
  EXPECT_TRUE(f.HasKey("software\\GAMELORE\\base2010\\"));
  EXPECT_FALSE(f.HasKey("SOFTWARE\\gamelore\\Base2011"));
  // The doubled backslashes of the file come back as single ones, and the trailing one is kept.
  EXPECT_EQ(f.Value(kKey, "Cheat")->text, "D:\\Games\\Gamelore 2010\\");
  EXPECT_EQ(f.Value(kKey, "zahl")->kind, TRegValueKind::kDword);
  // dword data is hexadecimal: 0000000a reads as 10.
  EXPECT_EQ(f.Value(kKey, "Zahl")->dword, 10u);
  EXPECT_EQ(f.Value(kKey, "Quote")->text, "say \"hi\"");
  // Plain hex data, continued over two lines with a trailing backslash, is reported only as
  // kOther.
  EXPECT_EQ(f.Value(kKey, "Bin")->kind, TRegValueKind::kOther);
  EXPECT_EQ(f.Value(kKey, "Env")->kind, TRegValueKind::kExpandString);
  // hex(2) data is an expandable string whose text is decoded from its bytes.
  EXPECT_EQ(f.Value(kKey, "Env")->text, "%A%");
  // The empty value name reaches the default value written as @.
  EXPECT_EQ(f.Value(kKey, "")->text, "default");
  // A missing value yields an empty optional rather than an exception.
  EXPECT_FALSE(f.Value(kKey, "Pfad"));
  EXPECT_EQ(f.Value("SOFTWARE\\gamelore\\Base2012", "Zahl")->kind, TRegValueKind::kString);
  // Non-ASCII names and data pass through as UTF-8 in a UTF-8 file.
  EXPECT_EQ(f.Value("SOFTWARE\\gamelore\\Base2012", "Grüße")->text, "Ærø");
}

TEST(RegFileTest, RoundTripsEveryEncodingByteForByte) {
  // Unlike the bare REGEDIT4 entry below, which is reported as UTF-8, this file holds a byte that
  // is not valid UTF-8 and is detected as ANSI; the final check expects that byte read back as ü
  // in UTF-8 text.
  std::string ansi = "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\gamelore\\Base2003]\n\"Cheat\"=\"C:\\\\J\xFCrgen\\\\\"\n";
  // Each entry pairs file bytes with the encoding Parse must detect; line ends (CRLF or LF), the
  // BOM and the missing final line end must all come back unchanged from Serialize.
  const std::vector<std::pair<std::string, TRegEncoding>> files = {
      {kHive, TRegEncoding::kUtf8},
      {"\xEF\xBB\xBF" + kHive, TRegEncoding::kUtf8Bom},
      {Utf16Le("Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\gamelore\\Base2003]\r\n"
               "\"Zahl\"=dword:00000003\r\n"),
       TRegEncoding::kUtf16Le},
      {ansi, TRegEncoding::kAnsi},
      {"REGEDIT4", TRegEncoding::kUtf8},  // no line end at all
  };
  for (const auto& [bytes, encoding] : files) {
    const TRegFile f = TRegFile::Parse(bytes, "x.reg");
    EXPECT_EQ(f.encoding(), encoding);
    EXPECT_EQ(f.Serialize(), bytes);
  }
  const TRegFile latin = TRegFile::Parse(ansi, "x.reg");
  EXPECT_EQ(latin.Value("SOFTWARE\\gamelore\\Base2003", "Cheat")->text, "C:\\Jürgen\\");
}

// The expected text is kHive edited in place, so any change to a comment line, the blank lines,
// the other keys or the HKEY_CURRENT_USER key would fail the comparison.
TEST(RegFileTest, ChangesTouchOnlyTheirLines) {
  TRegFile f = TRegFile::Parse(kHive, "registry.reg");
  // Giving a hex value string data replaces both of its physical lines with one string line.
  f.SetValue(kKey, "Bin", TRegValue{TRegValueKind::kString, "was hex", 0});
  // A dword is written with eight lowercase hex digits: 0x2010 becomes dword:00002010.
  f.SetValue(kKey, "Zahl", TRegValue{TRegValueKind::kDword, {}, 0x2010});
  // A new value goes after the last value of its key, with backslashes doubled and quotes escaped.
  f.SetValue("SOFTWARE\\gamelore\\Base2012", "Pfad", TRegValue{TRegValueKind::kString, "C:\\a \"b\"", 0});
  // A new key is appended at the end of the file after a blank line, in the file's CRLF line ends.
  f.AddKey("SOFTWARE\\gamelore\\Base2023");
  f.SetValue("SOFTWARE\\gamelore\\Base2023", "Zahl", TRegValue{TRegValueKind::kDword, {}, 1});
  std::string expected = kHive;
  auto replace = [&](const std::string& from, const std::string& to) {
    const size_t at = expected.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    expected.replace(at, from.size(), to);
  };
  replace("\"Bin\"=hex:01,02,ff,\\\r\n  03,04\r\n", "\"Bin\"=\"was hex\"\r\n");
  replace("\"Zahl\"=dword:0000000a", "\"Zahl\"=dword:00002010");
  replace("\"Grüße\"=\"Ærø\"\r\n", "\"Grüße\"=\"Ærø\"\r\n\"Pfad\"=\"C:\\\\a \\\"b\\\"\"\r\n");
  expected += "\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\gamelore\\Base2023]\r\n\"Zahl\"=dword:00000001\r\n";
  EXPECT_EQ(f.Serialize(), expected);
  // What was written reads back.
  const TRegFile again = TRegFile::Parse(f.Serialize(), "registry.reg");
  EXPECT_EQ(again.Value("SOFTWARE\\gamelore\\Base2012", "Pfad")->text, "C:\\a \"b\"");
  EXPECT_EQ(again.Value(kKey, "Bin")->text, "was hex");

  // One value per line: text holding a line break cannot be written and is refused.
  EXPECT_THROW(f.SetValue(kKey, "Bad", TRegValue{TRegValueKind::kString, "two\nlines", 0}), ERegistryError);
  // SetValue does not create keys; a missing key must be added with AddKey first.
  EXPECT_THROW(f.SetValue("SOFTWARE\\nothing", "Zahl", TRegValue{TRegValueKind::kDword, {}, 1}), ERegistryError);
}

// The three lines of head make the first case line number 4; encoding errors carry no line number.
TEST(RegFileTest, MalformedFilesNameTheLine) {
  const std::string head = "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\x]\n";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"hello\n", "x.reg line 1: not a registry file"},
      {"Windows Registry Editor Version 5.00\n\"Zahl\"=dword:1\n", "x.reg line 2: value outside of a key"},
      {head + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\y\n", "x.reg line 4: key without closing ']'"},
      {head + "\"Zahl\"=dword:123456789\n", "x.reg line 4: a dword needs 1 to 8 hex digits"},
      {head + "\"Zahl\"=dword:xyz\n", "x.reg line 4: a dword needs 1 to 8 hex digits"},
      {head + "\"Zahl\"=\"open\n", "x.reg line 4: unterminated string value"},
      {head + "\"Zahl\"=\"a\" b\n", "x.reg line 4: text after the string value"},
      {head + "\"Zahl\n", "x.reg line 4: unterminated value name"},
      {head + "\"Zahl\" dword:1\n", "x.reg line 4: expected '=' after the value name"},
      {head + "\"Zahl\"=qword:1\n", "x.reg line 4: unrecognised value data"},
      {head + "\"Bin\"=hex:01,zz\n", "x.reg line 4: bad hex byte list"},
      {head + "\"Bin\"=hex(2:01\n", "x.reg line 4: bad hex value type"},
      {head + "\"Bin\"=hex:01,\\\n", "x.reg line 4: hex value continues past the end of the file"},
      {head + "Zahl=1\n", "x.reg line 4: unrecognised line"},
      {head + "\"a\"=\"\xC3\"\n", "x.reg line 4: not UTF-8 text"},
      {"\xFF\xFE" "A", "x.reg: UTF-16 text with an odd number of bytes"},
      {"\xFE\xFF", "x.reg: big-endian UTF-16 is not a registry file encoding"},
  };
  // A case that parses is a failure; otherwise only the start of the message is compared, so the
  // parser may append detail after it.
  for (const auto& [bytes, message] : cases) {
    try {
      TRegFile::Parse(bytes, "x.reg");
      ADD_FAILURE() << "accepted: " << bytes;
    } catch (const ERegistryError& e) {
      EXPECT_EQ(std::string(e.what()).substr(0, message.size()), message) << bytes;
    }
  }
}

// file_ lies in a subfolder that the fixture does not create; tests that need an existing file
// create it themselves.
class HiveRegistryTest : public ::testing::Test {
 protected:
  test::TempDir dir_;
  // Initialised after dir_ because it is declared after it, so dir_.path() is ready here.
  fs::path file_ = dir_.path() / "gamelore" / "registry.reg";
};

// Reads follow the Windows registry: a missing string is empty, while a missing or mistyped
// integer and a non-string value throw.
TEST_F(HiveRegistryTest, ProbeReadsAndFailsAsTheWindowsRegistry) {
  fs::create_directories(file_.parent_path());
  WriteText(file_, kHive);
  THiveRegistry reg(file_);
  ASSERT_TRUE(reg.OpenKey(kKey, false));
  EXPECT_EQ(reg.ReadString("Tabelle"), "cheat");
  EXPECT_EQ(reg.ReadString("Pfad"), "");  // missing string: empty text
  EXPECT_EQ(reg.ReadInteger("Zahl"), 10);
  EXPECT_THROW(reg.ReadString("Zahl"), ERegistryError);
  EXPECT_THROW(reg.ReadString("Bin"), ERegistryError);
  EXPECT_THROW(reg.ReadInteger("Tabelle"), ERegistryError);
  EXPECT_THROW(reg.ReadInteger("Pfad"), ERegistryError);
  ASSERT_TRUE(reg.OpenKey("SOFTWARE\\gamelore\\Base2012", false));
  EXPECT_THROW(reg.ReadInteger("Zahl"), ERegistryError);  // "Zahl" as a string: not installed
  EXPECT_FALSE(reg.OpenKey("SOFTWARE\\gamelore\\Base2013", false));
  // A failed OpenKey also drops the key opened before it.
  EXPECT_THROW(reg.ReadString("Tabelle"), ERegistryError);  // no key open
  EXPECT_EQ(ReadText(file_), kHive);  // reading changes nothing
}

// OpenKey with creation on a missing file creates the folder and a new UTF-8 hive with CRLF line
// ends, writing it at once.
TEST_F(HiveRegistryTest, OpenKeyCreatesMissingKeysAndTheFile) {
  THiveRegistry reg(file_);
  ASSERT_TRUE(reg.OpenKey(kKey, true));
  // Creating a key adds no values to it.
  EXPECT_THROW(reg.ReadInteger("Zahl"), ERegistryError);
  EXPECT_EQ(ReadText(file_),
            "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\gamelore\\Base2010]\r\n");
  reg.WriteString("Cheat", "/home/jürgen/Gamelore/");
  // A second instance reading the same file sees both writes, negative integers included.
  reg.WriteInteger("Zahl", -1);
  THiveRegistry other(file_);
  ASSERT_TRUE(other.OpenKey(kKey, false));
  EXPECT_EQ(other.ReadString("Cheat"), "/home/jürgen/Gamelore/");
  EXPECT_EQ(other.ReadInteger("Zahl"), -1);
  // No temporary files stay behind; only the lock file joins the hive.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(file_.parent_path())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  // Sorted so the comparison does not depend on directory order; the lock file remains after the
  // writes.
  EXPECT_EQ(names, (std::vector<std::string>{"registry.reg", "registry.reg.lock"}));
}

// a reads the UTF-16LE hive first, then b adds a key; a's later write must work on the current
// file, or b's key would be lost.
TEST_F(HiveRegistryTest, WritesKeepEncodingPermissionsAndOtherWritersChanges) {
  fs::create_directories(file_.parent_path());
  const std::string utf16 = Utf16Le(
      "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\gamelore\\Base2003]\r\n"
      "\"Zahl\"=dword:00000003\r\n");
  WriteText(file_, utf16);
  ::chmod(file_.c_str(), 0640);
  THiveRegistry a(file_), b(file_);
  ASSERT_TRUE(a.OpenKey("SOFTWARE\\gamelore\\Base2003", false));
  ASSERT_TRUE(b.OpenKey(kKey, true));  // b changes the file after a has read it
  a.WriteString("Tabelle", "cheat");   // a's write keeps b's key
  // The whole file stays UTF-16LE; a's value follows Zahl in its key and b's key follows after a
  // blank line.
  EXPECT_EQ(ReadText(file_),
            Utf16Le("Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\gamelore\\Base2003]\r\n"
                    "\"Zahl\"=dword:00000003\r\n\"Tabelle\"=\"cheat\"\r\n\r\n"
                    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\gamelore\\Base2010]\r\n"));
  struct stat st {};
  ASSERT_EQ(::stat(file_.c_str(), &st), 0);
  // Masking with 07777 compares the permission bits set before the writes.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// Opening without writing still works on a locked hive; only creation and writes fail.
TEST_F(HiveRegistryTest, UnwritableOrMalformedHives) {
  fs::create_directories(file_.parent_path());
  WriteText(file_, "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\x]\n\"Zahl\"=dword:1\n");
  {
    // A hive that cannot be changed (here: its lock cannot be taken, which
    // also holds for root, unlike a read-only folder).
    fs::create_directory(file_.string() + ".lock");
    THiveRegistry reg(file_);
    // Creation needs a write, so a locked hive answers false instead of throwing.
    EXPECT_FALSE(reg.OpenKey(kKey, true));  // cannot be created: not installed
    // An existing key opens even when creation is requested, since nothing has to be written.
    EXPECT_TRUE(reg.OpenKey("SOFTWARE\\x", true));
    EXPECT_EQ(reg.ReadInteger("Zahl"), 1);
    EXPECT_THROW(reg.WriteInteger("Zahl", 2), ERegistryError);
    // Removes the lock folder so the rest of the test can take the lock.
    fs::remove(file_.string() + ".lock");
  }
  // The third line has an unquoted value name.
  WriteText(file_, "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\x]\nZahl=1\n");
  THiveRegistry reg(file_);
  try {
    reg.OpenKey(kKey, true);
    ADD_FAILURE() << "malformed hive accepted";
  } catch (const ERegistryError& e) {
    // Here the whole message is compared: the full path of the hive, then the line.
    EXPECT_EQ(std::string(e.what()), file_.string() + " line 3: unrecognised line");
  }
  // A malformed hive is neither repaired nor replaced by a new one.
  EXPECT_EQ(ReadText(file_), "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\x]\nZahl=1\n");
}

// A Wine prefix as wineboot lays it out, with the database installed on C:
// and a folder whose case differs from the path in the registry.
class WineRegistryTest : public ::testing::Test {
 protected:
  // dosdevices links map drive letters: c: relatively to drive_c and z: to the root folder. The
  // hive is in Wine's format, with doubled backslashes in key names, a number after each key,
  // #-lines, a \x escape in a string, a str(2) value, a drive with no link and a path without a
  // drive letter.
  void SetUp() override {
    prefix_ = dir_.path() / "wine";
    fs::create_directories(prefix_ / "dosdevices");
    fs::create_directories(prefix_ / "drive_c" / "Games" / "Gamelore");
    fs::create_symlink("../drive_c", prefix_ / "dosdevices" / "c:");
    fs::create_symlink("/", prefix_ / "dosdevices" / "z:");
    WriteText(prefix_ / "system.reg",
              "WINE REGISTRY Version 2\n"
              ";; All keys relative to \\\\Machine\n"
              "\n"
              "#arch=win32\n"
              "\n"
              "[Software\\\\gamelore\\\\Base2010] 1700000000\n"
              "#time=1da2c3b4e5f6a70\n"
              "\"Cheat\"=\"C:\\\\GAMES\\\\gamelore\\\\\"\n"
              "\"Tabelle\"=\"caf\\xe9 \\\"x\\\"\"\n"
              "\"Zahl\"=dword:0000000a\n"
              "\"Bin\"=hex:01,02,\\\n"
              "  03\n"
              "\n"
              "[Software\\\\gamelore\\\\Base2013] 1700000001\n"
              "\"Pfad\"=\"C:\\\\Games\\\\Gamelore\\\\Gamelore-Database2013.exe\"\n"
              "\"Zahl\"=str(2):\"%x%\"\n"
              "\n"
              "[Software\\\\gamelore\\\\Base2014] 1700000002\n"
              "\"Cheat\"=\"Q:\\\\nowhere\\\\\"\n"
              "\"Pfad\"=\"relative\\\\x.exe\"\n");
  }
  test::TempDir dir_;
  fs::path prefix_;
};

// OpenRegistry given a prefix folder reads that prefix's system.reg.
TEST_F(WineRegistryTest, ReadsValuesAndMapsDrivePaths) {
  auto reg = OpenRegistry(prefix_);
  // Creation is requested, but the key exists, so nothing has to be written.
  ASSERT_TRUE(reg->OpenKey("SOFTWARE\\gamelore\\Base2010", true));
  const std::string drive = (prefix_ / "drive_c").string();
  // C: resolves through dosdevices, and each path part is matched to the folder on disk without
  // regard to case, so the result carries the real spelling Games/Gamelore and keeps the trailing
  // separator.
  EXPECT_EQ(reg->ReadString("Cheat"), drive + "/Games/Gamelore/");
  // The \xe9 escape and the escaped quotes are decoded into UTF-8 text.
  EXPECT_EQ(reg->ReadString("Tabelle"), "café \"x\"");
  EXPECT_EQ(reg->ReadInteger("Zahl"), 10);
  // Hex data is not a string, so it cannot be read as one.
  EXPECT_THROW(reg->ReadString("Bin"), ERegistryError);
  ASSERT_TRUE(reg->OpenKey("SOFTWARE\\gamelore\\Base2013", true));
  EXPECT_EQ(reg->ReadString("Pfad"), drive + "/Games/Gamelore/Gamelore-Database2013.exe");
  // A str(2) value is text and cannot be read as an integer.
  EXPECT_THROW(reg->ReadInteger("Zahl"), ERegistryError);
  ASSERT_TRUE(reg->OpenKey("SOFTWARE\\gamelore\\Base2014", true));
  EXPECT_EQ(reg->ReadString("Cheat"), "Q:\\nowhere\\");  // no such drive: unchanged
  // Without a drive letter a path is returned as it is, backslashes included.
  EXPECT_EQ(reg->ReadString("Pfad"), "relative\\x.exe");
  // Nothing is created or written in a Wine hive.
  const std::string before = ReadText(prefix_ / "system.reg");
  // A missing key cannot be created, so the answer is false.
  EXPECT_FALSE(reg->OpenKey("SOFTWARE\\gamelore\\Base2020", true));
  ASSERT_TRUE(reg->OpenKey("SOFTWARE\\gamelore\\Base2010", true));
  // Writes throw and leave system.reg byte for byte as it was.
  EXPECT_THROW(reg->WriteInteger("Zahl", 1), ERegistryError);
  EXPECT_EQ(ReadText(prefix_ / "system.reg"), before);

  TWineRegistry wine(prefix_);
  // Drive letters are matched without regard to case, and forward slashes are accepted as
  // separators.
  EXPECT_EQ(wine.MapDrivePath("z:/etc/"), "/etc/");
  EXPECT_EQ(wine.MapDrivePath("C:\\"), drive + "/");
}

// With #arch=win64 the Wow6432Node copy of a key wins (2, not 1); a key without such a copy is
// read from its usual place (3).
TEST_F(WineRegistryTest, SixtyFourBitPrefixesLookInWow6432NodeFirst) {
  WriteText(prefix_ / "system.reg",
            "WINE REGISTRY Version 2\n#arch=win64\n\n"
            "[Software\\\\gamelore\\\\Base2010] 1\n\"Zahl\"=dword:00000001\n"
            "[Software\\\\Wow6432Node\\\\gamelore\\\\Base2010] 1\n\"Zahl\"=dword:00000002\n"
            "[Software\\\\gamelore\\\\Base2011] 1\n\"Zahl\"=dword:00000003\n");
  TWineRegistry reg(prefix_);
  ASSERT_TRUE(reg.OpenKey("SOFTWARE\\gamelore\\Base2010", false));
  EXPECT_EQ(reg.ReadInteger("Zahl"), 2);
  ASSERT_TRUE(reg.OpenKey("SOFTWARE\\gamelore\\Base2011", false));
  EXPECT_EQ(reg.ReadInteger("Zahl"), 3);
}

TEST_F(WineRegistryTest, MalformedWineHiveNamesTheLine) {
  WriteText(prefix_ / "system.reg", "WINE REGISTRY Version 2\n\n[Software\\\\x] 1\n\"Zahl\"=dword:\n");
  // OpenRegistry also accepts the system.reg file itself and reads it as a Wine hive.
  auto reg = OpenRegistry(prefix_ / "system.reg");
  try {
    reg->OpenKey("Software\\x", false);
    ADD_FAILURE() << "accepted";
  } catch (const ERegistryError& e) {
    EXPECT_EQ(std::string(e.what()), (prefix_ / "system.reg").string() + " line 4: a dword needs 1 to 8 hex digits");
  }
}

// Order of precedence: GAMELORE_REGISTRY beats the passed setting, the setting beats
// XDG_CONFIG_HOME, and a relative XDG_CONFIG_HOME is ignored in favour of HOME/.config.
TEST(RegistryLocationTest, EnvironmentThenSettingThenXdg) {
  const char* savedReg = std::getenv("GAMELORE_REGISTRY");
  const char* savedXdg = std::getenv("XDG_CONFIG_HOME");
  // Copied, because a later setenv or unsetenv may invalidate the pointers getenv returned.
  const std::string keepReg = savedReg ? savedReg : "", keepXdg = savedXdg ? savedXdg : "";
  ::unsetenv("GAMELORE_REGISTRY");
  ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
  EXPECT_EQ(RegistryLocation(), fs::path("/cfg/gamelore/registry.reg"));
  EXPECT_EQ(RegistryLocation("/opt/hive.reg"), fs::path("/opt/hive.reg"));
  ::setenv("GAMELORE_REGISTRY", "/env/hive.reg", 1);
  EXPECT_EQ(RegistryLocation("/opt/hive.reg"), fs::path("/env/hive.reg"));
  ::setenv("XDG_CONFIG_HOME", "relative", 1);
  ::unsetenv("GAMELORE_REGISTRY");
  ::setenv("HOME", ::getenv("HOME") ? ::getenv("HOME") : "/root", 1);
  EXPECT_EQ(RegistryLocation(), fs::path(::getenv("HOME")) / ".config/gamelore/registry.reg");
  // Restores both variables, unsetting those that were not set before the test.
  savedReg ? ::setenv("GAMELORE_REGISTRY", keepReg.c_str(), 1) : ::unsetenv("GAMELORE_REGISTRY");
  savedXdg ? ::setenv("XDG_CONFIG_HOME", keepXdg.c_str(), 1) : ::unsetenv("XDG_CONFIG_HOME");
}

// Set* fill keys without opening them; lookups of keys and value names ignore case as in the hive.
TEST(MemoryRegistryTest, BehavesAsTheHive) {
  TMemoryRegistry reg;
  reg.SetString(kKey, "Cheat", "/data/");
  reg.SetInteger(kKey, "Zahl", 7);
  reg.SetString("SOFTWARE\\gamelore\\Base2012", "Zahl", "7");
  ASSERT_TRUE(reg.OpenKey("software\\gamelore\\base2010", true));
  EXPECT_EQ(reg.ReadString("CHEAT"), "/data/");
  EXPECT_EQ(reg.ReadString("Pfad"), "");
  EXPECT_EQ(reg.ReadInteger("Zahl"), 7);
  ASSERT_TRUE(reg.OpenKey("SOFTWARE\\gamelore\\Base2012", true));
  EXPECT_THROW(reg.ReadInteger("Zahl"), ERegistryError);
  ASSERT_TRUE(reg.OpenKey("SOFTWARE\\gamelore\\Base2020", true));
  EXPECT_TRUE(reg.HasKey("SOFTWARE\\gamelore\\Base2020"));
  // readOnly makes creating a missing key answer false, as a locked hive does.
  reg.readOnly = true;
  EXPECT_FALSE(reg.OpenKey("SOFTWARE\\gamelore\\Base2021", true));
  // unreadable makes even an existing key throw on OpenKey.
  reg.unreadable = true;
  EXPECT_THROW(reg.OpenKey(kKey, false), ERegistryError);
}

}  // namespace
}  // namespace gl::platform
