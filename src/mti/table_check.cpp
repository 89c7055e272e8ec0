/*
 * Checks a table on disk by reading each of its files whole into memory and turning every
 * inconsistency into a line of text instead of an exception. Checker::Run sets the order: journal
 * state, structure header, data file, record slots, the free-slot chain against the table info
 * page, the memo file, then each index. CheckRecords must run before the later checks, because it
 * fills live_ and freeInFile_, which they read. Findings go through Problem, which caps the list,
 * and Run stops early through Fail only when the structure or data file cannot be read or decoded.
 */
#include "mti/table_check.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <map>
#include <set>

#include "dataset/coding.h"
#include "journal/journal.h"
#include "mti/data_file.h"
#include "mti/engine.h"
#include "mti/file.h"
#include "mti/index_pages.h"
#include "mti/key_compare.h"
#include "mti/memo_file.h"
#include "mti/record_values.h"
#include "mti/structure_file.h"

namespace gl::mti {
namespace {

// Files larger than 2^31 bytes are refused by ReadAll and so are reported as unreadable.
constexpr uint64_t kMaxCheckedFile = uint64_t{1} << 31;

// Fails if the file cannot be opened, is over the cap, or a read returns fewer bytes than its
// size; an empty file succeeds with an empty buffer.
bool ReadAll(const std::string& path, std::vector<uint8_t>& out) {
  TMtiFile f;
  if (!f.Open(path, TMtiFile::TMode::kRead)) return false;
  uint64_t size = f.Size();
  if (size > kMaxCheckedFile) return false;
  out.resize(static_cast<size_t>(size));
  return f.ReadAt(0, out) == out.size();
}

// Messages carry only the file name, so "/data/T.mti" appears as "T.mti".
std::string Name(const std::string& path) { return std::filesystem::path(path).filename().string(); }

class Checker {
 public:
  explicit Checker(const std::string& path) : path_(path) {}

  TCheckReport Run() {
    CheckJournal();
    std::vector<uint8_t> bytes;
    if (!ReadAll(path_, bytes)) return Fail(Name(path_) + ": cannot be read");
    try {
      // A header that DecodeStructure rejects ends the check, with its exception text as the
      // problem.
      s_ = DecodeStructure(bytes);
    } catch (const std::exception& e) {
      return Fail(Name(path_) + ": " + e.what());
    }
    // The comparer is built from the decoded structure and is used only by CheckIndex, for key
    // order and prefixes.
    cmp_ = std::make_unique<TKeyComparer>(s_);
    mtd_ = CompanionPath(path_, ".MTD");
    if (!ReadAll(mtd_, data_)) return Fail(Name(mtd_) + ": cannot be read");
    R_ = static_cast<size_t>(s_.recordSize);
    // The record count below is a floor division, so a trailing partial record is reported but not
    // counted: 1000 bytes with a record size of 96 give 10 records and 40 stray bytes.
    if (data_.size() % R_ != 0) Problem(Name(mtd_), "length " + std::to_string(data_.size()) + " is not a multiple of the record size " + std::to_string(R_));
    report_.records = static_cast<int32_t>(data_.size() / R_);
    // Without the header's flag the engine never opens the memo file, and
    // every memo value of the table fails to read.
    bool memoFields = false;
    for (const TMtiField& f : s_.fields) {
      if (!f.IsMemo()) continue;
      // Only the first memo field reports the missing flag, because memoFields turns true after
      // it.
      if (!memoFields && !s_.hasMemo)
        Problem(Name(path_), "field " + TrimmedFieldName(f.name) + " is a memo field, but the header announces no memo file");
      memoFields = true;
    }
    CheckRecords();
    CheckInfoAndFreeChain();
    // The memo file is checked when either the header or a field calls for it, so a table whose
    // flag is missing still gets its memo chains checked.
    if (s_.hasMemo || memoFields) CheckMemo();
    for (size_t k = 0; k < s_.indexes.size(); ++k) CheckIndex(static_cast<int>(k));
    return report_;
  }

 private:
  // Adds the problem directly, bypassing the cap, and hands back the report for Run to return at
  // once.
  TCheckReport Fail(const std::string& p) {
    report_.problems.push_back(p);
    return report_;
  }
  // A badly damaged table would list a problem per record and field; the
  // first thousand tell enough.
  void Problem(const std::string& file, const std::string& what) {
    // After 1000 problems one marker line is added and everything later is dropped, so Problem
    // never makes the list longer than 1001 entries.
    if (report_.problems.size() < kMaxProblems)
      report_.problems.push_back(file + ": " + what);
    else if (report_.problems.size() == kMaxProblems)
      report_.problems.push_back("further problems are not listed");
  }
  static constexpr size_t kMaxProblems = 1000;
  // A change that a killed writer left half done: the files below are torn
  // until the next writing open rolls them back. Only looked at, never rolled
  // back here.
  void CheckJournal() {
    std::string detail;
    // Only the hot and refused states are reported; any other journal state adds nothing.
    const auto state = journal::InspectJournal(journal::JournalPathFor(AbsoluteTablePath(path_)), {}, &detail);
    if (state == journal::TJournalState::kHot || state == journal::TJournalState::kRefused) {
      detail[0] = 'T';
      report_.problems.push_back(detail);
    }
  }
  // No bounds check: callers pass only record numbers below report_.records.
  const uint8_t* Rec(int32_t n) const { return data_.data() + static_cast<size_t>(n) * R_; }
  // Record numbers read from disk may be anything, so out-of-range numbers count as not live
  // rather than indexing past live_.
  bool Live(int32_t n) const { return n >= 0 && n < report_.records && live_[static_cast<size_t>(n)]; }

  // A slot whose first byte is kFreeSlotMark is free and must be zero except for bytes 4 up to
  // kFreeSlotHeaderSize, where offset 4 holds its chain link. Every other slot is live: byte i is
  // the null flag of field i, and the value sits at the field's offset.
  void CheckRecords() {
    const std::string f = Name(mtd_);
    live_.assign(static_cast<size_t>(report_.records), false);
    for (int32_t n = 0; n < report_.records; ++n) {
      const uint8_t* r = Rec(n);
      std::string at = "record " + std::to_string(n);
      if (r[0] == kFreeSlotMark) {
        bool zero = r[1] == 0 && r[2] == 0 && r[3] == 0;
        for (size_t i = kFreeSlotHeaderSize; i < R_ && zero; ++i) zero = r[i] == 0;
        if (!zero) Problem(f, at + ": free slot with bytes that are not zero");
        ++freeInFile_;
        continue;
      }
      live_[static_cast<size_t>(n)] = true;
      ++report_.liveRecords;
      for (size_t i = 0; i < s_.fields.size(); ++i) {
        const TMtiField& fd = s_.fields[i];
        // A flag of 0 means null and 1 means present; a null field must keep all its value bytes
        // zero.
        uint8_t flag = r[i];
        if (flag > 1) {
          Problem(f, at + ": field " + TrimmedFieldName(fd.name) + " has flag byte " + std::to_string(flag));
          continue;
        }
        const uint8_t* v = r + fd.offset;
        if (flag == 0) {
          for (int32_t j = 0; j < fd.size; ++j)
            if (v[j] != 0) {
              Problem(f, at + ": null field " + TrimmedFieldName(fd.name) + " has value bytes");
              break;
            }
        } else if (fd.type == 'S' && std::memchr(v, 0, static_cast<size_t>(fd.size)) == nullptr) {
          Problem(f, at + ": text of field " + TrimmedFieldName(fd.name) + " has no terminator");
        } else if (fd.type == 'B' && (v[0] > 1 || (fd.size == 2 && v[1] != 0))) {
          Problem(f, at + ": boolean field " + TrimmedFieldName(fd.name) + " holds " + std::to_string(v[0]));
        }
      }
    }
  }

  // The table info record lies in the page file of index 0, just after its first page. From
  // firstFree the chain is followed exactly freeSlots times; each link must be in range, unseen
  // and marked free, and the link after the last must be -1. For example, freeSlots 2, firstFree
  // 5, slot 5 linking to 3 and slot 3 linking to -1 passes.
  void CheckInfoAndFreeChain() {
    std::string page0 = IndexPagePath(path_, 0);
    TIndexLayout l = s_.NewerIndexLayout() ? TIndexLayout::Newer() : TIndexLayout::Older();
    std::vector<uint8_t> b;
    // A page file shorter than one page plus the info record is treated as having no info page.
    if (!ReadAll(page0, b) || b.size() < l.pageSize + kTableInfoSize) {
      Problem(Name(page0), "no table info page");
      return;
    }
    TTableInfo info = DecodeTableInfo(ConstByteSpan(b).subspan(l.pageSize, kTableInfoSize));
    const std::string f = Name(mtd_);
    std::set<int32_t> seen;
    int32_t link = info.firstFree;
    for (int32_t i = 0; i < info.freeSlots; ++i) {
      if (link < 0 || link >= report_.records) {
        Problem(f, "free chain link " + std::to_string(link) + " after " + std::to_string(i) + " of " + std::to_string(info.freeSlots) + " slots");
        return;
      }
      if (!seen.insert(link).second) {
        Problem(f, "free chain loops back to slot " + std::to_string(link));
        return;
      }
      const uint8_t* r = Rec(link);
      if (r[0] != kFreeSlotMark) {
        Problem(f, "free chain reaches live record " + std::to_string(link));
        return;
      }
      // The next link is the 32-bit value at offset 4 of the free slot.
      link = GetI32(ConstByteSpan(r, R_), 4);
    }
    if (link != -1) Problem(f, "free chain does not end after " + std::to_string(info.freeSlots) + " slots (link " + std::to_string(link) + ")");
    // The chain may be sound yet shorter than the number of marked slots CheckRecords counted;
    // that mismatch is reported too.
    if (freeInFile_ != info.freeSlots)
      Problem(f, std::to_string(freeInFile_) + " free slots in the file, the table info page counts " + std::to_string(info.freeSlots));
  }

  // The memo file is a sequence of blocks of size B, stored in its first four bytes, and block 0
  // is a header whose bytes 4 to 7 start the free list. Every later block must be on the free
  // chain or in exactly one value's chain; use records which for each block.
  void CheckMemo() {
    std::string path = CompanionPath(path_, ".blb");
    const std::string f = Name(path);
    std::vector<uint8_t> m;
    if (!ReadAll(path, m) || m.size() < 8) {
      Problem(f, "cannot be read");
      return;
    }
    int32_t B = GetI32(m, 0);
    // B must exceed the block header size and fit inside the file, or no block can be located.
    if (B <= static_cast<int32_t>(kBlobHeaderSize) || m.size() < static_cast<size_t>(B)) {
      Problem(f, "block size " + std::to_string(B));
      return;
    }
    if (m.size() % static_cast<size_t>(B) != 0) Problem(f, "length is not a multiple of the block size");
    const int64_t blocks = static_cast<int64_t>(m.size() / static_cast<size_t>(B));
    // A value's chain fills each block's payload except the last: 100 bytes with a payload of 40
    // need blocks using 40, 40 and 20.
    const int32_t payload = B - static_cast<int32_t>(kBlobHeaderSize);
    std::vector<int> use(static_cast<size_t>(blocks), 0);  // 0 unknown, 1 free, 2 value
    auto header = [&](int64_t off) { return DecodeBlobBlockHeader(ConstByteSpan(m).subspan(static_cast<size_t>(off), kBlobHeaderSize)); };
    // A usable offset is a block boundary after block 0 that lies inside the file.
    auto valid = [&](int64_t off) { return off >= B && off % B == 0 && off / B < blocks; };
    // Free chain: ascending, free headers.
    int64_t prevFree = 0;
    // Free blocks carry -1 in every header link and chain through their total field. Offsets must
    // rise strictly, which also ends a loop, and n bounds the steps.
    for (int32_t off = GetI32(m, 4), n = 0; off != -1; ++n) {
      if (!valid(off) || off <= prevFree || n > blocks) {
        Problem(f, "free chain link " + std::to_string(off) + " is out of order or outside the file");
        break;
      }
      TBlobBlockHeader h = header(off);
      if (h.next != -1 || h.prev != -1 || h.used != -1 || h.owner != -1 || h.field != -1)
        Problem(f, "free block at " + std::to_string(off) + " has a header of a used block");
      use[static_cast<size_t>(off / B)] = 1;
      prevFree = off;
      off = h.total;
    }
    for (int32_t n = 0; n < report_.records; ++n) {
      if (!Live(n)) continue;
      for (size_t i = 0; i < s_.fields.size(); ++i) {
        const TMtiField& fd = s_.fields[i];
        // Only live records whose memo field is flagged present own a chain.
        if (!fd.IsMemo() || Rec(n)[i] != 1) continue;
        std::string at = "record " + std::to_string(n) + " field " + TrimmedFieldName(fd.name);
        int32_t first = GetMemoRef(fd, static_cast<int>(i), Rec(n));
        int64_t total = -1, sum = 0;
        int32_t prev = -1;
        for (int32_t off = first, k = 0; off != -1; ++k) {
          if (!valid(off)) {
            Problem(f, at + ": block offset " + std::to_string(off) + " outside the file");
            break;
          }
          // A block already marked ends this chain, so a chain that loops back on itself stops
          // after one pass.
          int& u = use[static_cast<size_t>(off / B)];
          if (u != 0) {
            Problem(f, at + ": block " + std::to_string(off) + (u == 1 ? " is free" : " belongs to another value"));
            break;
          }
          u = 2;
          TBlobBlockHeader h = header(off);
          // The first block's total is the value length, and every later block must repeat it.
          if (k == 0) total = h.total;
          // Only the first block names the record as its owner; later blocks must carry -1.
          if (h.owner != (k == 0 ? n : -1)) Problem(f, at + ": block " + std::to_string(off) + " has owner " + std::to_string(h.owner));
          if (h.prev != prev) Problem(f, at + ": block " + std::to_string(off) + " links back to " + std::to_string(h.prev));
          if (h.field != static_cast<int32_t>(i)) Problem(f, at + ": block " + std::to_string(off) + " names field " + std::to_string(h.field));
          if (h.total != total) Problem(f, at + ": block " + std::to_string(off) + " gives another total length");
          // A bad used count stops the walk, since the byte sum would no longer mean anything.
          if (h.used < 1 || h.used > payload || (h.next != -1 && h.used != payload)) {
            Problem(f, at + ": block " + std::to_string(off) + " uses " + std::to_string(h.used) + " bytes");
            break;
          }
          sum += h.used;
          prev = off;
          off = h.next;
        }
        // total stays -1 when the first offset was already unusable, and then no sum is compared.
        if (total >= 0 && sum != total) Problem(f, at + ": chain holds " + std::to_string(sum) + " bytes of " + std::to_string(total));
      }
    }
    // Starts at 1 because block 0 is the file header.
    for (int64_t k = 1; k < blocks; ++k)
      if (use[static_cast<size_t>(k)] == 0) Problem(f, "block at " + std::to_string(k * B) + " is neither free nor part of a value");
  }

  // Pages 0 and 1 of the page file are never leaf or free pages; page 0's header starts the
  // free-page chain. Each directory entry names one leaf page, its first record and, in the newer
  // layout, its first prefix. The leaves read in directory order must list every live record
  // exactly once, in ascending key order.
  void CheckIndex(int k) {
    TIndexLayout l = s_.NewerIndexLayout() ? TIndexLayout::Newer() : TIndexLayout::Older();
    std::string pp = IndexPagePath(path_, k), dp = IndexDirPath(path_, k);
    const std::string pf = Name(pp), df = Name(dp);
    std::vector<uint8_t> pages, dirBytes;
    if (!ReadAll(pp, pages)) return Problem(pf, "cannot be read");
    if (!ReadAll(dp, dirBytes)) return Problem(df, "cannot be read");
    if (pages.size() % l.pageSize != 0) Problem(pf, "length is not a whole number of pages");
    const int64_t pageCount = static_cast<int64_t>(pages.size() / l.pageSize);
    // The smallest valid file is the three pages CreateTableFiles writes: two fixed pages and one
    // empty leaf.
    if (pageCount < 3) return Problem(pf, "fewer than three pages");
    auto page = [&](int64_t n) { return DecodePage(l, ConstByteSpan(pages).subspan(static_cast<size_t>(n * l.pageSize), l.pageSize)); };

    std::vector<TDirEntry> dir;
    if (!l.newer) {
      if (dirBytes.size() % kOlderDirEntrySize != 0) Problem(df, "length is not a multiple of 8");
      dir = DecodeOlderDirectory(dirBytes);
    } else {
      // Block 0 holds the entry count, followed by ceil(count / kNewerDirPerBlock) entry blocks,
      // so the length must be exactly that many blocks plus one. For example, a count of 1 needs
      // two blocks.
      if (dirBytes.size() < kNewerDirBlockSize) return Problem(df, "no count block");
      int32_t count = DecodeNewerDirCount(dirBytes);
      int64_t blocks = (int64_t{count} + kNewerDirPerBlock - 1) / kNewerDirPerBlock;
      if (count < 1 || static_cast<uint64_t>(blocks + 1) * kNewerDirBlockSize != dirBytes.size())
        return Problem(df, "count " + std::to_string(count) + " does not match the length " + std::to_string(dirBytes.size()));
      for (int64_t b = 1; b <= blocks; ++b) {
        // The last block may be partly filled: it holds whatever remains of count.
        int32_t n = std::min<int32_t>(kNewerDirPerBlock, count - static_cast<int32_t>((b - 1) * kNewerDirPerBlock));
        auto e = DecodeNewerDirBlock(ConstByteSpan(dirBytes).subspan(static_cast<size_t>(b * kNewerDirBlockSize), kNewerDirBlockSize), n);
        dir.insert(dir.end(), e.begin(), e.end());
      }
    }
    // Even an empty index keeps one entry for its empty leaf.
    if (dir.empty()) return Problem(df, "no entry");

    // Free-page chain.
    TPageHeader h = DecodePageHeader(pages);
    // A page can take only one role, so a page reached both as free and as a leaf, or twice, is
    // caught.
    std::vector<int> role(static_cast<size_t>(pageCount), 0);  // 1 free, 2 leaf
    int32_t link = h.firstFree;
    for (int32_t i = 0; i < h.freeCount; ++i) {
      if (link < 2 || link >= pageCount || role[static_cast<size_t>(link)] != 0) {
        Problem(pf, "free page chain link " + std::to_string(link) + " after " + std::to_string(i) + " pages");
        // Clearing link keeps the "does not end" message from being added on top of this one.
        link = -1;
        break;
      }
      TIndexPage p = page(link);
      if (p.count != 0) Problem(pf, "free page " + std::to_string(link) + " has count " + std::to_string(p.count));
      role[static_cast<size_t>(link)] = 1;
      // A free page links to the next free page through its first record slot.
      link = p.records[0];
    }
    if (link != -1) Problem(pf, "free page chain does not end after " + std::to_string(h.freeCount) + " pages");
    // For a fresh index, 3 pages = 2 + 1 directory entry + 0 free pages.
    if (pageCount != 2 + static_cast<int64_t>(dir.size()) + h.freeCount)
      Problem(pf, std::to_string(pageCount) + " pages, but 2 + " + std::to_string(dir.size()) + " directory entries + " + std::to_string(h.freeCount) + " free pages");

    // Leaf pages in directory order.
    std::vector<int32_t> order;
    std::vector<int> covered(static_cast<size_t>(report_.records), 0);
    // An empty index is a single entry naming record -1, whose page may then hold no entries.
    bool emptyIndex = dir.size() == 1 && dir[0].record == -1;
    for (size_t e = 0; e < dir.size(); ++e) {
      std::string at = "directory entry " + std::to_string(e);
      int32_t pg = dir[e].page;
      if (pg < 2 || pg >= pageCount || role[static_cast<size_t>(pg)] != 0) {
        Problem(df, at + " names page " + std::to_string(pg));
        continue;
      }
      role[static_cast<size_t>(pg)] = 2;
      TIndexPage p = page(pg);
      if (emptyIndex && p.count == 0) continue;
      if (p.count < 1 || p.count > l.maxEntries) {
        Problem(pf, "leaf page " + std::to_string(pg) + " has count " + std::to_string(p.count));
        continue;
      }
      if (dir[e].record != p.records[0]) Problem(df, at + " names record " + std::to_string(dir[e].record) + ", its page starts with " + std::to_string(p.records[0]));
      if (l.newer && dir[e].prefix != p.prefixes[0]) Problem(df, at + ": prefix differs from its page's first prefix");
      for (int32_t i = 0; i < p.count; ++i) {
        int32_t r = p.records[i];
        if (!Live(r)) {
          // The message tells an in-range free slot apart from a number outside the data file.
          Problem(pf, "page " + std::to_string(pg) + " entry " + std::to_string(i + 1) + " names " + (r >= 0 && r < report_.records ? "free slot " : "record ") + std::to_string(r));
          continue;
        }
        // covered counts how often each record appears, so the pass over live records below can
        // find any that are missing.
        if (covered[static_cast<size_t>(r)]++) Problem(pf, "record " + std::to_string(r) + " appears twice");
        if (l.newer && !cmp_->PrefixAgrees(k, Rec(r), p.prefixes[i].data()))
          Problem(pf, "page " + std::to_string(pg) + " entry " + std::to_string(i + 1) + ": prefix does not match record " + std::to_string(r));
        order.push_back(r);
      }
    }
    for (int32_t n = 0; n < report_.records; ++n)
      if (Live(n) && !covered[static_cast<size_t>(n)]) Problem(pf, "live record " + std::to_string(n) + " is missing");
    for (size_t i = 1; i < order.size(); ++i) {
      try {
        // A result of zero is reported as well as a positive one, so two neighbours with equal
        // keys count as out of order.
        if (cmp_->Compare(Rec(order[i - 1]), Rec(order[i]), k, true) >= 0)
          Problem(pf, "records " + std::to_string(order[i - 1]) + " and " + std::to_string(order[i]) + " are out of key order");
      } catch (const std::exception& e) {
        // A comparison that throws ends the order check for this index, and the exception text is
        // reported once.
        Problem(pf, std::string("records cannot be compared: ") + e.what());
        break;
      }
    }
  }

  std::string path_, mtd_;
  TMtiStructure s_;
  std::unique_ptr<TKeyComparer> cmp_;
  std::vector<uint8_t> data_;
  size_t R_ = 0;
  // Filled by CheckRecords: true for every slot not marked free.
  std::vector<bool> live_;
  // The number of slots CheckRecords found marked free, compared with the table info count.
  int32_t freeInFile_ = 0;
  TCheckReport report_;
};

}  // namespace

// Each call builds a fresh Checker, so no state carries over from one table to the next.
TCheckReport CheckTable(const std::string& path) { return Checker(path).Run(); }

}  // namespace gl::mti
