// In-memory stand-ins for every port of the update, and a small world that
// installs generations and the issue tables in them. The fakes write what
// happens into one event log, so tests can check orders across ports.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/update/driver.h"
#include "app/update/ports.h"
#include "dataset/datetime.h"
#include "dataset/memory_dataset.h"

namespace gl::app::update::test {

using EventLog = std::vector<std::string>;

inline double Day(int y, int m, int d) { return *EncodeDate(y, m, d); }

// Schemas of the tables the update meets.
namespace schema {
std::vector<TFieldDef> Issue();         // "news.mti", "walks.mti"
std::vector<TFieldDef> IssueConsole();  // "kons.mti"
std::vector<TFieldDef> EdbEntries(bool dated);  // "cheat", "walk"
std::vector<TFieldDef> EdbConsole(bool dated);  // "konsole"
std::vector<TFieldDef> EdbUpdate();             // "update"
std::vector<TFieldDef> Base2001Cheat();
std::vector<TFieldDef> Base2001New();
std::vector<TFieldDef> ZiduCheat(bool zidu20022);
std::vector<TFieldDef> ZiduWalk(bool zidu20022);
std::vector<TFieldDef> ZiduConsole(bool zidu20022);
}  // namespace schema

using Values = std::vector<std::pair<std::string, TVariant>>;

// A memory table that logs its opens and closes and can fail like a missing
// file or a refused write.
class TestTable : public gl::test::MemoryDataset {
 public:
  TestTable(std::string label, std::vector<TFieldDef> fields, EventLog* log = nullptr);

  const std::string& label() const { return label_; }
  bool missing = false;  // Open fails as for a file that does not exist
  int failPostAfter = -1;  // the post after this many succeeds throws

  // Appends a record (the table may be closed).
  void Add(const Values& values);
  // A stored value by row and field name (letter case ignored).
  TVariant At(size_t row, const std::string& field) const;
  std::string Text(size_t row, const std::string& field) const { return At(row, field).AsString(); }

 protected:
  void InternalOpen() override;
  void InternalClose() override;
  void InternalPost() override;

 private:
  std::string label_;
  std::vector<TFieldDef> defs_;
  EventLog* log_;
};

class FakeRegistry : public Registry {
 public:
  using Value = std::variant<std::string, int32_t, std::vector<uint8_t>>;
  struct Key {
    std::map<std::string, Value> values;
  };
  std::map<std::string, Key> keys;      // by full path
  std::set<std::string> unopenable;     // OpenOrCreateKey gives nothing
  std::set<std::string> throwing;       // OpenOrCreateKey throws
  std::vector<std::string> opened;      // every path asked for, in order
  std::vector<std::string> created;     // paths created by an open

  void Set(const std::string& generation, const std::string& name, Value value);
  std::unique_ptr<RegistryKey> OpenOrCreateKey(const std::string& path) override;
};

class FakeProcesses : public Processes {
 public:
  explicit FakeProcesses(EventLog& log) : log_(log) {}
  void TerminateAll(const std::string& name) override { log_.push_back("terminate " + name); }

 private:
  EventLog& log_;
};

class FakeWindows : public Windows {
 public:
  std::set<std::pair<std::string, std::string>> windows;  // (class, title)
  bool TopLevelWindowExists(const std::string& windowClass, const std::string& title) override {
    return windows.count({windowClass, title}) > 0;
  }
};

class FakeShell : public Shell {
 public:
  explicit FakeShell(EventLog& log) : log_(log) {}
  void Open(const std::string& file) override { log_.push_back("shell " + file); }

 private:
  EventLog& log_;
};

class FakeFiles : public FileSystem {
 public:
  std::set<std::string> files;
  bool FileExists(const std::string& path) override { return files.count(path) > 0; }
};

class FakeTables : public Tables {
 public:
  explicit FakeTables(EventLog& log) : log_(log) {}
  std::vector<std::string> requests;  // "mti <path>" / "edb <file> <table>"
  std::set<std::string> passwords;

  TestTable& AddMti(const std::string& path, std::vector<TFieldDef> fields);
  TestTable& AddEdb(const std::string& file, const std::string& table, std::vector<TFieldDef> fields);
  TestTable& Mti(const std::string& path) { return *mti_.at(path); }
  TestTable& Edb(const std::string& file, const std::string& table) { return *edb_.at(file + "|" + table); }

  std::shared_ptr<TDataSet> MtiTable(const std::string& component, const std::string& path) override;
  void EmptyTable(TDataSet& table) override;
  std::shared_ptr<TDataSet> EdbTable(const std::string& component, const std::string& file, const std::string& table,
                                     const std::string& password) override;

 private:
  std::shared_ptr<TDataSet> Lookup(std::map<std::string, std::shared_ptr<TestTable>>& tables, const std::string& key,
                                   const std::string& component);
  EventLog& log_;
  std::map<std::string, std::shared_ptr<TestTable>> mti_;
  std::map<std::string, std::shared_ptr<TestTable>> edb_;
};

class FakeBrowsers : public BrowserTables {
 public:
  explicit FakeBrowsers(EventLog& log) : log_(log) {}
  void ClosePcBrowser() override { log_.push_back("browser close Table1"); }
  void CloseWalkAndConsoleBrowsers() override { log_.push_back("browser close tabelle4 tabelle5"); }
  void ReopenPcBrowser() override { log_.push_back("browser open Table1"); }
  void ReopenWalkAndConsoleBrowsers(const std::string& walks, const std::string& kons) override {
    log_.push_back("browser open " + walks + " " + kons);
  }

 private:
  EventLog& log_;
};

class FakeView : public UpdateView {
 public:
  explicit FakeView(EventLog& log) : log_(log) {}
  bool busy = false;
  std::vector<std::pair<int, int>> ranges;
  std::vector<int> positions;
  std::vector<std::string> workProcess;  // Edit3, every value written
  std::vector<std::string> messages;
  std::vector<std::string> ticks;

  void SetBusy(bool on) override {
    busy = on;
    log_.push_back(on ? "busy on" : "busy off");
  }
  void ShowProgressBar() override { log_.push_back("progress bar shown"); }
  void SetProgressRange(int lo, int hi) override { ranges.push_back({lo, hi}); }
  void SetProgressPosition(int p) override { positions.push_back(p); }
  void SetWorkProcessText(const std::string& t) override { workProcess.push_back(t); }
  void ShowMessage(const std::string& t) override {
    messages.push_back(t);
    log_.push_back("message " + t);
  }
  void ShowGenerationCompleted(const std::string& tick) override {
    ticks.push_back(tick);
    log_.push_back("completed " + tick);
  }
  void CloseStartingWindow() override { log_.push_back("close window"); }

 private:
  EventLog& log_;
};

class FakeClock : public Clock {
 public:
  double today = Day(2023, 12, 24);
  double Today() override { return today; }
};

// The issue beside the program and any number of installed generations.
class World {
 public:
  World();

  static constexpr const char* kProgram = "/prog/";
  static constexpr const char* kPassword = "123456789";

  // Registry values and data of a generation, with empty tables. For
  // 2013-2023 "Pfad" is the folder plus the program's file name.
  void Install(const std::string& key, const std::string& folder);
  // Only the registry values, no files.
  void Register(const std::string& key, const std::string& folder);

  TestTable& News() { return tables.Mti(std::string(kProgram) + "news.mti"); }
  TestTable& Walks() { return tables.Mti(std::string(kProgram) + "walks.mti"); }
  TestTable& Kons() { return tables.Mti(std::string(kProgram) + "kons.mti"); }
  TestTable& Edb(const std::string& folder, const std::string& table) {
    return tables.Edb(folder + "gamelore.edb", table);
  }
  TestTable& Mti(const std::string& path) { return tables.Mti(path); }

  RunResult Run(RunKind run);
  UpdatePorts Ports();

  EventLog log;
  FakeRegistry registry;
  FakeProcesses processes{log};
  FakeWindows windows;
  FakeShell shell{log};
  FakeFiles files;
  FakeTables tables{log};
  FakeBrowsers browsers{log};
  FakeView view{log};
  FakeClock clock;
};

// Events of `log` that start with `prefix`, in order.
EventLog Only(const EventLog& log, const std::string& prefix);

}  // namespace gl::app::update::test
