// Reading a journal file and putting files back from it: what recovery
// (RecoverJournal, recovery.cpp), a live unit's own rollback (TJournal) and
// the journal commands share. Internal to the journal library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "journal/file_system.h"
#include "journal/journal_format.h"

namespace gl::journal {

// A descriptor closed when the object goes away.
class TFd {
 public:
  explicit TFd(int fd = -1) : fd_(fd) {}
  ~TFd() { Reset(); }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  TFd(TFd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  TFd& operator=(TFd&& o) noexcept {
    if (this != &o) {
      Reset(o.fd_);
      o.fd_ = -1;
    }
    return *this;
  }
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  void Reset(int fd = -1) {
    if (fd_ >= 0) Fs().Close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// A journal file as read: the header that holds (every record it counts is
// there and sound), or why there is none.
struct TJournalRead {
  enum class TKind {
    kEmpty,      // no bytes
    kTorn,       // no header, or only one torn before its first sync: nothing reached the files
    kOldFormat,  // written by an earlier version of this program
    kDamaged,    // a header with content no writer makes, or records it counts missing
    kValid,
  } kind = TKind::kEmpty;
  TJournalHeader header;  // kValid
  std::string problem;    // kDamaged
};

// Reads the journal open at fd (see journal.h for the rules: a journal of
// this boot must hold everything its newest header counts).
TJournalRead ReadJournal(int fd);

// Per record that ReadJournal accepted: the file, offset and length.
struct TRecordSpan {
  uint16_t file = 0;
  int64_t offset = 0;
  int64_t length = 0;
};
std::vector<TRecordSpan> RecordSpans(int fd, const TJournalHeader& h);

// Puts the unit's files back from the journal at journalFd: the records
// written back, every file set to its original length and synced, the
// files the transaction created removed (removeNames, in the folder dirFd)
// and the folder synced. fds: per file entry a writable descriptor, or -1
// for entries with nothing to restore. Raises EJournalError naming the
// journal; what was written stays for the next attempt.
void Restore(const std::string& journalPath, int journalFd, const TJournalHeader& h, const std::vector<int>& fds,
             int dirFd, const std::string& dirPath, const std::vector<std::string>& removeNames);

// Empties the journal and syncs it; raises EJournalError.
void InvalidateFile(const std::string& journalPath, int journalFd);

}  // namespace gl::journal
