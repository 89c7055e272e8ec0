// Transfer rules: how one record of an issue table is matched against a
// generation's table and when and how that table is changed.
//
// Issue tables ("news.mti", "walks.mti", "kons.mti") carry "Titel", "Text",
// "Date", "Seite", and in the console table also "System" and "art". The key
// of a record is its "titel" text; console records add their system (for the
// database generations rewritten, see RewriteSystem). Dates are compared as
// day counts; an empty date reads as 0, "later" means strictly greater.
//
// Every rule leaves the target in browse state: an edit or an append is posted
// before the rule returns. Engine errors are not caught here.
#pragma once

#include <string>

#include "app/update/generations.h"
#include "dataset/dataset.h"

namespace gl::app::update {

// What a rule did with one source record.
enum class Outcome {
  kUpdated,         // a matching target record was edited
  kAppended,        // no match: a new record was appended
  kUnchanged,       // a match whose date is not later
  kSkippedByGuard,  // a match whose "UDate" is not earlier than the source date
};

// The generation's rules and the matching options of the current run.
struct TransferContext {
  const Generation& generation;
  TLocateOptions titleOptions;
  double today;  // the day the program updates or appends, dated rules only
};

// The system key of a console record: for the database generations
// "Playstation" becomes "Playstation 1", and under the dated rules
// "X.Box 360" becomes "XBox 360" (letter case counts). The table-set
// generations keep the value unchanged.
std::string RewriteSystem(const Generation& generation, const std::string& system);

// PC cheats: source "news.mti" -> target "cheat" / "cheat.mti".
Outcome TransferPcCheat(const TransferContext& context, TDataSet& source, TDataSet& target);
// Walkthroughs: source "walks.mti" -> target "walk" / "walk.mti".
// Not used by Base2001.
Outcome TransferWalkthrough(const TransferContext& context, TDataSet& source, TDataSet& target);
// Console cheats: source "kons.mti" -> target "konsole" / "konsole.mti".
// Not used by Base2001.
Outcome TransferConsoleCheat(const TransferContext& context, TDataSet& source, TDataSet& target);

// Database generations, after the three passes: finds the record "Issue" =
// issueName in the table "update" and sets "Ok" to "Yes", or appends it.
// True when the record was appended.
bool WriteIssueRecord(TDataSet& update, const std::string& issueName, TLocateOptions options);

// Base2001: the current record of "cheat.mti" loses the mark of the previous
// update ("Flag" "2" becomes "1"). True when it was marked.
bool ResetFlag(TDataSet& cheat);
// Base2001: appends the current source record's "Titel" and "Text" to
// "new.mti".
void AppendToNewList(TDataSet& source, TDataSet& newList);

}  // namespace gl::app::update
