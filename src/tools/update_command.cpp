// gltool update: the update of the installed generations without a window.
//
// The same driver as the viewer's Update and Direct Update buttons, over the
// system's registry, processes, windows and tables. Messages that the viewer
// shows in message boxes go to stderr, with a progress line; the summary per
// generation goes to stdout, also when the run stops partway (then for the
// generations handled so far). A generation whose open test failed is skipped
// as in the viewer, and the summary says why. The database password comes from the settings,
// an environment variable or a file, never from the command line, and is
// never printed.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/update/driver.h"
#include "app/update/open_test_failure.h"
#include "app/update/system_ports.h"
#include "dataset/cp1252.h"
#include "platform/registry.h"
#include "platform/settings.h"
#include "tools/update_command.h"

namespace gl::tool {
namespace {

namespace fs = std::filesystem;
using namespace gl::app::update;

constexpr const char* kUsageLines =
    "usage: gltool update [--main | --direct] [--issue DIR] [--registry FILE]\n"
    "                     [--password-env NAME | --password-file FILE]\n";

constexpr const char* kAbout =
    "\n"
    "Merges the issue's tables (news.mti, walks.mti, kons.mti in DIR; default:\n"
    "the folder of gltool) into every installed database generation, as the\n"
    "viewer's update does, and prints a summary per generation.\n"
    "\n"
    "  --main            the main window's run (default)\n"
    "  --direct          the splash window's run: its order and matching; it ends\n"
    "                    by starting uninstal.exe from the current directory\n"
    "                    (under wine) when there is one\n"
    "  --issue DIR       the folder of the issue tables\n"
    "  --registry FILE   the registry hive file or Wine prefix (default: the\n"
    "                    GAMELORE_REGISTRY variable, [Registry] Location of\n"
    "                    gamelore.ini, ~/.config/gamelore/registry.reg)\n"
    "  --password-env NAME, --password-file FILE\n"
    "                    the database password, in place of [Database] Password\n"
    "                    of gamelore.ini (beside gltool, overridden by\n"
    "                    ~/.config/gamelore/gamelore.ini)\n"
    "\n"
    "Exit status: 0 done; 1 an installed generation was not updated, the run\n"
    "stopped, or the issue folder, an issue table or the registry is missing or\n"
    "unreadable; 2 the command line is wrong.\n";

// Terminal text: engine text is Windows-1252, but messages may carry UTF-8
// file names; text that is valid UTF-8 stays as it is.
std::string ForTerminal(const std::string& text) {
  bool ascii = true;
  for (unsigned char c : text) ascii = ascii && c < 0x80;
  if (ascii) return text;
  // Valid UTF-8 round-trips through Utf8ToCp1252 only when each character
  // fits Windows-1252; test the encoding by hand instead.
  size_t i = 0;
  bool utf8 = true;
  while (utf8 && i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    utf8 = n > 0 && i + n <= text.size();
    for (size_t k = 1; utf8 && k < n; ++k) utf8 = (static_cast<unsigned char>(text[i + k]) >> 6) == 2;
    i += n;
  }
  return utf8 ? text : Cp1252ToUtf8(text);
}

// The settings as the viewer reads them: gamelore.ini beside the program,
// overridden key by key by the user's.
platform::TSettings ProgramSettings(const fs::path& programDir) {
  return platform::LoadSettings(QString::fromStdString((programDir / "gamelore.ini").string()),
                                platform::UserSettingsFile());
}

fs::path ProgramDir() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::current_path() : exe.parent_path();
}

// The first line of a file, without its line end.
std::string ReadPasswordFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read the password file " + file.string());
  std::string line;
  std::getline(in, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// The view of a run in a terminal.
class TerminalView : public UpdateView {
 public:
  TerminalView() : tty_(::isatty(STDERR_FILENO) == 1) {}
  ~TerminalView() override { EndProgressLine(); }

  std::string currentFolder;  // UTF-8

  void SetBusy(bool) override {}
  void ShowProgressBar() override {}
  void SetProgressRange(int, int maximum) override {
    maximum_ = maximum;
    shown_ = -1;
  }
  void SetProgressPosition(int position) override {
    if (!tty_ || maximum_ <= 0) return;
    const int percent = static_cast<int>(100LL * position / maximum_);
    if (percent == shown_) return;
    shown_ = percent;
    std::fprintf(stderr, "\r%s %3d%%", currentFolder.c_str(), percent);
    std::fflush(stderr);
    lineOpen_ = true;
  }
  void SetWorkProcessText(const std::string& text) override {
    EndProgressLine();
    currentFolder = ForTerminal(text);
    if (!tty_) std::fprintf(stderr, "gltool update: %s\n", currentFolder.c_str());
  }
  void ShowMessage(const std::string& text) override {
    EndProgressLine();
    std::string out;
    for (char c : ForTerminal(text)) {
      if (c != '\r') out += c;
    }
    std::fprintf(stderr, "gltool update: %s\n", out.c_str());
  }
  void ShowGenerationCompleted(const std::string&) override { EndProgressLine(); }
  void CloseStartingWindow() override {}

  void EndProgressLine() {
    if (lineOpen_) std::fputc('\n', stderr);
    lineOpen_ = false;
  }

 private:
  bool tty_;
  bool lineOpen_ = false;
  int maximum_ = 0;
  int shown_ = -1;
};

void PrintPass(const char* name, const PassSummary& p) {
  std::printf("  %s: %d updated, %d appended, %d unchanged, %d skipped by the guard\n", name, p.updated, p.appended,
              p.unchanged, p.skippedByGuard);
}

// Prints the summary; true when every installed generation was updated.
// `password` serves to tell a wrong password from a damaged file.
bool PrintSummary(const RunResult& result, const std::string& password) {
  bool complete = !result.stoppedByRunningProgram;
  std::string notInstalled;
  for (const GenerationSummary& s : result.generations) {
    const Generation& g = *s.generation;
    if (s.status == GenerationStatus::kNotInstalled) {
      notInstalled += std::string(" ") + g.key;
      continue;
    }
    std::printf("%s: %s, data folder %s\n", g.key, StatusName(s.status), ForTerminal(s.dataFolder).c_str());
    if (s.status == GenerationStatus::kOpenTestFailed)
      std::printf("  reason: %s\n", ForTerminal(ExplainOpenTestFailure(s, password)).c_str());
    if (s.status == GenerationStatus::kStopped) std::printf("  error: %s\n", ForTerminal(s.failure).c_str());
    if (s.status != GenerationStatus::kUpdated) {
      complete = false;
      continue;
    }
    if (g.family == RuleFamily::kBase2001) {
      std::printf("  flags reset: %d\n", s.flagsReset);
      PrintPass("PC cheats", s.pcCheats);
      std::printf("  new list: %d records\n", s.newListRecords);
      continue;
    }
    PrintPass("PC cheats", s.pcCheats);
    PrintPass("walkthroughs", s.walkthroughs);
    PrintPass("console cheats", s.consoleCheats);
    if (g.IsDatabase()) {
      std::printf("  issue record: %s\n", s.issueRecordAppended ? "appended" : "found, \"Ok\" set to \"Yes\"");
    }
  }
  if (!notInstalled.empty()) std::printf("not installed:%s\n", notInstalled.c_str());
  if (result.stoppedByRunningProgram) std::printf("run stopped: the program of a generation is running\n");
  if (!result.generations.empty() && result.generations.back().status == GenerationStatus::kStopped)
    std::printf("run stopped: generations after %s were not handled\n", result.generations.back().generation->key);
  return complete;
}

int Usage(const std::string& message) {
  std::fprintf(stderr, "gltool update: %s\n%s", message.c_str(), kUsageLines);
  return kUsage;
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "gltool update: %s\n", message.c_str());
  return kProblem;
}

}  // namespace

int RunUpdate(const std::vector<std::string>& args) {
  RunKind run = RunKind::kMainWindow;
  std::optional<fs::path> issueDir, registryFile, passwordFile;
  std::optional<std::string> passwordEnv;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= args.size()) return std::nullopt;
      return args[++i];
    };
    if (IsHelpOption(a)) {
      std::printf("%s%s", kUsageLines, kAbout);
      return kOk;
    } else if (a == "--main") {
      run = RunKind::kMainWindow;
    } else if (a == "--direct") {
      run = RunKind::kDirect;
    } else if (a == "--issue" || a == "--registry" || a == "--password-env" || a == "--password-file") {
      auto v = value();
      if (!v || v->empty()) return Usage(a + " needs a value");
      if (a == "--issue") issueDir = *v;
      if (a == "--registry") registryFile = *v;
      if (a == "--password-env") passwordEnv = *v;
      if (a == "--password-file") passwordFile = *v;
    } else if (IsEndOfOptions(a)) {
      if (i + 1 < args.size()) return Usage("unexpected argument \"" + args[i + 1] + "\"");
    } else {
      return Usage("unknown argument \"" + a + "\"");
    }
  }
  if (passwordEnv && passwordFile) return Usage("give --password-env or --password-file, not both");

  const fs::path programDir = ProgramDir();
  const fs::path issue = issueDir.value_or(programDir);
  std::error_code ec;
  if (!fs::is_directory(issue, ec)) return Fail("the issue folder " + issue.string() + " does not exist");
  for (const char* name : {"news.mti", "walks.mti", "kons.mti"}) {
    auto path = Utf8ToCp1252((issue / name).string());
    if (path && !fs::exists(ResolveTablePath(*path), ec)) {
      return Fail("the issue table " + (issue / name).string() + " is missing");
    }
  }

  UpdateSettings settings;
  std::string folder = fs::absolute(issue, ec).lexically_normal().string();
  if (folder.empty() || folder.back() != '/') folder += '/';
  auto programFolder = Utf8ToCp1252(folder);
  if (!programFolder) return Fail("the issue folder " + folder + " has a name Windows-1252 cannot hold");
  settings.programFolder = *programFolder;
  if (passwordEnv) {
    const char* v = std::getenv(passwordEnv->c_str());
    if (!v) return Usage("the environment variable " + *passwordEnv + " is not set");
    settings.databasePassword = v;
  } else if (passwordFile) {
    settings.databasePassword = ReadPasswordFile(*passwordFile);
  } else {
    settings.databasePassword = ProgramSettings(programDir).databasePassword.toStdString();
  }
  // The engines compare the password as Windows-1252 text, like all their text.
  if (auto cp1252 = Utf8ToCp1252(settings.databasePassword)) settings.databasePassword = *cp1252;

  fs::path location;
  if (registryFile) {
    if (!fs::exists(*registryFile, ec)) return Fail("the registry " + registryFile->string() + " does not exist");
    location = *registryFile;
  } else {
    location = platform::RegistryLocation(ProgramSettings(programDir).registryLocation.toStdString());
  }
  auto registry = platform::OpenRegistry(location);
  try {
    // A hive that cannot be read would make every generation look absent.
    registry->OpenKey("SOFTWARE\\gamelore", /*canCreate=*/false);
    registry->CloseKey();
  } catch (const platform::ERegistryError& e) {
    return Fail(e.what());
  }

  SystemPorts system(std::make_unique<SystemRegistry>(std::move(registry)));
  NoBrowserTables browsers;
  TerminalView view;
  const std::string password = settings.databasePassword;
  UpdateDriver driver(system.Ports(browsers, view), std::move(settings));
  RunResult result;
  try {
    result = driver.Run(run);
  } catch (const std::exception& e) {
    view.EndProgressLine();
    std::fprintf(stderr, "gltool update: the run stopped in %s: %s\n", view.currentFolder.c_str(),
                 ForTerminal(e.what()).c_str());
    // What was done before the failure.
    PrintSummary(driver.LastRun(), password);
    return kProblem;
  }
  view.EndProgressLine();
  return PrintSummary(result, password) ? kOk : kProblem;
}

}  // namespace gl::tool
