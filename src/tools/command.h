// src/tools: gltool, command-line access to tables, containers, journals and
// the update through the same code the program uses; one file per group.
//
// One gltool subcommand group ("mti", "edb", "blob", ...). Each group lives in
// its own file and is listed in gltool.cpp.
#pragma once

#include <cstdio>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace gl::tool {

// Exit codes of every subcommand: done; the operation failed (a file,
// table, record or password that is missing, wrong or does not fit, damage,
// a full disk); the command line is wrong (found before any file is opened).
enum ExitCode : int { kOk = 0, kProblem = 1, kUsage = 2 };

// A wrong command line: the group prints the message and a usage line (exit 2).
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// "--help" and "-h" ask any command or subcommand for its usage (stdout,
// exit 0).
inline bool IsHelpOption(const std::string& arg) { return arg == "--help" || arg == "-h"; }

// "--" ends the options: every argument after it is a value, also one that
// starts with "-".
inline bool IsEndOfOptions(const std::string& arg) { return arg == "--"; }

// A negative number ("-3", "-0.5", "-.5", "-1e3"): a value, not an option.
inline bool IsNegativeNumber(const std::string& arg) {
  if (arg.size() < 2 || arg[0] != '-') return false;
  const size_t digit = arg[1] == '.' ? 2 : 1;
  return digit < arg.size() && arg[digit] >= '0' && arg[digit] <= '9';
}

// An argument that is an option: it starts with "-" and is not "-" alone
// (which stands for standard input or output) nor a negative number. Options
// a command does not know are usage errors.
inline bool IsOption(const std::string& arg) { return arg.size() > 1 && arg[0] == '-' && !IsNegativeNumber(arg); }

// One line of a subcommand listing: "  name synopsis" padded to `column`
// (or on a line of its own when longer), then what the subcommand does.
// Built by appending: GCC 12 warns falsely (-Wrestrict) about chains of
// operator+ on C strings.
inline std::string HelpLine(const char* name, const char* synopsis, const char* about, size_t column) {
  std::string line = "  ";
  line.append(name).append(" ").append(synopsis);
  if (line.size() < column) {
    line.resize(column, ' ');
  } else {
    line.push_back('\n');
    line.append(column, ' ');
  }
  return line.append(about).append("\n");
}

// The usage line of a subcommand in a group's table (entries with `name`
// and `synopsis`): "usage: gltool GROUP NAME SYNOPSIS".
template <typename Sub>
std::string UsageLine(const char* group, const Sub& sub) {
  std::string line = "usage: gltool ";
  return line.append(group).append(" ").append(sub.name).append(" ").append(sub.synopsis).append("\n");
}

// The entry called `name` in a group's table of subcommands, or nullptr.
template <typename Subs>
auto FindSubcommand(const Subs& subs, const std::string& name) -> decltype(&*std::begin(subs)) {
  for (const auto& sub : subs)
    if (name == sub.name) return &sub;
  return nullptr;
}

// The subcommand named by the first argument that is not an option, for the
// usage line of an error found before the arguments are read.
template <typename Subs>
auto FirstSubcommand(const Subs& subs, const std::vector<std::string>& args) -> decltype(&*std::begin(subs)) {
  for (const auto& a : args)
    if (!IsOption(a)) return FindSubcommand(subs, a);
  return nullptr;
}

// The help of a group that reads its options before its subcommand runs:
// the listing for "help", for "--help" without a known subcommand, and on
// stderr (exit 2) for no subcommand at all; for "SUB --help" the usage line
// of `sub`, what it does and `optionsHelp`. Returns the exit status when it
// answered; an unknown subcommand is a UsageError.
template <typename Sub>
std::optional<int> AnswerHelp(const char* group, const Sub* sub, const std::vector<std::string>& positional,
                              bool help, const std::string& listing, const char* optionsHelp) {
  if (positional.empty() || positional[0] == "help" || (help && !sub)) {
    const bool asked = help || !positional.empty();
    std::fputs(listing.c_str(), asked ? stdout : stderr);
    return asked ? kOk : kUsage;
  }
  if (!sub) throw UsageError("unknown subcommand \"" + positional[0] + "\"");
  if (help) {
    std::printf("%s  %s\n%s", UsageLine(group, *sub).c_str(), sub->about, optionsHelp);
    return kOk;
  }
  return std::nullopt;
}

struct Command {
  const char* name;
  const char* summary;  // one line for "gltool --help"
  int (*run)(const std::vector<std::string>& args);  // args after the group name
};

}  // namespace gl::tool
