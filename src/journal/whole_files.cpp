/*
 * Creates a file and syncs it, through Fs() so that test faults reach it, and clears out a work
 * folder of regular files before removing the folder itself.
 */
#include "journal/whole_files.h"

#include <fcntl.h>

#include <filesystem>

#include "journal/file_system.h"

namespace gl::journal {

int WriteNewFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  // With O_EXCL an existing path fails with its negative errno instead of being overwritten.
  const int fd = Fs().Open(path, O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (fd < 0) return fd;
  int err = WriteFull(fd, bytes.data(), bytes.size(), 0);
  if (err == 0) err = Fs().Sync(fd);
  Fs().Close(fd);
  return err;
}

void RemoveWorkFolder(const std::string& folder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return;
  for (const auto& e : fs::directory_iterator(folder, ec))
    if (e.is_regular_file(ec)) Fs().Unlink(e.path().string());
  Fs().SyncDir(folder);
  // Folders are not the seam's: only the files in them are.
  fs::remove(folder, ec);
}

}  // namespace gl::journal
