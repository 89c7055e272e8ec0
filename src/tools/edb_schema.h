// The JSON schema of an .edb table, as "gltool edb create-table" reads it and
// "gltool edb schema" prints it (text UTF-8):
//   {"fields": [{"name": "Title", "type": "STRING", "size": 20, "required": true},
//               {"name": "Id", "type": "AUTOINC"}, ...],
//    "indexes": [{"name": "ByTitle", "fields": ["Title"],
//                 "options": ["unique", "primary", "descending", "case-insensitive"],
//                 "caseInsensitiveFields": [...], "descendingFields": [...]}],
//    "compression": "NONE"|"FASTEST"|"DEFAULT"|"MAX", "blobBlockSize": 512,
//    "encrypted": false, "autoIndexes": false}
// "type" is a type word of the engine; "size" is the declared size of STRING
// (characters), WIDESTRING (bytes, two per UTF-16 unit) and BYTES (bytes). An AUTOINC field is the table's
// record-number column (at most one). The per-field lists of an index name
// the key fields that compare without case / descending when not all do.
#pragma once

#include <string>

#include "edb/tables/edb_components.h"

namespace gl::tool {

// Fills the definitions of a table to create from the schema file at
// `path`; raises UsageError naming the file and the field or index.
void ReadEdbSchema(const std::string& path, edb::TEdbTable& table);

// The schema of an open table, in the form ReadEdbSchema reads.
std::string EdbSchemaJson(edb::TEdbTable& table);

// The schema format, for "--help".
extern const char* const kEdbSchemaHelp;

}  // namespace gl::tool
