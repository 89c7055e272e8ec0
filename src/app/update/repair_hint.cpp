#include "app/update/repair_hint.h"

#include <filesystem>

namespace gl::app::update {
namespace {

// One argument for a POSIX shell: single quotes, a quote inside as '\''.
std::string Quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// A table named relative to the current folder is named in full: the
// command may run elsewhere.
std::string Absolute(const std::string& path) {
  std::error_code ec;
  const auto p = std::filesystem::absolute(path, ec);
  return ec ? path : p.lexically_normal().string();
}

constexpr const char* kSuggestRebuild = "Suggest rebuild";
constexpr const char* kOpenFailure = " cannot be opened for exclusive use.";

std::string CommandOf(const RepairTarget& t) {
  return t.mtiPath.empty() ? EdbRepairCommand(t.edbFile, t.edbTable) : MtiRepairCommand(t.mtiPath);
}

}  // namespace

std::string MtiRepairCommand(const std::string& tablePath) { return "gltool mti repair " + Quoted(Absolute(tablePath)); }

std::string EdbRepairCommand(const std::string& containerFile, const std::string& table) {
  return "gltool edb repair " + Quoted(Absolute(containerFile)) + " " + Quoted(table);
}

std::string WithRepairCommand(const std::string& message, const std::vector<RepairTarget>& targets) {
  const std::string intro = "\nTo repair the table, run: ";
  // A message that names its repair already (the update's, shown again by
  // the window) keeps the one it has.
  if (message.find(kSuggestRebuild) == std::string::npos || message.find("\nTo repair ") != std::string::npos)
    return message;
  for (const RepairTarget& t : targets)
    if (!t.component.empty() && message.rfind(t.component + ": ", 0) == 0) return message + intro + CommandOf(t);
  // An open failure names the structure file, after the component's name.
  if (const size_t end = message.find(kOpenFailure); end != std::string::npos) {
    std::string path = message.substr(0, end);
    for (const RepairTarget& t : targets)
      if (!t.component.empty() && path.rfind(t.component + ": ", 0) == 0) path.erase(0, t.component.size() + 2);
    if (const size_t colon = path.find(": "); colon != std::string::npos && path.compare(0, 1, "/") != 0)
      path.erase(0, colon + 2);
    if (!path.empty()) return message + intro + MtiRepairCommand(path);
  }
  if (targets.empty()) return message;
  std::string text = message + "\nTo repair a damaged table, run the line for it:";
  for (const RepairTarget& t : targets) text += "\n  " + CommandOf(t);
  return text;
}

}  // namespace gl::app::update
