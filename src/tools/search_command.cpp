// gltool search ISSUE_DIR WORDS... [--format text|json] [--limit N]
//
// The viewer's search: the same index in the user's cache folder (built or
// brought up to date first), the same matching and order. Words on the
// command line are UTF-8; results are printed in UTF-8.
#include "tools/search_command.h"

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>

#include "platform/xdg_dirs.h"
#include "search/search_service.h"
#include "search/snippet.h"
#include "tools/option_parser.h"

namespace gl::tool {
namespace {

namespace fs = std::filesystem;

constexpr const char* kUsageLine = "usage: gltool search ISSUE_DIR WORDS... [--format text|json] [--limit N]\n";

constexpr const char* kAbout =
    "\n"
    "Finds the records of the issue in ISSUE_DIR (News.mti, walks.mti, kons.mti)\n"
    "whose title or text holds every word, as the viewer's search does: case and\n"
    "accents do not count (a finds ä, ss finds ß), a word matches the words it\n"
    "begins, and \"words in quotes\" must follow each other. Records whose title\n"
    "holds every word come first, then the best matches. The index lives in\n"
    "~/.cache/gamelore ($XDG_CACHE_HOME/gamelore) and is built again when the\n"
    "tables change.\n"
    "\n"
    "  --format text|json  text: a line with category and title, then the line\n"
    "                      of the text with the words marked *so* (default)\n"
    "  --limit N           at most N records (default 100)\n"
    "\n"
    "JSON gives the number of records found, the problems and a note about the\n"
    "index, and every record's category, title, system, whether the title holds\n"
    "every word, and the line shown; marks are [byte offset, byte length] pairs of\n"
    "the UTF-8 title and line.\n"
    "\n"
    "Tables that cannot be read in full are named on stderr; the others are\n"
    "searched. Exit status: 0 done (also when nothing matches); 1 the folder\n"
    "holds no issue tables or no index could be made; 2 usage errors.\n";

// Command-line mistakes also print the usage line and exit with kUsage. Failure, below, covers a
// bad folder or index and exits with kProblem without the usage line.
int Usage(const std::string& problem) {
  std::fprintf(stderr, "gltool search: %s\n%s", problem.c_str(), kUsageLine);
  return kUsage;
}

int Failure(const std::string& problem) {
  std::fprintf(stderr, "gltool search: %s\n", problem.c_str());
  return kProblem;
}

// Wraps each marked span in asterisks and copies the text between marks unchanged. The marks must
// be in ascending, non-overlapping order, because at only moves forward to each end. Text "red
// fox" with a mark 4..7 gives "red *fox*".
std::string Marked(const search::TSnippet& s) {
  std::string out;
  size_t at = 0;
  for (const search::TMark& m : s.marks) {
    out += s.text.substr(at, m.begin - at) + "*" + s.text.substr(m.begin, m.end - m.begin) + "*";
    at = m.end;
  }
  return out + s.text.substr(at);
}

// Turns each begin/end mark into a [begin, length] pair; 4..7 gives [4, 3].
nlohmann::json Marks(const std::vector<search::TMark>& marks) {
  nlohmann::json out = nlohmann::json::array();
  for (const search::TMark& m : marks) out.push_back({m.begin, m.end - m.begin});
  return out;
}

}  // namespace

int RunSearch(const std::vector<std::string>& args) {
  std::string format = "text";
  std::optional<std::string> limitText;
  std::vector<std::string> positional;
  bool help = false;
  try {
    OptionParser().Value("--format", format).Value("--limit", limitText).Parse(args, positional, help);
  } catch (const UsageError& e) {
    return Usage(e.what());
  }
  if (help) {
    std::printf("%s%s", kUsageLine, kAbout);
    return kOk;
  }
  if (format != "text" && format != "json") return Usage("--format is text or json, not \"" + format + "\"");
  size_t limit = 100;
  if (limitText) {
    char* end = nullptr;
    const long n = std::strtol(limitText->c_str(), &end, 10);
    // strtol must consume the whole text. An empty value, trailing characters or a number outside
    // 1 to 100000 is refused; "20x" stops at x and is rejected.
    if (limitText->empty() || *end || n < 1 || n > 100000) return Usage("--limit takes a number from 1 to 100000");
    limit = static_cast<size_t>(n);
  }
  if (positional.size() < 2) return Usage("search takes ISSUE_DIR and at least one word");
  std::error_code ec;
  // The folder as the viewer names it: absolute, links resolved.
  const fs::path issue = fs::canonical(positional[0], ec);
  if (ec || !fs::is_directory(issue)) return Failure(positional[0] + ": no such folder");
  bool anyTable = false;
  // One existing category table is enough. An error from exists counts as absent.
  for (const search::TCategory& c : search::kCategories) anyTable = anyTable || fs::exists(issue / c.fileName, ec);
  if (!anyTable) return Failure(positional[0] + ": no issue tables (News.mti, walks.mti, kons.mti) in this folder");
  std::string words;
  // The words are rejoined with single blanks into one query for Find; the arguments red and fox
  // give "red fox".
  for (size_t i = 1; i < positional.size(); ++i) words += (i > 1 ? " " : "") + positional[i];

  search::TSearchService service({issue.string(), platform::UserCachePath().string(), search::MtiTableOpener()});
  // Update builds or refreshes the index before the first search.
  service.Update();
  search::TSearchResults results = service.Find(words, limit);
  if (!results.error.empty()) {
    // A damaged index file: built again once.
    service.Update();
    results = service.Find(words, limit);
  }
  const search::TSearchStatus status = service.Status();
  for (const std::string& line : status.problems) std::fprintf(stderr, "gltool search: %s\n", line.c_str());
  if (!status.note.empty()) std::fprintf(stderr, "gltool search: %s\n", status.note.c_str());
  // Problems and the note are printed on stderr first. If the index is still not ready, or an
  // error remains after the retry, the command ends with kProblem.
  if (!status.ready || !results.error.empty()) {
    return Failure(results.error.empty() ? "no index" : results.error);
  }

  if (format == "json") {
    nlohmann::json out;
    out["query"] = words;
    out["total"] = results.total;
    out["problems"] = status.problems;
    out["note"] = status.note;
    out["matches"] = nlohmann::json::array();
    for (const search::THit& h : results.hits) {
      const search::TSnippet s = search::MakeSnippet(h.body, results.query);
      out["matches"].push_back({{"category", search::CategoryName(h.category)},
                                {"title", h.title},
                                {"system", h.system},
                                {"titleMatch", h.inTitle},
                                {"titleMarks", Marks(search::FindMarks(h.title, results.query))},
                                {"line", s.text},
                                {"lineMarks", Marks(s.marks)}});
    }
    // error_handler_t::replace makes dump write invalid UTF-8 in titles or text as replacement
    // characters instead of throwing.
    std::printf("%s\n", out.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
  } else {
    for (const search::THit& h : results.hits) {
      // The title is marked as a whole with FindMarks. The body is cut to one line by MakeSnippet,
      // which returns its own marks.
      const search::TSnippet title{h.title, search::FindMarks(h.title, results.query)};
      const std::string system = h.system.empty() ? "" : " (" + h.system + ")";
      std::printf("%s: %s%s\n", search::CategoryName(h.category), Marked(title).c_str(), system.c_str());
      const search::TSnippet line = search::MakeSnippet(h.body, results.query);
      // A hit whose snippet is empty prints only its title line.
      if (!line.text.empty()) std::printf("    %s\n", Marked(line).c_str());
    }
    if (results.hits.empty()) std::printf("(no records found)\n");
    // total counts every match, so this note appears only when the limit cut the list short.
    if (results.total > results.hits.size())
      std::printf("(%zu of %zu records; --limit shows more)\n", results.hits.size(), results.total);
  }
  return kOk;
}

}  // namespace gl::tool
