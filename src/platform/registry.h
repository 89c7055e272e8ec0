// src/platform: Linux realisations of the platform services: the registry
// hive (this file), processes, window lookup, shell, mail, single instance,
// settings and user folders. Knows nothing of the engines or the windows.
//
// The registry of installed database generations.
//
// The installers of the yearly databases record each generation under
// "SOFTWARE\gamelore\BaseNNNN" of the local-machine hive. On Linux those
// records live in a hive file in the registry export text format (see
// reg_file.h), or, read-only, in the system.reg of a Wine prefix into which
// the databases were installed (see wine_registry.h).
//
// Key paths are relative to HKEY_LOCAL_MACHINE and compared without regard
// to ASCII case, as the Windows registry compares them. All text — key paths,
// value names and string values — is UTF-8.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

namespace gl::platform {

// Every failure of a registry operation: a malformed or unreadable hive
// (the message names the file and line), a missing or mistyped value, a
// refused write. Callers that probe for a generation treat it as "not
// installed".
class ERegistryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One open key at a time, in the manner of a registry object: OpenKey, then
// reads and writes of the values of that key.
class TRegistry {
 public:
  virtual ~TRegistry() = default;

  // Opens `key` (e.g. "SOFTWARE\gamelore\Base2010"). When it does not exist
  // and `canCreate` is set, it is created empty if the hive can be written.
  // Returns false when the key neither exists nor could be created; throws
  // ERegistryError when the hive cannot be read or is malformed.
  virtual bool OpenKey(const std::string& key, bool canCreate) = 0;
  virtual void CloseKey() = 0;

  virtual bool ValueExists(const std::string& name) = 0;
  // A string value (plain or expandable). A missing value reads as the empty
  // text; a value of another type throws.
  virtual std::string ReadString(const std::string& name) = 0;
  // A 32-bit integer value. Throws unless the value exists and is a dword, as
  // reading an integer from a string value fails in the Windows registry.
  virtual int32_t ReadInteger(const std::string& name) = 0;

  // Writes replace the value of that name, or add it. Read-only hives throw.
  virtual void WriteString(const std::string& name, const std::string& value) = 0;
  virtual void WriteInteger(const std::string& name, int32_t value) = 0;
};

// The hive file named by the environment variable GAMELORE_REGISTRY when set
// and not empty, else by `setting` when not empty, else
// $XDG_CONFIG_HOME/gamelore/registry.reg ($HOME/.config when XDG_CONFIG_HOME
// is unset).
std::filesystem::path RegistryLocation(const std::string& setting = {});

// The registry at `location`: a Wine prefix (a folder holding system.reg) or a
// Wine system.reg file opens read-only; anything else is a hive file, which
// need not exist yet.
std::unique_ptr<TRegistry> OpenRegistry(const std::filesystem::path& location);

}  // namespace gl::platform
