// The on-disk layout of a rollback journal and of a super-journal. This file
// is the only place that encodes or decodes them.
//
// A journal sits beside the files of one unit (a container's part files, the
// files of one .mti table, the files of one table in a folder database). It
// holds the original bytes of every range the current transaction overwrote
// or cut off, so that the files can be put back as they were at the last
// commit. All numbers are little-endian.
//
// Journal file:
//
//   offset        size   meaning
//   0             8192   header slot 0
//   8192          8192   header slot 1
//   16384         ...    records, one after another
//
// Two header slots: a header is rewritten in the slot that does not hold the
// current one, so a torn write leaves the previous header readable. The
// current header is the valid slot with the higher sequence number.
//
// Header slot (L bytes used, L <= 8192):
//
//   offset  size  type      meaning
//   0       8     char[8]   magic "GLJRNL01"
//   8       8     uint64    nonce: random per transaction, repeated in records
//   16      8     uint64    sequence number of this header
//   24      4     uint32    L, the bytes of this header including the checksum
//   28      1     uint8     lock kind: 0 the journal file's own lock, 1 the
//                           lock of file number `lock file` of the unit
//   29      1     -         zero
//   30      2     uint16    lock file (lock kind 1)
//   32      2     uint16    file count N
//   34      2     uint16    S, length of the super-journal path (0: none)
//   36      S     char[]    super-journal path (absolute)
//   then N file entries:
//           2     uint16    n, length of the name
//           n     char[]    file name, relative to the journal's folder
//           1     uint8     flags: bit 0 the file existed when the transaction began;
//                           bit 1 the unit no longer uses the file (removed at
//                           an earlier commit, or closed): the entry only keeps
//                           the numbers of the others, and recovery leaves the
//                           file alone
//           8     uint64    device   } identity; inode 0: not created yet
//           8     uint64    inode    }
//           8     int64     length when the transaction began
//           8     int64     lowest length the transaction may have left
//           8     int64     highest length the transaction may have left
//   L-4     4     uint32    CRC-32 of bytes 0 .. L-5
//
// Record:
//
//   offset  size  type      meaning
//   0       4     char[4]   "GLRC"
//   4       2     uint16    file number
//   6       2     -         zero
//   8       8     int64     offset in the file
//   16      4     uint32    n, bytes of original data
//   20      4     uint32    CRC-32 of the nonce (8 bytes), bytes 0 .. 19 and the data
//   24      n     bytes     the original bytes
//
// A record whose magic or checksum does not match ends the list: its data
// write never began, because data is written only after the records that
// protect it are synced.
//
// Example: a journal protecting bytes 0..99 of "t.MTD" (1000 bytes long at the
// start) holds slot 0 with one file entry ("t.MTD", flags 1, lengths 1000,
// 1000, 1000), slot 1 zero, and one 124-byte record at 16384.
//
// Super-journal (several units committed as one; its removal is the commit
// point):
//
//   offset  size  type      meaning
//   0       8     char[8]   magic "GLSUPJ01"
//   8       2     uint16    member count M
//   then M members:
//           2     uint16    n, length of the journal path
//           n     char[]    the member journal's absolute path
//           1     uint8     lock kind (as in a journal header)
//           2     uint16    m, length of the lock file path (lock kind 1)
//           m     char[]    absolute path of the file whose lock governs the member
//   end-4   4     uint32    CRC-32 of everything before it
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace gl::journal {

constexpr int64_t kHeaderSlotSize = 8192;
constexpr int64_t kRecordsStart = 2 * kHeaderSlotSize;
constexpr size_t kRecordHeaderSize = 24;

// Lock kinds; stored, never renumbered.
enum class TJournalLock : uint8_t { kOwn = 0, kUnitFile = 1 };

struct TJournalFileEntry {
  std::string name;
  bool existed = true;
  bool retired = false;  // no longer used by the unit: recovery leaves it alone
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t originalLength = 0;
  int64_t lowLength = 0;
  int64_t highLength = 0;
};

struct TJournalHeader {
  uint64_t nonce = 0;
  uint64_t sequence = 0;
  TJournalLock lock = TJournalLock::kOwn;
  uint16_t lockFile = 0;
  std::string superJournal;
  std::vector<TJournalFileEntry> files;

  // Empty when the header does not fit a slot.
  std::vector<uint8_t> Encode() const;
  // Nothing when the slot does not hold a valid header.
  static std::optional<TJournalHeader> Decode(std::span<const uint8_t> slot);
};

struct TJournalRecord {
  uint16_t file = 0;
  int64_t offset = 0;
  std::vector<uint8_t> data;
};

// Appends an encoded record to out.
void EncodeRecord(uint64_t nonce, uint16_t file, int64_t offset, std::span<const uint8_t> data,
                  std::vector<uint8_t>& out);
// Decodes the record header at the start of bytes: the data length, or
// nothing when the magic does not match. CheckRecord then verifies it.
std::optional<uint32_t> RecordDataLength(std::span<const uint8_t> head);
bool CheckRecord(uint64_t nonce, std::span<const uint8_t> headAndData, TJournalRecord* out);

struct TSuperJournalMember {
  std::string journal;
  TJournalLock lock = TJournalLock::kOwn;
  std::string lockFile;
};

std::vector<uint8_t> EncodeSuperJournal(const std::vector<TSuperJournalMember>& members);
std::optional<std::vector<TSuperJournalMember>> DecodeSuperJournal(std::span<const uint8_t> bytes);

}  // namespace gl::journal
