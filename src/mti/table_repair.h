// Repair of a damaged .mti table: every record that can be read goes into a
// new table of the same structure, whose indexes are built from the records,
// and the new files replace the damaged ones as one journalled commit.
//
// The damaged files are read as outside bytes, trusting nothing:
//  - the data file slot by slot: a record whose own bytes are invalid (a flag
//    byte other than 0 or 1, value bytes behind a null flag, a text without
//    its terminator, a boolean other than 0 or 1, every byte zero) is
//    skipped; a free slot is left out;
//  - every memo chain block by block (offsets, owner, links, field number,
//    lengths, no block in two values): a value that cannot be read is
//    emptied and its record kept;
//  - the indexes not at all; of index 0's page file only the table info page,
//    for the AutoInc and modification counters (taken from the records when
//    it is gone);
//  - the structure file as it is: a header that does not announce the memo
//    file of a table with memo fields gets the flag again.
// The new table is made by the engine's own creation and insert paths (the
// original structure file image, the memo block size of the original), so
// every byte follows the format, and it must pass CheckTable before it is
// used. Records keep their values and AutoInc numbers; record numbers may
// change (free slots are not carried over).
//
// Without an output path the repair holds the table's writer lock from start
// to end (rolling back an interrupted change first, as a writing open does),
// builds the new table in a work folder beside the table (".<file>.repair"),
// copies each damaged file to "<file>.damaged-<stamp>" (unless keepDamaged is
// off), and then writes the new bytes over the table's files through the
// table's rollback journal, as one transaction: a kill or failure before its
// commit leaves the damaged table as it was (the next open rolls the journal
// back). With an output path it writes the repaired table there and changes
// nothing of the original.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace gl::mti {

struct TRepairOptions {
  // Copies of the damaged files stay beside the table.
  bool keepDamaged = true;
  // When not empty: the structure file path of the repaired table, which
  // must not exist (nor its companion files); the original stays as it is.
  std::string out;
  // Names the kept copies: "<file>.damaged-<stamp>".
  std::string stamp = "0";
};

struct TRepairReport {
  std::string table;           // the repaired table's structure file
  int32_t slots = 0;           // slots of the damaged data file
  int32_t kept = 0;            // records of the repaired table
  std::vector<std::string> lost;       // records and values lost, each with its record number and reason
  std::vector<std::string> mended;     // what was set right without losing anything
  std::vector<std::string> keptFiles;  // the copies of the damaged files
  bool Lost() const { return !lost.empty(); }
};

// The repair could not run (no table, locked, unreadable structure file, an
// output that exists, a failed write): nothing of the original changed. The
// message names the file and the problem.
class ERepairError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

TRepairReport RepairTable(const std::string& path, const TRepairOptions& options = {});

}  // namespace gl::mti
