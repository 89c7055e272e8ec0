// gltool mti create|import|dump|schema|update|delete|info|check|repair
// (repair: repair_command.cpp).
//
// Text on the command line and in record files is UTF-8; tables hold
// Windows-1252. Import validates every record before the table is opened for
// writing, then appends them all as one transaction: every record or none,
// also when the process is killed or the power fails. Update and delete are
// one transaction each in the same way.
#include "tools/mti_command.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <fstream>
#include <optional>

#include "dataset/cp1252.h"
#include "journal/batch.h"
#include "journal/journal.h"
#include "mti/engine.h"
#include "mti/mini_table.h"
#include "mti/table_check.h"
#include "mti/table_create.h"
#include "tools/file_checks.h"
#include "tools/option_parser.h"
#include "tools/record_files.h"
#include "tools/table_records.h"
#include "tools/repair_command.h"

namespace gl::tool {
namespace {

using namespace gl::mti;

// Filled by ParserFor with only the options of the chosen subcommand. positional[0] is the
// subcommand's own name, so positional[1] is the table and positional[2] the second file.
struct Options {
  std::vector<std::string> positional;  // the subcommand's name first
  std::optional<std::string> index, filter, format;
  std::vector<std::string> sets;
  bool count = false, all = false, help = false;
};

// Run requires exactly `arguments` + 1 positional entries, the name included. `run` is null only
// for repair, which Run hands to RunMtiRepair before `run` could be called.
struct Subcommand {
  const char* name;
  const char* synopsis;  // the arguments after "gltool mti <name>"
  const char* about;
  std::vector<std::string> options;
  size_t arguments;  // positional arguments after the name
  int (*run)(const Options&);
};

const char* kSchemaHelp =
    "schema (JSON, as \"gltool mti schema\" prints it):\n"
    "  {\"level\": 40, \"memoBlockSize\": 512,\n"
    "   \"fields\": [{\"name\", \"type\" (S text, I integer, A AutoInc, B boolean, F float,\n"
    "              R real, C currency, D date and time, M memo, E formatted memo,\n"
    "              L BLOB, G graphic), \"size\" (S: characters + 1), \"default\", \"min\",\n"
    "              \"max\", \"required\"}],\n"
    "   \"indexes\": [{\"name\", \"fields\": [...], \"primary\", \"descending\",\n"
    "                \"caseInsensitive\"}]}\n"
    "  The first index is the primary one; attributes need level 20, index options 40.\n";

const char* kRecordsHelp =
    "records: JSON (an array of objects), CSV (a header row of field names) or text\n"
    "  (as --format text prints), chosen by --format, the extension or the content;\n"
    "  \"-\" reads standard input. BLOB values are hexadecimal digits. AutoInc values\n"
    "  are not read: the table numbers new records itself.\n";

const char* kFilterHelp =
    "  --filter EXPR   only the records for which the filter expression holds\n"
    "                  (e.g. \"Nr > 3 and Titel <> 'Alpha'\": =, <>, <, >, <=, >=, and,\n"
    "                  or, not, NULL)\n";

std::string Utf8(const std::string& cp1252) { return Cp1252ToUtf8(cp1252); }

// Text from the command line is UTF-8 and must become Windows-1252 for the table. `what` names the
// text in the error thrown when a character has no Windows-1252 form.
std::string Cp(const std::string& utf8, const std::string& what) {
  auto c = Utf8ToCp1252(utf8);
  if (!c) throw std::runtime_error(what + " has characters that Windows-1252 lacks");
  return *c;
}

// The table at `path` after the checks of its file: an .mti table is a
// structure file that describes one.
void CheckTableFile(const std::string& path, bool write) {
  if (write) CheckFileToWrite(path, "table");
  else CheckFileToRead(path, "table");
  std::ifstream in(path, std::ios::binary);
  // The buffer can hold a first block plus one block for each field and each index at their
  // maxima. A shorter file is cut to the bytes actually read, so DecodeStructure sees no trailing
  // zeros.
  std::vector<uint8_t> bytes((1 + kMaxFields + kMaxIndexes) * kStructBlockSize);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<size_t>(in.gcount()));
  try {
    DecodeStructure(bytes);
  } catch (const std::exception& e) {
    // Any decoding failure is reported as "not an .mti table", with the decoder's reason in
    // parentheses.
    throw std::runtime_error(path + " is not an .mti table (" + e.what() + ")");
  }
}

// Opens the table for reading only (the commands that look at a table change
// no byte of it) or for writing, in the current order of `index` and
// through `filter` when given.
void OpenTable(TMiniTable& t, const std::string& path, bool write, const Options& o = {}) {
  CheckTableFile(path, write);
  t.SetTableName(path);
  t.SetReadOnly(!write);
  if (o.filter) {
    // The filter is converted and set before Open, so a filter with characters Windows-1252 lacks
    // fails before the table is opened. The index name, by contrast, is applied only after Open.
    t.SetFilter(Cp(*o.filter, "the filter"));
    t.SetFiltered(true);
  }
  t.Open();
  if (o.index) t.SetIndexName(Cp(*o.index, "the index name"));
}

TRecordFormat Format(const Options& o, TRecordFormat otherwise) {
  if (!o.format) return otherwise;
  auto f = RecordFormatNamed(*o.format);
  // An unknown --format name is a UsageError, so Run reports it with the usage line and kUsage.
  if (!f) throw UsageError("--format is json, csv or text");
  return *f;
}

// A change of the table in one batch: every record or none.
template <class Work>
void InOneBatch(const std::string& path, const Options& o, const char* nothing, Work&& work) {
  try {
    journal::TBatch batch;
    TMiniTable t;
    OpenTable(t, path, true, o);
    work(t);
    t.Close();
    // Commit follows Close, so the batch is committed only when the work and the close both
    // finished without an exception.
    batch.Commit();
  } catch (const journal::ECommitUnconfirmed&) {
    // This failure is passed on unchanged, so that "(nothing imported)" and the like are never
    // appended to a change that reached the files.
    throw;  // the change is in the files; its message says so
  } catch (const std::exception& e) {
    // Any other failure gets the caller's note appended, e.g. "... (nothing changed)".
    throw std::runtime_error(std::string(e.what()) + " (" + nothing + ")");
  }
}

// ---- subcommands -------------------------------------------------------------

int Create(const Options& o) {
  const std::string &table = o.positional[1], &schema = o.positional[2];
  try {
    CreateTable(table, ParseSchemaJson(ReadInputFile(schema)));
  } catch (const ESchemaError& e) {
    // Schema errors are prefixed with the schema file's path; other failures from CreateTable pass
    // through unchanged.
    throw std::runtime_error(schema + ": " + e.what());
  }
  return kOk;
}

int Import(const Options& o) {
  const std::string &table = o.positional[1], &source = o.positional[2];
  // Without --format the optional stays empty and ReadImportRows chooses the format from the
  // extension or the content. The kJson default of Format is never used here.
  const auto format = o.format ? std::optional(Format(o, TRecordFormat::kJson)) : std::nullopt;
  const std::string shown = source == "-" ? "standard input" : source;
  const auto rows = ReadImportRows(source, format);
  // Validated first, on a read-only open: a file that does not fit changes
  // no byte of the table.
  std::vector<TRecordValues> values;
  {
    TMiniTable t;
    // The read-only table lives only in this block, so it is closed before InOneBatch opens the
    // same file for writing.
    OpenTable(t, table, false);
    values = ValuesForTable(t, rows, shown);
  }
  // Empty Options: the append uses no filter or index. Every row was already converted to values
  // above, so only appending happens inside the batch.
  InOneBatch(table, {}, "nothing imported", [&](TMiniTable& t) { AppendRecords(t, values, shown); });
  // The count goes to stderr, leaving stdout empty for import.
  std::fprintf(stderr, "imported %zu records into %s\n", values.size(), table.c_str());
  return kOk;
}

int Dump(const Options& o) {
  const TRecordFormat format = Format(o, TRecordFormat::kText);
  TMiniTable t;
  OpenTable(t, o.positional[1], false, o);
  if (o.count) {
    size_t n = 0;
    // The loop walks the cursor through the filter, if one was given, so the count is of the
    // matching records only.
    for (t.First(); !t.Eof(); t.Next()) ++n;
    std::printf("%zu\n", n);
  } else {
    PrintRecords(t, format);
  }
  return kOk;
}

int Schema(const Options& o) {
  TMiniTable t;
  OpenTable(t, o.positional[1], false);
  TmtbDBEng& e = *t.Engine();
  // A table without a memo file reports a memo block size of 0.
  std::fputs(SchemaJsonOf(e.Structure(), e.BlobFile() ? e.BlobFile()->BlockSize() : 0).c_str(), stdout);
  return kOk;
}

void NeedSelection(const Options& o) {
  // Exactly one of --filter and --all is required: neither gives the first error, both give the
  // second.
  if (!o.filter && !o.all) throw UsageError(o.positional[0] + " needs --filter EXPR, or --all for every record");
  if (o.filter && o.all) throw UsageError("give --filter or --all, not both");
}

int Update(const Options& o) {
  NeedSelection(o);
  if (o.sets.empty()) throw UsageError("update needs --set FIELD=VALUE");
  // Every --set is checked for FIELD=VALUE form before any file is opened.
  for (const auto& s : o.sets)
    if (!IsAssignment(s)) throw UsageError("--set takes FIELD=VALUE, not \"" + s + "\"");
  size_t n = 0;
  InOneBatch(o.positional[1], o, "nothing changed", [&](TMiniTable& t) {
    // Values are converted against the opened table's fields. The records are selected before any
    // is edited, and n is printed only after the batch returned without an exception.
    const TRecordValues values = AssignedValues(t, o.sets);
    const auto records = SelectRecords(t);
    EditRecords(t, records, values);
    n = records.size();
  });
  std::printf("%zu\n", n);
  return kOk;
}

int Delete(const Options& o) {
  NeedSelection(o);
  size_t n = 0;
  InOneBatch(o.positional[1], o, "nothing deleted", [&](TMiniTable& t) {
    // Selected first, then deleted, all within one batch. As with update, the count is printed
    // only after a successful commit.
    const auto records = SelectRecords(t);
    DeleteRecords(t, records);
    n = records.size();
  });
  std::printf("%zu\n", n);
  return kOk;
}

int Info(const Options& o) {
  const std::string& path = o.positional[1];
  TMiniTable t;
  OpenTable(t, path, false);
  TmtbDBEng& e = *t.Engine();
  const TMtiStructure& s = e.Structure();
  std::printf("table          %s\n", path.c_str());
  std::printf("format level   %d (%s index layout)\n", s.level, s.NewerIndexLayout() ? "newer" : "older");
  std::printf("record size    %d\n", s.recordSize);
  // "live" is the entry count of index 0, "slots" the record slots in the file, and "free" the
  // number of free slots.
  std::printf("records        %d live, %d slots, %zu free\n", e.Index(0).Count(), e.FileRecordCount(), e.FreeSlots().size());
  std::printf("next AutoInc   %d\nmodifications  %d\n", e.Info().nextAutoInc, e.Info().modCount);
  if (auto* b = e.BlobFile())
    std::printf("memo file      block size %d, %zu free blocks\n", b->BlockSize(), b->FreeBlocks().size());
  std::printf("fields\n");
  for (size_t i = 0; i < s.fields.size(); ++i) {
    const TMtiField& f = s.fields[i];
    // A field whose type byte is 0 is shown as '?'. Names and texts are converted from
    // Windows-1252 to UTF-8 for printing.
    std::printf("  %-20s %c %5d at %5d", Utf8(TrimmedFieldName(f.name)).c_str(), f.type ? f.type : '?', f.size, f.offset);
    if (f.required) std::printf(" required");
    if (f.hasDefault) std::printf(" default \"%s\"", Utf8(f.defaultText).c_str());
    if (f.hasMin) std::printf(" min \"%s\"", Utf8(f.minText).c_str());
    if (f.hasMax) std::printf(" max \"%s\"", Utf8(f.maxText).c_str());
    std::printf("\n");
  }
  std::printf("indexes\n");
  for (size_t k = 0; k < s.indexes.size(); ++k) {
    const TMtiIndexDef& x = s.indexes[k];
    std::string fields;
    // An index stores field positions; they are turned into names joined with ';', e.g.
    // "Nr;Titel".
    for (int f : x.fields) {
      if (!fields.empty()) fields += ';';
      fields += Utf8(TrimmedFieldName(s.fields[f].name));
    }
    // Only the ioPrimary bit of the options is tested for "primary"; the page and entry counts
    // come from the engine's index k.
    std::printf("  %-20s %s%s%s%s, %d pages, %d entries\n", Utf8(x.name).c_str(), fields.c_str(),
                x.options & ioPrimary ? " primary" : "", x.Descending() ? " descending" : "",
                x.CaseInsensitive() ? " case-insensitive" : "", e.Index(static_cast<int>(k)).PageCount(),
                e.Index(static_cast<int>(k)).Count());
  }
  return kOk;
}

int Check(const Options& o) {
  const std::string& path = o.positional[1];
  CheckFileToRead(path, "table");
  std::fprintf(stderr, "checking %s\n", path.c_str());
  TCheckReport r = mti::CheckTable(path);
  // Each problem goes to stdout on its own line before the verdict, so the report can be read or
  // piped like other results.
  for (const auto& p : r.problems) std::printf("%s\n", p.c_str());
  if (!r.Sound()) {
    std::printf("%s: %zu problems\n", path.c_str(), r.problems.size());
    return kProblem;
  }
  std::printf("%s: sound, %d records\n", path.c_str(), r.liveRecords);
  return kOk;
}

const std::vector<Subcommand>& Subcommands() {
  // This order is the order of the usage lines. `arguments` is the number of paths in the
  // synopsis: 2 for create and import, 1 for the rest.
  static const std::vector<Subcommand> subs = {
      {"create", "TABLE.mti SCHEMA.json", "makes a new table from a JSON schema", {}, 2, Create},
      {"import", "TABLE.mti RECORDS|- [--format json|csv|text]", "appends records: all of them or none",
       {"--format"}, 2, Import},
      {"dump", "TABLE.mti [--index NAME] [--filter EXPR] [--count] [--format json|csv|text]",
       "prints the records in index order (--count: how many)", {"--index", "--filter", "--count", "--format"}, 1,
       Dump},
      {"schema", "TABLE.mti", "prints the table's schema as create reads it", {}, 1, Schema},
      {"update", "TABLE.mti (--filter EXPR | --all) --set FIELD=VALUE...",
       "changes the selected records in one transaction and prints how many", {"--filter", "--all", "--set"}, 1,
       Update},
      {"delete", "TABLE.mti (--filter EXPR | --all)",
       "deletes the selected records in one transaction and prints how many", {"--filter", "--all"}, 1, Delete},
      {"info", "TABLE.mti", "shows the structure, fields, indexes and counts", {}, 1, Info},
      {"check", "TABLE.mti", "checks every file of the table (exit 1 on a problem)", {}, 1, Check},
      {"repair", kMtiRepairSynopsis, kMtiRepairAbout, {}, 1, nullptr},
  };
  return subs;
}

std::string UsageLines() {
  std::string text;
  for (const auto& sub : Subcommands()) {
    // The first line starts with "usage: "; each following line is indented seven spaces so the
    // "gltool mti" entries line up.
    text += text.empty() ? "usage: " : "       ";
    text.append("gltool mti ").append(sub.name).append(" ").append(sub.synopsis).append("\n");
  }
  return text;
}

// The help of one subcommand: usage, what it does and its formats.
void PrintHelp(const Subcommand& sub) {
  std::printf("%s  %s\n", UsageLine("mti", sub).c_str(), sub.about);
  const std::string name = sub.name;
  // Extra help is chosen by name: the schema format for create, record formats for import,
  // --filter for dump, update and delete, --all for update and delete, --set for update.
  if (name == "create") std::fputs(kSchemaHelp, stdout);
  if (name == "import") std::fputs(kRecordsHelp, stdout);
  if (name == "dump" || name == "update" || name == "delete") std::fputs(kFilterHelp, stdout);
  if (name == "update" || name == "delete") std::fputs("  --all           every record\n", stdout);
  if (name == "update")
    std::fputs("  --set FIELD=VALUE  the new value (as in a CSV file; empty: null); repeatable\n", stdout);
}

OptionParser ParserFor(const Subcommand& sub, Options& o) {
  OptionParser p;
  // Only the options listed for the subcommand are bound, so any other option gets "unknown
  // option" from the parser; e.g. "--set" given to delete is refused.
  for (const auto& name : sub.options) {
    if (name == "--index") p.Value(name, o.index);
    else if (name == "--filter") p.Value(name, o.filter);
    else if (name == "--format") p.Value(name, o.format);
    else if (name == "--set") p.Values(name, o.sets);
    else if (name == "--count") p.Switch(name, o.count);
    else if (name == "--all") p.Switch(name, o.all);
  }
  return p;
}

int Run(const std::vector<std::string>& args) {
  if (args.empty() || IsHelpOption(args[0]) || args[0] == "help") {
    // Without arguments the usage lines go to stderr with kUsage; an asked-for help goes to stdout
    // with kOk.
    std::fputs(UsageLines().c_str(), args.empty() ? stderr : stdout);
    return args.empty() ? kUsage : kOk;
  }
  const Subcommand* sub = FindSubcommand(Subcommands(), args[0]);
  if (!sub) {
    std::fprintf(stderr, "gltool mti: unknown subcommand \"%s\"\n%s", args[0].c_str(), UsageLines().c_str());
    return kUsage;
  }
  // repair reads its own options.
  if (std::string_view(sub->name) == "repair") return RunMtiRepair({args.begin() + 1, args.end()});
  try {
    // "--help" anywhere, and options the subcommand does not know, are
    // settled before any file is opened.
    Options o;
    // The subcommand's name is parsed along with the rest and ends up as positional[0].
    ParserFor(*sub, o).Parse(args, o.positional, o.help);
    if (o.help) {
      PrintHelp(*sub);
      return kOk;
    }
    // "dump t.mti" gives positional {"dump", "t.mti"}, size 2 = 1 + 1; "dump" alone or with two
    // paths is a usage error.
    if (o.positional.size() != sub->arguments + 1)
      throw UsageError(std::string(sub->name) + " takes " + sub->synopsis);
    return sub->run(o);
  } catch (const UsageError& e) {
    // Usage errors print that subcommand's usage line and give kUsage; every other exception gives
    // kProblem with the message only.
    std::fprintf(stderr, "gltool mti %s: %s\n%s", sub->name, e.what(), UsageLine("mti", *sub).c_str());
    return kUsage;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "gltool mti %s: %s\n", sub->name, e.what());
    return kProblem;
  }
}

}  // namespace

Command MtiCommand() { return {"mti", "create, import, dump, edit, inspect and check .mti tables", &Run}; }

}  // namespace gl::tool
