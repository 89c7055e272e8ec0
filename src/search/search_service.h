// The search of one issue: brings its index up to date (in the background
// for the viewer, in the caller's thread for gltool) and answers queries.
//
// The index is a file in the index folder (the user's cache folder), named
// after the issue folder, built the first time and again whenever the
// tables' stamp (issue.h) differs from the one it was built from. A build
// reads the tables through cursors of its own (in a second thread, so that
// reading and indexing overlap), writes a new file under a
// name of its own and renames it over the old one when complete, so a
// killed build leaves the previous index (and a leftover that the next
// build removes). When the folder cannot be written, the index is built in
// memory and a note says so. A table that cannot be read in full gives a
// problem line; the other tables are searched all the same.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "search/index_db.h"
#include "search/issue.h"
#include "search/query.h"

namespace gl::search {

struct TSearchSettings {
  std::string issueFolder;  // absolute
  std::string indexFolder;  // "" keeps the index in memory
  TTableOpener opener = MtiTableOpener();
};

struct TSearchStatus {
  bool ready = false;     // an index can be searched
  bool building = false;  // an update runs
  int percent = 0;        // of the records read by the running build
  std::vector<std::string> problems;  // tables not read in full, one line each (UTF-8)
  std::string note;       // about the index itself ("" when all is well)
};

struct TSearchResults {
  TQuery query;
  std::vector<THit> hits;  // best first
  size_t total = 0;        // all matching records
  std::string error;       // the index failed; the next update builds it again
};

class TSearchService {
 public:
  explicit TSearchService(TSearchSettings settings);
  // Stops a running build and waits for it.
  ~TSearchService();
  TSearchService(const TSearchService&) = delete;
  TSearchService& operator=(const TSearchService&) = delete;

  // Brings the index up to date in a thread of its own (nothing when an
  // update runs already). `changed` is called from that thread whenever the
  // status changes; it must only pass the news on.
  void StartUpdate(std::function<void()> changed = {});
  // The same in the calling thread.
  void Update();
  TSearchStatus Status() const;

  // The records that match `utf8Query`, at most `limit` of them. Call from
  // one thread. A failing index (a damaged file) is dropped with an error;
  // the next update builds it again.
  TSearchResults Find(std::string_view utf8Query, size_t limit);

  // True when the tables' files changed since the last update read them.
  bool TablesChanged() const;

  // The file name of the index of an issue folder.
  static std::string IndexFileName(const std::string& issueFolder);

 private:
  void Run(std::stop_token stop, bool force);
  std::unique_ptr<TIndexDb> BuildInto(const std::string& path, TIssueReader& reader, std::stop_token stop);
  void SetPercent(int percent);
  void Notify();

  const TSearchSettings settings_;
  std::unique_ptr<TIndexDb> index_;  // used by Find's thread only

  mutable std::mutex mutex_;  // guards what follows
  std::unique_ptr<TIndexDb> finished_;  // handed over by an update
  TSearchStatus status_;
  std::string filesStamp_;
  bool forceRebuild_ = false;
  std::function<void()> changed_;

  std::jthread worker_;  // last: stopped and joined first
};

}  // namespace gl::search
