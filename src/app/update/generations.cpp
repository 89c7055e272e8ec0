/*
 * Holds the fixed table of all 24 generations, in the main window's display order, and derives
 * from it the orders in which runs and probes visit them, each visiting every generation once.
 * Probe reads a generation's registry key, and DataFolder turns the probe's third value into the
 * data folder the driver works in. MatchOptionsFor picks exact or case-insensitive locating per
 * generation and run kind. The two display probes fill what the splash and main windows show from
 * the same probe.
 */
#include "app/update/generations.h"

#include <array>
#include <exception>

namespace gl::app::update {
namespace {

using F = RuleFamily;

// Order of the main window's display pass.
constexpr std::array<Generation, 24> kGenerations{{
    {"Base2001", 2001, F::kBase2001, "", "", "", ""},
    {"Zidu2002", 2002, F::kZidu2002, "", "", "", ""},
    {"Zidu20022", 2002, F::kZidu20022, "", "", "", ""},
    {"Base2003", 2003, F::kBasic, "Gamelore-DataBase 2003 v1.o", "Label33", "Label34", "Image13"},
    {"Base2004", 2004, F::kBasic, "Gamelore-DataBase 2004", "Label37", "Label36", "Image14"},
    {"Base2005", 2005, F::kBasic, "Gamelore-DataBase 2005", "Label39", "Label40", "Image15"},
    {"Base2006", 2006, F::kBasic, "Gamelore-DataBase 2006", "Label42", "Label43", "Image16"},
    {"Base2007", 2007, F::kDated, "Gamelore-DataBase 2007", "Label45", "Label46", "Image18"},
    {"Base2008", 2008, F::kDated, "Gamelore-DataBase 2008", "Label48", "Label49", "Image19"},
    {"Base2009", 2009, F::kDated, "Gamelore-DataBase 2009", "Label51", "Label52", "Image20"},
    {"Base2010", 2010, F::kDated, "Gamelore-DataBase 2010", "Label55", "Label54", "Image21"},
    {"Base2011", 2011, F::kDated, "Gamelore-DataBase 2011", "Label57", "Label58", "Image22"},
    {"Base2012", 2012, F::kDated, "Gamelore-DataBase 2012", "Label7", "Label25", "Image9"},
    {"Base2013", 2013, F::kDated, "Gamelore-DataBase 2013", "Label27", "Label30", "Image10"},
    {"Base2014", 2014, F::kDated, "Gamelore-DataBase 2014", "Label60", "Label61", "Image11"},
    {"Base2015", 2015, F::kDated, "Gamelore-DataBase 2015", "Label63", "Label64", "Image23"},
    {"Base2016", 2016, F::kDated, "Gamelore-DataBase 2016", "Label66", "Label67", "Image24"},
    {"Base2017", 2017, F::kDated, "Gamelore-DataBase 2017", "Label69", "Label70", "Image25"},
    {"Base2018", 2018, F::kDated, "Gamelore-DataBase 2018", "Label72", "Label73", "Image26"},
    {"Base2019", 2019, F::kDated, "Gamelore-DataBase 2019", "Label75", "Label76", "Image27"},
    {"Base2020", 2020, F::kDated, "Gamelore-DataBase 2020", "Label78", "Label79", "Image28"},
    {"Base2021", 2021, F::kDated, "Gamelore-DataBase 2021", "Label17", "Label18", "Image29"},
    {"Base2022", 2022, F::kDated, "Gamelore-DataBase 2022", "Label20", "Label19", "Image30"},
    {"Base2023", 2023, F::kDated, "Gamelore-DataBase 2023", "Label21", "Label22", "Image31"},
}};

// Every key passed here by Keys and AppendYears is one the table holds.
const Generation& Get(const char* key) { return *FindGeneration(key); }

std::vector<const Generation*> Keys(std::initializer_list<const char*> keys) {
  std::vector<const Generation*> out;
  for (const char* k : keys) out.push_back(&Get(k));
  return out;
}

// Both ends are included: 2004 to 2008 adds Base2004 through Base2008, five entries.
void AppendYears(std::vector<const Generation*>& out, int from, int to) {
  for (int y = from; y <= to; ++y) out.push_back(&Get(("Base" + std::to_string(y)).c_str()));
}

// Only ASCII a to z are changed; Windows-1252 letters above 127 keep their case.
char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

std::string Generation::RegistryPath() const { return std::string("SOFTWARE\\gamelore\\") + key; }

std::string Generation::RowCaption() const { return " Gamelore-Database " + std::to_string(year); }

std::span<const Generation> AllGenerations() { return kGenerations; }

const Generation* FindGeneration(const std::string& key) {
  for (const auto& g : kGenerations) {
    if (key == g.key) return &g;
  }
  return nullptr;
}

// Both orders hold 24 entries and end with Base2003. A main-window run places the two Zidu
// generations after Base2008, while a direct run places them right after Base2001.
std::vector<const Generation*> RunOrder(RunKind run) {
  std::vector<const Generation*> out;
  if (run == RunKind::kMainWindow) {
    out = Keys({"Base2001"});
    AppendYears(out, 2004, 2008);
    out.push_back(&Get("Zidu2002"));
    out.push_back(&Get("Zidu20022"));
    AppendYears(out, 2009, 2023);
  } else {
    out = Keys({"Base2001", "Zidu2002", "Zidu20022"});
    AppendYears(out, 2004, 2023);
  }
  out.push_back(&Get("Base2003"));
  return out;
}

// Base2003 is probed in year order here, and Zidu2002 comes last.
std::vector<const Generation*> SplashProbeOrder() {
  auto out = Keys({"Base2001", "Zidu20022"});
  AppendYears(out, 2003, 2023);
  out.push_back(&Get("Zidu2002"));
  return out;
}

// Table-set generations always locate exactly. For 2005 to 2007 the run kind makes no difference,
// and for 2003 and 2004 a main-window run is exact in both fields.
MatchOptions MatchOptionsFor(const Generation& g, RunKind run) {
  constexpr TLocateOptions kExact = 0;
  constexpr TLocateOptions kNoCase = loCaseInsensitive;
  if (!g.IsDatabase()) return {kExact, kExact};
  const bool direct = run == RunKind::kDirect;
  switch (g.year) {
    case 2003: return direct ? MatchOptions{kNoCase, kNoCase} : MatchOptions{kExact, kExact};
    case 2004: return direct ? MatchOptions{kNoCase, kExact} : MatchOptions{kExact, kExact};
    case 2005:
    case 2006:
    case 2007: return {kNoCase, kExact};
    default: return direct ? MatchOptions{kNoCase, kNoCase} : MatchOptions{kNoCase, kExact};
  }
}

// Any exception, a missing key or a missing "Zahl" means not installed. A missing string reads as
// empty. For generations whose folder comes from the program path, the third value repeats "Pfad".
std::optional<ProbeResult> Probe(Registry& registry, const Generation& g) {
  try {
    auto key = registry.OpenOrCreateKey(g.RegistryPath());
    if (!key) return std::nullopt;
    ProbeResult r;
    r.tabelle = key->ReadString("Tabelle").value_or("");
    r.pfad = key->ReadString("Pfad").value_or("");
    r.thirdValue = key->ReadString(g.FolderFromProgramPath() ? "Pfad" : "Cheat").value_or("");
    if (!key->ReadInteger("Zahl")) return std::nullopt;
    return r;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Scans left to right and drops each match without overlapping, so
// "C:\\GL\\GAMELORE-DATABASE2023.EXE" with "Gamelore-Database2023.exe" gives "C:\\GL\\". An empty
// pattern returns the text unchanged.
std::string RemoveAllIgnoringCase(const std::string& text, const std::string& what) {
  if (what.empty()) return text;
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    bool match = i + what.size() <= text.size();
    for (size_t j = 0; match && j < what.size(); ++j) match = UpperAscii(text[i + j]) == UpperAscii(what[j]);
    if (match) {
      i += what.size();
    } else {
      out += text[i++];
    }
  }
  return out;
}

// For Base2023 with "Pfad" set to "D:\\GL\\Gamelore-Database2023.exe", the result is "D:\\GL\\".
// Other generations use "Cheat" as it stands.
std::string DataFolder(const Generation& g, const ProbeResult& probe) {
  if (!g.FolderFromProgramPath()) return probe.thirdValue;
  return RemoveAllIgnoringCase(probe.thirdValue, "Gamelore-Database" + std::to_string(g.year) + ".exe");
}

// The two visibility flags are always opposites: any installed generation shows the direct update,
// and none shows the memo.
SplashDisplay ProbeForSplash(Registry& registry) {
  SplashDisplay d;
  for (const Generation* g : SplashProbeOrder()) {
    if (Probe(registry, *g)) d.installed.push_back(g);
  }
  d.directUpdateVisible = !d.installed.empty();
  d.notInstalledMemoVisible = d.installed.empty();
  return d;
}

// Edit3 ends up holding the third value of the last installed generation in table order. Rows are
// made only for the 21 database generations, installed or not.
MainWindowDisplay ProbeForMainWindow(Registry& registry) {
  MainWindowDisplay d;
  for (const Generation& g : kGenerations) {
    auto probe = Probe(registry, g);
    if (probe) {
      d.edit3 = probe->thirdValue;
      d.installed.push_back(&g);
    }
    if (g.IsDatabase()) d.rows.push_back({&g, probe.has_value(), probe ? "Yes" : "No"});
  }
  return d;
}

}  // namespace gl::app::update
