/*
 * Builds the three sample issue tables on disk. For each one, the schema JSON under the source
 * tree's data/issue folder is read and a table is created from it. Every record is then appended
 * with its title and text, plus its system where the schema has that field.
 */
#include "support/mti_issue.h"

#include <fstream>
#include <sstream>
#include <tuple>

#include "mti/mini_table.h"
#include "mti/table_create.h"
#include "support/test_support.h"

namespace gl::test {

void WriteMtiIssue(const std::string& folder, const std::vector<TSampleRecord>& pc,
                   const std::vector<TSampleRecord>& walks, const std::vector<TSampleRecord>& console) {
  // File name, schema name and records of each table; the schema is read from the file named after
  // the schema name plus ".schema.json".
  const std::tuple<const char*, const char*, const std::vector<TSampleRecord>*> tables[] = {
      {"News.mti", "news", &pc}, {"walks.mti", "walks", &walks}, {"kons.mti", "kons", &console}};
  for (const auto& [file, schemaName, records] : tables) {
    std::ifstream in(SourceDir() / "data" / "issue" / (std::string(schemaName) + ".schema.json"));
    std::stringstream json;
    json << in.rdbuf();
    const std::string path = folder + "/" + file;
    mti::CreateTable(path, mti::ParseSchemaJson(json.str()));
    mti::TMiniTable table;
    table.SetTableName(path);
    table.Open();
    for (const auto& r : *records) {
      table.Append();
      table.FieldByName("Titel").SetAsString(r.title);
      table.FieldByName("Text").SetAsString(r.text);
      // FindField rather than FieldByName, so a table whose schema has no System field simply
      // skips the value.
      if (TField* system = table.FindField("System")) system->SetAsString(r.system);
      table.Post();
    }
    table.Close();
  }
}

}  // namespace gl::test
