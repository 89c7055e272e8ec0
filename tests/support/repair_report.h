// What the repair tests of both engines read from a repair's report: the
// lines that name records ("record N: ..."), and the fields of their model
// rows ("title|text|..." strings).
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace gl::test {

// Whether a line of `lost` names record `record`.
inline bool NamesRecord(const std::vector<std::string>& lost, int record) {
  const std::string tag = "record " + std::to_string(record) + ":";
  for (const auto& l : lost)
    if (l.rfind(tag, 0) == 0) return true;
  return false;
}

// The records `lost` names as not kept (a record whose value was emptied is
// kept).
inline int32_t RecordsNamedLost(const std::vector<std::string>& lost) {
  std::set<int> named;
  for (const auto& l : lost)
    if (l.rfind("record ", 0) == 0 && l.find("emptied") == std::string::npos) named.insert(std::stoi(l.substr(7)));
  return static_cast<int32_t>(named.size());
}

// Field n (from 0) of a model row whose fields are joined by '|'.
inline std::string RowField(const std::string& row, size_t n) {
  size_t from = 0;
  for (size_t i = 0; i < n && from != std::string::npos; ++i) {
    from = row.find('|', from);
    if (from != std::string::npos) ++from;
  }
  if (from == std::string::npos) return "";
  return row.substr(from, row.find('|', from) - from);
}

}  // namespace gl::test
