// gltool edb tables|create-db|create-table|import|dump|check-table.
//
// Every table operation goes through TEdbDatabase and TEdbTable, the way the
// program reads and writes its tables. Text in JSON/CSV files and on the
// command line is UTF-8; tables hold Windows-1252. Import validates every
// record before the first is appended, and appends them all as one commit of
// the container's rollback journal: a failure, or a kill, leaves the table as
// it was. The container password comes from
// --password-file/--password-env (or the terminal), the table password from
// --table-password-file/--table-password-env; neither is taken from the
// command line, printed or logged.
#include "tools/edb_table_ops.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "dataset/cp1252.h"
#include "dataset/datetime.h"
#include "edb/core/constants.h"
#include "edb/core/field_type_table.h"
#include "edb/stores/plain_fs.h"
#include "edb/tables/edb_components.h"
#include "edb/tables/table_check.h"
#include "journal/batch.h"
#include "tools/command.h"
#include "tools/edb_command.h"
#include "tools/record_files.h"

namespace gl::tool {
namespace {

namespace fs = std::filesystem;
using namespace gl::edb;
using IoError = EdbIoError;

struct Subcommand {
  const char* name;
  const char* synopsis;  // the arguments after "gltool edb <name>"
  const char* about;
};

constexpr Subcommand kSubcommands[] = {
    {"tables", "FILE", "list the tables of the database container"},
    {"create-db", "FILE", "make an empty database container"},
    {"create-table", "FILE TABLE SCHEMA.json", "make a table from a JSON schema"},
    {"import", "FILE TABLE RECORDS.json|RECORDS.csv", "append records (all or nothing)"},
    {"dump", "FILE TABLE [--index NAME] [--format json|csv|text]", "print the records in index order"},
    {"check-table", "FILE TABLE", "check the table's files (exit 1 on a problem)"},
};

const char* kPasswordHelp =
    "password options:\n"
    "  --password-file PATH, --password-env NAME                the container password\n"
    "  --table-password-file PATH, --table-password-env NAME    the table password\n";

const char* kSchemaHelp =
    "schema: {\"fields\": [{\"name\", \"type\" (STRING, INTEGER, MEMO, ...), \"size\", \"required\"}],\n"
    "         \"indexes\": [{\"name\", \"fields\": [...], \"options\": [unique, primary, descending,\n"
    "                      case-insensitive]}],\n"
    "         \"compression\": NONE|FASTEST|DEFAULT|MAX, \"blobBlockSize\": N, \"encrypted\": true|false}\n";

std::string Help() {
  std::string text = "usage: gltool edb <subcommand> [options]\n";
  for (const auto& sub : kSubcommands) text += HelpLine(sub.name, sub.synopsis, sub.about, 47);
  return text + kPasswordHelp + kSchemaHelp;
}

struct Options {
  std::vector<std::string> positional;
  std::optional<std::string> passwordFile, passwordEnv, tablePasswordFile, tablePasswordEnv, index;
  std::string format = "text";
  bool help = false;
};

Options Parse(const std::vector<std::string>& args) {
  Options o;
  OptionParser()
      .Secret("--password", o.passwordFile, o.passwordEnv)
      .Secret("--table-password", o.tablePasswordFile, o.tablePasswordEnv)
      .Value("--index", o.index)
      .Value("--format", o.format)
      .Parse(args, o.positional, o.help);
  return o;
}

std::string Cp(const std::string& utf8, const std::string& what) {
  auto c = Utf8ToCp1252(utf8);
  if (!c) throw UsageError(what + " has characters the database cannot store");
  return *c;
}

std::string Utf8(const std::string& cp1252) { return Cp1252ToUtf8(cp1252); }

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw IoError(path + ": cannot be read");
  std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw IoError(path + ": cannot be read");
  return out;
}

// The database's name: "gltool" for a container, the folder of a folder
// database (a name with a path separator names a folder).
std::string DatabaseName(const std::string& file) {
  if (!fs::is_directory(file)) return "gltool";
  return file.back() == '/' ? file : file + "/";
}

std::unique_ptr<TEdbDatabase> OpenDatabase(const Options& o, bool readOnly) {
  return OpenEdbDatabase(o.positional[1], o.passwordFile, o.passwordEnv, readOnly);
}

std::unique_ptr<TEdbTable> TableOf(const Options& o, bool readOnly) {
  auto t = std::make_unique<TEdbTable>("table");
  t->SetDatabaseName(DatabaseName(o.positional[1]));
  t->SetTableName(Cp(o.positional[2], "the table name"));
  t->SetReadOnly(readOnly);
  t->SetPassword(EdbGivenPassword(o.tablePasswordFile, o.tablePasswordEnv));
  return t;
}

void WantArgs(const Options& o, size_t n, const char* shape) {
  if (o.positional.size() != n) throw UsageError(o.positional[0] + " needs " + shape);
}

// ---- tables, create-db -----------------------------------------------------

int Tables(const Options& o) {
  WantArgs(o, 2, "FILE");
  auto db = OpenDatabase(o, true);
  std::vector<std::string> names;
  db->Manager()->Store()->GetFileNames(".dat", names);
  for (const auto& n : names) std::printf("%s\n", Utf8(n).c_str());
  return kOk;
}

int CreateDb(const Options& o) {
  WantArgs(o, 2, "FILE");
  const std::string& file = o.positional[1];
  if (fs::exists(file)) throw IoError(file + " exists already");
  TEdbDatabase db("gltool");
  db.SetDatabaseName("gltool");
  db.SetPassword(EdbGivenPassword(o.passwordFile, o.passwordEnv));
  db.SetDatabaseFileName(file);
  db.CreateDatabase();
  return kOk;
}

// ---- create-table ----------------------------------------------------------

uint8_t IndexOption(const std::string& word) {
  if (word == "unique") return ixUnique;
  if (word == "primary") return ixPrimary;
  if (word == "descending") return ixDescending;
  if (word == "case-insensitive") return ixCaseInsensitive;
  throw UsageError("index option \"" + word + "\" is not unique, primary, descending or case-insensitive");
}

// Fills the table's definitions from the schema; a schema error names the
// field or index.
void ReadSchema(const std::string& path, TEdbTable& t) {
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(ReadText(path));
  } catch (const nlohmann::json::exception& e) {
    throw UsageError(path + ": not valid JSON: " + e.what());
  }
  std::string what = path;
  try {
    if (!j.is_object() || !j.contains("fields") || !j["fields"].is_array())
      throw UsageError(path + ": the schema has no \"fields\" array");
    for (const auto& f : j["fields"]) {
      what = path + ": field " + std::to_string(t.FieldDefs.size() + 1);
      TEdbFieldDef d;
      d.Name = Cp(f.at("name").get<std::string>(), what + " name");
      what = path + ": field \"" + f.at("name").get<std::string>() + "\"";
      const std::string type = f.at("type").get<std::string>();
      d.Type = edbFieldTypeFromWord(type);
      if (d.Type == TFieldType::ftUnknown) throw UsageError(what + ": unknown type \"" + type + "\"");
      d.Size = f.value("size", 0);
      d.Required = f.value("required", false);
      t.FieldDefs.push_back(std::move(d));
    }
    for (const auto& x : j.value("indexes", nlohmann::json::array())) {
      what = path + ": index " + std::to_string(t.IndexDefinitions.size() + 1);
      TEdbIndexDefinition d;
      d.Name = Cp(x.at("name").get<std::string>(), what + " name");
      what = path + ": index \"" + x.at("name").get<std::string>() + "\"";
      const auto& fields = x.at("fields");
      if (fields.is_string()) {
        d.Fields = Cp(fields.get<std::string>(), what + " fields");
      } else {
        for (const auto& f : fields) d.Fields += (d.Fields.empty() ? "" : ";") + Cp(f.get<std::string>(), what + " fields");
      }
      for (const auto& opt : x.value("options", nlohmann::json::array())) d.Options |= IndexOption(opt.get<std::string>());
      t.IndexDefinitions.push_back(std::move(d));
    }
    if (j.contains("compression")) {
      const std::string word = j["compression"].get<std::string>();
      auto level = edbCompressionLevelFromWord(word);
      if (!level) throw UsageError(path + ": compression \"" + word + "\" is not NONE, FASTEST, DEFAULT or MAX");
      t.SetBLOBCompression(*level);
    }
    if (j.contains("blobBlockSize")) t.SetBLOBBlockSize(j["blobBlockSize"].get<int32_t>());
    if (j.value("encrypted", false)) t.SetEncrypted(true);
  } catch (const nlohmann::json::exception& e) {
    throw UsageError(what + ": " + e.what());
  }
}

int CreateTable(const Options& o) {
  WantArgs(o, 4, "FILE TABLE SCHEMA.json");
  auto db = OpenDatabase(o, false);
  auto t = TableOf(o, false);
  ReadSchema(o.positional[3], *t);
  if (t->Encrypted() && !o.tablePasswordFile && !o.tablePasswordEnv)
    throw UsageError("an encrypted table needs --table-password-file or --table-password-env");
  if (t->Exists()) throw IoError("table \"" + o.positional[2] + "\" exists already");
  t->CreateTable();
  return kOk;
}

// ---- import ----------------------------------------------------------------

// One record to import: field name (UTF-8) -> value, text still UTF-8.
// The value for a field, or an error text in `error`.
bool Convert(const TField& field, const nlohmann::json& v, TVariant& out, std::string& error) {
  if (v.is_null()) {
    out = TVariant();
    return true;
  }
  if (field.ReadOnly()) {
    error = "the field is assigned by the engine";
    return false;
  }
  const TFieldType t = field.DataType();
  if (v.is_boolean()) {
    if (t != TFieldType::ftBoolean) {
      error = "a boolean for a " + std::string(FieldTypeName(t)) + " field";
      return false;
    }
    out = v.get<bool>();
    return true;
  }
  if (v.is_number()) {
    if (!(IsIntegerType(t) || IsFloatType(t) || IsDateTimeType(t) || IsTextType(t) || IsMemoType(t))) {
      error = "a number for a " + std::string(FieldTypeName(t)) + " field";
      return false;
    }
    if (v.is_number_integer()) {
      out = v.get<int64_t>();
      if (IsIntegerType(t) && t != TFieldType::ftLargeint && (out.AsInt64() < INT32_MIN || out.AsInt64() > INT32_MAX)) {
        error = "the number does not fit a 32-bit integer";
        return false;
      }
    } else {
      out = v.get<double>();
    }
    return true;
  }
  if (!v.is_string()) {
    error = "values are text, numbers, booleans or null";
    return false;
  }
  size_t bad = 0;
  auto text = Utf8ToCp1252(v.get<std::string>(), &bad);
  if (!text) {
    error = "text has a character that Windows-1252 lacks (byte " + std::to_string(bad) + ")";
    return false;
  }
  const std::string& s = *text;
  int64_t i;
  double d;
  bool ok = true;
  if (IsTextType(t)) ok = field.Size() <= 0 || static_cast<int64_t>(s.size()) <= field.Size();
  else if (IsIntegerType(t)) ok = s.empty() || TextToInt64(s, i);
  else if (IsFloatType(t)) ok = s.empty() || TextToFloat(s, d);
  else if (IsDateTimeType(t)) ok = s.empty() || TextToDateTime(s).has_value();
  else if (t == TFieldType::ftBoolean) {
    std::string u;
    for (char c : s) u += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ok = s.empty() || u == "TRUE" || u == "FALSE";
  }
  if (!ok) {
    error = IsTextType(t) ? "the text is longer than the field's " + std::to_string(field.Size()) + " characters"
                          : "\"" + v.get<std::string>() + "\" is not a valid " + FieldTypeName(t) + " value";
    return false;
  }
  out = s;
  return true;
}

// Closes every database and the container stores the engine keeps open, so
// that the container file on disk is complete and nothing writes to it later.
void CloseEverything() {
  edbDefaultSession().SetActive(false);
  TPFSManager::Instance().CloseAll();
}

int Import(const Options& o) {
  WantArgs(o, 4, "FILE TABLE RECORDS.json|.csv");
  const std::string& source = o.positional[3];
  std::vector<TImportRow> rows;
  try {
    rows = ReadImportRows(source);
  } catch (const ERecordFileError& e) {
    throw UsageError(e.what());
  }
  std::vector<std::vector<std::pair<size_t, TVariant>>> values;  // field position, value
  {
    auto db = OpenDatabase(o, true);
    auto t = TableOf(o, true);
    t->Open();
    for (size_t r = 0; r < rows.size(); ++r) {
      std::vector<std::pair<size_t, TVariant>> rec;
      std::vector<bool> given(static_cast<size_t>(t->FieldCount()), false);
      const std::string where = source + ": record " + std::to_string(r + 1);
      for (const auto& [name, v] : rows[r]) {
        auto cp = Utf8ToCp1252(name);
        TField* f = cp ? t->FindField(*cp) : nullptr;
        const std::string at = where + ", field \"" + name + "\": ";
        if (!f) throw UsageError(at + "no such field in table " + o.positional[2]);
        TVariant val;
        std::string error;
        if (!Convert(*f, v, val, error)) {
          std::fprintf(stderr, "gltool edb: %s%s (nothing imported)\n", at.c_str(), error.c_str());
          return kProblem;
        }
        given[static_cast<size_t>(f->FieldNo() - 1)] = !val.IsNull();
        rec.emplace_back(static_cast<size_t>(f->FieldNo() - 1), std::move(val));
      }
      for (const auto& f : t->Fields()) {
        if (f->Required() && !f->ReadOnly() && !given[static_cast<size_t>(f->FieldNo() - 1)]) {
          std::fprintf(stderr, "gltool edb: %s, field \"%s\": a value is required (nothing imported)\n", where.c_str(),
                       Utf8(f->FieldName()).c_str());
          return kProblem;
        }
      }
      values.push_back(std::move(rec));
    }
  }
  CloseEverything();
  // All records are one batch of the journal. The database is closed inside
  // the batch, so that what the engine still holds goes through the journal
  // before the commit; a batch left without Commit rolls everything back.
  size_t r = 0;
  std::string failure;
  try {
    journal::TBatch batch;
    {
      auto db = OpenDatabase(o, false);
      auto t = TableOf(o, false);
      try {
        t->Open();
        for (; r < values.size(); ++r) {
          t->Append();
          for (auto& [f, v] : values[r]) t->Fields()[f]->SetValue(v);
          t->Post();
        }
        t->Close();
      } catch (const std::exception& e) {
        failure = e.what();
        try {
          if (t->Active()) t->Cancel();
          t->Close();
        } catch (...) {
        }
      }
    }
    CloseEverything();
    if (failure.empty()) batch.Commit();
  } catch (const std::exception& e) {
    if (failure.empty()) failure = e.what();
  }
  if (!failure.empty()) {
    CloseEverything();
    if (r < values.size())
      std::fprintf(stderr, "gltool edb: %s: record %zu: %s (nothing imported)\n", source.c_str(), r + 1, failure.c_str());
    else
      std::fprintf(stderr, "gltool edb: %s: %s (nothing imported)\n", source.c_str(), failure.c_str());
    return kProblem;
  }
  std::fprintf(stderr, "imported %zu records into %s\n", values.size(), o.positional[2].c_str());
  return kOk;
}

// ---- dump ------------------------------------------------------------------

int Dump(const Options& o) {
  WantArgs(o, 3, "FILE TABLE");
  if (o.format != "json" && o.format != "csv" && o.format != "text")
    throw UsageError("--format is json, csv or text");
  auto db = OpenDatabase(o, true);
  auto t = TableOf(o, true);
  if (o.index) t->SetIndexName(Cp(*o.index, "the index name"));
  t->Open();
  PrintRecords(*t, o.format);
  return kOk;
}

// ---- check-table -----------------------------------------------------------

int CheckTable(const Options& o) {
  WantArgs(o, 3, "FILE TABLE");
  if (!fs::exists(o.positional[1])) throw IoError("container " + o.positional[1] + " not found");
  if (ReportJournal(o.positional[1], "")) return kProblem;
  auto db = OpenDatabase(o, true);
  auto t = TableOf(o, true);
  std::vector<std::string> problems;
  try {
    t->Open();
    problems = edbCheckTable(*t->DataManager());
  } catch (const std::exception& e) {
    problems.push_back(std::string("the table does not open: ") + e.what());
  }
  for (const auto& p : problems) std::printf("%s\n", p.c_str());
  if (!problems.empty()) {
    std::printf("%s: %zu problems\n", o.positional[2].c_str(), problems.size());
    return kProblem;
  }
  std::printf("%s: sound, %d records\n", o.positional[2].c_str(), t->RecordCount());
  return kOk;
}

}  // namespace

std::unique_ptr<TEdbDatabase> OpenEdbDatabase(const std::string& file, const std::optional<std::string>& passwordFile,
                                              const std::optional<std::string>& passwordEnv, bool readOnly) {
  // A container must exist: Open would otherwise create it.
  if (!fs::exists(file)) throw IoError("container " + file + " not found");
  auto db = std::make_unique<TEdbDatabase>("gltool");
  db->SetDatabaseName(DatabaseName(file));
  if (!fs::is_directory(file)) {
    db->SetPassword(EdbContainerPassword(file, passwordFile, passwordEnv));
    db->SetDatabaseFileName(file);
  }
  db->SetReadOnly(readOnly);
  db->Open();
  return db;
}

bool IsEdbTableOp(const std::string& s) { return FindSubcommand(kSubcommands, s) != nullptr; }

int RunEdbTableOp(const std::vector<std::string>& args) {
  const Subcommand* found = args.empty() ? nullptr : FindSubcommand(kSubcommands, args[0]);
  if (!found) {  // not called so: the caller asks IsEdbTableOp first
    std::fprintf(stderr, "gltool edb: not a table subcommand\n%s", Help().c_str());
    return kUsage;
  }
  const Subcommand& sub = *found;
  try {
    const Options o = Parse(args);
    if (o.help) {
      std::printf("%s  %s\n", UsageLine("edb", sub).c_str(), sub.about);
      // "tables --help" goes on with the help of all the table subcommands.
      if (&sub == &kSubcommands[0]) std::printf("\n%s", Help().c_str());
      else std::printf("%s%s", kPasswordHelp, &sub == FindSubcommand(kSubcommands, "create-table") ? kSchemaHelp : "");
      return kOk;
    }
    const std::string& name = o.positional.at(0);
    if (name == "tables") return Tables(o);
    if (name == "create-db") return CreateDb(o);
    if (name == "create-table") return CreateTable(o);
    if (name == "import") return Import(o);
    if (name == "dump") return Dump(o);
    return CheckTable(o);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "gltool edb: %s\n%s", e.what(), UsageLine("edb", sub).c_str());
    return kUsage;
  } catch (const IoError& e) {
    std::fprintf(stderr, "gltool edb: %s\n", e.what());
    return kUsage;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "gltool edb: %s\n", e.what());
    return kProblem;
  }
}

}  // namespace gl::tool
