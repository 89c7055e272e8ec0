// Issue tables for tests: records of the three categories, written as real
// .mti tables with the sample issue's schemas.
#pragma once

#include <string>
#include <vector>

namespace gl::test {

struct TSampleRecord {
  std::string title;
  std::string text;
  std::string system;  // console tables only
};

// Writes the three issue tables as real .mti tables into folder, with the
// sample issue's schemas (data/issue/*.schema.json).
void WriteMtiIssue(const std::string& folder, const std::vector<TSampleRecord>& pc,
                   const std::vector<TSampleRecord>& walks, const std::vector<TSampleRecord>& console);

}  // namespace gl::test
