// gltool edb: create, list, read, write, remove and check files of an .edb
// container. Passwords come from --password-file (first line) or
// --password-env (a variable's value), or are asked for on the terminal
// without echo when the container is encrypted; they are never taken from
// the command line, never printed and never logged.
#include "tools/edb_command.h"

#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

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
#include "edb/container/cfs_error.h"
#include "edb/container/container_check.h"
#include "edb/container/container_fs.h"
#include "edb/container/plain_fs.h"
#include "tools/edb_table_ops.h"

namespace gl::tool {
namespace {

using namespace gl::edb;

const char* kHelp =
    "usage: gltool edb <subcommand> [options]\n"
    "  create FILE [--mode compact|normal|large]   make a new container\n"
    "  ls FILE                                      list the files (name, size, last write)\n"
    "  get FILE NAME [OUT]                          copy a file out (OUT \"-\": standard output)\n"
    "  put FILE NAME [IN]                           copy a file in (IN \"-\": standard input)\n"
    "  rm FILE NAME                                 delete a file\n"
    "  check FILE                                   check pages, maps, directory and files\n"
    "  tables, create-db, create-table, import, dump, check-table: tables of a database container\n"
    "                                               (\"gltool edb tables --help\")\n"
    "password options (any subcommand):\n"
    "  --password-file PATH   the first line of PATH\n"
    "  --password-env NAME    the value of environment variable NAME\n"
    "  without either, an encrypted container asks on the terminal\n";

using UsageError = EdbUsageError;
using IoError = EdbIoError;

struct Options {
  std::vector<std::string> positional;
  std::optional<std::string> passwordFile;
  std::optional<std::string> passwordEnv;
  std::string mode = "normal";
};

Options Parse(const std::vector<std::string>& args) {
  Options o;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&]() {
      if (i + 1 >= args.size()) throw UsageError(a + " needs a value");
      return args[++i];
    };
    if (a == "--password-file") o.passwordFile = value();
    else if (a == "--password-env") o.passwordEnv = value();
    else if (a == "--mode") o.mode = value();
    else if (a == "--password") throw UsageError("passwords are not taken from the command line; use --password-file or --password-env");
    else if (a.size() > 1 && a[0] == '-' && a[1] == '-') throw UsageError("unknown option " + a);
    else o.positional.push_back(a);
  }
  return o;
}

std::string AskOnTerminal(const std::string& prompt) {
  FILE* tty = std::fopen("/dev/tty", "r+");
  if (!tty) throw UsageError("the container is encrypted: give --password-file or --password-env");
  int fd = fileno(tty);
  termios old{};
  bool restore = tcgetattr(fd, &old) == 0;
  if (restore) {
    termios quiet = old;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(fd, TCSAFLUSH, &quiet);
  }
  std::fputs(prompt.c_str(), tty);
  std::fflush(tty);
  std::string line;
  for (int c; (c = std::fgetc(tty)) != EOF && c != '\n';) line.push_back(static_cast<char>(c));
  if (restore) tcsetattr(fd, TCSAFLUSH, &old);
  std::fputs("\n", tty);
  std::fclose(tty);
  return line;
}

std::string ToCp1252(const std::string& utf8, const char* what) {
  auto c = Utf8ToCp1252(utf8);
  if (!c) throw UsageError(std::string(what) + " has characters the container cannot store");
  return *c;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::unique_ptr<TContainerFileSystem> OpenContainer(const std::string& file, const Options& o, bool write) {
  if (!Exists(file)) throw IoError("container " + file + " not found");
  std::string pw = EdbContainerPassword(file, o.passwordFile, o.passwordEnv);
  return std::make_unique<TContainerFileSystem>(file, write ? 0x22u : 0x40u, false, pw, 4096, 8);
}

std::string FormatTime(uint64_t fileTime) {
  std::time_t t = static_cast<std::time_t>(fileTime / 10000000ULL) - 11644473600LL;
  std::tm local{};
  char buf[32] = "-";
  if (fileTime && localtime_r(&t, &local)) std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
  return buf;
}

void List(TContainerFileSystem& cfs, const std::string& dir, const std::string& shown) {
  TSearchRec r;
  std::vector<std::pair<std::string, std::string>> subdirs;
  for (int rc = cfs.FindFirst(dir + "\\*", kAttrDirectory, r); rc == 0; rc = cfs.FindNext(r)) {
    std::string name = shown + Cp1252ToUtf8(r.Name);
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
  if (o.positional.size() != 2) throw UsageError("create needs FILE");
  TDatabaseFileMode mode;
  if (o.mode == "compact") mode = TDatabaseFileMode::dfmCompact;
  else if (o.mode == "normal") mode = TDatabaseFileMode::dfmNormal;
  else if (o.mode == "large") mode = TDatabaseFileMode::dfmLarge;
  else throw UsageError("--mode is compact, normal or large");
  int32_t pageSize, extent;
  FileModeGeometry(mode, &pageSize, &extent);
  TContainerFileSystem cfs(o.positional[1], kOpenModeCreate, false, EdbGivenPassword(o.passwordFile, o.passwordEnv), pageSize, extent);
  return kOk;
}

int Get(const Options& o) {
  if (o.positional.size() < 3 || o.positional.size() > 4) throw UsageError("get needs FILE NAME [OUT]");
  auto cfs = OpenContainer(o.positional[1], o, false);
  std::string name = ToCp1252(o.positional[2], "NAME");
  int h = cfs->FileOpen(name, 0x40);
  if (h < 0) {
    std::fprintf(stderr, "gltool edb get: no file \"%s\" in %s\n", o.positional[2].c_str(), o.positional[1].c_str());
    return kProblem;
  }
  std::string out = o.positional.size() == 4 ? o.positional[3] : o.positional[2].substr(o.positional[2].find_last_of("\\/") + 1);
  std::ofstream file;
  std::ostream* sink = &std::cout;
  if (out != "-") {
    file.open(out, std::ios::binary | std::ios::trunc);
    if (!file) throw IoError("cannot write " + out);
    sink = &file;
  }
  std::vector<char> buf(1 << 16);
  for (int64_t left = cfs->FileSize(h); left > 0;) {
    int64_t n = cfs->FileRead(h, buf.data(), std::min<int64_t>(left, static_cast<int64_t>(buf.size())));
    if (n <= 0) {
      std::fprintf(stderr, "gltool edb get: reading \"%s\" failed (error %d)\n", o.positional[2].c_str(), cfs->LastError());
      return kProblem;
    }
    sink->write(buf.data(), n);
    left -= n;
  }
  sink->flush();
  if (!*sink) throw IoError("cannot write " + out);
  return kOk;
}

int Put(const Options& o) {
  if (o.positional.size() < 3 || o.positional.size() > 4) throw UsageError("put needs FILE NAME [IN]");
  std::string in = o.positional.size() == 4 ? o.positional[3] : o.positional[2];
  std::ifstream file;
  std::istream* source = &std::cin;
  if (in != "-") {
    file.open(in, std::ios::binary);
    if (!file) throw IoError("cannot read " + in);
    source = &file;
  }
  auto cfs = OpenContainer(o.positional[1], o, true);
  std::string name = ToCp1252(o.positional[2], "NAME");
  int h = cfs->FileOpen(name, kOpenModeCreate);
  if (h < 0 || cfs->FileSize(h) != 0) {
    std::fprintf(stderr, "gltool edb put: cannot create \"%s\" (is it open or a directory?)\n", o.positional[2].c_str());
    return kProblem;
  }
  std::vector<char> buf(1 << 16);
  while (*source) {
    source->read(buf.data(), static_cast<std::streamsize>(buf.size()));
    std::streamsize n = source->gcount();
    if (n <= 0) break;
    if (cfs->FileWrite(h, buf.data(), n) != n) {
      std::fprintf(stderr, "gltool edb put: writing \"%s\" failed (error %d)\n", o.positional[2].c_str(), cfs->LastError());
      return kProblem;
    }
  }
  if (source->bad()) throw IoError("cannot read " + in);
  cfs->FileClose(h);
  cfs->Flush();
  return kOk;
}

int Remove(const Options& o) {
  if (o.positional.size() != 3) throw UsageError("rm needs FILE NAME");
  auto cfs = OpenContainer(o.positional[1], o, true);
  if (!cfs->DeleteFile(ToCp1252(o.positional[2], "NAME"))) {
    std::fprintf(stderr, "gltool edb rm: cannot delete \"%s\"\n", o.positional[2].c_str());
    return kProblem;
  }
  cfs->Flush();
  return kOk;
}

int Check(const Options& o) {
  if (o.positional.size() != 2) throw UsageError("check needs FILE");
  auto cfs = OpenContainer(o.positional[1], o, false);
  TCheckReport r = CheckContainer(*cfs);
  for (const auto& p : r.problems) std::printf("problem: %s\n", p.c_str());
  std::printf("%lld pages: %lld map, %lld directory, %lld file map, %lld file data, %lld free, %lld leaked; %lld files, %lld directories\n",
              static_cast<long long>(r.pageCount), static_cast<long long>(r.systemPages),
              static_cast<long long>(r.directoryPages), static_cast<long long>(r.fileMapPages),
              static_cast<long long>(r.fileDataPages), static_cast<long long>(r.freePages),
              static_cast<long long>(r.leakedPages), static_cast<long long>(r.files), static_cast<long long>(r.directories));
  std::printf("%s\n", r.Ok() ? "ok" : "damaged");
  return r.Ok() ? kOk : kProblem;
}

int Run(const std::vector<std::string>& args) {
  if (!args.empty() && IsEdbTableOp(args[0])) return RunEdbTableOp(args);
  try {
    Options o = Parse(args);
    if (o.positional.empty() || o.positional[0] == "--help" || o.positional[0] == "help") {
      std::fputs(kHelp, o.positional.empty() ? stderr : stdout);
      return o.positional.empty() ? kUsage : kOk;
    }
    const std::string& sub = o.positional[0];
    if (sub == "create") return Create(o);
    if (sub == "ls") {
      if (o.positional.size() != 2) throw UsageError("ls needs FILE");
      auto cfs = OpenContainer(o.positional[1], o, false);
      List(*cfs, "", "");
      return kOk;
    }
    if (sub == "get") return Get(o);
    if (sub == "put") return Put(o);
    if (sub == "rm") return Remove(o);
    if (sub == "check") return Check(o);
    throw UsageError("unknown subcommand \"" + sub + "\"");
  } catch (const UsageError& e) {
    std::fprintf(stderr, "gltool edb: %s\n%s", e.what(), kHelp);
    return kUsage;
  } catch (const IoError& e) {
    std::fprintf(stderr, "gltool edb: %s\n", e.what());
    return kUsage;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "gltool edb: %s\n", e.what());
    return kProblem;
  }
}

}  // namespace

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
  auto converted = Utf8ToCp1252(pw);
  if (!converted) throw UsageError("the password has characters the container cannot store");
  return *converted;
}

std::string EdbContainerPassword(const std::string& container, const std::optional<std::string>& file,
                                 const std::optional<std::string>& env) {
  std::string pw = EdbGivenPassword(file, env);
  if (pw.empty() && !file && !env && IsEncrypted(container))
    pw = ToCp1252(AskOnTerminal("Password for " + container + ": "), "the password");
  return pw;
}

const Command kEdbCommand = {"edb", "the .edb container: create, ls, get, put, rm, check; its tables", Run};

}  // namespace gl::tool
