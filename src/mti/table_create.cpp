/*
 * Turns a JSON schema into the binary structure and the empty files of a new table, and turns a
 * structure back into JSON. ParseSchemaJson only reads the JSON and converts text to Windows-1252;
 * StructureOfSchema enforces the limits and lays out field offsets. CreateTable runs
 * StructureOfSchema, encodes the result and hands it to CreateTableFiles, which writes and syncs
 * every file and then the directory. Schema mistakes raise ESchemaError, and failed writes raise
 * std::runtime_error.
 */
#include "mti/table_create.h"

#include <nlohmann/json.hpp>

#include "journal/file_system.h"
#include "journal/journal.h"
#include "dataset/coding.h"
#include "dataset/cp1252.h"
#include "mti/engine.h"
#include "mti/file.h"
#include "mti/index_pages.h"

namespace gl::mti {
namespace {

// Characters that Windows-1252 lacks make this throw rather than be replaced.
std::string ToCp1252(const std::string& utf8, const std::string& what) {
  auto s = Utf8ToCp1252(utf8);
  if (!s) throw ESchemaError(what + ": text has characters that Windows-1252 lacks");
  return *s;
}

// A missing or null key gives empty text, which later means the attribute is unset. Numbers and
// booleans keep their JSON spelling, so 5 becomes "5" and true becomes "true"; objects and arrays
// are rejected.
std::string TextOf(const nlohmann::json& o, const char* key, const std::string& what) {
  if (!o.contains(key) || o[key].is_null()) return {};
  const auto& v = o[key];
  if (v.is_string()) return ToCp1252(v.get<std::string>(), what + " \"" + key + "\"");
  if (v.is_number() || v.is_boolean()) return v.dump();
  throw ESchemaError(what + ": \"" + key + "\" must be text");
}

// Written and synced: a table's files must exist durably before the first
// journalled change to them.
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  TMtiFile f;
  if (!f.Open(path, TMtiFile::TMode::kCreate) || !f.WriteAt(0, bytes) || !f.Sync())
    throw std::runtime_error(path + ": cannot be written");
}

}  // namespace

// Wrong JSON types met by get<> or at() become ESchemaError, so callers handle a single exception
// type.
TTableSchema ParseSchemaJson(const std::string& text) {
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    throw ESchemaError(std::string("schema is not valid JSON: ") + e.what());
  }
  if (!j.is_object()) throw ESchemaError("schema must be a JSON object");
  TTableSchema s;
  try {
    if (j.contains("level")) s.level = j["level"].get<int>();
    if (j.contains("memoBlockSize")) s.memoBlockSize = j["memoBlockSize"].get<int32_t>();
    if (!j.contains("fields") || !j["fields"].is_array()) throw ESchemaError("schema has no \"fields\" array");
    for (const auto& f : j["fields"]) {
      TSchemaField x;
      std::string what = "field " + std::to_string(s.fields.size());
      x.name = ToCp1252(f.at("name").get<std::string>(), what + " name");
      // Messages after this point name the field by its UTF-8 name.
      what = "field \"" + f.at("name").get<std::string>() + "\"";
      std::string type = f.at("type").get<std::string>();
      // The type must be a single byte, so a letter that takes more than one byte in UTF-8 is
      // rejected.
      if (type.size() != 1) throw ESchemaError(what + ": type must be one letter");
      x.type = type[0];
      if (f.contains("size")) x.size = f["size"].get<int32_t>();
      x.defaultText = TextOf(f, "default", what);
      x.minText = TextOf(f, "min", what);
      x.maxText = TextOf(f, "max", what);
      if (f.contains("required")) x.required = f["required"].get<bool>();
      s.fields.push_back(std::move(x));
    }
    if (!j.contains("indexes") || !j["indexes"].is_array()) throw ESchemaError("schema has no \"indexes\" array");
    for (const auto& x : j["indexes"]) {
      TSchemaIndex i;
      i.name = ToCp1252(x.at("name").get<std::string>(), "index name");
      // Key names are converted as well, so StructureOfSchema can match them byte for byte against
      // the converted field names.
      for (const auto& f : x.at("fields")) i.fields.push_back(ToCp1252(f.get<std::string>(), "index field"));
      if (x.contains("primary")) i.primary = x["primary"].get<bool>();
      if (x.contains("descending")) i.descending = x["descending"].get<bool>();
      if (x.contains("caseInsensitive")) i.caseInsensitive = x["caseInsensitive"].get<bool>();
      s.indexes.push_back(std::move(i));
    }
  } catch (const nlohmann::json::exception& e) {
    throw ESchemaError(std::string("schema: ") + e.what());
  }
  return s;
}

// ordered_json keeps the keys in written order, and the result is indented by two spaces and ends
// with a newline. memoBlockSize is written only for tables with a memo file, size is written for
// every field, and key fields are written by their trimmed names.
std::string SchemaJsonOf(const TMtiStructure& s, int32_t memoBlockSize) {
  using Json = nlohmann::ordered_json;
  Json j = Json::object();
  j["level"] = s.level;
  if (s.hasMemo) j["memoBlockSize"] = memoBlockSize;
  Json fields = Json::array();
  for (const TMtiField& f : s.fields) {
    Json d = Json::object();
    d["name"] = Cp1252ToUtf8(TrimmedFieldName(f.name));
    d["type"] = std::string(1, f.type);
    d["size"] = f.size;
    if (f.hasDefault) d["default"] = Cp1252ToUtf8(f.defaultText);
    if (f.hasMin) d["min"] = Cp1252ToUtf8(f.minText);
    if (f.hasMax) d["max"] = Cp1252ToUtf8(f.maxText);
    if (f.required) d["required"] = true;
    fields.push_back(std::move(d));
  }
  Json indexes = Json::array();
  for (const TMtiIndexDef& x : s.indexes) {
    Json d = Json::object();
    d["name"] = Cp1252ToUtf8(x.name);
    Json keys = Json::array();
    for (int f : x.fields) keys.push_back(Cp1252ToUtf8(TrimmedFieldName(s.fields[static_cast<size_t>(f)].name)));
    d["fields"] = std::move(keys);
    if (x.options & ioPrimary) d["primary"] = true;
    if (x.Descending()) d["descending"] = true;
    if (x.CaseInsensitive()) d["caseInsensitive"] = true;
    indexes.push_back(std::move(d));
  }
  j["fields"] = std::move(fields);
  j["indexes"] = std::move(indexes);
  return j.dump(2) + "\n";
}

TMtiStructure StructureOfSchema(const TTableSchema& schema) {
  TMtiStructure s;
  s.level = schema.level;
  if (schema.level < 0 || schema.level > 255) throw ESchemaError("level must be 0 to 255");
  if (schema.fields.empty() || schema.fields.size() > kMaxFields)
    throw ESchemaError("a table has 1 to " + std::to_string(kMaxFields) + " fields");
  if (schema.indexes.empty() || schema.indexes.size() > kMaxIndexes)
    throw ESchemaError("a table has 1 to " + std::to_string(kMaxIndexes) + " indexes");
  // Values follow one flag byte per field. With two fields of sizes 4 and 10, the first is at
  // offset 2 and the second at offset 6, for a record size of 16.
  int32_t offset = static_cast<int32_t>(schema.fields.size());
  for (const TSchemaField& sf : schema.fields) {
    TMtiField f;
    f.name = sf.name;
    // The length is counted in Windows-1252 bytes, since the name has already been converted.
    if (f.name.empty() || f.name.size() > 64) throw ESchemaError("field name \"" + sf.name + "\" must have 1 to 64 characters");
    for (const TMtiField& other : s.fields)
      if (TrimmedFieldName(other.name) == TrimmedFieldName(f.name)) throw ESchemaError("field \"" + sf.name + "\" is defined twice");
    f.type = sf.type;
    if (FieldTypeOfCode(f.type) == TFieldType::ftUnknown)
      throw ESchemaError("field \"" + sf.name + "\": unknown type \"" + std::string(1, sf.type) + "\"");
    int32_t natural = NaturalFieldSize(f.type);
    // A size of zero or less takes the type's natural size.
    f.size = sf.size > 0 ? sf.size : natural;
    if (f.type == 'S' && (f.size < 2 || f.size > 65536))
      throw ESchemaError("field \"" + sf.name + "\": a text field needs a size of 2 to 65536");
    if (f.type == 'B' && f.size != 1 && f.size != 2) throw ESchemaError("field \"" + sf.name + "\": boolean size is 1 or 2");
    if (f.type != 'S' && f.type != 'B' && f.size != natural)
      throw ESchemaError("field \"" + sf.name + "\": size must be " + std::to_string(natural));
    for (const std::string* t : {&sf.defaultText, &sf.minText, &sf.maxText})
      if (t->size() > 63) throw ESchemaError("field \"" + sf.name + "\": attribute texts have at most 63 characters");
    if (schema.level < 20 && (!sf.defaultText.empty() || !sf.minText.empty() || !sf.maxText.empty() || sf.required))
      throw ESchemaError("field \"" + sf.name + "\": attributes need level 20 or above");
    f.defaultText = sf.defaultText;
    f.minText = sf.minText;
    f.maxText = sf.maxText;
    // Attributes are marked as present only when their text is non-empty, so an empty default
    // cannot be stored.
    f.hasDefault = !f.defaultText.empty();
    f.hasMin = !f.minText.empty();
    f.hasMax = !f.maxText.empty();
    f.required = sf.required;
    f.offset = offset;
    offset += f.size;
    if (f.IsMemo()) s.hasMemo = true;
    s.fields.push_back(std::move(f));
  }
  // At least 8 bytes, so a free slot has room for its 32-bit chain link at offset 4.
  s.recordSize = std::max<int32_t>(offset, 8);
  for (size_t k = 0; k < schema.indexes.size(); ++k) {
    const TSchemaIndex& si = schema.indexes[k];
    TMtiIndexDef x;
    x.name = si.name;
    if (x.name.empty() || x.name.size() > 255) throw ESchemaError("index " + std::to_string(k) + " needs a name");
    if (si.fields.empty() || si.fields.size() > kMaxKeyFields)
      throw ESchemaError("index \"" + si.name + "\" has 1 to " + std::to_string(kMaxKeyFields) + " key fields");
    for (const std::string& name : si.fields) {
      int found = -1;
      // Key fields are matched against trimmed field names, and the first match wins.
      for (size_t i = 0; i < s.fields.size() && found < 0; ++i)
        if (TrimmedFieldName(s.fields[i].name) == name) found = static_cast<int>(i);
      if (found < 0) throw ESchemaError("index \"" + si.name + "\" names the unknown field \"" + name + "\"");
      char t = s.fields[found].type;
      if (t == 'M' || t == 'E' || t == 'L' || t == 'G')
        throw ESchemaError("index \"" + si.name + "\": memo field \"" + name + "\" cannot be a key");
      x.fields.push_back(found);
    }
    // The first index is always primary, whatever the schema says.
    x.options = (si.primary || k == 0 ? ioPrimary : 0) | (si.descending ? ioDescending : 0) |
                (si.caseInsensitive ? ioCaseInsensitive : 0);
    // Below level 40 only the default options are allowed: primary on the first index and none on
    // the others, so marking a later index primary also needs level 40.
    if (schema.level < 40 && x.options != (k == 0 ? ioPrimary : 0))
      throw ESchemaError("index \"" + si.name + "\": index options need level 40 or above");
    s.indexes.push_back(std::move(x));
  }
  // The block size is checked only when some field is a memo field; otherwise it is ignored.
  if (s.hasMemo && (schema.memoBlockSize <= 24 || schema.memoBlockSize > (1 << 20)))
    throw ESchemaError("memoBlockSize must be 25 to 1048576");
  return s;
}

void CreateTable(const std::string& path, const TTableSchema& schema) {
  TMtiStructure s = StructureOfSchema(schema);
  CreateTableFiles(path, s, EncodeStructure(s), schema.memoBlockSize);
}

// The order is fixed: remove any stale journal, then write the structure file, an empty data file,
// a memo file holding one header block, and for each index a page file and a directory. The
// directory sync comes last.
void CreateTableFiles(const std::string& path, const TMtiStructure& s, const std::vector<uint8_t>& structureImage,
                      int32_t memoBlockSize) {
  // A journal left beside an earlier table of this name holds that table's
  // bytes; rolled back over the new files it would damage them.
  const std::string journalPath = journal::JournalPathFor(path);
  journal::TFileStat st;
  // Stat returning 0 means a journal exists, and it must go before any new file is written.
  if (journal::Fs().Stat(journalPath, &st) == 0 && journal::Fs().Unlink(journalPath) != 0)
    throw std::runtime_error(journalPath + ": cannot be removed");
  WriteFile(path, structureImage);
  WriteFile(CompanionPath(path, ".MTD"), {});
  if (s.hasMemo) {
    // The memo header is one full block: the block size at offset 0 and an empty free list (-1) at
    // offset 4, as CheckMemo expects.
    std::vector<uint8_t> hdr(static_cast<size_t>(memoBlockSize), 0);
    PutI32(hdr, 0, memoBlockSize);
    PutI32(hdr, 4, -1);
    WriteFile(CompanionPath(path, ".blb"), hdr);
  }
  TIndexLayout l = s.NewerIndexLayout() ? TIndexLayout::Newer() : TIndexLayout::Older();
  for (size_t k = 0; k < s.indexes.size(); ++k) {
    // Three zeroed pages: the header page, page 1 and one empty leaf, which gives the 2 + 1 + 0
    // page count that CheckIndex requires.
    std::vector<uint8_t> pages(3 * static_cast<size_t>(l.pageSize), 0);
    auto hdr = EncodePageHeader(TPageHeader{});
    std::copy(hdr.begin(), hdr.end(), pages.begin());
    if (k == 0) {
      // Only the first index's page file carries the table info record, on page 1.
      auto info = EncodeTableInfo(TTableInfo{});
      std::copy(info.begin(), info.end(), pages.begin() + l.pageSize);
    }
    WriteFile(IndexPagePath(path, static_cast<int>(k)), pages);
    TDirEntry empty;
    std::vector<uint8_t> dir;
    if (l.newer) {
      // A count block for one entry, followed by one entry block that holds the default entry
      // describing the empty leaf.
      dir = EncodeNewerDirBlock0(1);
      auto b1 = EncodeNewerDirBlock(&empty, 1);
      dir.insert(dir.end(), b1.begin(), b1.end());
    } else {
      dir = EncodeOlderDirEntry(empty);
    }
    WriteFile(IndexDirPath(path, static_cast<int>(k)), dir);
  }
  // The directory sync makes the new file names durable, not just their contents.
  if (int err = journal::Fs().SyncDir(journal::DirName(path)); err != 0)
    throw std::runtime_error(journal::DirName(path) + ": cannot be synced: " + journal::ErrorText(err));
}

}  // namespace gl::mti
