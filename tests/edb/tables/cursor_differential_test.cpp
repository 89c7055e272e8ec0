// Random sequences of cursor operations on two datasets over one table,
// checked against a model of the table after every step.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "cursor_fixture.h"

namespace gl::edb::test {
namespace {

// The model's copy of one record: the three fields the test writes. Its Id is the key it is stored
// under in Model::rows, not a member.
struct Row {
  std::string titel;
  int num = 0;
  std::string text;
};

// Rows are keyed by Id, so walking the map gives ascending ids, the order the cursors are expected
// to show. lastId follows the AutoInc counter: it goes up by one for each posted insert and is
// never lowered by a delete, so ids are not handed out twice.
struct Model {
  std::map<int, Row> rows;  // by id: the order of index 0
  int lastId = 0;
  std::vector<int> Ids() const {
    std::vector<int> out;
    for (const auto& [id, r] : rows) out.push_back(id);
    return out;
  }
  // Zero-based position of id in ascending order, or -1 when absent. Example: with ids {2, 5, 9},
  // IndexOf(5) is 1, which CheckCurrent compares with RecNo 2.
  int IndexOf(int id) const {
    const auto ids = Ids();
    auto it = std::find(ids.begin(), ids.end(), id);
    return it == ids.end() ? -1 : static_cast<int>(it - ids.begin());
  }
};

// Each parameter pair is a random seed and whether the table is created with automatic indexes.
class Differential : public CursorFixture, public ::testing::WithParamInterface<std::tuple<uint32_t, bool>> {};

// Checks one cursor after a step. The record count must match the model. An empty table must
// report RecNo 0. Otherwise the current record's position and fields must equal the model row with
// the same Id.
void CheckCurrent(TEdbTable& t, const Model& m, const char* what, int step) {
  SCOPED_TRACE(std::string(what) + " at step " + std::to_string(step) + " on " + t.Name());
  ASSERT_EQ(t.RecordCount(), static_cast<int>(m.rows.size()));
  if (m.rows.empty()) {
    EXPECT_EQ(t.RecNo(), 0);
    return;
  }
  if (t.FieldByName("Id").IsNull()) return;  // no current record yet
  const int id = t.FieldByName("Id").AsInteger();
  auto it = m.rows.find(id);
  ASSERT_NE(it, m.rows.end()) << "current id " << id;
  EXPECT_EQ(t.RecNo(), m.IndexOf(id) + 1);
  EXPECT_EQ(t.FieldByName("Titel").AsString(), it->second.titel);
  EXPECT_EQ(t.FieldByName("Num").AsInteger(), it->second.num);
  EXPECT_EQ(t.FieldByName("Text").AsString(), it->second.text);
}

// Walks the whole cursor, leaving it at Eof, and requires the ids to come in exactly the model's
// ascending order. This catches missing, extra and misordered records, and compares each memo.
void CheckAll(TEdbTable& t, const Model& m) {
  std::vector<int> seen;
  for (t.First(); !t.Eof(); t.Next()) {
    const int id = t.FieldByName("Id").AsInteger();
    seen.push_back(id);
    ASSERT_TRUE(m.rows.count(id));
    EXPECT_EQ(t.FieldByName("Text").AsString(), m.rows.at(id).text);
  }
  EXPECT_EQ(seen, m.Ids());
}

TEST_P(Differential, TwoCursorsAgainstAModel) {
  const auto [seed, autoIndexes] = GetParam();
  CreateTable("items", ItemFields(), {}, autoIndexes);
  std::mt19937 rng(seed);
  // Yields 0 to n-1 by taking the modulo; n must be positive.
  auto rnd = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
  auto a = OpenTable("items", "A");
  auto b = OpenTable("items", "B");
  Model m;
  auto randomText = [&] {
    // One text in four is empty; the rest are 0 to 1499 characters, so memo sizes vary widely.
    const int len = rnd(4) == 0 ? 0 : rnd(1500);
    std::string s(static_cast<size_t>(len), 'a');
    for (auto& c : s) c = static_cast<char>('a' + rnd(26));
    return s;
  };
  // A letter from A–D or a–d followed by 0–29. Mixing upper and lower case is what gives the
  // case-insensitive locate of case 6 something to ignore.
  auto randomTitel = [&] { return std::string(1, static_cast<char>(rnd(2) ? 'A' + rnd(4) : 'a' + rnd(4))) + std::to_string(rnd(30)); };
  // Puts the same random values into r and into the cursor's fields. The caller stores r in the
  // model only after Post succeeds.
  auto fill = [&](TEdbTable& t, Row& r) {
    r.titel = randomTitel();
    r.num = rnd(40);
    r.text = randomText();
    t.FieldByName("Titel").SetAsString(r.titel);
    t.FieldByName("Num").SetAsInteger(r.num);
    t.FieldByName("Text").SetAsString(r.text);
  };
  int checked = 0;
  for (int step = 0; step < 600; ++step) {
    // x is the cursor acted on, and y is the other one. Both are checked after every step, so y
    // must see x's changes.
    TEdbTable& x = rnd(2) ? *a : *b;
    TEdbTable& y = &x == a.get() ? *b : *a;
    // Cases 0 and 1 both append and 11 falls to default, so appends are twice as likely as any
    // other operation.
    const int op = rnd(12);
    const char* what = "";
    switch (op) {
      case 0: case 1: {  // append and post
        what = "append";
        Row r;
        x.Append();
        fill(x, r);
        x.Post();
        // The model assumes the posted insert receives lastId + 1 as its AutoInc value.
        m.rows[++m.lastId] = r;
        EXPECT_EQ(x.FieldByName("Id").AsInteger(), m.lastId);
        break;
      }
      case 2: {  // edit and post the current record
        what = "edit";
        if (m.rows.empty() || x.FieldByName("Id").IsNull()) break;
        x.Edit();
        const int id = x.FieldByName("Id").AsInteger();
        Row r;
        fill(x, r);
        x.Post();
        m.rows[id] = r;
        EXPECT_EQ(x.FieldByName("Id").AsInteger(), id);
        break;
      }
      case 3: {  // edit or append, then cancel
        what = "cancel";
        // Nothing enters the model. The CheckCurrent calls after the switch confirm that the
        // cancelled change left no trace.
        if (rnd(2) && !m.rows.empty()) x.Edit(); else x.Append();
        Row r;
        fill(x, r);
        x.Cancel();
        break;
      }
      case 4: {  // delete the current record
        what = "delete";
        if (m.rows.empty() || x.FieldByName("Id").IsNull()) break;
        const int id = x.FieldByName("Id").AsInteger();
        // The position is taken before deleting. Afterwards the cursor must be on the record that
        // moved into that position, or on the new last record. Example: ids {1, 3, 4}; deleting 4
        // at position 2 gives min(2, 1) = 1, so id 3.
        const int pos = m.IndexOf(id);
        x.Delete();
        m.rows.erase(id);
        if (!m.rows.empty()) {
          EXPECT_EQ(x.FieldByName("Id").AsInteger(), m.Ids()[static_cast<size_t>(std::min(pos, static_cast<int>(m.rows.size()) - 1))]);
        }
        break;
      }
      case 5: {  // locate a number
        what = "locate num";
        const int v = rnd(40);
        // The expected match is the lowest id with Num v. 0 means none, which works because ids
        // start at 1.
        const bool found = x.Locate("Num", TVariant(std::to_string(v)), 0);
        int expect = 0;
        for (const auto& [id, r] : m.rows)
          if (r.num == v) { expect = id; break; }
        EXPECT_EQ(found, expect != 0) << v;
        if (found) {
          EXPECT_EQ(x.FieldByName("Id").AsInteger(), expect);
        }
        break;
      }
      case 6: {  // locate a title prefix, ignoring case
        what = "locate titel";
        // The prefix is lower case, so the model lower-cases each title's first letter before
        // comparing.
        std::string p(1, static_cast<char>('a' + rnd(4)));
        const bool found = x.Locate("Titel", TVariant(p), loCaseInsensitive | loPartialKey);
        int expect = 0;
        for (const auto& [id, r] : m.rows)
          if (std::tolower(static_cast<unsigned char>(r.titel[0])) == p[0]) { expect = id; break; }
        EXPECT_EQ(found, expect != 0) << p;
        if (found) {
          EXPECT_EQ(x.FieldByName("Id").AsInteger(), expect);
        }
        break;
      }
      case 7: {  // a pending insert renumbered by the other cursor's insert
        what = "renumber";
        // x starts its append first, but y posts first. y's record therefore gets the lower id,
        // and x's gets the id after it.
        Row r1, r2;
        x.Append();
        fill(x, r1);
        y.Append();
        fill(y, r2);
        y.Post();
        m.rows[++m.lastId] = r2;
        x.Post();
        m.rows[++m.lastId] = r1;
        EXPECT_EQ(x.FieldByName("Id").AsInteger(), m.lastId);
        break;
      }
      case 8: {  // locate with a pending edit leaves it pending
        what = "locate while editing";
        if (m.rows.empty() || x.FieldByName("Id").IsNull()) break;
        x.Edit();
        const int id = x.FieldByName("Id").AsInteger();
        Row r = m.rows[id];
        r.num = rnd(40);
        x.FieldByName("Num").SetAsInteger(r.num);
        // The locate result is ignored. What matters is that x stays in dsEdit and that Post then
        // saves to the same id.
        x.Locate("Num", TVariant(std::to_string(rnd(40))), 0);
        EXPECT_EQ(x.State(), TDataSetState::dsEdit);
        x.Post();
        m.rows[id] = r;
        EXPECT_EQ(x.FieldByName("Id").AsInteger(), id);
        break;
      }
      case 9: {  // moves
        what = "move";
        const auto ids = m.Ids();
        switch (rnd(4)) {
          case 0:
            x.First();
            if (!ids.empty()) {
              EXPECT_EQ(x.FieldByName("Id").AsInteger(), ids.front());
            }
            break;
          case 1:
            x.Last();
            if (!ids.empty()) {
              EXPECT_EQ(x.FieldByName("Id").AsInteger(), ids.back());
            }
            break;
          case 2: {
            if (ids.empty()) break;
            // A 1-based record number between 1 and the row count.
            const int n = 1 + rnd(static_cast<int>(ids.size()));
            x.SetRecNo(n);
            EXPECT_EQ(x.FieldByName("Id").AsInteger(), ids[static_cast<size_t>(n - 1)]);
            break;
          }
          default: {
            // Next on the last record or Prior on the first may not move, so an unchanged RecNo is
            // also accepted.
            const int before = x.RecNo();
            if (rnd(2)) {
              x.Next();
              EXPECT_TRUE(x.RecNo() == before || x.RecNo() == before + 1);
            } else {
              x.Prior();
              EXPECT_TRUE(x.RecNo() == before || x.RecNo() == before - 1);
            }
          }
        }
        break;
      }
      case 10: {  // bookmarks
        what = "bookmark";
        // A bookmark needs a current record; without one the step does nothing.
        if (x.FieldByName("Id").IsNull()) break;
        const TBookmark bm = x.GetBookmark();
        const int id = x.FieldByName("Id").AsInteger();
        x.Last();
        EXPECT_TRUE(x.BookmarkValid(bm));
        x.GotoBookmark(bm);
        EXPECT_EQ(x.FieldByName("Id").AsInteger(), id);
        break;
      }
      default: {  // close and open again, then compare everything
        what = "reopen";
        // Three times in four this case does nothing, which keeps reopens rare. After reopening,
        // only a is walked in full here; both cursors are still checked after the switch.
        if (rnd(4)) break;
        a->Close();
        b->Close();
        a->Open();
        b->Open();
        CheckAll(*a, m);
        break;
      }
    }
    // Counts the steps that end with x on a real record. The final check needs more than 400 of
    // the 600.
    if (!x.FieldByName("Id").IsNull()) ++checked;
    CheckCurrent(x, m, what, step);
    CheckCurrent(y, m, what, step);
    if (HasFailure()) return;
  }
  CheckAll(*a, m);
  CheckAll(*b, m);
  // The run must have compared real records most of the time.
  EXPECT_GT(checked, 400);
  // The run must also end with more than five rows, so deletes did not keep the table near empty.
  EXPECT_GT(m.rows.size(), 5u);
}

// Six seeds, with automatic indexes switched off and on in turn.
INSTANTIATE_TEST_SUITE_P(Seeds, Differential,
                         ::testing::Values(std::make_tuple(1u, false), std::make_tuple(2u, true),
                                           std::make_tuple(3u, false), std::make_tuple(4u, true),
                                           std::make_tuple(5u, false), std::make_tuple(6u, true)));

}  // namespace
}  // namespace gl::edb::test
