// A full consistency check of a .mti table, reading every file directly:
// record flags, the free-slot chain and the table info page, memo chains,
// owners and the memo free list, and for every index the page count
// (2 + directory entries + free pages), the free-page chain, key order of all
// leaf pages, directory entries and prefixes, and that the index covers
// exactly the live records.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace gl::mti {

struct TCheckReport {
  std::vector<std::string> problems;  // each names the file and the place
  int32_t records = 0;                // slots in the data file
  int32_t liveRecords = 0;
  bool Sound() const { return problems.empty(); }
};

// Never raises for damaged files; an unreadable file is a problem.
TCheckReport CheckTable(const std::string& path);

}  // namespace gl::mti
