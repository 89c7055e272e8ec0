/*
 * Encodes and decodes the journal header slot, journal records and super-journal files laid out in
 * journal_format.h, using the little-endian helpers from dataset/coding.h through two small cursor
 * classes. TWriter appends to a caller's vector, and TReader walks a span, returning false rather
 * than reading past its end. Every encoder ends its bytes with a zlib CRC-32, and every decoder
 * checks that CRC before it parses any field, then requires that parsing consumes exactly the
 * checksummed bytes. Problem, IsSuperJournalName and the range checks in CheckRecord and
 * DecodeSuperJournal add the rules a checksum cannot catch. Record CRCs also cover the transaction
 * nonce, so a record under another transaction's header fails its check.
 */
#include "journal/journal_format.h"

#include <zlib.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "dataset/coding.h"

namespace gl::journal {
namespace {

constexpr char kHeaderMagic[8] = {'G', 'L', 'J', 'R', 'N', 'L', '0', '2'};
constexpr char kOldHeaderMagic[8] = {'G', 'L', 'J', 'R', 'N', 'L', '0', '1'};
constexpr char kRecordMagic[4] = {'G', 'L', 'R', 'C'};
constexpr char kSuperMagic[8] = {'G', 'L', 'S', 'U', 'P', 'J', '0', '2'};
// Bytes of a header before the super-journal name: the fields up to and including the record count
// end at offset 56. A header with no name and no files is therefore 56 + 4 = 60 bytes with its
// CRC.
constexpr size_t kFixedHeaderSize = 56;

// Entry flags; stored, never renumbered.
constexpr uint8_t kExisted = 1, kRetired = 2, kKnown = 4, kHasBirth = 8, kHasGeneration = 16;

// Continues a running CRC-32. Passing an earlier result as crc extends it over more bytes, which
// is how RecordCrc checksums three separate pieces as one stream.
uint32_t Crc(uint32_t crc, const void* data, size_t n) {
  return static_cast<uint32_t>(::crc32_z(crc, static_cast<const Bytef*>(data), n));
}

// A record's CRC: its transaction's nonce, the first 20 bytes of its header
// and its data.
uint32_t RecordCrc(uint64_t nonce, const uint8_t* head, std::span<const uint8_t> data) {
  uint8_t n[8];
  PutU64(n, 0, nonce);
  // The nonce is laid out little-endian first, so the CRC does not depend on host byte order. Only
  // head bytes 0..19 are covered, so the CRC field itself at 20..23 is outside the sum.
  return Crc(Crc(Crc(0, n, sizeof n), head, 20), data.data(), data.size());
}

// Appends fields to a vector it holds by reference, so the vector must outlive the writer.
class TWriter {
 public:
  explicit TWriter(std::vector<uint8_t>& out) : out_(out) {}
  void Bytes(const void* p, size_t n) {
    // Grown, then copied: GCC 12 at -O2 misreads insert() into an empty
    // vector as an overflow.
    const size_t at = out_.size();
    out_.resize(at + n);
    if (n) std::memcpy(out_.data() + at, p, n);
  }
  template <class T>
  void Int(T v) {
    // Grows the vector by sizeof(T) and stores v little-endian at the old end. A signed T is cast
    // to the unsigned type of the same width, so an int64 of -1 is stored as eight 0xFF bytes.
    const size_t at = out_.size();
    out_.resize(at + sizeof(T));
    if constexpr (sizeof(T) == 1) out_[at] = static_cast<uint8_t>(v);
    if constexpr (sizeof(T) == 2) PutU16(out_, at, static_cast<uint16_t>(v));
    if constexpr (sizeof(T) == 4) PutU32(out_, at, static_cast<uint32_t>(v));
    if constexpr (sizeof(T) == 8) PutU64(out_, at, static_cast<uint64_t>(v));
  }
  // Writes a 16-bit length, then the bytes. s must stay under 65536 bytes for the prefix to match
  // what follows.
  void Text(const std::string& s) {
    Int<uint16_t>(static_cast<uint16_t>(s.size()));
    Bytes(s.data(), s.size());
  }

 private:
  std::vector<uint8_t>& out_;
};

// Reads fields in order from a span. pos_ advances only when a read succeeds, and a read fails
// when fewer bytes remain than it needs. Because pos_ never passes in_.size(), the unsigned
// subtraction in each check cannot wrap.
class TReader {
 public:
  explicit TReader(std::span<const uint8_t> in) : in_(in) {}
  bool Bytes(void* p, size_t n) {
    if (in_.size() - pos_ < n) return false;
    std::memcpy(p, in_.data() + pos_, n);
    pos_ += n;
    return true;
  }
  template <class T>
  bool Int(T* v) {
    if (in_.size() - pos_ < sizeof(T)) return false;
    if constexpr (sizeof(T) == 1) *v = static_cast<T>(in_[pos_]);
    if constexpr (sizeof(T) == 2) *v = static_cast<T>(GetU16(in_, pos_));
    if constexpr (sizeof(T) == 4) *v = static_cast<T>(GetU32(in_, pos_));
    if constexpr (sizeof(T) == 8) *v = static_cast<T>(GetU64(in_, pos_));
    pos_ += sizeof(T);
    return true;
  }
  bool Text(std::string* s) {
    uint16_t n;
    // Both the prefix and the body must be present. When the body is short, pos_ is left just
    // after the prefix, and every caller abandons the decode on false.
    if (!Int(&n) || in_.size() - pos_ < n) return false;
    s->assign(reinterpret_cast<const char*>(in_.data() + pos_), n);
    pos_ += n;
    return true;
  }
  size_t Pos() const { return pos_; }

 private:
  std::span<const uint8_t> in_;
  size_t pos_ = 0;
};

}  // namespace

// Writes the fixed fields in the documented order, then the super-journal name, then one entry per
// file. It then patches the length at offset 24, now that the size is known, and appends the CRC
// over everything before it.
std::vector<uint8_t> TJournalHeader::Encode() const {
  std::vector<uint8_t> out;
  TWriter w(out);
  w.Bytes(kHeaderMagic, 8);
  w.Int<uint64_t>(nonce);
  w.Int<uint64_t>(sequence);
  w.Int<uint32_t>(0);  // length, set below
  w.Int<uint8_t>(static_cast<uint8_t>(lock));
  w.Int<uint8_t>(0);
  w.Int<uint16_t>(lockFile);
  w.Int<uint16_t>(static_cast<uint16_t>(files.size()));
  w.Int<uint16_t>(static_cast<uint16_t>(superJournal.size()));
  w.Int<uint64_t>(boot);
  w.Int<int64_t>(recordsEnd);
  w.Int<uint32_t>(recordCount);
  w.Bytes(superJournal.data(), superJournal.size());
  for (const auto& f : files) {
    w.Text(f.name);
    w.Int<uint8_t>(static_cast<uint8_t>((f.existed ? kExisted : 0) | (f.retired ? kRetired : 0) |
                                        (f.known ? kKnown : 0) | (f.identity.hasBirth ? kHasBirth : 0) |
                                        (f.identity.hasGeneration ? kHasGeneration : 0)));
    w.Int<uint64_t>(f.identity.id.device);
    w.Int<uint64_t>(f.identity.id.inode);
    w.Int<int64_t>(f.identity.birthSeconds);
    w.Int<uint32_t>(f.identity.birthNanoseconds);
    w.Int<uint32_t>(f.identity.generation);
    w.Int<int64_t>(f.originalLength);
    w.Int<int64_t>(f.lowLength);
    w.Int<int64_t>(f.highLength);
  }
  // The length includes the 4-byte CRC not yet appended: with no name and no files it is 56 + 4 =
  // 60. Returning empty when the slot would overflow, or when a count does not fit 16 bits, keeps
  // a truncated count out of the header.
  const uint32_t length = static_cast<uint32_t>(out.size() + 4);
  if (length > kHeaderSlotSize || files.size() > 0xFFFF || superJournal.size() > 0xFFFF) return {};
  PutU32(out, 24, length);
  // The CRC is taken after PutU32, so it covers the patched length along with the rest of bytes
  // 0..L-5.
  w.Int<uint32_t>(Crc(0, out.data(), out.size()));
  return out;
}

std::optional<TJournalHeader> TJournalHeader::Decode(std::span<const uint8_t> slot) {
  // The magic and room for the fixed fields plus the CRC are checked before the length at offset
  // 24 is trusted.
  if (slot.size() < kFixedHeaderSize + 4 || std::memcmp(slot.data(), kHeaderMagic, 8) != 0) return std::nullopt;
  uint32_t length = GetU32(slot, 24);
  // L must lie within the slot. Bytes after L in the 8192-byte slot are not looked at.
  if (length < kFixedHeaderSize + 4 || length > slot.size()) return std::nullopt;
  if (Crc(0, slot.data(), length - 4) != GetU32(slot, length - 4)) return std::nullopt;
  auto body = slot.first(length - 4);
  TReader b(body);
  TJournalHeader h;
  char magic[8];
  uint8_t lock, zero;
  uint16_t count, superLength;
  // The fixed fields cannot run short, because the body holds at least 56 bytes (checked above),
  // so their results are not tested.
  b.Bytes(magic, 8);
  b.Int(&h.nonce);
  b.Int(&h.sequence);
  b.Int(&length);
  b.Int(&lock);
  b.Int(&zero);
  b.Int(&h.lockFile);
  b.Int(&count);
  b.Int(&superLength);
  b.Int(&h.boot);
  b.Int(&h.recordsEnd);
  b.Int(&h.recordCount);
  h.superJournal.resize(superLength);
  // Lock kinds other than 0 and 1 are refused, so the cast below yields only named enumerators.
  if (!b.Bytes(h.superJournal.data(), superLength) || lock > 1) return std::nullopt;
  h.lock = static_cast<TJournalLock>(lock);
  for (uint16_t i = 0; i < count; ++i) {
    TJournalFileEntry f;
    uint8_t flags;
    if (!b.Text(&f.name) || !b.Int(&flags) || !b.Int(&f.identity.id.device) || !b.Int(&f.identity.id.inode) ||
        !b.Int(&f.identity.birthSeconds) || !b.Int(&f.identity.birthNanoseconds) || !b.Int(&f.identity.generation) ||
        !b.Int(&f.originalLength) || !b.Int(&f.lowLength) || !b.Int(&f.highLength))
      return std::nullopt;
    f.existed = (flags & kExisted) != 0;
    f.retired = (flags & kRetired) != 0;
    f.known = (flags & kKnown) != 0;
    f.identity.hasBirth = (flags & kHasBirth) != 0;
    f.identity.hasGeneration = (flags & kHasGeneration) != 0;
    h.files.push_back(std::move(f));
  }
  // Spare bytes inside L are refused: the body must be exactly the fixed part, the name and N
  // entries.
  if (b.Pos() != body.size()) return std::nullopt;
  return h;
}

// Reports only the first rule broken, in this order. It is meant for headers whose CRC already
// held.
std::string TJournalHeader::Problem() const {
  if (lock == TJournalLock::kUnitFile && lockFile >= files.size()) return "its lock file is not one of its files";
  if (!superJournal.empty() && !IsSuperJournalName(superJournal))
    return "it names a batch file that is not a super-journal of this program";
  if (recordsEnd < kRecordsStart || recordsEnd > kMaxFileLength) return "its record area is out of range";
  // recordsEnd is at least kRecordsStart here, so the difference is not negative. Each record
  // takes at least a 24-byte header, so for example a records end of 16508 allows at most (16508 -
  // 16384) / 24 = 5 records.
  if (static_cast<uint64_t>(recordsEnd - kRecordsStart) < uint64_t{recordCount} * kRecordHeaderSize)
    return "it counts more records than its record area holds";
  for (size_t i = 0; i < files.size(); ++i) {
    const auto& f = files[i];
    const std::string at = "file " + std::to_string(i);
    if (!IsSingleName(f.name)) return at + " is not named as a file of its folder";
    // The same name may appear twice only when one of the two entries is retired.
    for (size_t k = 0; k < i; ++k)
      if (files[k].name == f.name && !files[k].retired && !f.retired) return at + " is listed twice";
    // Requires 0 <= low <= original <= high <= kMaxFileLength, which also bounds any later
    // arithmetic on these lengths.
    if (!(0 <= f.lowLength && f.lowLength <= f.originalLength && f.originalLength <= f.highLength &&
          f.highLength <= kMaxFileLength))
      return at + " (\"" + f.name + "\") has lengths out of order or range";
  }
  return {};
}

bool IsOldFormatHeader(std::span<const uint8_t> slot) {
  return slot.size() >= 8 && std::memcmp(slot.data(), kOldHeaderMagic, 8) == 0;
}

std::optional<uint64_t> SlotBoot(std::span<const uint8_t> slot) {
  // Reads only the boot field at bytes 36..43, without the length or CRC, so a slot whose checksum
  // fails can still tell which boot wrote it. 44 is the end of that field.
  if (slot.size() < 44 || std::memcmp(slot.data(), kHeaderMagic, 8) != 0) return std::nullopt;
  return GetU64(slot, 36);
}

uint64_t BootHash(const std::string& bootId) {
  // FNV-1a; 0 stands for "unknown".
  if (bootId.empty()) return 0;
  uint64_t h = 0xcbf29ce484222325ULL;
  for (unsigned char c : bootId) h = (h ^ c) * 0x100000001b3ULL;
  // A hash that comes out as 0 is moved to 1, so that 0 keeps meaning unknown.
  return h == 0 ? 1 : h;
}

void EncodeRecord(uint64_t nonce, uint16_t file, int64_t offset, std::span<const uint8_t> data,
                  std::vector<uint8_t>& out) {
  // out may already hold earlier records, so start marks where this one begins; the CRC reads its
  // 20 header bytes from there.
  const size_t start = out.size();
  TWriter w(out);
  w.Bytes(kRecordMagic, 4);
  w.Int<uint16_t>(file);
  w.Int<uint16_t>(0);
  w.Int<int64_t>(offset);
  w.Int<uint32_t>(static_cast<uint32_t>(data.size()));
  // The CRC is computed once bytes 0..19 are in out and before the data is appended. It reads the
  // data from the caller's span.
  w.Int<uint32_t>(RecordCrc(nonce, out.data() + start, data));
  w.Bytes(data.data(), data.size());
}

std::optional<uint32_t> RecordDataLength(std::span<const uint8_t> head) {
  if (head.size() < kRecordHeaderSize || std::memcmp(head.data(), kRecordMagic, 4) != 0) return std::nullopt;
  const uint32_t n = GetU32(head, 16);
  // The length is bounded here before any caller sizes a buffer from it, so a buffer never exceeds
  // 24 + kMaxRecordData bytes.
  if (n > kMaxRecordData) return std::nullopt;
  return n;
}

bool CheckRecord(uint64_t nonce, std::span<const uint8_t> headAndData, TJournalRecord* out) {
  auto length = RecordDataLength(headAndData);
  // headAndData must be exactly one record, a 24-byte header plus its stated length: 124 bytes for
  // 100 data bytes.
  if (!length || headAndData.size() != kRecordHeaderSize + *length) return false;
  const uint32_t crc = RecordCrc(nonce, headAndData.data(), headAndData.subspan(kRecordHeaderSize));
  TReader r(headAndData);
  char magic[4];
  uint16_t zero;
  uint32_t len, stored;
  r.Bytes(magic, 4);
  r.Int(&out->file);
  r.Int(&zero);
  r.Int(&out->offset);
  r.Int(&len);
  r.Int(&stored);
  // Rejects a wrong CRC (including one taken under another nonce), a nonzero pad, and an offset
  // outside 0..kMaxFileLength. out's file and offset are already written when false is returned.
  if (stored != crc || zero != 0 || out->offset < 0 || out->offset > kMaxFileLength) return false;
  out->data.assign(headAndData.begin() + kRecordHeaderSize, headAndData.end());
  return true;
}

bool IsSuperJournalName(const std::string& name) {
  // Accepts only the exact length of prefix + 16 + suffix, with lowercase hex digits between,
  // which is the form SuperJournalName produces.
  static const std::string prefix = "gl-", suffix = ".super-journal";
  if (name.size() != prefix.size() + 16 + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
      name.compare(prefix.size() + 16, suffix.size(), suffix) != 0)
    return false;
  for (size_t i = prefix.size(); i < prefix.size() + 16; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(name[i])) || std::isupper(static_cast<unsigned char>(name[i])))
      return false;
  return true;
}

std::string SuperJournalName(uint64_t random) {
  char hex[17];
  // %016llx gives exactly 16 lowercase, zero-padded hex digits, so every result passes
  // IsSuperJournalName.
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(random));
  return std::string("gl-") + hex + ".super-journal";
}

std::vector<uint8_t> EncodeSuperJournal(const std::vector<TSuperJournalMember>& members) {
  std::vector<uint8_t> out;
  TWriter w(out);
  w.Bytes(kSuperMagic, 8);
  w.Int<uint16_t>(static_cast<uint16_t>(members.size()));
  for (const auto& m : members) {
    w.Text(m.journal);
    w.Int<uint8_t>(static_cast<uint8_t>(m.lock));
    w.Text(m.lockFile);
  }
  // The CRC covers the magic, the count and every member.
  w.Int<uint32_t>(Crc(0, out.data(), out.size()));
  return out;
}

std::optional<std::vector<TSuperJournalMember>> DecodeSuperJournal(std::span<const uint8_t> bytes) {
  // 14 bytes is the smallest possible file: 8 of magic, 2 of count and 4 of CRC.
  if (bytes.size() < 14 || std::memcmp(bytes.data(), kSuperMagic, 8) != 0) return std::nullopt;
  // The trailing CRC is checked over all bytes before it before any field is parsed.
  if (Crc(0, bytes.data(), bytes.size() - 4) != GetU32(bytes, bytes.size() - 4)) return std::nullopt;
  TReader r(bytes.first(bytes.size() - 4));
  char magic[8];
  uint16_t count;
  r.Bytes(magic, 8);
  if (!r.Int(&count)) return std::nullopt;
  std::vector<TSuperJournalMember> members;
  for (uint16_t i = 0; i < count; ++i) {
    TSuperJournalMember m;
    uint8_t lock;
    if (!r.Text(&m.journal) || !r.Int(&lock) || !r.Text(&m.lockFile) || lock > 1) return std::nullopt;
    m.lock = static_cast<TJournalLock>(lock);
    // Every journal name must be a single path component. A lock file name is checked only for
    // lock kind 1.
    if (!IsSingleName(m.journal) || (m.lock == TJournalLock::kUnitFile && !IsSingleName(m.lockFile)))
      return std::nullopt;
    members.push_back(std::move(m));
  }
  // Bytes left over before the CRC make the file invalid.
  if (r.Pos() != bytes.size() - 4) return std::nullopt;
  return members;
}

}  // namespace gl::journal
