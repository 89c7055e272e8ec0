// Fuzz target of the search's query text and word scanner: the bytes up to
// the first NUL are what a user typed, the rest a record's text. Whatever was
// typed, the expression given to the index is valid (it never fails with a
// syntax error), and the marks lie inside the text, in order, in UTF-8 and in
// UTF-16 alike.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "search/index_db.h"
#include "search/query.h"
#include "search/snippet.h"

namespace {

void CheckMarks(const std::vector<gl::search::TMark>& marks, size_t size) {
  size_t last = 0;
  for (const auto& m : marks) {
    if (m.begin < last || m.end <= m.begin || m.end > size) std::abort();
    last = m.end;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::unique_ptr<gl::search::TIndexDb> index = [] {
    auto db = gl::search::TIndexDb::Create("", "/fuzz");
    db->Add({1, "Doom 3", "god - God mode", "", {1}});
    db->Add({3, "Halo 3", "Skulls: the Iron skull", "Xbox 360", {2}});
    db->Finish("", {});
    return db;
  }();
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const size_t nul = in.find('\0');
  const std::string_view typed = in.substr(0, nul);
  const std::string text(nul == std::string_view::npos ? std::string_view() : in.substr(nul + 1));

  const gl::search::TQuery query = gl::search::ParseQuery(typed);
  if (query.phrases.size() > gl::search::kMaxQueryWords) std::abort();
  try {
    index->Find(query, 10);
  } catch (const gl::search::ESearchIndexError&) {
    std::abort();
  }
  CheckMarks(gl::search::FindMarks(text, query), text.size());
  std::u16string wide;
  for (unsigned char c : text) wide.push_back(static_cast<char16_t>(c * 251));  // any units, lone surrogates too
  CheckMarks(gl::search::FindMarks(wide, query), wide.size());
  const gl::search::TSnippet snippet = gl::search::MakeSnippet(text, query, 1 + size % 200);
  CheckMarks(snippet.marks, snippet.text.size());
  return 0;
}
