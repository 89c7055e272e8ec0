// The search index: one SQLite database with an FTS5 table, a file in the
// user's cache folder or a database in memory.
//
// Layout (format "gamelore-search 1"; any other format is built again):
//
// | Table   | Column                | Content                                         |
// |---------|-----------------------|-------------------------------------------------|
// | meta    | key TEXT PRIMARY KEY  | "format", "issue", "stamp", "problems"           |
// |         | value TEXT            | "gamelore-search 1"; the absolute issue folder;  |
// |         |                       | the tables' stamp the index was built from       |
// |         |                       | (issue.h); the lines about tables that could not |
// |         |                       | be read in full, separated by "\n"               |
// | entries | title                 | the record's title, UTF-8                        |
// | (FTS5,  | body                  | its text without formatting, UTF-8               |
// | words   | category UNINDEXED    | 1 PC cheats, 2 walkthroughs, 3 console cheats    |
// | of      | system UNINDEXED      | the console's name (console cheats), else ""     |
// | words.h)| bookmark UNINDEXED    | the record's TDataSet bookmark, a BLOB           |
//
// Example: the PC cheat "Café Tycoon 2" is the entries row ('Café Tycoon 2',
// 'Money\n…', 1, '', x'0500000005000000'); its title is indexed as the words
// "cafe", "tycoon", "2".
//
// The tokenizer "glwords" is this program's (words.h): another program that
// opens the file can read the tables but cannot search them. A file that is
// not an index of this format for the same issue folder is refused when
// opened, and the caller builds a new one.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "search/query.h"

struct sqlite3;
struct sqlite3_stmt;

namespace gl::search {

// A failure of the index database; the message names the file.
struct ESearchIndexError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct TIndexEntry {
  int category = 0;
  std::string title;   // UTF-8
  std::string body;    // UTF-8, plain text
  std::string system;  // UTF-8
  std::vector<uint8_t> bookmark;
};

// One record found, best first.
struct THit {
  int category = 0;
  std::string title, body, system;  // UTF-8
  std::vector<uint8_t> bookmark;
  bool inTitle = false;  // every phrase of the query occurs in the title
  double score = 0;      // bm25: lower is better
};

class TIndexDb {
 public:
  // A new, empty index for the issue folder `issue`, in the file `path`
  // (empty or absent; it is written without a journal, so the caller builds
  // it under a name of its own and renames it when done) or, for an empty
  // path, in memory. Throws ESearchIndexError.
  static std::unique_ptr<TIndexDb> Create(const std::string& path, const std::string& issue);
  // The index in `path`, read-only; nullptr with `problem` set when the file
  // is missing, unreadable, of another format or of another issue folder.
  static std::unique_ptr<TIndexDb> Open(const std::string& path, const std::string& issue, std::string& problem);
  ~TIndexDb();
  TIndexDb(const TIndexDb&) = delete;
  TIndexDb& operator=(const TIndexDb&) = delete;

  const std::string& Path() const { return path_; }  // "" in memory

  // Building an index made by Create: entries, then Finish once.
  void Add(const TIndexEntry& entry);
  // Stores the stamp and the problem lines and commits; a file is synced.
  void Finish(const std::string& stamp, const std::vector<std::string>& problems);

  std::string Stamp() const { return Meta("stamp"); }
  std::vector<std::string> Problems() const;
  int64_t EntryCount() const;

  // The best `limit` records that match the query (none for an empty one):
  // those whose title holds every phrase first, then by relevance. `total`
  // receives the number of all matching records. Throws ESearchIndexError
  // (a damaged file, say).
  std::vector<THit> Find(const TQuery& query, size_t limit, size_t* total = nullptr) const;

 private:
  TIndexDb(sqlite3* db, std::string path) : db_(db), path_(std::move(path)) {}
  std::string Meta(const char* key) const;
  void Exec(const char* sql) const;
  [[noreturn]] void Fail(const std::string& what) const;

  sqlite3* db_;
  std::string path_;
  bool building_ = false;
  sqlite3_stmt* insert_ = nullptr;  // prepared at the first Add
};

}  // namespace gl::search
