// gltool mti repair TABLE.mti [--out NEW.mti] [--no-keep]: see
// repair_command.h and mti/table_repair.h.
#include "tools/repair_command.h"

#include <cstdio>
#include <ctime>
#include <optional>

#include "dataset/cp1252.h"
#include "mti/table_repair.h"
#include "tools/command.h"
#include "tools/option_parser.h"

namespace gl::tool {

// buf starts as "0", so if localtime_r fails the stamp is "0". The 15 characters of
// YYYYMMDD-HHMMSS fit well within 32 bytes.
std::string RepairStamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  char buf[32] = "0";
  if (localtime_r(&now, &local)) std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &local);
  return buf;
}

int PrintRepairSummary(const TRepairSummary& s) {
  // Reports name fields and files as the tables hold them (Windows-1252).
  auto line = [](const char* label, const std::string& text) {
    // Each name is converted from Windows-1252 before printing.
    std::printf("%s%s\n", label, Cp1252ToUtf8(text).c_str());
  };
  for (const auto& l : s.lost) line("lost: ", l);
  for (const auto& m : s.mended) line("mended: ", m);
  for (const auto& f : s.keptFiles) line("damaged file kept as ", f);
  // The lost count goes through a temporary string; its c_str stays valid until printf returns,
  // because the temporary lives to the end of the full expression.
  std::printf("%s: %s, %d records kept, %s\n", s.table.c_str(), s.wroteOut ? "repaired copy written" : "repaired",
              s.kept, s.lost.empty() ? "nothing lost" : (std::to_string(s.lost.size()) + " lost").c_str());
  // The exit code depends only on lost entries; mended ones still give kOk.
  return s.lost.empty() ? kOk : kProblem;
}

int RunMtiRepair(const std::vector<std::string>& args) {
  std::vector<std::string> positional;
  bool help = false, noKeep = false;
  std::optional<std::string> out;
  const std::string usage = std::string("usage: gltool mti repair ") + kMtiRepairSynopsis + "\n";
  try {
    OptionParser().Value("--out", out).Switch("--no-keep", noKeep).Parse(args, positional, help);
    if (help) {
      std::printf("%s  %s\n  --out NEW.mti   write the repaired table there; the damaged one stays as it is\n"
                  "  --no-keep       keep no copies of the damaged files (\"<file>.damaged-<date>\")\n",
                  usage.c_str(), kMtiRepairAbout);
      return kOk;
    }
    if (positional.size() != 1) throw UsageError("repair takes TABLE.mti");
    // With --out the damaged table stays as it is, so there are no damaged files to keep or drop,
    // and --no-keep is refused.
    if (out && noKeep) throw UsageError("--no-keep goes with a repair in place, not with --out");
  } catch (const UsageError& e) {
    std::fprintf(stderr, "gltool mti repair: %s\n%s", e.what(), usage.c_str());
    return kUsage;
  }
  mti::TRepairOptions o;
  o.keepDamaged = !noKeep;
  // An empty out means a repair in place; whether it is empty later sets wroteOut in the summary.
  o.out = out.value_or("");
  // The stamp is taken once, so every damaged file kept in one run shares it.
  o.stamp = RepairStamp();
  std::fprintf(stderr, "repairing %s\n", positional[0].c_str());
  try {
    const mti::TRepairReport r = mti::RepairTable(positional[0], o);
    return PrintRepairSummary({r.table, r.kept, r.lost, r.mended, r.keptFiles, !o.out.empty()});
  } catch (const mti::ERepairError& e) {
    std::fprintf(stderr, "gltool mti repair: %s\n", e.what());
    return kUsage;
  }
}

}  // namespace gl::tool
