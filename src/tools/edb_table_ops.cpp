// gltool edb tables|create-db|create-table|schema|import|dump|update|delete|
// check-table.
//
// Every table operation goes through TEdbDatabase and TEdbTable, the way the
// program reads and writes its tables. Text in record files and on the
// command line is UTF-8; tables hold Windows-1252 (WIDESTRING fields UTF-16).
// Import validates every record before the first is appended, and appends
// them all as one commit of the container's rollback journal; update and
// delete are one commit each: a failure, or a kill, leaves the table as it
// was. The container password comes from --password-file/--password-env (or
// the terminal), the table password from --table-password-file/
// --table-password-env; neither is taken from the command line, printed or
// logged.
#include "tools/edb_table_ops.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>

#include "dataset/cp1252.h"
#include "edb/stores/plain_fs.h"
#include "edb/tables/edb_components.h"
#include "edb/tables/table_check.h"
#include "journal/batch.h"
#include "journal/journal.h"
#include "tools/command.h"
#include "tools/edb_command.h"
#include "tools/edb_schema.h"
#include "tools/file_checks.h"
#include "tools/record_files.h"
#include "tools/table_records.h"

namespace gl::tool {
namespace {

namespace fs = std::filesystem;
using namespace gl::edb;
using IoError = EdbIoError;

struct Subcommand {
  const char* name;
  const char* synopsis;  // the arguments after "gltool edb <name>"
  const char* about;
  size_t arguments;  // positional arguments, the subcommand's name included
};

constexpr Subcommand kSubcommands[] = {
    {"tables", "FILE", "list the tables of the database container", 2},
    {"create-db", "FILE", "make an empty database container", 2},
    {"create-table", "FILE TABLE SCHEMA.json", "make a table from a JSON schema", 4},
    {"schema", "FILE TABLE", "print the table's schema as create-table reads it", 3},
    {"import", "FILE TABLE RECORDS|- [--format json|csv|text]", "append records (all or nothing)", 4},
    {"dump", "FILE TABLE [--index NAME] [--filter EXPR] [--count] [--format json|csv|text]",
     "print the records in index order (--count: how many)", 3},
    {"update", "FILE TABLE (--filter EXPR | --all) --set FIELD=VALUE...",
     "change the selected records in one commit; prints how many", 3},
    {"delete", "FILE TABLE (--filter EXPR | --all)", "delete the selected records in one commit; prints how many", 3},
    {"check-table", "FILE TABLE", "check the table's files (exit 1 on a problem)", 3},
};

const char* kPasswordHelp =
    "password options:\n"
    "  --password-file PATH, --password-env NAME                the container password\n"
    "  --table-password-file PATH, --table-password-env NAME    the table password\n";

const char* kRecordsHelp =
    "records: JSON (an array of objects), CSV (a header row of field names) or text\n"
    "  (as dump --format text prints), chosen by --format, the extension or the\n"
    "  content; \"-\" reads standard input. BLOB values are hexadecimal digits.\n"
    "  AutoInc values are not read: the table numbers new records itself.\n";

const char* kSelectionHelp =
    "  --filter EXPR      only the records the filter selects, e.g. \"Year >= 1990 and\n"
    "                     Title like 'A%'\" (=, <>, <, >, <=, >=, like, is null, and, or, not)\n"
    "  --all              update, delete: every record\n"
    "  --set FIELD=VALUE  update: the new value (as in a CSV file; empty: null); repeatable\n";

std::string Help() {
  std::string text = "usage: gltool edb <subcommand> [options]\n";
  for (const auto& sub : kSubcommands) text += HelpLine(sub.name, sub.synopsis, sub.about, 47);
  return text + kPasswordHelp + kEdbSchemaHelp;
}

struct Options {
  std::vector<std::string> positional;
  std::optional<std::string> passwordFile, passwordEnv, tablePasswordFile, tablePasswordEnv, index, filter, format;
  std::vector<std::string> sets;
  bool count = false, all = false, help = false;
};

Options Parse(const std::vector<std::string>& args) {
  Options o;
  OptionParser()
      .Secret("--password", o.passwordFile, o.passwordEnv)
      .Secret("--table-password", o.tablePasswordFile, o.tablePasswordEnv)
      .Value("--index", o.index)
      .Value("--filter", o.filter)
      .Value("--format", o.format)
      .Values("--set", o.sets)
      .Switch("--count", o.count)
      .Switch("--all", o.all)
      .Parse(args, o.positional, o.help);
  return o;
}

// Options a subcommand does not take are usage errors.
void CheckOptions(const Options& o) {
  const std::string& sub = o.positional[0];
  const bool dump = sub == "dump", update = sub == "update", edit = update || sub == "delete";
  auto refuse = [&](bool given, const char* option) {
    if (given) throw UsageError(sub + " takes no " + option);
  };
  refuse(o.index && !dump, "--index");
  refuse(o.filter && !dump && !edit, "--filter");
  refuse(o.count && !dump, "--count");
  refuse(o.format && !dump && sub != "import", "--format");
  refuse(!o.sets.empty() && !update, "--set");
  refuse(o.all && !edit, "--all");
  if (o.format && !RecordFormatNamed(*o.format)) throw UsageError("--format is json, csv or text");
  if (edit && !o.filter && !o.all) throw UsageError(sub + " needs --filter EXPR, or --all for every record");
  if (edit && o.filter && o.all) throw UsageError("give --filter or --all, not both");
  if (update && o.sets.empty()) throw UsageError("update needs --set FIELD=VALUE");
  for (const auto& s : o.sets)
    if (!IsAssignment(s)) throw UsageError("--set takes FIELD=VALUE, not \"" + s + "\"");
}

std::string Cp(const std::string& utf8, const std::string& what) {
  auto c = Utf8ToCp1252(utf8);
  if (!c) throw IoError(what + " has characters the database cannot store");
  return *c;
}

std::string Utf8(const std::string& cp1252) { return Cp1252ToUtf8(cp1252); }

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

// Opens the table, in the order of --index and through --filter when given.
void OpenTable(TEdbTable& t, const Options& o) {
  if (o.filter) {
    t.SetFilter(Cp(*o.filter, "the filter"));
    t.SetFiltered(true);
  }
  OpenEdbTable(t, o.positional[2], o.tablePasswordFile || o.tablePasswordEnv);
  if (o.index) t.SetIndexName(Cp(*o.index, "the index name"));
}

// Closes every database and the container stores the engine keeps open, so
// that the container file on disk is complete and nothing writes to it later.
void CloseEverything() {
  edbDefaultSession().SetActive(false);
  TPFSManager::Instance().CloseAll();
}

// Runs `work` on the table opened for writing as one batch of the journal.
// The database is closed inside the batch, so that what the engine still
// holds goes through the journal before the commit; a batch left without
// Commit rolls everything back. Raises the failure with `nothing` ("nothing
// imported") after it; a commit made but not confirmed durable raises
// ECommitUnconfirmed, whose message says the change is in.
template <class Work>
void InOneBatch(const Options& o, const char* nothing, Work&& work) {
  CloseEverything();
  std::string failure;
  try {
    journal::TBatch batch;
    {
      auto db = OpenDatabase(o, false);
      auto t = TableOf(o, false);
      try {
        OpenTable(*t, o);
        work(*t);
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
  } catch (const journal::ECommitUnconfirmed&) {
    // The change is in the files: say so, never "nothing changed".
    CloseEverything();
    throw;
  } catch (const std::exception& e) {
    if (failure.empty()) failure = e.what();
  }
  if (!failure.empty()) {
    CloseEverything();
    throw std::runtime_error(failure + " (" + nothing + ")");
  }
}

// ---- subcommands -------------------------------------------------------------

int Tables(const Options& o) {
  auto db = OpenDatabase(o, true);
  std::vector<std::string> names;
  db->Manager()->Store()->GetFileNames(".dat", names);
  for (const auto& n : names) std::printf("%s\n", Utf8(n).c_str());
  return kOk;
}

int CreateDb(const Options& o) {
  const std::string& file = o.positional[1];
  if (fs::exists(file)) throw IoError(file + " exists already");
  TEdbDatabase db("gltool");
  db.SetDatabaseName("gltool");
  db.SetPassword(EdbGivenPassword(o.passwordFile, o.passwordEnv));
  db.SetDatabaseFileName(file);
  db.CreateDatabase();
  return kOk;
}

int CreateTable(const Options& o) {
  auto db = OpenDatabase(o, false);
  auto t = TableOf(o, false);
  ReadEdbSchema(o.positional[3], *t);
  if (t->Encrypted() && !o.tablePasswordFile && !o.tablePasswordEnv)
    throw IoError("an encrypted table needs --table-password-file or --table-password-env");
  if (t->Exists()) throw IoError("table \"" + o.positional[2] + "\" exists already");
  t->CreateTable();
  return kOk;
}

int Schema(const Options& o) {
  auto db = OpenDatabase(o, true);
  auto t = TableOf(o, true);
  OpenTable(*t, o);
  std::fputs(EdbSchemaJson(*t).c_str(), stdout);
  return kOk;
}

int Import(const Options& o) {
  const std::string& source = o.positional[3];
  const std::string shown = source == "-" ? "standard input" : source;
  const auto rows = ReadImportRows(source, o.format ? RecordFormatNamed(*o.format) : std::nullopt);
  std::vector<TRecordValues> values;
  {
    auto db = OpenDatabase(o, true);
    auto t = TableOf(o, true);
    OpenTable(*t, o);
    try {
      values = ValuesForTable(*t, rows, shown);
    } catch (const EValueError& e) {
      throw std::runtime_error(std::string(e.what()) + " (nothing imported)");
    }
  }
  InOneBatch(o, "nothing imported", [&](TEdbTable& t) { AppendRecords(t, values, shown); });
  std::fprintf(stderr, "imported %zu records into %s\n", values.size(), o.positional[2].c_str());
  return kOk;
}

int Dump(const Options& o) {
  auto db = OpenDatabase(o, true);
  auto t = TableOf(o, true);
  OpenTable(*t, o);
  if (o.count) {
    size_t n = 0;
    for (t->First(); !t->Eof(); t->Next()) ++n;
    std::printf("%zu\n", n);
  } else {
    PrintRecords(*t, o.format ? *RecordFormatNamed(*o.format) : TRecordFormat::kText);
  }
  return kOk;
}

int Update(const Options& o) {
  size_t n = 0;
  InOneBatch(o, "nothing changed", [&](TEdbTable& t) {
    const TRecordValues values = AssignedValues(t, o.sets);
    const auto records = SelectRecords(t);
    EditRecords(t, records, values);
    n = records.size();
  });
  std::printf("%zu\n", n);
  return kOk;
}

int Delete(const Options& o) {
  size_t n = 0;
  InOneBatch(o, "nothing deleted", [&](TEdbTable& t) {
    const auto records = SelectRecords(t);
    DeleteRecords(t, records);
    n = records.size();
  });
  std::printf("%zu\n", n);
  return kOk;
}

int CheckTable(const Options& o) {
  CheckFileToRead(o.positional[1], "container");
  if (ReportJournal(o.positional[1], "")) return kProblem;
  auto db = OpenDatabase(o, true);
  auto t = TableOf(o, true);
  std::vector<std::string> problems;
  try {
    OpenTable(*t, o);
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
  if (!fs::is_directory(file)) {
    // A container must exist (Open would otherwise create it), and be
    // readable, or writable for a change.
    if (readOnly) CheckFileToRead(file, "container");
    else CheckFileToWrite(file, "container");
  }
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
    const std::string name = sub.name;
    if (o.help) {
      std::printf("%s  %s\n", UsageLine("edb", sub).c_str(), sub.about);
      // "tables --help" goes on with the help of all the table subcommands.
      if (&sub == &kSubcommands[0]) {
        std::printf("\n%s", Help().c_str());
        return kOk;
      }
      if (name == "dump" || name == "update" || name == "delete") std::fputs(kSelectionHelp, stdout);
      std::fputs(kPasswordHelp, stdout);
      if (name == "create-table") std::fputs(kEdbSchemaHelp, stdout);
      if (name == "import") std::fputs(kRecordsHelp, stdout);
      return kOk;
    }
    if (o.positional.size() != sub.arguments) throw UsageError(name + " needs " + sub.synopsis);
    CheckOptions(o);
    if (name == "tables") return Tables(o);
    if (name == "create-db") return CreateDb(o);
    if (name == "create-table") return CreateTable(o);
    if (name == "schema") return Schema(o);
    if (name == "import") return Import(o);
    if (name == "dump") return Dump(o);
    if (name == "update") return Update(o);
    if (name == "delete") return Delete(o);
    return CheckTable(o);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "gltool edb: %s\n%s", e.what(), UsageLine("edb", sub).c_str());
    return kUsage;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "gltool edb: %s\n", e.what());
    return kProblem;
  }
}

}  // namespace gl::tool
