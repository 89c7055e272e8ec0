#include "search/issue.h"

#include <sys/stat.h>

#include <exception>

#include "dataset/cp1252.h"
#include "mti/engine.h"
#include "mti/mini_table.h"
#include "app/rtf/rtf.h"

namespace gl::search {
namespace {

std::string Utf8(const QString& s) {
  const QByteArray bytes = s.toUtf8();
  return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

// Engine messages are Windows-1252 text.
std::string Message(const std::exception& e) { return Cp1252ToUtf8(e.what()); }

// A field's text as a text view shows it, without formatting: RTF as the
// reader gives it, other text with its lines ending in "\n" (a text document
// ends a line at "\r\n", "\r" and "\n" alike).
std::string PlainText(const std::string& cp1252Text) {
  if (app::LooksLikeRtf(cp1252Text)) return Utf8(app::RtfToPlainText(cp1252Text));
  std::string text = Cp1252ToUtf8(cp1252Text);
  size_t out = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      text[out++] = text[i];
    } else {
      text[out++] = '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }
  }
  text.resize(out);
  return text;
}

std::string Label(const TCategory& c) { return std::string(c.fileName) + " (" + c.name + ")"; }

std::string FileStamp(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return "-";
  return std::to_string(st.st_size) + "@" + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec);
}

}  // namespace

const char* CategoryName(int category) {
  for (const TCategory& c : kCategories)
    if (c.number == category) return c.name;
  return "";
}

TTableOpener MtiTableOpener() {
  return [](const std::string& path) -> std::unique_ptr<TDataSet> {
    auto table = std::make_unique<mti::TMiniTable>();
    table->SetReadOnly(true);
    table->SetTableName(path);
    return table;
  };
}

std::string FilesStamp(const std::string& tablePath) {
  return FileStamp(tablePath) + " " + FileStamp(mti::CompanionPath(tablePath, ".MTD")) + " " +
         FileStamp(mti::CompanionPath(tablePath, ".blb")) + " " + FileStamp(mti::IndexPagePath(tablePath, 0));
}

TIssueReader::TIssueReader(const std::string& folder, const TTableOpener& opener) {
  for (const TCategory& c : kCategories) {
    const std::string path = folder + "/" + c.fileName;
    const std::string files = FilesStamp(path);
    filesStamp_ += std::string(c.fileName) + " " + files + "\n";
    TTable table{&c, nullptr};
    std::string state;
    try {
      table.cursor = opener(path);
      table.cursor->Open();
      recordCount_ += table.cursor->RecordCount();
      auto* mti = dynamic_cast<mti::TMiniTable*>(table.cursor.get());
      state = mti && mti->Engine() ? "mod " + std::to_string(mti->Engine()->Info().modCount) : "open";
    } catch (const std::exception& e) {
      problems_.push_back(Label(c) + " cannot be read: " + Message(e) + ". Its records are not searched.");
      table.cursor.reset();
      state = "unreadable";
    }
    stamp_ += std::string(c.fileName) + " " + files + " " + state + "\n";
    tables_.push_back(std::move(table));
  }
}

TIssueReader::~TIssueReader() = default;

void TIssueReader::ReadAll(const std::function<bool(TIssueRecord&)>& record) {
  for (TTable& t : tables_) {
    if (t.cursor && !ReadTable(t, record)) return;
  }
}

bool TIssueReader::ReadTable(TTable& t, const std::function<bool(TIssueRecord&)>& record) {
  TDataSet& cursor = *t.cursor;
  int read = 0, skipped = 0, textless = 0;
  bool broken = false;  // the cursor itself failed: the rest of the table is unknown
  std::string firstError;
  auto failed = [&](const std::exception& e) {
    if (firstError.empty()) firstError = Message(e);
  };
  bool stopped = false;
  try {
    TField* title = cursor.FindField("Titel");
    TField* text = cursor.FindField("Text");
    TField* system = cursor.FindField("System");
    for (cursor.First(); !cursor.Eof(); cursor.Next()) {
      TIssueRecord r;
      r.category = t.category->number;
      try {
        r.bookmark = cursor.GetBookmark();
        if (title) r.title = Cp1252ToUtf8(title->AsString());
        if (system) r.system = Cp1252ToUtf8(system->AsString());
      } catch (const std::exception& e) {
        // A record whose own bytes cannot be read is left out.
        failed(e);
        ++skipped;
        continue;
      }
      try {
        // RTF that does not convert in full gives what could be read.
        if (text) r.text = PlainText(text->AsString());
      } catch (const std::exception& e) {
        // A text that cannot be read: the record is still found by its title.
        failed(e);
        ++textless;
      }
      ++read;
      if (!record(r)) {
        stopped = true;
        break;
      }
    }
  } catch (const std::exception& e) {
    failed(e);
    broken = true;
  }
  if (!firstError.empty()) {
    auto records = [](int n) { return std::to_string(n) + (n == 1 ? " record" : " records"); };
    std::string line = Label(*t.category) + " is damaged: " + firstError + ". ";
    line += broken ? "Reading stopped after " + records(read) + "; these are searched" : records(read) + " searched";
    if (textless) line += ", " + std::to_string(textless) + " of them without their text";
    if (skipped) line += "; " + records(skipped) + " could not be read";
    problems_.push_back(line + ".");
  }
  try {
    cursor.Close();
  } catch (const std::exception&) {
    // Closing a read-only cursor writes nothing; its failure changes no result.
  }
  return !stopped;
}

}  // namespace gl::search
