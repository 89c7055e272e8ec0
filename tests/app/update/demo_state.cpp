/*
 * Runs gltool as a child process and reads back the demo generations it leaves on disk. Spawn
 * builds argv and an environment (the caller's entries, then the password variable, then this
 * process's own) and sends stdout and stderr to files; RunGltool waits for the child and reads
 * those files into a ToolRun, while StartGltool leaves the waiting to its caller. ReadState walks
 * every DemoKeys folder plus "issue", gathering sorted row lines from each .mti table and from the
 * four tables of gamelore.edb, with the engines' check findings if asked. CheckAll runs gltool's
 * own checks over the same files.
 */
#include "demo_state.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "edb/container/container_check.h"
#include "edb/tables/edb_components.h"
#include "edb/tables/table_check.h"
#include "mti/mini_table.h"
#include "mti/table_check.h"
#include "support/test_support.h"

extern char** environ;

namespace gl::app::update::test {
namespace fs = std::filesystem;

namespace {

// The tables of each gamelore.edb; AddEdbRows reads them and CheckAll checks them, both in this
// order.
const char* const kEdbTables[] = {"cheat", "walk", "konsole", "update"};

// The gltool binary in the build tree; Spawn passes this path to posix_spawn and as argv[0], so no
// PATH search takes place.
std::string Gltool() { return (gl::test::BinaryDir() / "src" / "tools" / "gltool").string(); }

pid_t Spawn(const std::vector<std::string>& args, const fs::path& out, const fs::path& err,
            const std::vector<std::string>& env) {
  std::vector<std::string> all{Gltool()};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into the buffers of `all`, so `all` must stay unchanged and alive until
  // posix_spawn has returned.
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The first entry of a name is the one getenv finds.
  std::vector<std::string> envStrings(env);
  // Because the first entry of a name wins, the order here ranks `env` above the test password and
  // both above the inherited environment; for example, an `env` of {"GL_TEST_PASSWORD=x"} makes
  // the child see x.
  envStrings.push_back(std::string(kPasswordEnv) + "=" + kPassword);
  for (char** e = environ; *e; ++e) envStrings.push_back(*e);
  std::vector<char*> envp;
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child opens these files before it runs gltool, truncating them, so each file holds only
  // this run's output; StartGltool passes /dev/null for both.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  // posix_spawn reports failure through its return value, not errno, so only rc is checked.
  const int rc = posix_spawn(&pid, all[0].c_str(), &actions, nullptr, argv.data(), envp.data());
  // The actions are destroyed before the throw, so the error path releases them too.
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + all[0]);
  return pid;
}

// An unreadable or missing file leaves the stream failed and yields an empty string.
std::string Slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Appends one "table: row" line per record of each table in kEdbTables. The inner block destroys
// the tables and the database before the session is deactivated and the files are closed; the
// container check runs only after that.
void AddEdbRows(const fs::path& file, std::vector<std::string>& out, std::vector<std::string>* problems) {
  {
    edb::TEdbDatabase database("DemoState");
    // The tables below find this database through the same name, "demostate".
    database.SetDatabaseName("demostate");
    database.SetPassword(kPassword);
    database.SetDatabaseFileName(file.string());
    for (const char* name : kEdbTables) {
      edb::TEdbTable t(name);
      t.SetDatabaseName("demostate");
      t.SetTableName(name);
      t.SetReadOnly(true);
      t.Open();
      for (const auto& r : RowLines(t)) out.push_back(std::string(name) + ": " + r);
      if (problems)
        for (const auto& p : edb::edbCheckTable(*t.DataManager())) problems->push_back(file.string() + ", " + name + ": " + p);
      t.Close();
    }
  }
  edb::edbDefaultSession().SetActive(false);
  edb::TPFSManager::Instance().CloseAll();
  if (problems)
    for (const auto& p : edb::CheckContainerFile(file.string(), kPassword).problems) problems->push_back(file.string() + ": " + p);
}

// Returns the paths in `folder` whose extension equals `extension` (dot included, e.g. ".mti"),
// sorted so rows come out in a stable order; directory_iterator throws if `folder` is missing.
std::vector<fs::path> Tables(const fs::path& folder, const char* extension) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().extension() == extension) out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

// The cursor walks from First to Eof and ends at Eof; each line ends with ";" after its last pair.
// Sorting makes the result independent of storage order: rows "Titel=B;" and "Titel=A;" come back
// as A, then B.
std::vector<std::string> RowLines(TDataSet& table) {
  std::vector<std::string> rows;
  for (table.First(); !table.Eof(); table.Next()) {
    std::string line;
    for (const auto& f : table.Fields()) line += f->FieldName() + "=" + f->AsString() + ";";
    rows.push_back(line);
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

std::vector<std::string> MtiRowLines(const fs::path& table) {
  mti::TMiniTable t;
  // The engine opens the table by its full file path.
  t.SetTableName(table.string());
  t.SetReadOnly(true);
  t.Open();
  // The rows are taken before Close, while the cursor can still read them.
  std::vector<std::string> rows = RowLines(t);
  t.Close();
  return rows;
}

const std::vector<std::string>& DemoKeys() {
  // A function-local static, so the list is built once and the returned reference stays valid.
  static const std::vector<std::string> keys{"Base2001", "Base2005", "Zidu2002", "Zidu20022", "Base2010", "Base2023"};
  return keys;
}

ToolRun RunGltool(const std::vector<std::string>& args, const fs::path& scratch, const std::vector<std::string>& env) {
  const fs::path out = scratch / "gltool.out", err = scratch / "gltool.err";
  const pid_t pid = Spawn(args, out, err, env);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ToolRun run;
  // A child ended by a signal is not WIFEXITED and gets -1, the same value as ToolRun's default.
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // Both files are read only after waitpid, so they hold the child's complete output; the next run
  // in the same scratch overwrites them.
  run.out = Slurp(out);
  run.err = Slurp(err);
  return run;
}

// An empty `env` leaves only the test password and this process's environment.
pid_t StartGltool(const std::vector<std::string>& args) { return Spawn(args, "/dev/null", "/dev/null", {}); }

void MakeDemo(const fs::path& folder, const fs::path& scratch) {
  // The issue sample comes from the source tree; gltool writes the issue into folder/issue, where
  // UpdateArgs expects it.
  const ToolRun made = RunGltool({"demo-generations", folder.string(), "--sample",
                                  (gl::test::SourceDir() / "data" / "issue").string(), "--issue",
                                  (folder / "issue").string(), "--password-env", kPasswordEnv},
                                 scratch);
  if (made.exitCode != 0) throw std::runtime_error("demo-generations failed: " + made.err);
}

std::vector<std::string> UpdateArgs(const fs::path& folder) {
  return {"update", "--issue", (folder / "issue").string(), "--registry", (folder / "registry.reg").string(),
          "--password-env", kPasswordEnv};
}

TDemoState ReadState(const fs::path& folder, std::vector<std::string>* problems) {
  TDemoState state;
  // The copy gets "issue" appended, so the issue folder is read like a generation.
  std::vector<std::string> keys = DemoKeys();
  keys.push_back("issue");
  for (const std::string& key : keys) {
    // operator[] creates the entry even for a folder without tables, so every key is present and
    // callers can use at().
    std::vector<std::string>& rows = state[key];
    for (const fs::path& t : Tables(folder / key, ".mti")) {
      // Each row is prefixed with its table's file name, so rows from different tables of one
      // generation stay apart; edb rows follow after all .mti rows.
      for (const auto& r : MtiRowLines(t)) rows.push_back(t.filename().string() + ": " + r);
      if (problems)
        for (const auto& p : mti::CheckTable(t.string()).problems) problems->push_back(t.string() + ": " + p);
    }
    // A generation without gamelore.edb contributes only its .mti rows.
    if (fs::exists(folder / key / "gamelore.edb")) AddEdbRows(folder / key / "gamelore.edb", rows, problems);
  }
  return state;
}

std::vector<std::string> CheckAll(const fs::path& folder, const fs::path& scratch) {
  std::vector<std::string> failures;
  // A failing check adds one entry with the command, the exit code and the output, e.g. "gltool
  // mti check /d/x.mti -> 1" followed by stdout and stderr.
  auto check = [&](const std::vector<std::string>& args) {
    const ToolRun r = RunGltool(args, scratch);
    if (r.exitCode == 0) return;
    std::string line = "gltool";
    for (const auto& a : args) line += " " + a;
    failures.push_back(line + " -> " + std::to_string(r.exitCode) + "\n" + r.out + r.err);
  };
  std::vector<std::string> keys = DemoKeys();
  keys.push_back("issue");
  for (const std::string& key : keys) {
    const fs::path edb = folder / key / "gamelore.edb";
    if (fs::exists(edb)) {
      // The edb checks need the password variable; the mti check takes none.
      check({"edb", "check", edb.string(), "--password-env", kPasswordEnv});
      for (const char* t : kEdbTables) check({"edb", "check-table", edb.string(), t, "--password-env", kPasswordEnv});
    }
    for (const fs::path& t : Tables(folder / key, ".mti")) check({"mti", "check", t.string()});
  }
  return failures;
}

void CopyTree(const fs::path& from, const fs::path& to) {
  // Removing `to` first matters because recursive copy does not overwrite existing files; this way
  // no file from an earlier run is left behind.
  fs::remove_all(to);
  fs::copy(from, to, fs::copy_options::recursive);
}

}  // namespace gl::app::update::test
