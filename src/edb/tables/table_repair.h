// Repair of a damaged .edb table, in a container or in a folder database:
// every record that can be read goes into a new table of the same structure,
// whose indexes are built from the records, and the new table takes the
// damaged one's place as one commit of the rollback journal.
//
// The damaged files are read as outside bytes, through the store, in pieces:
// a piece the store cannot read (a container page whose checksum fails, a
// damaged page map) is marked unreadable and the reading goes on after it.
//  - The data file's header and field headers must be readable: without them
//    nothing can be rebuilt.
//  - Records one by one: a record with unreadable bytes, every byte zero, a
//    checksum that fails (encrypted tables), null bits set past the last
//    field, a text without its terminator, a required field that is null or
//    an id that an earlier record has is skipped.
//  - BLOB values one by one from the BLOB header file: a value whose parts
//    lie outside the BLOB data file, overlap another value's, cannot be read,
//    or whose CRC fails is emptied and its record kept. A BLOB header file
//    that cannot be read empties every value.
//  - The index file for its index definitions only; when they cannot be
//    read, the table gets the default index on its id column, and the loss
//    of its own indexes is reported. No record is ever lost to an index.
// The new table is made by the engine: TEdbDataManager::CreateTableLike with
// the damaged table's header, fields and index definitions, then every
// record through edbInsertRecord and WriteBLOBValue (records keep their ids
// and values, BLOB values are stored again), and it must pass
// edbCheckTable before it is used.
//
// In a container the new table is built under a work name in the same
// container, and in the same batch of the container's journal the damaged
// files are renamed to "<file>.damaged-<stamp>" (or deleted, without
// keepDamaged) and the new ones take their names: a kill or failure before
// the batch commits leaves the container as it was. In a folder database the
// new table is built in a work folder beside the table's files, the damaged
// files are copied to "<file>.damaged-<stamp>", and the new bytes are written
// over the table's files in one batch of the table's journal. With outFolder
// the repaired table goes into that folder (a folder database) and nothing
// of the original changes.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "edb/stores/plain_fs.h"

namespace gl::edb {

struct TEdbRepairOptions {
  std::string password;  // the table's own password (encrypted tables)
  bool keepDamaged = true;
  std::string stamp = "0";  // names the kept files: "<file>.damaged-<stamp>"
  // When not empty: the folder (made when missing) that receives the
  // repaired table; the original stays as it is.
  std::string outFolder;
};

struct TEdbRepairReport {
  int32_t kept = 0;                    // records of the repaired table
  std::vector<std::string> lost;       // records, values and definitions lost, each with its reason
  std::vector<std::string> mended;     // set right without losing anything
  std::vector<std::string> keptFiles;  // the damaged files, kept
  bool Lost() const { return !lost.empty(); }
};

// The repair could not run (no such table, an encrypted table without its
// password or with a wrong one, an unreadable table header, an output that
// exists, a failed write); nothing of the original changed.
class EEdbRepairError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// `store` is the database's store: a container (TCFSPlainFileSystem) or a
// folder (TDiskPlainFileSystem), open for writing unless outFolder is set.
TEdbRepairReport edbRepairTable(TAbstractPlainFileSystem& store, const std::string& table,
                                const TEdbRepairOptions& options = {});

}  // namespace gl::edb
