// gltool journal: what to do with a journal that opening the files refused
// to roll back (a folder copied or moved, files another program wrote, a
// damaged or foreign journal). Every refusal names these commands.
//
//   gltool journal show PATH                      what the journal would do; changes nothing
//   gltool journal discard PATH                   sets it (and the rest of its batch) aside
//   gltool journal rollback PATH [--files-moved]  rolls the change back now
//
// show exits 0; discard and rollback exit 1 when they could not do it.
#include "tools/journal_command.h"

#include <cstdio>
#include <exception>

#include "journal/journal.h"
#include "tools/option_parser.h"

namespace gl::tool {
namespace {

struct Subcommand {
  const char* name;
  const char* synopsis;
  const char* about;
};

constexpr Subcommand kSubcommands[] = {
    {"show", "PATH", "what the journal (or super-journal) at PATH holds and would do; changes nothing"},
    {"discard", "PATH",
     "set the journal aside as PATH.discarded (a batch goes aside whole): the files stay as they are"},
    {"rollback", "PATH [--files-moved]",
     "roll the interrupted change back now; --files-moved: the files are the journal's, copied or moved since"},
};

const char kOptionsHelp[] =
    "options:\n"
    "  --files-moved   (rollback) do not compare the files' identity: the folder was copied or moved\n";

std::string Help() {
  std::string text = "usage: gltool journal <subcommand> PATH\n";
  for (const auto& sub : kSubcommands) text += HelpLine(sub.name, sub.synopsis, sub.about, 34);
  return text + kOptionsHelp;
}

int Rollback(const std::string& path, bool filesMoved) {
  journal::TRecoveryOptions o;
  o.filesMoved = filesMoved;
  std::string detail;
  const journal::TJournalState state = journal::InspectJournal(path, o, &detail);
  if (state == journal::TJournalState::kInUse) {
    std::fprintf(stderr, "gltool journal: \"%s\" is in use: a program is changing the files now\n", path.c_str());
    return kProblem;
  }
  if (state == journal::TJournalState::kAbsent || state == journal::TJournalState::kCold) {
    std::printf("%s holds no change to roll back\n", path.c_str());
    return kOk;
  }
  if (!journal::RecoverJournal(path, o)) {
    std::fprintf(stderr, "gltool journal: \"%s\" was not rolled back (a program is changing the files)\n", path.c_str());
    return kProblem;
  }
  std::printf("rolled back: %s\n", detail.c_str());
  return kOk;
}

}  // namespace

int RunJournal(const std::vector<std::string>& args) {
  const Subcommand* sub = FirstSubcommand(kSubcommands, args);
  try {
    std::vector<std::string> positional;
    bool help = false, filesMoved = false;
    OptionParser().Switch("--files-moved", filesMoved).Parse(args, positional, help);
    sub = positional.empty() ? nullptr : FindSubcommand(kSubcommands, positional[0]);
    if (auto answered = AnswerHelp("journal", sub, positional, help, Help(), kOptionsHelp)) return *answered;
    const std::string name = positional[0];
    if (positional.size() != 2) throw UsageError(name + " takes one PATH");
    if (filesMoved && name != "rollback") throw UsageError("--files-moved goes with rollback");
    const std::string& path = positional[1];
    if (name == "show") {
      std::fputs(journal::DescribeJournal(path).c_str(), stdout);
      return kOk;
    }
    if (name == "discard") {
      for (const auto& moved : journal::DiscardJournal(path)) std::printf("set aside: %s\n", moved.c_str());
      return kOk;
    }
    return Rollback(path, filesMoved);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "gltool journal: %s\n%s", e.what(), sub ? UsageLine("journal", *sub).c_str() : Help().c_str());
    return kUsage;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "gltool journal: %s\n", e.what());
    return kProblem;
  }
}

}  // namespace gl::tool
