/*
 * Decides from a journal's name which file names belong to its unit. A name belongs when it is the
 * unit's name itself (the journal name less "-journal"), that name followed by a part number, an
 * .mti table's companion sharing its stem, or a folder database's table file whose lowercased stem
 * equals the unit. Journal and super-journal names never count as unit files, and neither do names
 * that are more than one path component.
 */
#include "journal/unit_names.h"

#include <algorithm>
#include <cctype>

#include "journal/file_system.h"
#include "journal/journal_format.h"

namespace gl::journal {
namespace {

const std::string kSuffix = "-journal";

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

bool AllDigits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

// An extension of an .mti table's companion files.
bool IsMtiCompanion(const std::string& ext) {
  const std::string e = Lower(ext);
  if (e == "mtd" || e == "blb") return true;
  // After lowering, index files are "m", a letter a to z, then 1 or 2: "MB2" lowers to "mb2" and
  // matches, while "m12" and "ma3" do not.
  return e.size() == 3 && e[0] == 'm' && e[1] >= 'a' && e[1] <= 'z' && (e[2] == '1' || e[2] == '2');
}

}  // namespace

bool IsJournalName(const std::string& name) {
  return IsSingleName(name) && name.size() > kSuffix.size() &&
         name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0 && !IsSuperJournalName(name);
}

bool IsUnitFileName(const std::string& journalName, const std::string& fileName) {
  if (!IsJournalName(journalName) || !IsSingleName(fileName) || IsJournalName(fileName) ||
      IsSuperJournalName(fileName))
    return false;
  // For "c.edb-journal" the unit is "c.edb".
  const std::string unit = journalName.substr(0, journalName.size() - kSuffix.size());
  // The exact name is tested first, then parts. "c.edb12" passes, but "c.edb01" fails because the
  // first digit after the unit may not be 0, so each part number has only one spelling.
  if (fileName == unit) return true;
  // A container's parts: its name and a part number.
  if (fileName.size() > unit.size() && fileName.compare(0, unit.size(), unit) == 0 &&
      fileName[unit.size()] != '0' && AllDigits(fileName.substr(unit.size())))
    return true;
  const size_t dot = fileName.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  const std::string stem = fileName.substr(0, dot), ext = fileName.substr(dot + 1);
  // An .mti table's companions share the structure file's name up to its
  // extension.
  const size_t unitDot = unit.rfind('.');
  // A unit with no dot, or only a leading dot, keeps its whole name as its stem. "t.mti" gives
  // stem "t", so "t.MTD" matches; the stem comparison keeps case and only the extension is
  // lowered.
  const std::string unitStem = unitDot == std::string::npos || unitDot == 0 ? unit : unit.substr(0, unitDot);
  if (stem == unitStem && IsMtiCompanion(ext)) return true;
  // A folder database's table files.
  const std::string e = Lower(ext);
  // Only the file's stem is lowered here, not the unit, so "items-journal" matches "Items.dat",
  // while a unit name containing capitals never matches this case.
  return Lower(stem) == unit && (e == "dat" || e == "idx" || e == "bif" || e == "bdf");
}

}  // namespace gl::journal
