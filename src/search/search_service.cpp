/*
 * Keeps the search index of one issue folder current and answers searches from it. Run does the
 * work, either on a worker thread (StartUpdate) or on the caller's thread (Update). It reuses the
 * index file named after the folder when that file's stamp equals the tables' stamp. Otherwise it
 * builds a temporary file, renames it into place, and falls back to an index in memory when the
 * file cannot be kept. Run hands its result over in finished_ under mutex_, and Find moves it into
 * index_ on its next call. A failed search sets forceRebuild_, so the next update builds anew
 * without trying the old file.
 */
#include "search/search_service.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <exception>
#include <cstring>
#include <filesystem>

namespace gl::search {
namespace {

// The first build of an index: this part of the folder name tells whose.
constexpr const char* kTempInfix = ".new-";

// Fills the 16 digits from the last one backwards, four bits at a time, so 255 gives
// "00000000000000ff".
std::string Hex64(uint64_t v) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s(16, '0');
  for (int i = 15; i >= 0; --i, v >>= 4) s[static_cast<size_t>(i)] = kDigits[v & 15];
  return s;
}

// Removes what a killed build left: "<name>.new-<pid>-<n>" of a process that
// no longer runs.
void RemoveLeftovers(const std::string& folder, const std::string& name) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  const std::string prefix = name + kTempInfix;
  while (dirent* e = ::readdir(dir)) {
    const std::string entry = e->d_name;
    if (!entry.starts_with(prefix)) continue;
    // strtol stops at the "-" after the pid, so "<name>.new-4242-7" gives 4242; a name with no
    // number gives 0 and is kept.
    const long pid = std::strtol(entry.c_str() + prefix.size(), nullptr, 10);
    // Only ESRCH, meaning no such process, removes the file; a running build, or one whose process
    // cannot be signalled for lack of permission, keeps it.
    if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) ::unlink((folder + "/" + entry).c_str());
  }
  ::closedir(dir);
}

// A new empty file of this process in the folder, or "" with `problem` set.
std::string NewTempFile(const std::string& folder, const std::string& name, std::string& problem) {
  // Shared by every call in the process, so two builds never pick the same name; O_EXCL refuses an
  // existing file, EEXIST moves on to the next number, and any other error stops at once.
  static std::atomic<unsigned> counter{0};
  std::error_code ec;
  // A failure here is ignored; the open below then fails and its errno becomes the problem.
  std::filesystem::create_directories(folder, ec);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string path =
        folder + "/" + name + kTempInfix + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    if (errno != EEXIST) break;
  }
  problem = std::strerror(errno);
  return {};
}

// The records between the build's reading thread and its indexing one: at
// most kCapacity waiting, so memory stays bounded when reading is faster.
class TRecordQueue {
 public:
  // False when the indexing side has stopped.
  bool Push(TIssueRecord&& r) {
    std::unique_lock lock(mutex_);
    // Blocks while 256 records wait; Close wakes the reader so it cannot stay blocked after
    // indexing has ended.
    notFull_.wait(lock, [&] { return closed_ || records_.size() < kCapacity; });
    if (closed_) return false;
    records_.push_back(std::move(r));
    notEmpty_.notify_one();
    return true;
  }
  // False when every record was taken and the reading side is done.
  bool Pop(TIssueRecord& r) {
    std::unique_lock lock(mutex_);
    // Records still queued are handed out after Finish; false comes only once the queue is empty.
    notEmpty_.wait(lock, [&] { return finished_ || !records_.empty(); });
    if (records_.empty()) return false;
    r = std::move(records_.front());
    records_.pop_front();
    notFull_.notify_one();
    return true;
  }
  // The reading side has no more records.
  void Finish() {
    std::lock_guard lock(mutex_);
    finished_ = true;
    notEmpty_.notify_all();
  }
  // The indexing side takes no more records.
  void Close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    notFull_.notify_all();
  }

 private:
  static constexpr size_t kCapacity = 256;
  std::mutex mutex_;
  std::condition_variable notFull_, notEmpty_;
  std::deque<TIssueRecord> records_;
  bool finished_ = false, closed_ = false;
};

bool SyncFolder(const std::string& folder) {
  // Syncing the folder makes a rename in it durable; Run ignores the result.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

TSearchService::TSearchService(TSearchSettings settings) : settings_(std::move(settings)) {}

TSearchService::~TSearchService() {
  if (worker_.joinable()) {
    // Run sees the stop in BuildInto between two records and returns without publishing anything.
    worker_.request_stop();
    worker_.join();
  }
}

std::string TSearchService::IndexFileName(const std::string& issueFolder) {
  uint64_t h = 0xcbf29ce484222325ULL;  // FNV-1a
  // The bytes of the path as given, so each folder string has its own file name, and two spellings
  // of one folder get two files.
  for (unsigned char c : issueFolder) h = (h ^ c) * 0x100000001b3ULL;
  return "search-" + Hex64(h) + ".sqlite";
}

void TSearchService::StartUpdate(std::function<void()> changed) {
  bool force;
  {
    std::lock_guard lock(mutex_);
    // While a build runs the call does nothing, so the new changed callback is not stored either.
    if (status_.building) return;
    status_.building = true;
    status_.percent = 0;
    changed_ = std::move(changed);
    force = forceRebuild_;
  }
  // building was false, so any earlier worker has published its result; join waits for it to leave
  // Notify.
  if (worker_.joinable()) worker_.join();  // a finished one
  worker_ = std::jthread([this, force](std::stop_token stop) { Run(stop, force); });
}

void TSearchService::Update() {
  bool force;
  {
    std::lock_guard lock(mutex_);
    status_.building = true;
    status_.percent = 0;
    force = forceRebuild_;
  }
  // A default stop_token never reports a stop, so this build cannot be cancelled.
  Run(std::stop_token(), force);
}

TSearchStatus TSearchService::Status() const {
  std::lock_guard lock(mutex_);
  return status_;
}

void TSearchService::Notify() {
  std::function<void()> changed;
  {
    std::lock_guard lock(mutex_);
    changed = changed_;
  }
  if (changed) changed();
}

void TSearchService::SetPercent(int percent) {
  {
    std::lock_guard lock(mutex_);
    // Notifying only on a change limits a build to about a hundred calls of changed, however many
    // records it has.
    if (status_.percent == percent) return;
    status_.percent = percent;
  }
  Notify();
}

bool TSearchService::TablesChanged() const {
  std::string now;
  for (const TCategory& c : kCategories) {
    now += std::string(c.fileName) + " " + FilesStamp(settings_.issueFolder + "/" + c.fileName) + "\n";
  }
  std::lock_guard lock(mutex_);
  // Compares only file sizes and times, not the modification counters; it is false until a Run has
  // finished.
  return !filesStamp_.empty() && now != filesStamp_;
}

std::unique_ptr<TIndexDb> TSearchService::BuildInto(const std::string& path, TIssueReader& reader,
                                                    std::stop_token stop) {
  auto db = TIndexDb::Create(path, settings_.issueFolder);
  // Example: 400 records with 200 indexed gives 50; the value is capped at 99 because Run sets 100
  // itself; a total of 0 gives no progress.
  const int64_t total = reader.RecordCount();
  // Reading the tables and indexing overlap: a thread of the build reads the
  // records and turns their texts into plain text while this one indexes.
  TRecordQueue queue;
  std::exception_ptr readFailure;
  std::thread producer([&] {
    try {
      reader.ReadAll([&](TIssueRecord& r) { return queue.Push(std::move(r)); });
    } catch (...) {
      readFailure = std::current_exception();
    }
    queue.Finish();
  });
  int64_t done = 0;
  try {
    TIndexEntry entry;
    TIssueRecord r;
    while (!stop.stop_requested() && queue.Pop(r)) {
      entry.category = r.category;
      entry.title = std::move(r.title);
      entry.body = std::move(r.text);
      entry.system = std::move(r.system);
      entry.bookmark = std::move(r.bookmark);
      db->Add(entry);
      ++done;
      if (total > 0) SetPercent(static_cast<int>(std::min<int64_t>(99, done * 100 / total)));
    }
  } catch (...) {
    // The reading thread uses queue and reader on this stack, so it must be released and joined
    // before the exception leaves; a joinable std::thread that is destroyed ends the program.
    queue.Close();
    producer.join();
    throw;
  }
  queue.Close();
  producer.join();
  // A reading failure surfaces only after the thread has been joined, and takes precedence over a
  // stop.
  if (readFailure) std::rethrow_exception(readFailure);
  // A stopped build skips Finish, so nothing is committed and the caller gets nullptr.
  if (stop.stop_requested()) return nullptr;
  db->Finish(reader.Stamp(), reader.Problems());
  return db;
}

void TSearchService::Run(std::stop_token stop, bool force) {
  std::unique_ptr<TIndexDb> db;
  std::vector<std::string> problems;
  std::string note, filesStamp;
  try {
    auto reader = std::make_unique<TIssueReader>(settings_.issueFolder, settings_.opener);
    filesStamp = reader->FilesStampPart();
    const std::string& folder = settings_.indexFolder;
    const std::string name = IndexFileName(settings_.issueFolder);
    if (!folder.empty()) {
      const std::string path = folder + "/" + name;
      std::string unused;
      if (!force) {
        db = TIndexDb::Open(path, settings_.issueFolder, unused);
        // A stamp that differs, whether from a changed file or a changed modification counter,
        // means the index is built again.
        if (db && db->Stamp() != reader->Stamp()) db.reset();
      }
      if (!db) {
        RemoveLeftovers(folder, name);
        std::string problem;
        const std::string temp = NewTempFile(folder, name, problem);
        if (!temp.empty()) {
          try {
            // nullptr here means stopped: nothing is renamed, and the temporary file is removed
            // below.
            if (BuildInto(temp, *reader, stop)) {
              if (::rename(temp.c_str(), path.c_str()) != 0)
                throw ESearchIndexError(path + " cannot be written: " + std::strerror(errno));
              SyncFolder(folder);
              // Reopens the renamed file read-only, so a file index is searched the same way
              // whether or not it was just built.
              db = TIndexDb::Open(path, settings_.issueFolder, problem);
              if (!db) throw ESearchIndexError(problem);
            }
          } catch (const ESearchIndexError& e) {
            problem = e.what();
          }
          if (!db) ::unlink(temp.c_str());
        }
        if (stop.stop_requested()) return;
        if (!db) {
          note = "The search index cannot be kept in " + folder + " (" + problem + "); it is kept in memory.";
          // The reader's tables were read (and closed) by the failed build.
          reader = std::make_unique<TIssueReader>(settings_.issueFolder, settings_.opener);
        }
      }
    }
    // Also the only path when no index folder is set.
    if (!db) db = BuildInto("", *reader, stop);
    if (!db) return;  // stopped
    problems = db->Problems();
  } catch (const std::exception& e) {
    db.reset();
    note = std::string("The search index cannot be built: ") + e.what();
  }
  {
    std::lock_guard lock(mutex_);
    finished_ = std::move(db);
    status_.building = false;
    // ready stays true once an index has been made, until Find clears it after a failure.
    status_.ready = status_.ready || finished_;
    status_.percent = 100;
    status_.problems = std::move(problems);
    status_.note = note;
    filesStamp_ = filesStamp;
    // Cleared even when the build failed, so a forced rebuild is attempted once per failed search.
    forceRebuild_ = false;
  }
  Notify();
}

TSearchResults TSearchService::Find(std::string_view utf8Query, size_t limit) {
  TSearchResults results;
  results.query = ParseQuery(utf8Query);
  {
    std::lock_guard lock(mutex_);
    // Only this method uses index_, outside the lock; a newer index replaces the older one at the
    // next search.
    if (finished_) index_ = std::move(finished_);
  }
  // An empty query returns no hits and no error, even when there is no index.
  if (!index_ || results.query.Empty()) return results;
  try {
    results.hits = index_->Find(results.query, limit, &results.total);
  } catch (const ESearchIndexError& e) {
    results.hits.clear();
    results.total = 0;
    results.error = e.what();
    index_.reset();
    std::lock_guard lock(mutex_);
    status_.ready = false;
    status_.note = std::string(e.what()) + ". The search index has to be built again.";
    // The next update skips the existing file and builds the index anew.
    forceRebuild_ = true;
  }
  return results;
}

}  // namespace gl::search
