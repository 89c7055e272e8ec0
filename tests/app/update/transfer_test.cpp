/*
 * Drives the rules that merge the current record of an issue table into one generation's table,
 * using in-memory tables from the fakes. Each test seeds source and target rows, opens both tables
 * and calls a rule with a context of generation, locate options and today's day. It then checks
 * the returned Outcome together with the stored rows, so each result (updated, appended, unchanged
 * or skipped by the guard) is tied to the fields it writes. Database generations and the table-set
 * generations are covered in separate sections, since each kind keeps different date fields, flags
 * and system rewrites.
 */
#include "app/update/transfer.h"

#include <gtest/gtest.h>

#include "app/update/fakes.h"

namespace gl::app::update::test {
namespace {

// Fixed days: kToday is what the rules write into day stamps. The record dates are ordered kJan <
// kJun < kDec < kFeb24, so each case can pick an older, equal or later value.
const double kToday = Day(2023, 12, 24);
const double kJan = Day(2023, 1, 1);
const double kJun = Day(2023, 6, 1);
const double kDec = Day(2023, 12, 1);
const double kFeb24 = Day(2024, 2, 1);

using Rule = Outcome (*)(const TransferContext&, TDataSet&, TDataSet&);

// The key must be one FindGeneration knows, because the result is dereferenced without a check.
const Generation& G(const char* key) { return *FindGeneration(key); }

// Hands the first record of `source` to `rule` with both tables open.
Outcome Transfer(Rule rule, const Generation& g, TestTable& source, TestTable& target, TLocateOptions options = 0) {
  source.Open();
  target.Open();
  Outcome o = rule(TransferContext{g, options, kToday}, source, target);
  // Whatever the outcome, a rule must leave the target in browse state, not in edit or insert.
  EXPECT_EQ(target.State(), TDataSetState::dsBrowse);
  source.Close();
  target.Close();
  return o;
}

// Date fields hold date-time variants, so expected values are built the same way to compare equal.
TVariant Dt(double d) { return TVariant::DateTime(d); }

// Seite is filled so that the append tests can check it is copied.
Values Source(const char* title, double date, const char* text = "new text") {
  return {{"Titel", title}, {"Text", text}, {"Date", Dt(date)}, {"Seite", "S1"}};
}

// System and kind are the two fields a console record adds; the rules rewrite the system per
// generation before matching.
Values ConsoleSource(const char* title, const char* system, double date) {
  Values v = Source(title, date);
  v.push_back({"System", system});
  v.push_back({"art", "Cheat"});
  return v;
}

// ---- Database generations ----

// Dates of a matched record and what the PC/console and walkthrough passes do.
struct DateCase {
  const char* name;
  // The target's ADate compared with the source date: only an older value lets the record be
  // updated, and an empty one counts as 0.
  TVariant aDate;
  // The target's UDate, which the guarded passes check: a value equal to or later than the source
  // date skips the update.
  TVariant uDate;
  double sourceDate;
  Outcome guarded;    // PC cheats and console
  Outcome unguarded;  // walkthroughs
};

// Example, "UDate equal to source": ADate kJan is older than kDec, so the date test passes. UDate
// kDec is not earlier than kDec, so the guarded passes skip the record, while the walkthrough
// pass, which has no guard, updates it. When ADate already blocks the update, both kinds return
// kUnchanged.
const DateCase kDateCases[] = {
    {"older ADate, no UDate", kJan, {}, kDec, Outcome::kUpdated, Outcome::kUpdated},
    {"UDate equal to source", kJan, kDec, kDec, Outcome::kSkippedByGuard, Outcome::kUpdated},
    {"UDate later than source", kJan, kFeb24, kDec, Outcome::kSkippedByGuard, Outcome::kUpdated},
    {"UDate earlier than source", kJan, kJun, kDec, Outcome::kUpdated, Outcome::kUpdated},
    {"ADate equal to source", kDec, {}, kDec, Outcome::kUnchanged, Outcome::kUnchanged},
    {"ADate later, UDate earlier", kFeb24, kJun, kDec, Outcome::kUnchanged, Outcome::kUnchanged},
    {"empty ADate reads as 0", {}, {}, kDec, Outcome::kUpdated, Outcome::kUpdated},
};

// Each case runs through both passes on two database generations; the only difference checked
// between them is the dated UponDate stamp.
TEST(DatabaseRules, DateComparisonsAndUDateGuard) {
  for (const DateCase& c : kDateCases) {
    for (bool walk : {false, true}) {
      for (const char* key : {"Base2005", "Base2010"}) {
        const Generation& g = G(key);
        TestTable source("news", schema::Issue());
        // The target schema carries the day-stamp fields only when the generation has dated rules.
        TestTable target("cheat", schema::EdbEntries(g.DatedRules()));
        source.Add(Source("Doom", c.sourceDate));
        target.Add({{"Titel", "Doom"}, {"Text", "old"}, {"ADate", c.aDate}, {"UDate", c.uDate}});
        Outcome o = Transfer(walk ? TransferWalkthrough : TransferPcCheat, g, source, target);
        const Outcome want = walk ? c.unguarded : c.guarded;
        SCOPED_TRACE(std::string(c.name) + (walk ? " walk " : " pc ") + key);
        EXPECT_EQ(o, want);
        ASSERT_EQ(target.StoredCount(), 1u);
        EXPECT_EQ(target.At(0, "ADate"), c.aDate) << "ADate never changes";
        if (want == Outcome::kUpdated) {
          EXPECT_EQ(target.Text(0, "Text"), "new text");
          // An update copies the source date into UDate, and with dated rules it also stamps
          // UponDate with today.
          EXPECT_EQ(target.At(0, "UDate").AsFloat(), c.sourceDate);
          if (g.DatedRules()) {
            EXPECT_EQ(target.At(0, "UponDate").AsFloat(), kToday);
          }
        } else {
          // Any outcome other than an update must leave the seeded text and UDate exactly as they
          // were.
          EXPECT_EQ(target.Text(0, "Text"), "old");
          EXPECT_EQ(target.At(0, "UDate"), c.uDate);
        }
      }
    }
  }
}

// A title missing from the target is appended with every field filled: text and page from the
// source, ADate from the source date, Flag 2, the flag texts "No" and zero counters. With dated
// rules, AponDate is set to today and UponDate stays empty.
TEST(DatabaseRules, AppendWritesEveryField) {
  for (const char* key : {"Base2003", "Base2007"}) {
    SCOPED_TRACE(key);
    const Generation& g = G(key);
    TestTable source("walks", schema::Issue());
    TestTable target("walk", schema::EdbEntries(g.DatedRules()));
    source.Add(Source("Quake", kDec, "the text"));
    // A row with another title, so the rule cannot match and must append as row 1.
    target.Add({{"Titel", "Doom"}});
    EXPECT_EQ(Transfer(TransferWalkthrough, g, source, target), Outcome::kAppended);
    ASSERT_EQ(target.StoredCount(), 2u);
    EXPECT_EQ(target.Text(1, "Titel"), "Quake");
    EXPECT_EQ(target.Text(1, "Text"), "the text");
    EXPECT_EQ(target.At(1, "ADate").AsFloat(), kDec);
    EXPECT_TRUE(target.At(1, "UDate").IsNull());
    EXPECT_EQ(target.At(1, "Flag"), TVariant(int32_t{2}));
    for (const char* f : {"NoteFlag", "FileFlag", "FileFlag1", "Graphicflag"}) EXPECT_EQ(target.Text(1, f), "No");
    for (const char* f : {"wieoft", "favorit", "rate"}) EXPECT_EQ(target.At(1, f), TVariant(int32_t{0}));
    EXPECT_EQ(target.Text(1, "Seite"), "S1");
    if (g.DatedRules()) {
      EXPECT_EQ(target.At(1, "AponDate").AsFloat(), kToday);
      EXPECT_TRUE(target.At(1, "UponDate").IsNull());
    }
  }
}

// Rewrites differ by generation. Some add a "1" to the bare console name and drop the dot from the
// dotted one; others keep both names. The input must match exactly, so lower-case text and an
// already numbered name pass through unchanged.
TEST(DatabaseRules, SystemRewrites) {
  struct Case {
    const char* key;
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"Base2003", "Playstation", "Playstation 1"}, {"Base2023", "Playstation", "Playstation 1"},
      {"Base2006", "X.Box 360", "X.Box 360"},       {"Base2007", "X.Box 360", "XBox 360"},
      {"Base2010", "playstation", "playstation"},   {"Base2010", "x.box 360", "x.box 360"},
      {"Base2010", "Playstation 2", "Playstation 2"}, {"Zidu2002", "Playstation", "Playstation"},
      {"Zidu20022", "X.Box 360", "X.Box 360"},
  };
  for (const Case& c : cases) EXPECT_EQ(RewriteSystem(G(c.key), c.in), c.out) << c.key << " " << c.in;
}

// Matching uses title and rewritten system together. Under this generation the issue's bare system
// name becomes its "1" form, so target row 1 is updated, while row 0, with the same title on the
// "2" system, keeps its empty text.
TEST(DatabaseRules, ConsoleMatchesAndStoresTheRewrittenSystem) {
  const Generation& g = G("Base2008");
  TestTable source("kons", schema::IssueConsole());
  TestTable target("konsole", schema::EdbConsole(true));
  source.Add(ConsoleSource("Tekken", "Playstation", kDec));
  source.Add(ConsoleSource("Halo", "X.Box 360", kDec));
  target.Add({{"Titel", "Tekken"}, {"System", "Playstation 2"}, {"ADate", kJan}});
  target.Add({{"Titel", "Tekken"}, {"System", "Playstation 1"}, {"ADate", kJan}, {"Text", "old"}});
  source.Open();
  target.Open();
  // Titles are located without regard to letter case.
  const TransferContext c{g, loCaseInsensitive, kToday};
  EXPECT_EQ(TransferConsoleCheat(c, source, target), Outcome::kUpdated);
  // The target stays open between calls, so the second record is matched against the rows as the
  // first call left them.
  source.Next();
  EXPECT_EQ(TransferConsoleCheat(c, source, target), Outcome::kAppended);
  source.Close();
  target.Close();

  ASSERT_EQ(target.StoredCount(), 3u);
  EXPECT_EQ(target.Text(0, "Text"), "") << "other system untouched";
  EXPECT_EQ(target.Text(1, "Text"), "new text");
  EXPECT_EQ(target.Text(1, "System"), "Playstation 1");
  // A console update writes the source date into both Datumup and UDate, while ADate keeps kJan.
  EXPECT_EQ(target.At(1, "Datumup"), Dt(kDec));
  EXPECT_EQ(target.At(1, "UDate").AsFloat(), kDec);
  EXPECT_EQ(target.At(1, "UponDate").AsFloat(), kToday);
  EXPECT_EQ(target.At(1, "ADate").AsFloat(), kJan);

  EXPECT_EQ(target.Text(2, "Titel"), "Halo");
  // The appended row stores the rewritten system, not the issue's dotted spelling.
  EXPECT_EQ(target.Text(2, "System"), "XBox 360");
  EXPECT_EQ(target.Text(2, "art"), "Cheat");
  // A console append fills Datum as well as ADate with the source date.
  EXPECT_EQ(target.At(2, "Datum"), Dt(kDec));
  EXPECT_EQ(target.At(2, "ADate").AsFloat(), kDec);
  EXPECT_EQ(target.At(2, "AponDate").AsFloat(), kToday);
  EXPECT_EQ(target.At(2, "Flag"), TVariant(int32_t{2}));
  for (const char* f : {"NoteFlag", "FileFlag", "FileFlag1", "Graphicflag"}) EXPECT_EQ(target.Text(2, f), "No");
  for (const char* f : {"wieoft", "favorit", "rate"}) EXPECT_EQ(target.At(2, f), TVariant(int32_t{0}));
  EXPECT_EQ(target.Text(2, "Seite"), "S1");
}

// This generation keeps the dotted system name as it is and has no day stamps, but update and
// append still write Datumup, UDate and the system.
TEST(DatabaseRules, BasicConsoleRulesWithoutDayStamps) {
  const Generation& g = G("Base2004");
  TestTable source("kons", schema::IssueConsole());
  TestTable target("konsole", schema::EdbConsole(false));  // no "AponDate"/"UponDate"
  source.Add(ConsoleSource("Halo", "X.Box 360", kDec));
  source.Add(ConsoleSource("Tekken", "Playstation", kDec));
  target.Add({{"Titel", "Tekken"}, {"System", "Playstation 1"}, {"ADate", kJan}});
  source.Open();
  target.Open();
  const TransferContext c{g, 0, kToday};
  // The first source record has no row and is appended as row 1; the second, after the rewrite,
  // matches row 0.
  EXPECT_EQ(TransferConsoleCheat(c, source, target), Outcome::kAppended);
  source.Next();
  EXPECT_EQ(TransferConsoleCheat(c, source, target), Outcome::kUpdated);
  source.Close();
  target.Close();
  EXPECT_EQ(target.Text(1, "System"), "X.Box 360");
  EXPECT_EQ(target.At(0, "Datumup"), Dt(kDec));
  EXPECT_EQ(target.At(0, "UDate").AsFloat(), kDec);
}

// The title options MatchOptionsFor returns decide whether an upper-case title finds the
// mixed-case row. Main-window runs match without case only from Base2005 on. The direct runs
// checked here match without case for the database generations, but not for Zidu2002.
TEST(DatabaseRules, TitleCaseFollowsTheRunsMatchingOption) {
  struct Case {
    const char* key;
    RunKind run;
    bool matches;
  };
  const Case cases[] = {
      {"Base2003", RunKind::kMainWindow, false}, {"Base2004", RunKind::kMainWindow, false},
      {"Base2005", RunKind::kMainWindow, true},  {"Base2023", RunKind::kMainWindow, true},
      {"Base2003", RunKind::kDirect, true},      {"Base2004", RunKind::kDirect, true},
      {"Base2010", RunKind::kDirect, true},      {"Zidu2002", RunKind::kDirect, false},
  };
  for (const Case& c : cases) {
    const Generation& g = G(c.key);
    TestTable source("news", schema::Issue());
    // Table-set generations get a cheat table with their own schema instead of the database one.
    TestTable target("cheat", g.IsDatabase() ? schema::EdbEntries(g.DatedRules()) : schema::ZiduCheat(false));
    source.Add(Source("DOOM", kDec));
    target.Add({{"Titel", "Doom"}});
    Outcome o = Transfer(TransferPcCheat, g, source, target, MatchOptionsFor(g, c.run).titles);
    // A miss appends, so kAppended shows that the lookup compared case.
    EXPECT_EQ(o, c.matches ? Outcome::kUpdated : Outcome::kAppended) << c.key << " run " << int(c.run);
  }
}

// Even with case-insensitive options, the locate compares the whole title: a title does not find a
// longer one it begins with.
TEST(DatabaseRules, PrefixesNeverMatch) {
  const Generation& g = G("Base2010");
  TestTable source("news", schema::Issue());
  TestTable target("cheat", schema::EdbEntries(true));
  source.Add(Source("Doom", kDec));
  target.Add({{"Titel", "Doom 3"}});
  EXPECT_EQ(Transfer(TransferPcCheat, g, source, target, loCaseInsensitive), Outcome::kAppended);
}

// WriteIssueRecord returns true only when it appends; a second call with the same name finds the
// record and adds nothing.
TEST(IssueRecord, FoundAgainOnASecondRun) {
  TestTable update("update", schema::EdbUpdate());
  update.Open();
  EXPECT_TRUE(WriteIssueRecord(update, "Gamelore 12/2023", 0));
  EXPECT_FALSE(WriteIssueRecord(update, "Gamelore 12/2023", 0));
  update.Close();
  ASSERT_EQ(update.StoredCount(), 1u);
  EXPECT_EQ(update.Text(0, "Issue"), "Gamelore 12/2023");
  EXPECT_EQ(update.Text(0, "Ok"), "Yes");
}

// With options 0 the lookup is exact, so the upper-case row is missed and row 2 is appended. The
// case-insensitive call then finds the earlier row 1, sets its Ok to "Yes" and returns false.
TEST(IssueRecord, ExistingRecordSetToYesAndCaseRule) {
  TestTable update("update", schema::EdbUpdate());
  update.Add({{"Issue", "Gamelore 11/2023"}, {"Ok", "Yes"}});
  update.Add({{"Issue", "GAMELORE 12/2023"}, {"Ok", "No"}});
  update.Open();
  EXPECT_TRUE(WriteIssueRecord(update, "Gamelore 12/2023", 0)) << "exact: other case is another issue";
  EXPECT_FALSE(WriteIssueRecord(update, "gamelore 12/2023", loCaseInsensitive));
  update.Close();
  ASSERT_EQ(update.StoredCount(), 3u);
  EXPECT_EQ(update.Text(1, "Ok"), "Yes");
  EXPECT_EQ(update.Text(1, "Issue"), "GAMELORE 12/2023") << "the key is not rewritten";
}

// ---- Table-set generations ----

TEST(Base2001Rules, FlagsAndPcCheats) {
  const Generation& g = G("Base2001");
  TestTable cheat("cheat.mti", schema::Base2001Cheat());
  cheat.Add({{"Titel", "Old"}, {"Date", Dt(kJan)}, {"Flag", "2"}});
  cheat.Add({{"Titel", "Doom"}, {"Text", "old"}, {"Date", Dt(kJan)}, {"Flag", "1"}});
  cheat.Add({{"Titel", "Quake"}, {"Text", "old"}, {"Date", Dt(kFeb24)}, {"Flag", "1"}});
  cheat.Open();
  // ResetFlag turns Flag "2" of the current record into "1" and returns true; on a Flag that is
  // already "1" it changes nothing and returns false.
  EXPECT_TRUE(ResetFlag(cheat));
  EXPECT_FALSE(ResetFlag(cheat)) << "already reset";
  cheat.Next();
  EXPECT_FALSE(ResetFlag(cheat));
  cheat.Close();
  EXPECT_EQ(cheat.Text(0, "Flag"), "1");

  TestTable news("news", schema::Issue());
  news.Add(Source("doom", kDec));  // exact matching: another title
  news.Add(Source("Doom", kDec));
  news.Add(Source("Quake", kDec));
  news.Open();
  cheat.Open();
  const TransferContext c{g, MatchOptionsFor(g, RunKind::kDirect).titles, kToday};
  // Trace: the lower-case title matches no row and is appended as row 3 with Flag 2. The second
  // record finds row 1, whose Date kJan is older than kDec, so its text, Date and Flag 2 are
  // written. Row 2's Date kFeb24 is later, so it is unchanged.
  EXPECT_EQ(TransferPcCheat(c, news, cheat), Outcome::kAppended);
  news.Next();
  EXPECT_EQ(TransferPcCheat(c, news, cheat), Outcome::kUpdated);
  news.Next();
  EXPECT_EQ(TransferPcCheat(c, news, cheat), Outcome::kUnchanged) << "target date is later";
  news.Close();
  cheat.Close();
  ASSERT_EQ(cheat.StoredCount(), 4u);
  EXPECT_EQ(cheat.Text(1, "Text"), "new text");
  EXPECT_EQ(cheat.At(1, "Date"), Dt(kDec));
  EXPECT_EQ(cheat.Text(1, "Flag"), "2");
  EXPECT_EQ(cheat.Text(2, "Flag"), "1");
  EXPECT_EQ(cheat.Text(3, "Titel"), "doom");
  EXPECT_EQ(cheat.At(3, "Date"), Dt(kDec));
  EXPECT_EQ(cheat.Text(3, "Flag"), "2");
}

// Zidu2002 tests age on Date and guards on UDate. Row 0 is updated with Date kept and UDate set;
// row 1's UDate kDec equals the source date, so it is skipped. Row 2's Date equals the source date
// and is unchanged, and the fourth record is appended.
TEST(Zidu2002Rules, PcCheats) {
  const Generation& g = G("Zidu2002");
  TestTable news("news", schema::Issue());
  news.Add(Source("Doom", kDec));
  news.Add(Source("Quake", kDec));
  news.Add(Source("Hexen", kDec));
  news.Add(Source("Heretic", kDec));
  TestTable cheat("cheat.mti", schema::ZiduCheat(false));
  cheat.Add({{"Titel", "Doom"}, {"Text", "old"}, {"Date", Dt(kJan)}, {"Flag", "1"}});
  cheat.Add({{"Titel", "Quake"}, {"Text", "old"}, {"Date", Dt(kJan)}, {"UDate", Dt(kDec)}, {"Flag", "1"}});
  cheat.Add({{"Titel", "Hexen"}, {"Text", "old"}, {"Date", Dt(kDec)}, {"Flag", "1"}});
  news.Open();
  cheat.Open();
  const TransferContext c{g, 0, kToday};
  std::vector<Outcome> got;
  // Next runs after each call, so the four calls see the four issue records in order.
  for (int i = 0; i < 4; ++i, news.Next()) got.push_back(TransferPcCheat(c, news, cheat));
  news.Close();
  cheat.Close();
  EXPECT_EQ(got, (std::vector<Outcome>{Outcome::kUpdated, Outcome::kSkippedByGuard, Outcome::kUnchanged,
                                       Outcome::kAppended}));
  EXPECT_EQ(cheat.Text(0, "Text"), "new text");
  EXPECT_EQ(cheat.At(0, "Date"), Dt(kJan)) << "Date stays";
  EXPECT_EQ(cheat.At(0, "UDate"), Dt(kDec));
  EXPECT_EQ(cheat.Text(0, "Flag"), "2");
  EXPECT_EQ(cheat.Text(1, "Text"), "old");
  ASSERT_EQ(cheat.StoredCount(), 4u);
  EXPECT_EQ(cheat.Text(3, "Titel"), "Heretic");
  EXPECT_EQ(cheat.At(3, "Date"), Dt(kDec));
  EXPECT_TRUE(cheat.At(3, "UDate").IsNull());
  EXPECT_EQ(cheat.Text(3, "Flag"), "2");
  for (const char* f : {"NoteFlag", "FileFlag", "Graphicflag"}) EXPECT_EQ(cheat.Text(3, f), "No");
  EXPECT_EQ(cheat.At(3, "wieoft"), TVariant(int32_t{0}));
}

// A matching walkthrough takes the issue text, and an unmatched one is appended with the "No"
// flags and a zero count.
TEST(Zidu2002Rules, WalkthroughsTakeTheTextWhateverTheDate) {
  const Generation& g = G("Zidu2002");
  TestTable walks("walks", schema::Issue());
  walks.Add(Source("Myst", kJan));
  walks.Add(Source("Riven", kJan));
  TestTable walk("walk.mti", schema::ZiduWalk(false));
  walk.Add({{"Titel", "Myst"}, {"Text", "old"}});
  walks.Open();
  walk.Open();
  const TransferContext c{g, 0, kToday};
  EXPECT_EQ(TransferWalkthrough(c, walks, walk), Outcome::kUpdated);
  walks.Next();
  EXPECT_EQ(TransferWalkthrough(c, walks, walk), Outcome::kAppended);
  walks.Close();
  walk.Close();
  EXPECT_EQ(walk.Text(0, "Text"), "new text");
  EXPECT_EQ(walk.Text(1, "Titel"), "Riven");
  for (const char* f : {"NoteFlag", "FileFlag", "Graphicflag"}) EXPECT_EQ(walk.Text(1, f), "No");
  EXPECT_EQ(walk.At(1, "wieoft"), TVariant(int32_t{0}));
}

// Zidu2002 leaves the bare system name as it is, so the source matches only the row with that
// exact name, not the "1" row. An update keeps that row's Date and writes the source date to
// EDate.
TEST(Zidu2002Rules, ConsoleUpdatesOnlyLaterDatesIntoEDate) {
  const Generation& g = G("Zidu2002");
  TestTable kons("kons", schema::IssueConsole());
  kons.Add(ConsoleSource("Tekken", "Playstation", kDec));
  kons.Add(ConsoleSource("Tekken", "Playstation", kJan));
  TestTable konsole("konsole.mti", schema::ZiduConsole(false));
  konsole.Add({{"Titel", "Tekken"}, {"System", "Playstation 1"}, {"Date", Dt(kJan)}});
  konsole.Add({{"Titel", "Tekken"}, {"System", "Playstation"}, {"Date", Dt(kJun)}, {"Text", "old"}});
  kons.Open();
  konsole.Open();
  const TransferContext c{g, 0, kToday};
  EXPECT_EQ(TransferConsoleCheat(c, kons, konsole), Outcome::kUpdated);
  kons.Next();
  EXPECT_EQ(TransferConsoleCheat(c, kons, konsole), Outcome::kUnchanged) << "older than the target's Date";
  kons.Close();
  konsole.Close();
  ASSERT_EQ(konsole.StoredCount(), 2u);
  EXPECT_TRUE(konsole.At(0, "Text").IsNull()) << "\"Playstation\" is not rewritten here";
  EXPECT_EQ(konsole.Text(1, "Text"), "new text");
  EXPECT_EQ(konsole.At(1, "Date"), Dt(kJun)) << "Date stays";
  EXPECT_EQ(konsole.At(1, "EDate"), Dt(kDec));
}

// An append writes the system as given, puts the source date into Date only, and leaves EDate
// empty.
TEST(Zidu2002Rules, ConsoleAppend) {
  const Generation& g = G("Zidu2002");
  TestTable kons("kons", schema::IssueConsole());
  kons.Add(ConsoleSource("Halo", "X.Box 360", kDec));
  TestTable konsole("konsole.mti", schema::ZiduConsole(false));
  EXPECT_EQ(Transfer(TransferConsoleCheat, g, kons, konsole), Outcome::kAppended);
  EXPECT_EQ(konsole.Text(0, "System"), "X.Box 360");
  EXPECT_EQ(konsole.Text(0, "art"), "Cheat");
  EXPECT_EQ(konsole.At(0, "Date"), Dt(kDec));
  EXPECT_TRUE(konsole.At(0, "EDate").IsNull());
  for (const char* f : {"NoteFlag", "FileFlag", "Graphicflag"}) EXPECT_EQ(konsole.Text(0, f), "No");
  EXPECT_EQ(konsole.At(0, "wieoft"), TVariant(int32_t{0}));
}

// This generation's cheat table adds FDate and FUDate, which hold the dates as plain numbers. An
// update fills UDate and FUDate and keeps Flag "1"; an append fills Date and FDate, sets Flag 2
// and zeroes the counters.
TEST(Zidu20022Rules, PcCheats) {
  const Generation& g = G("Zidu20022");
  TestTable news("news", schema::Issue());
  news.Add(Source("Doom", kDec));
  news.Add(Source("Quake", kDec));
  TestTable cheat("cheat.mti", schema::ZiduCheat(true));
  cheat.Add({{"Titel", "Doom"}, {"Text", "old"}, {"Date", Dt(kJan)}, {"Flag", "1"}});
  news.Open();
  cheat.Open();
  const TransferContext c{g, 0, kToday};
  EXPECT_EQ(TransferPcCheat(c, news, cheat), Outcome::kUpdated);
  news.Next();
  EXPECT_EQ(TransferPcCheat(c, news, cheat), Outcome::kAppended);
  news.Close();
  cheat.Close();
  EXPECT_EQ(cheat.At(0, "UDate"), Dt(kDec));
  EXPECT_EQ(cheat.At(0, "FUDate"), TVariant(kDec));
  EXPECT_EQ(cheat.Text(0, "Flag"), "1") << "an update keeps the mark";
  EXPECT_EQ(cheat.At(1, "Date"), Dt(kDec));
  EXPECT_EQ(cheat.At(1, "FDate"), TVariant(kDec));
  EXPECT_EQ(cheat.Text(1, "Flag"), "2");
  for (const char* f : {"wieoft", "favorit", "rate"}) EXPECT_EQ(cheat.At(1, f), TVariant(int32_t{0}));
}

// Here walkthroughs are compared by date: the kJan record is older than the target's kJun and is
// unchanged, while the kDec record updates its row and moves Date to kDec.
TEST(Zidu20022Rules, WalkthroughsAndConsole) {
  const Generation& g = G("Zidu20022");
  const TransferContext c{g, 0, kToday};
  TestTable walks("walks", schema::Issue());
  walks.Add(Source("Myst", kJan));
  walks.Add(Source("Riven", kDec));
  TestTable walk("walk.mti", schema::ZiduWalk(true));
  walk.Add({{"Titel", "Myst"}, {"Text", "old"}, {"Date", Dt(kJun)}});
  walk.Add({{"Titel", "Riven"}, {"Text", "old"}, {"Date", Dt(kJun)}});
  walks.Open();
  walk.Open();
  EXPECT_EQ(TransferWalkthrough(c, walks, walk), Outcome::kUnchanged);
  walks.Next();
  EXPECT_EQ(TransferWalkthrough(c, walks, walk), Outcome::kUpdated);
  walks.Close();
  walk.Close();
  EXPECT_EQ(walk.Text(0, "Text"), "old");
  EXPECT_EQ(walk.At(1, "Date"), Dt(kDec));

  TestTable kons("kons", schema::IssueConsole());
  kons.Add(ConsoleSource("Tekken", "Playstation", kDec));
  kons.Add(ConsoleSource("Halo", "XBox", kDec));
  kons.Add(ConsoleSource("Zelda", "N64", kDec));
  TestTable konsole("konsole.mti", schema::ZiduConsole(true));
  konsole.Add({{"Titel", "Tekken"}, {"System", "Playstation"}, {"Date", Dt(kJan)}});
  // This row's UDate equals the source date, so the console guard skips it; the third source
  // record has no row and is appended.
  konsole.Add({{"Titel", "Halo"}, {"System", "XBox"}, {"Date", Dt(kJan)}, {"UDate", Dt(kDec)}});
  kons.Open();
  konsole.Open();
  EXPECT_EQ(TransferConsoleCheat(c, kons, konsole), Outcome::kUpdated);
  kons.Next();
  EXPECT_EQ(TransferConsoleCheat(c, kons, konsole), Outcome::kSkippedByGuard);
  kons.Next();
  EXPECT_EQ(TransferConsoleCheat(c, kons, konsole), Outcome::kAppended);
  kons.Close();
  konsole.Close();
  // A console update in this generation moves Date itself to the source date, and FUDate receives
  // the plain number.
  EXPECT_EQ(konsole.At(0, "Date"), Dt(kDec));
  EXPECT_EQ(konsole.At(0, "FUDate"), TVariant(kDec));
  EXPECT_EQ(konsole.At(2, "FDate"), TVariant(kDec));
  for (const char* f : {"rate", "wieoft", "favorit"}) EXPECT_EQ(konsole.At(2, f), TVariant(int32_t{0}));
}

}  // namespace
}  // namespace gl::app::update::test
