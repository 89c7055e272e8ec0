// The index in SQLite: matching, ranking and query text that is not syntax.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "search/index_db.h"
#include "search/query.h"

namespace gl::search {
namespace {

// Each entry holds a category, a title, a body text, a system and bookmark bytes; Finish then
// records a stamp and the problem lines, after which Add is refused.
class IndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = TIndexDb::Create("", "/issue");
    const TIndexEntry entries[] = {
        {1, "Doom 3", "Open the console and type god for God mode, then noclip.", "", {1}},
        {1, "Godfather", "Money cheat: press F5.", "", {2}},
        {1, "Café Tycoon 2", "Die Straße der Grüße: type moneymoney.", "", {3}},
        {3, "Halo 3", "Skulls: find the Iron skull in Sierra 117.", "Xbox 360", {4}},
        {2, "Mode Wars", "Walkthrough. Chapter one: the god of war waits, and god again, god.", "", {5}},
    };
    for (const auto& e : entries) db_->Add(e);
    db_->Finish("stamp", {"kons.mti is damaged"});
  }

  // Runs the query through ParseQuery as user input would, keeping only titles in rank order.
  std::vector<std::string> Titles(const std::string& query, size_t limit = 10) const {
    std::vector<std::string> titles;
    for (const THit& h : db_->Find(ParseQuery(query), limit)) titles.push_back(h.title);
    return titles;
  }

  std::unique_ptr<TIndexDb> db_;
};

// Words are folded for case, accents and ß, so strasse, STRAßE, grüsse and cafe match; the last
// word matches as a prefix (sk finds skull); every word must occur; quoted words must stand
// together in that order.
TEST_F(IndexTest, MatchesFoldedWordPrefixesPhrasesAndAllWords) {
  using T = std::vector<std::string>;
  const struct {
    const char* query;
    T titles;
  } cases[] = {
      {"GOD MODE", {"Mode Wars", "Doom 3"}},  // both words occur; in the title first
      {"\"god mode\"", {"Doom 3"}},
      {"\"mode god\"", {}},
      {"strasse", {"Café Tycoon 2"}},
      {"STRAßE grüsse", {"Café Tycoon 2"}},
      {"cafe", {"Café Tycoon 2"}},
      {"iron sk", {"Halo 3"}},
      {"xbox", {}},  // the system is shown, not searched
      {"money F5", {"Godfather"}},
      {"nothing", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(Titles(c.query), c.titles) << c.query;
}

// Only Godfather has god in its title, so it ranks first; below it a lower score ranks higher, so
// the body with three occurrences comes before the one with two.
TEST_F(IndexTest, RanksTitleMatchesFirstThenByRelevance) {
  const std::vector<THit> hits = db_->Find(ParseQuery("god"), 10);
  ASSERT_EQ(hits.size(), 3u);
  EXPECT_EQ(hits[0].title, "Godfather");
  EXPECT_TRUE(hits[0].inTitle);
  // "god" three times in "Mode Wars", twice in "Doom 3".
  EXPECT_EQ(hits[1].title, "Mode Wars");
  EXPECT_EQ(hits[2].title, "Doom 3");
  EXPECT_FALSE(hits[1].inTitle);
  EXPECT_LT(hits[1].score, hits[2].score);
  // A hit carries the stored bookmark and body, so a caller can show the text and open the record.
  EXPECT_EQ(hits[2].bookmark, std::vector<uint8_t>{1});
  EXPECT_EQ(hits[2].body, "Open the console and type god for God mode, then noclip.");
}

// total counts every match while the limit caps the returned hits; an empty phrase matches nothing
// and sets total to 0.
TEST_F(IndexTest, CountsAllAndReturnsTheBestOnes) {
  size_t total = 0;
  const auto hits = db_->Find(ParseQuery("god"), 1, &total);
  EXPECT_EQ(total, 3u);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].title, "Godfather");
  EXPECT_TRUE(db_->Find(ParseQuery(" \"\" "), 10, &total).empty());
  EXPECT_EQ(total, 0u);
}

// Each query may hold quotes, operators, column filters or SQL text; none may throw, because user
// text is only ever matched as words.
TEST_F(IndexTest, QuerySyntaxTypedByTheUserIsNeverSyntax) {
  for (const char* q : {"god\" OR \"money", "NEAR(god mode)", "title:god", "*", "-god", "god AND", "^god",
                        "{title}: x", "\"", "god + mode", "(", "\\", "'; DROP TABLE meta; --"}) {
    EXPECT_NO_THROW(db_->Find(ParseQuery(q), 10)) << q;
  }
  EXPECT_EQ(Titles("title:god"), std::vector<std::string>{});  // the words "title" and "god"
  EXPECT_EQ(Titles("god AND"), (std::vector<std::string>{"Doom 3", "Mode Wars"}));  // "and" is a word
  // Still five entries: no query changed the tables.
  EXPECT_EQ(db_->EntryCount(), 5);
}

TEST_F(IndexTest, KeepsStampAndProblems) {
  EXPECT_EQ(db_->Stamp(), "stamp");
  EXPECT_EQ(db_->Problems(), std::vector<std::string>{"kons.mti is damaged"});
  EXPECT_THROW(db_->Add({}), ESearchIndexError);
}

}  // namespace
}  // namespace gl::search
