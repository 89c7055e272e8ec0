#include "app/update/open_test_failure.h"

#include <filesystem>

#include "app/update/system_ports.h"
#include "dataset/cp1252.h"
#include "edb/container/container_fs.h"

namespace gl::app::update {
namespace {

namespace fs = std::filesystem;

bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// The engine message after a colon, or nothing when there is none.
std::string Detail(const std::string& failure) { return failure.empty() ? "" : ": " + failure; }

}  // namespace

std::string ExplainOpenTestFailure(const GenerationSummary& summary, const std::string& databasePassword) {
  const Generation& g = *summary.generation;
  const std::string& failure = summary.failure;
  if (g.IsDatabase()) {
    const std::string file = Cp1252ToUtf8(summary.dataFolder + "gamelore.edb");
    try {
      if (!edb::CheckPassword(file, databasePassword)) return "wrong database password for gamelore.edb";
    } catch (const std::exception& e) {
      // Container messages name the file as the system does (UTF-8).
      const auto message = Utf8ToCp1252(e.what()).value_or(e.what());
      // An interrupted change that cannot be rolled back yet (a full disk,
      // another program's writes) is not damage.
      if (Contains(message, "-journal")) return "gamelore.edb cannot be opened: " + message;
      return "gamelore.edb is damaged or not a database file: " + message;
    }
    // The password is right: the container or its table is at fault.
    if (Contains(failure, "Invalid password or corrupted database file")) return "gamelore.edb is damaged" + Detail(failure);
    if (Contains(failure, "does not exist")) return "gamelore.edb has no table \"update\"";
    return "the table \"update\" of gamelore.edb cannot be opened (damaged?)" + Detail(failure);
  }
  const std::string name = g.family == RuleFamily::kBase2001 ? "new.mti" : "konsole.mti";
  std::error_code ec;
  if (!fs::exists(ResolveTablePath(summary.dataFolder + name), ec)) return "the table " + name + " is missing";
  return "the table " + name + " cannot be opened (damaged or in use)" + Detail(failure);
}

}  // namespace gl::app::update
