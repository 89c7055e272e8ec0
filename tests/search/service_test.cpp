// The search of an issue folder of real .mti tables: the index in the cache
// folder, built once and again when a table changes; damaged tables, bad
// RTF, a damaged or unwritable cache.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "mti/engine.h"
#include "mti/mini_table.h"
#include "search/search_service.h"
#include "support/mti_issue.h"
#include "support/test_support.h"

namespace gl::search {
namespace {

namespace fs = std::filesystem;
using test::TSampleRecord;

// Records in four text forms: plain text with LF, text with CRLF, valid RTF, and RTF that cannot
// be read to its end.
std::vector<TSampleRecord> PcCheats() {
  return {
      {"Doom 3", "Open the console with Ctrl+Alt+~ and type:\n\n  god   - God mode\n  noclip - walk through walls\n", ""},
      {"Stardew Valley", "Name your character [770]\r\nto get 770 parsnip seeds.\r\n", ""},
      {"Quake 4", "{\\rtf1\\ansi{\\fonttbl{\\f0 Courier New;}}\\f0 \\b Codes\\b0\\par god - God mode\\par give all\\par}", ""},
      {"Unreadable RTF", "{\\rtf1\\ansi Ultra {\\b secret} code \\bin99999999 {{{{ never", ""},
  };
}

std::vector<TSampleRecord> Walkthroughs() {
  return {{"Elden Ring", "Limgrave\n\nRest at the Church of Elleh; Margit waits at Stormveil Castle.\n", ""}};
}

// The third table, whose records carry a system; Burnout 3's non-ASCII byte must be found by the
// search for strasse.
std::vector<TSampleRecord> ConsoleCheats() {
  return {{"Halo 3", "Skulls: find the Iron skull in Sierra 117.\n", "Xbox 360"},
          {"Burnout 3", "Finish every Grand Prix for the gold car (Stra\xDF" "e).\n", "Playstation 2"}};
}

// Each test gets a new issue folder of real tables and a cache folder that does not exist yet.
class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(issue_);
    test::WriteMtiIssue(issue_.string(), PcCheats(), Walkthroughs(), ConsoleCheats());
  }

  // The index is read through MtiTableOpener from the issue folder and kept in the given cache
  // folder.
  TSearchSettings Settings(const fs::path& cache) const { return {issue_.string(), cache.string(), MtiTableOpener()}; }
  // The index file name is derived from the issue folder's path.
  fs::path IndexFile() const { return cache_ / TSearchService::IndexFileName(issue_.string()); }

  static std::vector<std::string> Titles(TSearchService& s, const std::string& query) {
    std::vector<std::string> titles;
    for (const THit& h : s.Find(query, 50).hits) titles.push_back(h.title);
    return titles;
  }

  test::TempDir dir_;
  fs::path issue_ = dir_.path() / "issue";
  fs::path cache_ = dir_.path() / "cache" / "gamelore";
};

// Update builds synchronously; before it, Find returns no hits rather than an error.
TEST_F(ServiceTest, BuildsTheIndexOnceInTheCacheFolder) {
  TSearchService service(Settings(cache_));
  EXPECT_TRUE(service.Find("god", 10).hits.empty()) << "no index before the first update";
  service.Update();
  const TSearchStatus status = service.Status();
  EXPECT_TRUE(status.ready);
  EXPECT_FALSE(status.building);
  EXPECT_TRUE(status.problems.empty());
  EXPECT_EQ(status.note, "");
  EXPECT_EQ(Titles(service, "GOD mode"), (std::vector<std::string>{"Quake 4", "Doom 3"}));
  EXPECT_EQ(Titles(service, "strasse"), std::vector<std::string>{"Burnout 3"});
  EXPECT_EQ(Titles(service, "stormveil"), std::vector<std::string>{"Elden Ring"});
  const TSearchResults r = service.Find("iron", 10);
  ASSERT_EQ(r.hits.size(), 1u);
  // The console cheats table is category 3, and its system is returned with the hit.
  EXPECT_EQ(r.hits[0].category, 3);
  EXPECT_EQ(r.hits[0].system, "Xbox 360");
  ASSERT_TRUE(fs::exists(IndexFile()));

  // The next start finds the index current and keeps the file.
  struct stat before {};
  ::stat(IndexFile().c_str(), &before);
  TSearchService again(Settings(cache_));
  again.Update();
  struct stat after {};
  ::stat(IndexFile().c_str(), &after);
  // Same inode: the second start found the index current and neither rebuilt nor replaced it.
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(Titles(again, "noclip"), std::vector<std::string>{"Doom 3"});
  // Only the index file itself is left in the cache folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(cache_), fs::directory_iterator()), 1);
}

// Appending a record to walks.mti makes TablesChanged true; Find keeps using the old index until
// Update builds a new one.
TEST_F(ServiceTest, BuildsAgainWhenATableChanges) {
  TSearchService service(Settings(cache_));
  service.Update();
  EXPECT_FALSE(service.TablesChanged());
  {
    mti::TMiniTable table;
    table.SetTableName((issue_ / "walks.mti").string());
    table.Open();
    table.Append();
    table.FieldByName("Titel").SetAsString("Hollow Knight");
    table.FieldByName("Text").SetAsString("Dirtmouth: buy the map from Cornifer.");
    table.Post();
    table.Close();
  }
  EXPECT_TRUE(service.TablesChanged());
  EXPECT_TRUE(Titles(service, "cornifer").empty());
  service.Update();
  EXPECT_EQ(Titles(service, "cornifer"), std::vector<std::string>{"Hollow Knight"});
  EXPECT_FALSE(service.TablesChanged());
}

// Opened by a record's bookmark, a found record is the one that was indexed.
TEST_F(ServiceTest, BookmarksLeadToTheRecords) {
  TSearchService service(Settings(cache_));
  service.Update();
  // Read-only, so the check cannot change the tables it checks.
  mti::TMiniTable table;
  table.SetReadOnly(true);
  table.SetTableName((issue_ / "News.mti").string());
  table.Open();
  for (const char* title : {"Doom 3", "Stardew Valley", "Quake 4"}) {
    // Quoting the title makes it a phrase, and one hit is requested.
    const auto hits = service.Find(std::string("\"") + title + "\"", 1).hits;
    ASSERT_EQ(hits.size(), 1u) << title;
    table.GotoBookmark(hits[0].bookmark);
    EXPECT_EQ(table.FieldByName("Titel").AsString(), title);
  }
}

// RTF is indexed as the text the view shows: paragraph marks become line breaks and formatting is
// dropped; RTF that stops being readable is indexed up to that point.
TEST_F(ServiceTest, IndexesTheTextTheViewShowsAndBadRtfAsFarAsItReads) {
  TSearchService service(Settings(cache_));
  service.Update();
  EXPECT_EQ(Titles(service, "ultra secret code"), std::vector<std::string>{"Unreadable RTF"});
  EXPECT_TRUE(Titles(service, "never").empty()) << "\\bin swallows the rest";
  auto hits = service.Find("codes", 10).hits;
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].body, "Codes\ngod - God mode\ngive all");
  // Other text as it is, lines ending in "\n" as in the view.
  hits = service.Find("parsnip", 10).hits;
  ASSERT_EQ(hits.size(), 1u);
  // CRLF is turned into \n in the indexed body.
  EXPECT_EQ(hits[0].body, "Name your character [770]\nto get 770 parsnip seeds.\n");
}

// Both damages are reported, one line per table, walks.mti first, and the readable records are
// still searched.
TEST_F(ServiceTest, ADamagedTableGivesOneLineAndTheOthersAreSearched) {
  // A memo of the console cheats damaged, the walkthroughs' structure file
  // replaced by garbage.
  std::vector<uint8_t> memo = test::ReadFileBytes(issue_ / "kons.blb");
  // The text of the first console cheat (block 1) continues past the file.
  memo[512 + 0] = 0x00;
  memo[512 + 1] = 0xFF;
  memo[512 + 2] = 0xFF;
  memo[512 + 3] = 0x7F;
  test::WriteFileBytes(issue_ / "kons.blb", memo);
  // The structure file is replaced outright by bytes that are no table.
  test::WriteFileBytes(issue_ / "walks.mti", test::PseudoRandomBytes(600, 7));
  TSearchService service(Settings(cache_));
  service.Update();
  const TSearchStatus status = service.Status();
  EXPECT_TRUE(status.ready);
  ASSERT_EQ(status.problems.size(), 2u) << testing::PrintToString(status.problems);
  EXPECT_TRUE(status.problems[0].starts_with("walks.mti (PC Walkthroughs) cannot be read: ")) << status.problems[0];
  EXPECT_EQ(status.problems[1],
            "kons.mti (Console Cheats) is damaged: Internal error in blob access. 2 records searched, 1 of them "
            "without their text.");
  EXPECT_EQ(Titles(service, "god"), (std::vector<std::string>{"Quake 4", "Doom 3"}));
  // The record whose text was lost is still found by its title, but not by words from that text.
  EXPECT_EQ(Titles(service, "halo"), std::vector<std::string>{"Halo 3"}) << "found by its title";
  EXPECT_TRUE(Titles(service, "iron").empty());
  // The second console record keeps its text.
  EXPECT_EQ(Titles(service, "grand prix"), std::vector<std::string>{"Burnout 3"});

  // The lines come back with the index the next time.
  TSearchService again(Settings(cache_));
  again.Update();
  // The problem lines are kept with the index and come back when the next start reuses it.
  EXPECT_EQ(again.Status().problems, status.problems);
}

// The cache folder would lie under a regular file, so it cannot be created; the note says the
// index is kept in memory and search still works.
TEST_F(ServiceTest, AnUnwritableCacheFolderKeepsTheIndexInMemory) {
  test::WriteFileBytes(dir_.path() / "file", {1, 2, 3});
  TSearchService service(Settings(dir_.path() / "file" / "gamelore"));
  service.Update();
  const TSearchStatus status = service.Status();
  EXPECT_TRUE(status.ready);
  EXPECT_NE(status.note.find("it is kept in memory"), std::string::npos) << status.note;
  EXPECT_EQ(Titles(service, "parsnip"), std::vector<std::string>{"Stardew Valley"});
}

// The block ends the first service, so its index file is complete before it is damaged.
TEST_F(ServiceTest, ADamagedIndexFileIsBuiltAgain) {
  {
    TSearchService service(Settings(cache_));
    service.Update();
  }
  // Every page after the first two overwritten: the header and the meta
  // table may still read, the full-text index does not.
  std::vector<uint8_t> bytes = test::ReadFileBytes(IndexFile());
  // More than three pages, so the overwritten part beyond 8192 bytes holds real index data.
  ASSERT_GT(bytes.size(), 3 * 4096u);
  const auto noise = test::PseudoRandomBytes(bytes.size(), 3);
  std::copy(noise.begin() + 8192, noise.end(), bytes.begin() + 8192);
  test::WriteFileBytes(IndexFile(), bytes);

  TSearchService service(Settings(cache_));
  service.Update();
  TSearchResults r = service.Find("god", 10);
  // The damage may show during Update or only at Find; in the latter case the note announces a new
  // build and a second Update makes it.
  if (!r.error.empty()) {
    EXPECT_NE(service.Status().note.find("built again"), std::string::npos);
    service.Update();
    r = service.Find("god", 10);
  }
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.hits.size(), 2u);

  // A file that is no index at all.
  test::WriteFileBytes(IndexFile(), test::PseudoRandomBytes(5000, 4));
  TSearchService other(Settings(cache_));
  other.Update();
  EXPECT_EQ(other.Find("god", 10).hits.size(), 2u);
}

// The forked child has ended and been reaped, so its pid names no running process; the second file
// carries this process's own pid.
TEST_F(ServiceTest, AKilledBuildLeavesNothingBehindForLong) {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  fs::create_directories(cache_);
  const fs::path leftover = cache_ / (TSearchService::IndexFileName(issue_.string()) + ".new-" + std::to_string(child) + "-0");
  const fs::path live = cache_ / (TSearchService::IndexFileName(issue_.string()) + ".new-" + std::to_string(::getpid()) + "-99");
  test::WriteFileBytes(leftover, {1});
  test::WriteFileBytes(live, {1});
  TSearchService service(Settings(cache_));
  service.Update();
  // A half-made build left by a process that no longer runs is removed on Update.
  EXPECT_FALSE(fs::exists(leftover));
  EXPECT_TRUE(fs::exists(live)) << "a build of a running process is left alone";
}

// StartUpdate builds on another thread and calls back with progress; the loop waits up to 60
// seconds for the build to end.
TEST_F(ServiceTest, BuildsInTheBackgroundWithProgress) {
  std::atomic<int> calls{0};
  auto service = std::make_unique<TSearchService>(Settings(cache_));
  service->StartUpdate([&] { ++calls; });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (service->Status().building && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const TSearchStatus status = service->Status();
  EXPECT_FALSE(status.building);
  EXPECT_EQ(status.percent, 100);
  EXPECT_GE(calls.load(), 1);
  EXPECT_EQ(Titles(*service, "skull"), std::vector<std::string>{"Halo 3"});

  // Destroyed while a build runs: it stops, and no index is left half made.
  fs::remove_all(cache_);
  service = std::make_unique<TSearchService>(Settings(cache_));
  service->StartUpdate();
  service.reset();
  // A build stopped early may not have created the folder at all; if it exists, only the finished
  // index file may be in it.
  if (fs::exists(cache_)) {
    for (const auto& e : fs::directory_iterator(cache_))
      EXPECT_EQ(e.path().filename(), IndexFile().filename()) << "a leftover: " << e.path();
  }
}

}  // namespace
}  // namespace gl::search
