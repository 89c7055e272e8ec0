// The update over the system adapters: real hive files, real .mti tables
// made by the demo code, real processes, real X11 windows on a private Xvfb,
// and gltool run as a process.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "demo_state.h"
#include "app/update/demo_generations.h"
#include "app/update/driver.h"
#include "app/update/system_ports.h"
#include "dataset/cp1252.h"
#include "dataset/datetime.h"
#include "dataset/errors.h"
#include "edb/container/container_check.h"
#include "edb/container/container_fs.h"
#include "edb/tables/edb_components.h"
#include "edb/tables/table_check.h"
#include "mti/mini_table.h"
#include "mti/table_check.h"
#include "platform/file_io.h"
#include "platform/hive_registry.h"
#include "platform/reg_file.h"
#include "support/fast_fs.h"
#include "support/fault_fs.h"
#include "support/test_support.h"
#include "support/xvfb.h"

// Xlib last: its macros (None, Bool, Status) clash with names in the headers
// above.
#include <X11/Xlib.h>

extern char** environ;

namespace gl::app::update {

void PrintTo(const PassSummary& p, std::ostream* os) {
  *os << p.updated << " updated, " << p.appended << " appended, " << p.unchanged << " unchanged, " << p.skippedByGuard
      << " skipped";
}

void PrintTo(GenerationStatus s, std::ostream* os) { *os << StatusName(s); }

namespace {

namespace fs = std::filesystem;
using demo::SampleIssue;
using test::RunGltool;
using test::ToolRun;
using demo::SampleRecord;

double Day(const char* text) { return *TextToDateTime(text); }

// A small issue whose records fall under every seeding rule (see
// demo_generations.h): position 0 older, 1 newer, 2 other letter case,
// 3 guarded, 4 absent; console position 0 is a "Playstation" record.
SampleIssue SmallIssue() {
  SampleIssue issue;
  const char* pc[] = {"Alpha Strike", "Bravo Base", "Charlie Camp", "Delta Dawn", "Echo Edge"};
  const char* walks[] = {"Walk One", "Walk Two", "Walk Three", "Walk Four", "Walk Five"};
  int day = 1;
  for (const char* t : pc) {
    SampleRecord r{t, std::string("Issue text of ") + t, "12"};
    r.date = *EncodeDate(2023, 12, day++);
    issue.news.push_back(r);
  }
  for (const char* t : walks) {
    SampleRecord r{t, std::string("Issue walkthrough of ") + t, "20"};
    r.date = *EncodeDate(2023, 12, day++);
    issue.walks.push_back(r);
  }
  const std::pair<const char*, const char*> kons[] = {{"Foxtrot Fury", "Playstation"}, {"Golf Gear", "PSP"},
                                                      {"Hotel Havoc", "Wii"},          {"India Ink", "GameCube"},
                                                      {"Juliet Jump", "Xbox"},         {"Kilo Kick", "Playstation 2"}};
  for (auto [t, system] : kons) {
    SampleRecord r{t, std::string("Issue console text of ") + t, "30", system, "Cheat"};
    r.date = *EncodeDate(2023, 12, day++);
    issue.kons.push_back(r);
  }
  return issue;
}

// Rows of a table, each field as text.
using Row = std::map<std::string, std::string>;
std::vector<Row> Rows(const fs::path& path) {
  mti::TMiniTable t;
  t.SetTableName(path.string());
  t.SetReadOnly(true);
  t.Open();
  std::vector<Row> rows;
  for (t.First(); !t.Eof(); t.Next()) {
    Row row;
    for (const auto& f : t.Fields()) row[f->FieldName()] = f->AsString();
    rows.push_back(row);
  }
  return rows;
}

const Row* Find(const std::vector<Row>& rows, const std::string& title, const std::string& system = {}) {
  for (const Row& r : rows) {
    if (r.at("Titel") == title && (system.empty() || r.at("System") == system)) return &r;
  }
  return nullptr;
}

int Count(const std::vector<Row>& rows, const std::string& title) {
  int n = 0;
  for (const Row& r : rows) n += r.at("Titel") == title;
  return n;
}

// Every .mti table below `dir` passes the full consistency check.
void ExpectAllTablesSound(const fs::path& dir) {
  int tables = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.path().extension() != ".mti") continue;
    ++tables;
    const mti::TCheckReport report = mti::CheckTable(e.path().string());
    for (const auto& p : report.problems) ADD_FAILURE() << p;
  }
  EXPECT_GT(tables, 0);
}

class RecordingView : public UpdateView {
 public:
  std::vector<std::string> messages;
  std::vector<std::string> ticks;  // one per completed generation
  int closes = 0;
  void SetBusy(bool) override {}
  void ShowProgressBar() override {}
  void SetProgressRange(int, int) override {}
  void SetProgressPosition(int) override {}
  void SetWorkProcessText(const std::string&) override {}
  void ShowMessage(const std::string& text) override { messages.push_back(text); }
  void ShowGenerationCompleted(const std::string& tickImage) override { ticks.push_back(tickImage); }
  void CloseStartingWindow() override { ++closes; }
};

// One run over the system's ports with the registry at `registry`.
RunResult RunUpdate(const fs::path& registry, const fs::path& issueDir, UpdateView& view,
                    RunKind run = RunKind::kMainWindow, const std::string& password = "123456789") {
  SystemPorts system(SystemRegistry::At(registry));
  NoBrowserTables browsers;
  UpdateSettings settings;
  settings.programFolder = issueDir.string() + "/";
  settings.databasePassword = password;
  UpdateDriver driver(system.Ports(browsers, view), settings);
  return driver.Run(run);
}

// Empty keys for the generations the hive lacks, as the first run of the
// update leaves them: later probes then only read the file.
void AddEmptyKeys(const fs::path& hive) {
  auto file = platform::TRegFile::Parse(*platform::ReadWholeFile(hive, 1 << 20), hive.string());
  for (const Generation& g : AllGenerations()) file.AddKey(g.RegistryPath());
  platform::ReplaceFileAtomically(hive, file.Serialize());
}

// An issue folder, the three table-set generations seeded from it and a hive
// that registers them.
struct Installation {
  explicit Installation(const SampleIssue& issue) {
    fs::create_directories(issueDir);
    demo::WriteIssue(issueDir, issue);
    generations = demo::CreateTableSetGenerations(dir.path() / "gen", issue);
    demo::RegisterGenerations(hive, generations);
    AddEmptyKeys(hive);
  }

  fs::path Folder(const std::string& key) const { return dir.path() / "gen" / key; }

  RunResult Run(RunKind run = RunKind::kMainWindow) { return RunUpdate(hive, issueDir, view, run); }

  gl::test::TempDir dir;
  fs::path issueDir = dir.path() / "issue";
  fs::path hive = dir.path() / "registry.reg";
  std::vector<demo::DemoGeneration> generations;
  RecordingView view;
};

const GenerationSummary& Summary(const RunResult& r, const std::string& key) {
  for (const auto& s : r.generations) {
    if (s.generation->key == key) return s;
  }
  throw std::runtime_error("no summary of " + key);
}

PassSummary Pass(int updated, int appended, int unchanged, int skipped) {
  return PassSummary{updated, appended, unchanged, skipped};
}

// ---- Processes ----

pid_t Spawn(const fs::path& program) {
  std::string path = program.string();
  std::string arg = "600";
  char* argv[] = {path.data(), arg.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ) != 0) return -1;
  return pid;
}

// The wait status once the child ended (five seconds at most), or -1.
int WaitEnded(pid_t pid) {
  for (int i = 0; i < 500; ++i) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

// Waits until the kernel shows `name` as the command of `pid`, that is until
// the exec has happened.
void WaitForExec(pid_t pid, const std::string& name) {
  for (int i = 0; i < 500; ++i) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string line;
    if (std::getline(comm, line) && line == name) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// ---- Adapters ----

TEST(ShellCommandTest, OpensFilesOfTheCurrentDirectory) {
  gl::test::TempDir dir;
  const fs::path bin = dir.path() / "bin", cwd = dir.path() / "cwd";
  fs::create_directories(bin);
  fs::create_directories(cwd);
  auto make = [](const fs::path& p, bool executable) {
    std::ofstream(p) << "#!/bin/sh\n";
    fs::permissions(p, executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
  };
  make(bin / "wine", true);
  make(cwd / "uninstal.exe", false);
  make(cwd / "SETUP.EXE", false);
  make(cwd / "tool", true);
  make(cwd / "readme.txt", false);
  const std::string wine = (bin / "wine").string();
  const std::string withWine = "/nonexistent:" + bin.string();

  using Argv = std::vector<std::string>;
  struct Case {
    const char* file;
    std::string path;
    std::optional<Argv> expected;
  };
  const Case cases[] = {
      {"uninstal.exe", withWine, Argv{wine, (cwd / "uninstal.exe").string()}},
      {"SETUP.EXE", withWine, Argv{wine, (cwd / "SETUP.EXE").string()}},
      {"uninstal.exe", "/nonexistent", std::nullopt},  // no Wine: ignored
      {"uninstal.exe", "", std::nullopt},
      {"missing.exe", withWine, std::nullopt},
      {"tool", "", Argv{(cwd / "tool").string()}},
      {"readme.txt", withWine, std::nullopt},  // neither a program nor a Windows program
      {"http://www.gamelore.example/", withWine, std::nullopt},
      {"mailto:submit@gamelore.example", withWine, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ShellCommandFor(c.file, c.path, cwd), c.expected) << c.file << " with PATH=" << c.path;
  }
  // A relative PATH entry would make the program depend on the current
  // directory; it is not searched.
  EXPECT_EQ(ShellCommandFor("uninstal.exe", "bin", dir.path()), std::nullopt);
}

TEST(ResolveTablePathTest, FindsTheFileWhateverItsLetterCase) {
  gl::test::TempDir dir;
  std::ofstream(dir.path() / "News.mti") << "x";
  std::ofstream(dir.path() / "kons.mti") << "x";
  std::ofstream(dir.path() / "Walk.mti") << "x";
  std::ofstream(dir.path() / "WALK.mti") << "x";
  const std::string base = dir.path().string() + "/";
  EXPECT_EQ(ResolveTablePath(base + "news.mti"), dir.path() / "News.mti");
  EXPECT_EQ(ResolveTablePath(base + "kons.mti"), dir.path() / "kons.mti");
  EXPECT_EQ(ResolveTablePath(base + "walk.mti"), dir.path() / "walk.mti") << "two candidates: no guess";
  EXPECT_EQ(ResolveTablePath(base + "cheat.mti"), dir.path() / "cheat.mti");
  // The update's text is Windows-1252; the file system's UTF-8.
  std::ofstream(dir.path() / "Sp\xC3\xA4t.mti") << "x";
  EXPECT_EQ(ResolveTablePath(base + "sp\xE4t.mti"), dir.path() / "Sp\xC3\xA4t.mti");
}

TEST(SystemRegistryTest, ProbesGenerationsInAHiveFile) {
  gl::test::TempDir dir;
  const fs::path hive = dir.path() / "registry.reg";
  std::ofstream(hive) << "Windows Registry Editor Version 5.00\r\n\r\n"
                         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\gamelore\\Base2001]\r\n"
                         "\"Tabelle\"=\"cheat\"\r\n"
                         "\"Cheat\"=\"/home/j\xC3\xBCrgen/Gamelore 2001/\"\r\n"
                         "\"Zahl\"=dword:00000001\r\n\r\n"
                         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\gamelore\\Zidu2002]\r\n"
                         "\"Cheat\"=\"/games/zidu/\"\r\n"
                         "\"Zahl\"=\"1\"\r\n\r\n"
                         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\gamelore\\Base2013]\r\n"
                         "\"Pfad\"=\"/opt/\xE6\x97\xA5\xE6\x9C\xAC/Gamelore-Database2013.exe\"\r\n"
                         "\"Zahl\"=dword:00000001\r\n\r\n"
                         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\gamelore\\Base2014]\r\n"
                         "\"Pfad\"=\"/opt/db/GAMELORE-DATABASE2014.EXE\"\r\n"
                         "\"Zahl\"=dword:00000001\r\n";
  SystemRegistry registry(platform::OpenRegistry(hive));

  auto base2001 = Probe(registry, *FindGeneration("Base2001"));
  ASSERT_TRUE(base2001);
  EXPECT_EQ(base2001->tabelle, "cheat");
  EXPECT_EQ(base2001->pfad, "");                                      // missing strings read as empty
  EXPECT_EQ(base2001->thirdValue, "/home/j\xFCrgen/Gamelore 2001/");  // Windows-1252
  EXPECT_FALSE(Probe(registry, *FindGeneration("Zidu2002"))) << "\"Zahl\" as a string";
  EXPECT_FALSE(Probe(registry, *FindGeneration("Base2013"))) << "a folder Windows-1252 cannot name";
  auto base2014 = Probe(registry, *FindGeneration("Base2014"));
  ASSERT_TRUE(base2014);
  EXPECT_EQ(DataFolder(*FindGeneration("Base2014"), *base2014), "/opt/db/");

  // A key read after another key was opened still reads its own values.
  auto first = registry.OpenOrCreateKey("SOFTWARE\\gamelore\\Base2001");
  auto second = registry.OpenOrCreateKey("SOFTWARE\\gamelore\\Base2014");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->ReadString("Tabelle"), "cheat");
  EXPECT_EQ(second->ReadString("Tabelle"), std::nullopt);
  EXPECT_EQ(first->ReadInteger("Zahl"), 1);

  // The probe creates a missing key, empty, in the hive file.
  EXPECT_FALSE(Probe(registry, *FindGeneration("Base2005")));
  platform::THiveRegistry reread(hive);
  EXPECT_TRUE(reread.OpenKey("SOFTWARE\\gamelore\\Base2005", false));
}

TEST(SystemWindowsTest, NoDisplayNoWindows) {
  // The class "TApplication" has no X11 counterpart; without a display
  // nothing is running.
  SystemWindows windows(":65535");
  EXPECT_FALSE(windows.TopLevelWindowExists("TApplication", "Gamelore-DataBase 2010"));
}

TEST(SystemTablesTest, Components) {
  gl::test::TempDir dir;
  demo::WriteIssue(dir.path(), SmallIssue());
  SystemTables tables;
  const std::string news = dir.path().string() + "/news.mti";  // the file is News.mti
  auto a = tables.MtiTable("tabelle2", news);
  auto b = tables.MtiTable("tabelle2", dir.path().string() + "/walks.mti");
  EXPECT_EQ(a.get(), b.get()) << "one component, named after the new file";
  b->Open();
  EXPECT_EQ(b->RecordCount(), 5);
  EXPECT_FALSE(b->CanModify()) << "the issue's tables open read-only";
  b->Close();

  auto target = tables.MtiTable("tabelle3", news);
  target->Open();
  EXPECT_TRUE(target->CanModify());
  tables.EmptyTable(*target);
  EXPECT_EQ(target->RecordCount(), 0);
  target->Close();

  // The .edb tables: one component per name on the database "gamelore"; a
  // file that is no container fails to open, as a damaged one would.
  std::ofstream(dir.path() / "gamelore.edb") << "not a container";
  const std::string edb = dir.path().string() + "/gamelore.edb";
  auto update = tables.EdbTable("update", edb, "update", "123456789");
  EXPECT_EQ(update->Name(), "update");
  EXPECT_EQ(update->TableName(), "update");
  EXPECT_EQ(tables.EdbTable("update", edb, "update", "123456789").get(), update.get());
  EXPECT_THROW(update->Open(), std::exception);
  EXPECT_FALSE(update->Active());
  EXPECT_EQ(gl::test::ReadFileBytes(dir.path() / "gamelore.edb").size(), std::string("not a container").size());
}

// ---- The driver over the real adapters ----

TEST(SystemUpdateTest, MergesTheIssueIntoTheTableSetGenerations) {
  Installation setup(SmallIssue());
  // An installed database generation whose file is no container fails the
  // open test; one without the file is skipped.
  fs::create_directories(setup.dir.path() / "db2005");
  std::ofstream(setup.dir.path() / "db2005" / "gamelore.edb") << "not a container";
  demo::RegisterGenerations(setup.hive,
                            {{"Base2005", setup.dir.path() / "db2005"}, {"Base2010", setup.dir.path() / "db2010"}});

  // The program of Base2001 is running; an unrelated process is not touched.
  const fs::path gld = setup.dir.path() / "Gld0401.exe";
  fs::copy_file("/bin/sleep", gld);
  const pid_t victim = Spawn(gld);
  const pid_t bystander = Spawn("/bin/sleep");
  ASSERT_GT(victim, 0);
  ASSERT_GT(bystander, 0);
  WaitForExec(victim, "Gld0401.exe");

  const RunResult result = setup.Run();

  const int status = WaitEnded(victim);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  int bystanderStatus = 0;
  EXPECT_EQ(::waitpid(bystander, &bystanderStatus, WNOHANG), 0) << "another process was ended";
  ::kill(bystander, SIGKILL);
  ::waitpid(bystander, &bystanderStatus, 0);

  EXPECT_FALSE(result.stoppedByRunningProgram);
  EXPECT_TRUE(setup.view.messages.empty());
  const auto& base2001 = Summary(result, "Base2001");
  EXPECT_EQ(base2001.status, GenerationStatus::kUpdated);
  EXPECT_EQ(base2001.dataFolder, setup.Folder("Base2001").string() + "/");
  EXPECT_EQ(base2001.flagsReset, 2);
  EXPECT_EQ(base2001.pcCheats, Pass(2, 2, 1, 0));
  EXPECT_EQ(base2001.newListRecords, 5);
  const auto& zidu2002 = Summary(result, "Zidu2002");
  EXPECT_EQ(zidu2002.pcCheats, Pass(1, 2, 1, 1));
  EXPECT_EQ(zidu2002.walkthroughs, Pass(3, 2, 0, 0));  // the issue's text whatever its date
  EXPECT_EQ(zidu2002.consoleCheats, Pass(2, 3, 1, 0));
  const auto& zidu20022 = Summary(result, "Zidu20022");
  EXPECT_EQ(zidu20022.pcCheats, Pass(1, 2, 1, 1));
  EXPECT_EQ(zidu20022.walkthroughs, Pass(2, 2, 1, 0));
  EXPECT_EQ(zidu20022.consoleCheats, Pass(1, 3, 1, 1));
  EXPECT_EQ(Summary(result, "Base2005").status, GenerationStatus::kOpenTestFailed);
  EXPECT_EQ(Summary(result, "Base2010").status, GenerationStatus::kNoDatabaseFile);
  EXPECT_EQ(Summary(result, "Base2003").status, GenerationStatus::kNotInstalled);

  // Base2001: marks of the previous update reset, this update's marked.
  const auto cheat = Rows(setup.Folder("Base2001") / "cheat.mti");
  EXPECT_EQ(cheat.size(), 3u + 4u + 2u);
  EXPECT_EQ(Find(cheat, "Aztec Sunrise")->at("Flag"), "1");
  EXPECT_EQ(Find(cheat, "Alpha Strike")->at("Text"), "Issue text of Alpha Strike");
  EXPECT_EQ(Find(cheat, "Alpha Strike")->at("Date"), "2023-12-01");
  EXPECT_EQ(Find(cheat, "Alpha Strike")->at("Flag"), "2");
  EXPECT_EQ(Find(cheat, "Bravo Base")->at("Flag"), "1");
  EXPECT_NE(Find(cheat, "Bravo Base")->at("Text").find("newer than the issue"), std::string::npos);
  EXPECT_EQ(Find(cheat, "CHARLIE CAMP")->at("Flag"), "1");
  EXPECT_EQ(Find(cheat, "Charlie Camp")->at("Flag"), "2");
  EXPECT_EQ(Find(cheat, "Echo Edge")->at("Flag"), "2");
  std::vector<std::string> newList;
  for (const Row& r : Rows(setup.Folder("Base2001") / "new.mti")) newList.push_back(r.at("Titel"));
  EXPECT_EQ(newList,
            (std::vector<std::string>{"Alpha Strike", "Bravo Base", "Charlie Camp", "Delta Dawn", "Echo Edge"}));

  // Zidu2002: a console update keeps "Date" and records "EDate"; the
  // "Playstation" record does not match "Playstation 1".
  const auto konsole = Rows(setup.Folder("Zidu2002") / "konsole.mti");
  const Row* india = Find(konsole, "India Ink", "GameCube");
  ASSERT_TRUE(india);
  EXPECT_EQ(india->at("EDate"), "2023-12-14");
  EXPECT_EQ(india->at("Date"), DateTimeToText(Day("2023-12-14") - 365));
  EXPECT_EQ(india->at("Text"), "Issue console text of India Ink");
  EXPECT_TRUE(Find(konsole, "Foxtrot Fury", "Playstation 1"));
  const Row* foxtrot = Find(konsole, "Foxtrot Fury", "Playstation");
  ASSERT_TRUE(foxtrot);
  EXPECT_EQ(foxtrot->at("NoteFlag"), "No");
  EXPECT_EQ(foxtrot->at("wieoft"), "0");
  EXPECT_EQ(foxtrot->at("art"), "Cheat");

  // Zidu20022: a new PC cheat gets both date forms and zero counters.
  const auto cheat20022 = Rows(setup.Folder("Zidu20022") / "cheat.mti");
  const Row* echo = Find(cheat20022, "Echo Edge");
  ASSERT_TRUE(echo);
  EXPECT_EQ(echo->at("Date"), "2023-12-05");
  EXPECT_EQ(std::stod(echo->at("FDate")), Day("2023-12-05"));
  EXPECT_EQ(echo->at("Flag"), "2");
  EXPECT_EQ(echo->at("rate"), "0");
  EXPECT_EQ(echo->at("favorit"), "0");

  ExpectAllTablesSound(setup.dir.path());
}

TEST(SystemUpdateTest, ASecondRunAppendsNothing) {
  Installation setup(SmallIssue());
  setup.Run();
  auto counts = [&] {
    std::map<std::string, size_t> n;
    for (const char* key : {"Base2001", "Zidu2002", "Zidu20022"}) {
      for (const auto& e : fs::directory_iterator(setup.Folder(key))) {
        if (e.path().extension() == ".mti") n[key + ("/" + e.path().filename().string())] = Rows(e.path()).size();
      }
    }
    return n;
  };
  const auto before = counts();
  const RunResult second = setup.Run(RunKind::kDirect);
  EXPECT_EQ(counts(), before);

  const auto& base2001 = Summary(second, "Base2001");
  EXPECT_EQ(base2001.flagsReset, 4);  // the marks of the first run
  EXPECT_EQ(base2001.pcCheats, Pass(0, 0, 5, 0));
  EXPECT_EQ(base2001.newListRecords, 5);
  const auto& zidu2002 = Summary(second, "Zidu2002");
  EXPECT_EQ(zidu2002.pcCheats, Pass(0, 0, 3, 2));
  EXPECT_EQ(zidu2002.walkthroughs, Pass(5, 0, 0, 0));
  // "Date" of an updated console entry stays, so it is updated each time.
  EXPECT_EQ(zidu2002.consoleCheats, Pass(2, 0, 4, 0));
  const auto& zidu20022 = Summary(second, "Zidu20022");
  EXPECT_EQ(zidu20022.pcCheats, Pass(0, 0, 3, 2));
  EXPECT_EQ(zidu20022.walkthroughs, Pass(0, 0, 5, 0));
  EXPECT_EQ(zidu20022.consoleCheats, Pass(0, 0, 5, 1));
  // The direct run reports success once.
  EXPECT_EQ(setup.view.messages, std::vector<std::string>{"Gamelore-DataBase successfully updated"});
  EXPECT_EQ(setup.view.closes, 1);
  ExpectAllTablesSound(setup.dir.path());
}

TEST(SystemUpdateTest, EmptyAndOneRecordIssueTables) {
  // The generations are seeded from the small issue; the run merges an issue
  // with an empty PC table, one walkthrough and one console record.
  SampleIssue seed = SmallIssue();
  Installation setup(seed);
  SampleIssue issue;
  issue.walks = {seed.walks[4]};  // absent from the generations
  issue.kons = {seed.kons[5]};    // older in the generations
  fs::remove_all(setup.issueDir);
  fs::create_directories(setup.issueDir);
  demo::WriteIssue(setup.issueDir, issue);

  const RunResult result = setup.Run();
  const auto& base2001 = Summary(result, "Base2001");
  EXPECT_EQ(base2001.pcCheats, Pass(0, 0, 0, 0));
  EXPECT_EQ(base2001.newListRecords, 0);
  EXPECT_TRUE(Rows(setup.Folder("Base2001") / "new.mti").empty()) << "rebuilt from an empty issue";
  for (const char* key : {"Zidu2002", "Zidu20022"}) {
    SCOPED_TRACE(key);
    const auto& s = Summary(result, key);
    EXPECT_EQ(s.pcCheats, Pass(0, 0, 0, 0));
    EXPECT_EQ(s.walkthroughs, Pass(0, 1, 0, 0));
    EXPECT_EQ(s.consoleCheats, Pass(1, 0, 0, 0));
    EXPECT_EQ(Count(Rows(setup.Folder(key) / "walk.mti"), "Walk Five"), 1);
  }

  // A one-record PC table is walked twice (maximum = record count) and
  // appends once.
  issue.news = {seed.news[4]};
  fs::remove_all(setup.issueDir);
  fs::create_directories(setup.issueDir);
  demo::WriteIssue(setup.issueDir, issue);
  const RunResult second = setup.Run();
  EXPECT_EQ(Summary(second, "Zidu2002").pcCheats, Pass(0, 1, 0, 0));
  EXPECT_EQ(Count(Rows(setup.Folder("Zidu2002") / "cheat.mti"), "Echo Edge"), 1);
  EXPECT_EQ(Count(Rows(setup.Folder("Base2001") / "cheat.mti"), "Echo Edge"), 1);
  EXPECT_EQ(Rows(setup.Folder("Base2001") / "new.mti").size(), 1u);
  ExpectAllTablesSound(setup.dir.path());
}

TEST(SystemUpdateTest, DirectRunStartsTheUninstallerUnderWine) {
  Installation setup(SmallIssue());
  const fs::path bin = setup.dir.path() / "bin", cwd = setup.dir.path() / "cwd";
  fs::create_directories(bin);
  fs::create_directories(cwd);
  std::ofstream(bin / "wine") << "#!/bin/sh\necho \"$1\" > \"${0%/*}/started\"\n";
  fs::permissions(bin / "wine", fs::perms::owner_all);
  std::ofstream(cwd / "uninstal.exe") << "MZ";

  const fs::path oldCwd = fs::current_path();
  const char* oldPath = std::getenv("PATH");
  const std::string savedPath = oldPath ? oldPath : "";
  fs::current_path(cwd);
  ::setenv("PATH", bin.c_str(), 1);
  SystemPorts system(SystemRegistry::At(setup.hive));
  NoBrowserTables browsers;
  UpdateSettings settings;
  settings.programFolder = setup.issueDir.string() + "/";
  UpdateDriver driver(system.Ports(browsers, setup.view), settings);
  driver.Run(RunKind::kDirect);
  ::setenv("PATH", savedPath.c_str(), 1);
  fs::current_path(oldCwd);

  ASSERT_TRUE(system.shell().lastStarted);
  int status = 0;
  EXPECT_EQ(::waitpid(*system.shell().lastStarted, &status, 0), *system.shell().lastStarted);
  std::ifstream started(bin / "started");
  std::string line;
  std::getline(started, line);
  EXPECT_EQ(line, (cwd / "uninstal.exe").string());
}

TEST(SystemUpdateTest, MergesTheIssueIntoTheDatabaseGenerations) {
  Installation setup(SmallIssue());
  const auto databases = demo::CreateDatabaseGenerations(setup.dir.path() / "gen", SmallIssue(), "123456789");
  demo::RegisterGenerations(setup.hive, databases);

  const RunResult first = setup.Run();
  // Titles match without regard to case in the main-window run from 2005 on;
  // the seeded "Playstation 1" matches the issue's "Playstation".
  for (const char* key : {"Base2005", "Base2010", "Base2023"}) {
    SCOPED_TRACE(key);
    const auto& s = Summary(first, key);
    ASSERT_EQ(s.status, GenerationStatus::kUpdated);
    EXPECT_EQ(s.dataFolder, setup.Folder(key).string() + "/");
    EXPECT_EQ(s.pcCheats, Pass(2, 1, 1, 1));
    EXPECT_EQ(s.walkthroughs, Pass(3, 1, 1, 0));  // no guard
    EXPECT_EQ(s.consoleCheats, Pass(3, 1, 1, 1));
    EXPECT_TRUE(s.issueRecordAppended);
  }
  const RunResult second = setup.Run();
  for (const char* key : {"Base2005", "Base2010", "Base2023"}) {
    SCOPED_TRACE(key);
    const auto& s = Summary(second, key);
    // What the first run updated carries "UDate" now: the guard skips it.
    EXPECT_EQ(s.pcCheats, Pass(0, 0, 2, 3));
    // A walkthrough keeps its older "ADate" and has no guard: updated again.
    EXPECT_EQ(s.walkthroughs, Pass(3, 0, 2, 0));
    EXPECT_EQ(s.consoleCheats, Pass(0, 0, 2, 4));
    EXPECT_FALSE(s.issueRecordAppended) << "found and set to \"Yes\" again";
  }

  // What the dated rules wrote into a new record.
  {
    edb::TEdbDatabase database("Check");
    database.SetDatabaseName("gamelore");
    database.SetPassword("123456789");
    database.SetDatabaseFileName((setup.Folder("Base2010") / "gamelore.edb").string());
    edb::TEdbTable cheat("cheat"), update("update");
    for (edb::TEdbTable* t : {&cheat, &update}) t->SetDatabaseName("gamelore");
    cheat.SetTableName("cheat");
    update.SetTableName("update");
    cheat.Open();
    ASSERT_TRUE(cheat.Locate("titel", TVariant("Echo Edge"), 0));
    EXPECT_EQ(cheat.FieldByName("Text").AsString(), "Issue text of Echo Edge");
    EXPECT_EQ(cheat.FieldByName("ADate").AsFloat(), Day("2023-12-05"));
    EXPECT_GT(cheat.FieldByName("AponDate").AsFloat(), Day("2023-12-05"));
    EXPECT_EQ(cheat.FieldByName("Flag").AsInteger(), 2);
    EXPECT_EQ(cheat.FieldByName("FileFlag1").AsString(), "No");
    cheat.Close();
    update.Open();
    EXPECT_EQ(update.RecordCount(), 2);
    EXPECT_TRUE(update.Locate("Issue", TVariant("Gamelore 12/2023"), 0));
    EXPECT_EQ(update.FieldByName("Ok").AsString(), "Yes");
    update.Close();
  }

  // A wrong password fails the open test, silently.
  const RunResult wrong = RunUpdate(setup.hive, setup.issueDir, setup.view, RunKind::kMainWindow, "999999999");
  EXPECT_EQ(Summary(wrong, "Base2005").status, GenerationStatus::kOpenTestFailed);
  EXPECT_EQ(Summary(wrong, "Zidu2002").status, GenerationStatus::kUpdated);
  EXPECT_TRUE(setup.view.messages.empty());
}

struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};

// A top-level window titled as a database program's main window under Wine:
// WM_NAME and _NET_WM_NAME, mapped. No window manager runs, so it stays a
// child of the root window.
Window CreateProgramWindow(Display* d, const std::string& title) {
  const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 40, 30, 0, 0, 0);
  XStoreName(d, w, title.c_str());
  XChangeProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), XInternAtom(d, "UTF8_STRING", False), 8,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(title.data()),
                  static_cast<int>(title.size()));
  XMapWindow(d, w);
  XSync(d, False);
  return w;
}

// Whether the issue record "Gamelore 12/2023" is in a database generation's
// "update" table.
bool HasIssueRecord(const fs::path& folder) {
  edb::TEdbDatabase database("Check");
  database.SetDatabaseName("gamelore");
  database.SetPassword("123456789");
  database.SetDatabaseFileName((folder / "gamelore.edb").string());
  edb::TEdbTable update("update");
  update.SetDatabaseName("gamelore");
  update.SetTableName("update");
  update.Open();
  const bool found = update.Locate("Issue", TVariant("Gamelore 12/2023"), 0);
  update.Close();
  return found;
}

// Every row of the four tables of a database generation, each field as text.
std::map<std::string, std::vector<Row>> EdbRows(const fs::path& folder) {
  edb::TEdbDatabase database("Rows");
  database.SetDatabaseName("gamelore");
  database.SetPassword("123456789");
  database.SetDatabaseFileName((folder / "gamelore.edb").string());
  std::map<std::string, std::vector<Row>> tables;
  for (const char* name : {"cheat", "walk", "konsole", "update"}) {
    edb::TEdbTable t;
    t.SetDatabaseName("gamelore");
    t.SetTableName(name);
    t.Open();
    for (t.First(); !t.Eof(); t.Next()) {
      Row row;
      for (const auto& f : t.Fields()) row[f->FieldName()] = f->AsString();
      tables[name].push_back(row);
    }
    t.Close();
  }
  return tables;
}

TEST(SystemUpdateTest, ARunningDatabaseProgramStopsTheRun) {
  gl::test::Xvfb xvfb;
  if (xvfb.display().empty()) GTEST_SKIP() << xvfb.skipReason();
  std::unique_ptr<Display, DisplayCloser> x(XOpenDisplay(xvfb.display().c_str()));
  if (!x) GTEST_SKIP() << "cannot connect to Xvfb on " << xvfb.display();

  Installation setup(SmallIssue());
  demo::RegisterGenerations(setup.hive,
                            demo::CreateDatabaseGenerations(setup.dir.path() / "gen", SmallIssue(), "123456789"));
  const fs::path edb2023 = setup.Folder("Base2023") / "gamelore.edb";
  // The presence test opens Base2010's "update" table, and every open stamps
  // the file's last access in the container, so its content is compared
  // table by table; Base2023 is never opened.
  const auto rows2010 = EdbRows(setup.Folder("Base2010"));
  ASSERT_FALSE(rows2010.at("cheat").empty());
  const auto bytes2023 = gl::test::ReadFileBytes(edb2023);

  // Base2010's program runs; the system's window lookup finds it on the
  // display DISPLAY names, as it does for the GUI and gltool.
  const Window program = CreateProgramWindow(x.get(), "Gamelore-DataBase 2010");
  // Not Base2023's exact title: it never stops a run.
  CreateProgramWindow(x.get(), "Gamelore-DataBase 2023 ");
  RunResult stopped;
  {
    gl::test::ScopedEnv display("DISPLAY", xvfb.display());
    stopped = setup.Run();
  }

  EXPECT_TRUE(stopped.stoppedByRunningProgram);
  ASSERT_FALSE(stopped.generations.empty());
  const GenerationSummary& last = stopped.generations.back();
  EXPECT_EQ(last.generation->key, std::string("Base2010"));
  EXPECT_EQ(last.status, GenerationStatus::kProgramRunning);
  EXPECT_EQ(last.dataFolder, setup.Folder("Base2010").string() + "/");
  // The generations before it in the main-window order were updated: Base2005
  // with its tick, the .mti generations, which have no row, with none.
  std::vector<std::string> updated;
  for (const auto& s : stopped.generations) {
    if (s.status == GenerationStatus::kUpdated) updated.push_back(s.generation->key);
  }
  EXPECT_EQ(updated, (std::vector<std::string>{"Base2001", "Base2005", "Zidu2002", "Zidu20022"}));
  EXPECT_EQ(setup.view.ticks, (std::vector<std::string>{"", "Image15", "", ""}));
  EXPECT_EQ(Summary(stopped, "Base2005").pcCheats, Pass(2, 1, 1, 1));
  EXPECT_TRUE(HasIssueRecord(setup.Folder("Base2005")));
  // One message, then the starting window closes; no success report.
  EXPECT_EQ(setup.view.messages, std::vector<std::string>{"Please CLOSE your Copy of Gamelore-DataBase 2010\r\n"
                                                          "then come back and try again Update your GameloreBase!"});
  EXPECT_EQ(setup.view.closes, 1);
  // Base2010 and the generations after it are untouched.
  EXPECT_EQ(EdbRows(setup.Folder("Base2010")), rows2010);
  EXPECT_EQ(gl::test::ReadFileBytes(edb2023), bytes2023);

  // Once the program is closed, the next run goes through.
  XDestroyWindow(x.get(), program);
  XSync(x.get(), False);
  setup.view.messages.clear();
  setup.view.ticks.clear();
  setup.view.closes = 0;
  RunResult done;
  {
    gl::test::ScopedEnv display("DISPLAY", xvfb.display());
    done = setup.Run();
  }
  EXPECT_FALSE(done.stoppedByRunningProgram);
  EXPECT_TRUE(setup.view.messages.empty());
  EXPECT_EQ(setup.view.closes, 0);
  for (const char* key : {"Base2010", "Base2023"}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(Summary(done, key).status, GenerationStatus::kUpdated);
    EXPECT_TRUE(Summary(done, key).issueRecordAppended) << "the stopped run wrote nothing";
  }
  EXPECT_FALSE(Summary(done, "Base2005").issueRecordAppended);
  ExpectAllTablesSound(setup.dir.path());
}

TEST(SystemUpdateTest, ReadsTheGenerationsOfAWinePrefix) {
  gl::test::TempDir dir;
  const fs::path prefix = dir.path() / "prefix", issueDir = dir.path() / "issue";
  fs::create_directories(prefix / "dosdevices");
  fs::create_directories(prefix / "drive_c");
  fs::create_directory_symlink("../drive_c", prefix / "dosdevices" / "c:");
  fs::create_directories(issueDir);
  const SampleIssue issue = SmallIssue();
  demo::WriteIssue(issueDir, issue);
  demo::CreateTableSetGenerations(prefix / "drive_c" / "Games", issue);
  // The installer wrote a Windows path in other letter case.
  std::ofstream(prefix / "system.reg") << "WINE REGISTRY Version 2\n"
                                          ";; All keys relative to \\\\Machine\n\n"
                                          "[Software\\\\gamelore\\\\Zidu2002] 1700000000\n"
                                          "#time=1d9a8f1e2b3c4d5\n"
                                          "\"Cheat\"=\"C:\\\\games\\\\ZIDU2002\\\\\"\n"
                                          "\"Zahl\"=dword:00000001\n";
  const auto hiveBefore = gl::test::ReadFileBytes(prefix / "system.reg");

  RecordingView view;
  const RunResult result = RunUpdate(prefix, issueDir, view);
  const auto& zidu2002 = Summary(result, "Zidu2002");
  EXPECT_EQ(zidu2002.status, GenerationStatus::kUpdated);
  EXPECT_EQ(fs::path(zidu2002.dataFolder).parent_path(), prefix / "drive_c" / "Games" / "Zidu2002");
  EXPECT_EQ(zidu2002.pcCheats, Pass(1, 2, 1, 1));
  EXPECT_EQ(Summary(result, "Base2001").status, GenerationStatus::kNotInstalled);
  EXPECT_EQ(gl::test::ReadFileBytes(prefix / "system.reg"), hiveBefore) << "a Wine registry is only read";
  ExpectAllTablesSound(prefix);
}

// ---- gltool ----

// ---- Crash safety of one generation's update ----

// The rows of every table of a generation, each as text, in a fixed order;
// and no table check finds a problem.
std::vector<std::string> GenerationRows(const fs::path& folder, bool database) {
  std::vector<std::string> out;
  auto add = [&](const std::string& table, const std::vector<std::string>& rows) {
    for (const auto& r : rows) out.push_back(table + ": " + r);
  };
  if (!database) {
    for (const auto& e : fs::directory_iterator(folder)) {
      if (e.path().extension() != ".mti") continue;
      // Opening rolls an interrupted change back; the check comes after.
      add(e.path().filename().string(), test::MtiRowLines(e.path()));
      for (const auto& p : mti::CheckTable(e.path().string()).problems) ADD_FAILURE() << p;
    }
    return out;
  }
  {
    edb::TEdbDatabase database("Check");
    database.SetDatabaseName("gamelore");
    database.SetPassword("123456789");
    database.SetDatabaseFileName((folder / "gamelore.edb").string());
    for (const char* name : {"cheat", "walk", "konsole", "update"}) {
      edb::TEdbTable t(name);
      t.SetDatabaseName("gamelore");
      t.SetTableName(name);
      t.Open();
      add(name, test::RowLines(t));
      for (const auto& p : edb::edbCheckTable(*t.DataManager())) ADD_FAILURE() << name << ": " << p;
      t.Close();
    }
  }
  edb::edbDefaultSession().SetActive(false);
  edb::TPFSManager::Instance().CloseAll();
  const auto report = edb::CheckContainerFile((folder / "gamelore.edb").string(), "123456789");
  for (const auto& p : report.problems) ADD_FAILURE() << p;
  return out;
}

// An issue of two records per category, and one generation seeded from it.
struct OneGeneration {
  OneGeneration(bool database) : database(database) {
    SampleIssue issue = SmallIssue();
    issue.news.resize(2);
    issue.walks.resize(2);
    issue.kons.resize(2);
    fs::create_directories(issueDir);
    demo::WriteIssue(issueDir, issue);
    {
      gl::test::TFastFs fast;
      gl::test::TScopedFs scoped(fast);
      auto all = database ? demo::CreateDatabaseGenerations(pristine, issue, "123456789")
                          : demo::CreateTableSetGenerations(pristine, issue);
      for (const auto& g : all)
        if (g.key == (database ? "Base2005" : "Zidu20022")) generation = g;
      edb::edbDefaultSession().SetActive(false);
      edb::TPFSManager::Instance().CloseAll();
    }
    key = generation.key;
    generation.folder = dir.path() / "gen" / key;
    demo::RegisterGenerations(hive, {generation});
    AddEmptyKeys(hive);
  }
  // The generation's folder as it was made.
  void Restore() {
    fs::remove_all(generation.folder);
    fs::create_directories(generation.folder.parent_path());
    fs::copy(pristine / key, generation.folder, fs::copy_options::recursive);
  }
  std::vector<std::string> Rows() { return GenerationRows(generation.folder, database); }
  // Runs the update; true when it raised or did not update the generation
  // (a failed open test skips it).
  bool Run() {
    bool failed = false;
    try {
      const RunResult r = RunUpdate(hive, issueDir, view);
      failed = Summary(r, key).status != GenerationStatus::kUpdated;
    } catch (const gl::test::TSimulatedCrash&) {
      failed = true;
    } catch (const std::exception&) {
      failed = true;
    }
    edb::edbDefaultSession().SetActive(false);
    edb::TPFSManager::Instance().CloseAll();
    return failed;
  }

  bool database;
  gl::test::TempDir dir;
  fs::path issueDir = dir.path() / "issue";
  fs::path pristine = dir.path() / "pristine";
  fs::path hive = dir.path() / "registry.reg";
  demo::DemoGeneration generation;
  std::string key;
  RecordingView view;
};

class GenerationSweep : public ::testing::TestWithParam<bool> {};

// The update of a generation stopped at every write call (a kill; a power
// cut at every third), or failed there with a full disk: the generation's
// tables hold the rows from before the run or after it, never a mix, and
// check sound.
TEST_P(GenerationSweep, EveryStopLeavesTheGenerationBeforeOrAfter) {
  OneGeneration g(GetParam());
  g.Restore();
  const auto before = g.Rows();
  {
    gl::test::TFastFs fast;
    gl::test::TScopedFs scoped(fast);
    ASSERT_FALSE(g.Run());
  }
  const auto after = g.Rows();
  ASSERT_NE(before, after);
  for (uint64_t k = 1;; ++k) {
    bool whole = false;
    for (int cut = 0; cut < (k % 3 == 1 ? 2 : 1); ++cut) {
      SCOPED_TRACE(g.key + ", write call " + std::to_string(k) + (cut ? ", power cut" : ", kill"));
      g.Restore();
      gl::test::TFaultFs faults;
      faults.StopAt(k);
      {
        gl::test::TScopedFs scoped(faults);
        g.Run();
      }
      const bool reached = faults.Crashed();
      if (cut) faults.PowerCut(k);
      else faults.Restart();
      const auto now = g.Rows();
      if (!reached) {
        whole = true;
        EXPECT_EQ(now, after);
        continue;
      }
      EXPECT_TRUE(now == before || now == after) << "a mix of before and after";
      if (HasFailure()) return;
    }
    if (whole) break;
  }
  for (uint64_t k = 1;; k += 3) {
    SCOPED_TRACE(g.key + ", disk full from write call " + std::to_string(k));
    g.Restore();
    gl::test::TFaultFs faults;
    faults.FailFrom(k, ENOSPC);
    bool failed;
    {
      gl::test::TScopedFs scoped(faults);
      failed = g.Run();
    }
    if (faults.WriteCalls() < k) break;
    EXPECT_EQ(g.Rows(), failed ? before : after) << (failed ? "failed, yet changed" : "succeeded, yet unchanged");
    if (HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, GenerationSweep, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? std::string("Database") : std::string("TableSet"); });

TEST(GltoolUpdateTest, RunsOnTheDemoGenerations) {
  gl::test::TempDir dir;
  const fs::path demoDir = dir.path() / "demo", issueDir = dir.path() / "issue";
  ToolRun made = RunGltool({"demo-generations", demoDir.string(), "--sample",
                            (gl::test::SourceDir() / "data" / "issue").string(), "--issue", issueDir.string(),
                            "--password-env", "GL_TEST_PASSWORD"},
                           dir.path());
  ASSERT_EQ(made.exitCode, 0) << made.err;
  EXPECT_NE(made.out.find("registry: " + (demoDir / "registry.reg").string()), std::string::npos) << made.out;

  const std::vector<std::string> update{
      "update",         "--issue",         issueDir.string(), "--registry", (demoDir / "registry.reg").string(),
      "--password-env", "GL_TEST_PASSWORD"};
  ToolRun first = RunGltool(update, dir.path());
  EXPECT_EQ(first.exitCode, 0) << first.err;
  EXPECT_NE(first.out.find("Base2001: updated, data folder " + (demoDir / "Base2001").string() + "/\n"),
            std::string::npos)
      << first.out;
  EXPECT_NE(first.out.find("Zidu20022: updated"), std::string::npos) << first.out;
  EXPECT_NE(first.out.find("  new list: 45 records\n"), std::string::npos) << first.out;
  EXPECT_NE(first.out.find("Base2023: updated, data folder " + (demoDir / "Base2023").string() + "/\n"),
            std::string::npos)
      << first.out;
  EXPECT_NE(first.out.find("  issue record: appended\n"), std::string::npos) << first.out;
  EXPECT_NE(first.out.find("not installed: Base2004"), std::string::npos) << first.out;

  // Again: nothing appended anywhere.
  ToolRun second = RunGltool(update, dir.path());
  EXPECT_EQ(second.exitCode, 0) << second.err;
  std::istringstream lines(second.out);
  int passes = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.find(" appended,") == std::string::npos) continue;
    ++passes;
    EXPECT_NE(line.find(", 0 appended,"), std::string::npos) << line;
  }
  EXPECT_EQ(passes, 1 + 2 * 3 + 3 * 3);
  EXPECT_EQ(second.out.find("issue record: appended"), std::string::npos) << second.out;
  for (const ToolRun* r : {&first, &second}) {
    EXPECT_EQ(r->out.find("975318642"), std::string::npos);
    EXPECT_EQ(r->err.find("975318642"), std::string::npos);
  }
  ExpectAllTablesSound(dir.path());

  // A generation that cannot be updated makes the exit status 1.
  fs::create_directories(dir.path() / "db2023");
  std::ofstream(dir.path() / "db2023" / "gamelore.edb") << "not a container";
  platform::THiveRegistry hive(demoDir / "registry.reg");
  ASSERT_TRUE(hive.OpenKey("SOFTWARE\\gamelore\\Base2023", true));
  hive.WriteString("Pfad", (dir.path() / "db2023" / "Gamelore-Database2023.exe").string());
  hive.WriteInteger("Zahl", 1);
  ToolRun failed = RunGltool(update, dir.path());
  EXPECT_EQ(failed.exitCode, 1);
  EXPECT_NE(failed.out.find("Base2023: open test failed, data folder " + (dir.path() / "db2023").string() + "/\n"),
            std::string::npos)
      << failed.out;

  // The demo folder must be new.
  EXPECT_EQ(RunGltool({"demo-generations", demoDir.string()}, dir.path()).exitCode, 1);
}

TEST(GltoolUpdateTest, ATableThatCannotBeOpenedStopsTheRun) {
  Installation setup(SmallIssue());
  // Zidu2002 passes its open test (on "konsole.mti"), then "walk.mti" fails.
  for (const char* ext : {".mti", ".MTD"}) fs::remove(setup.Folder("Zidu2002") / (std::string("walk") + ext));
  const ToolRun r =
      RunGltool({"update", "--issue", setup.issueDir.string(), "--registry", setup.hive.string()}, setup.dir.path());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("the run stopped in " + setup.Folder("Zidu2002").string() + "/: "), std::string::npos) << r.err;
  // The summary of what was done up to there.
  EXPECT_EQ(r.out.find("Base2001: updated, data folder " + setup.Folder("Base2001").string() + "/\n"), 0u) << r.out;
  EXPECT_NE(r.out.find("  new list: 5 records\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nZidu2002: stopped by an error, data folder " + setup.Folder("Zidu2002").string() +
                       "/\n  error: "),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("walk.mti"), std::string::npos) << "the error names the table";
  EXPECT_NE(r.out.find("\nrun stopped: generations after Zidu2002 were not handled\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Zidu20022"), std::string::npos) << r.out;
  // Base2001 came first and was updated; the tables were left closed.
  EXPECT_EQ(Find(Rows(setup.Folder("Base2001") / "cheat.mti"), "Alpha Strike")->at("Flag"), "2");
  // Zidu2002 and the generations after it keep their 3 + 4 seeded PC cheats.
  EXPECT_EQ(Rows(setup.Folder("Zidu2002") / "cheat.mti").size(), 7u);
  EXPECT_EQ(Rows(setup.Folder("Zidu20022") / "cheat.mti").size(), 7u);
  ExpectAllTablesSound(setup.dir.path() / "gen" / "Base2001");
}

// A generation whose open test fails is skipped as in the viewer, and the
// summary says why: a wrong password, a missing table or a damaged file.
TEST(GltoolUpdateTest, SaysWhyAGenerationWasSkipped) {
  Installation setup(SmallIssue());
  demo::RegisterGenerations(setup.hive,
                            demo::CreateDatabaseGenerations(setup.dir.path() / "gen", SmallIssue(), "123456789"));
  {
    // Base2010 without its table "update".
    edb::TContainerFileSystem cfs((setup.Folder("Base2010") / "gamelore.edb").string(), 0x22, false, "123456789",
                                  4096, 8);
    for (const char* ext : {".dat", ".idx", ".bif", ".bdf"}) cfs.DeleteFile(std::string("update") + ext);
    cfs.Flush();
  }
  std::ofstream(setup.Folder("Base2023") / "gamelore.edb", std::ios::trunc) << "not a container";
  for (const char* ext : {".mti", ".MTD"}) fs::remove(setup.Folder("Zidu2002") / (std::string("konsole") + ext));
  fs::resize_file(setup.Folder("Zidu20022") / "konsole.mti", 7);

  auto run = [&](const char* password) {
    return RunGltool({"update", "--issue", setup.issueDir.string(), "--registry", setup.hive.string(),
                      "--password-env", "GL_TEST_PASSWORD"},
                     setup.dir.path(), {std::string("GL_TEST_PASSWORD=") + password});
  };
  auto skipped = [&](const std::string& key, const std::string& reason) {
    return key + ": open test failed, data folder " + setup.Folder(key).string() + "/\n  reason: " + reason;
  };
  const ToolRun r = run("123456789");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find("Base2005: updated"), std::string::npos) << r.out;
  for (const std::string& line :
       {skipped("Base2010", "gamelore.edb has no table \"update\"\n"),
        skipped("Base2023", "gamelore.edb is damaged or not a database file: "),
        skipped("Zidu2002", "the table konsole.mti is missing\n"),
        skipped("Zidu20022", "the table konsole.mti cannot be opened (damaged or in use): ")})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  // The damaged table's message ends with the command that repairs it.
  EXPECT_NE(r.out.find("To repair the table, run: gltool mti repair '" + (setup.Folder("Zidu20022") / "konsole.mti").string() + "'"),
            std::string::npos) << r.out;

  const ToolRun wrong = run("999999999");
  EXPECT_EQ(wrong.exitCode, 1);
  EXPECT_NE(wrong.out.find(skipped("Base2005", "wrong database password for gamelore.edb\n")), std::string::npos)
      << wrong.out;
  EXPECT_NE(wrong.out.find("Base2001: updated"), std::string::npos) << wrong.out;
  for (const ToolRun* t : {&r, &wrong}) {
    EXPECT_EQ(t->out.find("999999999"), std::string::npos);
    EXPECT_EQ(t->err.find("999999999"), std::string::npos);
  }
}

TEST(GltoolUpdateTest, UsageAndInputErrors) {
  gl::test::TempDir dir;
  fs::create_directories(dir.path() / "issue");
  demo::WriteIssue(dir.path() / "issue", SmallIssue());
  const std::string issue = (dir.path() / "issue").string();
  std::ofstream(dir.path() / "broken.reg") << "Windows Registry Editor Version 5.00\r\n[HKEY_LOCAL_MACHINE\\x\r\n";
  std::ofstream(dir.path() / "empty.reg") << "Windows Registry Editor Version 5.00\r\n";
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    const char* stderrPart;
  };
  const Case cases[] = {
      // Missing or unreadable files: the operation fails (1).
      {{"update", "--issue", (dir.path() / "none").string()}, 1, "does not exist"},
      {{"update", "--issue", dir.path().string(), "--registry", (dir.path() / "empty.reg").string()}, 1, "missing"},
      {{"update", "--issue", issue, "--registry", (dir.path() / "none.reg").string()}, 1, "does not exist"},
      {{"update", "--issue", issue, "--registry", (dir.path() / "broken.reg").string()}, 1, "broken.reg"},
      // A wrong command line (2).
      {{"update", "--issue", issue, "--registry", (dir.path() / "empty.reg").string(), "--password", "1"},
       2,
       "unknown argument"},
      {{"update", "--issue", issue, "--registry", (dir.path() / "empty.reg").string(), "--password-env",
        "GL_TEST_UNSET_VARIABLE"},
       2,
       "not set"},
      {{"update", "--registry"}, 2, "needs a value"},
      // Nothing installed: done.
      {{"update", "--issue", issue, "--registry", (dir.path() / "empty.reg").string()}, 0, ""},
  };
  for (const Case& c : cases) {
    const ToolRun r = RunGltool(c.args, dir.path());
    EXPECT_EQ(r.exitCode, c.exitCode) << c.args.back() << "\n" << r.err;
    EXPECT_NE(r.err.find(c.stderrPart), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace gl::app::update
