// gltool edb: create, list, read, write, remove and check files of an .edb
// container. Passwords come from --password-file (first line) or
// --password-env (a variable's value), or are asked for on the terminal
// without echo when the container is encrypted; they are never taken from
// the command line, never printed and never logged.
#include "tools/edb_command.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "dataset/cp1252.h"
#include "edb/core/cfs_error.h"
#include "edb/container/container_check.h"
#include "edb/container/container_fs.h"
#include "edb/stores/plain_fs.h"
#include "journal/batch.h"
#include "journal/journal.h"
#include "tools/edb_table_ops.h"
#include "tools/file_checks.h"
#include "tools/repair_command.h"

namespace gl::tool {
namespace {

using namespace gl::edb;

// One row of the subcommand table; FindSubcommand, HelpLine and UsageLine read these three fields.
struct Subcommand {
  const char* name;
  const char* synopsis;  // the arguments after "gltool edb <name>"
  const char* about;
};

// The help lists the subcommands in this order.
constexpr Subcommand kSubcommands[] = {
    {"create", "FILE [--mode compact|normal|large]", "make a new container (never over an existing file)"},
    {"ls", "FILE", "list the files (name, size, last write)"},
    {"get", "FILE NAME [OUT]", "copy a file out (OUT \"-\": standard output; no OUT: a new file named as NAME)"},
    {"put", "FILE NAME [IN]", "copy a file in (IN \"-\": standard input)"},
    {"rm", "FILE NAME", "delete a file"},
    {"check", "FILE", "check pages, maps, directory and files (exit 1 when damaged)"},
};

// Appended to the general help and also handed to AnswerHelp.
const char* kPasswordHelp =
    "password options:\n"
    "  --password-file PATH   the first line of PATH\n"
    "  --password-env NAME    the value of environment variable NAME\n"
    "  without either, an encrypted container asks on the terminal\n";

// Each subcommand line is aligned at column 47, then come the table and repair subcommands, then
// the password options.
std::string Help() {
  std::string text = "usage: gltool edb <subcommand> [options]\n";
  for (const auto& sub : kSubcommands) text += HelpLine(sub.name, sub.synopsis, sub.about, 47);
  text +=
      "  tables, create-db, create-table, schema, import, dump, update, delete, check-table:\n"
      "                                               tables of a database container\n"
      "                                               (\"gltool edb tables --help\")\n" +
      EdbRepairHelpLines(47);
  return text + kPasswordHelp;
}

using IoError = EdbIoError;

// mode keeps its default "normal" unless --mode is given, and only Create reads it.
struct Options {
  std::vector<std::string> positional;
  std::optional<std::string> passwordFile;
  std::optional<std::string> passwordEnv;
  std::string mode = "normal";
  bool help = false;
};

// Secret("--password") fills passwordFile from --password-file and passwordEnv from
// --password-env. positional[0] is the subcommand word.
Options Parse(const std::vector<std::string>& args) {
  Options o;
  OptionParser()
      .Secret("--password", o.passwordFile, o.passwordEnv)
      .Value("--mode", o.mode)
      .Parse(args, o.positional, o.help);
  return o;
}

// Reads from /dev/tty rather than stdin, so it still works when put reads standard input or get
// writes to standard output. With no terminal it throws an error naming the two options.
std::string AskOnTerminal(const std::string& prompt) {
  FILE* tty = std::fopen("/dev/tty", "r+");
  if (!tty) throw IoError("the container is encrypted: give --password-file or --password-env");
  int fd = fileno(tty);
  termios old{};
  // If the terminal's settings cannot be read, echo is left on and nothing is restored afterwards.
  bool restore = tcgetattr(fd, &old) == 0;
  if (restore) {
    termios quiet = old;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // TCSAFLUSH also discards input typed before the prompt appeared.
    tcsetattr(fd, TCSAFLUSH, &quiet);
  }
  std::fputs(prompt.c_str(), tty);
  std::fflush(tty);
  std::string line;
  // Reads up to the newline or EOF; the newline is not kept.
  for (int c; (c = std::fgetc(tty)) != EOF && c != '\n';) line.push_back(static_cast<char>(c));
  if (restore) tcsetattr(fd, TCSAFLUSH, &old);
  // Echo was off, so the user's Enter did not show; this newline moves the terminal to a fresh
  // line.
  std::fputs("\n", tty);
  std::fclose(tty);
  return line;
}

// what names the value in the error message, such as "NAME" or "the password".
std::string ToCp1252(const std::string& utf8, const char* what) {
  auto c = Utf8ToCp1252(utf8);
  if (!c) throw IoError(std::string(what) + " has characters the container cannot store");
  return *c;
}

// True for anything stat can reach, directories included.
bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Checks that the file can be read or written before any password is read, so a missing file never
// triggers a prompt. The write flag also selects the open mode passed to the container.
std::unique_ptr<TContainerFileSystem> OpenContainer(const std::string& file, const Options& o, bool write) {
  if (write) CheckFileToWrite(file, "container");
  else CheckFileToRead(file, "container");
  std::string pw = EdbContainerPassword(file, o.passwordFile, o.passwordEnv);
  return std::make_unique<TContainerFileSystem>(file, write ? 0x22u : 0x40u, false, pw, 4096, 8);
}

// A zero time, or one localtime_r cannot convert, prints "-". Example: 116444736000000000 /
// 10000000 = 11644473600, minus 11644473600 gives t = 0, which is 1970-01-01 00:00:00 UTC shown in
// local time.
std::string FormatTime(uint64_t fileTime) {
  std::time_t t = static_cast<std::time_t>(fileTime / 10000000ULL) - 11644473600LL;
  std::tm local{};
  char buf[32] = "-";
  if (fileTime && localtime_r(&t, &local)) std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
  return buf;
}

// dir is the container path with backslashes ("" for the root, so the pattern is "\*"), and shown
// is the UTF-8 prefix printed with slashes. A directory's entries are printed first; its
// subdirectories are listed only after FindClose, so no search stays open during the recursion.
void List(TContainerFileSystem& cfs, const std::string& dir, const std::string& shown) {
  TSearchRec r;
  std::vector<std::pair<std::string, std::string>> subdirs;
  for (int rc = cfs.FindFirst(dir + "\\*", kAttrDirectory, r); rc == 0; rc = cfs.FindNext(r)) {
    std::string name = shown + Cp1252ToUtf8(r.Name);
    // Joins the two 32-bit halves: high 1, low 0 gives 4294967296.
    int64_t size = (static_cast<int64_t>(r.FindData.nFileSizeHigh) << 32) | r.FindData.nFileSizeLow;
    if (r.Attr & kAttrDirectory) {
      std::printf("%12s  %s  %s/\n", "<dir>", FormatTime(r.FindData.ftLastWriteTime).c_str(), name.c_str());
      subdirs.emplace_back(dir + "\\" + r.Name, name + "/");
    } else {
      std::printf("%12lld  %s  %s\n", static_cast<long long>(size), FormatTime(r.FindData.ftLastWriteTime).c_str(), name.c_str());
    }
  }
  cfs.FindClose(r);
  for (const auto& [d, s] : subdirs) List(cfs, d, s);
}

int Create(const Options& o) {
  // positional[0] is "create" itself, so FILE is positional[1].
  if (o.positional.size() != 2) throw UsageError("create needs FILE");
  // A new container in place of an existing one would delete its parts.
  if (Exists(o.positional[1])) throw IoError(o.positional[1] + " exists already");
  TDatabaseFileMode mode;
  if (o.mode == "compact") mode = TDatabaseFileMode::dfmCompact;
  else if (o.mode == "normal") mode = TDatabaseFileMode::dfmNormal;
  else if (o.mode == "large") mode = TDatabaseFileMode::dfmLarge;
  else throw UsageError("--mode is compact, normal or large");
  int32_t pageSize, extent;
  // The page size and extent follow from the mode alone.
  FileModeGeometry(mode, &pageSize, &extent);
  // Constructing the object creates the file, and it is closed when cfs goes out of scope at
  // return. The password is only what was given, never asked for: with neither option it is empty.
  TContainerFileSystem cfs(o.positional[1], kOpenModeCreate, false, EdbGivenPassword(o.passwordFile, o.passwordEnv), pageSize, extent);
  return kOk;
}

// Whether two files are one (the same file under another name, a link
// included).
bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Opens the file a "get" writes to. Without an explicit OUT the file must be
// new; an explicit one may be overwritten, but never when it is the
// container being read: its identity is compared after opening, before
// anything is cut.
int OpenOutput(const std::string& out, bool explicitOut, const std::string& container) {
  struct stat source {};
  if (::stat(container.c_str(), &source) != 0) throw IoError("container " + container + " not found");
  // Without an explicit OUT, O_EXCL makes an existing file fail with EEXIST. O_TRUNC is not used,
  // so nothing is cut before the same-file check below.
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (explicitOut ? 0 : O_EXCL);
  const int fd = ::open(out.c_str(), flags, 0666);
  if (fd < 0) {
    if (errno == EEXIST) throw IoError(out + " exists already; name it as OUT to overwrite it");
    throw IoError("cannot write " + out + ": " + std::strerror(errno));
  }
  struct stat target {};
  if (::fstat(fd, &target) != 0) {
    const std::string why = std::strerror(errno);
    ::close(fd);
    throw IoError("cannot write " + out + ": " + why);
  }
  if (SameFile(source, target)) {
    ::close(fd);
    throw IoError(out + " is the container " + container + " itself; it is not overwritten");
  }
  // Only regular files are truncated, so a device or pipe named as OUT is written as it is.
  if (S_ISREG(target.st_mode) && ::ftruncate(fd, 0) != 0) {
    const std::string why = std::strerror(errno);
    ::close(fd);
    throw IoError("cannot write " + out + ": " + why);
  }
  return fd;
}

// Retries interrupted writes and continues after partial ones. It returns false on an error or a
// zero-byte write, leaving errno for the caller's message.
bool WriteAll(int fd, const char* data, size_t n) {
  while (n > 0) {
    const ssize_t put = ::write(fd, data, n);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    data += put;
    n -= static_cast<size_t>(put);
  }
  return true;
}

int Get(const Options& o) {
  if (o.positional.size() < 3 || o.positional.size() > 4) throw UsageError("get needs FILE NAME [OUT]");
  const std::string& container = o.positional[1];
  auto cfs = OpenContainer(container, o, false);
  std::string name = ToCp1252(o.positional[2], "NAME");
  // Opened for reading only; a negative handle means the name was not found.
  int h = cfs->FileOpen(name, 0x40);
  if (h < 0) {
    std::fprintf(stderr, "gltool edb get: no file \"%s\" in %s\n", o.positional[2].c_str(), container.c_str());
    return kProblem;
  }
  const bool explicitOut = o.positional.size() == 4;
  // Without OUT, the last part of NAME after "/" or "\" names the new file: "docs\a.txt" gives
  // "a.txt", while "docs\" gives "" and a usage error.
  const std::string out =
      explicitOut ? o.positional[3] : o.positional[2].substr(o.positional[2].find_last_of("\\/") + 1);
  if (out.empty() || out == "." || out == "..") throw UsageError("\"" + o.positional[2] + "\" names no file; give OUT");
  // stdout is flushed before raw writes to its descriptor, so buffered output cannot land after
  // the file's bytes.
  std::fflush(stdout);
  const int fd = out == "-" ? STDOUT_FILENO : OpenOutput(out, explicitOut, container);
  auto closeOut = [&] {
    if (fd != STDOUT_FILENO) ::close(fd);
  };
  std::vector<char> buf(1 << 16);
  // Copies in chunks of up to 64 KiB until FileSize bytes have gone. A read of zero or less before
  // that is a failure.
  for (int64_t left = cfs->FileSize(h); left > 0;) {
    int64_t n = cfs->FileRead(h, buf.data(), std::min<int64_t>(left, static_cast<int64_t>(buf.size())));
    if (n <= 0) {
      closeOut();
      std::fprintf(stderr, "gltool edb get: reading \"%s\" failed (error %d)\n", o.positional[2].c_str(), cfs->LastError());
      return kProblem;
    }
    if (!WriteAll(fd, buf.data(), static_cast<size_t>(n))) {
      closeOut();
      throw IoError("cannot write " + out + ": " + std::strerror(errno));
    }
    left -= n;
  }
  // A failing close is reported because a write error can surface only there.
  if (fd != STDOUT_FILENO && ::close(fd) != 0) throw IoError("cannot write " + out + ": " + std::strerror(errno));
  return kOk;
}

int Put(const Options& o) {
  if (o.positional.size() < 3 || o.positional.size() > 4) throw UsageError("put needs FILE NAME [IN]");
  // Without IN, NAME doubles as the local path to read.
  std::string in = o.positional.size() == 4 ? o.positional[3] : o.positional[2];
  std::ifstream file;
  std::istream* source = &std::cin;
  struct stat inStat {}, containerStat {};
  // Copying the container into itself would read what it is writing.
  if (in != "-" && ::stat(in.c_str(), &inStat) == 0 && ::stat(o.positional[1].c_str(), &containerStat) == 0 &&
      SameFile(containerStat, inStat))
    throw IoError(in + " is the container " + o.positional[1] + " itself");
  if (in != "-") {
    file.open(in, std::ios::binary);
    if (!file) throw IoError("cannot read " + in);
    source = &file;
  }
  // The whole put is one batch of the container's journal: a put that fails
  // or is killed leaves the old file (or none), never part of the new one.
  // The container is closed inside the batch, which then commits it.
  journal::TBatch batch;
  auto cfs = OpenContainer(o.positional[1], o, true);
  std::string name = ToCp1252(o.positional[2], "NAME");
  int h = cfs->FileOpen(name, kOpenModeCreate);
  // A handle to a file that still has content after the create is refused too.
  if (h < 0 || cfs->FileSize(h) != 0) {
    std::fprintf(stderr, "gltool edb put: cannot create \"%s\" (is it open or a directory?)\n", o.positional[2].c_str());
    return kProblem;
  }
  std::vector<char> buf(1 << 16);
  // The last chunk is usually short; gcount gives its length, and the loop ends once the stream
  // hits end of file.
  while (*source) {
    source->read(buf.data(), static_cast<std::streamsize>(buf.size()));
    std::streamsize n = source->gcount();
    if (n <= 0) break;
    if (cfs->FileWrite(h, buf.data(), n) != n) {
      if (cfs->LastError() == kErrorDiskFull)
        std::fprintf(stderr, "gltool edb put: \"%s\" does not fit: disk full; the container was left as it was\n",
                     o.positional[2].c_str());
      else
        std::fprintf(stderr, "gltool edb put: writing \"%s\" failed (error %d); the container was left as it was\n",
                     o.positional[2].c_str(), cfs->LastError());
      // This return skips batch.Commit().
      return kProblem;
    }
  }
  // bad() separates a real read error from the ordinary end of the input.
  if (source->bad()) throw IoError("cannot read " + in);
  cfs->FileClose(h);
  // The container must be closed before Commit, as the comment above requires.
  cfs.reset();
  batch.Commit();
  return kOk;
}

int Remove(const Options& o) {
  if (o.positional.size() != 3) throw UsageError("rm needs FILE NAME");
  auto cfs = OpenContainer(o.positional[1], o, true);
  if (!cfs->DeleteFile(ToCp1252(o.positional[2], "NAME"))) {
    std::fprintf(stderr, "gltool edb rm: cannot delete \"%s\"\n", o.positional[2].c_str());
    return kProblem;
  }
  // The deletion is written out before exit instead of waiting for the container to close.
  cfs->Flush();
  return kOk;
}

int Check(const Options& o) {
  if (o.positional.size() != 2) throw UsageError("check needs FILE");
  // The journal is looked at before the container is opened, so a hot or busy journal stops the
  // check without anything being touched.
  if (ReportJournal(o.positional[1], "")) return kProblem;
  auto cfs = OpenContainer(o.positional[1], o, false);
  TCheckReport r = CheckContainer(*cfs);
  for (const auto& p : r.problems) std::printf("problem: %s\n", p.c_str());
  std::printf("%lld pages: %lld map, %lld directory, %lld file map, %lld file data, %lld free, %lld leaked; %lld files, %lld directories\n",
              static_cast<long long>(r.pageCount), static_cast<long long>(r.systemPages),
              static_cast<long long>(r.directoryPages), static_cast<long long>(r.fileMapPages),
              static_cast<long long>(r.fileDataPages), static_cast<long long>(r.freePages),
              static_cast<long long>(r.leakedPages), static_cast<long long>(r.files), static_cast<long long>(r.directories));
  std::printf("%s\n", r.Ok() ? "ok" : "damaged");
  // Exit status 1 whenever any problem was found.
  return r.Ok() ? kOk : kProblem;
}

int Run(const std::vector<std::string>& args) {
  // Table and repair subcommands go to their own parsers before these options are read, because
  // they accept options of their own.
  if (!args.empty() && IsEdbTableOp(args[0])) return RunEdbTableOp(args);
  if (!args.empty() && IsEdbRepairOp(args[0])) return RunEdbRepairOp(args);
  // The subcommand whose usage line goes with an error: the first word, or
  // the first positional argument once the options are read.
  const Subcommand* sub = FirstSubcommand(kSubcommands, args);
  try {
    Options o = Parse(args);
    // Once the options are parsed, the subcommand is taken from the first positional argument
    // instead of the first word.
    sub = o.positional.empty() ? nullptr : FindSubcommand(kSubcommands, o.positional[0]);
    if (auto answered = AnswerHelp("edb", sub, o.positional, o.help, Help(), kPasswordHelp)) return *answered;
    const std::string& name = o.positional[0];
    if (name == "create") return Create(o);
    if (name == "ls") {
      if (o.positional.size() != 2) throw UsageError("ls needs FILE");
      auto cfs = OpenContainer(o.positional[1], o, false);
      List(*cfs, "", "");
      return kOk;
    }
    if (name == "get") return Get(o);
    if (name == "put") return Put(o);
    if (name == "rm") return Remove(o);
    // check is the only entry of kSubcommands not matched above.
    return Check(o);
  } catch (const UsageError& e) {
    // Prints the failing subcommand's usage line when it is known, and the whole help otherwise.
    std::fprintf(stderr, "gltool edb: %s\n%s", e.what(), sub ? UsageLine("edb", *sub).c_str() : Help().c_str());
    return kUsage;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "gltool edb: %s\n", e.what());
    return kProblem;
  }
}

}  // namespace

// Hot, refused and in-use journals print two lines and return true. Any other state returns false
// and lets the check go on.
bool ReportJournal(const std::string& container, const std::string& prefix) {
  const std::string path = journal::JournalPathFor(container);
  std::string detail;
  switch (journal::InspectJournal(path, {}, &detail)) {
    case journal::TJournalState::kHot:
      std::printf("%sproblem: %s\n", prefix.c_str(), detail.c_str());
      std::printf("%snot checked: opening the container for anything but a check (gltool edb ls, for one) rolls the "
                  "change back; check it after that\n",
                  prefix.c_str());
      return true;
    case journal::TJournalState::kRefused:
      std::printf("%sproblem: %s\n", prefix.c_str(), detail.c_str());
      std::printf("%snot checked: the files may be half changed until the journal is dealt with\n", prefix.c_str());
      return true;
    case journal::TJournalState::kInUse:
      std::printf("%sproblem: the container is being changed by another program (it holds the journal \"%s\")\n",
                  prefix.c_str(), path.c_str());
      std::printf("%snot checked: check it again once that program is done\n", prefix.c_str());
      return true;
    default:
      return false;
  }
}

// The provider refuses every request for a password, so asked shows whether Open failed over the
// table password or over something else, which is rethrown unchanged.
void OpenEdbTable(edb::TEdbTable& table, const std::string& name, bool passwordGiven) {
  // Asked for another password, the table says that the one it has is wrong.
  struct TNoSecondTry : edb::TEdbPasswordProvider {
    bool asked = false;
    bool AskTablePassword(const std::string&, std::string&) override {
      asked = true;
      return false;
    }
  } provider;
  table.SetPasswordProvider(&provider);
  try {
    table.Open();
  } catch (const std::exception&) {
    // The provider lives on this stack frame, so the table must stop pointing at it before the
    // exception leaves.
    table.SetPasswordProvider(nullptr);
    if (!provider.asked) throw;
    if (passwordGiven) throw IoError("the table password of \"" + name + "\" is wrong");
    throw IoError("table \"" + name + "\" is encrypted: give its table password with --table-password-file or "
                  "--table-password-env");
  }
  table.SetPasswordProvider(nullptr);
}

// The file wins when both are given. Only its first line is used, with a trailing CR dropped:
// "secret\r\n" gives "secret". A variable set to "" gives an empty password, and neither option
// gives "" as well.
std::string EdbGivenPassword(const std::optional<std::string>& file, const std::optional<std::string>& env) {
  std::string pw;
  if (file) {
    std::ifstream in(*file, std::ios::binary);
    if (!in) throw IoError("cannot read the password file " + *file);
    std::getline(in, pw);
    if (!pw.empty() && pw.back() == '\r') pw.pop_back();
  } else if (env) {
    const char* v = std::getenv(env->c_str());
    if (!v) throw UsageError("environment variable " + *env + " is not set");
    pw = v;
  }
  // Every path ends in the single-byte form; a character outside Windows-1252 is an error.
  auto converted = Utf8ToCp1252(pw);
  if (!converted) throw IoError("the password has characters the container cannot store");
  return *converted;
}

std::string EdbContainerPassword(const std::string& container, const std::optional<std::string>& file,
                                 const std::optional<std::string>& env) {
  std::string pw = EdbGivenPassword(file, env);
  // The terminal is asked only when no option was given at all; an empty first line from a
  // password file does not cause a prompt.
  if (pw.empty() && !file && !env && IsEncrypted(container))
    pw = ToCp1252(AskOnTerminal("Password for " + container + ": "), "the password");
  return pw;
}

// The command entry, with Run as its handler.
const Command kEdbCommand = {"edb", "the .edb container: create, ls, get, put, rm, check; its tables", Run};

}  // namespace gl::tool
