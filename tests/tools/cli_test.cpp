// gltool's table commands as a user of a database shell expects them, in
// process: tables of command lines with their exit code, standard output and
// a part of standard error, on an .mti table and an .edb container made
// afresh for each test. A dump of each format imports back.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "edb/stores/plain_fs.h"
#include "edb/tables/edb_components.h"
#include "support/test_support.h"
#include "tools/edb_command.h"
#include "tools/edb_table_command.h"
#include "tools/mti_command.h"

namespace gl::tool::test {
namespace {

namespace fs = std::filesystem;

// Exit code, standard output and standard error of one command; exit stays -1 when no child status
// was read.
struct Result {
  int exit = -1;
  std::string out, err;
};

// One command line after "gltool": words split at blanks; "..." keeps
// blanks inside a word. {m} is the .mti table, {e} the container, {d} the
// folder.
struct Case {
  const char* line;
  int exit;
  const char* out;  // the whole standard output; "~text": a part of it; nullptr: not compared
  // err is searched for in every case, so an empty text accepts any standard error.
  const char* err;  // a part of standard error
};

// Five fields of types S, I, M, L and A, with a case-insensitive primary index on Titel and a
// second index on Nr.
constexpr const char* kMtiSchema = R"({"level": 40, "memoBlockSize": 64,
  "fields": [{"name": "Titel", "type": "S", "size": 21}, {"name": "Nr", "type": "I"},
             {"name": "Text", "type": "M"}, {"name": "Bild", "type": "L"}, {"name": "Id", "type": "A"}],
  "indexes": [{"name": "TITEL", "fields": ["Titel"], "primary": true, "caseInsensitive": true},
              {"name": "NR", "fields": ["Nr"]}]})";
// Records in JSON with blob values in hexadecimal; Gamma sets only Titel and Nr.
constexpr const char* kMtiRecords = R"x([{"Titel": "Alpha", "Nr": -3, "Text": "eins\nzwei", "Bild": "00ff10"},
  {"Titel": "Beta", "Nr": 5, "Text": "(null)"}, {"Titel": "Gamma", "Nr": 9}])x";
// The container table: a required string, a wide string, an integer, a blob and an AUTOINC field,
// a unique case-insensitive index on Title, and FASTEST compression.
constexpr const char* kEdbSchema = R"({"fields": [{"name": "Title", "type": "STRING", "size": 20, "required": true},
  {"name": "Wide", "type": "WIDESTRING", "size": 20}, {"name": "Year", "type": "INTEGER"},
  {"name": "Data", "type": "BLOB"}, {"name": "Id", "type": "AUTOINC"}],
  "indexes": [{"name": "ByTitle", "fields": ["Title"], "options": ["unique", "case-insensitive"]}],
  "compression": "FASTEST", "blobBlockSize": 128})";
constexpr const char* kEdbRecords = R"([{"Title": "Alpha", "Wide": "Ärger", "Year": -3, "Data": "68656c6c6f"},
  {"Title": "Beta", "Year": 1990}, {"Title": "Gamma", "Wide": "x", "Year": 2005}])";

class Cli : public ::testing::Test {
 protected:
  // Passwords reach the commands only through these variables, named by --password-env and
  // --table-password-env.
  void SetUp() override {
    ::setenv("GL_CLI_PW", "cont pw", 1);
    ::setenv("GL_CLI_TPW", "table pw", 1);
    ::setenv("GL_CLI_WRONG", "wrong", 1);
    Write("mti-schema.json", kMtiSchema);
    Write("mti-records.json", kMtiRecords);
    Write("edb-schema.json", kEdbSchema);
    Write("edb-records.json", kEdbRecords);
    Write("secret-schema.json", R"({"fields": [{"name": "K", "type": "STRING", "size": 9}], "encrypted": true})");
    Write("secret.json", R"([{"K": "hidden"}])");
    // Each test starts from the same files: the .mti table with three records, and a container
    // holding items with three records plus the encrypted table secret with one record under its
    // own table password. ASSERT_EQ ends the test at the first failed setup command.
    for (const char* line : {"mti create {m} {d}/mti-schema.json", "mti import {m} {d}/mti-records.json",
                             "edb create-db {e} --password-env GL_CLI_PW",
                             "edb create-table {e} items {d}/edb-schema.json --password-env GL_CLI_PW",
                             "edb import {e} items {d}/edb-records.json --password-env GL_CLI_PW",
                             "edb create-table {e} secret {d}/secret-schema.json --password-env GL_CLI_PW "
                             "--table-password-env GL_CLI_TPW",
                             "edb import {e} secret {d}/secret.json --password-env GL_CLI_PW --table-password-env GL_CLI_TPW"}) {
      const Result r = Gltool(line);
      ASSERT_EQ(r.exit, 0) << line << "\n" << r.err;
    }
  }

  std::string Write(const std::string& name, const std::string& text) {
    const std::string path = dir.file(name);
    // Binary mode writes the bytes unchanged; the temporary stream is closed, and the file
    // complete, before the path is returned.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  std::vector<std::string> Words(const std::string& line) const {
    // Placeholders are replaced after splitting, so a folder path with blanks stays one word.
    std::map<std::string, std::string> places = {{"{m}", dir.file("t.mti")}, {"{e}", dir.file("g.edb")}, {"{d}", dir.path().string()}};
    std::vector<std::string> words;
    std::string word;
    bool quoted = false, any = false;
    // A blank appended to the line flushes the last word; any records that a word was begun, so a
    // quoted empty text "" still yields a word, and quote marks never enter a word.
    for (char c : line + " ") {
      if (c == '"') {
        quoted = !quoted;
        any = true;
      } else if (c == ' ' && !quoted) {
        if (any) words.push_back(word);
        word.clear();
        any = false;
      } else {
        word += c;
        any = true;
      }
    }
    for (auto& w : words)
      for (const auto& [key, value] : places)
        for (size_t p; (p = w.find(key)) != std::string::npos;) w.replace(p, key.size(), value);
    return words;
  }

  int RunGroup(const std::string& line) {
    std::vector<std::string> args = Words(line);
    // The first word picks the command group; any group other than mti and edb runs edbtable.
    const std::string group = args.front();
    args.erase(args.begin());
    const int exit =
        group == "mti" ? MtiCommand().run(args) : group == "edb" ? kEdbCommand.run(args) : kEdbTableCommand.run(args);
    // As after a process: nothing of the container stays open.
    edb::edbDefaultSession().SetActive(false);
    edb::TPFSManager::Instance().CloseAll();
    return exit;
  }

  Result Gltool(const std::string& line) {
    // Capture begins before the command and ends after it, so only that command's output is kept.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Result r;
    r.exit = RunGroup(line);
    r.out = testing::internal::GetCapturedStdout();
    r.err = testing::internal::GetCapturedStderr();
    return r;
  }

  // The command run by the user "nobody" in a child process.
  Result AsNobody(const std::string& line) {
    int out[2], err[2];
    if (::pipe(out) != 0 || ::pipe(err) != 0) return {};
    // Flushing before fork keeps buffered output from being written by both processes.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      ::dup2(err[1], STDERR_FILENO);
      // The group is dropped before the user, since after setuid the process may no longer change
      // its group; a failure ends the child with 99.
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(99);
      // The child runs the command in its copy of the process and ends with _exit, which flushes
      // no stdio buffers, hence the fflush before it.
      const int exit = RunGroup(line);
      std::fflush(nullptr);
      ::_exit(exit);
    }
    ::close(out[1]);
    ::close(err[1]);
    Result r;
    // Standard output is read to its end before standard error is read.
    for (auto [fd, to] : {std::pair{out[0], &r.out}, std::pair{err[0], &r.err}}) {
      char buf[4096];
      for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) to->append(buf, static_cast<size_t>(n));
      ::close(fd);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal gives -1.
    r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
  }

  void Check(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.line);
      const Result r = Gltool(c.line);
      EXPECT_EQ(r.exit, c.exit) << r.err;
      if (c.out && c.out[0] == '~') {
        EXPECT_NE(r.out.find(c.out + 1), std::string::npos) << r.out;
      } else if (c.out) {
        EXPECT_EQ(r.out, c.out);
      }
      EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
  }

  gl::test::TempDir dir;
};

// Joined by literal concatenation to every edb and edbtable line, which all open the container
// with its password.
#define PW " --password-env GL_CLI_PW"

TEST_F(Cli, DashDashEndsTheOptionsAndNegativeNumbersAreValues) {
  // Words after "--" are operands: with the password options behind it, locate and dump get too
  // many operands, while before the operands "--" lets -x be a field value. The update turns
  // Alpha's Nr from -3 into -7, which the next dump counts.
  Check({
      {"edbtable locate {e} items Year -3" PW, 0, "Title\tWide\tYear\tData\tId\nAlpha\tÄrger\t-3\thello\t1\n", ""},
      {"edbtable locate" PW " -- {e} items Title -x", 1, nullptr, "no record found"},
      {"edbtable locate {e} items Year -3 --" PW, 2, nullptr, "wrong number of arguments"},
      {"mti dump {m} --filter \"Nr = -3\" --format csv", 0, "Titel,Nr,Text,Bild,Id\nAlpha,-3,\"eins\nzwei\",00ff10,0\n", ""},
      {"mti dump --count -- {m}", 0, "3\n", ""},
      {"mti dump {m} --index -x", 1, "", "-x is not a valid index name"},
      {"mti update {m} --filter \"Nr < 0\" --set Nr=-7", 0, "1\n", ""},
      {"mti dump {m} --filter \"Nr = -7\" --count", 0, "1\n", ""},
      {"edb dump -- {e} items --count" PW, 2, nullptr, "needs FILE TABLE"},
      {"edb dump --count" PW " -- {e} items", 0, "3\n", ""},
  });
}

// On the container the engine's filter language applies: the like pattern removes Gamma, and
// setting every Title to one value or to nothing fails with nothing changed.
TEST_F(Cli, EditsAndFilteredDumps) {
  // The commands run in order on one table. The first update sets two records, and emptying Text
  // then shows as (null) in text format. Gamma (Nr 9) is deleted. A key violation on Titel and a
  // bad integer both leave the records as they were, as the final csv dump shows.
  Check({
      // .mti: the table's filter expressions.
      {"mti update {m} --filter \"Nr > 0\" --set Text=neu --set Bild=0102", 0, "2\n", ""},
      {"mti dump {m} --filter \"Nr > 0\" --format json", 0,
       "[\n  {\n    \"Titel\": \"Beta\",\n    \"Nr\": 5,\n    \"Text\": \"neu\",\n    \"Bild\": \"0102\",\n    \"Id\": 1\n  },\n"
       "  {\n    \"Titel\": \"Gamma\",\n    \"Nr\": 9,\n    \"Text\": \"neu\",\n    \"Bild\": \"0102\",\n    \"Id\": 2\n  }\n]\n",
       ""},
      {"mti update {m} --all --set Text=", 0, "3\n", ""},
      {"mti dump {m} --filter \"Nr > 0\" --format text", 0,
       "-- record 1\nTitel: Beta\nNr: 5\nText: (null)\nBild: 0102\nId: 1\n-- record 2\nTitel: Gamma\nNr: 9\nText: (null)\nBild: 0102\nId: 2\n",
       ""},
      {"mti delete {m} --filter \"Nr > 5\"", 0, "1\n", ""},
      {"mti dump {m} --count", 0, "2\n", ""},
      {"mti dump {m} --filter \"Nr > 100\" --format json", 0, "[]\n", ""},
      {"mti dump {m} --filter \"Nr >\"", 1, "", ""},
      {"mti delete {m}", 2, "", "needs --filter EXPR, or --all"},
      {"mti delete {m} --all --filter \"Nr > 0\"", 2, "", "not both"},
      {"mti update {m} --all", 2, "", "needs --set"},
      {"mti update {m} --all --set Nr", 2, "", "--set takes FIELD=VALUE"},
      {"mti update {m} --all --set Nope=1", 1, "", "--set Nope: no such field"},
      {"mti update {m} --all --set Nr=x", 1, "", "\"x\" is not a valid Integer value (nothing changed)"},
      {"mti update {m} --all --set Titel=Same", 1, "", "Key violation"},
      {"mti dump {m} --format csv", 0, "Titel,Nr,Text,Bild,Id\nAlpha,-3,,00ff10,0\nBeta,5,,0102,1\n", ""},
      // .edb: the engine's filter language.
      {"edb update {e} items --filter \"Year >= 1990\" --set Wide=neu" PW, 0, "2\n", ""},
      {"edb dump {e} items --filter \"Wide = 'neu'\" --format csv" PW, 0,
       "Title,Wide,Year,Data,Id\nBeta,neu,1990,,2\nGamma,neu,2005,,3\n", ""},
      {"edb delete {e} items --filter \"Title like 'G%'\"" PW, 0, "1\n", ""},
      {"edb dump {e} items --count" PW, 0, "2\n", ""},
      {"edb update {e} items --all --set Title=Same" PW, 1, "", "nothing changed"},
      {"edb update {e} items --all --set Title=" PW, 1, "", "--set Title: a value is required"},
      {"edb dump {e} items --format text" PW, 0,
       "-- record 1\nTitle: Alpha\nWide: Ärger\nYear: -3\nData: 68656c6c6f\nId: 1\n"
       "-- record 2\nTitle: Beta\nWide: neu\nYear: 1990\nData: (null)\nId: 2\n",
       ""},
      {"edb delete {e} items --set Year=1" PW, 2, "", "delete takes no --set"},
      {"edb dump {e} items --filter \"Nope = 1\"" PW, 1, "", ""},
  });
}

// Exit 2 means a wrong command line, exit 1 a missing or wrong file, table, index or password; the
// wrong container password is checked only for its exit code.
TEST_F(Cli, ExitCodesFollowOneRule) {
  Write("recs.json", "[]");
  Check({
      // 2: the command line is wrong.
      {"mti dump {m} --format xml", 2, "", "--format is json, csv or text"},
      {"edb dump {e} items --format xml" PW, 2, "", "--format is json, csv or text"},
      {"mti dump", 2, "", "usage: gltool mti dump"},
      {"edb dump {e}" PW, 2, "", "usage: gltool edb dump"},
      {"edbtable dump {e}" PW, 2, "", "usage: gltool edbtable dump"},
      {"mti dump {m} --password x", 2, "", "unknown option --password"},
      // 1: a file, table, index or password that is missing or wrong.
      {"mti dump {d}/none.mti", 1, "", "not found"},
      {"edb dump {d}/none.edb items" PW, 1, "", "not found"},
      {"edbtable dump {d}/none.edb items" PW, 1, "", "not found"},
      {"edb tables {d}/none.edb" PW, 1, "", "not found"},
      {"edb dump {e} nope" PW, 1, "", "does not exist"},
      {"edbtable dump {e} nope" PW, 1, "", "does not exist"},
      {"mti create {d}/n.mti {d}/none.json", 1, "", "none.json: cannot be read"},
      {"mti import {m} {d}/none.json", 1, "", "none.json: cannot be read"},
      {"edb import {e} items {d}/none.json" PW, 1, "", "none.json: cannot be read"},
      {"edb ls {e} --password-env GL_CLI_WRONG", 1, "", ""},
      {"edb create-db {e}" PW, 1, "", "exists already"},
      {"mti dump {m} --index NOPE", 1, "", "NOPE is not a valid index name"},
      {"edb dump {e} items --index NOPE" PW, 1, "", "NOPE"},
  });
}

TEST_F(Cli, MessagesSayWhatIsWrong) {
  Write("latin.csv", "Titel,Nr\nK\xE9vin,4\n");
  // A leading UTF-8 byte order mark is skipped: Delta imports and gets Id 3 after the three
  // records of the setup.
  Write("bom.csv", "\xEF\xBB\xBFTitel,Nr\nDelta,4\n");
  // Zeta comes first in the record, and it is the field the import reports.
  Write("order.json", R"([{"Zeta": 1, "Alpha": 2}])");
  Write("recs.json", kMtiRecords);
  Check({
      {"edb tables {d}" PW, 0, "", ""},  // a folder is a folder database
      {"edbtable tables {d}" PW, 1, "", " is a folder, not a container"},
      {"mti dump {d}", 1, "", " is a folder, not a table"},
      {"mti import {m} {d}", 1, "", " is a folder, not a file"},
      {"edb import {e} items {d}" PW, 1, "", " is a folder, not a file"},
      {"mti dump {d}/recs.json", 1, "", "recs.json is not an .mti table"},
      {"mti import {m} {d}/latin.csv", 1, "", "latin.csv: not UTF-8 text (byte 10, line 2)"},
      {"mti import {m} {d}/bom.csv", 0, "", "imported 1 records"},
      {"mti dump {m} --filter \"Titel = 'Delta'\" --format csv", 0, "Titel,Nr,Text,Bild,Id\nDelta,4,,,3\n", ""},
      {"mti import {m} {d}/order.json", 1, "", "record 1, field \"Zeta\": no such field"},
      {"edb import {e} items {d}/order.json" PW, 1, "", "record 1, field \"Zeta\": no such field"},
  });
}

TEST_F(Cli, TablePasswords) {
  // Both groups refuse an encrypted table without its table password or with a wrong one, and a
  // password given directly on the command line is a usage error.
  Check({
      {"edbtable dump {e} secret" PW, 1, "", "table \"secret\" is encrypted: give its table password"},
      {"edbtable dump {e} secret" PW " --table-password-env GL_CLI_WRONG", 1, "",
       "the table password of \"secret\" is wrong"},
      {"edbtable dump {e} secret" PW " --table-password-env GL_CLI_TPW", 0, "K\nhidden\n", ""},
      {"edbtable dump {e} secret" PW " --table-password secret", 2, "", "passwords are not taken from the command line"},
      {"edb dump {e} secret --format csv" PW, 1, "", "table \"secret\" is encrypted: give its table password"},
      {"edb dump {e} secret --format csv" PW " --table-password-env GL_CLI_WRONG", 1, "",
       "the table password of \"secret\" is wrong"},
      {"edb dump {e} secret --format csv" PW " --table-password-env GL_CLI_TPW", 0, "K\nhidden\n", ""},
  });
}

TEST_F(Cli, WideStringFieldsHoldAnyCharacter) {
  // The wide field takes these characters, and the record gets Id 4 after the setup's three; the
  // same characters in the narrow Title fail, and 11 characters exceed the limit the message gives
  // as 10.
  Write("wide.json", R"([{"Title": "Kanji", "Wide": "漢字テキスト"}])");
  Write("narrow.json", R"([{"Title": "漢字"}])");
  Write("long.json", R"([{"Title": "L", "Wide": "12345678901"}])");
  Check({
      {"edb import {e} items {d}/wide.json" PW, 0, "", "imported 1 records"},
      {"edb dump {e} items --filter \"Title = 'Kanji'\" --format csv" PW, 0, "Title,Wide,Year,Data,Id\nKanji,漢字テキスト,,,4\n", ""},
      {"edb update {e} items --filter \"Title = 'Beta'\" --set Wide=ünïcödé€✓" PW, 0, "1\n", ""},
      {"edbtable dump {e} items --filter \"Title = 'Beta'\"" PW, 0, "~Beta\tünïcödé€✓\t", ""},
      {"edb import {e} items {d}/narrow.json" PW, 1, "", "field \"Title\": the text has a character that Windows-1252 lacks"},
      {"edb import {e} items {d}/long.json" PW, 1, "", "longer than the field's 10 characters"},
  });
}

// A dump in every format imports into an empty table made from the exported
// schema, and the copy then dumps and exports as the original (AutoInc
// values are numbered anew, here in the same order).
TEST_F(Cli, DumpsImportBackAndSchemasRecreateTheTable) {
  // The group, its original table, a copy per format ("F"), and the options
  // every command takes.
  struct Engine {
    std::string group, original, copy, options;
  };
  // Each copy name holds the placeholder F, replaced by the format: {d}/copy-F.mti becomes
  // {d}/copy-json.mti for json.
  const Engine engines[] = {{"mti", "{m}", "{d}/copy-F.mti", ""}, {"edb", "{e} items", "{e} copy_F", PW}};
  for (const Engine& e : engines) {
    // The exported schema is saved once per engine and used to create each copy, and each copy's
    // own schema must export identically.
    const Result schema = Gltool(e.group + " schema " + e.original + e.options);
    ASSERT_EQ(schema.exit, 0) << schema.err;
    Write("schema.json", schema.out);
    for (const std::string format : {"json", "csv", "text"}) {
      SCOPED_TRACE(e.group + " " + format);
      std::string copy = e.copy;
      // find('F') hits the F of the copy-name suffix, since neither placeholder contains one.
      copy.replace(copy.find('F'), 1, format);
      // The mti group creates a table file; the edb group creates a table inside the container.
      const char* create = e.group == "mti" ? " create " : " create-table ";
      ASSERT_EQ(Gltool(e.group + create + copy + " {d}/schema.json" + e.options).exit, 0);
      const Result original = Gltool(e.group + " dump " + e.original + " --format " + format + e.options);
      ASSERT_EQ(original.exit, 0) << original.err;
      Write("dump", original.out);
      const Result import = Gltool(e.group + " import " + copy + " {d}/dump --format " + format + e.options);
      ASSERT_EQ(import.exit, 0) << import.err;
      // The copy dumps the same text as the original, so the import kept every value and the order
      // of the records.
      EXPECT_EQ(Gltool(e.group + " dump " + copy + " --format " + format + e.options).out, original.out);
      EXPECT_EQ(Gltool(e.group + " schema " + copy + e.options).out, schema.out);
    }
  }
}

TEST_F(Cli, HelpDocumentsTheSchemaAndRecordFormats) {
  // "~" checks that each help text mentions a term of the schema or record format.
  Check({
      {"mti create --help", 0, "~\"caseInsensitive\"", ""},
      {"edb create-table --help", 0, "~case-insensitive", ""},
      {"mti import --help", 0, "~hexadecimal", ""},
      {"edb import --help", 0, "~hexadecimal", ""},
  });
}

// Without the right to write, a change names the file and the reason. Root
// may write every file, so for root the commands run as "nobody".
TEST_F(Cli, AFileThatMayNotBeWrittenSaysSo) {
  // Root passes permission checks, so for root the files keep their bits and the commands run in a
  // child as another user; otherwise the owner's write bit is removed from both files.
  const bool root = ::geteuid() == 0;
  if (!root) {
    for (const char* f : {"g.edb", "t.mti"}) fs::permissions(dir.file(f), fs::perms::owner_write, fs::perm_options::remove);
  }
  // Each line changes a file: a put and an import into the container, and an import and a delete
  // on the .mti table.
  for (const char* line : {"edb put {e} x {d}/mti-schema.json" PW, "edb import {e} items {d}/edb-records.json" PW,
                           "mti import {m} {d}/mti-records.json", "mti delete {m} --all"}) {
    SCOPED_TRACE(line);
    const Result r = root ? AsNobody(line) : Gltool(line);
    EXPECT_EQ(r.exit, 1) << r.err;
    EXPECT_NE(r.err.find("cannot be written: Permission denied"), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace gl::tool::test
