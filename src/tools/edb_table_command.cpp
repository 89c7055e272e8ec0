// gltool edbtable: lists the tables of an .edb database container and prints
// records of one through the dataset cursor (TEdbTable), the way the program
// reads them. Passwords come from a file or an environment variable, never
// from the command line. Text is printed as UTF-8.
#include "tools/edb_table_command.h"

#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "dataset/cp1252.h"
#include "edb/tables/edb_components.h"
#include "tools/edb_command.h"
#include "tools/field_values.h"
#include "tools/file_checks.h"
#include "tools/option_parser.h"
#include "tools/record_files.h"

namespace gl::tool {
namespace {

using namespace gl::edb;

// One row of the subcommand table: Run matches positional[0] against name and requires exactly
// `positional` arguments, e.g. 3 for "dump FILE TABLE".
struct Subcommand {
  const char* name;
  const char* synopsis;  // the arguments after "gltool edbtable <name>"
  const char* about;
  size_t positional;  // arguments, the subcommand's name included
};

constexpr Subcommand kSubcommands[] = {
    {"tables", "FILE", "list the tables of the container", 2},
    {"dump", "FILE TABLE [--index NAME] [--filter TEXT]",
     "print every record, one line each, fields tab-separated", 3},
    {"locate", "FILE TABLE FIELD VALUE [--ci] [--partial]", "print the record Locate finds", 5},
};

const char* kOptionsHelp =
    "options:\n"
    "  --index NAME          order of dump (an index name)\n"
    "  --filter TEXT         only records passing the filter expression\n"
    "  --ci, --partial       Locate ignoring case / by prefix\n"
    "  --password-file PATH  the first line of PATH is the database password\n"
    "  --password-env NAME   the database password is environment variable NAME\n"
    "  --table-password-file PATH, --table-password-env NAME\n"
    "                        the table password, as the two above\n"
    "  --                    the arguments after it are values, also when they start with \"-\"\n";

// Top-level help: one line per subcommand, aligned at width 39, then the option list.
std::string Help() {
  std::string text = "usage: gltool edbtable <subcommand> [options]\n";
  for (const auto& sub : kSubcommands) text += HelpLine(sub.name, sub.synopsis, sub.about, 39);
  return text + kOptionsHelp;
}

struct Options {
  std::vector<std::string> positional;
  std::optional<std::string> passwordFile, passwordEnv, tablePasswordFile, tablePasswordEnv, index, filter;
  bool ci = false, partial = false, help = false;
};

// Each of --password and --table-password fills a file or an environment-variable optional; other
// arguments go to positional, with the subcommand name first.
Options Parse(const std::vector<std::string>& args) {
  Options o;
  OptionParser()
      .Secret("--password", o.passwordFile, o.passwordEnv)
      .Secret("--table-password", o.tablePasswordFile, o.tablePasswordEnv)
      .Value("--index", o.index)
      .Value("--filter", o.filter)
      .Switch("--ci", o.ci)
      .Switch("--partial", o.partial)
      .Parse(args, o.positional, o.help);
  return o;
}

// Command-line text is UTF-8 but the table stores Windows-1252, so names, filter and value are
// converted before use; `what` names the argument in the error.
std::string Cp(const std::string& utf8, const char* what) {
  auto c = Utf8ToCp1252(utf8);
  if (!c) throw std::runtime_error(std::string(what) + " has characters the database cannot store");
  return *c;
}

// One field for a line: UTF-8, with tabs, line breaks and backslashes escaped.
std::string Shown(const TField& f) {
  // A non-null WIDESTRING is read as UTF-16 through JsonOfField, because AsString gives
  // Windows-1252 text; every other field, and a null wide string, goes through AsString.
  return EscapedLine(f.DataType() == TFieldType::ftWideString && !f.IsNull() ? JsonOfField(f).get<std::string>()
                                                                             : Cp1252ToUtf8(f.AsString()));
}

// Prints the current record's fields in cursor order, tab-separated, in the same columns as
// PrintHeader.
void PrintRecord(TEdbTable& t) {
  for (int i = 0; i < t.FieldCount(); ++i)
    std::printf("%s%s", i ? "\t" : "", Shown(*t.Fields()[static_cast<size_t>(i)]).c_str());
  std::printf("\n");
}

void PrintHeader(TEdbTable& t) {
  for (int i = 0; i < t.FieldCount(); ++i)
    std::printf("%s%s", i ? "\t" : "", Cp1252ToUtf8(t.Fields()[static_cast<size_t>(i)]->FieldName()).c_str());
  std::printf("\n");
}

int Run(const std::vector<std::string>& args) {
  // The subcommand whose usage line goes with an error, once it is known.
  const Subcommand* found = FirstSubcommand(kSubcommands, args);
  try {
    const Options o = Parse(args);
    // After parsing, the subcommand comes from the first positional argument; with none, found is
    // null and a usage error shows the whole help.
    found = o.positional.empty() ? nullptr : FindSubcommand(kSubcommands, o.positional[0]);
    if (auto answered = AnswerHelp("edbtable", found, o.positional, o.help, Help(), kOptionsHelp)) return *answered;
    const std::string& sub = o.positional[0];
    // Counts include the subcommand name: locate needs 5, which puts FILE, TABLE, FIELD and VALUE
    // at indexes 1 to 4.
    if (o.positional.size() != found->positional) throw UsageError(sub + ": wrong number of arguments");
    CheckFileToRead(o.positional[1], "container");
    TEdbDatabase db("gltool");
    db.SetDatabaseName("gltool");
    db.SetPassword(EdbGivenPassword(o.passwordFile, o.passwordEnv));
    // Opened read-only, since none of these subcommands writes.
    db.SetReadOnly(true);
    db.SetDatabaseFileName(o.positional[1]);
    db.Open();
    if (sub == "tables") {
      std::vector<std::string> names;
      // The tables are the store's files ending in ".dat"; their names are printed as UTF-8.
      db.Manager()->Store()->GetFileNames(".dat", names);
      for (const auto& n : names) std::printf("%s\n", Cp1252ToUtf8(n).c_str());
      return kOk;
    }
    // The table reaches the database opened above through the shared database name "gltool".
    TEdbTable t("table");
    t.SetDatabaseName("gltool");
    t.SetTableName(Cp(o.positional[2], "the table name"));
    t.SetReadOnly(true);
    t.SetPassword(EdbGivenPassword(o.tablePasswordFile, o.tablePasswordEnv));
    // Index and filter are set before the table opens, so the cursor opens in that order and
    // through that filter.
    if (o.index) t.SetIndexName(Cp(*o.index, "the index name"));
    if (o.filter) {
      t.SetFilter(Cp(*o.filter, "the filter"));
      t.SetFiltered(true);
    }
    // The last argument tells OpenEdbTable whether a table password was given.
    OpenEdbTable(t, o.positional[2], o.tablePasswordFile || o.tablePasswordEnv);
    // The header row is printed for dump and for locate alike.
    PrintHeader(t);
    if (sub == "dump") {
      for (t.First(); !t.Eof(); t.Next()) PrintRecord(t);
      return kOk;
    }
    // The flags combine bitwise: --ci --partial gives loCaseInsensitive | loPartialKey, and no
    // flags give 0.
    const TLocateOptions opts = (o.ci ? loCaseInsensitive : 0u) | (o.partial ? loPartialKey : 0u);
    const std::string field = Cp(o.positional[3], "the field name");
    // The value is passed as Windows-1252 text, whatever the field's type.
    const TVariant value(Cp(o.positional[4], "the value"));
    // With no match, the header is already printed and the exit code is kProblem, not a usage
    // error.
    if (!t.Locate(field, value, opts)) {
      std::fprintf(stderr, "gltool edbtable: no record found\n");
      return kProblem;
    }
    PrintRecord(t);
    return kOk;
  } catch (const UsageError& e) {
    // A usage error shows the subcommand's usage line when it is known, otherwise the whole help.
    std::fprintf(stderr, "gltool edbtable: %s\n%s", e.what(), found ? UsageLine("edbtable", *found).c_str() : Help().c_str());
    return kUsage;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "gltool edbtable: %s\n", e.what());
    return kProblem;
  }
}

}  // namespace

// Registers the command's name, its one-line description and Run.
const Command kEdbTableCommand = {"edbtable", "tables of an .edb database through the cursor: tables, dump, locate", Run};

}  // namespace gl::tool
