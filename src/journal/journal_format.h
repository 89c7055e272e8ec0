// The on-disk layout of a rollback journal and of a super-journal. This file
// is the only place that encodes or decodes them.
//
// A journal sits beside the files of one unit (a container's part files, the
// files of one .mti table, the files of one table in a folder database). It
// holds the original bytes of every range the current transaction overwrote
// or cut off, so that the files can be put back as they were at the last
// commit. All numbers are little-endian. A journal is outside input to
// whoever reads it: every name in it is a single path component in the
// journal's own folder, and the decoders refuse anything else.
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
// current header is the valid slot with the higher sequence number. Each
// header that the writer syncs counts the records written before it, so a
// record area that falls short of its header is seen (see journal.h for
// what recovery makes of it).
//
// Header slot (L bytes used, L <= 8192):
//
//   offset  size  type      meaning
//   0       8     char[8]   magic "GLJRNL02"
//   8       8     uint64    nonce: random per transaction, repeated in records
//   16      8     uint64    sequence number of this header
//   24      4     uint32    L, the bytes of this header including the checksum
//   28      1     uint8     lock kind: 0 the journal file's own lock, 1 the
//                           lock of file number `lock file` of the unit
//   29      1     -         zero
//   30      2     uint16    lock file (lock kind 1)
//   32      2     uint16    file count N
//   34      2     uint16    S, length of the super-journal name (0: none)
//   36      8     uint64    boot: hash of the machine's boot id when written
//   44      8     int64     records end: the offset where the counted records end
//   52      4     uint32    record count
//   56      S     char[]    super-journal name, "gl-<16 hex digits>.super-journal",
//                           in the journal's folder
//   then N file entries:
//           2     uint16    n, length of the name
//           n     char[]    file name, one path component in the journal's folder
//           1     uint8     flags: bit 0 the file existed when the transaction began;
//                           bit 1 the unit no longer uses the file (removed at
//                           an earlier commit, or closed): the entry only keeps
//                           the numbers of the others, and recovery leaves the
//                           file alone; bit 2 device and inode are known (a file
//                           the transaction creates is known once it exists);
//                           bit 3 the birth time is known; bit 4 the inode
//                           generation is known
//           8     uint64    device
//           8     uint64    inode
//           8     int64     birth time, seconds
//           4     uint32    birth time, nanoseconds
//           4     uint32    inode generation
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
//   16      4     uint32    n, bytes of original data (at most kMaxRecordData)
//   20      4     uint32    CRC-32 of the nonce (8 bytes), bytes 0 .. 19 and the data
//   24      n     bytes     the original bytes
//
// Records past the header's records end are not counted: they were written
// after the last header (their data writes never began).
//
// Example: a journal protecting bytes 0..99 of "t.MTD" (1000 bytes long at the
// start) holds slot 1 with one file entry ("t.MTD", flags 0x1D, lengths 1000,
// 1000, 1000, records end 16508, record count 1), slot 0 zero, and one
// 124-byte record at 16384.
//
// Super-journal (several units committed as one; its removal is the commit
// point). It lies in the folder of its members:
//
//   offset  size  type      meaning
//   0       8     char[8]   magic "GLSUPJ02"
//   8       2     uint16    member count M
//   then M members:
//           2     uint16    n, length of the journal name
//           n     char[]    the member journal's name ("...-journal")
//           1     uint8     lock kind (as in a journal header)
//           2     uint16    m, length of the lock file name (lock kind 1)
//           m     char[]    name of the file whose lock governs the member
//   end-4   4     uint32    CRC-32 of everything before it
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "journal/file_system.h"

namespace gl::journal {

constexpr int64_t kHeaderSlotSize = 8192;
constexpr int64_t kRecordsStart = 2 * kHeaderSlotSize;
constexpr size_t kRecordHeaderSize = 24;
// The most original bytes one record holds.
constexpr int64_t kMaxRecordData = int64_t{1} << 20;
// The longest super-journal a reader takes in.
constexpr int64_t kMaxSuperJournalSize = int64_t{1} << 20;
// Lengths and offsets a journal may name: far beyond any file the engines
// write, far below where arithmetic on them could overflow.
constexpr int64_t kMaxFileLength = int64_t{1} << 48;

// Lock kinds; stored, never renumbered.
enum class TJournalLock : uint8_t { kOwn = 0, kUnitFile = 1 };

struct TJournalFileEntry {
  std::string name;
  bool existed = true;
  bool retired = false;  // no longer used by the unit: recovery leaves it alone
  bool known = false;    // identity recorded
  TFileIdentity identity;
  int64_t originalLength = 0;
  int64_t lowLength = 0;
  int64_t highLength = 0;
};

struct TJournalHeader {
  uint64_t nonce = 0;
  uint64_t sequence = 0;
  TJournalLock lock = TJournalLock::kOwn;
  uint16_t lockFile = 0;
  uint64_t boot = 0;
  int64_t recordsEnd = kRecordsStart;
  uint32_t recordCount = 0;
  std::string superJournal;  // a name in the journal's folder, or empty
  std::vector<TJournalFileEntry> files;

  // Empty when the header does not fit a slot.
  std::vector<uint8_t> Encode() const;
  // Nothing when the slot does not hold a header with a valid checksum.
  static std::optional<TJournalHeader> Decode(std::span<const uint8_t> slot);
  // What makes a header with a valid checksum unusable (a name that is not
  // one path component, a super-journal not named as the engine names them,
  // lengths out of order or range), or empty.
  std::string Problem() const;
};

// Whether a slot starts with the magic of the previous journal format.
bool IsOldFormatHeader(std::span<const uint8_t> slot);
// The boot a slot that starts with this format's magic was written in,
// whether or not its checksum holds; nothing without the magic.
std::optional<uint64_t> SlotBoot(std::span<const uint8_t> slot);

// The hash of a boot id that headers store.
uint64_t BootHash(const std::string& bootId);

struct TJournalRecord {
  uint16_t file = 0;
  int64_t offset = 0;
  std::vector<uint8_t> data;
};

// Appends an encoded record to out.
void EncodeRecord(uint64_t nonce, uint16_t file, int64_t offset, std::span<const uint8_t> data,
                  std::vector<uint8_t>& out);
// Decodes the record header at the start of bytes: the data length, or
// nothing when the magic does not match or the length passes kMaxRecordData.
// CheckRecord then verifies it.
std::optional<uint32_t> RecordDataLength(std::span<const uint8_t> head);
bool CheckRecord(uint64_t nonce, std::span<const uint8_t> headAndData, TJournalRecord* out);

// "gl-<16 hex digits>.super-journal" and only that.
bool IsSuperJournalName(const std::string& name);
std::string SuperJournalName(uint64_t random);

struct TSuperJournalMember {
  std::string journal;  // name in the super-journal's folder
  TJournalLock lock = TJournalLock::kOwn;
  std::string lockFile;  // name in that folder (lock kind 1)
};

std::vector<uint8_t> EncodeSuperJournal(const std::vector<TSuperJournalMember>& members);
// Nothing unless every name is a single path component.
std::optional<std::vector<TSuperJournalMember>> DecodeSuperJournal(std::span<const uint8_t> bytes);

}  // namespace gl::journal
