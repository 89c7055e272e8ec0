// A database container in a fresh temporary folder, with helpers to create
// and fill tables through the components.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "edb/tables/edb_components.h"

namespace gl::edb::test {

// Used both to create the container and to reopen or check it.
inline const char* kTestPassword = "314159265";

// mkdtemp replaces the XXXXXX with a unique name and creates the folder, and a failure throws. The
// destructor removes the whole tree and ignores errors through the error_code overload.
class TempFolder {
 public:
  TempFolder() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "edbcursorXXXXXX").string();
    char* p = ::mkdtemp(tmpl.data());
    if (!p) throw std::runtime_error("mkdtemp failed");
    path_ = p;
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// One database "gamelore" in <folder>/gamelore.edb, and a table "items":
// Titel String(40), Num Integer, Datum DateTime, Text Memo, Id AutoInc.
struct CursorFixture : ::testing::Test {
  TempFolder folder;
  std::unique_ptr<TEdbDatabase> db;

  // Creates the container file that the database name "gamelore" refers to; CreateTable and
  // OpenTable work inside it.
  void SetUp() override {
    db = std::make_unique<TEdbDatabase>("EdbDatabase1");
    db->SetDatabaseName("gamelore");
    db->SetPassword(kTestPassword);
    db->SetDatabaseFileName(ContainerPath());
    db->CreateDatabase();
  }
  // Drops the database and deactivates the session first. Only then can the manager counts reach
  // zero; a nonzero count means a table or database was left open. The open files are closed last.
  void TearDown() override {
    db.reset();
    edbDefaultSession().SetActive(false);
    EXPECT_EQ(edbDataManagerCount(), 0u);
    EXPECT_EQ(edbDatabaseManagerCount(), 0u);
    TPFSManager::Instance().CloseAll();
  }
  std::string ContainerPath() const { return folder.Path() + "/gamelore.edb"; }

  static std::vector<TEdbFieldDef> ItemFields() {
    return {{"Titel", TFieldType::ftString, 40, false},
            {"Num", TFieldType::ftInteger, 0, false},
            {"Datum", TFieldType::ftDateTime, 0, false},
            {"Text", TFieldType::ftMemo, 0, false},
            {"Id", TFieldType::ftAutoInc, 0, false}};
  }
  void CreateTable(const std::string& name, std::vector<TEdbFieldDef> fields = ItemFields(),
                   std::vector<TEdbIndexDefinition> indexes = {}, bool autoIndexes = false) {
    TEdbTable t;
    t.SetDatabaseName("gamelore");
    t.SetTableName(name);
    t.FieldDefs = std::move(fields);
    t.IndexDefinitions = std::move(indexes);
    t.SetAutoIndexes(autoIndexes);
    t.CreateTable();
  }
  std::unique_ptr<TEdbTable> OpenTable(const std::string& name, const std::string& component = {}) {
    auto t = std::make_unique<TEdbTable>(component);
    t->SetDatabaseName("gamelore");
    t->SetTableName(name);
    t->Open();
    return t;
  }
  // An empty text leaves Text unassigned rather than set to an empty string. Id is filled by the
  // AutoInc field on Post.
  static void AppendItem(TEdbTable& t, const std::string& titel, int num, const std::string& text = {}) {
    t.Append();
    t.FieldByName("Titel").SetAsString(titel);
    t.FieldByName("Num").SetAsInteger(num);
    if (!text.empty()) t.FieldByName("Text").SetAsString(text);
    t.Post();
  }
  // Titles in the cursor's order, walking it with First/Next.
  static std::vector<std::string> Titles(TEdbTable& t) {
    std::vector<std::string> out;
    for (t.First(); !t.Eof(); t.Next()) out.push_back(t.FieldByName("Titel").AsString());
    return out;
  }
};

}  // namespace gl::edb::test
