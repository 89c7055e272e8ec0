// Helpers of the .mti tests: small schemas and a table opened on them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "mti/mini_table.h"
#include "mti/table_create.h"
#include "support/test_support.h"

namespace gl::mti::test {

// Titel S 41 (index 0, case-insensitive at level 40), Nr I, Text M, Datum D.
inline TTableSchema NewsSchema(int level) {
  TTableSchema s;
  s.level = level;
  s.memoBlockSize = 64;
  s.fields = {{"Titel", 'S', 41}, {"Nr", 'I'}, {"Text", 'M'}, {"Datum", 'D'}};
  s.indexes = {{"TITEL", {"Titel"}, true, false, level >= 40}};
  if (level >= 40) s.indexes.push_back({"NR", {"Nr"}, false, true, false});
  return s;
}

inline std::unique_ptr<TMiniTable> OpenTable(const std::string& path, bool readOnly = false) {
  auto t = std::make_unique<TMiniTable>();
  t->SetTableName(path);
  t->SetReadOnly(readOnly);
  t->Open();
  return t;
}

// The rows of a News table as "Titel|Nr|Text", in the order of its index.
inline std::vector<std::string> RowsOf(TMiniTable& t) {
  std::vector<std::string> out;
  for (t.First(); !t.Eof(); t.Next())
    out.push_back(t.FieldByName("Titel").AsString() + "|" + t.FieldByName("Nr").AsString() + "|" +
                  t.FieldByName("Text").AsString());
  return out;
}
inline std::vector<std::string> Rows(const std::string& path, bool readOnly = true) {
  return RowsOf(*OpenTable(path, readOnly));
}

inline void AppendRow(TMiniTable& t, const std::string& titel, int nr, const std::string& text = "") {
  t.Append();
  t.FieldByName("Titel").SetAsString(titel);
  t.FieldByName("Nr").SetAsInteger(nr);
  if (!text.empty()) t.FieldByName("Text").SetAsString(text);
  t.Post();
}

}  // namespace gl::mti::test
