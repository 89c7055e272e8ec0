// The installed yearly database generations: their list, the registry probe
// that decides whether one is installed, where each keeps its data, and the
// two display passes (splash window and main window) built on the probe.
//
// Each generation registers under "SOFTWARE\gamelore\<key>" of the
// local-machine hive with the values "Tabelle", "Pfad", "Cheat" (strings) and
// "Zahl" (32-bit integer). A generation counts as installed exactly when its
// key can be opened (or created) and "Zahl" reads as an integer.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/update/ports.h"
#include "dataset/dataset.h"

namespace gl::app::update {

// Which transfer rules a generation follows.
enum class RuleFamily {
  kBase2001,   // .mti tables "cheat.mti" and "new.mti"
  kZidu2002,   // .mti tables "cheat.mti", "walk.mti", "konsole.mti"
  kZidu20022,  // as Zidu2002, with more fields
  kBasic,      // "gamelore.edb", 2003-2006: no "AponDate"/"UponDate", no "X.Box 360" rewrite
  kDated,      // "gamelore.edb", 2007-2023
};

enum class RunKind {
  kMainWindow,  // Update button GlyphButton15 of the main window
  kDirect,      // Direct Update button speedbutton2 of the splash window
};

struct Generation {
  const char* key;  // "Base2005": last part of the registry key
  int year;         // 2002 for both Zidu2002 and Zidu20022
  RuleFamily family;
  // Title of the generation's program window (class "TApplication"); empty
  // for the .mti generations, whose programs are ended by process name.
  const char* windowTitle;
  // Row of the main window's "[ Database installed ] " group; empty for the
  // .mti generations, which have none.
  const char* nameLabel;
  const char* yesNoLabel;
  const char* tickImage;

  bool IsDatabase() const { return family == RuleFamily::kBasic || family == RuleFamily::kDated; }
  bool DatedRules() const { return family == RuleFamily::kDated; }
  // 2013-2023 derive the data folder from "Pfad"; the older ones read "Cheat".
  bool FolderFromProgramPath() const { return year >= 2013; }
  std::string RegistryPath() const;
  // " Gamelore-Database 2005": caption of the row's name label.
  std::string RowCaption() const;
};

// All 24 generations, in the order of the main-window display pass:
// Base2001, Zidu2002, Zidu20022, Base2003 ... Base2023.
std::span<const Generation> AllGenerations();
// Nothing when `key` names no generation.
const Generation* FindGeneration(const std::string& key);

// The generations a run handles, in its order. Base2003 is last in both.
std::vector<const Generation*> RunOrder(RunKind run);
// The order of the splash window's probe: Base2001, Zidu20022, Base2003 ...
// Base2023, Zidu2002.
std::vector<const Generation*> SplashProbeOrder();

// Locate options of a generation in a run: one for titles and title/system
// pairs, one for the issue record (database generations only). Always whole
// values, never a prefix.
struct MatchOptions {
  TLocateOptions titles = 0;
  TLocateOptions issueRecord = 0;
};
MatchOptions MatchOptionsFor(const Generation& generation, RunKind run);

// The values a successful probe read.
struct ProbeResult {
  std::string tabelle;
  std::string pfad;
  // "Cheat" for generations up to 2012, "Pfad" again for 2013-2023.
  std::string thirdValue;
};

// Opens the generation's key (creating it when absent), reads "Tabelle",
// "Pfad", the third value and "Zahl". Nothing when the key cannot be opened or
// "Zahl" is not an integer value. Missing strings read as "". Never throws for
// a registry failure.
std::optional<ProbeResult> Probe(Registry& registry, const Generation& generation);

// The generation's data folder, ending in its separator: the "Cheat" value for
// generations up to 2012; for 2013-2023 "Pfad" with every occurrence of
// "Gamelore-Database" + year + ".exe" removed, letter case ignored.
std::string DataFolder(const Generation& generation, const ProbeResult& probe);
// Removes every occurrence of `what` from `text`, scanning left to right and
// comparing ASCII letters without regard to case.
std::string RemoveAllIgnoringCase(const std::string& text, const std::string& what);

// Splash window pass. Only speedbutton2 (Direct Update) and Memo1 ("was not
// installed on your System.") depend on it.
struct SplashDisplay {
  bool directUpdateVisible = false;    // speedbutton2
  bool notInstalledMemoVisible = true; // Memo1
  std::vector<const Generation*> installed;  // in probe order
};
SplashDisplay ProbeForSplash(Registry& registry);

// Main window pass for the group "[ Database installed ] ".
struct MainWindowDisplay {
  struct Row {
    const Generation* generation;
    bool installed;
    // The yes/no label's caption: "Yes" (its design caption, left unchanged)
    // or "No".
    std::string yesNoCaption;
  };
  // Edit3: the third value of the last successful probe (the "Cheat" folder up
  // to 2012, the raw "Pfad" from 2013 on); nothing when no probe succeeded,
  // so Edit3 keeps its text.
  std::optional<std::string> edit3;
  std::vector<Row> rows;                     // Base2003 ... Base2023
  std::vector<const Generation*> installed;  // every installed one, in probe order
};
MainWindowDisplay ProbeForMainWindow(Registry& registry);

}  // namespace gl::app::update
