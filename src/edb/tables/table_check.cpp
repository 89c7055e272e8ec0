/*
 * Walks an open table under its lock and collects every inconsistency as a text line prefixed with
 * the table name, rather than stopping at the first one. It flushes a writable table first. It
 * then checks the header and the data file length, and reads each record for null bits, required
 * fields and ids. Next it checks each index array in memory and against the index file, and last
 * the BLOB headers, block ownership and values. A failure to read one record, build one index or
 * read one value is reported, and the walk goes on.
 */
#include "edb/tables/table_check.h"

#include <unordered_set>

#include "edb/tables/index_file.h"

namespace gl::edb {

std::vector<std::string> edbCheckTable(TEdbDataManager& dm) {
  // The lock is held for the whole check, so other holders of it cannot change the table between
  // the flush, the record reads and the index builds.
  std::lock_guard lock(dm.Lock());
  std::vector<std::string> problems;
  auto report = [&](std::string s) { problems.push_back(dm.TableName() + ": " + std::move(s)); };
  if (!dm.IsOpen()) {
    report("table is not open");
    return problems;
  }
  try {
    // A failed flush is reported but does not end the check; the remaining checks run against the
    // files as they stand.
    if (!dm.ReadOnly()) dm.FlushBuffers();
  } catch (const std::exception& e) {
    report(std::string("flush failed: ") + e.what());
  }
  const TTableHeader& h = dm.Header();
  const TRecordLayout& l = dm.RecordLayout();
  const auto& fields = dm.Fields();
  const int32_t count = dm.RecordCount();

  if (h.Version < 1 || h.Version > kInternalCurrentVersion) report("version " + std::to_string(h.Version));
  if (h.AutoIncMode != kAutoIncVisible && h.AutoIncMode != kAutoIncHidden)
    report("AutoIncMode " + std::to_string(h.AutoIncMode));
  if (h.BLOBCompression > 3) report("BLOBCompression " + std::to_string(h.BLOBCompression));
  if (h.Encrypted > 1) report("Encrypted " + std::to_string(h.Encrypted));
  if (h.FieldCount != static_cast<int32_t>(fields.size())) report("FieldCount differs from the field headers");

  const bool logEmpty = !dm.WriteLog() || dm.WriteLog()->Count() == 0;
  // For example, DataStart 300, RecordSize 16 and 3 records give 348 bytes; the length is compared
  // only when there is no write log or it holds no entries.
  const int64_t expected = l.DataStart + static_cast<int64_t>(count) * l.RecordSize;
  if (logEmpty && dm.DataFile()->Size() != expected)
    report("data file holds " + std::to_string(dm.DataFile()->Size()) + " bytes, expected " + std::to_string(expected));

  // Records: null bits, required fields, ids.
  std::vector<uint8_t> rec(static_cast<size_t>(l.RecordSize));
  std::unordered_set<int32_t> ids;
  ids.reserve(static_cast<size_t>(count));
  std::vector<bool> nullBlob;  // per record and BLOB field: the null bit
  for (int32_t r = 0; r < count; ++r) {
    try {
      dm.ReadRecord(r, rec.data());
    } catch (const std::exception& e) {
      report("record " + std::to_string(r) + " cannot be read: " + e.what());
      continue;
    }
    // Bits from the field count up to the end of the null bytes must be clear: with 3 fields and 1
    // null byte, bits 3 to 7 are tested, and only the first set bit is reported for each record.
    for (int32_t b = static_cast<int32_t>(fields.size()); b < l.NullBytes * 8; ++b)
      if (IsFieldNull(rec.data(), l, b)) {
        report("record " + std::to_string(r) + ": null bit " + std::to_string(b) + " set beyond the last field");
        break;
      }
    for (size_t f = 0; f < fields.size(); ++f) {
      const bool isNull = IsFieldNull(rec.data(), l, static_cast<int32_t>(f));
      if (fields[f].Required && isNull) report("record " + std::to_string(r) + ": required field \"" + fields[f].Name + "\" is NULL");
      // One entry is pushed per BLOB field per readable record, in field order; the BLOB pass
      // reads them back with a running index in that same order.
      if (IsBlobType(fields[f].FieldType)) nullBlob.push_back(isNull);
    }
    const int32_t id = GetRecordId(rec.data(), l);
    if (!ids.insert(id).second) report("record " + std::to_string(r) + ": id " + std::to_string(id) + " is not unique");
    if (id > h.LastAutoInc) report("record " + std::to_string(r) + ": id " + std::to_string(id) + " above LastAutoInc");
  }

  // Indexes.
  std::vector<uint8_t> prev(static_cast<size_t>(l.RecordSize)), cur(prev.size());
  for (int32_t i = 0; i < dm.IndexCount(); ++i) {
    const std::string name = "index \"" + dm.IndexHeaderAt(i).Name + "\"";
    try {
      dm.EnsureIndexBuilt(i);
    } catch (const std::exception& e) {
      report(name + " cannot be built: " + e.what());
      continue;
    }
    const TIntArray& a = dm.IndexArray(i);
    // Each index passes three checks, and any failure skips the rest for that index: the entry
    // count equals the record count, the entries are a permutation of 0..count-1, and neighbouring
    // records compare in non-decreasing key order.
    if (a.Count() != count) {
      report(name + " holds " + std::to_string(a.Count()) + " entries for " + std::to_string(count) + " records");
      continue;
    }
    std::vector<bool> seen(static_cast<size_t>(count), false);
    bool perm = true;
    // The scan stops at the first record number that is out of range or repeated.
    for (int32_t k = 0; k < count && perm; ++k) {
      const int32_t r = a[k];
      if (r < 0 || r >= count || seen[static_cast<size_t>(r)]) perm = false;
      else seen[static_cast<size_t>(r)] = true;
    }
    if (!perm) {
      report(name + " is not a permutation of the records");
      continue;
    }
    // Only adjacent pairs are compared, which is enough for a sorted order; the first descent is
    // reported and ends the scan for this index.
    for (int32_t k = 1; k < count; ++k) {
      dm.ReadRecord(a[k - 1], prev.data());
      dm.ReadRecord(a[k], cur.data());
      if (dm.Comparer().Compare(prev.data(), cur.data(), dm.IndexHeaderAt(i)) > 0) {
        report(name + " is out of order at position " + std::to_string(k));
        break;
      }
    }
  }
  if (TTableFile* idx = dm.IndexFile()) {
    std::vector<uint8_t> file(static_cast<size_t>(std::max<int64_t>(0, idx->Size())));
    file.resize(idx->ReadAt(0, file.data(), file.size()));
    // The first four bytes hold the index file's change counter; a file shorter than that counts
    // as 0.
    const int32_t cc = file.size() >= 4 ? GetI32(file, 0) : 0;
    if (cc > h.ChangeCounter) report("index file counter " + std::to_string(cc) + " is ahead of the table's");
    // Whatever its counter, the file must hold the index definitions: one
    // that does not makes every open fall back to the default index alone.
    const auto c = DecodeIndexFile(file, h.Version, h.FieldCount, count, h.ChangeCounter);
    int32_t saved = 0;
    // Indexes whose name starts with '$' are left out of this count, so only the others are
    // expected among the file's saved definitions.
    for (int32_t i = 0; i < dm.IndexCount(); ++i)
      if (dm.IndexHeaderAt(i).Name.empty() || dm.IndexHeaderAt(i).Name[0] != '$') ++saved;
    if (!c.usable)
      report("index file " + idx->Name() + " holds no index definitions that can be read (" +
             std::to_string(file.size()) + " bytes): the table's own indexes are lost");
    else if (static_cast<int32_t>(c.headers.size()) != saved)
      report("index file does not hold the table's " + std::to_string(saved) + " indexes");
    // Stored arrays are compared only when the definitions match in number and the counters agree.
    // They pair with in-memory indexes by position, skipping '$' indexes, so k counts saved
    // indexes only.
    if (c.usable && static_cast<int32_t>(c.headers.size()) == saved && cc == h.ChangeCounter) {
      if (count > 0 && !c.arraysRead)
        report("index file lacks its arrays");
      else if (c.arraysRead) {
        // An array the open had to rebuild (out of order under this machine's
        // collation, or damaged) differs from the one in the file.
        size_t k = 0;
        for (int32_t i = 0; i < dm.IndexCount(); ++i) {
          const std::string& n = dm.IndexHeaderAt(i).Name;
          if (!n.empty() && n[0] == '$') continue;
          if (k < c.arrays.size()) {
            const TIntArray& stored = c.arrays[k];
            const TIntArray& used = dm.IndexArray(i);
            bool same = stored.Count() == used.Count();
            for (int32_t e = 0; same && e < used.Count(); ++e) same = stored[e] == used[e];
            if (!same) report("index \"" + n + "\" in the index file is not in key order (rebuilt in memory)");
          }
          ++k;
        }
      }
    }
  }

  // BLOBs.
  if (dm.HasBLOBFields()) {
    const TBLOBFileHeader& bh = dm.BLOBFileHeader();
    if (bh.RecordCount != count)
      report("BLOB record count " + std::to_string(bh.RecordCount) + " differs from " + std::to_string(count));
    // A non-positive block size ends the check here, because the block ranges and capacities below
    // depend on it.
    if (bh.BlockSize <= 0) {
      report("BLOB block size " + std::to_string(bh.BlockSize));
      return problems;
    }
    const int32_t blocks = dm.BLOBBlocksInUse();
    if (logEmpty && dm.BLOBDataFile()->Size() != int64_t{blocks} * bh.BlockSize)
      report("BLOB data file holds " + std::to_string(dm.BLOBDataFile()->Size()) + " bytes for " +
             std::to_string(blocks) + " blocks");
    // Each block in use gets one claim counter; the free list claims first, then every BLOB part.
    std::vector<uint8_t> owner(static_cast<size_t>(std::max(0, blocks)), 0);
    auto claim = [&](const TBLOBPart& p, const std::string& who) {
      // For example, part (5, 3) covers blocks 5, 6 and 7, so with 7 blocks in use it lies
      // outside, since 5 + 3 > 7.
      if (p.FirstBlock < 0 || p.BlockCount <= 0 || int64_t{p.FirstBlock} + p.BlockCount > blocks) {
        report(who + ": part (" + std::to_string(p.FirstBlock) + ", " + std::to_string(p.BlockCount) +
               ") outside the BLOB data file");
        return;
      }
      // A block is reported once, when its second claim arrives.
      for (int32_t b = p.FirstBlock; b < p.FirstBlock + p.BlockCount; ++b)
        if (owner[static_cast<size_t>(b)]++ == 1) report(who + ": block " + std::to_string(b) + " is used twice");
    };
    for (const TBLOBPart& p : dm.BLOBFreeList()) claim(p, "free list");
    std::vector<uint8_t> value;
    size_t nullIndex = 0;
    // Only records counted both by the table and by the BLOB file header are walked; fields with a
    // negative BLOB ordinal are skipped and do not advance nullIndex.
    for (int32_t r = 0; r < std::min(count, bh.RecordCount); ++r) {
      for (int32_t f = 0; f < static_cast<int32_t>(fields.size()); ++f) {
        const int32_t ord = dm.BLOBOrdinal(f);
        if (ord < 0) continue;
        const std::string who = "record " + std::to_string(r) + " BLOB \"" + fields[static_cast<size_t>(f)].Name + "\"";
        const TBLOBHeader& b = dm.BLOBHeaderAt(r, ord);
        const bool empty = b.Empty();
        if (!empty) {
          int64_t room = 0;
          for (const TBLOBPart& p : b.Parts) {
            claim(p, who);
            room += int64_t{p.BlockCount} * bh.BlockSize;
          }
          // Capacity is the sum of block count times block size over the parts: two 512-byte
          // blocks hold 1024 bytes, so a stored size of 1100 is reported.
          if (room < b.StoredSize) report(who + ": parts hold fewer bytes than the stored size");
        }
        try {
          dm.ReadBLOBValue(&value, f, r);
        } catch (const std::exception& e) {
          report(who + ": " + e.what());
        }
        // An empty BLOB header must go with a set null bit, and a non-empty one with a clear bit.
        if (nullIndex < nullBlob.size() && nullBlob[nullIndex] != empty)
          report(who + ": null bit disagrees with the value");
        ++nullIndex;
      }
    }
  }
  return problems;
}

}  // namespace gl::edb
