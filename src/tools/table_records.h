// The record work of gltool's table commands on an open cursor of either
// engine: record files converted for a table's fields, appended, and the
// records a filter selects counted, changed or deleted. The caller opens the
// table and runs a change inside one batch of the journal.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "dataset/dataset.h"
#include "tools/record_files.h"

namespace gl::tool {

// Values that do not fit the table; the message names where they come from
// (file, record and field, or the --set option).
class EValueError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The values of one record ready to store: field position (0-based) and
// value.
using TRecordValues = std::vector<std::pair<size_t, TVariant>>;

// The records of `rows` (read from `source`) converted for the fields of
// `table`, checked in the file's order: every field must exist and its
// value fit, and a required field without a default needs a value. Values of AutoInc fields
// are left out, since the engine numbers new records itself; a line on
// standard error says so. Raises EValueError.
std::vector<TRecordValues> ValuesForTable(TDataSet& table, const std::vector<TImportRow>& rows,
                                          const std::string& source);

// The "FIELD=VALUE" assignments of --set (UTF-8; an empty VALUE is null)
// converted for the fields of `table`. Raises EValueError.
TRecordValues AssignedValues(TDataSet& table, const std::vector<std::string>& assignments);
// Whether `assignment` has the form FIELD=VALUE (checked before any file is
// opened).
bool IsAssignment(const std::string& assignment);

// Appends the records, with progress on a terminal. An engine error names
// the record (1-based) of `source`.
void AppendRecords(TDataSet& table, const std::vector<TRecordValues>& records, const std::string& source);

// The records of `table` that pass its filter, in its current order; the
// filter is then switched off so that they stay reachable while they
// change.
std::vector<TBookmark> SelectRecords(TDataSet& table);
// Stores `values` in each selected record / deletes each selected record.
// An engine error names the record's position among the selected ones.
void EditRecords(TDataSet& table, const std::vector<TBookmark>& records, const TRecordValues& values);
void DeleteRecords(TDataSet& table, const std::vector<TBookmark>& records);

}  // namespace gl::tool
