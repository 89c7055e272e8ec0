/*
 * Stores search entries in an SQLite FTS5 table whose tokenizer is the program's own word
 * splitter, and searches it with ranking. Create builds a new file inside one open transaction
 * with journal and syncs off. Add inserts rows while building_ is set, and Finish writes the
 * closing metadata, commits and syncs the file. Open accepts an existing file read-only, and only
 * when its table definition, format tag and issue all match. Find counts the matches, ranks row
 * IDs with title hits first, then fetches the texts of the kept rows.
 */
#include "search/index_db.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include "search/words.h"

namespace gl::search {
namespace {

// Written into meta by Create and checked by Open; a file with another tag is rejected.
constexpr const char* kFormat = "gamelore-search 1";
constexpr const char* kTokenizer = "glwords";
// Open compares this exact text with sqlite_schema, so any change to it makes Open reject indexes
// built before the change. Category, system and bookmark are stored but never matched.
constexpr const char* kEntriesSql =
    "CREATE VIRTUAL TABLE entries USING fts5(title, body, category UNINDEXED, system UNINDEXED, "
    "bookmark UNINDEXED, tokenize='glwords')";

// ---- the tokenizer -------------------------------------------------------

struct TTokenizerContext {
  // The FTS5 callback and its context, together with the callback's last result so that Tokenize
  // can stop and return it.
  void* ctx;
  int (*token)(void*, int, const char*, int, int, int);
  int rc = SQLITE_OK;
};

// The tokenizer keeps no state: every instance is the address of one static int. Arguments in the
// table definition are refused.
int CreateTokenizer(void*, const char**, int nArg, Fts5Tokenizer** out) {
  if (nArg != 0) return SQLITE_ERROR;
  static int instance;
  *out = reinterpret_cast<Fts5Tokenizer*>(&instance);
  return SQLITE_OK;
}

void DeleteTokenizer(Fts5Tokenizer*) {}

// Each word is passed in its folded form with the byte offsets it had in the original text. A
// failing callback stops the walk and its code is returned. A negative size counts as empty.
int Tokenize(Fts5Tokenizer*, void* ctx, int, const char* text, int size,
             int (*token)(void*, int, const char*, int, int, int)) {
  TTokenizerContext t{ctx, token};
  ForEachWord(std::string_view(text, size > 0 ? static_cast<size_t>(size) : 0), [&](const TWord& w) {
    // Flag 0 marks an ordinary token, not a colocated one.
    t.rc = t.token(t.ctx, 0, w.folded.data(), static_cast<int>(w.folded.size()), static_cast<int>(w.begin),
                   static_cast<int>(w.end));
    return t.rc == SQLITE_OK;
  });
  return t.rc;
}

// Makes the words of words.h the tokenizer "glwords" of this connection.
bool RegisterTokenizer(sqlite3* db) {
  fts5_api* api = nullptr;
  sqlite3_stmt* st = nullptr;
  // Binding a pointer of type "fts5_api_ptr" to SELECT fts5(?1) is how FTS5 hands out its API. A
  // build without FTS5 fails the prepare or leaves api null.
  if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &st, nullptr) != SQLITE_OK) return false;
  sqlite3_bind_pointer(st, 1, &api, "fts5_api_ptr", nullptr);
  sqlite3_step(st);
  sqlite3_finalize(st);
  if (!api || api->iVersion < 2) return false;
  // Static so that the function table stays valid for the life of the connection.
  static fts5_tokenizer tokenizer{CreateTokenizer, DeleteTokenizer, Tokenize};
  return api->xCreateTokenizer(api, kTokenizer, nullptr, &tokenizer, nullptr) == SQLITE_OK;
}

// ---- statements ------------------------------------------------------------

class TStatement {
 public:
  // A failed prepare leaves st_ null; Step then returns SQLITE_ERROR, and finalizing null does
  // nothing.
  TStatement(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &st_, nullptr) != SQLITE_OK) st_ = nullptr;
  }
  ~TStatement() { sqlite3_finalize(st_); }
  TStatement(const TStatement&) = delete;
  TStatement& operator=(const TStatement&) = delete;
  bool Ok() const { return st_ != nullptr; }
  void Text(int n, const std::string& s) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so temporaries may be bound.
    sqlite3_bind_text(st_, n, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
  }
  void Int(int n, int64_t v) { sqlite3_bind_int64(st_, n, v); }
  // SQLITE_ROW, SQLITE_DONE or an error code.
  int Step() { return st_ ? sqlite3_step(st_) : SQLITE_ERROR; }
  // Readies the statement for another Step with fresh bindings, as the meta insert loops need.
  void Reset() {
    sqlite3_reset(st_);
    sqlite3_clear_bindings(st_);
  }
  std::string ColumnText(int c) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st_, c));
    // column_bytes, read after column_text, gives the UTF-8 length, so embedded NULs are kept.
    return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(st_, c))) : std::string();
  }
  std::vector<uint8_t> ColumnBlob(int c) const {
    const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(st_, c));
    return p ? std::vector<uint8_t>(p, p + sqlite3_column_bytes(st_, c)) : std::vector<uint8_t>();
  }
  int64_t ColumnInt(int c) const { return sqlite3_column_int64(st_, c); }
  double ColumnDouble(int c) const { return sqlite3_column_double(st_, c); }

 private:
  sqlite3_stmt* st_ = nullptr;
};

std::string Where(const std::string& path) { return path.empty() ? "the search index in memory" : "the search index " + path; }

// A connection with the tokenizer, guarded against what a damaged or
// foreign file could hold.
sqlite3* Connect(const std::string& path, int flags, std::string& problem) {
  sqlite3* db = nullptr;
  // An empty path opens a private in-memory database. NOMUTEX means the connection must not be
  // used by two threads at once.
  const int rc = sqlite3_open_v2(path.empty() ? ":memory:" : path.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // sqlite3_open_v2 can hand back a handle even when it fails; the handle carries the better
    // message and must still be closed.
    problem = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close(db);
    return nullptr;
  }
  // Defensive mode blocks the schema writes that could corrupt the file. An untrusted schema stops
  // views and triggers from calling functions not marked innocuous. cell_size_check detects
  // malformed pages early.
  sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_exec(db, "PRAGMA cell_size_check=ON", nullptr, nullptr, nullptr);
  // The tokenizer must exist before any statement touches entries, because the table's definition
  // names glwords.
  if (!RegisterTokenizer(db)) {
    problem = "the full-text search of SQLite (FTS5) is missing";
    sqlite3_close(db);
    return nullptr;
  }
  return db;
}

}  // namespace

// CREATE TABLE fails when the file already holds an index, so Exec throws for a file that is not
// new.
std::unique_ptr<TIndexDb> TIndexDb::Create(const std::string& path, const std::string& issue) {
  std::string problem;
  sqlite3* db = Connect(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, problem);
  if (!db) throw ESearchIndexError(Where(path) + ": " + problem);
  std::unique_ptr<TIndexDb> index(new TIndexDb(db, path));
  // A new file under a name of its own until it is complete: no journal.
  index->Exec("PRAGMA journal_mode=OFF");
  index->Exec("PRAGMA synchronous=OFF");
  // A negative cache_size counts KiB, so -32768 asks for 32 MiB of page cache.
  index->Exec("PRAGMA cache_size=-32768");
  // The transaction stays open across every Add until Finish commits; closing without Finish rolls
  // it back.
  index->Exec("BEGIN");
  index->Exec("CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT NOT NULL)");
  index->Exec(kEntriesSql);
  TStatement meta(db, "INSERT INTO meta(key, value) VALUES (?1, ?2)");
  // format and issue are written here; stamp and problems follow in Finish.
  for (const auto& [key, value] : {std::pair<std::string, std::string>{"format", kFormat}, {"issue", issue}}) {
    meta.Text(1, key);
    meta.Text(2, value);
    if (meta.Step() != SQLITE_DONE) index->Fail("cannot be written");
    meta.Reset();
  }
  // Set only after the schema and meta rows exist; Add and Finish refuse to run until then.
  index->building_ = true;
  return index;
}

std::unique_ptr<TIndexDb> TIndexDb::Open(const std::string& path, const std::string& issue, std::string& problem) {
  if (::access(path.c_str(), F_OK) != 0) {
    problem = Where(path) + " does not exist";
    return nullptr;
  }
  sqlite3* db = Connect(path, SQLITE_OPEN_READONLY, problem);
  if (!db) {
    problem = Where(path) + ": " + problem;
    return nullptr;
  }
  std::unique_ptr<TIndexDb> index(new TIndexDb(db, path));
  TStatement schema(db, "SELECT sql FROM sqlite_schema WHERE name = 'entries'");
  // A failed prepare makes Step return SQLITE_ERROR, so such a file also fails this check.
  const bool ours = schema.Step() == SQLITE_ROW && schema.ColumnText(0) == kEntriesSql;
  if (!ours || index->Meta("format") != kFormat) {
    problem = Where(path) + " is not a search index of this program, or of an older one";
    return nullptr;
  }
  if (index->Meta("issue") != issue) {
    problem = Where(path) + " belongs to another issue folder";
    return nullptr;
  }
  return index;
}

// The insert statement is finalised first, because a connection with an unfinalised statement does
// not close.
TIndexDb::~TIndexDb() {
  sqlite3_finalize(insert_);
  sqlite3_close(db_);
}

void TIndexDb::Exec(const char* sql) const {
  char* error = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    const std::string message = error ? error : sqlite3_errmsg(db_);
    sqlite3_free(error);
    throw ESearchIndexError(Where(path_) + ": " + message);
  }
}

void TIndexDb::Fail(const std::string& what) const {
  throw ESearchIndexError(Where(path_) + " " + what + ": " + sqlite3_errmsg(db_));
}

// Uses a new statement on each call; a missing key reads as empty text.
std::string TIndexDb::Meta(const char* key) const {
  TStatement st(db_, "SELECT value FROM meta WHERE key = ?1");
  st.Text(1, key);
  return st.Step() == SQLITE_ROW ? st.ColumnText(0) : std::string();
}

void TIndexDb::Add(const TIndexEntry& e) {
  if (!building_) throw ESearchIndexError(Where(path_) + " is not being built");
  // Prepared on the first Add and reused for each row until Finish finalises it.
  if (!insert_ &&
      sqlite3_prepare_v2(db_, "INSERT INTO entries(title, body, category, system, bookmark) VALUES (?1, ?2, ?3, ?4, ?5)",
                         -1, &insert_, nullptr) != SQLITE_OK) {
    Fail("cannot be written");
  }
  // SQLITE_STATIC avoids copies; this holds because e outlives the step and the bindings are
  // cleared right after it.
  sqlite3_bind_text(insert_, 1, e.title.data(), static_cast<int>(e.title.size()), SQLITE_STATIC);
  sqlite3_bind_text(insert_, 2, e.body.data(), static_cast<int>(e.body.size()), SQLITE_STATIC);
  sqlite3_bind_int(insert_, 3, e.category);
  sqlite3_bind_text(insert_, 4, e.system.data(), static_cast<int>(e.system.size()), SQLITE_STATIC);
  sqlite3_bind_blob(insert_, 5, e.bookmark.data(), static_cast<int>(e.bookmark.size()), SQLITE_STATIC);
  const int rc = sqlite3_step(insert_);
  // Reset and cleared before rc is checked, so the statement stays reusable after a failure.
  sqlite3_reset(insert_);
  sqlite3_clear_bindings(insert_);
  if (rc != SQLITE_DONE) Fail("cannot be written");
}

void TIndexDb::Finish(const std::string& stamp, const std::vector<std::string>& problems) {
  if (!building_) throw ESearchIndexError(Where(path_) + " is not being built");
  std::string lines;
  // The problems are joined with newlines into one meta value. Problems() splits them again and
  // drops empty lines, so a problem that contains a newline comes back as several.
  for (const auto& p : problems) lines += (lines.empty() ? "" : "\n") + p;
  TStatement meta(db_, "INSERT INTO meta(key, value) VALUES (?1, ?2)");
  for (const auto& [key, value] : {std::pair<std::string, std::string>{"stamp", stamp}, {"problems", lines}}) {
    meta.Text(1, key);
    meta.Text(2, value);
    if (meta.Step() != SQLITE_DONE) Fail("cannot be written");
    meta.Reset();
  }
  // building_ turns false only after COMMIT succeeds, so a failing commit throws with building_
  // still set.
  sqlite3_finalize(insert_);
  insert_ = nullptr;
  Exec("COMMIT");
  building_ = false;
  // An in-memory index has no file to sync. Opening read-only is enough for fsync.
  if (!path_.empty()) {
    // Written without syncs; one sync before the caller renames it.
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    const bool synced = fd >= 0 && ::fsync(fd) == 0;
    if (fd >= 0) ::close(fd);
    if (!synced) throw ESearchIndexError(Where(path_) + " cannot be written to the disk");
  }
}

std::vector<std::string> TIndexDb::Problems() const {
  std::vector<std::string> lines;
  const std::string text = Meta("problems");
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

int64_t TIndexDb::EntryCount() const {
  TStatement st(db_, "SELECT count(*) FROM entries");
  if (st.Step() != SQLITE_ROW) Fail("cannot be read");
  return st.ColumnInt(0);
}

// When asked, total receives the full match count whatever the limit; an empty query gives no hits
// and a total of 0.
std::vector<THit> TIndexDb::Find(const TQuery& query, size_t limit, size_t* total) const {
  if (total) *total = 0;
  if (query.Empty()) return {};
  const std::string all = MatchExpression(query);
  const std::string inTitle = MatchExpression(query, "title");
  if (total) {
    TStatement count(db_, "SELECT count(*) FROM entries WHERE entries MATCH ?1");
    count.Text(1, all);
    if (count.Step() != SQLITE_ROW) Fail("cannot be searched");
    *total = static_cast<size_t>(count.ColumnInt(0));
  }
  // The order first, on row ids alone; the texts only for the rows kept.
  TStatement ranked(db_,
                    "SELECT rowid, rowid IN (SELECT rowid FROM entries WHERE entries MATCH ?2) AS t, "
                    "bm25(entries, 10.0, 1.0) AS score FROM entries WHERE entries MATCH ?1 "
                    "ORDER BY t DESC, score, rowid LIMIT ?3");
  // Rows that match in the title sort first. bm25 weighs the title 10 to the body's 1, and in FTS5
  // a lower score is the better match. rowid breaks ties, so the order is stable.
  ranked.Text(1, all);
  ranked.Text(2, inTitle);
  // The limit is capped at INT32_MAX before it is bound.
  ranked.Int(3, static_cast<int64_t>(std::min<size_t>(limit, INT32_MAX)));
  TStatement row(db_, "SELECT category, title, body, system, bookmark FROM entries WHERE rowid = ?1");
  std::vector<THit> hits;
  int rc;
  // Texts are fetched one row at a time, so rows beyond the limit are never read in full.
  while ((rc = ranked.Step()) == SQLITE_ROW) {
    THit hit;
    hit.inTitle = ranked.ColumnInt(1) != 0;
    hit.score = ranked.ColumnDouble(2);
    row.Int(1, ranked.ColumnInt(0));
    if (row.Step() != SQLITE_ROW) Fail("cannot be read");
    hit.category = static_cast<int>(row.ColumnInt(0));
    hit.title = row.ColumnText(1);
    hit.body = row.ColumnText(2);
    hit.system = row.ColumnText(3);
    hit.bookmark = row.ColumnBlob(4);
    row.Reset();
    hits.push_back(std::move(hit));
  }
  // An error partway through throws rather than returning the hits gathered so far.
  if (rc != SQLITE_DONE) Fail("cannot be searched");
  return hits;
}

}  // namespace gl::search
