// TEdbDataManager: BLOB values — the BLOB header file, block allocation, and
// reading, writing and deleting values through the write log.
//
// Readings and hardening:
//  - The BLOB header file of a table without records holds the 4-byte length
//    and the level-1 compressed 24-byte header (a plain image could not be
//    read back by the loading rule); cutting the BLOB data file to 0 also sets
//    the count of blocks in use to 0.
//  - Clearing a BLOB header also clears its BLOBCRC.
//  - Outside bytes are checked: a header image that does not decompress or
//    whose counts do not fit fails the open with the corrupted-BLOB-headers
//    status; free parts that lie outside the BLOB data file are dropped at
//    load (handing them out would overwrite blocks in use); a value whose
//    parts lie outside the data file, or whose sizes do not fit its parts,
//    raises an error naming the table, record and field when it is read.
#include <algorithm>
#include <cstring>

#include "dataset/errors.h"
#include "edb/crypto/crc32_hash.h"
#include "edb/tables/blob_codec.h"
#include "edb/tables/data_manager.h"

namespace gl::edb {
namespace {

// Every failure in this file raises EDatabaseError with the message; being [[noreturn]], it can
// end a path that must not fall through, such as the catch in DecodeBLOBHeaderFile.
[[noreturn]] void Fail(const std::string& message) { throw EDatabaseError(message); }

// Largest BLOB block size LoadBLOBHeaders accepts: 16 << 20 = 16,777,216 bytes; a larger one fails
// the open.
constexpr int32_t kMaxBlockSize = 16 << 20;

// Upper bound of what a zlib stream of `n` bytes can inflate to (deflate
// reaches at most about 1032:1).
uint64_t InflateBound(uint64_t n) { return n * 1040 + 1024; }

// Upper bound of a value's true size given its stored size: equal when
// stored plain; zlib's ratio at level 1; at levels 2 and 3 every chunk of at
// most 1,638,400 input bytes takes at least its 8-byte chunk header.
uint64_t DecodedBound(uint8_t level, uint64_t stored) {
  // Worked bounds: 100 stored bytes allow 100 at level 0 and 100 * 1040 + 1024 = 105,024 at level
  // 1; 20 stored bytes at level 2 or 3 allow (20 / 8 + 1) * 1,638,400 = 4,915,200.
  if (level == 0) return stored;
  if (level == 1) return InflateBound(stored);
  return (stored / 8 + 1) * 1638400;
}

}  // namespace

// Gives -1 both for a field number outside the table and for a field that is not a BLOB field, so
// callers need one test only.
int32_t TEdbDataManager::BLOBOrdinal(int32_t fieldNo) const {
  if (fieldNo < 0 || fieldNo >= static_cast<int32_t>(blobOrdinals_.size())) return -1;
  return blobOrdinals_[static_cast<size_t>(fieldNo)];
}

// Unchecked: recNo must lie within blobMap_ and ordinal below the BLOB field count. The headers of
// record r begin at blobMap_[r], one per BLOB field.
const TBLOBHeader& TEdbDataManager::BLOBHeaderAt(int32_t recNo, int32_t ordinal) const {
  return blobHeaders_[static_cast<size_t>(blobMap_[recNo] + ordinal)];
}

// Validates field and record before handing out a reference into blobHeaders_; op names the caller
// in the message. The reference becomes invalid whenever blobHeaders_ is resized or replaced
// (edbAddBLOBRecord, SaveBLOBHeaders), so callers fetch it again after those.
TBLOBHeader& TEdbDataManager::HeaderFor(int32_t fieldNo, int32_t recNo, const char* op) {
  const int32_t ord = BLOBOrdinal(fieldNo);
  if (ord < 0) Fail(std::string("Error in TEdbDataManager.") + op + " - 0 pointer to pFieldHeader, fieldNum = ." + std::to_string(fieldNo));
  if (recNo < 0 || recNo >= blobMap_.Count())
    Fail(std::string("Error in TEdbDataManager.") + op + " - invalid record number " + std::to_string(recNo) +
         " in table \"" + tableName_ + "\"");
  return blobHeaders_[static_cast<size_t>(blobMap_[recNo] + ord)];
}

// Versions below 1.249 hold the image plain; versions from 1.249 below 2.2 are refused; later ones
// hold a 4-byte plain length, then the level-1 compressed image.
TBLOBImage TEdbDataManager::DecodeBLOBHeaderFile(std::vector<uint8_t> file, double version,
                                                 const std::string& tableName) {
  const std::string corrupt = "Table is corrupted - blob headers cannot be decompressed. TableName = " + tableName;
  std::vector<uint8_t> image;
  if (version < 1.249) {
    image = std::move(file);
  } else {
    if (version < 2.2)
      Fail("Error in TEdbDataManager.LoadBLOBHeaders - the BLOB files of table \"" + tableName + "\" (version " +
           edbFormatVersion(version) + ") are in a format that is not supported; please ask the maker of "
           "this table format to convert the table.");
    if (file.size() < 4) Fail(corrupt);
    // The length is bounded before decompressing, so a damaged length cannot demand a huge buffer:
    // a 100-byte file allows at most 96 * 1040 + 1024 = 100,864 bytes.
    const int32_t length = GetI32(file, 0);
    if (length < static_cast<int32_t>(kBLOBFileHeaderSize) ||
        static_cast<uint64_t>(length) > InflateBound(file.size() - 4))
      Fail(corrupt);
    if (!edbTableDecompress(ConstByteSpan(file).subspan(4), TCompressionLevel::clFastest, static_cast<size_t>(length),
                            image) ||
        image.size() != static_cast<size_t>(length))
      Fail(corrupt);
  }
  // Any decoding error is raised again as a corruption message naming the table.
  try {
    return DecodeBLOBImage(image);
  } catch (const std::exception& e) {
    Fail("Table is corrupted - " + std::string(e.what()) + ". TableName = " + tableName);
  }
}

// Loading numbers record r's headers from r * blobFieldCount_, the order SaveBLOBHeaders writes
// them in. Blocks in use come from the data file size, rounded down: a 5,000-byte file of 512-byte
// blocks gives 9.
void TEdbDataManager::LoadBLOBHeaders() {
  const int64_t size = blobHeaderFile_->Size();
  std::vector<uint8_t> file(static_cast<size_t>(std::max<int64_t>(0, size)));
  blobHeaderFile_->ReadBuffer(0, file.data(), file.size());
  TBLOBImage decoded = DecodeBLOBHeaderFile(std::move(file), header_.Version, tableName_);
  if (decoded.fileHeader.BLOBFieldCount != blobFieldCount_)
    Fail("Table is corrupted - the BLOB header file names " + std::to_string(decoded.fileHeader.BLOBFieldCount) +
         " BLOB fields, the table has " + std::to_string(blobFieldCount_) + ". TableName = " + tableName_);
  if (decoded.fileHeader.BlockSize > kMaxBlockSize)
    Fail("Table is corrupted - BLOB block size " + std::to_string(decoded.fileHeader.BlockSize) +
         ". TableName = " + tableName_);
  blobFileHeader_ = decoded.fileHeader;
  blobHeaders_ = std::move(decoded.headers);
  blobMap_.SetCount(blobFileHeader_.RecordCount);
  for (int32_t r = 0; r < blobFileHeader_.RecordCount; ++r) blobMap_[r] = r * blobFieldCount_;
  const int64_t blocks = blobDataFile_->Size() / blobFileHeader_.BlockSize;
  if (blocks > INT32_MAX) Fail("Table is corrupted - BLOB data file too large. TableName = " + tableName_);
  blocksInUse_ = static_cast<int32_t>(blocks);
  freeList_.clear();
  // A free part is kept only if it lies wholly inside those blocks; FreePartsCount is then
  // recounted from the kept parts.
  for (const TBLOBPart& p : decoded.freeList)
    if (p.FirstBlock >= 0 && p.BlockCount > 0 && int64_t{p.FirstBlock} + p.BlockCount <= blocksInUse_)
      freeList_.push_back(p);
  blobFileHeader_.FreePartsCount = static_cast<int32_t>(freeList_.size());
  blobDirty_ = false;
}

// force writes even for a read-only table or one without BLOB fields. The write log is flushed
// first, so the values reach the data file before the headers that describe them.
void TEdbDataManager::SaveBLOBHeaders(bool force) {
  std::lock_guard lock(mutex_);
  if (!force && (ReadOnly() || blobFieldCount_ == 0)) return;
  if (!blobHeaderFile_) return;
  if (log_ && log_->Count() > 0) log_->Flush();
  blobFileHeader_.BLOBFieldCount = blobFieldCount_;
  blobFileHeader_.RecordCount = blobMap_.Count();
  std::vector<uint8_t> image;
  // Compaction: headers left unreachable by edbDeleteBLOBRecord are dropped here, and blobMap_
  // becomes r * blobFieldCount_ again.
  if (blobMap_.Count() > 0) {
    // Walk the records through blobMap; keep only reachable headers, in
    // record order, which is also how the next load numbers them.
    std::vector<TBLOBHeader> ordered;
    ordered.reserve(static_cast<size_t>(blobMap_.Count()) * static_cast<size_t>(blobFieldCount_));
    for (int32_t r = 0; r < blobMap_.Count(); ++r)
      for (int32_t k = 0; k < blobFieldCount_; ++k) {
        TBLOBHeader& h = blobHeaders_[static_cast<size_t>(blobMap_[r] + k)];
        // A header without stored bytes is written fully cleared, BLOBCRC included.
        if (h.StoredSize <= 0) h.Clear();
        // Moving out of h is harmless: blobHeaders_ is replaced by ordered right after the loop.
        ordered.push_back(std::move(h));
      }
    blobHeaders_ = std::move(ordered);
    for (int32_t r = 0; r < blobMap_.Count(); ++r) blobMap_[r] = r * blobFieldCount_;
    std::vector<const TBLOBHeader*> ptrs;
    ptrs.reserve(blobHeaders_.size());
    for (const auto& h : blobHeaders_) ptrs.push_back(&h);
    blobFileHeader_.FreePartsCount = static_cast<int32_t>(freeList_.size());
    image = EncodeBLOBImage(blobFileHeader_, ptrs, freeList_);
  } else {
    // With no records, both files are cut to zero and the image holds only the file header.
    blobHeaders_.clear();
    freeList_.clear();
    blobFileHeader_.FreePartsCount = 0;
    blobHeaderFile_->SetSize(0);
    blobDataFile_->SetSize(0);
    blocksInUse_ = 0;
    image = EncodeBLOBImage(blobFileHeader_, {}, freeList_);
  }
  std::vector<uint8_t> packed;
  if (!edbTableCompress(image, TCompressionLevel::clFastest, packed))
    Fail("Error in TEdbDataManager.SaveBLOBHeaders - compressing error, table \"" + tableName_ + "\"");
  // The file is the 4-byte length of the plain image, then the level-1 compressed bytes. It is
  // resized to that exact length, so no old tail remains after a shorter write.
  std::vector<uint8_t> out(4 + packed.size());
  PutI32(out, 0, static_cast<int32_t>(image.size()));
  std::memcpy(out.data() + 4, packed.data(), packed.size());
  blobHeaderFile_->SetSize(static_cast<int64_t>(out.size()));
  blobHeaderFile_->WriteBuffer(0, out.data(), out.size());
  blobDirty_ = false;
}

// Free parts are taken from the back of the list. A part larger than the need is split: its front
// goes to h and the rest stays free. Any remainder is appended at the end of the data file.
// Example: need 5 with back parts (100,3), then (40,10) gives (100,3) and (40,2), leaving (42,8)
// free.
void TEdbDataManager::AllocateBlocks(TBLOBHeader& h, int32_t need) {
  while (need > 0 && !freeList_.empty()) {
    TBLOBPart& p = freeList_.back();
    if (p.BlockCount > need) {
      h.Parts.push_back({p.FirstBlock, need});
      p.FirstBlock += need;
      p.BlockCount -= need;
      need = 0;
      break;
    }
    h.Parts.push_back(p);
    need -= p.BlockCount;
    freeList_.pop_back();
  }
  if (need > 0) {
    // Written as a subtraction so the check cannot itself overflow int32.
    if (blocksInUse_ > INT32_MAX - need)
      Fail("Error in TEdbDataManager.edbWriteBLOBValue - the BLOB data file of table \"" + tableName_ + "\" is full");
    h.Parts.push_back({blocksInUse_, need});
    blocksInUse_ += need;
  }
  blobFileHeader_.FreePartsCount = static_cast<int32_t>(freeList_.size());
  h.PartCount = static_cast<int32_t>(h.Parts.size());
}

void TEdbDataManager::WriteBLOBValue(ConstByteSpan stream, int32_t fieldNo, int32_t recNo) {
  std::lock_guard lock(mutex_);
  CheckUsable();
  if (!opened_) Fail("Error in TEdbDataManager.WriteBLOBValue - table \"" + tableName_ + "\" is not opened.");
  if (ReadOnly()) Fail("Error in TEdbDataManager.WriteBLOBValue - table \"" + tableName_ + "\" is read only.");
  // The header is looked up before the empty test, so an invalid field or record raises even when
  // the value is empty.
  TBLOBHeader& h = HeaderFor(fieldNo, recNo, "WriteBLOBValue");
  if (stream.empty()) {
    DeleteBLOBValue(fieldNo, recNo);
    return;
  }
  ConstByteSpan value = stream;
  // A stream starting with bytes 1,0,0,1 and holding 'B','M' at offsets 8 and 9 loses its first 8
  // bytes, so what is stored starts at that 'B'.
  if (value.size() >= 10 && value[0] == 1 && value[1] == 0 && value[2] == 0 && value[3] == 1 && value[8] == 'B' &&
      value[9] == 'M')
    value = value.subspan(8);
  if (value.size() > static_cast<size_t>(INT32_MAX) / 2)
    Fail("Error in TEdbDataManager.edbWriteBLOBValue - value too large for table \"" + tableName_ + "\"");
  // The CRC is the first 12 characters of the digest text of the value before compression and
  // enciphering; DecodeBLOBValue checks it after undoing both.
  std::string crc = TCrc32Hash::DigestText(value);
  if (crc.size() > 12) crc.resize(12);
  const int32_t trueSize = static_cast<int32_t>(value.size());
  const auto level = static_cast<TCompressionLevel>(header_.BLOBCompression);
  std::vector<uint8_t> buffer;
  if (header_.BLOBCompression != 0) {
    if (!edbTableCompress(value, level, buffer))
      Fail("Error in TEdbDataManager.edbWriteBLOBValue - edbCompress compressing error! mode = " +
           std::to_string(header_.BLOBCompression) + ", tSize = " + std::to_string(trueSize) +
           ", hSize = " + std::to_string(buffer.size()));
  } else {
    buffer.assign(value.begin(), value.end());
  }
  if (header_.Encrypted) {
    if (password_.empty() || !key_) Fail("Error in TEdbDataManager.edbWriteBLOBValue - no password specified.");
    TRijndaelCipher(*key_).EncodeBuffer(buffer.data(), buffer.data(), buffer.size());
  }
  // The stored bytes are padded with zeros to whole blocks: 1,300 stored bytes in 512-byte blocks
  // take 3 blocks, a 1,536-byte buffer.
  const int32_t stored = static_cast<int32_t>(buffer.size());
  const int32_t bs = blobFileHeader_.BlockSize;
  const int32_t blocks = static_cast<int32_t>((static_cast<int64_t>(stored) + bs - 1) / bs);
  buffer.resize(static_cast<size_t>(blocks) * static_cast<size_t>(bs), 0);
  // The previous parts are dropped without returning them to the free list.
  h.Parts.clear();
  AllocateBlocks(h, blocks);
  h.StoredSize = stored;
  h.TrueSize = trueSize;
  h.BLOBCRC = crc;
  // The padded value is held in the write log with its parts; the data file gets it when the log
  // is flushed, possibly in CheckFlush.
  log_->AddBLOB(std::move(buffer), h.Parts);
  blobDirty_ = true;
  CheckFlush();
}

void TEdbDataManager::ReadBLOBValue(std::vector<uint8_t>* stream, int32_t fieldNo, int32_t recNo) {
  std::lock_guard lock(mutex_);
  if (!stream) Fail("Error in TEdbDataManager.edbReadBLOBValue - stream is not opened.");
  if (!opened_) Fail("Error in TEdbDataManager.ReadBLOBValue - table \"" + tableName_ + "\" is not opened.");
  // The first lookup validates before the stream is cleared, so a bad request leaves the caller's
  // stream as it was.
  HeaderFor(fieldNo, recNo, "ReadBLOBValue");
  stream->clear();
  if (HeaderFor(fieldNo, recNo, "ReadBLOBValue").PartCount == 0) return;
  // A read-only table has its log left unflushed here.
  if (log_->Count() > 0 && !ReadOnly()) {
    // The held records and values go to the files first, as one durable
    // change with the headers that describe them.
    CheckUsable();
    FlushLog();
  }
  const TBLOBHeader& h = HeaderFor(fieldNo, recNo, "ReadBLOBValue");  // saving renumbers the headers
  auto damaged = [&](const std::string& what) {
    Fail("Error in TEdbDataManager.edbReadBLOBValue - BLOB value of record " + std::to_string(recNo) + ", field \"" +
         fields_[static_cast<size_t>(fieldNo)].Name + "\" of table \"" + tableName_ + "\" is damaged: " + what);
  };
  if (h.StoredSize <= 0) return;
  const int64_t bs = blobFileHeader_.BlockSize;
  int64_t total = 0;
  // Parts and sizes are checked before any buffer is allocated or block read. An uncompressed
  // value must have equal sizes, e.g. 700 and 700.
  for (const TBLOBPart& p : h.Parts) {
    if (p.FirstBlock < 0 || p.BlockCount <= 0 || int64_t{p.FirstBlock} + p.BlockCount > blocksInUse_)
      damaged("part (" + std::to_string(p.FirstBlock) + ", " + std::to_string(p.BlockCount) +
              ") lies outside the BLOB data file");
    total += p.BlockCount * bs;
  }
  if (total < h.StoredSize) damaged("its parts hold fewer bytes than its stored size");
  if (h.TrueSize < 0 || (header_.BLOBCompression == 0 && h.TrueSize != h.StoredSize) ||
      static_cast<uint64_t>(h.TrueSize) > DecodedBound(header_.BLOBCompression, static_cast<uint64_t>(h.StoredSize)))
    damaged("sizes " + std::to_string(h.StoredSize) + " and " + std::to_string(h.TrueSize) + " do not match");
  std::vector<uint8_t> buf(static_cast<size_t>(total));
  size_t pos = 0;
  // Parts are read in their order and joined; the block padding is then cut to StoredSize.
  for (const TBLOBPart& p : h.Parts) {
    const size_t n = static_cast<size_t>(p.BlockCount * bs);
    blobDataFile_->ReadBuffer(p.FirstBlock * bs, buf.data() + pos, n);
    pos += n;
  }
  buf.resize(static_cast<size_t>(h.StoredSize));
  DecodeBLOBValue(std::move(buf), h, stream);
}

// Reverses WriteBLOBValue: deciphers, then decompresses into exactly TrueSize bytes, then compares
// the CRC.
void TEdbDataManager::DecodeBLOBValue(std::vector<uint8_t> buf, const TBLOBHeader& h, std::vector<uint8_t>* stream) const {
  std::lock_guard lock(mutex_);
  if (header_.Encrypted) {
    if (password_.empty() || !key_) Fail("Error in TEdbDataManager.edbReadBLOBValue - no password specified.");
    TRijndaelCipher(*key_).DecodeBuffer(buf.data(), buf.data(), buf.size());
  }
  if (header_.BLOBCompression != 0) {
    std::vector<uint8_t> out;
    // Level-1 values of tables below 2.2 are refused as a decompressing error.
    const bool unreadable = header_.Version < 2.2 && header_.BLOBCompression == 1;
    if (unreadable || h.TrueSize <= 0 ||
        static_cast<uint64_t>(h.TrueSize) > DecodedBound(header_.BLOBCompression, buf.size()) ||
        !edbTableDecompress(buf, static_cast<TCompressionLevel>(header_.BLOBCompression), static_cast<size_t>(h.TrueSize), out) ||
        out.size() != static_cast<size_t>(h.TrueSize))
      Fail("Error in TEdbDataManager.edbReadBLOBValue - decompressing error, mode=" +
           std::to_string(header_.BLOBCompression) + ".");
    *stream = std::move(out);
  } else {
    *stream = std::move(buf);
  }
  std::string crc = TCrc32Hash::DigestText(*stream);
  if (crc.size() > 12) crc.resize(12);
  // The comparison runs over the computed digest text, at most 12 characters; a shorter stored CRC
  // fails.
  for (size_t i = 0; i < crc.size(); ++i)
    if (i >= h.BLOBCRC.size() || h.BLOBCRC[i] != crc[i]) Fail("Error in TEdbDataManager.edbReadBLOBValue - crc error");
}

// A value's parts go to the end of the free list, which AllocateBlocks reads first, so they are
// the first blocks reused. There is no read-only check and no write-log entry; only the header
// changes.
void TEdbDataManager::DeleteBLOBValue(int32_t fieldNo, int32_t recNo) {
  std::lock_guard lock(mutex_);
  TBLOBHeader& h = HeaderFor(fieldNo, recNo, "DeleteBLOBValue");
  if (h.Parts.empty() && h.PartCount == 0) return;
  freeList_.insert(freeList_.end(), h.Parts.begin(), h.Parts.end());
  blobFileHeader_.FreePartsCount = static_cast<int32_t>(freeList_.size());
  h.Clear();
  blobDirty_ = true;
}

// The new record's headers are empty slots appended to blobHeaders_. The resize can invalidate
// references taken from HeaderFor.
void TEdbDataManager::edbAddBLOBRecord() {
  std::lock_guard lock(mutex_);
  if (blobMap_.Count() != blobFileHeader_.RecordCount)
    Fail("TEdbDataManager.edbAddBLOBRecord - blobMap.ItemCount <> blobFileHeader.RecordCount");
  blobMap_.Append(static_cast<int32_t>(blobHeaders_.size()));
  blobHeaders_.resize(blobHeaders_.size() + static_cast<size_t>(blobFieldCount_));
  ++blobFileHeader_.RecordCount;
  blobDirty_ = true;
}

// Frees every stored value of the record, then moves the last record's map entry into recNo's
// slot. Example: with 4 records, deleting record 1 makes blobMap_[1] = blobMap_[3] and leaves 3
// records. The deleted record's headers stay in blobHeaders_, unreachable until SaveBLOBHeaders
// compacts them.
void TEdbDataManager::edbDeleteBLOBRecord(int32_t recNo) {
  std::lock_guard lock(mutex_);
  if (recNo < 0 || recNo >= blobMap_.Count())
    Fail("TEdbDataManager.edbDeleteBLOBRecord - invalid record number " + std::to_string(recNo) + " in table \"" +
         tableName_ + "\"");
  for (int32_t f = 0; f < static_cast<int32_t>(fields_.size()); ++f) {
    const int32_t ord = blobOrdinals_[static_cast<size_t>(f)];
    if (ord >= 0 && blobHeaders_[static_cast<size_t>(blobMap_[recNo] + ord)].StoredSize > 0) DeleteBLOBValue(f, recNo);
  }
  const int32_t last = blobMap_.Count() - 1;
  blobMap_[recNo] = blobMap_[last];
  blobMap_.SetCount(last);
  --blobFileHeader_.RecordCount;
  blobDirty_ = true;
}

// Deletes BLOB records from the end, or appends empty ones, until blobMap_ matches
// header_.RecordCount.
void TEdbDataManager::SyncBLOBRecordCount() {
  while (blobMap_.Count() > header_.RecordCount) edbDeleteBLOBRecord(blobMap_.Count() - 1);
  while (blobMap_.Count() < header_.RecordCount) edbAddBLOBRecord();
}

}  // namespace gl::edb
