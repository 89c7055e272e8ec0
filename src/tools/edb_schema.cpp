/*
 * Converts between a table's JSON schema and the engine's table definitions, in both directions.
 * ReadEdbSchema parses a schema file, appends a definition to the table for each field and index
 * entry, then applies the table-wide BLOB, encryption and auto-index settings. Schema errors come
 * out as std::runtime_error messages that begin with the file path. EdbSchemaJson walks an open
 * table's fields and stored index definitions and writes the same shape, leaving out false flags,
 * empty lists and sizes that do not apply. Names are UTF-8 in JSON and Windows-1252 in the table.
 */
#include "tools/edb_schema.h"

#include <stdexcept>
#include <vector>

#include <nlohmann/json.hpp>

#include "dataset/cp1252.h"
#include "edb/core/constants.h"
#include "edb/core/field_type_table.h"
#include "tools/record_files.h"

namespace gl::tool {
namespace {

using namespace gl::edb;
using Json = nlohmann::ordered_json;

// Pairs an index option bit with its schema word; kIndexOptions serves both directions, so
// IndexOption reads these words and EdbSchemaJson writes them in this order.
struct TOptionWord {
  uint8_t bit;
  const char* word;
};
constexpr TOptionWord kIndexOptions[] = {
    {ixUnique, "unique"}, {ixPrimary, "primary"}, {ixDescending, "descending"}, {ixCaseInsensitive, "case-insensitive"}};

// Marks errors raised while reading the schema, so ReadEdbSchema can tell them apart from JSON
// library errors and add a location only where one is missing.
struct ESchema : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Exact, case-sensitive match: "Unique" is rejected.
uint8_t IndexOption(const std::string& word) {
  for (const auto& o : kIndexOptions)
    if (word == o.word) return o.bit;
  throw ESchema("index option \"" + word + "\" is not unique, primary, descending or case-insensitive");
}

// Fails when a character has no Windows-1252 form; callers pass a path-prefixed `what`, so the
// message keeps its location.
std::string Cp(const std::string& utf8, const std::string& what) {
  auto c = Utf8ToCp1252(utf8);
  if (!c) throw ESchema(what + " has characters the database cannot store");
  return *c;
}

// A list of names: a JSON array, or one text of names separated by ";".
std::string NameList(const Json& names, const std::string& what) {
  // A string is taken as already joined and converted whole: "A;B" stays "A;B", the same text the
  // array ["A","B"] is joined to.
  if (names.is_string()) return Cp(names.get<std::string>(), what);
  std::string list;
  for (const auto& n : names) {
    if (!list.empty()) list += ';';
    list += Cp(n.get<std::string>(), what);
  }
  return list;
}

// Splits on ";" or ",": "A;B,C" gives ["A","B","C"], and an empty list gives []. A trailing
// separator, as in "A;", adds an empty name, because p may reach the size and one more empty piece
// is taken.
Json NameArray(const std::string& list) {
  Json out = Json::array();
  for (size_t p = 0; p <= list.size() && !list.empty();) {
    size_t end = list.find_first_of(";,", p);
    if (end == std::string::npos) end = list.size();
    out.push_back(Cp1252ToUtf8(list.substr(p, end - p)));
    p = end + 1;
  }
  return out;
}

}  // namespace

const char* const kEdbSchemaHelp =
    "schema (JSON, as \"gltool edb schema\" prints it):\n"
    "  {\"fields\": [{\"name\", \"type\" (STRING, WIDESTRING, INTEGER, AUTOINC, MEMO, BLOB, ...),\n"
    "              \"size\" (STRING characters, WIDESTRING and BYTES bytes), \"required\"}],\n"
    "   \"indexes\": [{\"name\", \"fields\": [...], \"options\": [unique, primary, descending,\n"
    "                case-insensitive], \"caseInsensitiveFields\": [...], \"descendingFields\": [...]}],\n"
    "   \"compression\": NONE|FASTEST|DEFAULT|MAX, \"blobBlockSize\": N, \"encrypted\": true|false,\n"
    "   \"autoIndexes\": true|false}\n";

void ReadEdbSchema(const std::string& path, TEdbTable& t) {
  Json j;
  try {
    j = Json::parse(ReadInputFile(path));
  } catch (const nlohmann::json::exception& e) {
    throw ESchema(path + ": not valid JSON: " + e.what());
  }
  // The location put before errors that do not start with the path; it is narrowed for each field
  // and index, then reset to the path for the table-wide settings.
  std::string what = path;
  try {
    if (!j.is_object() || !j.contains("fields") || !j["fields"].is_array())
      throw ESchema(path + ": the schema has no \"fields\" array");
    for (const auto& f : j["fields"]) {
      // The entry is named by its 1-based position until its name is read, so a missing or
      // non-string "name" still points at it, e.g. "field 3".
      what = path + ": field " + std::to_string(t.FieldDefs.size() + 1);
      TEdbFieldDef d;
      d.Name = Cp(f.at("name").get<std::string>(), what + " name");
      what = path + ": field \"" + f.at("name").get<std::string>() + "\"";
      const std::string type = f.at("type").get<std::string>();
      d.Type = edbFieldTypeFromWord(type);
      if (d.Type == TFieldType::ftUnknown) throw ESchema(what + ": unknown type \"" + type + "\"");
      // Size defaults to 0 and required to false; a present value of the wrong JSON type raises a
      // library error, reported with the current location.
      d.Size = f.value("size", 0);
      d.Required = f.value("required", false);
      t.FieldDefs.push_back(std::move(d));
    }
    // Indexes are optional; without the key, the loop runs over an empty array.
    for (const auto& x : j.value("indexes", Json::array())) {
      what = path + ": index " + std::to_string(t.IndexDefinitions.size() + 1);
      TEdbIndexDefinition d;
      d.Name = Cp(x.at("name").get<std::string>(), what + " name");
      what = path + ": index \"" + x.at("name").get<std::string>() + "\"";
      d.Fields = NameList(x.at("fields"), what + " fields");
      if (x.contains("caseInsensitiveFields"))
        d.CaseInsensitiveFields = NameList(x["caseInsensitiveFields"], what + " caseInsensitiveFields");
      if (x.contains("descendingFields")) d.DescendingFields = NameList(x["descendingFields"], what + " descendingFields");
      // Words are OR-ed into the option bits, so a repeated word changes nothing.
      for (const auto& opt : x.value("options", Json::array())) d.Options |= IndexOption(opt.get<std::string>());
      t.IndexDefinitions.push_back(std::move(d));
    }
    what = path;
    if (j.contains("compression")) {
      const std::string word = j["compression"].get<std::string>();
      auto level = edbCompressionLevelFromWord(word);
      if (!level) throw ESchema(path + ": compression \"" + word + "\" is not NONE, FASTEST, DEFAULT or MAX");
      t.SetBLOBCompression(*level);
    }
    if (j.contains("blobBlockSize")) t.SetBLOBBlockSize(j["blobBlockSize"].get<int32_t>());
    if (j.value("encrypted", false)) t.SetEncrypted(true);
    if (j.value("autoIndexes", false)) t.SetAutoIndexes(true);
  } catch (const ESchema& e) {
    // Messages already starting with the path, thrown with it or built from a path-prefixed
    // location, pass unchanged; others, such as an unknown index option, get the current location
    // before them.
    throw std::runtime_error(std::string(e.what()).starts_with(path) ? e.what() : what + ": " + e.what());
  } catch (const nlohmann::json::exception& e) {
    throw std::runtime_error(what + ": " + e.what());
  }
}

// Fields come from the open cursor, indexes from the data manager, listing only stored index
// definitions.
std::string EdbSchemaJson(TEdbTable& t) {
  TEdbDataManager& dm = *t.DataManager();
  Json fields = Json::array();
  bool blobs = false;
  for (const auto& f : t.Fields()) {
    Json d = Json::object();
    d["name"] = Cp1252ToUtf8(f->FieldName());
    d["type"] = std::string(edbFieldTypeWord(f->DataType()));
    // Size is written only for STRING, WIDESTRING and BYTES, the types whose size the schema
    // format documents.
    if (f->DataType() == TFieldType::ftString || f->DataType() == TFieldType::ftWideString ||
        f->DataType() == TFieldType::ftBytes)
      d["size"] = f->Size();
    if (f->Required()) d["required"] = true;
    // Compression and block size are printed only when at least one field is a BLOB type.
    blobs = blobs || IsBlobType(f->DataType());
    fields.push_back(std::move(d));
  }
  Json indexes = Json::array();
  for (const TEdbIndexDef& x : dm.IndexDefs(/*storedOnly=*/true)) {
    Json d = Json::object();
    d["name"] = Cp1252ToUtf8(x.Name);
    d["fields"] = NameArray(x.Fields);
    Json options = Json::array();
    for (const auto& o : kIndexOptions)
      if (x.Options & o.bit) options.push_back(o.word);
    if (!options.empty()) d["options"] = std::move(options);
    // Per-field lists are written only when the whole-index option is absent; with
    // case-insensitive set, every key field already compares so.
    if (!(x.Options & ixCaseInsensitive) && !x.CaseInsensitiveFields.empty())
      d["caseInsensitiveFields"] = NameArray(x.CaseInsensitiveFields);
    if (!(x.Options & ixDescending) && !x.DescendingFields.empty())
      d["descendingFields"] = NameArray(x.DescendingFields);
    indexes.push_back(std::move(d));
  }
  Json j = Json::object();
  j["fields"] = std::move(fields);
  j["indexes"] = std::move(indexes);
  if (blobs) {
    j["compression"] = std::string(edbCompressionLevelWord(t.BLOBCompression()));
    j["blobBlockSize"] = t.BLOBBlockSize();
  }
  if (t.Encrypted()) j["encrypted"] = true;
  if (t.AutoIndexes()) j["autoIndexes"] = true;
  return j.dump(2) + "\n";
}

}  // namespace gl::tool
