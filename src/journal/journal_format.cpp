#include "journal/journal_format.h"

#include <zlib.h>

#include <cstring>

namespace gl::journal {
namespace {

constexpr char kHeaderMagic[8] = {'G', 'L', 'J', 'R', 'N', 'L', '0', '1'};
constexpr char kRecordMagic[4] = {'G', 'L', 'R', 'C'};
constexpr char kSuperMagic[8] = {'G', 'L', 'S', 'U', 'P', 'J', '0', '1'};

uint32_t Crc(uint32_t crc, const void* data, size_t n) {
  return static_cast<uint32_t>(::crc32(crc, static_cast<const Bytef*>(data), static_cast<uInt>(n)));
}

class TWriter {
 public:
  explicit TWriter(std::vector<uint8_t>& out) : out_(out) {}
  void Bytes(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    out_.insert(out_.end(), b, b + n);
  }
  template <class T>
  void Int(T v) {
    uint8_t b[sizeof(T)];
    for (size_t i = 0; i < sizeof(T); ++i) b[i] = static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i));
    Bytes(b, sizeof b);
  }
  void Text(const std::string& s) {
    Int<uint16_t>(static_cast<uint16_t>(s.size()));
    Bytes(s.data(), s.size());
  }

 private:
  std::vector<uint8_t>& out_;
};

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
    uint8_t b[sizeof(T)];
    if (!Bytes(b, sizeof b)) return false;
    uint64_t x = 0;
    for (size_t i = 0; i < sizeof(T); ++i) x |= static_cast<uint64_t>(b[i]) << (8 * i);
    *v = static_cast<T>(x);
    return true;
  }
  bool Text(std::string* s) {
    uint16_t n;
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
  w.Text(superJournal);
  for (const auto& f : files) {
    w.Text(f.name);
    w.Int<uint8_t>(f.existed ? 1 : 0);
    w.Int<uint64_t>(f.device);
    w.Int<uint64_t>(f.inode);
    w.Int<int64_t>(f.originalLength);
    w.Int<int64_t>(f.lowLength);
    w.Int<int64_t>(f.highLength);
  }
  const uint32_t length = static_cast<uint32_t>(out.size() + 4);
  if (length > kHeaderSlotSize || files.size() > 0xFFFF) return {};
  for (int i = 0; i < 4; ++i) out[24 + i] = static_cast<uint8_t>(length >> (8 * i));
  w.Int<uint32_t>(Crc(0, out.data(), out.size()));
  return out;
}

std::optional<TJournalHeader> TJournalHeader::Decode(std::span<const uint8_t> slot) {
  if (slot.size() < 40 || std::memcmp(slot.data(), kHeaderMagic, 8) != 0) return std::nullopt;
  TReader r(slot);
  TJournalHeader h;
  char magic[8];
  uint32_t length;
  uint8_t lock, zero;
  uint16_t count;
  if (!r.Bytes(magic, 8) || !r.Int(&h.nonce) || !r.Int(&h.sequence) || !r.Int(&length)) return std::nullopt;
  if (length < 40 || length > slot.size()) return std::nullopt;
  uint32_t stored = 0;
  for (int i = 0; i < 4; ++i) stored |= static_cast<uint32_t>(slot[length - 4 + i]) << (8 * i);
  if (Crc(0, slot.data(), length - 4) != stored) return std::nullopt;
  auto body = slot.first(length - 4);
  TReader b(body);
  b.Bytes(magic, 8);
  b.Int(&h.nonce);
  b.Int(&h.sequence);
  b.Int(&length);
  if (!b.Int(&lock) || !b.Int(&zero) || !b.Int(&h.lockFile) || !b.Int(&count) || !b.Text(&h.superJournal))
    return std::nullopt;
  if (lock > 1) return std::nullopt;
  h.lock = static_cast<TJournalLock>(lock);
  for (uint16_t i = 0; i < count; ++i) {
    TJournalFileEntry f;
    uint8_t flags;
    if (!b.Text(&f.name) || !b.Int(&flags) || !b.Int(&f.device) || !b.Int(&f.inode) || !b.Int(&f.originalLength) ||
        !b.Int(&f.lowLength) || !b.Int(&f.highLength))
      return std::nullopt;
    f.existed = (flags & 1) != 0;
    h.files.push_back(std::move(f));
  }
  if (b.Pos() != body.size()) return std::nullopt;
  if (h.lock == TJournalLock::kUnitFile && h.lockFile >= h.files.size()) return std::nullopt;
  return h;
}

void EncodeRecord(uint64_t nonce, uint16_t file, int64_t offset, std::span<const uint8_t> data,
                  std::vector<uint8_t>& out) {
  const size_t start = out.size();
  TWriter w(out);
  w.Bytes(kRecordMagic, 4);
  w.Int<uint16_t>(file);
  w.Int<uint16_t>(0);
  w.Int<int64_t>(offset);
  w.Int<uint32_t>(static_cast<uint32_t>(data.size()));
  uint8_t n[8];
  for (int i = 0; i < 8; ++i) n[i] = static_cast<uint8_t>(nonce >> (8 * i));
  uint32_t crc = Crc(0, n, 8);
  crc = Crc(crc, out.data() + start, 20);
  crc = Crc(crc, data.data(), data.size());
  w.Int<uint32_t>(crc);
  w.Bytes(data.data(), data.size());
}

std::optional<uint32_t> RecordDataLength(std::span<const uint8_t> head) {
  if (head.size() < kRecordHeaderSize || std::memcmp(head.data(), kRecordMagic, 4) != 0) return std::nullopt;
  uint32_t n = 0;
  for (int i = 0; i < 4; ++i) n |= static_cast<uint32_t>(head[16 + i]) << (8 * i);
  return n;
}

bool CheckRecord(uint64_t nonce, std::span<const uint8_t> headAndData, TJournalRecord* out) {
  auto length = RecordDataLength(headAndData);
  if (!length || headAndData.size() != kRecordHeaderSize + *length) return false;
  uint8_t n[8];
  for (int i = 0; i < 8; ++i) n[i] = static_cast<uint8_t>(nonce >> (8 * i));
  uint32_t crc = Crc(0, n, 8);
  crc = Crc(crc, headAndData.data(), 20);
  crc = Crc(crc, headAndData.data() + kRecordHeaderSize, *length);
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
  if (stored != crc || out->offset < 0) return false;
  out->data.assign(headAndData.begin() + kRecordHeaderSize, headAndData.end());
  return true;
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
  w.Int<uint32_t>(Crc(0, out.data(), out.size()));
  return out;
}

std::optional<std::vector<TSuperJournalMember>> DecodeSuperJournal(std::span<const uint8_t> bytes) {
  if (bytes.size() < 14 || std::memcmp(bytes.data(), kSuperMagic, 8) != 0) return std::nullopt;
  uint32_t stored = 0;
  for (int i = 0; i < 4; ++i) stored |= static_cast<uint32_t>(bytes[bytes.size() - 4 + i]) << (8 * i);
  if (Crc(0, bytes.data(), bytes.size() - 4) != stored) return std::nullopt;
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
    members.push_back(std::move(m));
  }
  if (r.Pos() != bytes.size() - 4) return std::nullopt;
  return members;
}

}  // namespace gl::journal
