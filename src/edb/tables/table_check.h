// A consistency check of an open .edb table, for tests and for
// `gltool edb check-table`. It flushes a writable table first so that the
// files reflect every change, then reports each problem as one line naming
// what is wrong and where; an empty list means the table is sound.
//
// Checked: the header (version, AutoIncMode, compression, counts); the data
// file's exact length; null bits beyond the last field; NULL in required
// fields; unique record ids not above LastAutoInc; each index a sorted
// permutation of the records; the index file's counter and saved headers;
// the BLOB headers (counts, parts inside the BLOB data file, blocks enough
// for the stored size), every BLOB value read back with its CRC, BLOB null
// bits agreeing with the values, the BLOB data file length, and no block used
// twice (by two values, or by a value and the free list).
#pragma once

#include <string>
#include <vector>

#include "edb/tables/data_manager.h"

namespace gl::edb {

std::vector<std::string> edbCheckTable(TEdbDataManager& dm);

}  // namespace gl::edb
