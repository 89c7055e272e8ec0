// gltool edb repair FILE TABLE and gltool edb salvage FILE NEW: see
// repair_command.h, edb/tables/table_repair.h and
// edb/container/container_salvage.h. FILE is a container, or the folder of
// a folder database. Passwords come as for the other table commands.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>

#include "dataset/cp1252.h"
#include "edb/container/container_salvage.h"
#include "edb/tables/edb_components.h"
#include "edb/tables/table_repair.h"
#include "tools/command.h"
#include "tools/edb_command.h"
#include "tools/edb_table_ops.h"
#include "tools/option_parser.h"
#include "tools/repair_command.h"

namespace gl::tool {
namespace {

namespace fs = std::filesystem;
using namespace gl::edb;

// Same layout as the edb subcommand table, so FindSubcommand, HelpLine and UsageLine can read it.
struct Subcommand {
  const char* name;
  const char* synopsis;
  const char* about;
};

// The order matters: RunEdbRepairOp treats the first row as repair and the other as salvage.
constexpr Subcommand kSubcommands[] = {
    {"repair", "FILE TABLE [--out FOLDER] [--no-keep]", "rebuild a damaged table from what can be read (exit 1: lost some)"},
    {"salvage", "FILE NEW", "copy every entry of a damaged container that can be read into a new container"},
};

const char* kOptionsHelp =
    "  FILE is a container, or the folder of a folder database\n"
    "  --out FOLDER     write the repaired table into FOLDER (a folder database); the damaged one stays as it is\n"
    "  --no-keep        keep no copy of the damaged files (\"<file>.damaged-<date>\")\n"
    "  --password-file PATH, --password-env NAME                the container password\n"
    "  --table-password-file PATH, --table-password-env NAME    the table password\n";

struct Options {
  std::vector<std::string> positional;
  std::optional<std::string> passwordFile, passwordEnv, tablePasswordFile, tablePasswordEnv, out;
  bool noKeep = false, help = false;
};

// Deactivates the default session and closes every store held by the PFS manager, so the database
// files are released.
void CloseEverything() {
  edbDefaultSession().SetActive(false);
  TPFSManager::Instance().CloseAll();
}

// Unlike edb's ToCp1252, a name that does not convert is a usage error.
std::string Cp(const std::string& utf8, const std::string& what) {
  auto c = Utf8ToCp1252(utf8);
  if (!c) throw UsageError(what + " has characters the database cannot store");
  return *c;
}

int Repair(const Options& o) {
  if (o.positional.size() != 3) throw UsageError("repair needs FILE TABLE");
  // With --out the damaged table stays in place, so there is nothing for --no-keep to drop.
  if (o.out && o.noKeep) throw UsageError("--no-keep goes with a repair in place, not with --out");
  TEdbRepairOptions ro;
  // This is the table password; the container password goes to OpenEdbDatabase below.
  ro.password = EdbGivenPassword(o.tablePasswordFile, o.tablePasswordEnv);
  ro.keepDamaged = !o.noKeep;
  ro.stamp = RepairStamp();
  ro.outFolder = o.out.value_or("");
  const std::string table = Cp(o.positional[2], "the table name");
  std::fprintf(stderr, "repairing table %s of %s\n", o.positional[2].c_str(), o.positional[1].c_str());
  TEdbRepairReport r;
  {
    auto db = OpenEdbDatabase(o.positional[1], o.passwordFile, o.passwordEnv, o.out.has_value());
    r = edbRepairTable(*db->Manager()->Store(), table, ro);
  }
  CloseEverything();
  TRepairSummary s{o.positional[2], r.kept, r.lost, r.mended, {}, o.out.has_value()};
  // When FILE is a container and not a folder, the kept copies are inside it, and the summary says
  // so.
  for (const auto& f : r.keptFiles) s.keptFiles.push_back(fs::is_directory(o.positional[1]) ? f : f + " (in the container)");
  return PrintRepairSummary(s);
}

int Salvage(const Options& o) {
  if (o.positional.size() != 3) throw UsageError("salvage needs FILE NEW");
  const std::string& from = o.positional[1];
  if (!fs::exists(from)) throw EdbIoError("container " + from + " not found");
  // NEW must not exist yet; salvage only ever writes a new container.
  if (fs::exists(o.positional[2])) throw EdbIoError(o.positional[2] + " exists already");
  std::fprintf(stderr, "salvaging %s into %s\n", from.c_str(), o.positional[2].c_str());
  const TSalvageReport r = SalvageContainer(from, EdbContainerPassword(from, o.passwordFile, o.passwordEnv),
                                            o.positional[2]);
  for (const auto& f : r.lost) std::printf("lost: %s\n", Cp1252ToUtf8(f).c_str());
  std::printf("%s: %lld entries copied (%lld bytes), %zu lost\n", o.positional[2].c_str(),
              static_cast<long long>(r.copied), static_cast<long long>(r.bytes), r.lost.size());
  // Exit status 1 as soon as one entry is lost.
  return r.lost.empty() ? kOk : kProblem;
}

}  // namespace

bool IsEdbRepairOp(const std::string& s) { return FindSubcommand(kSubcommands, s) != nullptr; }

std::string EdbRepairHelpLines(size_t column) {
  std::string text;
  for (const auto& sub : kSubcommands) text += HelpLine(sub.name, sub.synopsis, sub.about, column);
  return text;
}

int RunEdbRepairOp(const std::vector<std::string>& args) {
  const Subcommand* sub = args.empty() ? nullptr : FindSubcommand(kSubcommands, args[0]);
  // Returns kUsage without printing anything.
  if (!sub) return kUsage;  // not called so: the caller asks IsEdbRepairOp first
  try {
    Options o;
    OptionParser()
        .Secret("--password", o.passwordFile, o.passwordEnv)
        .Secret("--table-password", o.tablePasswordFile, o.tablePasswordEnv)
        .Value("--out", o.out)
        .Switch("--no-keep", o.noKeep)
        .Parse(args, o.positional, o.help);
    if (o.help) {
      std::printf("%s  %s\n%s", UsageLine("edb", *sub).c_str(), sub->about, kOptionsHelp);
      return kOk;
    }
    // Compares addresses: the repair row is the first entry of the table.
    if (sub == &kSubcommands[0]) return Repair(o);
    if (o.out || o.noKeep) throw UsageError("salvage takes no --out or --no-keep");
    return Salvage(o);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "gltool edb %s: %s\n%s", sub->name, e.what(), UsageLine("edb", *sub).c_str());
  } catch (const std::exception& e) {
    // A wrong password, a locked or damaged container, not a table: the
    // command could not run, and nothing changed.
    std::fprintf(stderr, "gltool edb %s: %s\n", sub->name, e.what());
  }
  // Both catch branches end here, close everything that is open and exit with kUsage.
  CloseEverything();
  return kUsage;
}

}  // namespace gl::tool
