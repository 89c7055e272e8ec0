/*
 * Checks the real clock and file-system ports. Today gives a whole day number later than 2020.
 * FileExists holds only for a file that was written, not for a missing path or a folder.
 */
#include "app/update/local_ports.h"

#include <cmath>

#include <gtest/gtest.h>

#include "dataset/datetime.h"
#include "support/test_support.h"

namespace gl::app::update {
namespace {

TEST(LocalPorts, TodayIsADateWithoutTime) {
  LocalClock clock;
  const double today = clock.Today();
  // A date with no time part has no fraction for floor to remove.
  EXPECT_EQ(today, std::floor(today));
  EXPECT_GT(today, *EncodeDate(2020, 1, 1));
}

TEST(LocalPorts, FileExists) {
  gl::test::TempDir dir;
  LocalFileSystem files;
  EXPECT_FALSE(files.FileExists(dir.file("gamelore.edb")));
  gl::test::WriteFileBytes(dir.path() / "gamelore.edb", {1, 2, 3});
  EXPECT_TRUE(files.FileExists(dir.file("gamelore.edb")));
  EXPECT_FALSE(files.FileExists(dir.path().string())) << "a folder is not the database file";
}

}  // namespace
}  // namespace gl::app::update
