/*
 * Applies one issue record to a generation's table. Each public Transfer function picks a rule by
 * the generation's family or database flag. The rule locates the target by title, or by title and
 * system for console records, and then appends a new record, edits a match whose source date is
 * strictly later, or leaves the match alone. Database rules store "ADate"/"UDate" as day counts
 * and, under dated rules, also write the run's day to "AponDate"/"UponDate". Table-set rules copy
 * date-times and, for Zidu20022, extra float day counts. Every rule that calls Append or Edit
 * posts before it returns, and WriteIssueRecord, ResetFlag and AppendToNewList each change a
 * single record.
 */
#include "app/update/transfer.h"

namespace gl::app::update {
namespace {

using F = RuleFamily;

// Every date comparison below goes through Day, so dates compare as numbers and never as strings.
std::string Text(TDataSet& t, const char* field) { return t.FieldByName(field).AsString(); }
double Day(TDataSet& t, const char* field) { return t.FieldByName(field).AsFloat(); }

void SetText(TDataSet& t, const char* field, const std::string& v) { t.FieldByName(field).SetAsString(v); }
void SetInt(TDataSet& t, const char* field, int32_t v) { t.FieldByName(field).SetAsInteger(v); }
void SetFloat(TDataSet& t, const char* field, double v) { t.FieldByName(field).SetAsFloat(v); }
void SetDateTime(TDataSet& t, const char* field, double v) { t.FieldByName(field).SetAsDateTime(v); }

// Writes the same value to each named field in turn; an empty list writes nothing.
void SetTexts(TDataSet& t, std::initializer_list<const char*> fields, const char* v) {
  for (const char* f : fields) SetText(t, f, v);
}
void SetZeros(TDataSet& t, std::initializer_list<const char*> fields) {
  for (const char* f : fields) SetInt(t, f, 0);
}

// The record's key fields and values, as Locate takes them.
struct Key {
  std::string title;
  std::string system;  // console records only
};

// Used by the PC cheat and walkthrough rules. On success Locate makes the match the current
// record, which the rules then read and edit.
bool LocateTitle(TDataSet& target, const Key& key, TLocateOptions options) {
  return target.Locate("titel", TVariant(key.title), options);
}

bool LocateTitleAndSystem(TDataSet& target, const Key& key, TLocateOptions options) {
  // Both fields must match. For database generations the system passed is the one RewriteSystem
  // produced, so a stored record with the unrewritten spelling is not found.
  return target.Locate("titel;system", TVariant(TVariantArray{key.title, key.system}), options);
}

// A matched record whose "UDate" is set and not earlier than the source date
// was already brought up to date by this or a later issue.
bool GuardSkips(TDataSet& target, double sourceDate) {
  // Example: with "UDate" 100, a source dated 100 or earlier is skipped and one dated 101 goes on.
  // An empty "UDate" never skips, so a record that was never updated falls through to the "ADate"
  // check.
  return !Text(target, "UDate").empty() && !(sourceDate > Day(target, "UDate"));
}

// ---- Database generations ("gamelore.edb") ----

// The fields every new record of "cheat", "walk" and "konsole" gets.
void WriteNewRecordMarks(TDataSet& target) {
  // In these database tables "Flag" is an integer, unlike the text "Flag" of the table-set tables.
  SetInt(target, "Flag", 2);
  SetTexts(target, {"NoteFlag", "FileFlag", "FileFlag1", "Graphicflag"}, "No");
}

void AppendDatabaseEntry(const TransferContext& c, TDataSet& source, TDataSet& target) {
  const double date = Day(source, "Date");
  target.Append();
  SetText(target, "Titel", Text(source, "Titel"));
  SetText(target, "Text", Text(source, "Text"));
  SetFloat(target, "ADate", date);
  // Only dated rules write the run's day; otherwise "AponDate" is not written.
  if (c.generation.DatedRules()) SetFloat(target, "AponDate", c.today);
  WriteNewRecordMarks(target);
  SetZeros(target, {"wieoft", "favorit", "rate"});
  SetText(target, "Seite", Text(source, "Seite"));
  target.Post();
}

// Edit of a matched entry whose source date is later than its "ADate".
void UpdateDatabaseEntry(const TransferContext& c, TDataSet& source, TDataSet& target) {
  // Leaves the record in edit state without posting, so a caller can add fields such as "Datumup"
  // before its own Post.
  target.Edit();
  SetText(target, "Text", Text(source, "Text"));
  SetFloat(target, "UDate", Day(source, "Date"));
  if (c.generation.DatedRules()) SetFloat(target, "UponDate", c.today);
}

// Only PC cheats pass guard true. A walkthrough match with a later source date is therefore edited
// even when its "UDate" is newer.
Outcome DatabasePcOrWalk(const TransferContext& c, TDataSet& source, TDataSet& target, bool guard) {
  const Key key{Text(source, "titel"), {}};
  const double date = Day(source, "Date");
  if (!LocateTitle(target, key, c.titleOptions)) {
    AppendDatabaseEntry(c, source, target);
    return Outcome::kAppended;
  }
  if (guard && GuardSkips(target, date)) return Outcome::kSkippedByGuard;
  // Example: with "ADate" 200, a source dated 200 gives kUnchanged and one dated 201 is edited.
  if (!(date > Day(target, "ADate"))) return Outcome::kUnchanged;
  UpdateDatabaseEntry(c, source, target);
  target.Post();
  return Outcome::kUpdated;
}

Outcome DatabaseConsole(const TransferContext& c, TDataSet& source, TDataSet& target) {
  // The system is rewritten before the lookup, so the key and the stored "System" both use the
  // database spelling; for example, "Playstation" is searched and stored as "Playstation 1".
  const Key key{Text(source, "titel"), RewriteSystem(c.generation, Text(source, "System"))};
  const double date = Day(source, "Date");
  if (LocateTitleAndSystem(target, key, c.titleOptions)) {
    // Unlike the shared PC/walkthrough path, console matches are always checked against "UDate".
    if (GuardSkips(target, date)) return Outcome::kSkippedByGuard;
    if (!(date > Day(target, "ADate"))) return Outcome::kUnchanged;
    UpdateDatabaseEntry(c, source, target);
    // "Datumup" takes the date-time reading of the same "Date" field whose day count went to
    // "UDate".
    SetDateTime(target, "Datumup", source.FieldByName("Date").AsDateTime());
    // Writes the key's spelling back over the matched record's system.
    SetText(target, "System", key.system);
    target.Post();
    return Outcome::kUpdated;
  }
  // No match: the new console record gets the issue's date both as the "ADate" day count and as
  // the "Datum" date-time.
  target.Append();
  SetText(target, "Titel", Text(source, "Titel"));
  SetText(target, "Text", Text(source, "Text"));
  SetText(target, "System", key.system);
  SetText(target, "art", Text(source, "art"));
  SetFloat(target, "ADate", date);
  if (c.generation.DatedRules()) SetFloat(target, "AponDate", c.today);
  SetDateTime(target, "Datum", source.FieldByName("Date").AsDateTime());
  WriteNewRecordMarks(target);
  SetZeros(target, {"rate", "wieoft", "favorit"});
  SetText(target, "Seite", Text(source, "Seite"));
  target.Post();
  return Outcome::kAppended;
}

// ---- Table-set generations (.mti) ----

// "Date", "UDate" and "EDate" of these tables are date-times; "FDate" and
// "FUDate" floating-point day counts; "Flag" is text.
void CopyDateTime(TDataSet& source, TDataSet& target, const char* field) {
  // Always reads the source "Date", whatever field is named, so "UDate" and "EDate" receive the
  // issue's date.
  SetDateTime(target, field, source.FieldByName("Date").AsDateTime());
}

void WriteTableSetMarks(TDataSet& target) { SetTexts(target, {"NoteFlag", "FileFlag", "Graphicflag"}, "No"); }

// Base2001 has no guard. A match is edited only when the source date is later than its "Date";
// with no match a new record is appended.
Outcome Base2001PcCheat(const TransferContext& c, TDataSet& source, TDataSet& target) {
  const Key key{Text(source, "titel"), {}};
  if (LocateTitle(target, key, c.titleOptions)) {
    if (!(Day(source, "Date") > Day(target, "Date"))) return Outcome::kUnchanged;
    target.Edit();
  } else {
    target.Append();
  }
  // Edit leaves the dataset in edit state and Append leaves it in insert state, so the state alone
  // tells the two branches apart.
  const bool appended = target.State() == TDataSetState::dsInsert;
  SetText(target, "Titel", Text(source, "Titel"));
  SetText(target, "Text", Text(source, "Text"));
  // "Date" is copied through its text form rather than as a number. "Flag" "2" is the mark that
  // ResetFlag later turns to "1".
  SetText(target, "Date", Text(source, "Date"));
  SetText(target, "Flag", "2");
  target.Post();
  return appended ? Outcome::kAppended : Outcome::kUpdated;
}

Outcome ZiduPcCheat(const TransferContext& c, TDataSet& source, TDataSet& target) {
  // On update, Zidu20022 keeps a float day count in "FUDate", while the other Zidu family sets
  // "Flag" "2" instead.
  const bool zidu20022 = c.generation.family == F::kZidu20022;
  const Key key{Text(source, "titel"), {}};
  const double date = Day(source, "Date");
  if (LocateTitle(target, key, c.titleOptions)) {
    // Both Zidu families are guarded on PC cheats.
    if (GuardSkips(target, date)) return Outcome::kSkippedByGuard;
    if (!(date > Day(target, "Date"))) return Outcome::kUnchanged;
    target.Edit();
    SetText(target, "Text", Text(source, "Text"));
    CopyDateTime(source, target, "UDate");
    if (zidu20022) {
      SetFloat(target, "FUDate", date);
    } else {
      SetText(target, "Flag", "2");
    }
    target.Post();
    return Outcome::kUpdated;
  }
  target.Append();
  SetText(target, "Titel", Text(source, "Titel"));
  SetText(target, "Text", Text(source, "Text"));
  CopyDateTime(source, target, "Date");
  if (zidu20022) SetFloat(target, "FDate", date);
  SetText(target, "Flag", "2");
  WriteTableSetMarks(target);
  if (zidu20022) {
    SetZeros(target, {"wieoft", "favorit", "rate"});
  } else {
    SetZeros(target, {"wieoft"});
  }
  target.Post();
  return Outcome::kAppended;
}

Outcome ZiduWalkthrough(const TransferContext& c, TDataSet& source, TDataSet& target) {
  const bool zidu20022 = c.generation.family == F::kZidu20022;
  const Key key{Text(source, "titel"), {}};
  if (LocateTitle(target, key, c.titleOptions)) {
    // Zidu2002 takes the issue's text whatever its date.
    if (zidu20022 && !(Day(source, "Date") > Day(target, "Date"))) return Outcome::kUnchanged;
    target.Edit();
    SetText(target, "Text", Text(source, "Text"));
    // Only Zidu20022 writes a date for walkthroughs; the other family's walkthrough records get no
    // date here.
    if (zidu20022) CopyDateTime(source, target, "Date");
    target.Post();
    return Outcome::kUpdated;
  }
  target.Append();
  SetText(target, "Titel", Text(source, "Titel"));
  SetText(target, "Text", Text(source, "Text"));
  if (zidu20022) CopyDateTime(source, target, "Date");
  WriteTableSetMarks(target);
  if (zidu20022) {
    SetZeros(target, {"wieoft", "favorit"});
  } else {
    SetZeros(target, {"wieoft"});
  }
  target.Post();
  return Outcome::kAppended;
}

Outcome ZiduConsole(const TransferContext& c, TDataSet& source, TDataSet& target) {
  const bool zidu20022 = c.generation.family == F::kZidu20022;
  const Key key{Text(source, "titel"), Text(source, "System")};
  const double date = Day(source, "Date");
  if (LocateTitleAndSystem(target, key, c.titleOptions)) {
    // Only Zidu20022 is guarded here; the other family compares dates alone.
    if (zidu20022 && GuardSkips(target, date)) return Outcome::kSkippedByGuard;
    if (!(date > Day(target, "Date"))) return Outcome::kUnchanged;
    target.Edit();
    SetText(target, "Text", Text(source, "Text"));
    if (zidu20022) {
      CopyDateTime(source, target, "Date");
      SetFloat(target, "FUDate", date);
    } else {
      // Zidu2002 keeps the date the entry was added and records the update
      // in "EDate".
      CopyDateTime(source, target, "EDate");
    }
    target.Post();
    return Outcome::kUpdated;
  }
  target.Append();
  SetText(target, "Titel", Text(source, "Titel"));
  SetText(target, "Text", Text(source, "Text"));
  SetText(target, "System", key.system);
  SetText(target, "art", Text(source, "art"));
  // New console records get the issue's date in "Date" under both families; only updates differ
  // between them.
  CopyDateTime(source, target, "Date");
  if (zidu20022) SetFloat(target, "FDate", date);
  WriteTableSetMarks(target);
  if (zidu20022) {
    SetZeros(target, {"rate", "wieoft", "favorit"});
  } else {
    SetZeros(target, {"wieoft"});
  }
  target.Post();
  return Outcome::kAppended;
}

}  // namespace

std::string RewriteSystem(const Generation& g, const std::string& system) {
  if (!g.IsDatabase()) return system;
  if (system == "Playstation") return "Playstation 1";
  if (g.DatedRules() && system == "X.Box 360") return "XBox 360";
  return system;
}

Outcome TransferPcCheat(const TransferContext& c, TDataSet& source, TDataSet& target) {
  // kBasic, kDated and any value not listed leave the switch and reach the guarded database rule.
  switch (c.generation.family) {
    case F::kBase2001: return Base2001PcCheat(c, source, target);
    case F::kZidu2002:
    case F::kZidu20022: return ZiduPcCheat(c, source, target);
    case F::kBasic:
    case F::kDated: break;
  }
  return DatabasePcOrWalk(c, source, target, /*guard=*/true);
}

Outcome TransferWalkthrough(const TransferContext& c, TDataSet& source, TDataSet& target) {
  // Routing uses IsDatabase alone, not the family.
  if (!c.generation.IsDatabase()) return ZiduWalkthrough(c, source, target);
  return DatabasePcOrWalk(c, source, target, /*guard=*/false);
}

Outcome TransferConsoleCheat(const TransferContext& c, TDataSet& source, TDataSet& target) {
  if (!c.generation.IsDatabase()) return ZiduConsole(c, source, target);
  return DatabaseConsole(c, source, target);
}

// Returns true only when no record had this issue name. Running the same issue again edits the
// existing record and returns false.
bool WriteIssueRecord(TDataSet& update, const std::string& issueName, TLocateOptions options) {
  const bool found = update.Locate("Issue", TVariant(issueName), options);
  if (found) {
    update.Edit();
  } else {
    update.Append();
    SetText(update, "Issue", issueName);
  }
  SetText(update, "Ok", "Yes");
  update.Post();
  return !found;
}

bool ResetFlag(TDataSet& cheat) {
  // Any value other than "2", including an empty one, leaves the record unedited.
  if (Text(cheat, "Flag") != "2") return false;
  cheat.Edit();
  SetText(cheat, "Flag", "1");
  cheat.Post();
  return true;
}

void AppendToNewList(TDataSet& source, TDataSet& newList) {
  // Each call appends a row, so a title passed twice appears twice.
  newList.Append();
  SetText(newList, "Titel", Text(source, "Titel"));
  SetText(newList, "Text", Text(source, "Text"));
  newList.Post();
}

}  // namespace gl::app::update
