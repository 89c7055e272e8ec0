// The names of a unit's files as the engines give them, derived from the
// name of the unit's journal. Recovery acts only on files so named in the
// journal's folder, whatever else a journal names.
//
//   journal                 files of the unit
//   "c.edb-journal"         "c.edb" and its parts "c.edb1", "c.edb2", ...
//   "t.mti-journal"         "t.mti" and "t.MTD", "t.blb", the index files
//                           "t.ma1", "t.ma2", "t.mb1", ... (any case)
//   "items-journal"         a folder database's table "Items": "Items.dat",
//                           ".idx", ".bif", ".bdf" (the journal names the
//                           table in lower case)
#pragma once

#include <string>

namespace gl::journal {

// "<unit>-journal", one path component, not a super-journal.
bool IsJournalName(const std::string& name);
bool IsUnitFileName(const std::string& journalName, const std::string& fileName);

}  // namespace gl::journal
