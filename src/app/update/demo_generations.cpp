/*
 * Builds demo data for the update code. It reads a sample issue from three JSON files and writes
 * it as three issue tables. It then creates older generations of the data to be updated: table
 * sets (Base2001, Zidu2002, Zidu20022) and password-protected databases (Base2005, Base2010,
 * Base2023), each seeded from the issue. Seed changes the issue records by a five-step rule, so
 * every generation has entries that are older, newer, differently cased, updated or missing. Each
 * generation is written under one journal batch committed after all its tables close.
 * RegisterGenerations then records every generation under its own key in a registry hive file.
 */
#include "app/update/demo_generations.h"

#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "dataset/cp1252.h"
#include "dataset/datetime.h"
#include "edb/tables/edb_components.h"
#include "journal/batch.h"
#include "mti/mini_table.h"
#include "platform/file_io.h"
#include "platform/reg_file.h"

namespace gl::app::update::demo {
namespace {

namespace fs = std::filesystem;
using mti::TSchemaField;
using mti::TSchemaIndex;
using mti::TTableSchema;

// Offsets in days, the unit of the date doubles they are added to and subtracted from.
constexpr double kYear = 365;
constexpr double kTenDays = 10;

std::string Cp1252(const std::string& utf8, const fs::path& file) {
  auto text = Utf8ToCp1252(utf8);
  // Rejects any record text that Windows-1252 cannot represent, naming the file and the text,
  // instead of storing a lossy conversion.
  if (!text) throw std::runtime_error(file.string() + ": text that Windows-1252 cannot hold: " + utf8);
  return *text;
}

// The whole file must be one JSON array. A missing text field becomes empty, and a present but
// non-string field throws. System and art are read only for console files. The record is rejected
// when TextToDateTime gives no value for its "Date" text.
std::vector<SampleRecord> LoadRecords(const fs::path& file, bool console) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  nlohmann::json records;
  try {
    records = nlohmann::json::parse(in);
  } catch (const nlohmann::json::exception& e) {
    // The parse error is rethrown as std::runtime_error with the file name, so callers handle one
    // exception type for every loading failure.
    throw std::runtime_error(file.string() + ": " + e.what());
  }
  if (!records.is_array()) throw std::runtime_error(file.string() + ": not a list of records");
  std::vector<SampleRecord> out;
  for (const auto& r : records) {
    auto text = [&](const char* field) {
      if (!r.contains(field)) return std::string();
      if (!r[field].is_string()) throw std::runtime_error(file.string() + ": \"" + field + "\" is not text");
      return Cp1252(r[field].get<std::string>(), file);
    };
    SampleRecord s;
    s.title = text("Titel");
    s.text = text("Text");
    s.seite = text("Seite");
    if (console) {
      s.system = text("System");
      s.art = text("art");
    }
    auto date = TextToDateTime(text("Date"));
    if (!date) throw std::runtime_error(file.string() + ": record \"" + r.value("Titel", "") + "\" has no valid date");
    s.date = *date;
    out.push_back(std::move(s));
  }
  return out;
}

// Str gives a sized field of type 'S'; Typed gives any other type letter with size 0.
TSchemaField Str(const char* name, int size) { return {name, 'S', size}; }
TSchemaField Typed(const char* name, char type) { return {name, type, 0}; }

TTableSchema Schema(std::vector<TSchemaField> fields, bool titleAndSystem = false) {
  TTableSchema s;
  s.level = 40;
  s.memoBlockSize = 512;
  // "Nr" is always the first field, ahead of the caller's fields.
  s.fields.push_back(Typed("Nr", 'A'));
  for (auto& f : fields) s.fields.push_back(std::move(f));
  // Titles repeat (one per console, or differing in letter case), so the
  // primary key is the record number.
  s.indexes.push_back(TSchemaIndex{"Nr", {"Nr"}, true, false, false});
  s.indexes.push_back(TSchemaIndex{"Titel", {"Titel"}, false, false, true});
  // The compound index is added only for console tables, the only ones with a System field.
  if (titleAndSystem) s.indexes.push_back(TSchemaIndex{"TitelSystem", {"Titel", "System"}, false, false, false});
  return s;
}

// Only the ASCII letters a–z change: "Aztec" becomes "AZTEC". Windows-1252 bytes above 0x7F, such
// as accented letters, stay as they are.
std::string UpperAscii(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

// One record to seed, in field-name / setter pairs.
using Setter = std::function<void(TDataSet&)>;

// Setters run in list order between Append and Post. If a setter throws, Post is never reached.
void AppendRecord(TDataSet& t, const std::vector<Setter>& setters) {
  t.Append();
  for (const auto& set : setters) set(t);
  t.Post();
}

Setter Text(const char* field, std::string v) {
  // The field name is kept as a pointer, so it must outlive the setter; every caller here passes a
  // string literal.
  return [field, v = std::move(v)](TDataSet& t) { t.FieldByName(field).SetAsString(v); };
}
Setter DateTime(const char* field, double v) {
  return [field, v](TDataSet& t) { t.FieldByName(field).SetAsDateTime(v); };
}
Setter Float(const char* field, double v) {
  return [field, v](TDataSet& t) { t.FieldByName(field).SetAsFloat(v); };
}
Setter Int(const char* field, int32_t v) {
  return [field, v](TDataSet& t) { t.FieldByName(field).SetAsInteger(v); };
}

// Creates the file from the schema, then opens it under the same path. The caller must Close the
// table before committing its batch.
std::unique_ptr<mti::TMiniTable> NewTable(const fs::path& path, const TTableSchema& schema) {
  mti::CreateTable(path.string(), schema);
  auto t = std::make_unique<mti::TMiniTable>();
  t->SetTableName(path.string());
  t->Open();
  return t;
}

// What a generation's table keeps besides title, text and system.
enum class Kind { kBase2001Cheat, kCheat, kWalk, kConsole, kDatabase, kDatabaseConsole };

struct Seeding {
  Kind kind;
  bool zidu20022 = false;  // database kinds: the dated rules' fields
  bool hasUDate = false;   // the guard can skip
};

// The fields of one seeded record of `kind` dated `date`, `udate` 0 for none.
std::vector<Setter> SeedFields(const Seeding& s, const std::string& title, const std::string& text,
                               const std::string& system, const std::string& art, double date, double udate,
                               const std::string& flag) {
  // Each branch sets only the fields that its table's schema defines. This function must change
  // together with the schema functions below and with DatabaseEntryFields. Database kinds store
  // dates as floats, while the table-set kinds use date-times. A zero udate never writes UDate or
  // FUDate.
  std::vector<Setter> f{Text("Titel", title), Text("Text", text)};
  if (s.kind == Kind::kDatabase || s.kind == Kind::kDatabaseConsole) {
    f.push_back(Float("ADate", date));
    if (s.hasUDate && udate != 0) f.push_back(Float("UDate", udate));
    if (s.zidu20022) f.push_back(Float("AponDate", date));
    for (const char* name : {"NoteFlag", "FileFlag", "FileFlag1", "Graphicflag"}) f.push_back(Text(name, "No"));
    f.push_back(Int("Flag", 1));
    f.push_back(Int("wieoft", 3));
    f.push_back(Int("favorit", 0));
    f.push_back(Int("rate", 2));
    f.push_back(Text("Seite", "12"));
    if (s.kind == Kind::kDatabaseConsole) {
      f.push_back(Text("System", system));
      f.push_back(Text("art", art));
      f.push_back(DateTime("Datum", date));
    }
    return f;
  }
  if (s.kind == Kind::kBase2001Cheat) {
    f.push_back(DateTime("Date", date));
    f.push_back(Text("Flag", flag));
    return f;
  }
  if (s.kind == Kind::kConsole) {
    f.push_back(Text("System", system));
    f.push_back(Text("art", art));
  }
  // Zidu2002's walk table has no Date field, so a walk gets a date only in Zidu20022.
  if (s.kind != Kind::kWalk || s.zidu20022) f.push_back(DateTime("Date", date));
  if (s.hasUDate && udate != 0) f.push_back(DateTime("UDate", udate));
  if (s.kind == Kind::kCheat) f.push_back(Text("Flag", flag));
  for (const char* name : {"NoteFlag", "FileFlag", "Graphicflag"}) f.push_back(Text(name, "No"));
  f.push_back(Int("wieoft", 3));
  if (s.zidu20022) {
    // Walk tables have no FDate, FUDate or rate fields, but in Zidu20022 they do have favorit.
    if (s.kind != Kind::kWalk) {
      f.push_back(Float("FDate", date));
      if (udate != 0) f.push_back(Float("FUDate", udate));
      f.push_back(Int("rate", 2));
    }
    f.push_back(Int("favorit", 0));
  }
  return f;
}

struct OwnTitle {
  const char* title;
  const char* system;
  const char* date;
};

// These records are seeded ahead of the issue records in every table, each with udate 0.
constexpr OwnTitle kOwnTitles[] = {
    {"Aztec Sunrise", "Playstation", "2001-03-14"},
    {"Brick Breaker 2000", "Dreamcast", "2001-07-02"},
    {"Cosmic Courier", "Nintendo 64", "2001-11-20"},
};

void Seed(TDataSet& table, const Seeding& s, const std::vector<SampleRecord>& issue, const std::string& key) {
  int ownIndex = 0;
  for (const OwnTitle& own : kOwnTitles) {
    // Base2001 shows the marks of a previous update on two of them.
    const std::string flag = s.kind == Kind::kBase2001Cheat && ownIndex++ < 2 ? "2" : "1";
    AppendRecord(table, SeedFields(s, own.title, std::string("Entry of ") + key + " for " + own.title + ".", own.system,
                                   "Cheat", *TextToDateTime(own.date), 0, flag));
  }
  for (size_t i = 0; i < issue.size(); ++i) {
    const SampleRecord& r = issue[i];
    // The rule is chosen by position: 0 dates the record a year before the issue; 1 dates it ten
    // days after; 2 upper-cases the title and dates it a year before; 3 dates it a year before and
    // sets udate to the issue date where the table has UDate; 4 leaves the record out. For
    // example, record 7 gets rule 2.
    const size_t rule = i % 5;
    if (rule == 4) continue;
    std::string title = rule == 2 ? UpperAscii(r.title) : r.title;
    // Only the exact system name "Playstation" is renamed; every other system is kept as the issue
    // has it.
    const std::string system = r.system == "Playstation" ? "Playstation 1" : r.system;
    const double date = rule == 1 ? r.date + kTenDays : r.date - kYear;
    const double udate = rule == 3 && s.hasUDate ? r.date : 0;
    const std::string text = "Entry of " + key + " for " + title + (rule == 1 ? " (newer than the issue)." : ".");
    AppendRecord(table, SeedFields(s, title, text, system, r.art, date, udate, "1"));
  }
}

void SetString(platform::TRegFile& file, const std::string& key, const char* name, std::string value) {
  platform::TRegValue v;
  v.kind = platform::TRegValueKind::kString;
  v.text = std::move(value);
  file.SetValue(key, name, v);
}

// "cheat", "walk" and (console) "konsole" of a database generation.
std::vector<edb::TEdbFieldDef> DatabaseEntryFields(bool dated, bool console) {
  using FT = TFieldType;
  // Text and ADate/UDate are always present, AponDate/UponDate only for the dated generations, and
  // System, art, Datum and Datumup only for konsole. Seite and the flag strings have fixed sizes,
  // and Flag, wieoft, favorit and rate are integers.
  std::vector<edb::TEdbFieldDef> f{{"Titel", FT::ftString, 80, false},
                                   {"Text", FT::ftMemo, 0, false},
                                   {"ADate", FT::ftFloat, 0, false},
                                   {"UDate", FT::ftFloat, 0, false}};
  if (dated) {
    f.push_back({"AponDate", FT::ftFloat, 0, false});
    f.push_back({"UponDate", FT::ftFloat, 0, false});
  }
  for (const char* name : {"NoteFlag", "FileFlag", "FileFlag1", "Graphicflag"}) f.push_back({name, FT::ftString, 3, false});
  for (const char* name : {"Flag", "wieoft", "favorit", "rate"}) f.push_back({name, FT::ftInteger, 0, false});
  f.push_back({"Seite", FT::ftString, 10, false});
  if (console) {
    f.push_back({"System", FT::ftString, 40, false});
    f.push_back({"art", FT::ftString, 20, false});
    f.push_back({"Datum", FT::ftDateTime, 0, false});
    f.push_back({"Datumup", FT::ftDateTime, 0, false});
  }
  return f;
}

}  // namespace

SampleIssue LoadSampleIssue(const fs::path& folder) {
  SampleIssue issue;
  // Only kons is read with its System and art fields; news and walks leave those empty.
  issue.news = LoadRecords(folder / "news.records.json", false);
  issue.walks = LoadRecords(folder / "walks.records.json", false);
  issue.kons = LoadRecords(folder / "kons.records.json", true);
  return issue;
}

// Field order is Titel, then System and art for console tables, then Text, Date and Seite, all
// after the "Nr" that Schema adds first.
TTableSchema IssueSchema(bool console) {
  std::vector<TSchemaField> fields{Str("Titel", 81)};
  if (console) {
    fields.push_back(Str("System", 31));
    fields.push_back(Str("art", 21));
  }
  fields.push_back(Typed("Text", 'M'));
  fields.push_back(Typed("Date", 'D'));
  fields.push_back(Str("Seite", 11));
  return Schema(std::move(fields), console);
}

void WriteIssueTable(const fs::path& path, bool console, const std::vector<SampleRecord>& records) {
  // One commit for the whole table, not one per record.
  journal::TBatch batch;
  auto table = NewTable(path, IssueSchema(console));
  for (const SampleRecord& r : records) {
    std::vector<Setter> f{Text("Titel", r.title), Text("Text", r.text), DateTime("Date", r.date),
                          Text("Seite", r.seite)};
    if (console) {
      f.push_back(Text("System", r.system));
      f.push_back(Text("art", r.art));
    }
    AppendRecord(*table, f);
  }
  table->Close();
  // The table is closed before the batch commits, the same order every writer in this file keeps.
  batch.Commit();
}

void WriteIssue(const fs::path& folder, const SampleIssue& issue) {
  WriteIssueTable(folder / "News.mti", false, issue.news);
  WriteIssueTable(folder / "walks.mti", false, issue.walks);
  WriteIssueTable(folder / "kons.mti", true, issue.kons);
}

TTableSchema Base2001CheatSchema() {
  return Schema({Str("Titel", 81), Typed("Text", 'M'), Typed("Date", 'D'), Str("Flag", 2)});
}

// This table lists the previous update's new entries; CreateTableSetGenerations gives it one
// record.
TTableSchema Base2001NewSchema() { return Schema({Str("Titel", 81), Typed("Text", 'M')}); }

// Zidu20022 adds FDate, FUDate, favorit and rate to the cheat fields of Zidu2002.
TTableSchema ZiduCheatSchema(bool zidu20022) {
  std::vector<TSchemaField> f{Str("Titel", 81),    Typed("Text", 'M'),    Typed("Date", 'D'),
                              Typed("UDate", 'D'), Str("Flag", 2),        Str("NoteFlag", 4),
                              Str("FileFlag", 4),  Str("Graphicflag", 4), Typed("wieoft", 'I')};
  if (zidu20022) {
    for (auto x : {Typed("FDate", 'F'), Typed("FUDate", 'F'), Typed("favorit", 'I'), Typed("rate", 'I')}) {
      f.push_back(x);
    }
  }
  return Schema(std::move(f));
}

// The walk schema never has UDate, which is why walks are seeded with hasUDate false.
TTableSchema ZiduWalkSchema(bool zidu20022) {
  std::vector<TSchemaField> f{Str("Titel", 81),   Typed("Text", 'M'),    Str("NoteFlag", 4),
                              Str("FileFlag", 4), Str("Graphicflag", 4), Typed("wieoft", 'I')};
  if (zidu20022) {
    f.push_back(Typed("Date", 'D'));
    f.push_back(Typed("favorit", 'I'));
  }
  return Schema(std::move(f));
}

// The two console generations differ in their date fields: Zidu20022 adds UDate, FDate, FUDate,
// favorit and rate, while Zidu2002 gets EDate. The console table also gets the Titel-and-System
// index.
TTableSchema ZiduConsoleSchema(bool zidu20022) {
  std::vector<TSchemaField> f{Str("Titel", 81),   Typed("Text", 'M'),    Str("System", 31),
                              Str("art", 21),     Typed("Date", 'D'),    Str("NoteFlag", 4),
                              Str("FileFlag", 4), Str("Graphicflag", 4), Typed("wieoft", 'I')};
  if (zidu20022) {
    for (auto x :
         {Typed("UDate", 'D'), Typed("FDate", 'F'), Typed("FUDate", 'F'), Typed("favorit", 'I'), Typed("rate", 'I')}) {
      f.push_back(x);
    }
  } else {
    f.push_back(Typed("EDate", 'D'));
  }
  return Schema(std::move(f), true);
}

// Returns the generations in creation order: Base2001, Zidu2002, Zidu20022. The folders are
// created as needed.
std::vector<DemoGeneration> CreateTableSetGenerations(const fs::path& dir, const SampleIssue& issue) {
  std::vector<DemoGeneration> out;

  const DemoGeneration base2001{"Base2001", dir / "Base2001"};
  fs::create_directories(base2001.folder);
  {
    // Each generation is made as one commit.
    journal::TBatch batch;
    auto cheat = NewTable(base2001.folder / "cheat.mti", Base2001CheatSchema());
    Seed(*cheat, {Kind::kBase2001Cheat}, issue.news, base2001.key);
    // The list of the previous update's new cheats, replaced by the update.
    auto newList = NewTable(base2001.folder / "new.mti", Base2001NewSchema());
    AppendRecord(*newList, {Text("Titel", kOwnTitles[0].title), Text("Text", "New in the previous issue.")});
    cheat->Close();
    newList->Close();
    batch.Commit();
  }
  out.push_back(base2001);

  for (bool zidu20022 : {false, true}) {
    const DemoGeneration g{zidu20022 ? "Zidu20022" : "Zidu2002", dir / (zidu20022 ? "Zidu20022" : "Zidu2002")};
    fs::create_directories(g.folder);
    journal::TBatch batch;
    auto cheat = NewTable(g.folder / "cheat.mti", ZiduCheatSchema(zidu20022));
    // The Seeding flags decide UDate: cheat tables always get it, walk tables never, and konsole
    // tables only in Zidu20022, matching the schemas above.
    Seed(*cheat, {Kind::kCheat, zidu20022, true}, issue.news, g.key);
    auto walk = NewTable(g.folder / "walk.mti", ZiduWalkSchema(zidu20022));
    Seed(*walk, {Kind::kWalk, zidu20022, false}, issue.walks, g.key);
    auto konsole = NewTable(g.folder / "konsole.mti", ZiduConsoleSchema(zidu20022));
    Seed(*konsole, {Kind::kConsole, zidu20022, zidu20022}, issue.kons, g.key);
    for (auto* t : {cheat.get(), walk.get(), konsole.get()}) t->Close();
    batch.Commit();
    out.push_back(g);
  }
  return out;
}

std::vector<DemoGeneration> CreateDatabaseGenerations(const fs::path& dir, const SampleIssue& issue,
                                                      const std::string& password) {
  struct Demo {
    const char* key;
    bool dated;
  };
  // Base2005 follows the basic rules; Base2010 and Base2023 the dated ones,
  // Base2023 with its data folder taken from "Pfad".
  constexpr Demo kDemos[] = {{"Base2005", false}, {"Base2010", true}, {"Base2023", true}};
  std::vector<DemoGeneration> out;
  for (const Demo& d : kDemos) {
    const DemoGeneration g{d.key, dir / d.key};
    fs::create_directories(g.folder);
    journal::TBatch batch;
    // The tables find this database through the name "gamelore". For that reason the database is
    // closed only after all four tables are closed, and the batch commits last.
    edb::TEdbDatabase database("DemoDatabase");
    database.SetDatabaseName("gamelore");
    database.SetPassword(password);
    database.SetDatabaseFileName((g.folder / "gamelore.edb").string());
    database.CreateDatabase();
    struct TableDemo {
      const char* name;
      Kind kind;
      const std::vector<SampleRecord>* records;
      bool guard;
    };
    // The guard flag becomes Seeding::hasUDate, so the walk table never receives UDate values.
    const TableDemo tables[] = {{"cheat", Kind::kDatabase, &issue.news, true},
                                {"walk", Kind::kDatabase, &issue.walks, false},
                                {"konsole", Kind::kDatabaseConsole, &issue.kons, true}};
    for (const TableDemo& t : tables) {
      edb::TEdbTable table;
      table.SetDatabaseName("gamelore");
      table.SetTableName(t.name);
      table.FieldDefs = DatabaseEntryFields(d.dated, t.kind == Kind::kDatabaseConsole);
      table.SetAutoIndexes(false);
      table.CreateTable();
      table.Open();
      Seed(table, {t.kind, d.dated, t.guard}, *t.records, g.key);
      table.Close();
    }
    edb::TEdbTable update;
    update.SetDatabaseName("gamelore");
    update.SetTableName("update");
    update.FieldDefs = {{"Issue", TFieldType::ftString, 40, false}, {"Ok", TFieldType::ftString, 3, false}};
    update.SetAutoIndexes(false);
    update.CreateTable();
    update.Open();
    // Each database also gets an "update" table with a single record naming the issue and marked
    // "Yes".
    AppendRecord(update, {Text("Issue", "Gamelore 11/2023"), Text("Ok", "Yes")});
    update.Close();
    database.Close();
    batch.Commit();
    out.push_back(g);
  }
  return out;
}

// The hive is read while the lock is held, up to 64 << 20 = 67,108,864 bytes. When no bytes come
// back, an empty hive is started instead. Existing keys and values stay unless a generation sets
// them again.
void RegisterGenerations(const fs::path& hive, const std::vector<DemoGeneration>& generations) {
  // One change of the file, under the lock the registry's writers take.
  platform::TFileLock lock(hive.string() + ".lock");
  const auto bytes = platform::ReadWholeFile(hive, 64 << 20);
  platform::TRegFile file = bytes ? platform::TRegFile::Parse(*bytes, hive.string()) : platform::TRegFile();
  for (const DemoGeneration& g : generations) {
    const std::string key = "SOFTWARE\\gamelore\\" + g.key;
    std::string folder = g.folder.string();
    // Makes sure the folder ends in a slash, for example ".../Base2001" becomes ".../Base2001/",
    // so the program name can be appended directly.
    if (folder.empty() || folder.back() != '/') folder += '/';
    file.AddKey(key);
    SetString(file, key, "Tabelle", "cheat");
    // The programs of the database generations are "Gamelore-Database<year>.exe".
    const std::string program =
        g.key.rfind("Base", 0) == 0 ? "Gamelore-Database" + g.key.substr(4) + ".exe" : g.key + ".exe";
    SetString(file, key, "Pfad", folder + program);
    SetString(file, key, "Cheat", folder);
    platform::TRegValue zahl;
    zahl.kind = platform::TRegValueKind::kDword;
    zahl.dword = 1;
    file.SetValue(key, "Zahl", zahl);
  }
  // The whole hive is written back in one atomic replacement while the lock is still held, so
  // other writers never see it half-written.
  platform::ReplaceFileAtomically(hive, file.Serialize());
}

}  // namespace gl::app::update::demo
