/*
 * Rebuilds a damaged table from the raw bytes of its files, through the engine's own creation and
 * insert paths. TRepairer::Run keeps a fixed order: Lock, ReadStructure, ReadRecords, ReadMemos,
 * ReadCounters, then Build, which writes the new table and requires CheckTable to pass. With an
 * output path the new table is written there; otherwise it is built in a work folder, and Swap
 * writes its bytes over the table's files in one journal transaction. The steps share their
 * findings through TRepairer's members (s_, image_, records_, blockSize_, info_, indexed_). Every
 * loss and correction goes into report_.
 */
#include "mti/table_repair.h"

#include <fcntl.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <memory>
#include <numeric>
#include <optional>
#include <set>
#include <utility>

#include "dataset/coding.h"
#include "journal/batch.h"
#include "journal/file_system.h"
#include "journal/journal.h"
#include "journal/whole_files.h"
#include "mti/data_file.h"
#include "mti/engine.h"
#include "mti/errors.h"
#include "mti/file.h"
#include "mti/index_pages.h"
#include "mti/key_compare.h"
#include "mti/memo_file.h"
#include "mti/record_values.h"
#include "mti/structure_file.h"
#include "mti/table_check.h"
#include "mti/table_create.h"

namespace gl::mti {
namespace {

namespace fs = std::filesystem;
using journal::Fs;

// A table file larger than this is not one: the engine addresses its files
// with 32-bit offsets.
constexpr uint64_t kMaxFileBytes = uint64_t{1} << 31;
// The most ReadStructure reads of the structure file: room for 1 + kMaxFields + kMaxIndexes blocks
// of kStructBlockSize bytes.
constexpr size_t kMaxStructureBytes = (1 + kMaxFields + kMaxIndexes) * kStructBlockSize;
// A memo block must hold its header and at least one payload byte; a smaller size would make
// TMemoReader's payload zero or negative.
constexpr int32_t kMinMemoBlock = static_cast<int32_t>(kBlobHeaderSize) + 1;
// A block size from the header or from GuessBlockSize outside [kMinMemoBlock, kMaxMemoBlock] is
// not used.
constexpr int32_t kMaxMemoBlock = 1 << 20;
// The memo block size of a new memo file when the damaged one tells none.
constexpr int32_t kDefaultMemoBlock = 512;

// The last path component, used to name files in report lines and messages.
std::string Name(const std::string& path) { return fs::path(path).filename().string(); }

// True for n == 0 as well.
bool AllZero(const uint8_t* p, size_t n) {
  return std::all_of(p, p + n, [](uint8_t b) { return b == 0; });
}

// A file's bytes as far as they can be read; `exists` false when it cannot
// be opened at all.
struct TImage {
  bool exists = false;
  // False when the file is longer than the read limit or the read came back short.
  bool complete = false;
  uint64_t size = 0;  // the file's length
  std::vector<uint8_t> bytes;
};

// Reads from offset 0 up to `limit` bytes, and shrinks `bytes` to what ReadAt returned. Example: a
// 3000-byte file with limit 2048 gives size 3000, 2048 bytes, complete false. A file that does not
// open gives exists false and no bytes.
TImage ReadImage(const std::string& path, uint64_t limit = kMaxFileBytes) {
  TImage image;
  TMtiFile f;
  if (!f.Open(path, TMtiFile::TMode::kRead)) return image;
  image.exists = true;
  image.size = f.Size();
  image.bytes.resize(static_cast<size_t>(std::min(image.size, limit)));
  image.bytes.resize(f.ReadAt(0, image.bytes));
  image.complete = image.bytes.size() == image.size;
  return image;
}

// The owner of a memo block: the record whose value took it first.
class TMemoReader {
 public:
  // blocks_ counts whole blocks only, so a trailing partial block is never addressed: a 5000-byte
  // file with 512-byte blocks has 9. owner_ starts at -1 (no owner) and persists across Read
  // calls, so a block one record's chain claimed is refused to every later chain. file_ is a
  // reference: the vector must outlive the reader.
  TMemoReader(const std::vector<uint8_t>& file, int32_t blockSize)
      : file_(file), B_(blockSize), blocks_(static_cast<int64_t>(file.size()) / blockSize),
        owner_(static_cast<size_t>(blocks_), -1) {}

  // The value of field `field` of record `record`, whose chain starts at
  // `first`; nullopt with `why` when a block of it is not what the chain
  // needs.
  std::optional<std::string> Read(int32_t record, int field, int32_t first, std::string& why) {
    // Bytes of value each block carries after its header.
    const int32_t payload = B_ - static_cast<int32_t>(kBlobHeaderSize);
    std::string value;
    std::vector<int64_t> taken;
    int32_t prev = -1, total = -1;
    // Releases the blocks this chain claimed, so a rejected value leaves them free for other
    // records' chains.
    auto fail = [&](const std::string& text) {
      for (int64_t b : taken) owner_[static_cast<size_t>(b)] = -1;
      why = text;
      return std::nullopt;
    };
    // Walks the next links until -1, with k counting blocks. A cycle always ends, because the
    // revisited block is already owned by this record.
    for (int32_t off = first, k = 0; off != -1; ++k) {
      const std::string at = "block " + std::to_string(off);
      // Offset 0 is the file header, so a block must start at B_ or later, on a multiple of B_,
      // and before the last whole block. With B_ 512, 1024 is block 2, while 1000 and 0 are
      // refused.
      if (off < B_ || off % B_ != 0 || off / B_ >= blocks_) return fail(at + " lies outside the memo file");
      const int64_t b = off / B_;
      if (int32_t o = owner_[static_cast<size_t>(b)]; o >= 0)
        return fail(at + (o == record ? " appears twice in the chain" : " belongs to the value of record " + std::to_string(o)));
      owner_[static_cast<size_t>(b)] = record;
      taken.push_back(b);
      // The header lies wholly inside the file, since the block is whole and B_ exceeds
      // kBlobHeaderSize.
      const auto h = DecodeBlobBlockHeader(ConstByteSpan(file_).subspan(static_cast<size_t>(off), kBlobHeaderSize));
      // The first block fixes the value's length. It cannot exceed the payload of every block but
      // the header block: with 10 blocks, 9 payloads.
      if (k == 0) {
        total = h.total;
        if (total < 1 || total > (blocks_ - 1) * int64_t{payload}) return fail(at + " gives the length " + std::to_string(total));
      }
      // Only the first block names the record as owner; the blocks after it carry -1.
      if (h.owner != (k == 0 ? record : -1)) return fail(at + " names the owner " + std::to_string(h.owner));
      if (h.prev != prev) return fail(at + " links back to " + std::to_string(h.prev));
      if (h.field != field) return fail(at + " names field " + std::to_string(h.field));
      if (h.total != total) return fail(at + " gives another length");
      // Every block but the last must be full and the last must hold exactly the remainder.
      // Example: payload 500 and total 1200 need blocks using 500, 500 and 200.
      const int64_t left = total - static_cast<int64_t>(value.size());
      if (h.used < 1 || h.used > payload || h.used > left || (h.next != -1 && h.used != payload) ||
          (h.next == -1 && h.used != left))
        return fail(at + " uses " + std::to_string(h.used) + " bytes");
      // The payload follows the block's header.
      const auto* data = reinterpret_cast<const char*>(file_.data() + off + kBlobHeaderSize);
      value.append(data, static_cast<size_t>(h.used));
      prev = off;
      off = h.next;
    }
    return value;
  }

 private:
  const std::vector<uint8_t>& file_;
  int32_t B_;
  int64_t blocks_;
  std::vector<int32_t> owner_;
};

// One record kept from the data file; `slot` is its slot in the damaged file, used in report
// lines.
struct TRecord {
  int32_t slot = 0;
  std::vector<uint8_t> bytes;  // memo references cleared
  std::vector<std::pair<int, std::string>> memos;  // field, non-empty value
};

// Holds what each step of Run finds for the steps after it.
class TRepairer {
 public:
  TRepairer(const std::string& path, const TRepairOptions& o) : given_(path), path_(AbsoluteTablePath(path)), o_(o) {}

  TRepairReport Run() {
    // The report names the output when one is given, else the table path as the caller gave it.
    report_.table = o_.out.empty() ? given_ : o_.out;
    Lock();
    ReadStructure();
    ReadRecords();
    ReadMemos();
    ReadCounters();
    // TableFiles depends on s_ and hasMemo_, so this check can only follow ReadStructure.
    if (!o_.out.empty()) {
      const std::string out = AbsoluteTablePath(o_.out);
      for (const std::string& f : TableFiles(out))
        if (FileExists(f)) throw ERepairError(f + " exists already; nothing was written");
      try {
        Build(out);
      } catch (...) {
        // Removes every output file name, including those never made; Unlink's result is not
        // checked.
        for (const std::string& f : TableFiles(out)) Fs().Unlink(f);
        throw;
      }
      return report_;
    }
    // The work folder ".<name>.repair" beside the table; it is cleared before use and removed
    // after success or failure.
    const std::string work = (fs::path(path_).parent_path() / ("." + Name(path_) + ".repair")).string();
    journal::RemoveWorkFolder(work);
    std::error_code ec;
    fs::create_directory(work, ec);
    if (ec) throw ERepairError(work + ": the work folder cannot be made: " + ec.message());
    try {
      const std::string built = (fs::path(work) / Name(path_)).string();
      Build(built);
      Swap(built);
    } catch (...) {
      journal::RemoveWorkFolder(work);
      throw;
    }
    journal::RemoveWorkFolder(work);
    return report_;
  }

 private:
  void Lost(int32_t slot, const std::string& what) {
    report_.lost.push_back("record " + std::to_string(slot) + ": " + what);
  }

  // The files of a table of this structure at `path`, the structure file first.
  std::vector<std::string> TableFiles(const std::string& path) const {
    // Swap pairs the table's files with the built ones by position, and attaches entry 0 with the
    // structure file's held descriptor, so this order must stay the same for both paths.
    std::vector<std::string> files = {path, CompanionPath(path, ".MTD")};
    if (hasMemo_) files.push_back(CompanionPath(path, ".blb"));
    for (size_t k = 0; k < s_.indexes.size(); ++k) {
      files.push_back(IndexPagePath(path, static_cast<int>(k)));
      files.push_back(IndexDirPath(path, static_cast<int>(k)));
    }
    return files;
  }

  // The writer lock for the whole repair (the output's own table is new);
  // an interrupted change is rolled back first, as a writing open does.
  void Lock() {
    journal::TFileStat st;
    if (Fs().Stat(path_, &st) != 0 || !st.regular) throw ERepairError(given_ + ": no such table");
    const std::string journalPath = journal::JournalPathFor(path_);
    journal::TRecoveryOptions ro;
    ro.heldLockFile = path_;
    // A shared lock keeps writers out while reading. A hot journal is refused rather than rolled
    // back, since rolling back would write to the original.
    if (!o_.out.empty()) {
      // Nothing of the original may change: a torn table is not read.
      if (!structure_.Open(path_, TMtiFile::TMode::kRead, TMtiFile::TLock::kShared))
        throw ERepairError(given_ + ": cannot be opened (another program has it open for writing?)");
      std::string detail;
      if (journal::InspectJournal(journalPath, ro, &detail) == journal::TJournalState::kHot)
        throw ERepairError(detail + "; open the table once (or repair it without --out) to roll the change back");
      return;
    }
    // In place, the exclusive read-write open is held until the swap commits. Journal errors of
    // the rollback become ERepairError.
    if (!structure_.Open(path_, TMtiFile::TMode::kReadWrite, TMtiFile::TLock::kExclusive))
      throw ERepairError(given_ + ": cannot be opened for writing: another program has the table open, or it is "
                                  "read-only");
    try {
      if (journal::RecoverJournal(journalPath, ro))
        report_.mended.push_back("an interrupted change was rolled back first (" + Name(journalPath) + ")");
    } catch (const journal::EJournalError& e) {
      throw ERepairError(e.what());
    }
  }

  void ReadStructure() {
    // Reads at most kMaxStructureBytes; an empty read means no table at all.
    std::vector<uint8_t> bytes(static_cast<size_t>(std::min<uint64_t>(structure_.Size(), kMaxStructureBytes)));
    bytes.resize(structure_.ReadAt(0, bytes));
    if (bytes.empty()) throw ERepairError(given_ + ": the structure file is empty: not a table");
    try {
      s_ = DecodeStructure(bytes);
    } catch (const EDatabaseError& e) {
      throw ERepairError(given_ + ": " + e.what() + "; a table cannot be rebuilt without its structure");
    }
    // image_ keeps the original bytes for the new structure file, changed at most in its memo
    // flag.
    image_ = bytes;
    // memoFields_ becomes true when any field is a memo field.
    for (const TMtiField& f : s_.fields) memoFields_ = memoFields_ || f.IsMemo();
    if (memoFields_ && !s_.hasMemo) {
      SetMemoFilePresent(image_, true);
      report_.mended.push_back(Name(path_) + ": the header announces the memo file again");
    }
    // A memo file is expected when the header announces one or a field needs one.
    hasMemo_ = s_.hasMemo || memoFields_;
  }

  // Why the bytes of a live-looking record cannot be a record, or "".
  std::string Invalid(const uint8_t* r) const {
    const size_t R = static_cast<size_t>(s_.recordSize);
    if (AllZero(r, R)) return "every byte is zero";
    for (size_t i = 0; i < s_.fields.size(); ++i) {
      const TMtiField& f = s_.fields[i];
      const std::string field = "field " + TrimmedFieldName(f.name);
      const uint8_t* v = r + f.offset;
      const size_t n = static_cast<size_t>(f.size);
      if (r[i] > kFlagValue) return field + " has the flag byte " + std::to_string(r[i]);
      if (r[i] == kFlagNull) {
        if (std::any_of(v, v + n, [](uint8_t b) { return b != 0; })) return field + " is null but holds bytes";
      } else if (f.type == 'S' && std::find(v, v + n, 0) == v + n) {
        return field + ": the text has no terminator";
      } else if (f.type == 'B' && (v[0] > 1 || (n == 2 && v[1] != 0))) {
        return field + ": the boolean holds " + std::to_string(v[0]);
      }
    }
    return "";
  }

  void ReadRecords() {
    const std::string mtd = CompanionPath(path_, ".MTD");
    TImage data = ReadImage(mtd);
    if (!data.exists) {
      report_.lost.push_back(Name(mtd) + ": the data file is missing or cannot be read: no record could be kept");
      ReadIndexZero();
      ReportUnreadSlots(0, 0);
      return;
    }
    const size_t R = static_cast<size_t>(s_.recordSize);
    // slots counts whole records only. Example: record size 100 and a 1050-byte file give 10
    // slots; when only 700 bytes are read, slots 7 to 9 are reported as unread.
    report_.slots = static_cast<int32_t>(data.size / R);
    const int32_t readable = static_cast<int32_t>(data.bytes.size() / R);
    for (int32_t n = readable; n < report_.slots; ++n) Lost(n, "skipped: its bytes cannot be read");
    // A cut inside a record: it is lost unless it was a free slot.
    const bool partial = data.size % R != 0 && data.bytes.size() == data.size &&
                         data.bytes[static_cast<size_t>(report_.slots) * R] != kFreeSlotMark;
    if (partial) Lost(report_.slots, "skipped: the data file ends inside it");
    // Index 0 is read before the slots, because the all-zero test below needs indexed_.
    ReadIndexZero();
    int32_t live = 0;
    for (int32_t n = 0; n < readable; ++n) {
      const uint8_t* r = data.bytes.data() + static_cast<size_t>(n) * R;
      if (r[0] == kFreeSlotMark) continue;  // a free slot
      if (std::string why = Invalid(r); !why.empty()) {
        // A zeroed free slot reads as a record of zeros: index 0 tells.
        if (indexed_.size() > 0 && !indexed_.count(n) && AllZero(r, R)) {
          report_.mended.push_back(Name(mtd) + ": slot " + std::to_string(n) + " is all zeros and no index names it: "
                                                                             "taken as a free slot");
          continue;
        }
        // An invalid slot still counts as live, since it held a record that index 0 may name.
        ++live;
        Lost(n, "skipped: " + why);
        continue;
      }
      ++live;
      records_.push_back({n, std::vector<uint8_t>(r, r + R), {}});
    }
    // The end is the slot count rounded up (11 for 1050 bytes of 100-byte records), and the cut
    // record counts as live.
    ReportUnreadSlots(static_cast<int32_t>((data.size + R - 1) / R), live + (partial ? 1 : 0));
  }

  // The records index 0's leaf pages name, and how many entries they hold.
  void ReadIndexZero() {
    // The same layout test as ReadCounters.
    const TIndexLayout l = s_.NewerIndexLayout() ? TIndexLayout::Newer() : TIndexLayout::Older();
    const TImage pages = ReadImage(IndexPagePath(path_, 0));
    // Page-sized pieces from page 2 on are read; page 1 is where ReadCounters finds the table
    // info. Pages whose count lies outside 1 to maxEntries are passed over.
    for (uint64_t p = 2; (p + 1) * l.pageSize <= pages.bytes.size(); ++p) {
      const TIndexPage page = DecodePage(l, ConstByteSpan(pages.bytes).subspan(p * l.pageSize, l.pageSize));
      if (page.count < 1 || page.count > l.maxEntries) continue;
      // The sum of counts; a record named twice counts twice here but once in indexed_.
      indexEntries_ += page.count;
      for (int32_t i = 0; i < page.count; ++i) indexed_.insert(page.records[static_cast<size_t>(i)]);
    }
  }

  // Records the data file lost whole (cut short, or missing) are still named
  // by index 0: when it holds more entries than the file has live records
  // (`live` counts those named already), its entries from slot `end` on are
  // reported.
  void ReportUnreadSlots(int32_t end, int32_t live) {
    // Example: index 0 holds 9 entries and 7 slots were live. The first 2 indexed slot numbers at
    // or past `end` are reported lost.
    int64_t excess = indexEntries_ - live;
    for (auto it = indexed_.lower_bound(end); it != indexed_.end() && excess > 0; ++it, --excess)
      Lost(*it, "skipped: the data file ends before its slot");
  }

  // The block size of a damaged memo file header: every block offset the
  // records name, and the file's length, are multiples of it.
  std::optional<int32_t> GuessBlockSize(uint64_t fileSize) const {
    // Starts from the file length and folds in each memo reference of the kept records. Example:
    // length 5120, references 1024 and 2560 give gcd 512. With no references the length itself is
    // the guess.
    uint64_t g = fileSize;
    for (const TRecord& rec : records_)
      for (size_t i = 0; i < s_.fields.size(); ++i)
        if (s_.fields[i].IsMemo() && rec.bytes[i] == kFlagValue) {
          const int32_t ref = GetMemoRef(s_.fields[i], static_cast<int>(i), rec.bytes.data());
          if (ref > 0) g = std::gcd(g, static_cast<uint64_t>(ref));
        }
    if (g < static_cast<uint64_t>(kMinMemoBlock) || g > static_cast<uint64_t>(kMaxMemoBlock)) return std::nullopt;
    return static_cast<int32_t>(g);
  }

  void ReadMemos() {
    if (!hasMemo_) return;
    const std::string blb = CompanionPath(path_, ".blb");
    TImage memo = ReadImage(blb);
    std::string problem;
    if (!memo.exists) {
      problem = "missing or cannot be read";
    } else if (memo.bytes.size() >= 8) {
      // The block size is read from the header's first four bytes. It is used when it lies in
      // range and the file holds at least one block; otherwise a guess is tried.
      const int32_t B = GetI32(memo.bytes, 0);
      if (B >= kMinMemoBlock && B <= kMaxMemoBlock && memo.bytes.size() >= static_cast<size_t>(B)) {
        blockSize_ = B;
      } else if (auto guess = GuessBlockSize(memo.bytes.size())) {
        blockSize_ = *guess;
        report_.mended.push_back(Name(blb) + ": the header gives the block size " + std::to_string(B) +
                                 "; the blocks are " + std::to_string(*guess) + " bytes");
      } else {
        problem = "the block size cannot be told (the header gives " + std::to_string(B) + ")";
      }
    } else {
      problem = "shorter than its header";
    }
    // On a problem blockSize_ stays kDefaultMemoBlock, no reader is made, and every memo value of
    // every kept record is emptied and reported.
    if (!problem.empty()) report_.mended.push_back(Name(blb) + ": " + problem + "; new memo blocks are " +
                                                   std::to_string(blockSize_) + " bytes");
    const bool readable = problem.empty();
    std::optional<TMemoReader> reader;
    if (readable) reader.emplace(memo.bytes, blockSize_);
    for (TRecord& rec : records_) {
      for (size_t i = 0; i < s_.fields.size(); ++i) {
        const TMtiField& f = s_.fields[i];
        if (!f.IsMemo() || rec.bytes[i] != kFlagValue) continue;
        const int field = static_cast<int>(i);
        const int32_t first = GetMemoRef(f, field, rec.bytes.data());
        // The reference is cleared whether or not the value is read: Build gives the new table its
        // own chains from rec.memos.
        ClearRecordValue(f, field, rec.bytes.data());
        // Holds the file's problem when the file is unreadable; when it is readable, Read
        // overwrites it on a failure.
        std::string why = Name(blb) + " " + problem;
        std::optional<std::string> value;
        if (readable) value = reader->Read(rec.slot, field, first, why);
        if (value) rec.memos.emplace_back(field, std::move(*value));
        else Lost(rec.slot, "memo field " + TrimmedFieldName(f.name) + " emptied: " + why);
      }
    }
  }

  // The first 'A' field only, or -1.
  int AutoIncField() const {
    for (size_t i = 0; i < s_.fields.size(); ++i)
      if (s_.fields[i].type == 'A') return static_cast<int>(i);
    return -1;
  }

  // The table info page's counters; the AutoInc counter never below the
  // records' numbers.
  void ReadCounters() {
    const TIndexLayout l = s_.NewerIndexLayout() ? TIndexLayout::Newer() : TIndexLayout::Older();
    const std::string page0 = IndexPagePath(path_, 0);
    // Reads only page 0 and the table info page after it.
    TImage pages = ReadImage(page0, l.pageSize + kTableInfoSize);
    if (pages.bytes.size() >= l.pageSize + kTableInfoSize) {
      info_ = DecodeTableInfo(ConstByteSpan(pages.bytes).subspan(l.pageSize, kTableInfoSize));
    } else {
      report_.mended.push_back(Name(page0) + ": the table info page cannot be read; the counters start again from "
                                             "the records");
      info_ = TTableInfo{};
    }
    const int a = AutoIncField();
    if (a < 0) return;
    // One past the highest number, stopping at INT32_MAX. Example: numbers 3, 7 and 5 give 8.
    int32_t next = 0;
    for (const TRecord& rec : records_)
      if (rec.bytes[static_cast<size_t>(a)] == kFlagValue) {
        const int32_t v = GetRecordValue(s_.fields[static_cast<size_t>(a)], a, rec.bytes.data()).AsInteger();
        if (v >= next) next = v == INT32_MAX ? v : v + 1;
      }
    // The counter is only raised, never lowered. The note is made only when the page was read,
    // since a missing page is reported above.
    if (info_.nextAutoInc < next) {
      if (pages.bytes.size() >= l.pageSize + kTableInfoSize)
        report_.mended.push_back(Name(page0) + ": the next AutoInc number " + std::to_string(info_.nextAutoInc) +
                                 " is below the records' numbers; it is " + std::to_string(next));
      info_.nextAutoInc = next;
    }
  }

  // The new table at `target`, by the engine's creation and insert paths;
  // it must pass the check.
  void Build(const std::string& target) {
    // Decoded from image_, whose memo flag may have been set again, so that `s` is what the
    // structure file written by CreateTableFiles decodes to.
    const TMtiStructure s = DecodeStructure(image_);
    try {
      CreateTableFiles(target, s, image_, blockSize_);
    } catch (const std::exception& e) {
      throw ERepairError(e.what());
    }
    const int a = AutoIncField();
    int32_t fresh = info_.nextAutoInc;  // for records whose AutoInc field is null
    {
      TmtbDBEng eng;
      if (int r = eng.Open(target, true, 0); r != orOk)
        throw ERepairError(target + ": the new table does not open (result " + std::to_string(r) + ") " + eng.OpenError());
      // Inserts made while the batch is active stay held until batch.Commit, so the journal syncs
      // once for all of them.
      journal::TBatch batch;
      try {
        for (TRecord& rec : records_) {
          int32_t number = 0;
          if (a >= 0) {
            const bool given = rec.bytes[static_cast<size_t>(a)] == kFlagValue;
            number = given ? GetRecordValue(s.fields[static_cast<size_t>(a)], a, rec.bytes.data()).AsInteger() : fresh;
            // Before each insert the counter is set to the number this record should keep: its
            // own, or `fresh` when its field is null.
            eng.SetInfoCounters(number, eng.Info().modCount, eng.Info().preserved);
          }
          eng.DropMemoCaches();
          for (auto& [field, value] : rec.memos) eng.SetMemoValue(field, -1, value);
          try {
            eng.InsertRecord(rec.bytes);
          } catch (const EDuplicateKeyError&) {
            Lost(rec.slot, "skipped: another record has the same key");
            continue;
          } catch (const EDatabaseError& e) {
            // When the engine has failed, the error is not one record's; it propagates and becomes
            // ERepairError below.
            if (eng.Failed()) throw;
            Lost(rec.slot, std::string("skipped: ") + e.what());
            continue;
          }
          ++report_.kept;
          // Each null AutoInc field takes the next fresh number. Example: nextAutoInc 8 and two
          // such records give 8 and 9, and the final counter max(8, 10) is 10.
          if (a >= 0 && rec.bytes[static_cast<size_t>(a)] != kFlagValue)
            report_.mended.push_back("record " + std::to_string(rec.slot) + ": the empty AutoInc field got " +
                                     std::to_string(fresh++));
        }
        // The close raises the modification counter once more.
        eng.SetInfoCounters(std::max(info_.nextAutoInc, fresh), info_.modCount, info_.preserved);
        eng.Close();
        batch.Commit();
      } catch (const ERepairError&) {
        throw;
      } catch (const std::exception& e) {
        throw ERepairError(target + ": the new table cannot be written: " + e.what());
      }
    }
    // Only the first problem found by CheckTable goes into the message.
    const TCheckReport check = CheckTable(target);
    if (!check.Sound()) throw ERepairError(target + ": the new table does not pass the check: " + check.problems[0]);
  }

  // A name for the copy of `file` that no table file has: the stamp, and a
  // number after it when that name is taken.
  std::string KeptName(const std::string& file, int attempt) const {
    return file + ".damaged-" + o_.stamp + (attempt ? "-" + std::to_string(attempt + 1) : "");
  }


  // Copies the damaged files beside them, under names nothing takes for a
  // table file.
  void KeepDamaged(const std::vector<std::string>& files) {
    // Finds the first attempt number free for every file, so all copies of one repair share one
    // suffix; the break comes before ++attempt.
    int attempt = 0;
    for (bool taken = true; taken; ++attempt) {
      taken = false;
      for (const std::string& f : files) taken = taken || FileExists(KeptName(f, attempt));
      if (!taken) break;
    }
    for (const std::string& f : files) {
      // A file the damaged table lacks has nothing to copy.
      if (!FileExists(f)) continue;
      const std::string copy = KeptName(f, attempt);
      report_.keptFiles.push_back(copy);
      if (int err = journal::WriteNewFile(copy, ReadImage(f).bytes); err < 0)
        throw ERepairError(copy + ": cannot be written: " + journal::ErrorText(err));
    }
    // The directory is synced so the copies' entries last before any original is overwritten.
    if (int err = Fs().SyncDir(journal::DirName(path_)); err < 0)
      throw ERepairError(journal::DirName(path_) + ": cannot be synced: " + journal::ErrorText(err));
  }

  // The new files' bytes over the table's files, as one transaction of the
  // table's journal (whose lock is the structure file's, held here).
  void Swap(const std::string& built) {
    // Both lists come from the same s_ and hasMemo_, so they match in length and order.
    const std::vector<std::string> files = TableFiles(path_), sources = TableFiles(built);
    try {
      if (o_.keepDamaged) KeepDamaged(files);
      auto j = std::make_shared<journal::TJournal>(journal::JournalPathFor(path_), journal::TJournalLock::kUnitFile);
      std::vector<int> numbers;
      std::vector<std::vector<uint8_t>> contents;
      for (size_t i = 0; i < files.size(); ++i) {
        TImage image = ReadImage(sources[i]);
        if (!image.complete) throw ERepairError(sources[i] + ": cannot be read back");
        contents.push_back(std::move(image.bytes));
        if (i == 0) {
          // The structure file is attached with the descriptor Lock opened, which holds the lock.
          numbers.push_back(j->Attach(files[i], structure_.Descriptor()));
        } else if (FileExists(files[i])) {
          const int fd = Fs().Open(files[i], O_RDWR);
          if (fd < 0) throw ERepairError(files[i] + ": cannot be opened for writing: " + journal::ErrorText(fd));
          try {
            numbers.push_back(j->Attach(files[i], fd));
          } catch (...) {
            Fs().Close(fd);
            throw;
          }
          Fs().Close(fd);
        } else {
          // The journal records the new file (and may make it) first.
          const int n = j->AttachNew(files[i]);
          const int fd = Fs().Open(files[i], O_RDWR | O_CREAT, 0644);
          if (fd < 0) throw ERepairError(files[i] + ": cannot be created: " + journal::ErrorText(fd));
          j->Created(n, fd);
          Fs().Close(fd);
          numbers.push_back(n);
        }
      }
      // Every original first, with one sync; then the new bytes.
      for (size_t i = 0; i < files.size(); ++i) {
        j->Protect(numbers[i], 0, j->Length(numbers[i]));
        j->WillSetLength(numbers[i], static_cast<int64_t>(contents[i].size()));
      }
      j->Harden();
      for (size_t i = 0; i < files.size(); ++i) {
        // The length is set before writing, so a new file shorter than the old one leaves no old
        // tail.
        j->SetLength(numbers[i], static_cast<int64_t>(contents[i].size()));
        j->Write(numbers[i], 0, contents[i].data(), contents[i].size());
      }
      j->Commit();
    } catch (const journal::EJournalError& e) {
      // Nothing was committed, so the copies are removed along with the failure.
      RemoveKept();
      throw ERepairError(std::string(e.what()) + "; the table was left as it was");
    } catch (...) {
      RemoveKept();
      throw;
    }
  }

  // The copies of a repair that did not commit: the table is as they are.
  void RemoveKept() {
    for (const std::string& f : report_.keptFiles) Fs().Unlink(f);
    report_.keptFiles.clear();
  }

  std::string given_, path_;
  TRepairOptions o_;
  TRepairReport report_;
  TMtiFile structure_;
  TMtiStructure s_;
  std::vector<uint8_t> image_;  // the new structure file
  bool memoFields_ = false, hasMemo_ = false;
  // Stays the default when the memo file's block size cannot be told.
  int32_t blockSize_ = kDefaultMemoBlock;
  std::vector<TRecord> records_;
  TTableInfo info_;
  std::set<int32_t> indexed_;  // records index 0 names
  // The sum of entry counts over index 0's pages, compared with live records in ReportUnreadSlots.
  int64_t indexEntries_ = 0;
};

}  // namespace

// One TRepairer per call; its state is not reused.
TRepairReport RepairTable(const std::string& path, const TRepairOptions& options) {
  return TRepairer(path, options).Run();
}

}  // namespace gl::mti
