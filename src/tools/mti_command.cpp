// gltool mti create|import|dump|info|check|repair (repair_command.cpp).
//
// Text on the command line and in JSON/CSV files is UTF-8; tables hold
// Windows-1252. Import validates every record before the table is opened for
// writing, then appends them all as one transaction: every record or none,
// also when the process is killed or the power fails.
#include "tools/mti_command.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>

#include "dataset/cp1252.h"
#include "dataset/datetime.h"
#include "journal/batch.h"
#include "mti/engine.h"
#include "mti/mini_table.h"
#include "mti/table_check.h"
#include "mti/table_create.h"
#include "tools/record_files.h"
#include "tools/repair_command.h"

namespace gl::tool {
namespace {

namespace fs = std::filesystem;
using namespace gl::mti;

struct Subcommand {
  const char* name;
  const char* synopsis;  // the arguments after "gltool mti <name>"
  const char* about;
  std::vector<std::string> valueOptions;  // options that take a value
};

const std::vector<Subcommand>& Subcommands() {
  static const std::vector<Subcommand> subs = {
      {"create", "TABLE.mti SCHEMA.json", "makes a new table from a JSON schema", {}},
      {"import", "TABLE.mti RECORDS.json|RECORDS.csv", "appends records: all of them or none", {}},
      {"dump", "TABLE.mti [--index NAME] [--format json|csv|text]", "prints the records in index order",
       {"--index", "--format"}},
      {"info", "TABLE.mti", "shows the structure, fields, indexes and counts", {}},
      {"check", "TABLE.mti", "checks every file of the table (exit 1 on a problem)", {}},
      {"repair", kMtiRepairSynopsis, kMtiRepairAbout, {}},
  };
  return subs;
}

std::string UsageLines() {
  std::string text;
  for (const auto& sub : Subcommands())
    text += std::string(text.empty() ? "usage: " : "       ") + "gltool mti " + sub.name + " " + sub.synopsis + "\n";
  return text;
}

int Usage(const std::string& problem = "") {
  if (!problem.empty()) std::fprintf(stderr, "gltool mti: %s\n", problem.c_str());
  std::fputs(UsageLines().c_str(), stderr);
  return ExitCode::kUsage;
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "gltool mti: %s\n", message.c_str());
  return ExitCode::kUsage;
}

bool ReadText(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

std::string Utf8(const std::string& cp1252) { return Cp1252ToUtf8(cp1252); }

// Opens the table at `path` for reading only: the commands that look at a
// table change no byte of it. Throws as TMiniTable::Open does.
void OpenForReading(TMiniTable& t, const std::string& path) {
  t.SetTableName(path);
  t.SetReadOnly(true);
  t.Open();
}

// ---- create ----------------------------------------------------------------

int Create(const std::vector<std::string>& a) {
  if (a.size() != 2) return Usage("create takes TABLE.mti and SCHEMA.json");
  std::string json;
  if (!ReadText(a[1], json)) return Fail(a[1] + ": cannot be read");
  try {
    CreateTable(a[0], ParseSchemaJson(json));
  } catch (const ESchemaError& e) {
    return Fail(a[1] + ": " + e.what());
  }
  return kOk;
}

// ---- import ----------------------------------------------------------------

// A value converted for a field, or an error text.
bool Convert(const TField& field, const nlohmann::json& v, TVariant& out, std::string& error) {
  if (v.is_null()) {
    out = TVariant();
    return true;
  }
  if (field.ReadOnly()) {
    error = "the field is assigned by the engine";
    return false;
  }
  if (v.is_boolean()) {
    out = v.get<bool>();
  } else if (v.is_number_integer()) {
    out = v.get<int64_t>();
  } else if (v.is_number()) {
    out = v.get<double>();
  } else if (v.is_string()) {
    size_t bad = 0;
    auto text = Utf8ToCp1252(v.get<std::string>(), &bad);
    if (!text) {
      error = "text has a character that Windows-1252 lacks (byte " + std::to_string(bad) + ")";
      return false;
    }
    out = *text;
  } else {
    error = "values are text, numbers, booleans or null";
    return false;
  }
  // The type check of the field's own conversions.
  const TFieldType t = field.DataType();
  if (out.Type() == TVarType::String) {
    const std::string& s = out.Get<std::string>();
    int64_t i;
    double d;
    bool ok = true;
    if (IsIntegerType(t)) ok = s.empty() || (TextToInt64(s, i) && i >= INT32_MIN && i <= INT32_MAX);
    else if (IsFloatType(t)) ok = s.empty() || TextToFloat(s, d);
    else if (IsDateTimeType(t)) ok = s.empty() || TextToDateTime(s).has_value();
    else if (t == TFieldType::ftBoolean) {
      std::string u;
      for (char c : s) u += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      ok = s.empty() || std::string("TRUE").rfind(u, 0) == 0 || std::string("FALSE").rfind(u, 0) == 0;
    }
    if (!ok) {
      error = "\"" + v.get<std::string>() + "\" is not a valid " + FieldTypeName(t) + " value";
      return false;
    }
  } else if (out.Type() == TVarType::Boolean && t != TFieldType::ftBoolean) {
    error = "a boolean for a " + std::string(FieldTypeName(t)) + " field";
    return false;
  } else if ((out.Type() == TVarType::Int64 || out.Type() == TVarType::Float) &&
             !(IsIntegerType(t) || IsFloatType(t) || IsDateTimeType(t) || IsTextType(t) || IsMemoType(t))) {
    error = "a number for a " + std::string(FieldTypeName(t)) + " field";
    return false;
  } else if (out.Type() == TVarType::Int64 && IsIntegerType(t) &&
             (out.AsInt64() < INT32_MIN || out.AsInt64() > INT32_MAX)) {
    error = "the number does not fit a 32-bit integer";
    return false;
  }
  return true;
}

int Import(const std::vector<std::string>& a) {
  if (a.size() != 2) return Usage("import takes TABLE.mti and RECORDS.json|.csv");
  std::vector<TImportRow> rows;
  try {
    rows = ReadImportRows(a[1]);
  } catch (const ERecordFileError& e) {
    return Fail(e.what());
  }
  // Validate everything first, on a read-only open: a file that does not
  // fit changes no byte of the table.
  std::vector<std::vector<std::pair<size_t, TVariant>>> values;  // field position, value
  {
    std::string error;
    TMiniTable t;
    try {
      OpenForReading(t, a[0]);
    } catch (const std::exception& e) {
      return Fail(e.what());
    }
    for (size_t r = 0; r < rows.size(); ++r) {
      std::vector<std::pair<size_t, TVariant>> rec;
      for (const auto& [name, v] : rows[r]) {
        auto cp = Utf8ToCp1252(name);
        TField* f = cp ? t.FindField(*cp) : nullptr;
        std::string where = a[1] + ": record " + std::to_string(r + 1) + ", field \"" + name + "\": ";
        if (!f) return Fail(where + "no such field in " + a[0]);
        TVariant val;
        if (!Convert(*f, v, val, error)) return Fail(where + error);
        rec.emplace_back(static_cast<size_t>(f->FieldNo() - 1), std::move(val));
      }
      values.push_back(std::move(rec));
    }
  }
  // One batch: the appends and the close commit together or not at all.
  std::string where = a[0];
  try {
    journal::TBatch batch;
    TMiniTable t;
    t.SetTableName(a[0]);
    t.Open();
    for (size_t r = 0; r < values.size(); ++r) {
      where = a[1] + ": record " + std::to_string(r + 1);
      t.Append();
      for (auto& [f, v] : values[r]) t.Fields()[f]->SetValue(v);
      t.Post();
      if ((r + 1) % 1000 == 0) std::fprintf(stderr, "imported %zu of %zu records\n", r + 1, values.size());
    }
    where = a[0];
    t.Close();
    batch.Commit();
  } catch (const std::exception& e) {
    return Fail(where + ": " + e.what() + " (nothing imported)");
  }
  std::fprintf(stderr, "imported %zu records into %s\n", values.size(), a[0].c_str());
  return kOk;
}

// ---- dump ------------------------------------------------------------------

int Dump(const std::vector<std::string>& a) {
  if (a.empty()) return Usage("dump takes TABLE.mti");
  std::string index, format = "text";
  for (size_t i = 1; i < a.size(); ++i) {
    if (a[i] == "--index" && i + 1 < a.size()) index = a[++i];
    else if (a[i] == "--format" && i + 1 < a.size()) format = a[++i];
    else return Usage("unknown argument \"" + a[i] + "\"");
  }
  if (format != "json" && format != "csv" && format != "text") return Usage("formats are json, csv and text");
  TMiniTable t;
  try {
    OpenForReading(t, a[0]);
    if (!index.empty()) t.SetIndexName(*Utf8ToCp1252(index));
    PrintRecords(t, format);
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
  return kOk;
}

// ---- info and check --------------------------------------------------------

int Info(const std::vector<std::string>& a) {
  if (a.size() != 1) return Usage("info takes TABLE.mti");
  TMiniTable t;
  try {
    OpenForReading(t, a[0]);
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
  TmtbDBEng& e = *t.Engine();
  const TMtiStructure& s = e.Structure();
  std::printf("table          %s\n", a[0].c_str());
  std::printf("format level   %d (%s index layout)\n", s.level, s.NewerIndexLayout() ? "newer" : "older");
  std::printf("record size    %d\n", s.recordSize);
  std::printf("records        %d live, %d slots, %zu free\n", e.Index(0).Count(), e.FileRecordCount(), e.FreeSlots().size());
  std::printf("next AutoInc   %d\nmodifications  %d\n", e.Info().nextAutoInc, e.Info().modCount);
  if (auto* b = e.BlobFile())
    std::printf("memo file      block size %d, %zu free blocks\n", b->BlockSize(), b->FreeBlocks().size());
  std::printf("fields\n");
  for (size_t i = 0; i < s.fields.size(); ++i) {
    const TMtiField& f = s.fields[i];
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
    for (int f : x.fields) {
      if (!fields.empty()) fields += ';';
      fields += Utf8(TrimmedFieldName(s.fields[f].name));
    }
    std::printf("  %-20s %s%s%s%s, %d pages, %d entries\n", Utf8(x.name).c_str(), fields.c_str(),
                x.options & ioPrimary ? " primary" : "", x.Descending() ? " descending" : "",
                x.CaseInsensitive() ? " case-insensitive" : "", e.Index(static_cast<int>(k)).PageCount(),
                e.Index(static_cast<int>(k)).Count());
  }
  return kOk;
}

int Check(const std::vector<std::string>& a) {
  if (a.size() != 1) return Usage("check takes TABLE.mti");
  if (!fs::exists(a[0])) return Fail(a[0] + ": no such file");
  std::fprintf(stderr, "checking %s\n", a[0].c_str());
  TCheckReport r = CheckTable(a[0]);
  for (const auto& p : r.problems) std::printf("%s\n", p.c_str());
  if (!r.Sound()) {
    std::printf("%s: %zu problems\n", a[0].c_str(), r.problems.size());
    return kProblem;
  }
  std::printf("%s: sound, %d records\n", a[0].c_str(), r.liveRecords);
  return kOk;
}

int Run(const std::vector<std::string>& args) {
  if (args.empty() || IsHelpOption(args[0]) || args[0] == "help") {
    std::fputs(UsageLines().c_str(), args.empty() ? stderr : stdout);
    return args.empty() ? ExitCode::kUsage : kOk;
  }
  const Subcommand* sub = FindSubcommand(Subcommands(), args[0]);
  if (!sub) return Usage("unknown subcommand \"" + args[0] + "\"");
  std::vector<std::string> rest(args.begin() + 1, args.end());
  if (args[0] == "repair") return RunMtiRepair(rest);  // reads its own options
  // "--help" anywhere, and options the subcommand does not know, are settled
  // before it runs.
  for (size_t i = 0; i < rest.size(); ++i) {
    if (IsHelpOption(rest[i])) {
      std::printf("%s  %s\n", UsageLine("mti", *sub).c_str(), sub->about);
      return kOk;
    }
    if (!IsOption(rest[i])) continue;
    bool known = false;
    for (const auto& o : sub->valueOptions) known = known || rest[i] == o;
    if (!known) {
      std::fprintf(stderr, "gltool mti %s: unknown option %s\n%s", sub->name, rest[i].c_str(), UsageLine("mti", *sub).c_str());
      return ExitCode::kUsage;
    }
    ++i;  // its value
  }
  if (args[0] == "create") return Create(rest);
  if (args[0] == "import") return Import(rest);
  if (args[0] == "dump") return Dump(rest);
  if (args[0] == "info") return Info(rest);
  return Check(rest);
}

}  // namespace

Command MtiCommand() { return {"mti", "create, import, dump, inspect and check .mti tables", &Run}; }

}  // namespace gl::tool
