// The SQLite peer the table engines are measured against: a connection as
// durable as the engines' journalled commits (a rollback journal deleted at
// commit, every commit synced), statements prepared once per connection.
// Each workload says whether it runs one transaction or commits every row.
#pragma once

#include <sqlite3.h>

#include <map>
#include <stdexcept>
#include <string>

namespace gl::bench {

// How the peer is configured, for the programs' output.
inline constexpr const char* kSqlitePeerSettings = "journal_mode=DELETE, synchronous=FULL";

class TSqlite {
 public:
  explicit TSqlite(const std::string& path) {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) Fail("open");
    Exec("PRAGMA journal_mode=DELETE");
    Exec("PRAGMA synchronous=FULL");
  }
  ~TSqlite() {
    for (auto& [sql, st] : statements_) sqlite3_finalize(st);
    sqlite3_close(db_);
  }
  TSqlite(const TSqlite&) = delete;
  TSqlite& operator=(const TSqlite&) = delete;

  void Exec(const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      std::string msg = err ? err : "?";
      sqlite3_free(err);
      throw std::runtime_error("sqlite: " + sql + ": " + msg);
    }
  }
  // A prepared statement, reset and unbound, kept for the connection's life.
  sqlite3_stmt* Statement(const std::string& sql) {
    sqlite3_stmt*& st = statements_[sql];
    if (!st && sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) Fail(sql);
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    return st;
  }
  void BindText(sqlite3_stmt* st, int n, const std::string& s) {
    if (sqlite3_bind_text(st, n, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT) != SQLITE_OK) Fail("bind");
  }
  // Runs a statement that returns no rows and readies it for the next use.
  void Step(sqlite3_stmt* st) {
    if (sqlite3_step(st) != SQLITE_DONE) Fail("step");
    sqlite3_reset(st);
  }
  [[noreturn]] void Fail(const std::string& what) const {
    throw std::runtime_error("sqlite: " + what + ": " + (db_ ? sqlite3_errmsg(db_) : "?"));
  }

 private:
  sqlite3* db_ = nullptr;
  std::map<std::string, sqlite3_stmt*> statements_;
};

}  // namespace gl::bench
