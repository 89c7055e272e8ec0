// The issue tables as the search reads them: which tables there are, how
// they are opened, what tells that they changed, and their records as
// plain text.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dataset/dataset.h"

namespace gl::search {

struct TCategory {
  int number;            // 1 PC cheats, 2 walkthroughs, 3 console cheats
  const char* fileName;  // in the issue folder
  const char* name;      // as lists and messages show it
};
inline constexpr TCategory kCategories[] = {
    {1, "News.mti", "PC Cheats"},
    {2, "walks.mti", "PC Walkthroughs"},
    {3, "kons.mti", "Console Cheats"},
};
// The name of a category number ("" for another number).
const char* CategoryName(int category);

// A closed cursor over the table file `path`, to be opened read-only by the
// reader. The default opens a TMiniTable; the viewer passes its own (tests
// put in-memory tables behind it).
using TTableOpener = std::function<std::unique_ptr<TDataSet>(const std::string& path)>;
TTableOpener MtiTableOpener();

// What changes when a table's files change: the size and modification time
// of its structure, data, memo and first index file. Text, compared as a
// whole.
std::string FilesStamp(const std::string& tablePath);

// A record of the issue, its texts in UTF-8.
struct TIssueRecord {
  int category = 0;
  std::string title, text, system;  // text: without formatting
  TBookmark bookmark;
};

// Reads the three tables of an issue folder through cursors of its own.
class TIssueReader {
 public:
  // Opens the tables; one that cannot be opened gives a problem line.
  TIssueReader(const std::string& folder, const TTableOpener& opener);
  ~TIssueReader();

  // The files stamps of the tables (taken before they were opened) with
  // each table's modification counter: the index is current when its
  // stamp equals this.
  const std::string& Stamp() const { return stamp_; }
  const std::string& FilesStampPart() const { return filesStamp_; }
  int64_t RecordCount() const { return recordCount_; }

  // Calls `record` for every record that can be read, table by table (it
  // may take the record's texts), and stops when it returns false. A table
  // that fails partway gives a problem line; the others are read all the
  // same. The thread that reads need not be the one that opened the tables.
  void ReadAll(const std::function<bool(TIssueRecord&)>& record);

  // One line for each table that could not be read in full (UTF-8).
  const std::vector<std::string>& Problems() const { return problems_; }

 private:
  struct TTable {
    const TCategory* category;
    std::unique_ptr<TDataSet> cursor;  // null when it could not be opened
  };
  bool ReadTable(TTable& table, const std::function<bool(TIssueRecord&)>& record);

  std::vector<TTable> tables_;
  std::string stamp_, filesStamp_;
  int64_t recordCount_ = 0;
  std::vector<std::string> problems_;
};

}  // namespace gl::search
