/*
 * Rebuilds one damaged table from whatever its files still yield. ReadRaw pulls each file through
 * the store into memory and records the byte ranges it could not read. TRepairer then decodes the
 * data header and field headers, the index definitions and the BLOB headers, in that order, since
 * each later step uses the fields found first. Build has the engine create an empty table of the
 * same structure, copies every record that passes Invalid together with its BLOB values, and
 * reopens the new table for edbCheckTable. The finished table then goes into an output folder,
 * replaces the old one inside the container, or overwrites the folder table's files.
 */
#include "edb/tables/table_repair.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_set>

#include "dataset/errors.h"
#include "edb/compression/compression.h"
#include "edb/container/container_check.h"
#include "edb/tables/data_manager.h"
#include "edb/tables/index_file.h"
#include "edb/tables/record_layout.h"
#include "edb/tables/store_table_files.h"
#include "edb/tables/table_check.h"
#include "edb/tables/table_header.h"
#include "journal/batch.h"
#include "journal/file_system.h"
#include "journal/whole_files.h"

namespace gl::edb {
namespace {

namespace fs = std::filesystem;
using journal::Fs;

// The four files of a table. The same order is used for existence checks, kept names, renames and
// copies.
constexpr const char* kExtensions[] = {".dat", ".idx", ".bif", ".bdf"};
// Unreadable bytes are found in steps of this size: a container page's data
// area is a multiple of it.
constexpr int64_t kProbe = 32;
// Pieces of up to 64 KiB are asked for in one ReadAt; only a piece that returns nothing is split
// into kProbe steps.
constexpr int64_t kPiece = 1 << 16;
// Table files are addressed with 32-bit offsets.
constexpr int64_t kMaxFileBytes = int64_t{1} << 31;
// The largest BLOB block size taken from the BLOB header file (16 MiB); a larger one rejects the
// whole BLOB image.
constexpr int32_t kMaxBLOBBlock = 16 << 20;

// A table file as far as the store could read it.
struct TRawFile {
  // False when the file is absent or could not be opened; true once it was opened, even if its
  // size could then not be read.
  bool exists = false;
  // Bytes of unreadable ranges stay zero, as left by resize.
  std::vector<uint8_t> bytes;
  std::vector<std::pair<int64_t, int64_t>> unreadable;  // [from, to), ascending

  // True only when [from, to) lies inside the bytes and overlaps no unreadable range. With
  // unreadable {[64, 96)}, Readable(90, 100) is false because 64 < 100 and 90 < 96, while
  // Readable(96, 128) is true if at least 128 bytes were read.
  bool Readable(int64_t from, int64_t to) const {
    if (from < 0 || to > static_cast<int64_t>(bytes.size())) return false;
    for (const auto& [a, b] : unreadable)
      if (a < to && from < b) return false;
    return true;
  }
  // A file counts as complete only if it exists and every byte was read.
  bool Complete() const { return exists && unreadable.empty(); }
};

// Errors never escape: each failure ends up as a missing file, an empty file or an unreadable
// range.
TRawFile ReadRaw(TTableStore& store, const std::string& name) {
  TRawFile raw;
  std::unique_ptr<TTableFile> f;
  try {
    // A file that exists but cannot be opened returns with exists still false, the same as a
    // missing one.
    if (!store.FileExists(name)) return raw;
    f = store.OpenFile(name, false, true, false);
  } catch (const std::exception&) {
    return raw;
  }
  raw.exists = true;
  int64_t size = 0;
  try {
    // Files longer than the cap are read only up to it.
    size = std::min(f->Size(), kMaxFileBytes);
  } catch (const std::exception&) {
    return raw;
  }
  raw.bytes.resize(static_cast<size_t>(std::max<int64_t>(size, 0)));
  for (int64_t at = 0; at < size;) {
    size_t got = 0;
    try {
      got = f->ReadAt(at, raw.bytes.data() + at, static_cast<size_t>(std::min(kPiece, size - at)));
    } catch (const std::exception&) {
      got = 0;
    }
    // A short read just moves on by the bytes it returned; the next piece starts where it stopped.
    if (got > 0) {
      at += static_cast<int64_t>(got);
      continue;
    }
    // A read that gives nothing marks up to the next kProbe boundary as unreadable. A failure at
    // 70 marks [70, 96), and reading resumes at 96.
    const int64_t to = std::min(size, (at / kProbe + 1) * kProbe);
    // A range that starts where the last one ended extends it, which keeps the list ascending and
    // without adjacent pairs.
    if (!raw.unreadable.empty() && raw.unreadable.back().second == at) raw.unreadable.back().second = to;
    else raw.unreadable.push_back({at, to});
    at = to;
  }
  return raw;
}

bool AllZero(const uint8_t* p, size_t n) {
  return std::all_of(p, p + n, [](uint8_t b) { return b == 0; });
}

// The field types an index key may hold: ftString to ftDateTime,
// ftWideString, ftLargeint, and the record-id column (-1).
bool KeyFieldOk(const std::vector<TFieldHeader>& fields, int32_t n) {
  // -1 is accepted without a lookup; any other number must name an existing field of an allowed
  // type.
  if (n == -1) return true;
  if (n < 0 || n >= static_cast<int32_t>(fields.size())) return false;
  const int t = static_cast<int>(fields[static_cast<size_t>(n)].FieldType);
  return (t >= 1 && t <= 11) || t == 24 || t == 25;
}

// One repairer serves one call of edbRepairTable. Its members are filled by Run's reading steps
// and then used by Build and the place-specific repair.
class TRepairer {
 public:
  TRepairer(TAbstractPlainFileSystem& store, std::string table, const TEdbRepairOptions& o)
      : store_(store), plain_(store), table_(std::move(table)), o_(o) {}

  // The three reads run before anything is written, so a table whose header cannot be read fails
  // without changing anything.
  TEdbRepairReport Run() {
    if (!plain_.FileExists(table_ + ".dat")) throw EEdbRepairError("no table \"" + table_ + "\" in " + store_.Name());
    ReadHeaders();
    ReadIndexDefinitions();
    ReadBLOBSide();
    // An output folder takes precedence over the store's mode, so a store of any mode can be
    // repaired into one.
    if (!o_.outFolder.empty()) return RepairInto(o_.outFolder);
    if (store_.Mode() == TStoreMode::Container) return RepairInContainer();
    if (store_.Mode() == TStoreMode::Disk) return RepairInFolder();
    throw EEdbRepairError("table \"" + table_ + "\": only tables of a container or a folder database are repaired");
  }

 private:
  std::string File(const char* ext) const { return table_ + ext; }
  // Adds a report line only; the record itself is handled by the caller.
  void Lost(int32_t record, const std::string& what) {
    report_.lost.push_back("record " + std::to_string(record) + ": " + what);
  }
  // All refusals throw EEdbRepairError, which Build passes on unwrapped.
  [[noreturn]] void Cannot(const std::string& what) const {
    throw EEdbRepairError("table \"" + table_ + "\": " + what);
  }

  // The data file's header and field headers; without them nothing can be
  // rebuilt.
  void ReadHeaders() {
    data_ = ReadRaw(plain_, File(".dat"));
    const int64_t size = static_cast<int64_t>(data_.bytes.size());
    if (!data_.exists) Cannot(File(".dat") + " cannot be opened");
    // The version probe sees at most one layout-B header's bytes, fewer for a shorter file.
    const size_t probeSize = static_cast<size_t>(std::min<int64_t>(size, kTableHeaderSizeB));
    if (!data_.Readable(0, static_cast<int64_t>(probeSize))) Cannot("the header of " + File(".dat") + " cannot be read");
    const TVersionProbe probe = DetectTableVersion(ConstByteSpan(data_.bytes.data(), probeSize), size);
    layout_ = probe.layout;
    const int64_t hs = static_cast<int64_t>(TableHeaderSize(layout_)), fs = static_cast<int64_t>(FieldHeaderSize(layout_));
    if (size < hs) Cannot(File(".dat") + " is shorter than its header (" + std::to_string(size) + " bytes)");
    header_ = DecodeTableHeader(ConstByteSpan(data_.bytes.data(), static_cast<size_t>(hs)), layout_);
    // The version found by the probe replaces the one decoded from the header.
    header_.Version = probe.version;
    if (header_.Version < 2.2 || header_.Version > kInternalCurrentVersion)
      Cannot("version " + edbFormatVersion(header_.Version) +
             (header_.Version < 2.2 ? ": a table below 2.20 is converted when it is first opened for writing; open it "
                                      "once, then repair it"
                                    : " is not one this program writes"));
    // Every field header must be within the file and readable, since the record layout and all
    // checks depend on them.
    if (header_.FieldCount < 0 || hs + fs * header_.FieldCount > size ||
        !data_.Readable(hs, hs + fs * header_.FieldCount))
      Cannot("the " + std::to_string(header_.FieldCount) + " field headers of " + File(".dat") + " cannot be read");
    // An empty id column name becomes "id", which also names the default index in the report.
    if (header_.AutoIncName.empty()) header_.AutoIncName = "id";
    if (header_.AutoIncMode != kAutoIncVisible && header_.AutoIncMode != kAutoIncHidden) {
      report_.mended.push_back(File(".dat") + ": the id column's mode " + std::to_string(header_.AutoIncMode) +
                               " is read as visible, as the engine does");
      header_.AutoIncMode = kAutoIncVisible;
    }
    if (header_.BLOBCompression > 3) Cannot("BLOB compression level " + std::to_string(header_.BLOBCompression));
    if (header_.Encrypted > 1) Cannot("encryption flag " + std::to_string(header_.Encrypted));
    int64_t dataSize = 0;
    for (int32_t i = 0; i < header_.FieldCount; ++i) {
      TFieldHeader f = DecodeFieldHeader(
          ConstByteSpan(data_.bytes.data() + hs + fs * i, static_cast<size_t>(fs)), layout_);
      if (!ValidStoredFieldSize(f.FieldType, f.Size))
        Cannot("field " + std::to_string(i) + " \"" + f.Name + "\" has type " + std::to_string(static_cast<int>(f.FieldType)) +
               " and size " + std::to_string(f.Size));
      dataSize += f.Size;
      // The running total of field sizes is checked after each field, so an oversized field stops
      // decoding at that point.
      if (dataSize > (int64_t{1} << 20)) Cannot("its records would be larger than 1 MB");
      // BLOB fields get ordinals in field order. Fields [integer, BLOB, string, BLOB] give [-1, 0,
      // -1, 1] and blobFields_ 2.
      blobOrdinals_.push_back(IsBlobType(f.FieldType) ? blobFields_++ : -1);
      fields_.push_back(std::move(f));
    }
    rec_ = ComputeRecordLayout(fields_, header_.Version, layout_);
    if (header_.Encrypted && o_.password.empty()) Cannot("the table is encrypted: give its password");
    // The number of whole records between DataStart and the end of the read bytes. With DataStart
    // 1000, RecordSize 100 and 1550 bytes, fit is 5.
    const int64_t fit = (size - rec_.DataStart) / rec_.RecordSize;
    // The header's count wins only if it is smaller; a negative count gives no records. In the
    // example above, a count of 8 gives 5.
    records_ = header_.RecordCount < 0 ? 0 : static_cast<int32_t>(std::min<int64_t>(header_.RecordCount, std::max<int64_t>(fit, 0)));
    // The header's count is bounded by the file before it is trusted here.
    const int64_t named = std::min<int64_t>(header_.RecordCount, records_ + (int64_t{1} << 20));
    for (int64_t r = records_; r < named; ++r) Lost(static_cast<int32_t>(r), "skipped: it lies past the end of " + File(".dat"));
  }

  void ReadIndexDefinitions() {
    const TRawFile idx = ReadRaw(plain_, File(".idx"));
    std::string why;
    if (!idx.exists) {
      why = "is missing";
    } else if (!idx.Complete()) {
      why = "cannot be read";
    } else {
      // The decoder is given the header's record count and change counter along with the version
      // and field count.
      TIndexFileContents c = DecodeIndexFile(idx.bytes, header_.Version, header_.FieldCount, header_.RecordCount,
                                             header_.ChangeCounter);
      if (!c.usable) why = "holds no index definitions that can be read";
      for (TIndexHeader& h : c.headers) {
        // A definition is kept only if it has at least one key field and every key field passes
        // KeyFieldOk; otherwise it alone is dropped.
        bool ok = h.FieldCount() > 0;
        for (int32_t n : h.FieldNumbers) ok = ok && KeyFieldOk(fields_, n);
        if (!ok) {
          report_.lost.push_back(File(".idx") + ": the definition of index \"" + h.Name + "\" names fields the table "
                                                "cannot index; the index is lost");
          continue;
        }
        indexes_.push_back(std::move(h));
      }
      // If every definition was dropped, the result is treated like an unreadable index file.
      if (c.usable && indexes_.empty()) why = "holds no index definition that fits the table";
    }
    if (!why.empty()) {
      // Any reason discards the whole index file, including definitions that passed, so the new
      // table gets no indexes from it.
      indexes_.clear();
      report_.lost.push_back(File(".idx") + " " + why + ": the table's own index definitions are lost; it gets its "
                                                       "default index \"@" + header_.AutoIncName + "\"");
    }
  }

  void ReadBLOBSide() {
    // A table without BLOB fields never reads .bif or .bdf, and blobs_ stays empty.
    if (blobFields_ == 0) return;
    const TRawFile bif = ReadRaw(plain_, File(".bif"));
    // The data file is kept whole, even when the header file fails, because kept BLOB parts are
    // read from it later.
    bdf_ = ReadRaw(plain_, File(".bdf"));
    std::optional<TBLOBImage> image;
    if (!bif.exists) {
      blobProblem_ = File(".bif") + " is missing";
    } else if (!bif.Complete()) {
      blobProblem_ = File(".bif") + " cannot be read";
    } else {
      try {
        image = TEdbDataManager::DecodeBLOBHeaderFile(bif.bytes, header_.Version, table_);
      } catch (const std::exception& e) {
        // The decoder's message becomes the reason given for every emptied value.
        blobProblem_ = e.what();
      }
    }
    if (!image && bif.exists) {
      // What the readable start of the damaged file still holds: the
      // headers before the damage (a value they describe wrongly fails its
      // CRC).
      const size_t readable = bif.unreadable.empty() ? bif.bytes.size() : static_cast<size_t>(bif.unreadable[0].first);
      // The first 4 bytes are passed over, and the rest up to the first unreadable range is
      // inflated as far as it goes. Anything shorter than 5 readable bytes is not tried.
      if (readable > 4) {
        // The inflated output is capped at 2^28 bytes. With 104 readable bytes the limit is 100 *
        // 1032 + 1024 = 104224.
        const size_t limit = std::min<size_t>((readable - 4) * 1032 + 1024, size_t{1} << 28);
        try {
          image = DecodeBLOBImagePrefix(edbInflatePrefix(bif.bytes.data() + 4, readable - 4, limit));
          blobsPartial_ = true;
          // The count is whole records only: 7 headers with 2 BLOB fields are reported as 3
          // records.
          report_.mended.push_back(File(".bif") + " is damaged (" + blobProblem_ + "); the BLOB headers of its first " +
                                   std::to_string(image->headers.size() / static_cast<size_t>(blobFields_)) +
                                   " records were read");
        } catch (const std::exception&) {
        }
      }
    }
    if (image) {
      // A full or partial image is used only if its field count matches the table and its block
      // size lies in (0, kMaxBLOBBlock].
      if (image->fileHeader.BLOBFieldCount != blobFields_)
        blobProblem_ = File(".bif") + " names another number of BLOB fields";
      else if (image->fileHeader.BlockSize <= 0 || image->fileHeader.BlockSize > kMaxBLOBBlock)
        blobProblem_ = File(".bif") + " gives the block size " + std::to_string(image->fileHeader.BlockSize);
      else
        blobs_ = std::move(image);
    }
    if (blobs_) {
      blockSize_ = blobs_->fileHeader.BlockSize;
      // One owner slot per whole block of the data file, all free (-1). With 1300 bytes and
      // 512-byte blocks there are 2 slots, and parts reaching the last 276 bytes fall outside.
      owner_.assign(static_cast<size_t>(static_cast<int64_t>(bdf_.bytes.size()) / blockSize_), -1);
    }
  }

  // Why a record's plain image cannot be kept, or "".
  std::string Invalid(const uint8_t* r, std::unordered_set<int32_t>& ids) const {
    // Null bits in the padding after the last field must be clear.
    for (int32_t b = static_cast<int32_t>(fields_.size()); b < rec_.NullBytes * 8; ++b)
      if (IsFieldNull(r, rec_, b)) return "null bit " + std::to_string(b) + " is set past the last field";
    for (size_t i = 0; i < fields_.size(); ++i) {
      const TFieldHeader& f = fields_[i];
      if (IsFieldNull(r, rec_, static_cast<int32_t>(i))) {
        // A null BLOB field is not rejected here, because its value is settled later by
        // BLOBValues, and Fill checks required BLOB fields then.
        if (f.Required && !IsBlobType(f.FieldType)) return "required field \"" + f.Name + "\" is null";
        continue;
      }
      const uint8_t* v = r + f.FieldOffset;
      if (f.FieldType == TFieldType::ftString && !std::memchr(v, 0, static_cast<size_t>(f.Size)))
        return "the text of field \"" + f.Name + "\" has no terminator";
      if (f.FieldType == TFieldType::ftWideString) {
        bool end = false;
        // A wide text needs a zero pair at an even offset within the field; a zero byte alone, or
        // an odd trailing byte, does not end it.
        for (int32_t k = 0; k + 1 < f.Size && !end; k += 2) end = v[k] == 0 && v[k + 1] == 0;
        if (!end) return "the text of field \"" + f.Name + "\" has no terminator";
      }
    }
    const int32_t id = GetRecordId(r, rec_);
    // The first record with an id keeps it; later ones with the same id are skipped. Only records
    // that passed every earlier check enter ids.
    if (!ids.insert(id).second) return "its id " + std::to_string(id) + " is an earlier record's";
    return "";
  }

  // A BLOB value's stored bytes from its parts (and the blocks they fill),
  // or why not. A block that a value read before holds is not read again.
  std::optional<std::vector<uint8_t>> StoredBytes(const TBLOBHeader& h, std::vector<int64_t>& blocks, std::string& why) {
    const int64_t count = static_cast<int64_t>(owner_.size());
    // A part list shorter than its announced count means the header was cut short.
    if (static_cast<int32_t>(h.Parts.size()) != h.PartCount) {
      why = "its part list in " + File(".bif") + " cannot be read";
      return std::nullopt;
    }
    int64_t room = 0;
    for (const TBLOBPart& p : h.Parts) {
      if (p.FirstBlock < 0 || p.BlockCount <= 0 || int64_t{p.FirstBlock} + p.BlockCount > count) {
        why = "part (" + std::to_string(p.FirstBlock) + ", " + std::to_string(p.BlockCount) + ") lies outside " +
              File(".bdf");
        return std::nullopt;
      }
      // room is the capacity of all parts, checked against StoredSize before any byte is copied.
      room += int64_t{p.BlockCount} * blockSize_;
    }
    if (h.StoredSize <= 0 || room < h.StoredSize) {
      why = "its parts hold fewer bytes than its stored size";
      return std::nullopt;
    }
    std::vector<uint8_t> stored;
    for (const TBLOBPart& p : h.Parts) {
      for (int64_t b = p.FirstBlock; b < int64_t{p.FirstBlock} + p.BlockCount; ++b) {
        // A block that a value decoded earlier already holds makes this value fail, so two values
        // never share a block.
        if (int32_t o = owner_[static_cast<size_t>(b)]; o >= 0) {
          why = "block " + std::to_string(b) + " belongs to the value of record " + std::to_string(o);
          return std::nullopt;
        }
        blocks.push_back(b);
      }
      const int64_t from = int64_t{p.FirstBlock} * blockSize_;
      // The last part contributes only the bytes still missing. With 512-byte blocks, parts (3, 2)
      // and (10, 1) and StoredSize 1200, the first part gives 1024 bytes from offset 1536 and the
      // second 176 bytes from offset 5120.
      const int64_t take = std::min<int64_t>(int64_t{p.BlockCount} * blockSize_, h.StoredSize - static_cast<int64_t>(stored.size()));
      if (!bdf_.Readable(from, from + take)) {
        why = "its blocks in " + File(".bdf") + " cannot be read";
        return std::nullopt;
      }
      stored.insert(stored.end(), bdf_.bytes.begin() + from, bdf_.bytes.begin() + from + take);
      // Parts after the one that fills StoredSize are neither read nor claimed.
      if (static_cast<int64_t>(stored.size()) == h.StoredSize) break;
    }
    return stored;
  }

  // The values of one record's BLOB fields (by field number), the record's
  // null bits set to match them.
  std::vector<std::pair<int32_t, std::vector<uint8_t>>> BLOBValues(int32_t r, uint8_t* img, TEdbDataManager& dm) {
    std::vector<std::pair<int32_t, std::vector<uint8_t>>> values;
    for (size_t i = 0; i < fields_.size(); ++i) {
      const int32_t ord = blobOrdinals_[i];
      if (ord < 0) continue;
      const int32_t f = static_cast<int32_t>(i);
      const bool markedNull = IsFieldNull(img, rec_, f);
      const std::string name = "BLOB field \"" + fields_[i].Name + "\"";
      std::vector<uint8_t> value;
      std::string why;
      if (!blobs_) {
        why = blobProblem_;
      } else if (static_cast<size_t>(r) * static_cast<size_t>(blobFields_) >= blobs_->headers.size()) {
        why = File(".bif") + (blobsPartial_ ? " is damaged before its BLOB headers" : " holds no BLOB headers for it");
      } else {
        const TBLOBHeader& h = blobs_->headers[static_cast<size_t>(r) * static_cast<size_t>(blobFields_) + static_cast<size_t>(ord)];
        if (!h.Empty()) {
          std::vector<int64_t> blocks;
          // blocks is filled by StoredBytes but claimed only after the value decodes.
          if (auto stored = StoredBytes(h, blocks, why)) {
            try {
              dm.DecodeBLOBValue(std::move(*stored), h, &value);
              why.clear();
              // Only a value that reads back holds its blocks: a damaged
              // header cannot take another value's.
              for (int64_t b : blocks) owner_[static_cast<size_t>(b)] = r;
            } catch (const std::exception& e) {
              value.clear();
              why = e.what();
            }
          }
        } else {
          why = "its BLOB header holds no value";
        }
      }
      // A field already marked null loses nothing, so only fields that claimed a value are
      // reported.
      if (value.empty() && !markedNull) Lost(r, name + " emptied: " + why);
      if (!value.empty() && markedNull)
        report_.mended.push_back("record " + std::to_string(r) + ": " + name + " is marked null, but its value is there");
      // A field is null exactly when it ends with no bytes, even if a value decoded empty.
      SetFieldNull(img, rec_, f, value.empty());
      if (!value.empty()) values.emplace_back(f, std::move(value));
    }
    return values;
  }

  // The new table `name` in `store`, made and filled by the engine; it
  // must pass the check.
  void Build(TTableStore& store, const std::string& name) {
    TEdbDatasetInfo creator;
    creator.Password = o_.password;
    creator.Encrypted = header_.Encrypted != 0;
    creator.BLOBCompression = static_cast<TCompressionLevel>(header_.BLOBCompression);
    // Without a usable BLOB image the new table uses 512-byte blocks.
    creator.BLOBBlockSize = blobs_ ? blockSize_ : 512;
    try {
      // One data manager creates the files and a second one opens them, so the records go into the
      // table as the engine reads it back.
      TEdbDataManager(store, name).CreateTableLike(header_, layout_, fields_, indexes_, creator);
      TEdbDataManager dm(store, name);
      TEdbDatasetInfo ds;
      ds.Password = o_.password;
      if (const TEdbOpenStatus st = dm.ConnectDataset(&ds); st != TEdbOpenStatus::Ok)
        Cannot("the new table does not open: " + dm.LastOpenError());
      Fill(dm);
      // Closing would show a failure instead of raising it.
      dm.FlushBuffers();
      dm.WriteIndexFile();
      dm.DisconnectDataset(&ds);
    } catch (const EEdbRepairError&) {
      throw;
    } catch (const std::exception& e) {
      Cannot(std::string("the new table cannot be written: ") + e.what());
    }
    // The check uses a separate read-only open of the finished files, after the writer was
    // disconnected.
    TEdbDataManager check(store, name);
    TEdbDatasetInfo ds;
    ds.Password = o_.password;
    ds.ReadOnly = true;
    if (check.ConnectDataset(&ds) != TEdbOpenStatus::Ok) Cannot("the new table does not open: " + check.LastOpenError());
    const auto problems = edbCheckTable(check);
    check.DisconnectDataset(&ds);
    // Only the first problem is quoted, and any problem refuses the table.
    if (!problems.empty()) Cannot("the new table does not pass the check: " + problems.front());
  }

  void Fill(TEdbDataManager& dm) {
    std::unordered_set<int32_t> ids;
    // One buffer is reused for every record and overwritten from the data file each time.
    std::vector<uint8_t> img(static_cast<size_t>(rec_.RecordSize));
    int32_t decoded = 0, tried = 0;
    for (int32_t r = 0; r < records_; ++r) {
      const int64_t at = rec_.DataStart + int64_t{r} * rec_.RecordSize;
      if (!data_.Readable(at, at + rec_.RecordSize)) {
        Lost(r, "skipped: its bytes cannot be read");
        continue;
      }
      std::memcpy(img.data(), data_.bytes.data() + at, img.size());
      // Zero bytes are tested before decryption, so a zeroed record in an encrypted table is
      // skipped rather than counted as a failed checksum.
      if (AllZero(img.data(), img.size())) {
        Lost(r, "skipped: every byte is zero");
        continue;
      }
      if (header_.Encrypted) {
        ++tried;
        try {
          // Decrypts in place; a failure here is reported as a failed checksum, and only these
          // attempts count toward tried.
          dm.ChangeBufferEncryption(img.data(), false);
        } catch (const std::exception&) {
          Lost(r, "skipped: its checksum does not match");
          continue;
        }
        ++decoded;
      }
      // Validity is checked on the decrypted image, so text terminators and null bits are read in
      // plain form.
      if (std::string why = Invalid(img.data(), ids); !why.empty()) {
        Lost(r, "skipped: " + why);
        continue;
      }
      // BLOBValues may set null bits in img, so the required check that follows sees the final
      // ones.
      auto values = BLOBValues(r, img.data(), dm);
      std::string emptied;
      for (size_t i = 0; i < fields_.size() && emptied.empty(); ++i)
        if (fields_[i].Required && IsFieldNull(img.data(), rec_, static_cast<int32_t>(i))) emptied = fields_[i].Name;
      if (!emptied.empty()) {
        Lost(r, "skipped: required BLOB field \"" + emptied + "\" has no value");
        continue;
      }
      // Every BeginOperation is matched by EndOperation, both after success and before an error is
      // rethrown.
      dm.BeginOperation();
      try {
        if (dm.HasBLOBFields()) {
          // The record count before the BLOB row is added is taken as that row's number when the
          // values are written.
          const int32_t phys = dm.RecordCount();
          dm.edbAddBLOBRecord();
          for (auto& [f, v] : values) dm.WriteBLOBValue(ConstByteSpan(v.data(), v.size()), f, phys);
        }
        dm.edbInsertRecord(img.data(), 0);
      } catch (...) {
        dm.EndOperation();
        throw;
      }
      dm.EndOperation();
      // A record is counted only after it was inserted.
      ++report_.kept;
    }
    // Records that all fail their checksum mean another password, not damage.
    if (tried > 0 && decoded == 0) Cannot("no record opens with the given password (a wrong table password?)");
  }

  std::string KeptName(const std::string& file, int attempt) const {
    // Attempt 0 gives "t.dat.damaged-S"; attempt 1 gives "t.dat.damaged-S-2".
    return file + ".damaged-" + o_.stamp + (attempt ? "-" + std::to_string(attempt + 1) : "");
  }
  // The first suffix under which none of the table's kept names exists.
  int FreeAttempt(const std::function<bool(const std::string&)>& exists) const {
    // One suffix serves all four files, so a set of kept files always shares it.
    for (int attempt = 0;; ++attempt) {
      bool taken = false;
      for (const char* ext : kExtensions) taken = taken || exists(KeptName(File(ext), attempt));
      if (!taken) return attempt;
    }
  }

  TEdbRepairReport RepairInto(const std::string& folder) {
    std::error_code ec;
    // A failure to create the folder is ignored here; it surfaces when the folder store is used.
    fs::create_directories(folder, ec);
    TDiskPlainFileSystem out(folder);
    TPlainTableStore store(out);
    for (const char* ext : kExtensions)
      if (store.FileExists(File(ext))) throw EEdbRepairError((fs::path(folder) / File(ext)).string() + " exists already");
    Build(store, table_);
    return report_;
  }

  // Writing into a container whose own structures (directory, page maps,
  // free space) are damaged could damage more; pages of files that cannot
  // be read, and leaked pages, do not stand in the way.
  void RequireSoundContainer() {
    // A store that is not a container has no container structures to check.
    auto* cfs = dynamic_cast<TCFSPlainFileSystem*>(&store_);
    if (!cfs) return;
    for (const std::string& p : CheckContainer(cfs->Container()).problems) {
      // Only problems starting "entry " that name a page that fails its checksum or cannot be
      // read, and problems marked "(leaked)", are tolerated; any other stops the repair.
      const bool unreadableFilePage = p.rfind("entry ", 0) == 0 && p.find(": page ") != std::string::npos &&
                                      (p.find("checksum mismatch") != std::string::npos ||
                                       p.find("cannot be read") != std::string::npos);
      if (!unreadableFilePage && p.find("(leaked)") == std::string::npos)
        Cannot("the container itself is damaged (" + p + "); salvage it first (gltool edb salvage), then repair the "
               "table in the new container");
    }
  }

  // Builds under a work name in the container, then renames, in one batch.
  TEdbRepairReport RepairInContainer() {
    RequireSoundContainer();
    // Work files left by an earlier run under this name are deleted first so Build starts empty.
    const std::string work = table_ + ".repair";
    // The batch exists before the first deletion, so the deletions, the build, the renames and the
    // deletes all fall inside it until Commit.
    journal::TBatch batch;
    for (const char* ext : kExtensions)
      if (plain_.FileExists(work + ext) && !plain_.DeleteFile(work + ext))
        Cannot("the work file " + work + ext + " cannot be removed");
    Build(plain_, work);
    // The suffix is chosen after Build, so the new work files cannot affect it.
    const int attempt = FreeAttempt([&](const std::string& n) { return plain_.FileExists(n); });
    std::vector<std::string> kept;
    for (const char* ext : kExtensions) {
      if (!plain_.FileExists(File(ext))) continue;
      if (o_.keepDamaged) {
        if (!plain_.RenameFile(File(ext), KeptName(File(ext), attempt))) Cannot(File(ext) + " cannot be renamed");
        kept.push_back(KeptName(File(ext), attempt));
      } else if (!plain_.DeleteFile(File(ext))) {
        Cannot(File(ext) + " cannot be deleted");
      }
    }
    // Only work files that exist are renamed; a table without BLOB fields may have no .bif or
    // .bdf.
    for (const char* ext : kExtensions)
      if (plain_.FileExists(work + ext) && !plain_.RenameFile(work + ext, File(ext)))
        Cannot(work + ext + " cannot be renamed to " + File(ext));
    try {
      batch.Commit();
    } catch (const std::exception& e) {
      Cannot(std::string("the container was left as it was: ") + e.what());
    }
    // Kept names are reported only once the batch has committed.
    report_.keptFiles = kept;
    return report_;
  }

  // Builds in a work folder, keeps copies, then writes the new bytes over
  // the table's files in one batch of the table's journal.
  TEdbRepairReport RepairInFolder() {
    // Run calls this only when the store's mode is Disk, which is what this downcast relies on.
    const std::string dir = static_cast<TDiskPlainFileSystem&>(store_).Directory();
    // The work folder name is the store directory string with "." + table + ".repair" appended.
    const std::string work = dir + "." + table_ + ".repair";
    journal::RemoveWorkFolder(work);
    std::error_code ec;
    fs::create_directory(work, ec);
    if (ec) Cannot(work + ": the work folder cannot be made: " + ec.message());
    try {
      {
        TDiskPlainFileSystem workStore(work);
        TPlainTableStore store(workStore);
        Build(store, table_);
        std::vector<std::pair<std::string, TRawFile>> built;
        for (const char* ext : kExtensions) {
          // The built files are read back whole into memory; a gap in them refuses the repair
          // before the table's files are touched.
          TRawFile f = ReadRaw(store, File(ext));
          if (f.exists && !f.Complete()) Cannot(work + "/" + File(ext) + ": cannot be read back");
          if (f.exists) built.emplace_back(File(ext), std::move(f));
        }
        if (o_.keepDamaged) KeepCopies(dir);
        Overwrite(built);
      }
    } catch (...) {
      // On any failure the kept copies made so far are removed, along with the work folder, and
      // the error is rethrown.
      for (const std::string& f : report_.keptFiles) Fs().Unlink(f);
      report_.keptFiles.clear();
      journal::RemoveWorkFolder(work);
      throw;
    }
    journal::RemoveWorkFolder(work);
    return report_;
  }

  void KeepCopies(const std::string& dir) {
    // The suffix is taken from names in the folder itself, by stat, not through the table store.
    const int attempt = FreeAttempt([&](const std::string& n) {
      journal::TFileStat st;
      return Fs().Stat(dir + n, &st) == 0;
    });
    for (const char* ext : kExtensions) {
      const std::string from = dir + File(ext), to = dir + KeptName(File(ext), attempt);
      journal::TFileStat st;
      if (Fs().Stat(from, &st) != 0) continue;
      // A copy's name is recorded before it is written, so a failed write is still removed by
      // RepairInFolder's cleanup.
      report_.keptFiles.push_back(to);
      // Copies are taken from a fresh read through the store, so unreadable ranges are kept as
      // zero bytes.
      if (int err = journal::WriteNewFile(to, ReadRaw(plain_, File(ext)).bytes); err < 0)
        Cannot(to + ": cannot be written: " + journal::ErrorText(err));
    }
    // The directory is synced so the new copies' entries persist before the table is overwritten;
    // an empty directory means ".".
    if (int err = Fs().SyncDir(dir.empty() ? "." : dir); err < 0) Cannot(dir + ": cannot be synced: " + journal::ErrorText(err));
  }

  void Overwrite(const std::vector<std::pair<std::string, TRawFile>>& built) {
    try {
      journal::TBatch batch;
      {
        std::vector<std::unique_ptr<TTableFile>> open;
        for (const auto& [name, file] : built) {
          // A file missing from the old table is created; an existing one is opened without
          // creation.
          open.push_back(plain_.OpenFile(name, !plain_.FileExists(name), false, false));
          TTableFile& f = *open.back();
          // The size is set first, so a shorter new file drops the old tail.
          f.SetSize(static_cast<int64_t>(file.bytes.size()));
          if (!file.bytes.empty()) f.WriteBuffer(0, file.bytes.data(), file.bytes.size());
          f.Flush();
        }
      }
      // The files are closed when the inner scope ends, before the batch commits.
      batch.Commit();
    } catch (const std::exception& e) {
      Cannot(std::string("the table was left as it was: ") + e.what());
    }
  }

  TAbstractPlainFileSystem& store_;
  TPlainTableStore plain_;
  std::string table_;
  TEdbRepairOptions o_;
  TEdbRepairReport report_;

  // Kept from reading for the record and BLOB steps; the index and BLOB header files are not kept.
  TRawFile data_, bdf_;
  TTableHeader header_;
  TTableLayout layout_ = TTableLayout::B;
  std::vector<TFieldHeader> fields_;
  std::vector<int32_t> blobOrdinals_;
  int32_t blobFields_ = 0;
  TRecordLayout rec_;
  int32_t records_ = 0;
  std::vector<TIndexHeader> indexes_;
  std::optional<TBLOBImage> blobs_;
  bool blobsPartial_ = false;  // read from the start of a damaged header file
  std::string blobProblem_;
  int32_t blockSize_ = 512;
  // -1 marks a free block. Only blocks of values that decoded are claimed.
  std::vector<int32_t> owner_;  // per block of the BLOB data file: the record whose value holds it
};

}  // namespace

TEdbRepairReport edbRepairTable(TAbstractPlainFileSystem& store, const std::string& table,
                                const TEdbRepairOptions& options) {
  // Each call uses its own repairer, so no state carries over between tables.
  return TRepairer(store, table, options).Run();
}

}  // namespace gl::edb
