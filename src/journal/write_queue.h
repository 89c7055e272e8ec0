// TWriteQueue: the writes and cuts of one file held in memory within a
// transaction, and the reads that must see them.
//
// An engine that makes several changes per operation holds them here and
// issues them at its commit point: Protect announces them all to the
// journal, so that one sync covers their originals, and Issue writes them
// (the cut first, then the runs in file order). Reads overlay the held bytes
// on what the disk gives.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

namespace gl::journal {

class TJournal;

class TWriteQueue {
 public:
  void Write(int64_t offset, std::span<const uint8_t> data);
  // The file is cut to `length`; held bytes past it are dropped.
  void Cut(int64_t length);
  bool Empty() const { return runs_.empty() && !cut_; }
  size_t Bytes() const { return bytes_; }
  // The file's length once the queue is issued, given its length on disk.
  int64_t Length(int64_t diskLength) const;
  // out holds `got` bytes the disk gave for [offset, offset + out.size());
  // lays the held changes over them and returns how many bytes the file
  // will have there.
  size_t Overlay(int64_t offset, std::span<uint8_t> out, size_t got, int64_t diskLength) const;
  // Journals the originals of every held change, and the lengths the file
  // passes through while they are issued. An empty queue starts nothing.
  void Protect(TJournal& journal, int file, int64_t diskLength) const;
  // Writes the held changes through the journal and empties the queue.
  void Issue(TJournal& journal, int file);
  void Clear();

 private:
  std::map<int64_t, std::vector<uint8_t>> runs_;  // by offset; no two touch
  std::optional<int64_t> cut_;                    // lowest cut since the last issue
  int64_t lastCut_ = 0;                           // the latest cut
  size_t bytes_ = 0;
};

}  // namespace gl::journal
