// The full-text search on a generated issue of 100,000 records, in one run:
//   build   the index made from the issue tables as the viewer makes it: the
//           three .mti tables read, RTF texts turned into plain text, words
//           folded, FTS5 index written to a new file and put in place; its
//           peer is SQLite's FTS5 alone (tokenizer unicode61, diacritics
//           removed) indexing the same plain texts, already in memory, into
//           a new file with the same schema and settings. Goal: at most 1.5
//           times the peer's time, so that reading the tables and converting
//           RTF do not dominate.
//   read_tables  that reading and converting alone, for a look at the part
//           of the build that is this program's.
//   query   200 queries of one or two words, as readers type them (a word of
//           a record's text, a pair of them, or the first letters of one),
//           each answering the 100 best records with their texts, after one
//           warm-up pass; the median and the slowest are reported. Goal: a
//           median of at most 50 ms.
// The issue: 60,000 PC cheats (150 to 4,000 characters, half of them RTF),
// 5,000 walkthroughs (2,000 to 20,000 characters, RTF) and 35,000 console
// cheats (100 to 2,000 characters, plain), words drawn with Zipf's
// frequencies from function words, game terms and 40,000 made-up names. The
// tables are written once, before the runs, into a folder under
// $GL_BENCH_DIR.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "dataset/cp1252.h"
#include "journal/batch.h"
#include "mti/mini_table.h"
#include "mti/table_create.h"
#include "ratio_report.h"
#include "search/issue.h"
#include "search/search_service.h"

namespace {

using gl::bench::TBenchDir;

constexpr int kPcCheats = 60'000;
constexpr int kWalkthroughs = 5'000;
constexpr int kConsoleCheats = 35'000;
constexpr int kQueries = 200;
constexpr size_t kListed = 100;
constexpr double kQueryGoalMs = 50;

TBenchDir& Dir() {
  static TBenchDir dir("bench_search");
  return dir;
}
std::string IssueDir() { return Dir().File("issue"); }

// ---- the generated issue ---------------------------------------------------

const char* const kGameWords[] = {
    "god", "mode", "ammo", "health", "weapon", "weapons", "money", "gold", "unlimited", "infinite", "unlock",
    "secret", "boss", "armor", "noclip", "fly", "level", "levels", "skip", "map", "reveal", "fog", "invincible",
    "shield", "stamina", "energy", "lives", "car", "track", "race", "cheat", "code", "codes", "button", "trigger",
    "shoulder", "hold", "tap", "square", "circle", "triangle", "cross", "start", "select", "menu", "pause", "options",
    "character", "skin", "costume", "vehicle", "item", "items", "inventory", "potion", "mana", "experience", "points",
    "coins", "credits", "gems", "keys", "door", "chapter", "mission", "stage", "world", "dungeon", "castle", "cave",
    "forest", "tower", "bridge", "village", "city", "desert", "island", "ship", "base", "sector", "zone", "console",
    "password", "trainer", "hint", "easter", "egg", "achievement", "trophy", "difficulty", "hard", "easy", "nightmare",
    "sword", "bow", "arrow", "rifle", "pistol", "rocket", "grenade", "magic", "spell", "fire", "ice", "lightning",
    "dragon", "zombie", "robot", "alien", "soldier", "knight", "wizard", "thief", "king", "queen", "princess"};
const char* const kFunctionWords[] = {"the", "and", "to", "a", "of", "in", "you", "for", "on", "with", "is", "your",
                                      "at", "then", "press", "type", "enter", "open", "during", "get", "all", "it",
                                      "this", "when", "after", "from", "will", "can", "be", "an"};
const char* const kAccented[] = {"Café", "Straße", "Über", "Brûlée", "Señor", "Düsseldorf", "Æther", "Ölfass", "Crème"};
const char* const kSyllables[] = {"ka", "lo", "mir", "zen", "tra", "vo", "ri", "dal", "gor", "eth", "an", "bel",
                                  "cor", "dun", "el", "far", "gan", "hel", "ir", "jor", "kel", "lin", "mor", "nar",
                                  "or", "pel", "qua", "ros", "sal", "tor", "ul", "var", "wen", "xan", "yor", "zul",
                                  "ba", "ce", "di", "fo", "gu", "ha", "ja", "ke", "li", "mo", "nu", "pa", "sa", "te"};

class TGenerator {
 public:
  // One vocabulary in order of frequency: function words, game terms, a few
  // accented words, then 40,000 made-up names (places, items, characters).
  explicit TGenerator(uint32_t seed) : rng_(seed) {
    for (const char* w : kFunctionWords) vocabulary_.push_back(w);
    for (const char* w : kGameWords) vocabulary_.push_back(w);
    for (const char* w : kAccented) vocabulary_.push_back(w);
    std::mt19937 names(7);
    for (int i = 0; i < 40'000; ++i) {
      std::string w;
      const int n = 2 + static_cast<int>(names() % 3);
      for (int k = 0; k < n; ++k) w += kSyllables[names() % std::size(kSyllables)];
      names_.push_back(w);
      vocabulary_.push_back(w);
    }
  }

  // A word with Zipf's frequencies over the vocabulary; now and then a
  // number.
  std::string Word() {
    if (rng_() % 20 == 0) return std::to_string(Zipf(2000));
    return vocabulary_[Zipf(vocabulary_.size())];
  }
  std::string Title() {
    std::string t;
    const int n = 1 + static_cast<int>(rng_() % 3);
    for (int k = 0; k < n; ++k) {
      std::string w = names_[Zipf(names_.size())];
      w[0] = static_cast<char>(w[0] - 'a' + 'A');
      if (k) t += ' ';
      t += w;
    }
    if (rng_() % 3 == 0) {
      t += ' ';
      t += std::to_string(2 + rng_() % 5);
    }
    return t;
  }
  // Lines of about `chars` characters in all: sentences and "code - effect"
  // tables, as cheat texts are.
  std::vector<std::string> Lines(size_t chars) {
    std::vector<std::string> lines;
    size_t total = 0;
    while (total < chars) {
      std::string line;
      if (rng_() % 3 == 0) {
        line = names_[Zipf(names_.size())];
        line.append("    - ").append(Word()).append(" ").append(Word());
      } else {
        const int words = 6 + static_cast<int>(rng_() % 12);
        for (int k = 0; k < words; ++k) {
          if (k) line += ' ';
          line += Word();
        }
        line[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(line[0])));
        line += ".";
      }
      total += line.size() + 2;
      lines.push_back(std::move(line));
    }
    return lines;
  }
  size_t Length(size_t lo, size_t hi) {
    // Log-uniform: most texts short, some long.
    return static_cast<size_t>(std::exp(std::log(double(lo)) + Uniform() * (std::log(double(hi)) - std::log(double(lo)))));
  }
  double Uniform() { return std::uniform_real_distribution<double>(0, 1)(rng_); }
  std::mt19937& Rng() { return rng_; }

 private:
  size_t Zipf(size_t n) {
    const size_t r = static_cast<size_t>(std::exp(Uniform() * std::log(double(n) + 1)));
    return std::min(n - 1, r > 0 ? r - 1 : 0);
  }
  std::mt19937 rng_;
  std::vector<std::string> vocabulary_, names_;
};

std::string Cp1252(const std::string& utf8) { return gl::Utf8ToCp1252(utf8).value_or("?"); }

std::string PlainText(const std::vector<std::string>& lines) {
  std::string t;
  for (const auto& l : lines) t += Cp1252(l) + "\r\n";
  return t;
}

// As a rich-text control streams it: font and colour tables, bold headings,
// code words in the fixed font, non-ASCII bytes as \'hh.
std::string RtfText(const std::vector<std::string>& lines) {
  std::string t =
      "{\\rtf1\\ansi\\ansicpg1252\\deff0\\deflang1031{\\fonttbl{\\f0\\fswiss\\fcharset0 Arial;}"
      "{\\f1\\fmodern\\fprq1\\fcharset0 Courier New;}}\r\n{\\colortbl ;\\red255\\green0\\blue0;}\r\n"
      "\\viewkind4\\uc1\\pard\\f0\\fs20 ";
  int n = 0;
  for (const auto& l : lines) {
    const bool code = l.find(" - ") != std::string::npos;
    if (n++ % 7 == 0) t += "\\b ";
    if (code) t += "\\f1\\cf1 ";
    for (unsigned char c : Cp1252(l)) {
      if (c == '\\' || c == '{' || c == '}') {
        t += '\\';
        t += static_cast<char>(c);
      } else if (c >= 0x80) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\'%02x", c);
        t += hex;
      } else {
        t += static_cast<char>(c);
      }
    }
    if (code) t += "\\cf0\\f0 ";
    if (n % 7 == 1) t += "\\b0 ";
    t += "\\par\r\n";
  }
  return t + "}\r\n";
}

gl::mti::TTableSchema IssueSchema(bool console) {
  gl::mti::TTableSchema s;
  s.level = 40;
  s.memoBlockSize = 512;
  s.fields = {{"Nr", 'A'}, {"Titel", 'S', 81}};
  if (console) s.fields.push_back({"System", 'S', 31});
  s.fields.push_back({"Text", 'M'});
  s.fields.push_back({"Date", 'D'});
  s.indexes = {{"Nr", {"Nr"}, true, false, false}, {"Titel", {"Titel"}, false, false, true}};
  return s;
}

void WriteTable(TGenerator& g, const std::string& file, int records, size_t lo, size_t hi, int rtfPercent,
                bool console) {
  const std::string path = IssueDir() + "/" + file;
  gl::mti::CreateTable(path, IssueSchema(console));
  const char* const systems[] = {"Playstation 2", "Xbox 360", "Nintendo Switch", "Playstation 5", "Game Boy"};
  gl::journal::TBatch batch;
  gl::mti::TMiniTable t;
  t.SetTableName(path);
  t.Open();
  for (int i = 0; i < records; ++i) {
    const std::vector<std::string> lines = g.Lines(g.Length(lo, hi));
    t.Append();
    t.FieldByName("Titel").SetAsString(Cp1252(g.Title()));
    t.FieldByName("Text").SetAsString(static_cast<int>(g.Rng()() % 100) < rtfPercent ? RtfText(lines) : PlainText(lines));
    if (console) t.FieldByName("System").SetAsString(systems[g.Rng()() % std::size(systems)]);
    t.FieldByName("Date").SetAsDateTime(45000 + i % 300);
    t.Post();
  }
  t.Close();
  batch.Commit();
}

void WriteIssue() {
  std::filesystem::create_directories(IssueDir());
  TGenerator g(2023);
  WriteTable(g, "News.mti", kPcCheats, 150, 4000, 50, false);
  WriteTable(g, "walks.mti", kWalkthroughs, 2000, 20000, 100, false);
  WriteTable(g, "kons.mti", kConsoleCheats, 100, 2000, 0, true);
}

// The plain texts of the issue, as the peer indexes them.
struct TPlain {
  std::string title, body;
};
const std::vector<TPlain>& PlainTexts() {
  static const std::vector<TPlain> texts = [] {
    std::vector<TPlain> out;
    gl::search::TIssueReader reader(IssueDir(), gl::search::MtiTableOpener());
    reader.ReadAll([&](gl::search::TIssueRecord& r) {
      out.push_back({r.title, r.text});
      return true;
    });
    return out;
  }();
  return texts;
}

// Queries as readers type them, from the words of records: one word, two
// words of the same record, or the first letters of a word.
std::vector<std::string> Queries() {
  std::mt19937 rng(11);
  std::vector<std::string> queries;
  const auto& texts = PlainTexts();
  auto words = [](const std::string& body) {
    std::vector<std::string> w;
    std::string cur;
    for (char c : body + " ") {
      if (std::isalnum(static_cast<unsigned char>(c)) || (c & 0x80)) {
        cur += c;
      } else if (!cur.empty()) {
        if (cur.size() > 2 && std::find(std::begin(kFunctionWords), std::end(kFunctionWords), cur) == std::end(kFunctionWords))
          w.push_back(cur);
        cur.clear();
      }
    }
    return w;
  };
  while (queries.size() < kQueries) {
    const std::vector<std::string> w = words(texts[rng() % texts.size()].body);
    if (w.size() < 2) continue;
    const std::string a = w[rng() % w.size()], b = w[rng() % w.size()];
    switch (queries.size() % 4) {
      case 0:
      case 1: queries.push_back(a); break;
      case 2: queries.push_back(a + " " + b); break;
      default: queries.push_back(a.substr(0, std::min<size_t>(a.size(), 3 + rng() % 3))); break;
    }
  }
  return queries;
}

void SyncFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

// ---- benchmarks ------------------------------------------------------------

void BM_BuildSearch(benchmark::State& state) {
  const std::string cache = Dir().File("cache");
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove_all(cache);
    state.ResumeTiming();
    gl::search::TSearchService service({IssueDir(), cache, gl::search::MtiTableOpener()});
    service.Update();
    if (!service.Status().ready || !service.Status().note.empty()) state.SkipWithError("no index");
  }
  state.counters["records"] = kPcCheats + kWalkthroughs + kConsoleCheats;
}

void BM_BuildSqlite(benchmark::State& state) {
  const auto& texts = PlainTexts();
  const std::string path = Dir().File("peer.sqlite");
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove(path);
    state.ResumeTiming();
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db,
                 "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA cache_size=-32768; BEGIN;"
                 "CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);"
                 "CREATE VIRTUAL TABLE entries USING fts5(title, body, category UNINDEXED, system UNINDEXED, "
                 "bookmark UNINDEXED, tokenize='unicode61 remove_diacritics 2');",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO entries(title, body, category, system, bookmark) VALUES (?1, ?2, 1, '', x'00')",
                       -1, &st, nullptr);
    for (const TPlain& t : texts) {
      sqlite3_bind_text(st, 1, t.title.data(), static_cast<int>(t.title.size()), SQLITE_STATIC);
      sqlite3_bind_text(st, 2, t.body.data(), static_cast<int>(t.body.size()), SQLITE_STATIC);
      if (sqlite3_step(st) != SQLITE_DONE) state.SkipWithError(sqlite3_errmsg(db));
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    SyncFile(path);
  }
}

// Not a workload of its own: the part of the build that is this program's
// reading of the tables and turning RTF into plain text, without the index.
void BM_ReadTables(benchmark::State& state) {
  for (auto _ : state) {
    gl::search::TIssueReader reader(IssueDir(), gl::search::MtiTableOpener());
    size_t bytes = 0;
    reader.ReadAll([&](gl::search::TIssueRecord& r) {
      bytes += r.text.size();
      return true;
    });
    benchmark::DoNotOptimize(bytes);
  }
}

struct TQueryTimes {
  double median = 0, slowest = 0;
};
TQueryTimes gQueryTimes;

void BM_QuerySearch(benchmark::State& state) {
  const std::vector<std::string> queries = Queries();
  gl::search::TSearchService service({IssueDir(), Dir().File("cache"), gl::search::MtiTableOpener()});
  service.Update();
  for (const auto& q : queries) benchmark::DoNotOptimize(service.Find(q, kListed));  // warm
  std::vector<double> ms;
  size_t found = 0;
  for (auto _ : state) {
    ms.clear();
    for (const auto& q : queries) {
      const auto start = std::chrono::steady_clock::now();
      const auto results = service.Find(q, kListed);
      ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
      found += results.total;
    }
  }
  std::sort(ms.begin(), ms.end());
  const TQueryTimes times{ms[ms.size() / 2], ms.back()};
  if (gQueryTimes.median == 0 || times.median < gQueryTimes.median) gQueryTimes = times;
  state.counters["median_ms"] = times.median;
  state.counters["p90_ms"] = ms[ms.size() * 9 / 10];
  state.counters["max_ms"] = times.slowest;
  state.counters["matches_per_query"] = double(found) / double(queries.size() * state.iterations());
}

}  // namespace

int main(int argc, char** argv) {
  if (!gl::bench::StartProgram(&argc, argv)) return 1;
  benchmark::RegisterBenchmark("build/search", BM_BuildSearch)->Iterations(1)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("build/sqlite", BM_BuildSqlite)->Iterations(1)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("read_tables/search", BM_ReadTables)->Iterations(1)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("query/search", BM_QuerySearch)->Iterations(1)->Unit(benchmark::kMillisecond);
  gl::bench::TRatioReporter reporter("bench_search", "search", {{"build", 1.5}});
  const auto setUp = [] {
    const auto start = std::chrono::steady_clock::now();
    WriteIssue();
    PlainTexts();
    std::printf("bench_search: issue of %d records written and read in %.1f s\n",
                kPcCheats + kWalkthroughs + kConsoleCheats,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    std::fflush(stdout);
  };
  if (!reporter.RunBenchmarks(Dir, "FTS5 alone: tokenizer unicode61 remove_diacritics 2, the same plain texts",
                              setUp))
    return 1;
  reporter.PrintRatios();
  if (gQueryTimes.median > 0) {
    std::printf("\n%-28s %13s %13s  %s\n", "query (200, warm)", "median ms", "slowest ms", "goal");
    std::printf("%-28s %13.2f %13.2f  %smedian <= %.0f ms\n", "query/search", gQueryTimes.median, gQueryTimes.slowest,
                gQueryTimes.median <= kQueryGoalMs ? "" : "MISSED ", kQueryGoalMs);
  }
  reporter.WriteResults();
  benchmark::Shutdown();
  return 0;
}
