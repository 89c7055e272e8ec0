// gltool blob: the command run in-process on files, and the real binary through pipes.
#include "tools/blob_command.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace gl::tool {
namespace {

using Bytes = std::vector<uint8_t>;

// Text with non-ASCII bytes and CRLF line ends, repeated 40 times so that every level packs it
// smaller than it is.
Bytes Sample() {
  const std::string text =
      "Press Start, then \x93Up, Up, Down\x94 for the caf\xE9 level.\r\n"
      "God mode: type IDDQD; all weapons: IDKFA.\r\n";
  Bytes out;
  for (int i = 0; i < 40; ++i) out.insert(out.end(), text.begin(), text.end());
  return out;
}

TEST(BlobCommand, CompressAndDecompressEveryLevel) {
  test::TempDir dir;
  const Bytes in = Sample();
  test::WriteFileBytes(dir.file("in"), in);
  // Each level is used for both directions; decompression is checked once with the exact size
  // given and once with the tool guessing it.
  for (const char* level : {"1", "2", "3"}) {
    EXPECT_EQ(RunBlob({"compress", "--level", level, dir.file("in"), dir.file("packed")}), kOk) << level;
    const Bytes packed = test::ReadFileBytes(dir.file("packed"));
    EXPECT_LT(packed.size(), in.size());
    EXPECT_EQ(RunBlob({"decompress", "--level", level, "--expected-size", std::to_string(in.size()),
                       dir.file("packed"), dir.file("back")}),
              kOk);
    EXPECT_EQ(test::ReadFileBytes(dir.file("back")), in) << level;
    // Without --expected-size the tool guesses.
    EXPECT_EQ(RunBlob({"decompress", "--level", level, dir.file("packed"), dir.file("back2")}), kOk);
    EXPECT_EQ(test::ReadFileBytes(dir.file("back2")), in) << level;
  }
}

// After "--" file names may start with "-".
TEST(BlobCommand, DashDashEndsTheOptions) {
  test::TempDir dir;
  test::WriteFileBytes(dir.file("-in"), Sample());
  // Working from inside the folder makes the relative names "-in" and "-packed" reach the files
  // there; the old folder is restored before the final read, which uses the absolute name.
  const std::filesystem::path cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  // Without "--", "-in" is taken as an option, so the call is a usage error.
  EXPECT_EQ(RunBlob({"compress", "--level", "1", "-in", "-packed"}), kUsage);
  EXPECT_EQ(RunBlob({"compress", "--level", "1", "--", "-in", "-packed"}), kOk);
  EXPECT_EQ(RunBlob({"decompress", "--level", "1", "--", "-packed", "-back"}), kOk);
  // After "--" even "--level" is a file name, so the level is missing and the call is a usage
  // error.
  EXPECT_EQ(RunBlob({"compress", "--", "--level", "1", "-in", "x"}), kUsage);
  std::filesystem::current_path(cwd);
  EXPECT_EQ(test::ReadFileBytes(dir.file("-back")), Sample());
}

TEST(BlobCommand, GuessedSizeGrowsForHighlyCompressibleData) {
  test::TempDir dir;
  // 3 << 19 is 1,572,864 zero bytes, so the size the tool guesses when decompressing has to grow
  // to hold them.
  const Bytes zeros(3 << 19, 0);  // compresses far more than 8 : 1
  test::WriteFileBytes(dir.file("in"), zeros);
  for (const char* level : {"1", "2"}) {
    ASSERT_EQ(RunBlob({"compress", "--level", level, dir.file("in"), dir.file("packed")}), kOk);
    EXPECT_EQ(RunBlob({"decompress", "--level", level, dir.file("packed"), dir.file("back")}), kOk);
    EXPECT_EQ(test::ReadFileBytes(dir.file("back")), zeros) << level;
  }
}

TEST(BlobCommand, FailedCallsExitOne) {
  test::TempDir dir;
  const Bytes in = Sample();
  test::WriteFileBytes(dir.file("in"), in);
  // Levels 0 and 4 are failed calls (kProblem), while "x" and 256 are usage errors in the next
  // test.
  EXPECT_EQ(RunBlob({"compress", "--level", "0", dir.file("in"), dir.file("out")}), kProblem);
  EXPECT_EQ(RunBlob({"compress", "--level", "4", dir.file("in"), dir.file("out")}), kProblem);
  EXPECT_EQ(RunBlob({"decompress", "--level", "2", dir.file("in"), dir.file("out")}), kProblem) << "not PPMd data";
  ASSERT_EQ(RunBlob({"compress", "--level", "2", dir.file("in"), dir.file("packed")}), kOk);
  // An expected size of 10, below the real size, and a size of 0 both make decompression fail.
  EXPECT_EQ(RunBlob({"decompress", "--level", "2", "--expected-size", "10", dir.file("packed"), dir.file("out")}),
            kProblem);
  EXPECT_EQ(RunBlob({"decompress", "--level", "1", "--expected-size", "0", dir.file("packed"), dir.file("out")}),
            kProblem);
  EXPECT_EQ(RunBlob({"compress", "--level", "1", dir.file("missing"), dir.file("out")}), kProblem);
}

TEST(BlobCommand, UsageErrorsExitTwo) {
  EXPECT_EQ(RunBlob({}), kUsage);
  EXPECT_EQ(RunBlob({"squeeze", "--level", "1", "a", "b"}), kUsage);
  EXPECT_EQ(RunBlob({"compress", "a", "b"}), kUsage);
  EXPECT_EQ(RunBlob({"compress", "--level", "x", "a", "b"}), kUsage);
  EXPECT_EQ(RunBlob({"compress", "--level", "256", "a", "b"}), kUsage);
  EXPECT_EQ(RunBlob({"compress", "--level", "1", "a"}), kUsage);
  // --expected-size belongs to decompress only; given to compress it is a usage error.
  EXPECT_EQ(RunBlob({"compress", "--level", "1", "--expected-size", "5", "a", "b"}), kUsage);
  EXPECT_EQ(RunBlob({"compress", "--level", "1", "--fast", "a", "b"}), kUsage);
  EXPECT_EQ(RunBlob({"decompress", "--level"}), kUsage);
  EXPECT_EQ(RunBlob({"--help"}), kOk);
}

TEST(BlobCommand, BinaryReadsStdinAndWritesStdout) {
  // The real binary is found through the GLTOOL variable; the test is skipped when it is unset.
  const char* gltool = std::getenv("GLTOOL");
  if (!gltool) GTEST_SKIP() << "GLTOOL not set";
  test::TempDir dir;
  const Bytes in = Sample();
  test::WriteFileBytes(dir.file("in"), in);
  // The path is wrapped in single quotes for the shell; "-" as input or output means standard
  // input or output, and standard error is discarded.
  const std::string tool = std::string("'") + gltool + "'";
  const std::string pipeline = tool + " blob compress --level 3 - - < '" + dir.file("in") + "' 2>/dev/null | " + tool +
                               " blob decompress --level 3 --expected-size " + std::to_string(in.size()) + " - '" +
                               dir.file("back") + "' 2>/dev/null";
  // std::system returns the shell's wait status, which is 0 only when the last command of the
  // pipeline exited with 0.
  ASSERT_EQ(std::system(pipeline.c_str()), 0) << pipeline;
  EXPECT_EQ(test::ReadFileBytes(dir.file("back")), in);
  // Decompressing the unpacked input is a failed call and exits with 1; compress without operands
  // exits with 2.
  const int status = std::system((tool + " blob decompress --level 2 '" + dir.file("in") + "' - 2>/dev/null").c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
  const int usage = std::system((tool + " blob compress 2>/dev/null").c_str());
  EXPECT_TRUE(WIFEXITED(usage) && WEXITSTATUS(usage) == 2);
}

}  // namespace
}  // namespace gl::tool
