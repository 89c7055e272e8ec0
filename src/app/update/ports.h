// The narrow interfaces through which the update reaches the outside world:
// the registry, running processes and windows, the shell, the tables, the
// browser tables of the main window, the display and the clock. The GUI and
// gltool plug their own adapters in; the tests plug in fakes.
//
// Text is Windows-1252 (std::string) throughout. Date-time values are day
// counts since 1899-12-30 00:00 (see dataset/datetime.h).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "dataset/dataset.h"

namespace gl::app::update {

// One opened registry key of the local-machine hive.
class RegistryKey {
 public:
  virtual ~RegistryKey() = default;
  // A string value; nothing when the value is missing or not a string.
  virtual std::optional<std::string> ReadString(const std::string& name) = 0;
  // A 32-bit integer value; nothing when the value is missing or of any other
  // type (a string holding digits included).
  virtual std::optional<int32_t> ReadInteger(const std::string& name) = 0;
};

class Registry {
 public:
  virtual ~Registry() = default;
  // Opens the key at `path` (for example "SOFTWARE\gamelore\Base2005") with
  // full access, creating it empty when it does not exist. Nothing when the
  // key can be neither opened nor created. Adapters may also throw; the probe
  // treats both alike.
  virtual std::unique_ptr<RegistryKey> OpenOrCreateKey(const std::string& path) = 0;
};

class Processes {
 public:
  virtual ~Processes() = default;
  // Ends every running process whose executable name, or the file-name part
  // of it, equals `executableName` without regard to case. Failures are
  // ignored.
  virtual void TerminateAll(const std::string& executableName) = 0;
};

class Windows {
 public:
  virtual ~Windows() = default;
  // Whether a top-level window of this class carrying exactly this title
  // exists.
  virtual bool TopLevelWindowExists(const std::string& windowClass, const std::string& title) = 0;
};

class Shell {
 public:
  virtual ~Shell() = default;
  // Asks the shell to "open" a file or address, window state normal, no
  // parameters. A relative file name is taken from the current directory.
  // Failures are ignored.
  virtual void Open(const std::string& fileOrAddress) = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  virtual bool FileExists(const std::string& path) = 0;
};

// Cursors on the tables the update reads and writes. The cursors come back
// closed; the update opens and closes them around each use. An adapter may
// hand out the same long-lived cursor again (the main window owns its table
// components for the life of the process), hence the shared ownership.
// `componentName` names the main window's component that plays the role
// ("tabelle2", "CTable", ...), for error messages and for adapters that map
// the roles onto existing components.
class Tables {
 public:
  virtual ~Tables() = default;
  // The `.mti` table whose structure file is `path`.
  virtual std::shared_ptr<TDataSet> MtiTable(const std::string& componentName, const std::string& path) = 0;
  // Removes every record of an open `.mti` table and resets its files; the
  // cursor then stands on the empty table (TMiniTable::EmptyTable).
  virtual void EmptyTable(TDataSet& mtiTable) = 0;
  // The table `tableName` of the database "gamelore" kept in the container
  // file `databaseFileName`, opened with `password`. Asking for a table of
  // another container re-targets the database component (which closes the
  // tables of the previous one).
  virtual std::shared_ptr<TDataSet> EdbTable(const std::string& componentName, const std::string& databaseFileName,
                                             const std::string& tableName, const std::string& password) = 0;
};

// The main window's browser tables: Table1 ("News.mti", PC cheats),
// tabelle4 (walkthroughs) and tabelle5 (console cheats). The update closes
// them while it works on a generation and reopens them afterwards.
class BrowserTables {
 public:
  virtual ~BrowserTables() = default;
  virtual void ClosePcBrowser() = 0;
  virtual void CloseWalkAndConsoleBrowsers() = 0;
  virtual void ReopenPcBrowser() = 0;
  // Names tabelle4 and tabelle5 after the given files (full names from now
  // on) and opens them.
  virtual void ReopenWalkAndConsoleBrowsers(const std::string& walksPath, const std::string& konsPath) = 0;
};

// What the run shows. The main-window run drives the main window's controls,
// the direct run the splash window's.
class UpdateView {
 public:
  virtual ~UpdateView() = default;
  // The application-wide hourglass cursor.
  virtual void SetBusy(bool busy) = 0;
  // Direct run only: make the splash window's progress bar visible.
  virtual void ShowProgressBar() = 0;
  virtual void SetProgressRange(int minimum, int maximum) = 0;
  virtual void SetProgressPosition(int position) = 0;
  // The work-process field Edit3.
  virtual void SetWorkProcessText(const std::string& text) = 0;
  // A modal message box.
  virtual void ShowMessage(const std::string& text) = 0;
  // Main-window run: a generation was completed. Show Label28
  // (" Succsessful ") and the tick picture `tickImage` ("Image15"; empty for
  // generations without a row), then repaint the group "[ Database installed ] ".
  virtual void ShowGenerationCompleted(const std::string& tickImage) = 0;
  // Close the window that started the run (main window or splash window);
  // this ends the program once the run returns.
  virtual void CloseStartingWindow() = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  // The current local date at midnight, as a day count.
  virtual double Today() = 0;
};

// Values the program keeps as settings.
struct UpdateSettings {
  // The issue folder, with its trailing separator: the issue tables
  // "news.mti", "walks.mti" and "kons.mti" lie there. The viewer gives the
  // folder its browsers opened the issue from, gltool its --issue folder.
  std::string programFolder;
  // The nine-digit password of the generations' "gamelore.edb". Never logged
  // or shown.
  std::string databasePassword;
  // The issue's name as the main window's Label16 shows it; the key of the
  // issue record.
  std::string issueName = "Gamelore 12/2023";
};

}  // namespace gl::app::update
