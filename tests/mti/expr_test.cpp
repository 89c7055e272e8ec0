// Filter expressions: tokens, grammar, the checking pass, evaluation under
// every FilterOptions combination, and the error messages. Records come from
// the memory reference dataset and are read through the cursor contract only.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "dataset/datetime.h"
#include "dataset/memory_dataset.h"
#include "mti/expr_filter.h"
#include "mti/expr_lexer.h"
#include "mti/expr_parser.h"

namespace gl::mti {
namespace {

using FT = TFieldType;
using Nrs = std::vector<int>;

constexpr TFilterOptions kDefault = 0;
constexpr TFilterOptions kCase = foCaseInsensitive;
constexpr TFilterOptions kNoPartial = foNoPartialCompare;
constexpr TFilterOptions kCaseNoPartial = foCaseInsensitive | foNoPartialCompare;

TVariant Date(int y, int m, int d) { return TVariant::DateTime(*EncodeDate(y, m, d)); }

// A dataset with a column of every type the engine yields. Rows are stored
// with their canonical values directly, so the read-only AutoInc is set too.
class FilterDataset : public gl::test::MemoryDataset {
 public:
  FilterDataset()
      : MemoryDataset({
            {.name = "Nr", .type = FT::ftAutoInc},
            {.name = "Titel", .type = FT::ftString, .size = 40},
            {.name = "Menge", .type = FT::ftInteger},
            {.name = "Aktiv", .type = FT::ftBoolean},
            {.name = "Preis", .type = FT::ftFloat},
            {.name = "Kosten", .type = FT::ftCurrency},
            {.name = "Date", .type = FT::ftDateTime},
            {.name = "Text", .type = FT::ftMemo},
            {.name = "Seltsam", .type = FT::ftUnknown},
        }) {}

  void Put(std::vector<TVariant> row) {
    Append();
    for (size_t i = 0; i < row.size(); ++i) SetFieldValue(*Fields()[i], row[i]);
    Post();
  }
};

class ExprFilterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ds.Open();
    // Nr, Titel, Menge, Aktiv, Preis, Kosten, Date, Text
    ds.Put({1, "Doom 3", 10, true, 1.5, 2.25, Date(2023, 11, 5), "IDDQD"});
    ds.Put({2, "doom II", 20, false, 2.5, 0.0, Date(2023, 11, 20), "god mode"});
    ds.Put({3, "Halo Wars", {}, {}, {}, {}, {}, {}});
    ds.Put({4, "HALBWERT", 40, true, -3.0, 10.0, Date(2023, 12, 1), "Tipp"});
    ds.Put({5, "\xC9" "clair Run", 50, false, 100.0, 1.0, Date(2023, 12, 24), "It's"});
    ds.Put({6, "\xE9" "clair run", 60, true, 0.5, 1.0, TVariant::DateTime(*EncodeDate(2023, 12, 24) + 0.5), ""});
    ds.Put({7, {}, 70, false, 7.0, 7.0, Date(2023, 11, 5), {}});
    ds.Put({8, "It's a*", 80, true, 8.0, 8.0, Date(2023, 11, 30), "x"});
  }

  // Nr of every record the filter accepts, in table order.
  Nrs Matches(const std::string& expression, TFilterOptions options = kDefault) {
    TExprFilter filter(expression, ds, options);
    Nrs out;
    for (ds.First(); !ds.Eof(); ds.Next()) {
      if (filter.Accept()) out.push_back(ds.FieldByName("Nr").AsInteger());
    }
    return out;
  }

  // The message compiling the expression raises, or "" when it compiles.
  std::string CompileError(const std::string& expression, TFilterOptions options = kDefault) {
    try {
      TExprFilter filter(expression, ds, options);
    } catch (const EDatabaseError& e) {
      return e.what();
    }
    return "";
  }

  struct MatchCase {
    std::string expression;
    TFilterOptions options;
    Nrs expected;
  };

  void ExpectMatches(const std::vector<MatchCase>& cases) {
    for (const auto& c : cases) {
      SCOPED_TRACE("\"" + c.expression + "\" options " + std::to_string(c.options));
      try {
        EXPECT_EQ(Matches(c.expression, c.options), c.expected);
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
      }
    }
  }

  FilterDataset ds;
};

TEST_F(ExprFilterTest, EveryOperatorOnEveryValueType) {
  ExpectMatches({
      {"Menge = 20", kDefault, {2}},
      {"Menge <> 20", kDefault, {1, 3, 4, 5, 6, 7, 8}},
      {"Menge < 40", kDefault, {1, 2, 3}},  // the null sorts before every value
      {"Menge <= 40", kDefault, {1, 2, 3, 4}},
      {"Menge > 60", kDefault, {7, 8}},
      {"Menge >= 60", kDefault, {6, 7, 8}},
      {"Menge = '$14'", kDefault, {2}},
      {"Nr = 4", kDefault, {4}},  // AutoInc keeps the text, which compares as a number
      {"Nr >= '7'", kDefault, {7, 8}},
      {"Preis > 2", kDefault, {2, 5, 7, 8}},
      {"Preis < -2.5E0", kDefault, {3, 4}},
      {"Preis = 0.5", kDefault, {6}},
      {"Kosten >= 7", kDefault, {4, 7, 8}},
      {"Aktiv = True", kDefault, {1, 4, 6, 8}},
      {"Aktiv <> false", kDefault, {1, 3, 4, 6, 8}},
      {"Aktiv = 'fal'", kDefault, {2, 5, 7}},
      {"Aktiv = 'nft'", kDefault, {1, 4, 6, 8}},  // any "T" makes it true
      {"Date = '2023-11-05'", kDefault, {1, 7}},
      {"Date = '24.12.2023 12:00'", kDefault, {6}},
      {"Date > '2023-12-24'", kDefault, {6}},
      {"Date < '2023-11-20'", kDefault, {1, 3, 7}},
      {"Titel = 'Doom 3'", kDefault, {1}},
      {"Titel < 'Doom 3'", kDefault, {7}},
      {"Text = 'god mode'", kDefault, {2}},
      {"Text > 'Tipp'", kDefault, {2, 8}},  // unsigned bytes: small letters after capitals
  });
}

TEST_F(ExprFilterTest, PrecedenceAndGrammar) {
  ExpectMatches({
      {"Menge = 10 OR Menge = 20 AND Aktiv = True", kDefault, {1}},  // AND before OR
      {"(Menge = 10 OR Menge = 20) AND Aktiv = False", kDefault, {2}},
      {"NOT Menge = 10 AND Aktiv = True", kDefault, {4, 6, 8}},  // NOT before AND
      {"NOT (Menge = 10 OR Aktiv = True)", kDefault, {2, 3, 5, 7}},
      {"nOt menge=10 aNd aktiv=tRUE", kDefault, {4, 6, 8}},  // keywords and field names ignore case
      {"Menge = 10 OR Menge = 20 OR Menge = 40 AND Aktiv = False", kDefault, {1, 2}},
      {"[Titel] = 'Doom 3' AND (Menge = 10 OR Menge = 20)", kDefault, {1}},
      {"Menge>=10AND Menge<=20", kDefault, {1, 2}},
      {"\tMenge\r\n=\x01 10 ", kDefault, {1}},  // control characters are blanks
      {std::string("Menge = 10\0", 11), kDefault, {1}},
      {"(((Menge = 10)))", kDefault, {1}},
      {"(Menge) = (10)", kDefault, {1}},
      {"Titel = 'It''s a*'", kNoPartial, {8}},
      {"Titel = 12", kDefault, {}},  // a number stays text for a string field
  });
}

// The "*" suffix and the case rules of FilterOptions on a string field.
TEST_F(ExprFilterTest, PartialAndCaseRules) {
  ExpectMatches({
      {"Titel = 'Hal*'", kDefault, {3}},  // prefix, case respected
      {"Titel = 'Hal*'", kCase, {3, 4}},  // prefix, any case
      {"Titel = 'Hal*'", kNoPartial, {}},  // "*" is an ordinary character
      {"Titel = 'Hal*'", kCaseNoPartial, {}},  // whole text "Hal", any case
      {"Titel = 'halbwert*'", kCaseNoPartial, {4}},
      {"Titel = 'halbwert*'", kDefault, {}},
      {"Titel = 'It''s a*'", kDefault, {8}},
      {"Titel = 'doom ii'", kDefault, {}},
      {"Titel = 'doom ii'", kCase, {2}},  // whole text ignoring case without "*"
      {"Titel = 'doom ii'", kCaseNoPartial, {2}},
      {"Titel <> 'Hal*'", kDefault, {1, 2, 4, 5, 6, 7, 8}},
      {"Titel >= 'H*'", kDefault, {2, 3, 4, 5, 6, 8}},  // first character only, unsigned bytes
      {"Titel < 'HALC*'", kCase, {1, 2, 4, 7}},
      {"Titel = '*'", kDefault, {1, 2, 3, 4, 5, 6, 8}},  // every non-null text
      {"Titel = 'Doom 3 and more*'", kDefault, {}},  // a shorter text never matches a longer prefix
      {"Titel = '\xC9" "clair run'", kCase, {5}},  // accented letters keep their case
      {"Titel = '\xE9" "CLAIR*'", kCase, {6}},
      {"Text = 'god*'", kDefault, {}},  // memo fields take no "*"
      {"Text = 'GOD MODE'", kCase, {}},  // nor ignore case
  });
}

TEST_F(ExprFilterTest, NullComparisons) {
  ExpectMatches({
      {"Titel = NULL", kDefault, {7}},
      {"Titel = null", kCase, {7}},
      {"Titel <> NULL", kDefault, {1, 2, 3, 4, 5, 6, 8}},
      {"NOT Menge = NULL", kDefault, {1, 2, 4, 5, 6, 7, 8}},
      {"Date = NULL OR Text = NULL", kDefault, {3, 7}},
      {"Aktiv = NULL", kDefault, {3}},
      {"Titel = 'NULL'", kDefault, {}},  // quoted, it is a text
  });
  for (const char* op : {"<", "<=", ">=", ">"}) {
    EXPECT_EQ(CompileError(std::string("Date ") + op + " NULL"),
              "Filter expression error. <> operators not valid for null comparisons");
  }
}

TEST_F(ExprFilterTest, ErrorMessages) {
  struct {
    std::string expression;
    std::string message;
  } cases[] = {
      {"Menge = 10 Menge = 20", "Filter expression incorrectly terminated"},
      {"Menge = 10 = 20", "Filter expression incorrectly terminated"},
      {"NOT NOT Menge = 10", "Filter expression incorrectly terminated"},  // the second NOT is a field name
      {"[Titel = 'x'", "Unterminated field name"},
      {"Titel = 'x", "Unterminated string constant"},
      {"Titel = 'x''", "Unterminated string constant"},
      {"Titel = \"x\"", "Invalid filter expression character: '\"'"},
      {"Menge = .5", "Invalid filter expression character: '.'"},
      {"Menge != 1", "Invalid filter expression character: '!'"},
      {"\x80 = 1", "Invalid filter expression character: '\x80'"},
      {"Menge == 10", "Expression expected but '=' found"},
      {"Menge = ", "Expression expected but nothing found"},
      {"", ""},
      {"  ", "Expression expected but nothing found"},
      {"Titel = 'x' OR", "Expression expected but nothing found"},
      {"()", "Expression expected but ')' found"},
      {"(Menge = 10", "')' expected but nothing found"},
      {"(Menge = 10 Titel", "')' expected but 'Titel' found"},
      {"(Menge = 10 'a b'", "')' expected but 'a b' found"},
      {"10 = Menge", "Error in filter expression evaluation"},
      {"Menge = Preis", "Error in filter expression evaluation"},
      {"Menge", "Error in filter expression evaluation"},
      {"True", "Error in filter expression evaluation"},
      {"NOT Titel", "Error in filter expression evaluation"},
      {"Menge = 10 AND Titel", "Error in filter expression evaluation"},
      {"Menge = (Titel = 'x')", "Error in filter expression evaluation"},
      {"Gibtsnicht = 1", "Field 'Gibtsnicht' not found"},
      {"[Menge ] = 1", "Field 'Menge ' not found"},
      {"Seltsam = 1", "Seltsam is not a valid filter type"},
      {"Menge = 'zehn'", "'zehn' is not a valid integer value"},
      {"Menge = 1.5", "'1.5' is not a valid integer value"},
      {"Menge = 3000000000", "'3000000000' is not a valid integer value"},
      {"Menge = -", "'-' is not a valid integer value"},
      {"Menge = True", "True is not a valid data value"},
      {"Preis = 'x'", "'x' is not a valid floating point value"},
      {"Kosten = 1-2", "'1-2' is not a valid floating point value"},
      {"Date = 'gestern'", "'gestern' is not a valid date and time"},
      {"Date = False", "False is not a valid data value"},
      {"Aktiv = 'ja'", "ja is not a valid boolean data value."},
      {"Aktiv = 1", "1 is not a valid boolean data value."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expression);
    EXPECT_EQ(CompileError(c.expression), c.message);
  }
  // The lookup is the cursor's own, with its component-name prefix.
  ds.SetName("Table1");
  EXPECT_EQ(CompileError("Gibtsnicht = 1"), "Table1: Field 'Gibtsnicht' not found");
  // Errors are found bottom-up, left before right.
  EXPECT_EQ(CompileError("Menge = 'x' OR Gibtsnicht = 1"), "'x' is not a valid integer value");
}

TEST_F(ExprFilterTest, CheckingPassConvertsConstantsIntoTheTree) {
  TExprFilter filter("Menge = 10 AND Titel = 'Hal*' AND Date = '2023-12-01' AND Nr = 3", ds, kDefault);
  std::vector<TVariant> constants;
  std::vector<int> lengths;
  for (const auto& node : filter.Nodes()) {
    if (node.kind == TExprNodeKind::enConst) constants.push_back(node.value);
    if (IsComparison(node.op)) lengths.push_back(node.compareLength);
  }
  EXPECT_EQ(constants, (std::vector<TVariant>{int32_t{10}, "Hal", Date(2023, 12, 1), "3"}));
  EXPECT_EQ(lengths, (std::vector<int>{kNoTextCompare, 3, kNoTextCompare, kNoTextCompare}));

  TExprFilter ignoringCase("Titel = 'x'", ds, kCase);
  EXPECT_EQ(ignoringCase.Nodes().back().compareLength, kWholeTextIgnoreCase);
}

TEST_F(ExprFilterTest, EmptyExpressionAcceptsEveryRecord) {
  TExprFilter filter("", ds, kDefault);
  EXPECT_TRUE(filter.Empty());
  EXPECT_EQ(Matches(""), (Nrs{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST_F(ExprFilterTest, RecordThatCannotBeEvaluatedIsRejectedAndReported) {
  // An AutoInc field keeps its constant as text; text that is no number only
  // fails when a record is compared with it.
  TExprFilter filter("Menge = 10 OR Nr = 'abc'", ds, kDefault);
  std::vector<std::string> errors;
  filter.SetErrorHandler([&](const std::exception& e) { errors.push_back(e.what()); });
  ds.First();
  EXPECT_FALSE(filter.Accept());  // the whole record is rejected, not just its comparison
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "'abc' is not a valid floating point value");

  TExprFilter silent("Nr = 'abc'", ds, kDefault);
  EXPECT_FALSE(silent.Accept());
}

TEST(ExprLexerTest, Tokens) {
  using TK = TExprTokenKind;
  TExprLexer lexer("[A b]<>'it''s'>=-1.5E+3e x_1\xE4(<)>=<=>");
  std::vector<std::pair<TK, std::string>> tokens;
  for (TExprToken t = lexer.Next(); t.kind != TK::etEnd; t = lexer.Next()) tokens.emplace_back(t.kind, t.text);
  std::vector<std::pair<TK, std::string>> expected = {
      {TK::etBracketedName, "A b"}, {TK::etNE, "<>"},    {TK::etString, "it's"}, {TK::etGE, ">="},
      {TK::etNumber, "-1.5E+3e"},   {TK::etName, "x_1"}, {TK::etName, "\xE4"},   {TK::etLParen, "("},
      {TK::etLT, "<"},              {TK::etRParen, ")"}, {TK::etGE, ">="},       {TK::etLE, "<="},
      {TK::etGT, ">"},
  };
  EXPECT_EQ(tokens, expected);

  // Only the first 256 characters of a string constant are kept.
  std::string longText(1, '\'');
  longText.append(300, 'a').append("'' x'");
  TExprLexer longLexer(longText);
  EXPECT_EQ(longLexer.Next().text, std::string(256, 'a'));
  EXPECT_EQ(longLexer.Next().kind, TK::etEnd);
}

TEST_F(ExprFilterTest, NestingIsLimitedAndLongChainsNeedNoRecursion) {
  auto nested = [](int depth) { return std::string(depth, '(') + "Menge = 10" + std::string(depth, ')'); };
  EXPECT_EQ(Matches(nested(kMaxExprNesting)), Nrs{1});
  const std::string tooDeep = "Filter expression nested too deeply (more than 64 levels of parentheses)";
  EXPECT_EQ(CompileError(nested(kMaxExprNesting + 1)), tooDeep);
  EXPECT_EQ(CompileError(std::string(1000000, '(')), tooDeep);

  // A long chain of OR and NOT builds a deep tree; evaluating and freeing it
  // walks the node vector, not the tree.
  std::string chain = "Menge = 20";
  for (int i = 0; i < 200000; ++i) chain += " OR NOT Menge <> 10";
  EXPECT_EQ(Matches(chain), (Nrs{1, 2}));
}

// Random expressions from the grammar's pieces, half of them mangled by
// inserting a random piece: every text either compiles or raises
// EDatabaseError, a parsed tree is in post-order, and no evaluation error
// escapes Accept.
TEST_F(ExprFilterTest, RandomTextsNeverEscapeTheErrorPath) {
  const std::vector<std::string> fields = {"Menge", "[Titel]", "Date", "Aktiv", "Nr", "Text", "Preis", "Seltsam", "x"};
  const std::vector<std::string> ops = {"=", "<>", "<", "<=", ">", ">="};
  const std::vector<std::string> constants = {"10", "'Hal*'", "NULL", "True", "'2023-11-05'", "-", "'abc'", "1E3", "''"};
  const std::vector<std::string> junk = {
      "[", "]", "'", "(", ")", " AND ", " OR ", " NOT ", "*", "\xE9", std::string(1, '\0'), "\x80", "=", "10", "Menge",
  };
  std::mt19937 rng(12);
  auto pick = [&](const std::vector<std::string>& v) { return v[rng() % v.size()]; };
  int compiled = 0;
  for (int n = 0; n < 20000; ++n) {
    std::string text;
    int clauses = 1 + static_cast<int>(rng() % 4);
    for (int i = 0; i < clauses; ++i) {
      if (i > 0) text += rng() % 2 ? " AND " : " OR ";
      if (rng() % 4 == 0) text += "NOT ";
      std::string clause = pick(fields) + " " + pick(ops) + " " + pick(constants);
      text += rng() % 3 == 0 ? "(" + clause + ")" : clause;
    }
    if (rng() % 2) text.insert(rng() % (text.size() + 1), pick(junk));
    SCOPED_TRACE(text);
    try {
      TExprParser parser(text);
      const auto& nodes = parser.Nodes();
      for (size_t i = 0; i < nodes.size(); ++i) {
        ASSERT_LT(nodes[i].left, static_cast<int>(i));
        ASSERT_LT(nodes[i].right, static_cast<int>(i));
      }
      TExprFilter filter(text, ds, static_cast<TFilterOptions>(rng() % 4));
      ++compiled;
      for (ds.First(); !ds.Eof(); ds.Next()) filter.Accept();
    } catch (const EDatabaseError&) {
    }
  }
  EXPECT_GT(compiled, 1000);
}

}  // namespace
}  // namespace gl::mti
