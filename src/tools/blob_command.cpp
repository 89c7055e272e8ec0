// gltool blob: runs edbCompressBuffer / edbDecompressBuffer on a file, as the
// .edb engine does for BLOB values, for support and compatibility checks.
//
//   gltool blob compress   --level N                    IN OUT
//   gltool blob decompress --level N [--expected-size S] IN OUT
//
// "-" stands for stdin (IN) or stdout (OUT). A summary line goes to stderr. A failed call
// prints the failure and exits 1; usage errors exit 2.
#include "tools/blob_command.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "edb/compression/compression.h"

namespace gl::tool {
namespace {

// Without --expected-size, decompression starts from a guess (8 times the input, at
// least 64 KiB) and retries with four times the size while the data is longer, up to
// this bound.
constexpr size_t kMaxGuessedSize = size_t{256} << 20;
constexpr size_t kMinGuessedSize = size_t{64} << 10;

const char kCompressUsage[] = "usage: gltool blob compress --level N IN OUT\n";
const char kDecompressUsage[] = "usage: gltool blob decompress --level N [--expected-size S] IN OUT\n";
const char kAbout[] =
    "\n"
    "Compresses or decompresses IN into OUT with the .edb engine's buffer compression\n"
    "(edbCompressBuffer / edbDecompressBuffer). Levels: 1 zlib, 2 PPMd variant G order 5\n"
    "in 819,200-byte chunks, 3 PPMd variant G order 16 in 1,638,400-byte chunks (0 and\n"
    "others are refused by the functions themselves). S is the expected decompressed size\n"
    "as the engine passes it; without it the tool guesses and retries with larger sizes,\n"
    "up to 256 MiB. \"-\" is stdin or stdout.\n";

std::string HelpText() {
  // The decompress line drops its "usage: " prefix and is indented by the same 7 characters, so
  // both synopses line up.
  return std::string(kCompressUsage) + "       " + (kDecompressUsage + std::string_view("usage: ").size()) + kAbout;
}

// A usage error: the problem and the usage lines (of `action` when known).
int Usage(const std::string& problem, const std::string& action = "") {
  if (!problem.empty()) std::fprintf(stderr, "gltool blob: %s\n", problem.c_str());
  // A known action shows only its own usage line. Otherwise the full help text is shown.
  const std::string usage = action == "compress"     ? kCompressUsage
                          : action == "decompress" ? kDecompressUsage
                                                   : HelpText();
  std::fputs(usage.c_str(), stderr);
  return kUsage;
}

std::optional<uint64_t> ParseNumber(const std::string& text) {
  // Nineteen digits stay below about 1e19, under the uint64 maximum of about 1.8e19, so value * 10
  // + digit cannot overflow.
  if (text.empty() || text.size() > 19) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value;
}

bool ReadInput(const std::string& path, std::vector<uint8_t>* bytes) {
  if (path == "-") {
    std::cin >> std::noskipws;
    bytes->assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    // Reaching the end of input sets eof, which is expected; only badbit counts as a read failure.
    return !std::cin.bad();
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool WriteOutput(const std::string& path, const std::vector<uint8_t>& bytes) {
  if (path == "-") {
    const size_t written = std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    return written == bytes.size() && std::fflush(stdout) == 0;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Closing before the check makes a failed final flush count as a write failure.
  out.close();
  return static_cast<bool>(out);
}

}  // namespace

int RunBlob(const std::vector<std::string>& args) {
  if (args.empty()) return Usage("missing subcommand");
  if (IsHelpOption(args[0]) || args[0] == "help") {
    std::fputs(HelpText().c_str(), stdout);
    return kOk;
  }
  const std::string& action = args[0];
  const bool compress = action == "compress";
  if (!compress && action != "decompress") return Usage("unknown subcommand \"" + action + "\"");
  // Help is looked for before the options are parsed, up to "--". So "compress --level x --help"
  // prints help rather than a usage error.
  for (size_t i = 1; i < args.size() && !IsEndOfOptions(args[i]); ++i) {
    if (IsHelpOption(args[i])) {
      std::fputs(compress ? kCompressUsage : kDecompressUsage, stdout);
      std::fputs(kAbout, stdout);
      return kOk;
    }
  }

  std::optional<uint64_t> level, expected;
  std::vector<std::string> files;
  bool optionsEnded = false;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (optionsEnded) {
      files.push_back(a);
    } else if (IsEndOfOptions(a)) {
      optionsEnded = true;
    } else if (a == "--level" || a == "--expected-size") {
      // The value is taken from the next argument even when it starts with "-".
      if (i + 1 >= args.size()) return Usage(a + " needs a value", action);
      const auto value = ParseNumber(args[++i]);
      if (!value) return Usage(a + ": \"" + args[i] + "\" is not a non-negative number", action);
      (a == "--level" ? level : expected) = value;
    } else if (IsOption(a)) {
      return Usage("unknown option " + a, action);
    } else {
      files.push_back(a);
    }
  }
  if (!level) return Usage("--level is required", action);
  // The level must fit in one byte; a number between 0 and 255 is passed on, and the compression
  // functions themselves refuse any they do not know.
  if (*level > 255) return Usage("--level must be 0..255 (a stored byte)", action);
  if (compress && expected) return Usage("--expected-size is for decompress only", action);
  if (files.size() != 2) return Usage("expected IN and OUT", action);

  std::vector<uint8_t> input;
  if (!ReadInput(files[0], &input)) {
    std::fprintf(stderr, "gltool blob: cannot read %s\n", files[0].c_str());
    return kProblem;
  }
  const auto lvl = static_cast<edb::TCompressionLevel>(*level);
  std::vector<uint8_t> output;
  std::string failure;
  bool ok;
  size_t outSize = 0;
  const uint8_t empty = 0;
  // An empty input still passes a pointer that is not null, with size 0.
  const uint8_t* data = input.empty() ? &empty : input.data();  // an empty file is not a missing buffer
  if (compress) {
    ok = edb::edbCompressBuffer(data, input.size(), output, lvl, outSize, &failure);
  } else if (expected) {
    outSize = static_cast<size_t>(*expected);
    ok = edb::edbDecompressBuffer(data, input.size(), output, lvl, outSize, &failure);
  } else {
    // The starting guess is clamped. For example, 1 KiB of input gives 8 KiB, raised to 64 KiB,
    // and then 256 KiB, 1 MiB, 4 MiB, 16 MiB, 64 MiB and finally 256 MiB.
    size_t guess = std::clamp(input.size() * 8, kMinGuessedSize, kMaxGuessedSize);
    for (;;) {
      outSize = guess;
      ok = edb::edbDecompressBuffer(data, input.size(), output, lvl, outSize, &failure);
      // Retries only when the failure reports data longer than expected and the bound has not been
      // reached; any other failure ends the loop at once.
      if (ok || guess == kMaxGuessedSize || failure.find(edb::kLongerThanExpected) == std::string::npos) break;
      guess = std::min(guess * 4, kMaxGuessedSize);
    }
  }
  const char* function = compress ? "edbCompressBuffer" : "edbDecompressBuffer";
  if (!ok) {
    std::fprintf(stderr, "gltool blob: %s failed (level %u, %zu input bytes): %s\n", function,
                 static_cast<unsigned>(*level), input.size(), failure.c_str());
    return kProblem;
  }
  if (!WriteOutput(files[1], output)) {
    std::fprintf(stderr, "gltool blob: cannot write %s\n", files[1].c_str());
    return kProblem;
  }
  // Reports outSize as the call left it, after the output was written.
  std::fprintf(stderr, "%s: level %u, %zu -> %zu bytes\n", function, static_cast<unsigned>(*level), input.size(),
               outSize);
  return kOk;
}

}  // namespace gl::tool
