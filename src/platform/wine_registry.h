// Read-only TRegistry over the machine hive of a Wine prefix, for databases
// installed with Wine. Nothing is ever written to a Wine hive.
//
// system.reg, as wineserver saves it:
//
//   WINE REGISTRY Version 2
//   ;; All keys relative to \\Machine
//   #arch=win32
//
//   [Software\\gamelore\\Base2010] 1700000000      key relative to HKEY_LOCAL_MACHINE,
//   #time=1d9a8f1e2b3c4d5                          then its modification time
//   "Cheat"="C:\\Games\\Gamelore 2010\\"
//   "Zahl"=dword:0000000a
//   "Path"=str(2):"%ProgramFiles%\\x"              expandable string
//   "Bin"=hex:01,02,\                              other types, continued after "\"
//     03
//
// In a 64-bit prefix ("#arch=win64") the 32-bit database programs wrote
// their keys under Software\Wow6432Node, where a 32-bit program's view of
// HKEY_LOCAL_MACHINE\Software leads; keys are looked up there first.
//
// Key names, value names and strings use C-like escapes: \\ \" \a \b \e \f
// \n \r \t \v, \xH to \xHHHH (one UTF-16 unit), \o to \ooo (octal). Lines
// starting with "#" are key options, ";" starts a comment.
//
// The values "Cheat" and "Pfad" hold Windows paths; a path with a drive
// letter is read as the Linux path the prefix's dosdevices link of that drive
// leads to (prefix/dosdevices/c: -> ../drive_c), each further component
// matched without regard to case when the exact name does not exist.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/reg_file.h"
#include "platform/registry.h"

namespace gl::platform {

// Keys and value names lower-cased.
struct TWineHive {
  std::map<std::string, std::map<std::string, TRegValue>> keys;
  bool win64 = false;  // "#arch=win64"

  // Throws ERegistryError naming `fileName` and the line on malformed input.
  static TWineHive Parse(std::string_view bytes, const std::string& fileName);
};

class TWineRegistry : public TRegistry {
 public:
  // `hive` defaults to prefix/system.reg.
  explicit TWineRegistry(std::filesystem::path prefix, std::filesystem::path hive = {});

  bool OpenKey(const std::string& key, bool canCreate) override;
  void CloseKey() override;
  bool ValueExists(const std::string& name) override;
  std::string ReadString(const std::string& name) override;
  int32_t ReadInteger(const std::string& name) override;
  void WriteString(const std::string& name, const std::string& value) override;
  void WriteInteger(const std::string& name, int32_t value) override;

  // A Windows path with a drive letter as the Linux path in this prefix;
  // other text unchanged.
  std::string MapDrivePath(const std::string& windowsPath) const;

 private:
  const TRegValue* Find(const std::string& name) const;

  std::filesystem::path prefix_;
  std::filesystem::path file_;
  TWineHive hive_;
  bool loaded_ = false;
  struct timespec mtime_ {};
  off_t size_ = 0;
  const std::map<std::string, TRegValue>* key_ = nullptr;
  std::string keyName_;
};

}  // namespace gl::platform
