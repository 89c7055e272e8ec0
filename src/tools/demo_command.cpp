// gltool demo-generations: installed generations to try the update on, made
// from the sample issue, with a registry hive that points at them.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/update/demo_generations.h"
#include "dataset/cp1252.h"
#include "tools/demo_command.h"

#ifndef GL_SAMPLE_ISSUE_DIR
// The sample folder used when --sample is not given; the build can define GL_SAMPLE_ISSUE_DIR to
// replace this relative default.
#define GL_SAMPLE_ISSUE_DIR "data/issue"
#endif

namespace gl::tool {
namespace {

namespace fs = std::filesystem;
using namespace gl::app::update;

// Printed on every usage error by Usage and, with kAbout after it, for --help.
constexpr const char* kUsageLine =
    "usage: gltool demo-generations DIR [--sample DIR] [--issue DIR] [--password-env NAME]\n";

constexpr const char* kAbout =
    "\n"
    "Creates the generations Base2001, Zidu2002 and Zidu20022 as .mti tables in\n"
    "DIR (which must be new or empty), seeded from the sample issue so that an\n"
    "update finds older, newer and missing entries, and the registry hive\n"
    "DIR/registry.reg that points at them. Then, for example:\n"
    "  GAMELORE_REGISTRY=DIR/registry.reg gltool update --issue ISSUE\n"
    "\n"
    "  --sample DIR   the sample issue's *.records.json (default: the source\n"
    "                 tree's data/issue)\n"
    "  --issue DIR    also writes the sample issue's tables (News.mti, walks.mti,\n"
    "                 kons.mti) to DIR unless it holds them already\n"
    "  --password-env NAME\n"
    "                 also makes the database generations Base2005, Base2010 and\n"
    "                 Base2023, their gamelore.edb opened by the password in the\n"
    "                 environment variable NAME (pass the same to gltool update)\n";

// Prints the message and the usage line to stderr and returns kUsage, so a caller can end with
// "return Usage(...)".
int Usage(const std::string& message) {
  std::fprintf(stderr, "gltool demo-generations: %s\n%s", message.c_str(), kUsageLine);
  return kUsage;
}

// Only News.mti is looked for, case-insensitively; finding it counts as the whole set being there.
// A folder that cannot be listed sets ec, which ends the loop and gives false.
bool HasIssueTables(const fs::path& dir) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    // The cast to unsigned char keeps tolower defined for bytes above 127.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == "news.mti") return true;
  }
  return false;
}

}  // namespace

// Parses the arguments, refuses a non-empty DIR, then creates the table-set generations, the
// database generations when a password is given, the registry hive, and the optional issue tables,
// in that order.
int RunDemoGenerations(const std::vector<std::string>& args) {
  std::optional<fs::path> dir, issueDir;
  std::optional<std::string> passwordEnv;
  fs::path sample = GL_SAMPLE_ISSUE_DIR;
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Every argument after "--" counts as DIR. Only one DIR is taken, so a second positional
    // argument is a usage error.
    if (optionsEnded || (!IsOption(a) && !IsEndOfOptions(a))) {
      if (dir) return Usage("unexpected argument \"" + a + "\"");
      dir = a;
    } else if (IsEndOfOptions(a)) {
      optionsEnded = true;
    } else if (IsHelpOption(a)) {
      std::printf("%s%s", kUsageLine, kAbout);
      return kOk;
    } else if (a == "--sample" || a == "--issue" || a == "--password-env") {
      // The value must exist and be non-empty: "--issue" as the last argument, or "--issue ''",
      // gives "--issue needs a value".
      if (i + 1 >= args.size() || args[i + 1].empty()) return Usage(a + " needs a value");
      if (a == "--password-env") {
        passwordEnv = args[++i];
      } else {
        (a == "--sample" ? sample : issueDir.emplace()) = args[++i];
      }
    } else {
      return Usage("unknown argument \"" + a + "\"");
    }
  }
  if (!dir || dir->empty()) return Usage("name the folder to create the generations in");
  std::optional<std::string> password;
  if (passwordEnv) {
    const char* v = std::getenv(passwordEnv->c_str());
    // A variable set to the empty string is refused like one that is unset.
    if (!v || !*v) return Usage("the environment variable " + *passwordEnv + " is not set");
    auto cp1252 = Utf8ToCp1252(v);
    if (!cp1252) return Usage("the password has characters Windows-1252 cannot hold");
    password = *cp1252;
  }
  std::error_code ec;
  // A missing or empty DIR is accepted. If exists fails, it reports false and the run goes on to
  // create the folder.
  if (fs::exists(*dir, ec) && !fs::is_empty(*dir, ec)) {
    std::fprintf(stderr, "gltool demo-generations: %s is not empty\n", dir->c_str());
    return kProblem;
  }

  // The sample issue is loaded before DIR is created.
  const demo::SampleIssue issue = demo::LoadSampleIssue(sample);
  fs::create_directories(*dir);
  // The generations are made under the absolute, normalized form of DIR, not the path as typed.
  const fs::path folder = fs::absolute(*dir).lexically_normal();
  auto generations = demo::CreateTableSetGenerations(folder, issue);
  // Database generations are appended after the table-set ones, and only when a password was read.
  if (password) {
    for (auto& g : demo::CreateDatabaseGenerations(folder, issue, *password)) generations.push_back(g);
  }
  const fs::path hive = folder / "registry.reg";
  demo::RegisterGenerations(hive, generations);
  for (const auto& g : generations) std::printf("%s: %s/\n", g.key.c_str(), g.folder.c_str());
  std::printf("registry: %s\n", hive.c_str());
  if (!password) std::printf("database generations: none (they need --password-env)\n");

  if (issueDir) {
    fs::create_directories(*issueDir);
    // Issue tables already in the folder are left alone and not rewritten.
    if (HasIssueTables(*issueDir)) {
      std::printf("issue: %s holds the issue tables already\n", issueDir->c_str());
    } else {
      demo::WriteIssue(*issueDir, issue);
      std::printf("issue: %s\n", fs::absolute(*issueDir).lexically_normal().c_str());
    }
  }
  return kOk;
}

}  // namespace gl::tool
