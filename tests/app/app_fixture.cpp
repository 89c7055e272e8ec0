/*
 * Builds the shared set-up of the window tests: sample issue records, closed in-memory tables
 * filled from them, a table factory that hands those tables out by file name, and services whose
 * parts record calls instead of acting. TIssueTables installs its factory when constructed and
 * clears it when destroyed, so it must outlive every window that opens issue tables. The factory
 * reads data_ and failures_ on each call, so a FailOpen given before a table is opened affects
 * that opening. Titles reads a real .mti file, read-only, by walking it from First to Eof.
 */
#include "app/app_fixture.h"

#include <filesystem>

#include "app/issue_tables.h"
#include "mti/mini_table.h"
#include "dataset/errors.h"
#include "platform/settings.h"
#include "support/test_support.h"

namespace gl::test {
namespace {

// Wraps body in a minimal RTF header (ANSI, code page 1252, one Courier New font at size 18), so a
// sample text can be stored as RTF instead of plain text, as one PC cheat sample is.
std::string Rtf(const std::string& body) {
  return "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0 Courier New;}}\\f0\\fs18 " + body + "}";
}

// A table whose opening fails with a fixed message, as an engine's would.
class TFailingTable : public MemoryDataset {
 public:
  TFailingTable(std::vector<TFieldDef> schema, std::string message) : MemoryDataset(std::move(schema)), message_(std::move(message)) {}

 protected:
  // Throwing here makes Open fail with the stored message as an EDatabaseError; the schema still
  // matches an issue table, so the factory can hand this out in place of a filled table.
  void InternalOpen() override { throw EDatabaseError(message_); }

 private:
  std::string message_;
};

// Every issue table has Titel, Text and Date; a console table adds System, the only field that the
// console samples' third value is written to.
std::vector<TFieldDef> Schema(bool console) {
  std::vector<TFieldDef> schema{{"Titel", TFieldType::ftString, 80}, {"Text", TFieldType::ftMemo}, {"Date", TFieldType::ftDateTime}};
  if (console) schema.push_back({"System", TFieldType::ftString, 40});
  return schema;
}

}  // namespace

// Each sample is {title, text, system}; system stays empty for the PC and walkthrough tables
// because only console tables store it.
std::vector<TSampleRecord> SamplePcCheats() {
  return {
      {"Age of Empires IV", "Press Enter during the game and type:\n\n  give me gold   - 1000 gold\n  reveal map     - no fog of war\n", ""},
      {"Doom 3", "Open the console with Ctrl+Alt+~ and type:\n\n  god        - God mode\n  give all   - all weapons\n  noclip     - walk through walls\n", ""},
      {"Half-Life 2", "Start the game with -console, then type:\n\n  sv_cheats 1\n  god\n  impulse 101   - all weapons\n", ""},
      {"HALO: Combat Evolved", "Edit the file init.txt and add the line\n\n  cheat_deathless_player 1\n", ""},
      {"Mr. Robot", "Hidden terminal: type fsociety at the title screen.\n", ""},
      {"Quake 4", Rtf("\\b Codes\\b0\\par god - God mode\\par give all - all items\\par"), ""},
      {"Stardew Valley", "Name your character [770] to get 770 parsnip seeds.\n", ""},
  };
}

std::vector<TSampleRecord> SampleWalkthroughs() {
  return {
      {"Baldur's Gate 3 - Act 1", "The Nautiloid\n=============\n\nFree Shadowheart from the pod first, then head to the helm.\n", ""},
      {"Cyberpunk 2077", "Chapter 1: The Heist\n\nTalk to Jackie, take the elevator to floor 42 ...\n", ""},
      {"Elden Ring", "Limgrave\n\nRest at the Church of Elleh; Margit waits at Stormveil Castle.\n", ""},
  };
}

std::vector<TSampleRecord> SampleConsoleCheats() {
  return {
      {"Burnout 3", "Finish every Grand Prix for the gold car.\n", "Playstation 2"},
      {"Gran Turismo 4", "Win the Sunday Cup for the first prize car.\n", "Playstation 2"},
      {"Halo 3", "Skulls: find the Iron skull in Sierra 117.\n", "Xbox 360"},
      {"Super Mario Odyssey", "Cap Kingdom: 3 moons behind the top hat tower.\n", "Nintendo Switch"},
  };
}

// Date is not set, and the table is returned closed, so the caller must Open it before reading the
// records.
std::unique_ptr<MemoryDataset> MakeIssueTable(const std::vector<TSampleRecord>& records, bool console) {
  auto table = std::make_unique<MemoryDataset>(Schema(console));
  table->Open();
  for (const auto& r : records) {
    table->Append();
    table->FieldByName("Titel").SetAsString(r.title);
    table->FieldByName("Text").SetAsString(r.text);
    if (console) table->FieldByName("System").SetAsString(r.system);
    table->Post();
  }
  table->Close();
  return table;
}

TIssueTables::TIssueTables(std::vector<TSampleRecord> pc, std::vector<TSampleRecord> walks, std::vector<TSampleRecord> console) {
  // The lookup below compares file names exactly, so only a path whose file name is "News.mti"
  // with that capital N gets the PC samples; any other name gets an empty table.
  data_["News.mti"] = std::move(pc);
  data_["walks.mti"] = std::move(walks);
  data_["kons.mti"] = std::move(console);
  // The factory captures this, so it may only be called while the object lives. A name in
  // failures_ wins over data_. Only the file name "kons.mti" gets the console schema. The table
  // gets the requested component name and the full path as its table name.
  app::SetIssueTableFactory([this](const std::string& name, const std::string& path) -> std::unique_ptr<TDataSet> {
    const std::string fileName = std::filesystem::path(path).filename().string();
    bool console = fileName == "kons.mti";
    std::unique_ptr<TDataSet> table;
    if (auto f = failures_.find(fileName); f != failures_.end()) {
      table = std::make_unique<TFailingTable>(Schema(console), f->second);
    } else {
      auto d = data_.find(fileName);
      table = MakeIssueTable(d == data_.end() ? std::vector<TSampleRecord>{} : d->second, console);
    }
    table->SetName(name);
    table->SetTableName(path);
    return table;
  });
}

TIssueTables::TIssueTables() : TIssueTables(SamplePcCheats(), SampleWalkthroughs(), SampleConsoleCheats()) {}

// Setting an empty function undoes the factory installed by the constructor.
TIssueTables::~TIssueTables() { app::SetIssueTableFactory({}); }

std::vector<std::string> Titles(const std::filesystem::path& table) {
  mti::TMiniTable t;
  // Read-only, so checking the titles leaves the file under test as it is.
  t.SetReadOnly(true);
  t.SetTableName(table.string());
  t.Open();
  std::vector<std::string> titles;
  for (t.First(); !t.Eof(); t.Next()) titles.push_back(t.FieldByName("Titel").AsString());
  return titles;
}

TTestServices::TTestServices() {
  // Settings come from the gamelore.ini in the source tree, with an empty user-settings path; the
  // four service pointers refer to members of this object, so services must not outlive it.
  services.settings = platform::LoadSettings(QString::fromStdString((SourceDir() / "src/app/gamelore.ini").string()), QString());
  services.shell = &shell;
  services.mailer = &mailer;
  services.dialogs = &dialogs;
  services.updater = &updater;
}

}  // namespace gl::test
