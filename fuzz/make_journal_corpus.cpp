// Writes the seed corpus of fuzz_journal (see journal_fuzz.cpp for the input
// layout): journals of the shapes the writer makes, and the hostile and
// damaged shapes recovery refuses. Run: make_journal_corpus <dir>.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "journal/journal_format.h"

using namespace gl::journal;

namespace {

using Bytes = std::vector<uint8_t>;
// Used as the superJournal name of the batch headers.
const std::string kSuper = "gl-0123456789abcdef.super-journal";

// A known entry for name: an existing file gets original length 8192, an absent one 0, and every
// entry gets the same length bounds of 0 and 2^30.
TJournalFileEntry Entry(const std::string& name, bool existed = true) {
  TJournalFileEntry f;
  f.name = name;
  f.existed = existed;
  f.known = true;
  f.originalLength = existed ? 8192 : 0;
  f.lowLength = 0;
  f.highLength = int64_t{1} << 30;
  return f;
}

// A journal: the header in slot 1, then the records.
Bytes Journal(TJournalHeader h, const std::vector<TJournalRecord>& records) {
  // Records are encoded first, under the header's nonce, so recordCount and recordsEnd can be
  // filled in before the header itself is encoded. h is a copy, so the caller's header stays
  // unchanged and can be reused for the next journal.
  Bytes recs;
  for (const auto& r : records) EncodeRecord(h.nonce, r.file, r.offset, r.data, recs);
  h.recordCount = static_cast<uint32_t>(records.size());
  h.recordsEnd = kRecordsStart + static_cast<int64_t>(recs.size());
  // kRecordsStart zero bytes; the header is copied in at kHeaderSlotSize, so the slot before it
  // stays all zero and the records follow from kRecordsStart.
  Bytes out(static_cast<size_t>(kRecordsStart), 0);
  const Bytes head = h.Encode();
  std::copy(head.begin(), head.end(), out.begin() + kHeaderSlotSize);
  out.insert(out.end(), recs.begin(), recs.end());
  return out;
}

// Fuzz input layout: one flags byte, the journal length as four little-endian bytes, the journal,
// and then the super journal as the rest of the input. A 300-byte journal with flags 1 starts 01
// 2C 01 00 00.
void Write(const std::filesystem::path& p, uint8_t flags, const Bytes& journal, const Bytes& super = {}) {
  Bytes in{flags};
  const uint32_t n = static_cast<uint32_t>(journal.size());
  for (int i = 0; i < 4; ++i) in.push_back(static_cast<uint8_t>(n >> (8 * i)));
  in.insert(in.end(), journal.begin(), journal.end());
  in.insert(in.end(), super.begin(), super.end());
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(in.data()), static_cast<std::streamsize>(in.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_journal_corpus <dir>\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);
  TJournalHeader c;
  c.nonce = 0x1234;
  c.sequence = 1;
  c.files = {Entry("c.edb"), Entry("c.edb1", false)};
  // Two records for file index 0: 16 bytes at offset 0 and 100 bytes at offset 4096.
  const std::vector<TJournalRecord> records{{0, 0, Bytes(16, 0xAB)}, {0, 4096, Bytes(100, 0xCD)}};
  Write(dir / "container_files_moved", 1, Journal(c, records));
  // The same journal under flags 0 instead of 1.
  Write(dir / "container_identity_checked", 0, Journal(c, records));
  TJournalHeader batch = c;
  batch.superJournal = kSuper;
  Write(dir / "container_batch", 1, Journal(batch, records), EncodeSuperJournal({{"c.edb-journal", TJournalLock::kOwn, ""}}));
  // The second member's path climbs out of the journal's folder.
  Write(dir / "batch_member_outside", 1, Journal(batch, records),
        EncodeSuperJournal({{"c.edb-journal", TJournalLock::kOwn, ""}, {"../outside/x-journal", TJournalLock::kOwn, ""}}));
  TJournalHeader t;
  t.nonce = 0x5678;
  t.sequence = 1;
  t.lock = TJournalLock::kUnitFile;
  t.files = {Entry("t.mti"), Entry("t.MTD"), Entry("t.ma1")};
  Write(dir / "mti_files_moved", 3, Journal(t, {{1, 0, Bytes(8, 1)}, {2, 0, Bytes(32, 2)}}));
  TJournalHeader hostile = c;
  // File names that leave the folder or are absolute, with a super journal name of the same kind.
  hostile.files = {Entry("../outside/victim"), Entry("/etc/passwd", false), Entry("c.edb")};
  hostile.superJournal = "../outside/victim";
  Write(dir / "hostile_names", 1, Journal(hostile, {{0, 0, Bytes(5, 'P')}}));
  Bytes shortJournal = Journal(c, records);
  // The header still announces the full recordsEnd, but the last 50 bytes of records are gone.
  shortJournal.resize(shortJournal.size() - 50);
  Write(dir / "records_cut_short", 1, shortJournal);
  Bytes old = Journal(c, records);
  // Overwrites one byte of the encoded header with '1' and leaves everything else as written.
  old[kHeaderSlotSize + 7] = '1';
  Write(dir / "previous_format", 1, old);
  // The whole input is flags 0 followed by a zero length: five bytes.
  Write(dir / "empty", 0, {});
  return 0;
}
