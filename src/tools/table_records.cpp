/*
 * Turns imported rows and --set assignments into field values indexed by position, then applies
 * them to a table. AppendRecords adds one record per entry. SelectRecords first collects bookmarks
 * of the filtered records, so that EditRecords and DeleteRecords can revisit them after the filter
 * is switched off. A failing step cancels any open insert or edit and rethrows with the record's
 * number, and progress is stepped per record.
 */
#include "tools/table_records.h"

#include <cstdio>
#include <set>

#include "dataset/cp1252.h"
#include "tools/field_values.h"
#include "tools/progress.h"

namespace gl::tool {
namespace {

// Names arrive in UTF-8 but the table holds Windows-1252. A name with no Windows-1252 form cannot
// match any field and gives null.
TField* FieldNamed(TDataSet& table, const std::string& utf8) {
  auto name = Utf8ToCp1252(utf8);
  return name ? table.FindField(*name) : nullptr;
}

// Runs `work` for each selected record, naming the record when it fails.
template <class Work>
void ForEachSelected(TDataSet& table, const std::vector<TBookmark>& records, const char* what, Work&& work) {
  TProgress progress(what, records.size());
  for (size_t i = 0; i < records.size(); ++i) {
    try {
      table.GotoBookmark(records[i]);
      work();
    } catch (const std::exception& e) {
      // An edit left open by a failed Edit or Post is cancelled before the error goes up, with the
      // record's place among the selection.
      if (table.State() == TDataSetState::dsEdit) table.Cancel();
      throw std::runtime_error("selected record " + std::to_string(i + 1) + " of " + std::to_string(records.size()) +
                               ": " + e.what());
    }
    progress.Step(i + 1);
  }
  progress.Say("committing");
}

}  // namespace

std::vector<TRecordValues> ValuesForTable(TDataSet& table, const std::vector<TImportRow>& rows,
                                          const std::string& source) {
  std::vector<TRecordValues> records;
  std::set<std::string> numbered;  // AutoInc fields whose values were left out
  for (size_t r = 0; r < rows.size(); ++r) {
    const std::string where = source + ": record " + std::to_string(r + 1);
    TRecordValues record;
    // given records, by field position, which fields received a non-null value; the required-field
    // check below uses it.
    std::vector<bool> given(static_cast<size_t>(table.FieldCount()), false);
    for (const auto& [name, v] : rows[r]) {
      TField* f = FieldNamed(table, name);
      const std::string at = where + ", field \"" + name + "\": ";
      if (!f) throw EValueError(at + "no such field in the table");
      // AutoInc fields are never set from the file. A non-null value is only noted, and the set
      // makes sure each such field is warned about once, after all rows.
      if (f->DataType() == TFieldType::ftAutoInc) {
        if (!v.is_null()) numbered.insert(name);
        continue;
      }
      TVariant value;
      std::string error;
      if (!ValueForField(*f, v, value, error)) throw EValueError(at + error);
      // FieldNo is 1-based, while positions here are 0-based, matching the index into Fields()
      // used when the values are applied.
      const size_t position = static_cast<size_t>(f->FieldNo() - 1);
      given[position] = !value.IsNull();
      record.emplace_back(position, std::move(value));
    }
    for (const auto& f : table.Fields()) {
      // A field with a default gets it from the table.
      const bool missing = !given[static_cast<size_t>(f->FieldNo() - 1)];
      // A required field fails only when it is writable, has no default expression and got no
      // non-null value; a null given explicitly counts as missing.
      if (f->Required() && !f->ReadOnly() && f->DefaultExpression().empty() && missing)
        throw EValueError(where + ", field \"" + Cp1252ToUtf8(f->FieldName()) + "\": a value is required");
    }
    records.push_back(std::move(record));
  }
  for (const auto& name : numbered)
    std::fprintf(stderr, "%s: the values of AutoInc field \"%s\" are not used; the table numbers new records itself\n",
                 source.c_str(), name.c_str());
  return records;
}

bool IsAssignment(const std::string& assignment) {
  const size_t eq = assignment.find('=');
  // eq > 0 rejects an assignment with an empty name, such as "=x".
  return eq != std::string::npos && eq > 0;
}

TRecordValues AssignedValues(TDataSet& table, const std::vector<std::string>& assignments) {
  TRecordValues values;
  for (const auto& a : assignments) {
    const size_t eq = a.find('=');
    // Only the first = splits, so "Notes=a=b" sets Notes to "a=b".
    const std::string name = a.substr(0, eq), text = a.substr(eq + 1);
    const std::string at = "--set " + name + ": ";
    TField* f = FieldNamed(table, name);
    if (!f) throw EValueError(at + "no such field in the table");
    TVariant value;
    std::string error;
    // Empty text after = stands for null, so "Notes=" clears the field; for a required field it is
    // refused just below.
    if (!ValueForField(*f, text.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(text), value, error))
      throw EValueError(at + error);
    if (value.IsNull() && f->Required()) throw EValueError(at + "a value is required");
    values.emplace_back(static_cast<size_t>(f->FieldNo() - 1), std::move(value));
  }
  return values;
}

void AppendRecords(TDataSet& table, const std::vector<TRecordValues>& records, const std::string& source) {
  TProgress progress("imported", records.size());
  for (size_t r = 0; r < records.size(); ++r) {
    try {
      table.Append();
      for (const auto& [f, v] : records[r]) table.Fields()[f]->SetValue(v);
      table.Post();
    } catch (const std::exception& e) {
      // A failed Append or Post leaves an insert open, which is cancelled before the error goes up
      // with the record's number.
      if (table.State() == TDataSetState::dsInsert) table.Cancel();
      throw std::runtime_error(source + ": record " + std::to_string(r + 1) + ": " + e.what());
    }
    progress.Step(r + 1);
  }
  progress.Say("committing");
}

std::vector<TBookmark> SelectRecords(TDataSet& table) {
  std::vector<TBookmark> records;
  // Bookmarks are taken while the filter is still on; then the filter is switched off before the
  // records are visited by bookmark.
  for (table.First(); !table.Eof(); table.Next()) records.push_back(table.GetBookmark());
  table.SetFiltered(false);
  return records;
}

void EditRecords(TDataSet& table, const std::vector<TBookmark>& records, const TRecordValues& values) {
  ForEachSelected(table, records, "updated", [&] {
    table.Edit();
    for (const auto& [f, v] : values) table.Fields()[f]->SetValue(v);
    table.Post();
  });
}

void DeleteRecords(TDataSet& table, const std::vector<TBookmark>& records) {
  ForEachSelected(table, records, "deleted", [&] { table.Delete(); });
}

}  // namespace gl::tool
