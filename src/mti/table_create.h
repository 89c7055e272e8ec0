// Creation of a new, empty .mti table from a schema, and the JSON schema
// format of the tools:
//   {"level": 40, "memoBlockSize": 512,
//    "fields": [{"name": "Titel", "type": "S", "size": 81, "default": "",
//                "min": "", "max": "", "required": false}, ...],
//    "indexes": [{"name": "TITEL", "fields": ["Titel"], "primary": true,
//                 "descending": false, "caseInsensitive": true}, ...]}
// "size" is the stored size ("S" including the terminator; other types take
// their natural size when it is left out); index 0 is the primary index.
// Text in the JSON is UTF-8 and is stored as Windows-1252.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "mti/structure_file.h"

namespace gl::mti {

struct TSchemaField {
  std::string name;  // Windows-1252
  char type = 'S';
  int32_t size = 0;  // 0: the natural size of the type
  std::string defaultText, minText, maxText;
  bool required = false;
};

struct TSchemaIndex {
  std::string name;
  std::vector<std::string> fields;
  bool primary = false, descending = false, caseInsensitive = false;
};

struct TTableSchema {
  int level = 40;
  int32_t memoBlockSize = 512;
  std::vector<TSchemaField> fields;
  std::vector<TSchemaIndex> indexes;
};

class ESchemaError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Raises ESchemaError naming the problem.
TTableSchema ParseSchemaJson(const std::string& utf8Json);
// The schema of an existing table's structure in the JSON format above;
// `memoBlockSize` is that of its memo file (left out without memo fields).
// Fields keep their order; their offsets follow from it on creation.
std::string SchemaJsonOf(const TMtiStructure& structure, int32_t memoBlockSize);
// The structure of the schema: flag bytes first, then the values in column
// order; the record holds at least the 8 bytes of a free slot.
TMtiStructure StructureOfSchema(const TTableSchema& schema);
// Writes the structure file, an empty data file, the memo file header when
// there are memo fields, and empty index files of the level's layout.
// Raises ESchemaError on a bad schema, std::runtime_error on I/O failures.
void CreateTable(const std::string& path, const TTableSchema& schema);
// The files of an empty table of structure `s` whose structure file is
// `structureImage` (which must decode to `s`): what CreateTable writes after
// the structure is made. The memo file, when `s` has one, gets blocks of
// memoBlockSize bytes. Raises std::runtime_error on I/O failures.
void CreateTableFiles(const std::string& path, const TMtiStructure& s, const std::vector<uint8_t>& structureImage,
                      int32_t memoBlockSize);

}  // namespace gl::mti
