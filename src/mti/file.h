// TMtiFile: one open file of a table, positioned reads and writes.
//
// Short reads and failed writes are reported to the caller, which owns the
// structure and knows which error to raise. The structure file
// carries the writer exclusivity of a table as an advisory lock on the open
// file description (F_OFD_SETLK): exclusive for a writer, shared for a
// reader, so a second writer fails in this or any other process.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace gl::mti {

class TMtiFile {
 public:
  enum class TMode { kRead, kReadWrite, kCreate };
  enum class TLock { kNone, kShared, kExclusive };

  TMtiFile() = default;
  ~TMtiFile();
  TMtiFile(const TMtiFile&) = delete;
  TMtiFile& operator=(const TMtiFile&) = delete;

  // False when the file cannot be opened (or the lock is held elsewhere).
  bool Open(const std::string& path, TMode mode, TLock lock = TLock::kNone);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  bool Writable() const { return writable_; }
  const std::string& Path() const { return path_; }

  // Bytes actually read (less than requested at the end of the file or on error).
  size_t ReadAt(uint64_t offset, std::span<uint8_t> out) const;
  bool WriteAt(uint64_t offset, std::span<const uint8_t> data);
  uint64_t Size() const;
  bool Truncate(uint64_t size);

 private:
  int fd_ = -1;
  bool writable_ = false;
  std::string path_;
};

bool FileExists(const std::string& path);

}  // namespace gl::mti
