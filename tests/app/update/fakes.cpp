/*
 * Implements the fakes declared beside it. The schema builders return the field lists each
 * generation family's tables have. TestTable writes its opens and closes into the shared EventLog
 * and can act as a missing table or refuse posts. FakeRegistry keeps keys by full path and records
 * every open. FakeTables hands out the tables added to it, or a fresh missing table for an unknown
 * name. World registers and installs generations into these fakes, then runs an UpdateDriver over
 * all of them, so a test calls Install or Register before Run.
 */
#include "app/update/fakes.h"

#include <cctype>
#include <stdexcept>

namespace gl::app::update::test {
namespace {

using FT = TFieldType;

// String fields default to a size of 80 unless a size is given.
TFieldDef Str(const char* name, int size = 80) { return {name, FT::ftString, size}; }
TFieldDef Memo(const char* name) { return {name, FT::ftMemo}; }
TFieldDef DateTime(const char* name) { return {name, FT::ftDateTime}; }
TFieldDef Float(const char* name) { return {name, FT::ftFloat}; }
TFieldDef Int(const char* name) { return {name, FT::ftInteger}; }

// Compares byte by byte through toupper, so only single-byte letters fold. Each char is cast to
// unsigned char first, because toupper is undefined for negative values. Strings of different
// lengths return false before any byte is compared.
bool SameIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// Reads values from a FakeRegistry::Key held by reference, so the FakeRegistry must outlive the
// key object. A read of the wrong type gives nullopt, just as a missing name does: a "Zahl" stored
// as a string reads as no integer. Binary values can be stored but are never returned.
class FakeKey : public RegistryKey {
 public:
  explicit FakeKey(FakeRegistry::Key& key) : key_(key) {}
  std::optional<std::string> ReadString(const std::string& name) override {
    auto it = key_.values.find(name);
    if (it == key_.values.end()) return std::nullopt;
    if (auto* s = std::get_if<std::string>(&it->second)) return *s;
    return std::nullopt;
  }
  std::optional<int32_t> ReadInteger(const std::string& name) override {
    auto it = key_.values.find(name);
    if (it == key_.values.end()) return std::nullopt;
    if (auto* v = std::get_if<int32_t>(&it->second)) return *v;
    return std::nullopt;
  }

 private:
  FakeRegistry::Key& key_;
};

}  // namespace

namespace schema {
// "news.mti" and "walks.mti" share this schema, and the console schema extends it.
std::vector<TFieldDef> Issue() { return {Str("Titel"), Memo("Text"), DateTime("Date"), Str("Seite", 20)}; }
std::vector<TFieldDef> IssueConsole() {
  auto s = Issue();
  s.push_back(Str("System", 40));
  s.push_back(Str("art", 20));
  return s;
}
// With dated set, AponDate and UponDate come right after UDate. Every later field then moves two
// places, but At finds fields by name, not by position.
std::vector<TFieldDef> EdbEntries(bool dated) {
  std::vector<TFieldDef> s{Str("Titel"), Memo("Text"), Float("ADate"), Float("UDate")};
  if (dated) {
    s.push_back(Float("AponDate"));
    s.push_back(Float("UponDate"));
  }
  // The flag fields are strings of size 3.
  for (auto f : {"NoteFlag", "FileFlag", "FileFlag1", "Graphicflag"}) s.push_back(Str(f, 3));
  for (auto f : {"Flag", "wieoft", "favorit", "rate"}) s.push_back(Int(f));
  s.push_back(Str("Seite", 20));
  return s;
}
std::vector<TFieldDef> EdbConsole(bool dated) {
  auto s = EdbEntries(dated);
  for (auto f : {Str("System", 40), Str("art", 20), DateTime("Datum"), DateTime("Datumup")}) s.push_back(f);
  return s;
}
std::vector<TFieldDef> EdbUpdate() { return {Str("Issue", 40), Str("Ok", 3)}; }
std::vector<TFieldDef> Base2001Cheat() { return {Str("Titel"), Memo("Text"), DateTime("Date"), Str("Flag", 1)}; }
std::vector<TFieldDef> Base2001New() { return {Str("Titel"), Memo("Text")}; }
// zidu20022 adds two float dates and the favorit and rate integers after wieoft.
std::vector<TFieldDef> ZiduCheat(bool zidu20022) {
  std::vector<TFieldDef> s{Str("Titel"),         Memo("Text"),        DateTime("Date"),      DateTime("UDate"),
                           Str("Flag", 1),       Str("NoteFlag", 3),  Str("FileFlag", 3),    Str("Graphicflag", 3),
                           Int("wieoft")};
  if (zidu20022) {
    for (auto f : {Float("FDate"), Float("FUDate"), Int("favorit"), Int("rate")}) s.push_back(f);
  }
  return s;
}
// zidu20022 adds a Date and a favorit field.
std::vector<TFieldDef> ZiduWalk(bool zidu20022) {
  std::vector<TFieldDef> s{Str("Titel"), Memo("Text"), Str("NoteFlag", 3), Str("FileFlag", 3), Str("Graphicflag", 3),
                           Int("wieoft")};
  if (zidu20022) {
    s.push_back(DateTime("Date"));
    s.push_back(Int("favorit"));
  }
  return s;
}
// Zidu20022 gets five extra fields, while Zidu2002 gets only EDate, so each console schema has a
// field the other lacks.
std::vector<TFieldDef> ZiduConsole(bool zidu20022) {
  std::vector<TFieldDef> s{Str("Titel"),       Memo("Text"),       Str("System", 40),     Str("art", 20),
                           DateTime("Date"),   Str("NoteFlag", 3), Str("FileFlag", 3),    Str("Graphicflag", 3),
                           Int("wieoft")};
  if (zidu20022) {
    for (auto f : {Float("FDate"), Float("FUDate"), DateTime("UDate"), Int("favorit"), Int("rate")}) s.push_back(f);
  } else {
    s.push_back(DateTime("EDate"));
  }
  return s;
}
}  // namespace schema

// The base class is built before the members, so it receives fields before defs_ moves them away.
TestTable::TestTable(std::string label, std::vector<TFieldDef> fields, EventLog* log)
    : MemoryDataset(fields), label_(std::move(label)), defs_(std::move(fields)), log_(log) {}

// Posts made here still go through InternalPost, so fixture rows count against failPostAfter. A
// missing table throws here on Open.
void TestTable::Add(const Values& values) {
  // Setting up a fixture is not part of what a test watches.
  EventLog* log = std::exchange(log_, nullptr);
  // A table that was open stays open and keeps its state; a closed one is opened only for this one
  // record.
  const bool wasOpen = Active();
  if (!wasOpen) Open();
  Append();
  for (const auto& [name, value] : values) FieldByName(name).SetValue(value);
  Post();
  if (!wasOpen) Close();
  log_ = log;
}

// Does a linear scan of defs_ to turn the name into a column index into the stored row. An unknown
// field throws out_of_range, and the message names both the field and the label.
TVariant TestTable::At(size_t row, const std::string& field) const {
  for (size_t i = 0; i < defs_.size(); ++i) {
    if (SameIgnoringCase(defs_[i].name, field)) return StoredRow(row).at(i);
  }
  throw std::out_of_range("no field " + field + " in " + label_);
}

void TestTable::InternalOpen() {
  // The open is logged before the missing check, so a failed open still appears as "open <label>".
  if (log_) log_->push_back("open " + label_);
  if (missing) DatabaseError("Table " + label_ + " does not exist");
  MemoryDataset::InternalOpen();
}

// Logs every close, including closes made by the driver.
void TestTable::InternalClose() {
  if (log_) log_->push_back("close " + label_);
  MemoryDataset::InternalClose();
}

void TestTable::InternalPost() {
  // failPostAfter at -1 never refuses. At a positive n, n more posts succeed. Once it reaches 0,
  // every later post is refused, because the count is never raised again. For example, with 2 the
  // third post fails and so does each one after it.
  if (failPostAfter == 0) DatabaseError("Write refused");
  if (failPostAfter > 0) --failPostAfter;
  MemoryDataset::InternalPost();
}

void FakeRegistry::Set(const std::string& generation, const std::string& name, Value value) {
  // Builds the same "SOFTWARE\\gamelore\\<key>" path the generations use. This path is never added
  // to created, so keys seeded here count as already existing.
  keys["SOFTWARE\\gamelore\\" + generation].values[name] = std::move(value);
}

// Every requested path is recorded before any check, so failed opens also show up in opened. A
// path in throwing throws even if it is also unopenable. Only paths that did not already exist are
// added to created.
std::unique_ptr<RegistryKey> FakeRegistry::OpenOrCreateKey(const std::string& path) {
  opened.push_back(path);
  if (throwing.count(path)) throw std::runtime_error("access denied");
  if (unopenable.count(path)) return nullptr;
  if (!keys.count(path)) created.push_back(path);
  return std::make_unique<FakeKey>(keys[path]);
}

// Adding the same path again replaces the earlier table. The label is the path itself.
TestTable& FakeTables::AddMti(const std::string& path, std::vector<TFieldDef> fields) {
  auto t = std::make_shared<TestTable>(path, std::move(fields), &log_);
  mti_[path] = t;
  return *t;
}

TestTable& FakeTables::AddEdb(const std::string& file, const std::string& table, std::vector<TFieldDef> fields) {
  auto t = std::make_shared<TestTable>(file + "|" + table, std::move(fields), &log_);
  edb_[file + "|" + table] = t;
  return *t;
}

// An unknown key gets a new table with no fields that is never stored, so each request gets its
// own missing table. Its open is logged and then fails. Both known and unknown tables take the
// component name.
std::shared_ptr<TDataSet> FakeTables::Lookup(std::map<std::string, std::shared_ptr<TestTable>>& tables,
                                             const std::string& key, const std::string& component) {
  auto it = tables.find(key);
  std::shared_ptr<TestTable> t;
  if (it != tables.end()) {
    t = it->second;
  } else {
    t = std::make_shared<TestTable>(key, std::vector<TFieldDef>{}, &log_);
    t->missing = true;
  }
  t->SetName(component);
  return t;
}

std::shared_ptr<TDataSet> FakeTables::MtiTable(const std::string& component, const std::string& path) {
  // Records each request, even for tables that do not exist.
  requests.push_back("mti " + path);
  return Lookup(mti_, path, component);
}

// The static_cast needs the table to be one this class handed out. The table is put into browse
// mode first. Then the first record is deleted again and again until none remain.
void FakeTables::EmptyTable(TDataSet& table) {
  log_.push_back("empty " + static_cast<TestTable&>(table).label());
  table.CheckBrowseMode();
  while (table.RecordCount() > 0) {
    table.First();
    table.Delete();
  }
}

std::shared_ptr<TDataSet> FakeTables::EdbTable(const std::string& component, const std::string& file,
                                               const std::string& table, const std::string& password) {
  requests.push_back("edb " + file + " " + table);
  // Kept as a set, so a password used many times appears once.
  passwords.insert(password);
  return Lookup(edb_, file + "|" + table, component);
}

// Only the tables beside the program exist from the start. A generation's tables appear only after
// Install.
World::World() {
  tables.AddMti(std::string(kProgram) + "news.mti", schema::Issue());
  tables.AddMti(std::string(kProgram) + "walks.mti", schema::Issue());
  tables.AddMti(std::string(kProgram) + "kons.mti", schema::IssueConsole());
}

void World::Register(const std::string& key, const std::string& folder) {
  // The key must name a known generation, because the result of FindGeneration is dereferenced.
  const Generation& g = *FindGeneration(key);
  registry.Set(key, "Tabelle", std::string("cheat"));
  if (g.FolderFromProgramPath()) {
    // For year 2013 and folder "C:\\GL\\", this gives "C:\\GL\\Gamelore-Database2013.exe" and no
    // "Cheat" value.
    registry.Set(key, "Pfad", folder + "Gamelore-Database" + std::to_string(g.year) + ".exe");
  } else {
    registry.Set(key, "Pfad", folder + "gamelore.exe");
    registry.Set(key, "Cheat", folder);
  }
  // Zahl is stored as an int32, which is what makes Probe treat the generation as installed.
  registry.Set(key, "Zahl", int32_t{1});
}

void World::Install(const std::string& key, const std::string& folder) {
  Register(key, folder);
  const Generation& g = *FindGeneration(key);
  switch (g.family) {
    case RuleFamily::kBase2001:
      tables.AddMti(folder + "cheat.mti", schema::Base2001Cheat());
      tables.AddMti(folder + "new.mti", schema::Base2001New());
      break;
    case RuleFamily::kZidu2002:
    case RuleFamily::kZidu20022: {
      const bool z = g.family == RuleFamily::kZidu20022;
      tables.AddMti(folder + "cheat.mti", schema::ZiduCheat(z));
      tables.AddMti(folder + "walk.mti", schema::ZiduWalk(z));
      tables.AddMti(folder + "konsole.mti", schema::ZiduConsole(z));
      break;
    }
    case RuleFamily::kBasic:
    case RuleFamily::kDated: {
      const std::string file = folder + "gamelore.edb";
      // Only the families that use gamelore.edb mark their file as existing in FakeFiles.
      files.files.insert(file);
      tables.AddEdb(file, "cheat", schema::EdbEntries(g.DatedRules()));
      tables.AddEdb(file, "walk", schema::EdbEntries(g.DatedRules()));
      tables.AddEdb(file, "konsole", schema::EdbConsole(g.DatedRules()));
      tables.AddEdb(file, "update", schema::EdbUpdate());
      break;
    }
  }
}

UpdatePorts World::Ports() {
  // The ports are built from World's own members, and the tables and the loggers share its one
  // log.
  return UpdatePorts{registry, processes, windows, shell, files, tables, browsers, view, clock};
}

// Each call builds a new driver with the fixed program folder and password.
RunResult World::Run(RunKind run) {
  UpdateSettings settings;
  settings.programFolder = kProgram;
  settings.databasePassword = kPassword;
  UpdateDriver driver(Ports(), settings);
  return driver.Run(run);
}

EventLog Only(const EventLog& log, const std::string& prefix) {
  EventLog out;
  for (const auto& e : log) {
    // Keeps the events that start with prefix: "open " keeps "open /prog/news.mti". An event
    // shorter than the prefix never matches.
    if (e.compare(0, prefix.size(), prefix) == 0) out.push_back(e);
  }
  return out;
}

}  // namespace gl::app::update::test
