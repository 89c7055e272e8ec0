// The update's ports bound to this system: the registry hive (or a Wine
// prefix's registry), /proc processes, X11 windows, detached program starts,
// the local file system and the .mti engine. The GUI and gltool share these;
// each brings its own view and browser tables.
//
// The update's text is Windows-1252, the system's is UTF-8: the adapters
// convert at this boundary. Registry strings that Windows-1252 cannot hold
// fail the read, so the probe takes such a generation as not installed rather
// than working on a mangled folder name.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/update/driver.h"
#include "app/update/local_ports.h"
#include "app/update/ports.h"
#include "platform/processes.h"
#include "platform/registry.h"
#include "platform/window_lookup.h"

namespace gl::mti {
class TMiniTable;
}
namespace gl::edb {
class TEdbDatabase;
class TEdbTable;
}

namespace gl::app::update {

// Over any TRegistry (hive file or Wine prefix). The TRegistry holds one open
// key at a time; a key object opens its key again when another one was opened
// in between.
class SystemRegistry : public Registry {
 public:
  explicit SystemRegistry(std::unique_ptr<platform::TRegistry> registry);
  // The registry at `location` (see platform::OpenRegistry).
  static std::unique_ptr<SystemRegistry> At(const std::filesystem::path& location);

  std::unique_ptr<RegistryKey> OpenOrCreateKey(const std::string& path) override;

 private:
  friend class SystemRegistryKey;
  // Makes `path` the registry's open key; false when it no longer exists.
  bool Select(const std::string& path, unsigned serial);

  std::unique_ptr<platform::TRegistry> registry_;
  unsigned nextSerial_ = 0;
  unsigned openSerial_ = 0;
};

class SystemProcesses : public Processes {
 public:
  void TerminateAll(const std::string& executableName) override;

 private:
  platform::TLinuxProcesses processes_;
};

// Windows classes have no X11 counterpart: only the title is compared.
class SystemWindows : public Windows {
 public:
  explicit SystemWindows(std::string display = {}) : lookup_(std::move(display)) {}
  bool TopLevelWindowExists(const std::string& windowClass, const std::string& title) override;

 private:
  platform::TX11WindowLookup lookup_;
};

// The program line that "opens" `file` (UTF-8; relative names are taken from
// `currentDir`): a Windows program (".exe", any letter case) runs under the
// `wine` found on `pathVariable`; another file with execute permission runs
// itself. Nothing for a missing file, a Windows program without Wine, and
// anything else — a shell open that fails is ignored too.
std::optional<std::vector<std::string>> ShellCommandFor(const std::string& file, const std::string& pathVariable,
                                                        const std::filesystem::path& currentDir);
// Starts `argv` (argv[0] a full path) without a shell in a session of its
// own, standard input from /dev/null. The process is not waited for and
// outlives this one; until this one ends (the direct run ends the program
// right after the start) or reaps it, its exit status stays behind. The
// process id, or nothing when the start failed.
std::optional<pid_t> StartDetached(const std::vector<std::string>& argv);

// Opens files only ("uninstal.exe" after a direct run); addresses are the
// GUI's business and are ignored here.
class SystemShell : public Shell {
 public:
  void Open(const std::string& fileOrAddress) override;
  // The process the last Open started (tests).
  std::optional<pid_t> lastStarted;
};

class SystemFileSystem : public FileSystem {
 public:
  bool FileExists(const std::string& path) override;

 private:
  LocalFileSystem local_;
};

// The .mti path as the file system names it: `path` converted to UTF-8 and,
// when no file of that exact name exists, the one file in its folder whose
// name differs only in ASCII letter case (tables made on Windows, where
// "news.mti" and "News.mti" are the same file). Unchanged when there is none.
std::filesystem::path ResolveTablePath(const std::string& cp1252Path);

// Table components by name, as the main window keeps them: asking again for a
// component hands out the same cursor, named after the new file. The issue's
// tables (components "Table1", "tabelle2", "tabelle4", "tabelle5") open
// read-only: the update never writes them, and they may lie in a folder the
// user cannot write. The .edb tables belong to one database component
// "EdbDatabase1" (database name "gamelore"); naming another container file
// closes the tables of the previous one.
class SystemTables : public Tables {
 public:
  SystemTables();
  ~SystemTables() override;

  std::shared_ptr<TDataSet> MtiTable(const std::string& componentName, const std::string& path) override;
  void EmptyTable(TDataSet& mtiTable) override;
  std::shared_ptr<TDataSet> EdbTable(const std::string& componentName, const std::string& databaseFileName,
                                     const std::string& tableName, const std::string& password) override;

 private:
  // Declared before the tables, which go first.
  std::unique_ptr<edb::TEdbDatabase> database_;
  std::map<std::string, std::shared_ptr<mti::TMiniTable>> components_;
  std::map<std::string, std::shared_ptr<edb::TEdbTable>> edbComponents_;
};

// Every port but the view and the browser tables, which belong to the front
// end that runs the update.
class SystemPorts {
 public:
  explicit SystemPorts(std::unique_ptr<Registry> registry) : registry_(std::move(registry)) {}

  UpdatePorts Ports(BrowserTables& browsers, UpdateView& view);

  Registry& registry() { return *registry_; }
  SystemShell& shell() { return shell_; }

 private:
  std::unique_ptr<Registry> registry_;
  SystemProcesses processes_;
  SystemWindows windows_;
  SystemShell shell_;
  SystemFileSystem files_;
  SystemTables tables_;
  LocalClock clock_;
};

// Browser tables for front ends without a main window.
class NoBrowserTables : public BrowserTables {
 public:
  void ClosePcBrowser() override {}
  void CloseWalkAndConsoleBrowsers() override {}
  void ReopenPcBrowser() override {}
  void ReopenWalkAndConsoleBrowsers(const std::string&, const std::string&) override {}
};

}  // namespace gl::app::update
