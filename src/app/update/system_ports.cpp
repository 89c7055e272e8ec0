/*
 * Binds the update's ports to a POSIX system, converting the update's Windows-1252 text to UTF-8
 * at each call. A SystemRegistry shares one TRegistry among its key objects: each OpenOrCreateKey
 * stamps a serial, and a key reselects its path before reading when another key was opened since.
 * Shell opens turn a file into a program line, running .exe files under a wine found on PATH, and
 * start it detached in its own session. Table components are kept by name so repeated requests
 * hand back the same cursor, and .mti paths fall back to a case-insensitive match when the exact
 * name is missing.
 */
#include "app/update/system_ports.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <system_error>

#include "dataset/cp1252.h"
#include "dataset/errors.h"
#include "edb/tables/edb_components.h"
#include "mti/mini_table.h"

extern char** environ;

namespace gl::app::update {
namespace {

namespace fs = std::filesystem;

// Only A-Z are folded; bytes above 127, such as Windows-1252 accented letters, compare exactly.
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualIgnoringAsciiCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

bool EndsWithIgnoringAsciiCase(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && EqualIgnoringAsciiCase(text.substr(text.size() - end.size()), end);
}

// Needs both a regular file and execute permission for this process as access(X_OK) reports; a
// file-system error counts as not executable.
bool IsExecutableFile(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

// The registry's UTF-8 as the update's Windows-1252.
std::string ToCp1252(const std::string& utf8, const std::string& what) {
  auto text = Utf8ToCp1252(utf8);
  if (!text) throw platform::ERegistryError("the value \"" + what + "\" has characters Windows-1252 cannot hold");
  return *text;
}

// Components that stand for the issue's tables.
bool IsIssueComponent(const std::string& name) {
  return name == "Table1" || name == "tabelle2" || name == "tabelle4" || name == "tabelle5";
}

}  // namespace

// ---- Registry ----

// One key of a SystemRegistry.
class SystemRegistryKey : public RegistryKey {
 public:
  // `serial` is the stamp OpenOrCreateKey gave this key; the registry compares it with its open
  // serial to tell whether its current key is still this one.
  SystemRegistryKey(SystemRegistry& registry, std::string path, unsigned serial)
      : registry_(registry), path_(std::move(path)), serial_(serial) {}

  std::optional<std::string> ReadString(const std::string& name) override {
    if (!registry_.Select(path_, serial_)) return std::nullopt;
    platform::TRegistry& r = *registry_.registry_;
    const std::string utf8Name = Cp1252ToUtf8(name);
    if (!r.ValueExists(utf8Name)) return std::nullopt;
    std::string value;
    try {
      value = r.ReadString(utf8Name);
    } catch (const platform::ERegistryError&) {
      return std::nullopt;  // a value of another type
    }
    // The conversion sits outside the try: a value Windows-1252 cannot hold throws ERegistryError
    // to the caller instead of reading as missing.
    return ToCp1252(value, name);
  }

  std::optional<int32_t> ReadInteger(const std::string& name) override {
    if (!registry_.Select(path_, serial_)) return std::nullopt;
    platform::TRegistry& r = *registry_.registry_;
    const std::string utf8Name = Cp1252ToUtf8(name);
    if (!r.ValueExists(utf8Name)) return std::nullopt;
    // A value of another type makes ReadInteger throw, caught below, so a string holding digits
    // reads as nothing.
    try {
      return r.ReadInteger(utf8Name);
    } catch (const platform::ERegistryError&) {
      return std::nullopt;
    }
  }

 private:
  SystemRegistry& registry_;
  std::string path_;  // UTF-8
  unsigned serial_;
};

SystemRegistry::SystemRegistry(std::unique_ptr<platform::TRegistry> registry) : registry_(std::move(registry)) {}

std::unique_ptr<SystemRegistry> SystemRegistry::At(const fs::path& location) {
  return std::make_unique<SystemRegistry>(platform::OpenRegistry(location));
}

std::unique_ptr<RegistryKey> SystemRegistry::OpenOrCreateKey(const std::string& path) {
  const std::string utf8 = Cp1252ToUtf8(path);
  if (!registry_->OpenKey(utf8, /*canCreate=*/true)) return nullptr;
  // Each successful open takes a fresh serial and becomes the current key, so every older key
  // object must reselect before its next read.
  openSerial_ = ++nextSerial_;
  return std::make_unique<SystemRegistryKey>(*this, utf8, openSerial_);
}

// Example: keys A (serial 1) and B (serial 2) opened in turn leave openSerial_ at 2; A's next read
// reopens A's path without creating it and sets openSerial_ back to 1, after which B must reopen
// in turn.
bool SystemRegistry::Select(const std::string& path, unsigned serial) {
  if (openSerial_ == serial) return true;
  if (!registry_->OpenKey(path, /*canCreate=*/false)) return false;
  openSerial_ = serial;
  return true;
}

// ---- Processes, windows ----

void SystemProcesses::TerminateAll(const std::string& executableName) {
  processes_.TerminateByName(Cp1252ToUtf8(executableName));
}

bool SystemWindows::TopLevelWindowExists(const std::string&, const std::string& title) {
  return lookup_.TopLevelWindowExists(Cp1252ToUtf8(title));
}

// ---- Shell ----

std::optional<std::vector<std::string>> ShellCommandFor(const std::string& file, const std::string& pathVariable,
                                                        const fs::path& currentDir) {
  if (file.empty() || file.find(':') != std::string::npos) return std::nullopt;  // an address, or a drive path
  // A relative name is joined to `currentDir`, not to the process's own working directory.
  const fs::path full = fs::path(file).is_absolute() ? fs::path(file) : currentDir / file;
  std::error_code ec;
  if (!fs::is_regular_file(full, ec)) return std::nullopt;
  // A file not ending in .exe runs itself when executable; for example "run.sh" with mode 755
  // yields just its full path.
  if (!EndsWithIgnoringAsciiCase(full.filename().string(), ".exe")) {
    if (!IsExecutableFile(full)) return std::nullopt;
    return std::vector<std::string>{full.string()};
  }
  size_t start = 0;
  // PATH is split on ':'; the <= bound also visits the empty entry after a trailing colon, and
  // empty entries are skipped below. The first absolute folder holding an executable "wine" wins:
  // "/usr/bin:/opt/wine/bin" with wine in both gives "/usr/bin/wine" followed by the file.
  while (start <= pathVariable.size()) {
    size_t end = pathVariable.find(':', start);
    if (end == std::string::npos) end = pathVariable.size();
    const std::string dir = pathVariable.substr(start, end - start);
    // Only absolute entries: an empty or relative one would make the program
    // run depend on the current directory.
    if (!dir.empty() && dir[0] == '/' && IsExecutableFile(fs::path(dir) / "wine")) {
      return std::vector<std::string>{(fs::path(dir) / "wine").string(), full.string()};
    }
    start = end + 1;
  }
  return std::nullopt;
}

// The argv strings stay owned by the caller; the char* array only points into them, and
// posix_spawn does not search PATH, so argv[0] must be a path.
std::optional<pid_t> StartDetached(const std::vector<std::string>& argv) {
  if (argv.empty()) return std::nullopt;
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  // The child reads /dev/null, never this process's terminal.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // An empty signal mask and default handling for every signal keep this process's blocked or
  // ignored signals out of the child; SETSID gives it a session of its own.
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::nullopt;
  return pid;
}

void SystemShell::Open(const std::string& fileOrAddress) {
  std::error_code ec;
  // Without a current folder relative names cannot be resolved, so nothing is started.
  const fs::path current = fs::current_path(ec);
  if (ec) return;
  // An unset PATH acts as empty, which finds no wine, so only executables not ending in .exe can
  // start.
  const char* path = std::getenv("PATH");
  if (auto command = ShellCommandFor(Cp1252ToUtf8(fileOrAddress), path ? path : "", current)) {
    // Overwritten only when a command was found; a failed spawn then stores nothing, while an
    // unresolved file keeps the previous value.
    lastStarted = StartDetached(*command);
  }
}

// ---- Files and tables ----

bool SystemFileSystem::FileExists(const std::string& path) { return local_.FileExists(Cp1252ToUtf8(path)); }

fs::path ResolveTablePath(const std::string& cp1252Path) {
  const fs::path path(Cp1252ToUtf8(cp1252Path));
  std::error_code ec;
  // An existing exact name, or a path ending in a separator, comes back as converted.
  if (fs::exists(path, ec) || !path.has_filename()) return path;
  const fs::path dir = path.parent_path();
  const std::string name = path.filename().string();
  fs::path found;
  int matches = 0;
  // A path without a folder scans "."; an error opening or advancing the iterator ends the scan
  // with the matches found so far.
  for (fs::directory_iterator it(dir.empty() ? fs::path(".") : dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (EqualIgnoringAsciiCase(it->path().filename().string(), name)) {
      found = dir / it->path().filename();
      ++matches;
    }
  }
  // No match, or several case-only matches such as "news.mti" and "NEWS.MTI" for "News.mti", keep
  // the converted path rather than pick one.
  return matches == 1 ? found : path;
}

SystemTables::SystemTables() = default;

SystemTables::~SystemTables() {
  // The tables first, then the database: its disconnect writes the container.
  edbComponents_.clear();
  database_.reset();
}

std::shared_ptr<TDataSet> SystemTables::MtiTable(const std::string& componentName, const std::string& path) {
  // operator[] creates an empty slot on first use, filled just below; later calls reuse that
  // cursor, so a shared_ptr handed out earlier now refers to the new file.
  auto& table = components_[componentName];
  if (!table) {
    table = std::make_shared<mti::TMiniTable>();
    table->SetName(componentName);
  }
  // Closed before its read-only flag and file name change; the caller opens it again.
  table->Close();
  table->SetReadOnly(IsIssueComponent(componentName));
  table->SetTableName(ResolveTablePath(path).string());
  return table;
}

void SystemTables::EmptyTable(TDataSet& table) {
  auto* mti = dynamic_cast<mti::TMiniTable*>(&table);
  if (!mti) table.DatabaseError("EmptyTable needs a .mti table");
  mti->EmptyTable();
}

std::shared_ptr<TDataSet> SystemTables::EdbTable(const std::string& componentName, const std::string& databaseFileName,
                                                 const std::string& tableName, const std::string& password) {
  // The single database component is made on first use; every later call re-targets it.
  if (!database_) {
    database_ = std::make_unique<edb::TEdbDatabase>("EdbDatabase1");
    database_->SetDatabaseName("gamelore");
    database_->SetSessionName("Default");
    database_->SetInMemory(false);
  }
  // The password counts when the database connects, which the first table
  // opened on a container does.
  database_->SetPassword(password);
  // Password and container file are set on every call, even when they repeat the previous ones.
  database_->SetDatabaseFileName(Cp1252ToUtf8(databaseFileName));
  auto& table = edbComponents_[componentName];
  if (!table) {
    table = std::make_shared<edb::TEdbTable>(componentName);
    table->SetDatabaseName("gamelore");
    table->SetInMemory(false);
    table->SetAutoIndexes(false);
    table->SetCacheEnabled(true);
  }
  // Closed before its table name changes, as in MtiTable.
  table->Close();
  table->SetTableName(tableName);
  return table;
}

// ---- All ports ----

UpdatePorts SystemPorts::Ports(BrowserTables& browsers, UpdateView& view) {
  // Combines this object's own ports, the registry reached through its owning pointer, with the
  // front end's browser tables and view.
  return UpdatePorts{*registry_, processes_, windows_, shell_, files_, tables_, browsers, view, clock_};
}

}  // namespace gl::app::update
