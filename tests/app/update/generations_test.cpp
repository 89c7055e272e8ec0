/*
 * Checks the generation list and registry probing against FakeRegistry. The tests cover the 24
 * generations and their labels, the run and probe orders, and the locate options for each run
 * kind. They also cover Probe's need for an integer Zahl, how DataFolder gets a folder, and what
 * the splash and main window passes show. The helpers build the expected lists of keys to compare
 * with.
 */
#include "app/update/generations.h"

#include <gtest/gtest.h>

#include "app/update/fakes.h"

namespace gl::app::update::test {
namespace {

// Turns generations into their keys so whole orders can be compared at once.
std::vector<std::string> KeysOf(const std::vector<const Generation*>& gs) {
  std::vector<std::string> out;
  for (const Generation* g : gs) out.push_back(g->key);
  return out;
}

// Both ends are included: ("Base", 2004, 2008) gives the five keys Base2004 through Base2008.
std::vector<std::string> Years(const char* prefix, int from, int to) {
  std::vector<std::string> out;
  for (int y = from; y <= to; ++y) out.push_back(prefix + std::to_string(y));
  return out;
}

std::vector<std::string> Concat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A year past the list, such as 2024, finds no generation and returns nullptr.
TEST(Generations, ListRowsAndTitles) {
  ASSERT_EQ(AllGenerations().size(), 24u);
  EXPECT_EQ(KeysOf({&AllGenerations()[0], &AllGenerations()[1], &AllGenerations()[2], &AllGenerations()[3]}),
            (std::vector<std::string>{"Base2001", "Zidu2002", "Zidu20022", "Base2003"}));
  const Generation& g2003 = *FindGeneration("Base2003");
  EXPECT_STREQ(g2003.windowTitle, "Gamelore-DataBase 2003 v1.o");
  EXPECT_EQ(g2003.RegistryPath(), "SOFTWARE\\gamelore\\Base2003");
  const Generation& g2010 = *FindGeneration("Base2010");
  EXPECT_STREQ(g2010.nameLabel, "Label55");
  EXPECT_STREQ(g2010.yesNoLabel, "Label54");
  EXPECT_STREQ(g2010.tickImage, "Image21");
  EXPECT_STREQ(g2010.windowTitle, "Gamelore-DataBase 2010");
  // RowCaption starts with a space and has no space between "Database" and the year, unlike
  // windowTitle.
  EXPECT_EQ(g2010.RowCaption(), " Gamelore-Database 2010");
  EXPECT_STREQ(FindGeneration("Base2012")->tickImage, "Image9");
  EXPECT_STREQ(FindGeneration("Base2023")->yesNoLabel, "Label22");
  EXPECT_FALSE(FindGeneration("Zidu20022")->IsDatabase());
  EXPECT_EQ(FindGeneration("Base2006")->family, RuleFamily::kBasic);
  EXPECT_EQ(FindGeneration("Base2007")->family, RuleFamily::kDated);
  EXPECT_EQ(FindGeneration("Base2024"), nullptr);
}

// The main window run puts the two Zidu generations after Base2008, and the direct run puts them
// right after Base2001. Base2003 comes last in both runs.
TEST(Generations, RunAndProbeOrders) {
  EXPECT_EQ(KeysOf(RunOrder(RunKind::kMainWindow)),
            Concat({{"Base2001"}, Years("Base", 2004, 2008), {"Zidu2002", "Zidu20022"}, Years("Base", 2009, 2023),
                    {"Base2003"}}));
  EXPECT_EQ(KeysOf(RunOrder(RunKind::kDirect)),
            Concat({{"Base2001", "Zidu2002", "Zidu20022"}, Years("Base", 2004, 2023), {"Base2003"}}));
  // 2 + 21 + 1 keys make 24, one for each generation.
  EXPECT_EQ(KeysOf(SplashProbeOrder()),
            Concat({{"Base2001", "Zidu20022"}, Years("Base", 2003, 2023), {"Zidu2002"}}));
}

TEST(Generations, MatchOptionsPerRun) {
  struct Case {
    const char* key;
    TLocateOptions mainTitles, mainIssue, directTitles, directIssue;
  };
  constexpr TLocateOptions X = 0, I = loCaseInsensitive;
  const Case cases[] = {
      {"Base2001", X, X, X, X}, {"Zidu2002", X, X, X, X}, {"Zidu20022", X, X, X, X},
      {"Base2003", X, X, I, I}, {"Base2004", X, X, I, X}, {"Base2005", I, X, I, X},
      {"Base2006", I, X, I, X}, {"Base2007", I, X, I, X}, {"Base2008", I, X, I, I},
      {"Base2015", I, X, I, I}, {"Base2023", I, X, I, I},
  };
  for (const Case& c : cases) {
    const Generation& g = *FindGeneration(c.key);
    MatchOptions m = MatchOptionsFor(g, RunKind::kMainWindow);
    MatchOptions d = MatchOptionsFor(g, RunKind::kDirect);
    EXPECT_EQ(m.titles, c.mainTitles) << c.key;
    EXPECT_EQ(m.issueRecord, c.mainIssue) << c.key;
    EXPECT_EQ(d.titles, c.directTitles) << c.key;
    EXPECT_EQ(d.issueRecord, c.directIssue) << c.key;
  }
}

// Only an int32 Zahl counts. A string or binary Zahl does not, while a Zahl of 0 does, so its
// presence is what matters, not its value.
TEST(Probe, InstalledOnlyWithIntegerZahl) {
  FakeRegistry r;
  const Generation& g = *FindGeneration("Base2005");
  r.Set("Base2005", "Tabelle", std::string("t"));
  r.Set("Base2005", "Pfad", std::string("C:\\P\\x.exe"));
  r.Set("Base2005", "Cheat", std::string("C:\\Data\\"));
  EXPECT_FALSE(Probe(r, g)) << "no Zahl";
  r.Set("Base2005", "Zahl", std::string("1"));
  EXPECT_FALSE(Probe(r, g)) << "Zahl as a string";
  r.Set("Base2005", "Zahl", std::vector<uint8_t>{1, 0, 0, 0});
  EXPECT_FALSE(Probe(r, g)) << "Zahl as binary";
  r.Set("Base2005", "Zahl", int32_t{0});
  auto p = Probe(r, g);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->tabelle, "t");
  EXPECT_EQ(p->pfad, "C:\\P\\x.exe");
  EXPECT_EQ(p->thirdValue, "C:\\Data\\");
  // For Base2005 the folder is the "Cheat" value unchanged.
  EXPECT_EQ(DataFolder(g, *p), "C:\\Data\\");
}

// Probing an empty registry creates the key and records it in created, yet reports the generation
// as not installed. After a Zahl is added, the missing "Cheat" reads as an empty string.
TEST(Probe, MissingStringsReadEmptyAndKeysAreCreated) {
  FakeRegistry r;
  const Generation& g = *FindGeneration("Base2009");
  EXPECT_FALSE(Probe(r, g));
  EXPECT_EQ(r.created, std::vector<std::string>{"SOFTWARE\\gamelore\\Base2009"});
  r.Set("Base2009", "Zahl", int32_t{7});
  auto p = Probe(r, g);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->thirdValue, "");
}

// Both a key that cannot be opened and a key whose open throws give a plain "not installed", and
// no exception leaves Probe.
TEST(Probe, RegistryFailuresMeanNotInstalled) {
  FakeRegistry r;
  r.Set("Base2005", "Zahl", int32_t{1});
  r.Set("Base2006", "Zahl", int32_t{1});
  r.unopenable.insert("SOFTWARE\\gamelore\\Base2005");
  r.throwing.insert("SOFTWARE\\gamelore\\Base2006");
  EXPECT_FALSE(Probe(r, *FindGeneration("Base2005")));
  EXPECT_FALSE(Probe(r, *FindGeneration("Base2006")));
}

TEST(DataFolderTest, ProgramFileNameRemovedIgnoringCase) {
  const Generation& g2013 = *FindGeneration("Base2013");
  ProbeResult p;
  p.thirdValue = "C:\\Games\\GL13\\GAMELORE-DATABASE2013.EXE";
  EXPECT_EQ(DataFolder(g2013, p), "C:\\Games\\GL13\\");
  p.thirdValue = "D:\\gamelore-database2013.exe\\Gamelore-Database2013.exe";
  // Removing both names from "D:\\<name>\\<name>" leaves the two backslashes.
  EXPECT_EQ(DataFolder(g2013, p), "D:\\\\") << "every occurrence";
  p.thirdValue = "C:\\GL\\Gamelore-Database2014.exe";
  EXPECT_EQ(DataFolder(g2013, p), p.thirdValue) << "another year's name stays";
  // Up to 2012 the "Cheat" value is the folder as it stands.
  ProbeResult cheat;
  cheat.thirdValue = "C:\\GL12\\Gamelore-Database2012.exe";
  EXPECT_EQ(DataFolder(*FindGeneration("Base2012"), cheat), cheat.thirdValue);
  // Removing "Xx" from "aXxXa" leaves "aXa".
  EXPECT_EQ(RemoveAllIgnoringCase("aXxXa", "xx"), "aXa");
}

// From 2013 on, thirdValue comes from "Pfad", so the "Cheat" value is ignored.
TEST(Probe, FolderOfNewGenerationsFromPfad) {
  FakeRegistry r;
  r.Set("Base2013", "Pfad", std::string("C:\\GL\\GAMELORE-DATABASE2013.EXE"));
  r.Set("Base2013", "Cheat", std::string("C:\\Elsewhere\\"));
  r.Set("Base2013", "Zahl", int32_t{1});
  const Generation& g = *FindGeneration("Base2013");
  auto p = Probe(r, g);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->thirdValue, "C:\\GL\\GAMELORE-DATABASE2013.EXE");
  EXPECT_EQ(DataFolder(g, *p), "C:\\GL\\");
}

// With nothing installed, all 24 keys are opened in splash probe order, starting Base2001 and then
// Zidu20022. One installed generation, even Zidu2002, is enough to show the direct update button.
TEST(SplashPass, ButtonAndMemo) {
  FakeRegistry none;
  SplashDisplay d = ProbeForSplash(none);
  EXPECT_FALSE(d.directUpdateVisible);
  EXPECT_TRUE(d.notInstalledMemoVisible);
  EXPECT_EQ(none.opened.size(), 24u);
  EXPECT_EQ(none.opened.front(), "SOFTWARE\\gamelore\\Base2001");
  EXPECT_EQ(none.opened[1], "SOFTWARE\\gamelore\\Zidu20022");
  EXPECT_EQ(none.opened.back(), "SOFTWARE\\gamelore\\Zidu2002");

  FakeRegistry onlyZidu;
  onlyZidu.Set("Zidu2002", "Zahl", int32_t{1});
  d = ProbeForSplash(onlyZidu);
  EXPECT_TRUE(d.directUpdateVisible);
  EXPECT_FALSE(d.notInstalledMemoVisible);
  EXPECT_EQ(KeysOf(d.installed), std::vector<std::string>{"Zidu2002"});
}

// The rows are Base2003 through Base2023, 21 in all. Base2023 has a Pfad but no Zahl, so it shows
// "No". Edit3 shows Pfad exactly as stored. Zidu2002 is the second key opened, so this pass probes
// in an order different from its rows.
TEST(MainWindowPass, OnlyBase2022) {
  FakeRegistry r;
  r.Set("Base2022", "Pfad", std::string("C:\\GL22\\Gamelore-Database2022.exe"));
  r.Set("Base2022", "Zahl", int32_t{1});
  r.Set("Base2023", "Pfad", std::string("C:\\GL23\\Gamelore-Database2023.exe"));  // no Zahl
  MainWindowDisplay d = ProbeForMainWindow(r);
  ASSERT_EQ(d.rows.size(), 21u);
  EXPECT_EQ(d.rows.front().generation->key, std::string("Base2003"));
  for (const auto& row : d.rows) {
    const bool is2022 = row.generation->year == 2022;
    EXPECT_EQ(row.installed, is2022) << row.generation->key;
    EXPECT_EQ(row.yesNoCaption, is2022 ? "Yes" : "No") << row.generation->key;
  }
  EXPECT_EQ(d.edit3, "C:\\GL22\\Gamelore-Database2022.exe") << "the raw Pfad";
  EXPECT_EQ(r.opened.size(), 24u);
  EXPECT_EQ(r.opened[1], "SOFTWARE\\gamelore\\Zidu2002");
}

// Edit3 is set by each installed generation in turn, so Base2012's "Cheat" folder wins over
// Base2001's. With nothing installed, edit3 holds no value.
TEST(MainWindowPass, Edit3ShowsTheLastInstalledInPassOrder) {
  FakeRegistry r;
  r.Set("Base2001", "Cheat", std::string("C:\\GL01\\"));
  r.Set("Base2001", "Zahl", int32_t{1});
  r.Set("Base2012", "Cheat", std::string("C:\\GL12\\"));
  r.Set("Base2012", "Pfad", std::string("C:\\GL12\\gl.exe"));
  r.Set("Base2012", "Zahl", int32_t{1});
  MainWindowDisplay d = ProbeForMainWindow(r);
  EXPECT_EQ(d.edit3, "C:\\GL12\\");
  EXPECT_EQ(KeysOf(d.installed), (std::vector<std::string>{"Base2001", "Base2012"}));

  FakeRegistry none;
  EXPECT_FALSE(ProbeForMainWindow(none).edit3) << "Edit3 keeps its text";
}

}  // namespace
}  // namespace gl::app::update::test
