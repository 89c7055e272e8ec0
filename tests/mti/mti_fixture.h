// Helpers of the .mti tests: small schemas and a table opened on them.
#pragma once

#include <memory>
#include <string>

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

inline void AppendRow(TMiniTable& t, const std::string& titel, int nr, const std::string& text = "") {
  t.Append();
  t.FieldByName("Titel").SetAsString(titel);
  t.FieldByName("Nr").SetAsInteger(nr);
  if (!text.empty()) t.FieldByName("Text").SetAsString(text);
  t.Post();
}

}  // namespace gl::mti::test
