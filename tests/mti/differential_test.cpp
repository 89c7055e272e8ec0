// Long random sequences of append, edit (key and memo changes), delete,
// EmptyTable, close and reopen against a simple in-memory model, in both index
// layouts, with the full table check after every step.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <map>
#include <optional>
#include <random>

#include "mti/errors.h"
#include "mti/table_check.h"
#include "mti_fixture.h"

namespace gl::mti::test {
namespace {

using gl::test::TempDir;

// One record of the model; an empty nr stands for a null Nr field.
struct Row {
  std::string titel;
  std::optional<int32_t> nr;
  double wert = 0;
  bool flag = false;
  std::string kat;
  std::string text;
};

// Memo blocks of 64 bytes make texts of up to 400 characters span several blocks. Only level 40
// and above give the indexes their three flag values; older levels list only names and fields.
TTableSchema DiffSchema(int level) {
  TTableSchema s;
  s.level = level;
  s.memoBlockSize = 64;
  s.fields = {{"Titel", 'S', 21}, {"Nr", 'I'}, {"Wert", 'F'}, {"Flag", 'B'},
              {"Kat", 'S', 9},    {"Text", 'M'}, {"Id", 'A'}};
  if (level >= 40) {
    s.indexes = {{"TITEL", {"Titel"}, true, false, true},
                 {"NR", {"Nr"}, false, true, false},
                 {"KATNR", {"Kat", "Nr"}, false, false, true},
                 {"WERT", {"Wert", "Flag"}, false, false, false}};
  } else {
    s.indexes = {{"TITEL", {"Titel"}}, {"NR", {"Nr"}}, {"KATNR", {"Kat", "Nr"}}, {"WERT", {"Wert", "Flag"}}};
  }
  return s;
}

// Random steps change the table and model_ in the same way. model_ is keyed by the folded title,
// because the title index treats titles that fold alike as duplicates.
class Differential {
 public:
  Differential(int level, unsigned seed) : level_(level), rng_(seed) {
    path_ = dir_.file("diff.mti");
    CreateTable(path_, DiffSchema(level));
    t_ = OpenTable(path_);
  }

  // At level 40 and above, only ASCII a to z are raised to upper case, so "abX" becomes "ABX".
  // Other bytes stay as they are.
  std::string Fold(const std::string& s) const {
    std::string u = s;
    if (level_ >= 40)
      for (auto& c : u)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return u;
  }

  // Uniform in 0 to n - 1; n must be at least 1.
  int Rand(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  // Builds 1 to 4 characters from ten letters, so titles often repeat and the duplicate paths run.
  // The index excludes the terminating zero of kLetters.
  std::string RandomTitle() {
    static const char kLetters[] = "abcdeXYZ\xE4\xC4";
    std::string s;
    for (int i = 0, n = 1 + Rand(4); i < n; ++i) s += kLetters[Rand(sizeof kLetters - 1)];
    return s;
  }

  // Each of these is one case in six: a null Nr, INT_MIN, INT_MAX or 0. Otherwise Nr lies in -10
  // to 9. Wert is 0 one time in four, else a multiple of 1/8 from -12.5 to 12.375. Text stays
  // empty one time in three.
  Row RandomRow() {
    Row r;
    r.titel = RandomTitle();
    switch (Rand(6)) {
      case 0: break;
      case 1: r.nr = INT_MIN; break;
      case 2: r.nr = INT_MAX; break;
      case 3: r.nr = 0; break;
      default: r.nr = Rand(20) - 10;
    }
    r.wert = Rand(4) == 0 ? 0.0 : (Rand(200) - 100) / 8.0;
    r.flag = Rand(2);
    r.kat = std::string(1, static_cast<char>("pPq"[Rand(3)]));
    if (Rand(3)) r.text = std::string(static_cast<size_t>(Rand(300)), static_cast<char>('a' + Rand(26)));
    return r;
  }

  void Assign(const Row& r) {
    t_->FieldByName("Titel").SetAsString(r.titel);
    if (r.nr)
      t_->FieldByName("Nr").SetAsInteger(*r.nr);
    else
      t_->FieldByName("Nr").Clear();
    t_->FieldByName("Wert").SetAsFloat(r.wert);
    t_->FieldByName("Flag").SetAsBoolean(r.flag);
    t_->FieldByName("Kat").SetAsString(r.kat);
    t_->FieldByName("Text").SetAsString(r.text);
  }

  // The default except value can never occur as a random title, so it excludes nothing. At level
  // 40, an edit that changes only the case of its own title is not a clash.
  bool TitleTaken(const std::string& titel, const std::string& except = "\x01") const {
    return model_.count(Fold(titel)) && Fold(titel) != Fold(except);
  }

  // Picks the operation from op in 0 to 999: 20 give an append burst, 500 a single append, 250 an
  // edit, 170 a delete, 45 a close and reopen, 12 an index switch and 3 EmptyTable. An empty model
  // always appends, so edit and delete always have a record.
  void Step() {
    int op = Rand(1000);
    if (op < 20) {
      // A burst of appends, so that pages of the newer layout split too.
      for (int i = 0; i < 60; ++i) {
        Row r = RandomRow();
        if (TitleTaken(r.titel)) continue;
        t_->Append();
        Assign(r);
        t_->Post();
        model_[Fold(r.titel)] = r;
      }
    } else if (op < 520 || model_.empty()) {
      Row r = RandomRow();
      t_->Append();
      Assign(r);
      if (TitleTaken(r.titel)) {
        EXPECT_THROW(t_->Post(), EDuplicateKeyError);
        t_->Cancel();
        ++duplicates_;
      } else {
        t_->Post();
        EXPECT_EQ(t_->FieldByName("Titel").AsString(), r.titel);
        model_[Fold(r.titel)] = r;
      }
    } else if (op < 770) {
      ASSERT_TRUE(GoToRandom());
      Row old = model_.at(Fold(t_->FieldByName("Titel").AsString()));
      Row r = old;
      if (Rand(2)) r.titel = RandomTitle();
      if (Rand(2)) r.text = Rand(3) ? std::string(static_cast<size_t>(Rand(400)), 'x') : "";
      if (Rand(2)) r.nr = Rand(4) ? std::optional<int32_t>(Rand(30) - 15) : std::nullopt;
      if (Rand(3) == 0) r.wert = Rand(5) - 2;
      t_->Edit();
      Assign(r);
      if (TitleTaken(r.titel, old.titel)) {
        EXPECT_THROW(t_->Post(), EDuplicateKeyError);
        t_->Cancel();
      } else {
        t_->Post();
        // The old key is erased first, so an edit that keeps the folded key leaves exactly one
        // entry.
        model_.erase(Fold(old.titel));
        model_[Fold(r.titel)] = r;
        EXPECT_EQ(t_->FieldByName("Titel").AsString(), r.titel);
      }
    } else if (op < 940) {
      ASSERT_TRUE(GoToRandom());
      model_.erase(Fold(t_->FieldByName("Titel").AsString()));
      t_->Delete();
    } else if (op < 985) {
      t_->Close();
      t_->Open();
    } else if (op < 997) {
      t_->SetIndexName(t_->Engine()->Structure().indexes[static_cast<size_t>(Rand(4))].name);
    } else {
      t_->EmptyTable();
      model_.clear();
    }
  }

  // Requires at least one record, since Rand(0) has no range. Step only calls this when the model,
  // and so the table, is not empty.
  bool GoToRandom() {
    t_->SetRecNo(1 + Rand(t_->RecordCount()));
    return !t_->Eof();
  }

  // Compares the table with the model: the checker must find no problems, and the count must
  // match. Each record must appear once with the model's fields, and a random record must be found
  // by Locate.
  void Verify() {
    TCheckReport rep = CheckTable(path_);
    for (const auto& p : rep.problems) ADD_FAILURE() << p;
    ASSERT_TRUE(rep.Sound());
    ASSERT_EQ(t_->RecordCount(), static_cast<int>(model_.size()));
    EXPECT_EQ(rep.liveRecords, static_cast<int>(model_.size()));
    // Content in the current order; every record once, every field as in the model.
    std::map<std::string, int> seen;
    int n = 0;
    for (t_->First(); !t_->Eof(); t_->Next()) {
      ++n;
      EXPECT_EQ(t_->RecNo(), n);
      std::string titel = t_->FieldByName("Titel").AsString();
      auto it = model_.find(Fold(titel));
      ASSERT_NE(it, model_.end()) << titel;
      const Row& r = it->second;
      EXPECT_EQ(titel, r.titel);
      EXPECT_EQ(t_->FieldByName("Nr").IsNull(), !r.nr.has_value());
      if (r.nr) {
        EXPECT_EQ(t_->FieldByName("Nr").AsInteger(), *r.nr);
      }
      if (n % 5 == step_ % 5) {  // memo texts of a fifth of the records per step, in turn
        EXPECT_EQ(t_->FieldByName("Text").AsString(), r.text);
      }
      EXPECT_EQ(t_->FieldByName("Kat").AsString(), r.kat);
      EXPECT_EQ(t_->FieldByName("Wert").AsFloat(), r.wert);
      EXPECT_EQ(++seen[Fold(titel)], 1);
    }
    EXPECT_EQ(n, static_cast<int>(model_.size()));
    // Locate through index 0 and through the descending Nr index.
    if (!model_.empty()) {
      auto it = std::next(model_.begin(), Rand(static_cast<int>(model_.size())));
      // At level 40 the title index is case-insensitive, so Locate is called with the matching
      // option.
      ASSERT_TRUE(t_->Locate("Titel", it->second.titel, level_ >= 40 ? TLocateOptions{loCaseInsensitive} : 0u));
      EXPECT_EQ(Fold(t_->FieldByName("Titel").AsString()), it->first);
      if (it->second.nr.has_value()) {
        ASSERT_TRUE(t_->Locate("Nr", std::to_string(*it->second.nr), 0)) << *it->second.nr;
        EXPECT_EQ(t_->FieldByName("Nr").AsInteger(), *it->second.nr);
      }
    }
  }

  // Stops at the first failure and reports the step, so later steps do not pile up errors on a
  // broken state.
  void Run(int steps) {
    for (int i = 0; i < steps && !::testing::Test::HasFatalFailure(); ++i) {
      step_ = i;
      Step();
      if (::testing::Test::HasFailure()) {
        ADD_FAILURE() << "step " << i;
        return;
      }
      Verify();
    }
  }

  int level_;
  std::mt19937 rng_;
  TempDir dir_;
  std::string path_;
  std::unique_ptr<TMiniTable> t_;
  std::map<std::string, Row> model_;
  int duplicates_ = 0;
  int step_ = 0;
};

class DifferentialTest : public ::testing::TestWithParam<std::tuple<int, unsigned>> {};

// Runs 500 steps and prints the size reached, then checks the file once more after the final
// Close.
TEST_P(DifferentialTest, MatchesModelAndStaysSound) {
  auto [level, seed] = GetParam();
  Differential d(level, seed);
  d.Run(500);
  std::printf("level %d seed %u: %zu records, %d pages in index 0, %d duplicates\n", level, seed, d.model_.size(),
              d.t_->Engine()->Index(0).PageCount(), d.duplicates_);
  d.t_->Close();
  TCheckReport rep = CheckTable(d.path_);
  EXPECT_TRUE(rep.Sound());
}

// Two layouts (levels 29 and 40) times two seeds gives four runs.
INSTANTIATE_TEST_SUITE_P(Layouts, DifferentialTest,
                         ::testing::Combine(::testing::Values(29, 40), ::testing::Values(2u, 3u)),
                         [](const auto& info) {
                           return "Level" + std::to_string(std::get<0>(info.param)) + "Seed" +
                                  std::to_string(std::get<1>(info.param));
                         });

}  // namespace
}  // namespace gl::mti::test
