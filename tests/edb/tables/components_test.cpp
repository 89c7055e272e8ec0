// Sessions, databases, database managers and tables, and the program's own
// sequence of opening the installed database.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "cursor_fixture.h"
#include "edb/core/tbl_exception.h"

namespace gl::edb::test {
namespace {

using Components = CursorFixture;

// Runs f and returns the message of any std::exception it throws, or "(no error)" when it returns
// normally, so tests can compare exact error texts.
std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

// The code of the engine error `f` raises, or 0.
int CodeOf(const std::function<void()>& f) {
  // Only ETblException is caught; any other exception goes on up and fails the test.
  try {
    f();
  } catch (const ETblException& e) {
    return e.NativeError();
  }
  return 0;
}

// The components of the program's main window.
struct ProgramForm {
  TEdbDatabase EdbDatabase1{"EdbDatabase1"};
  TEdbTable CTable{"CTable"}, wTable{"wTable"}, kTable{"kTable"}, update{"update"};
  // Sets up the components as the program's form does: one database on the "gamelore" alias in the
  // Default session with the test password. Four tables use that alias with auto indexes off and
  // caching on; only CTable gets the BDE-like filter.
  ProgramForm() {
    EdbDatabase1.SetDatabaseName("gamelore");
    EdbDatabase1.SetInMemory(false);
    EdbDatabase1.SetPassword(kTestPassword);
    EdbDatabase1.SetSessionName("Default");
    struct {
      TEdbTable* t;
      const char* name;
    } tables[] = {{&CTable, "cheat"}, {&wTable, "walk"}, {&kTable, "konsole"}, {&update, "update"}};
    for (auto& [t, name] : tables) {
      t->SetTableName(name);
      t->SetDatabaseName("gamelore");
      t->SetInMemory(false);
      t->SetAutoIndexes(false);
      t->SetCacheEnabled(true);
    }
    CTable.SetBDELikeFilter(true);
  }
  std::vector<TEdbTable*> All() { return {&CTable, &wTable, &kTable, &update}; }
};

// Creates four tables with the same three fields in the fixture's container. It then drops the
// fixture's database and deactivates the default session, so the form's components start with
// nothing open. Opening one table connects the database, and the database stays connected after
// the table closes. With all four open, they share one database manager and four data managers.
TEST_F(Components, TheProgramsSequence) {
  const std::vector<TEdbFieldDef> cheatFields = {{"titel", TFieldType::ftString, 80, false},
                                                 {"text", TFieldType::ftMemo, 0, false},
                                                 {"datum", TFieldType::ftDateTime, 0, false}};
  for (const char* name : {"cheat", "walk", "konsole", "update"}) CreateTable(name, cheatFields);
  db.reset();
  edbDefaultSession().SetActive(false);

  ProgramForm form;
  form.EdbDatabase1.SetDatabaseFileName(ContainerPath());
  form.update.Open();
  EXPECT_TRUE(form.EdbDatabase1.Connected());
  form.update.Close();
  EXPECT_TRUE(form.EdbDatabase1.Connected());  // KeepConnection
  for (TEdbTable* t : form.All()) t->Open();
  EXPECT_EQ(edbDatabaseManagerCount(), 1u);
  EXPECT_EQ(edbDataManagerCount(), 4u);
  for (TEdbTable* t : form.All()) {
    EXPECT_EQ(t->Database(), &form.EdbDatabase1);
    // The shared manager is keyed by the container's file path.
    EXPECT_EQ(form.EdbDatabase1.Manager()->Key(), ContainerPath());
  }
  // The update's pass over one category: locate, then edit or append.
  TEdbTable& c = form.CTable;
  const std::string longText(5000, 'x');
  // The first "Half-Life" is appended, "Doom" is appended, and the second "Half-Life" is found and
  // edited, so two records remain. Each memo is the title plus 5000 'x' bytes.
  for (const char* titel : {"Half-Life", "Doom", "Half-Life"}) {
    if (c.Locate("titel", TVariant(titel), loCaseInsensitive)) {
      c.Edit();
    } else {
      c.Append();
      c.FieldByName("titel").SetAsString(titel);
    }
    c.FieldByName("text").SetAsString(std::string(titel) + longText);
    c.FieldByName("datum").SetAsString("2023-12-01");
    c.Post();
  }
  EXPECT_EQ(c.RecordCount(), 2);
  {
    // A second component on the same table leaves the data-manager count at 4, and sees the posted
    // rows. The locate ignores case and matches a partial key.
    TEdbTable second("second");
    second.SetDatabaseName("gamelore");
    second.SetTableName("cheat");
    second.Open();
    EXPECT_EQ(edbDataManagerCount(), 4u);
    EXPECT_TRUE(second.Locate("titel", TVariant("doom"), loCaseInsensitive | loPartialKey));
    EXPECT_EQ(second.FieldByName("text").AsString(), "Doom" + longText);
  }
  // Closing the tables and the database frees the manager, and CloseAll drops the registry's
  // stores. Reopening CTable therefore reads everything back from the container file.
  for (TEdbTable* t : form.All()) t->Close();
  form.EdbDatabase1.Close();
  EXPECT_EQ(edbDatabaseManagerCount(), 0u);
  TPFSManager::Instance().CloseAll();

  form.CTable.Open();
  ASSERT_EQ(form.CTable.RecordCount(), 2);
  form.CTable.First();
  EXPECT_EQ(form.CTable.FieldByName("titel").AsString(), "Half-Life");
  EXPECT_EQ(form.CTable.FieldByName("datum").AsString(), "2023-12-01");
  EXPECT_EQ(form.CTable.FieldByName("text").AsString(), "Half-Life" + longText);

  // Setting the same file name closes nothing; another one closes the tables.
  form.EdbDatabase1.SetDatabaseFileName(ContainerPath());
  EXPECT_TRUE(form.CTable.Active());
  form.EdbDatabase1.SetDatabaseFileName(folder.Path() + "/other/gamelore.edb");
  EXPECT_FALSE(form.CTable.Active());
  EXPECT_FALSE(form.EdbDatabase1.Connected());
}

// A wrong password fails the open with a fixed message and leaves the database disconnected, the
// table inactive and no manager.
TEST_F(Components, WrongPasswordAndMissingContainer) {
  db.reset();
  ProgramForm form;
  form.EdbDatabase1.SetPassword("999999999");
  form.EdbDatabase1.SetDatabaseFileName(ContainerPath());
  EXPECT_EQ(ErrorOf([&] { form.update.Open(); }), "TEdbDatabase.Open - Invalid password or corrupted database file.");
  EXPECT_FALSE(form.EdbDatabase1.Connected());
  EXPECT_FALSE(form.update.Active());
  EXPECT_EQ(edbDatabaseManagerCount(), 0u);

  // A missing container is created empty; the table then does not exist.
  const std::string fresh = folder.Path() + "/fresh.edb";
  // With the right password and a new file name, the container is created on open, so the error
  // now concerns the missing table. The file exists afterwards.
  form.EdbDatabase1.SetPassword(kTestPassword);
  form.EdbDatabase1.SetDatabaseFileName(fresh);
  EXPECT_EQ(ErrorOf([&] { form.update.Open(); }), "TEdbDataset.OpenTable - table \"update\" does not exist.");
  EXPECT_TRUE(std::filesystem::exists(fresh));
  EXPECT_FALSE(form.update.Active());
  form.EdbDatabase1.Close();
  // It was created with the password.
  form.EdbDatabase1.SetPassword("123123123");
  EXPECT_EQ(ErrorOf([&] { form.EdbDatabase1.Open(); }),
            "TEdbDatabase.Open - Invalid password or corrupted database file.");
  // A container without a password opens with any, and the password is cleared.
  TEdbDatabase plain("plain");
  plain.SetDatabaseName("plain");
  plain.SetDatabaseFileName(folder.Path() + "/plain.edb");
  plain.CreateDatabase();
  plain.SetPassword("555555555");
  plain.Open();
  EXPECT_TRUE(plain.Connected());
  EXPECT_EQ(plain.Password(), "");
  EXPECT_FALSE(plain.Encrypted());
}

// Checks the guards on an open database, an unnamed database and the database file name, together
// with their messages. CreateDatabase in a missing folder names both the file and the folder.
TEST_F(Components, PropertyRulesAndSessionErrors) {
  db->Open();
  EXPECT_NE(ErrorOf([&] { db->SetDatabaseName("x"); }).find("Cannot perform this operation on an open database"),
            std::string::npos);
  EXPECT_NE(ErrorOf([&] { db->SetInMemory(true); }).find("Native error: 01080"), std::string::npos);
  EXPECT_NE(ErrorOf([] { edbFindSession("nope"); }).find("Invalid session name 'nope'"), std::string::npos);
  TEdbDatabase unnamed("unnamed");
  EXPECT_NE(ErrorOf([&] { unnamed.Open(); }).find("Database name missing"), std::string::npos);
  EXPECT_EQ(ErrorOf([&] { unnamed.CreateDatabase(); }), "DatabaseFileName property is blank.");
  EXPECT_EQ(ErrorOf([&] { db->CreateDatabase(); }), "CreateDatabase error. Database is connected.");
  TEdbDatabase elsewhere("elsewhere");
  elsewhere.SetDatabaseFileName(folder.Path() + "/no/such/dir/x.edb");
  EXPECT_EQ(ErrorOf([&] { elsewhere.CreateDatabase(); }),
            "TEdbDatabaseManager.CreateDatabase - Cannot create database file \"" + folder.Path() +
                "/no/such/dir/x.edb\" as the directory \"" + folder.Path() + "/no/such/dir\" does not exist");

  // Session names are compared ignoring case: "MINE" duplicates "Mine", a lookup of "mine" finds
  // s1, and an empty name finds the default session. An active session, or one with
  // AutoSessionName, refuses a new name. Turning auto naming on gives s2 the name Session2_1.
  TEdbSession s1("Session1"), s2("Session2");
  s1.SetSessionName("Mine");
  EXPECT_NE(ErrorOf([&] { s2.SetSessionName("MINE"); }).find("Duplicate session name 'MINE'"), std::string::npos);
  EXPECT_EQ(&edbFindSession("mine"), &s1);
  EXPECT_EQ(&edbFindSession(""), &edbDefaultSession());
  EXPECT_EQ(edbDefaultSession().SessionName(), "Default");
  s1.SetActive(true);
  EXPECT_NE(ErrorOf([&] { s1.SetSessionName("x"); }).find("active session"), std::string::npos);
  s2.SetAutoSessionName(true);
  EXPECT_EQ(s2.SessionName(), "Session2_1");
  EXPECT_NE(ErrorOf([&] { s2.SetSessionName("x"); }).find("AutoSessionName"), std::string::npos);
  // A session made without a name cannot be activated.
  TEdbSession s3;
  EXPECT_NE(ErrorOf([&] { s3.SetActive(true); }).find("Session name missing"), std::string::npos);

  // A table opened through its own container file name gets a temporary
  // database of the session.
  CreateTable("items");
  db->Close();
  // This table has no database name, only the container's file name and an empty password.
  TEdbTable direct;
  direct.SetDatabaseFileName(ContainerPath());
  direct.SetTableName("items");
  direct.SetPassword("");
  EXPECT_TRUE(direct.DatabaseName().empty());
  db->Open();  // the password comes from the named database of the same file
  direct.Open();
  // The table gets a temporary database of the session that shares the named database's manager.
  // After closing, CurrentVersion still reports the version text, which ends with a space.
  EXPECT_TRUE(direct.Database()->Temporary());
  EXPECT_EQ(direct.Database()->Manager(), db->Manager());
  EXPECT_TRUE(direct.Exists());
  direct.Close();
  EXPECT_EQ(direct.CurrentVersion(), "6.40 ");
}

// An owner holds any number of sessions, or a single one with AutoSessionName
// on; sessions without an owner are never checked.
TEST_F(Components, SessionOwnersAndAutoSessionName) {
  const int formA = 0, formB = 0;  // owners are opaque addresses
  const struct {
    const char* what;
    const void* firstOwner;
    bool firstAuto;
    const void* secondOwner;
    int addError;   // adding the second session
    int autoError;  // then enabling AutoSessionName on it
  } cases[] = {
      {"owner holds an auto-named session", &formA, true, &formA, 1079, 0},
      {"owner already holds a session", &formA, false, &formA, 0, 1078},
      {"other owner, auto-named", &formA, true, &formB, 0, 0},
      {"other owner", &formA, false, &formB, 0, 0},
      {"second without owner", &formA, true, nullptr, 0, 0},
      {"first without owner, auto-named", nullptr, true, &formA, 0, 0},
      {"first without owner", nullptr, false, &formA, 0, 0},
      {"neither has an owner", nullptr, false, nullptr, 0, 0},
  };
  // For each case, the second session is created and then switched to auto naming; CodeOf gives
  // the native error or 0. A refused creation leaves `second` empty and ends the case. In this
  // table, errors occur only when both sessions share an owner: 1079 when adding beside an
  // auto-named session, and 1078 when enabling auto naming beside another session.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TEdbSession first("First", c.firstOwner);
    if (c.firstAuto) first.SetAutoSessionName(true);
    std::unique_ptr<TEdbSession> second;
    EXPECT_EQ(CodeOf([&] { second = std::make_unique<TEdbSession>("Second", c.secondOwner); }), c.addError);
    if (!second) continue;
    EXPECT_EQ(second->Owner(), c.secondOwner);
    EXPECT_EQ(CodeOf([&] { second->SetAutoSessionName(true); }), c.autoError);
    // A refused switch leaves the session as it was.
    EXPECT_EQ(second->AutoSessionName(), c.autoError == 0);
    // These sessions have no session name until auto naming gives them one, so a refused switch
    // leaves the name empty.
    EXPECT_EQ(second->SessionName().empty(), c.autoError != 0);
  }

  // The refused session names the auto-named one and never joins the list;
  // once that one's name is manual again, the owner takes more sessions.
  TEdbSession owned("Owned", &formA);
  owned.SetAutoSessionName(true);
  const size_t count = edbSessions().size();
  // The message starts with the refused component's name and names the auto-named session by its
  // generated name.
  EXPECT_EQ(ErrorOf([&] { TEdbSession extra("Extra", &formA); }),
            "Extra: Cannot add a session to the form or data-module while session '" + owned.SessionName() +
                "' has AutoSessionName enabled - Native error: 01079");
  EXPECT_EQ(edbSessions().size(), count);
  owned.SetAutoSessionName(false);
  TEdbSession extra("Extra", &formA);
  EXPECT_EQ(edbSessions().size(), count + 1);
}

// Gives its answers in order and counts each request. It declines once the list is used up, which
// cancels the open, and it checks that every request names the "secret" table.
class TwoPasswords : public TEdbPasswordProvider {
 public:
  std::vector<std::string> answers;
  int asked = 0;
  bool AskTablePassword(const std::string& table, std::string& password) override {
    EXPECT_EQ(table, "secret");
    if (asked >= static_cast<int>(answers.size())) return false;
    password = answers[static_cast<size_t>(asked++)];
    return true;
  }
};

// The block creates and fills an encrypted table with its own password, then destroys the
// component, so the second component starts without a password and must ask. With one wrong answer
// and then a decline, the open fails after one request. With a wrong answer and then the right
// one, it opens after two.
TEST_F(Components, TablePasswordIsAskedUntilAcceptedOrCancelled) {
  {
    TEdbTable t;
    t.SetDatabaseName("gamelore");
    t.SetTableName("secret");
    t.FieldDefs = {{"Name", TFieldType::ftString, 20, false}};
    t.SetEncrypted(true);
    t.SetPassword("tablepw");
    t.CreateTable();
    t.Open();
    t.Append();
    t.FieldByName("Name").SetAsString("x");
    t.Post();
  }
  TEdbTable t;
  t.SetDatabaseName("gamelore");
  t.SetTableName("secret");
  TwoPasswords provider;
  t.SetPasswordProvider(&provider);
  provider.answers = {"wrong"};
  EXPECT_EQ(ErrorOf([&] { t.Open(); }), "TEdbDataset.OpenTable - invalid password.");
  EXPECT_EQ(provider.asked, 1);
  provider.asked = 0;
  provider.answers = {"wrong", "tablepw"};
  t.Open();
  EXPECT_EQ(provider.asked, 2);
  EXPECT_EQ(t.RecordCount(), 1);
  EXPECT_TRUE(t.Encrypted());
}

// Table names become file names: one that could leave the database's folder
// (or the temporary folder, or the container's root) is refused by every
// component, and creating never overwrites files that are there.
TEST_F(Components, TableNamesStayInsideTheirStore) {
  namespace fs = std::filesystem;
  const fs::path dbDir = fs::path(folder.Path()) / "db", outside = fs::path(folder.Path()) / "outside";
  fs::create_directories(dbDir);
  fs::create_directories(outside);
  for (const char* f : {"victim.dat", "victim.idx"}) std::ofstream(outside / f) << "not a table";
  const std::string dirName = dbDir.string() + "/";
  TEdbDatabase dir("dir");
  dir.SetDatabaseName(dirName);

  // Names with either path separator, ".." anywhere (also inside "a..b"), an embedded NUL, a
  // newline, DEL, or the empty name. Each is tried against both the folder database and the
  // container alias.
  const std::string bad[] = {"../outside/victim", "..\\outside\\victim", "sub/t", "sub\\t", "..", "a..b",
                             std::string("t\0x", 3), "t\nx", "t\x7F", ""};
  for (const std::string& name : bad) {
    for (const std::string& database : {dirName, std::string("gamelore")}) {
      TEdbTable t;
      t.SetDatabaseName(database);
      t.SetTableName(name);
      t.FieldDefs = {{"N", TFieldType::ftInteger, 0, false}};
      // An empty name is reported on Open as a missing table, while CreateTable and Exists report
      // every name in the list as invalid.
      const std::string refused = name.empty() ? "does not exist" : "invalid table name";
      EXPECT_NE(ErrorOf([&] { t.CreateTable(); }).find("invalid table name"), std::string::npos) << name;
      EXPECT_NE(ErrorOf([&] { t.Exists(); }).find("invalid table name"), std::string::npos) << name;
      EXPECT_NE(ErrorOf([&] { t.Open(); }).find(refused), std::string::npos) << name;
      t.Info().Temporary = true;  // files in the temporary folder
      EXPECT_NE(ErrorOf([&] { t.Open(); }).find(refused), std::string::npos) << name;
      EXPECT_FALSE(t.Active());
    }
  }
  EXPECT_EQ(ErrorOf([&] {
              TEdbTable t;
              t.SetDatabaseName(dirName);
              t.SetTableName("../outside/victim");
              t.CreateTable();
            }),
            "TEdbTable.CreateTable - invalid table name \"../outside/victim\": a table name must not be empty nor "
            "hold \"/\", \"\\\", \"..\" or control characters.");
  // The files outside keep their text and the database folder stays empty, so none of the refused
  // calls wrote anything.
  for (const char* f : {"victim.dat", "victim.idx"}) {
    std::ifstream in(outside / f);
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "not a table") << f;
  }
  EXPECT_TRUE(fs::is_empty(dbDir));

  // Creating over an existing table, or over another program's file that
  // carries one of the new table's names, is refused.
  TEdbTable plain;
  plain.SetDatabaseName(dirName);
  plain.SetTableName("plain");
  plain.FieldDefs = {{"N", TFieldType::ftInteger, 0, false}};
  plain.CreateTable();
  plain.Open();
  plain.Append();
  plain.FieldByName("N").SetAsInteger(7);
  plain.Post();
  plain.Close();
  ASSERT_TRUE(plain.Exists());
  // CreateTable on an existing table is refused, and the table's one record survives.
  EXPECT_NE(ErrorOf([&] { plain.CreateTable(); }).find("plain.dat exists already"), std::string::npos);
  plain.Open();
  EXPECT_EQ(plain.RecordCount(), 1);
  plain.Close();
  // A lone .idx file from another program blocks creation. Exists is false because there is no
  // .dat, yet CreateTable refuses, writes no .dat and leaves the 14-byte file as it was.
  std::ofstream(dbDir / "notes.idx") << "someone else's";
  TEdbTable notes;
  notes.SetDatabaseName(dirName);
  notes.SetTableName("notes");
  notes.FieldDefs = {{"N", TFieldType::ftInteger, 0, false}};
  EXPECT_FALSE(notes.Exists());
  EXPECT_NE(ErrorOf([&] { notes.CreateTable(); }).find("notes.idx exists already"), std::string::npos);
  EXPECT_FALSE(fs::exists(dbDir / "notes.dat"));
  EXPECT_EQ(fs::file_size(dbDir / "notes.idx"), 14u);
}

}  // namespace
}  // namespace gl::edb::test

namespace gl::edb::test {
namespace {

TEST_F(Components, DirectoryAndInMemoryTables) {
  // A database name with a path separator is a folder of plain table files.
  TEdbDatabase dir("dir");
  dir.SetDatabaseName(folder.Path() + "/");
  TEdbTable t;
  t.SetDatabaseName(folder.Path() + "/");
  t.SetTableName("plain");
  t.FieldDefs = {{"N", TFieldType::ftInteger, 0, false}};
  t.CreateTable();
  EXPECT_TRUE(std::filesystem::exists(folder.Path() + "/plain.dat"));
  t.Open();
  t.Append();
  t.FieldByName("N").SetAsInteger(1);
  t.Post();
  t.Close();
  dir.Close();
  // A folder database whose folder is missing fails at Open, with the folder's path in the
  // message.
  TEdbDatabase missing("missing");
  missing.SetDatabaseName(folder.Path() + "/nowhere/");
  EXPECT_EQ(ErrorOf([&] { missing.Open(); }),
            "TEdbDatabase.Open - Directory \"" + folder.Path() + "/nowhere/\" doesn't exist.");

  // A table opened in memory is copied from the container and changed there only.
  CreateTable("items");
  {
    auto disk = OpenTable("items");
    AppendItem(*disk, "on disk", 1, "memo");
  }
  {
    // The in-memory copy starts with the disk record and then gets a second record. Once this
    // component is destroyed, the disk table still holds only one.
    TEdbTable mem;
    mem.SetDatabaseName("gamelore");
    mem.SetTableName("items");
    mem.SetInMemory(true);
    mem.Open();
    ASSERT_EQ(mem.RecordCount(), 1);
    EXPECT_EQ(mem.FieldByName("Text").AsString(), "memo");
    AppendItem(mem, "in memory", 2);
    EXPECT_EQ(mem.RecordCount(), 2);
  }
  auto disk = OpenTable("items");
  EXPECT_EQ(disk->RecordCount(), 1);
}

}  // namespace
}  // namespace gl::edb::test
