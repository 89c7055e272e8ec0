/*
 * Maps container page numbers onto a TCFSHugeFile, encodes and decodes the container header, and
 * reads and writes pages with a checksum and optional Rijndael encryption. The key is the
 * container key unless a call passes its own. Data written to a page already inside the file is
 * held in the TPageCache as a plain dirty image. WriteBack later encrypts it, checksums it and
 * writes it through. A read is served from an image when key and length match; otherwise a dirty
 * image is written back first, so the file read sees its bytes. When Journal() returns a journal,
 * it rolls back interrupted changes at open and calls WriteOut at each commit. A change of its
 * epoch drops the cache and reloads the header.
 */
#include "edb/container/page_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "dataset/coding.h"
#include "edb/core/cfs_error.h"
#include "edb/crypto/checksums.h"
#include "edb/crypto/rijndael_cipher.h"
#include "journal/batch.h"
#include "journal/journal.h"

namespace gl::edb {
namespace {

// Decode rejects any header whose first 8 bytes differ from these.
constexpr char kSignature[8] = {'A', 'A', 'S', 'F', 'S', 'S', 'G', 'N'};

// Error messages show the file name without its directories; a path without '/' is returned whole.
std::string BaseName(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// The checksum is computed last, over bytes 12 to the end, and is then stored at byte 8 and in the
// member. Any field change therefore needs a fresh Encode.
std::array<uint8_t, TContainerHeader::kSize> TContainerHeader::Encode() {
  std::array<uint8_t, kSize> b{};
  std::memcpy(b.data(), kSignature, 8);
  PutU32(b, 12, versionBits);
  PutI32(b, 16, pageSize);
  PutI32(b, 20, extentPageCount);
  PutI32(b, 24, firstExtentPage);
  PutI32(b, 28, gamPageCount);
  PutI32(b, 32, pfsPageCount);
  PutI32(b, 36, dirPageCount);
  PutI32(b, 40, firstDirPage);
  PutI32(b, 44, dirEntryCount);
  PutI32(b, 48, pageCount);
  std::memcpy(b.data() + 52, passwordRecord.data(), kPasswordRecordSize);
  b[224] = encryptionType;
  std::memcpy(b.data() + 225, reserved.data(), reserved.size());
  checksum = Xor32Checksum(ConstByteSpan(b).subspan(12));
  PutU32(b, 8, checksum);
  return b;
}

// Values are decoded into a local copy, so *out is unchanged when the signature or checksum fails.
bool TContainerHeader::Decode(const uint8_t* bytes, TContainerHeader* out) {
  ConstByteSpan b(bytes, kSize);
  if (std::memcmp(bytes, kSignature, 8) != 0) return false;
  if (Xor32Checksum(b.subspan(12)) != GetU32(b, 8)) return false;
  TContainerHeader h;
  h.checksum = GetU32(b, 8);
  h.versionBits = GetU32(b, 12);
  h.pageSize = GetI32(b, 16);
  h.extentPageCount = GetI32(b, 20);
  h.firstExtentPage = GetI32(b, 24);
  h.gamPageCount = GetI32(b, 28);
  h.pfsPageCount = GetI32(b, 32);
  h.dirPageCount = GetI32(b, 36);
  h.firstDirPage = GetI32(b, 40);
  h.dirEntryCount = GetI32(b, 44);
  h.pageCount = GetI32(b, 48);
  std::memcpy(h.passwordRecord.data(), bytes + 52, kPasswordRecordSize);
  h.encryptionType = bytes[224];
  std::memcpy(h.reserved.data(), bytes + 225, h.reserved.size());
  *out = h;
  return true;
}

// Bytes after the checksum kind stay zero in the encoded header.
std::array<uint8_t, TPageHeader::kSize> TPageHeader::Encode() const {
  std::array<uint8_t, kSize> b{};
  PutI32(b, 0, nextPage);
  PutU32(b, 4, checksum);
  b[8] = kind;
  b[9] = encryptionType;
  b[10] = checksumKind;
  return b;
}

TPageHeader TPageHeader::Decode(const uint8_t* bytes) {
  ConstByteSpan b(bytes, kSize);
  TPageHeader h;
  h.nextPage = GetI32(b, 0);
  h.checksum = GetU32(b, 4);
  h.kind = bytes[8];
  h.encryptionType = bytes[9];
  h.checksumKind = bytes[10];
  return h;
}

// Kind 0 is XOR-32 and every other kind is CRC-16, widened; ReadPage verifies only kinds 0 and 1.
uint32_t PageChecksum(uint8_t kind, const uint8_t* data, int32_t length) {
  ConstByteSpan span(data, static_cast<size_t>(length));
  return kind == 0 ? Xor32Checksum(span) : static_cast<uint32_t>(Crc16(span));
}

TPageFileManager::TPageFileManager(const std::string& fileName, uint32_t openMode, const std::string& password,
                                   const std::string& question, const std::string& answer, bool inMemory,
                                   int32_t pageSize, int32_t extentPageCount, int64_t partSize,
                                   const TPageFileOptions& options)
    : fileName_(fileName), inMemory_(inMemory) {
  if (pageSize < kMinPageSize)
    throw ECFSError("TPageFileManager.Create - page size should be >= " + std::to_string(kMinPageSize) + "bytes .");
  if (extentPageCount < 1) throw ECFSError("TPageFileManager.Create - extent page count should be >= 1 Page.");
  // Create is one exact mode value; any other mode is read-only when neither of its two low bits
  // is set.
  bool create = openMode == kOpenModeCreate;
  readOnly_ = !create && (openMode & 3) == 0;
  exclusive_ = create || (openMode & kOpenModeExclusive) != 0;
  // An interrupted change is rolled back before anything reads the files
  // (the journal holds the bytes as stored, so no password is needed); a
  // read-only open does so only when it can write, and refuses otherwise.
  if (!inMemory || !options.partLoader) {
    try {
      journal::RecoverJournal(journal::JournalPathFor(fileName));
    } catch (const journal::EJournalError& e) {
      throw ECFSError(e.what());
    }
  }
  if (create) {
    file_ = std::make_unique<TCFSHugeFile>(fileName, partSize, inMemory, exclusive_, readOnly_);
    file_->SetMemoryBudget(options.budget);
    file_->SetPartLoader(options.partLoader);
    file_->InternalOpen(true);
    header_ = TContainerHeader{};
    header_.pageSize = pageSize;
    header_.extentPageCount = extentPageCount;
    // An empty password leaves encryption type 0 and no password record.
    if (!password.empty()) {
      header_.encryptionType = 1;
      BuildPasswordRecord(header_.passwordRecord, password, question, answer);
    }
    SaveHeader();
  } else {
    if (!(inMemory && options.partLoader)) {
      struct stat st {};
      if (::stat(fileName.c_str(), &st) != 0) throw ECFSError("File '" + fileName + "' not found");
    }
    file_ = std::make_unique<TCFSHugeFile>(fileName, kAutomaticPartSize, inMemory, exclusive_, readOnly_);
    file_->SetMemoryBudget(options.budget);
    file_->SetPartLoader(options.partLoader);
    if (!file_->InternalOpen(false)) throw ECFSError("File " + BaseName(fileName) + " has corrupted header.");
    if (!LoadHeader()) throw ECFSError("TContainerFileSystem.LoadHeader - Invalid CFS file, header is corrupted.");
    const auto& h = header_;
    auto bad = [&](const std::string& what) {
      throw ECFSError("File " + BaseName(fileName) + ": container header is corrupted: " + what);
    };
    if (h.pageSize < kMinPageSize || h.pageSize > kMaxPageSize)
      bad("page size " + std::to_string(h.pageSize) + " outside 544 .. " + std::to_string(kMaxPageSize));
    // The extent page count may not exceed the bits of one page data area, so ComputeGeometry gets
    // at least one extent per PFS page and never takes a modulo by zero.
    if (h.extentPageCount < 1 || static_cast<int64_t>(h.extentPageCount) > 8LL * (h.pageSize - kPageHeaderSize))
      bad("extent page count " + std::to_string(h.extentPageCount));
    if (h.firstExtentPage != 1) bad("first extent page " + std::to_string(h.firstExtentPage) + " is not 1");
    if (h.pageCount < 1) bad("page count " + std::to_string(h.pageCount));
    if (h.gamPageCount < 0 || h.pfsPageCount < 0 || h.dirPageCount < 0 || h.dirEntryCount < 0)
      bad("negative map or directory count");
  }
  // A wrong password does not fail the open; the container key is cleared instead.
  if (header_.encryptionType != 0 && !CheckPassword(header_.passwordRecord, password, &containerKey_))
    containerKey_.clear();
  // The cache is sized only now, because DataSize depends on the page size from the header.
  cache_ = std::make_unique<TPageCache>(DataSize(), options.pageCacheBytes);
  // plain_ is a scratch buffer the size of one data area. WriteBack encrypts in it, so cached
  // images stay plain.
  plain_.resize(static_cast<size_t>(std::max(DataSize(), 0)));
  if (journal::TJournal* j = Journal()) {
    journalEpoch_ = j->Epoch();
    // Held pages reach the parts when a transaction commits.
    j->SetFlusher([this] { WriteOut(); }, this);
    // A new container's first state becomes a commit point of the journal.
    if (create) CommitPoint();
  }
}

TPageFileManager::~TPageFileManager() {
  journal::TJournal* j = Journal();
  try {
    if (file_) {
      if (j) {
        // A rollback since the last operation (a batch around this container
        // that failed) leaves what is held stale: it is dropped, never
        // written or committed.
        CatchUpWithJournal();
        // Inside a batch the journal outlives this object: what is held is
        // written back now and committed with the batch.
        if (journal::TBatch::Active()) WriteOut();
        else CommitPoint();
      } else if (!readOnly_) {
        // Without a journal, a writable container writes every held image and flushes the file; a
        // read-only one writes nothing.
        WriteBackAll();
        file_->Flush();
      }
    }
  } catch (const std::exception& e) {
    // What was held is lost: the batch it belongs to must not commit.
    journal::TBatch::Fail(e.what());
  } catch (...) {
    journal::TBatch::Fail("a container could not be written when it was closed");
  }
  // Also after a failure above: the journal (which a batch may keep) must
  // not call back into this object.
  if (j) j->ClearFlusher(this);
  try {
    if (file_) file_->Close();
  } catch (...) {
  }
  // The cached images, the container key, the scratch buffer and the key strings are all zeroed.
  if (cache_) cache_->Clear();
  std::fill(containerKey_.begin(), containerKey_.end(), '\0');
  std::fill(plain_.begin(), plain_.end(), uint8_t{0});
  for (TKeySlot& slot : keys_) std::fill(slot.keyString.begin(), slot.keyString.end(), '\0');
}

// Any read error or short read returns false, and header_ changes only when Decode succeeds.
bool TPageFileManager::LoadHeader() {
  uint8_t bytes[TContainerHeader::kSize];
  try {
    file_->Seek(0, 0);
    if (file_->Read(bytes, sizeof bytes) != static_cast<int64_t>(sizeof bytes)) return false;
  } catch (const std::exception&) {
    return false;
  }
  return TContainerHeader::Decode(bytes, &header_);
}

void TPageFileManager::SaveHeader() {
  if (readOnly_) return;
  // Page 0 holds the header, so any image held for it is dropped before the header is rewritten.
  if (cache_) cache_->Erase(0);
  auto bytes = header_.Encode();
  file_->Seek(0, 0);
  file_->WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

// A small ring of derived keys. A hit returns the key already derived; a miss overwrites the slot
// at nextKeySlot_ in turn, wiping the old key string first. The returned reference stays valid
// until that slot is reused, which happens after keys_.size() further misses.
const TRijndaelKey& TPageFileManager::DerivedKey(const std::string& key) {
  for (TKeySlot& slot : keys_)
    if (slot.key && slot.keyString == key) return *slot.key;
  TKeySlot& slot = keys_[nextKeySlot_];
  nextKeySlot_ = (nextKeySlot_ + 1) % keys_.size();
  slot.key.reset();
  std::fill(slot.keyString.begin(), slot.keyString.end(), '\0');
  slot.keyString = key;
  slot.key.emplace(key);
  return *slot.key;
}

// Encrypts in place. Type 0 does nothing; an unknown type throws (DecodeBuffer returns false for
// it), and a cipher exception turns into false.
bool TPageFileManager::EncodeBuffer(uint8_t* buffer, int32_t length, const std::string& key, uint8_t encryptionType) {
  if (encryptionType == 0) return true;
  if (encryptionType != 1) throw ECFSError("TPageFileManager.EncodeBuffer - Unknown encryption type");
  try {
    TRijndaelCipher(DerivedKey(key)).EncodeBuffer(buffer, buffer, static_cast<size_t>(length));
    return true;
  } catch (...) {
    return false;
  }
}

bool TPageFileManager::DecodeBuffer(uint8_t* buffer, int32_t length, const std::string& key, uint8_t encryptionType) {
  if (encryptionType == 0) return true;
  if (encryptionType != 1) return false;
  try {
    TRijndaelCipher(DerivedKey(key)).DecodeBuffer(buffer, buffer, static_cast<size_t>(length));
    return true;
  } catch (...) {
    return false;
  }
}

// length is clamped: a negative or too large length reads the whole data area, and 0 reads the
// header alone. raw leaves the data as stored, without decrypting it. keep stores a plain copy in
// the cache. Example: an image held with length 4064 does not serve a read of 100 bytes; a dirty
// image is then written back and the page is read from the file.
bool TPageFileManager::ReadPage(TPageRecord& page, int32_t pageNo, bool raw, const std::string* key, int32_t length,
                                bool keep) {
  lastError_ = kPageOk;
  const std::string& k = key ? *key : containerKey_;
  if (length < 0 || length > DataSize()) length = DataSize();
  if (TPageCache::Entry* e = cache_->Find(pageNo)) {
    // Served from the image when it answers the same read the file would:
    // the header alone, or the data under the same key and checksum length.
    // The checksum in the header of an image not yet written back is settled
    // when it is written; a header written alone keeps it (see WritePage).
    const bool serves = !raw && (length == 0 || (length == e->length && e->key == cache_->KeyNumber(k)));
    if (!serves && !WriteBack(*e)) return false;
    if (serves) {
      page.header = TPageHeader::Decode(e->header.data());
      if (length > 0) {
        if (!page.data) throw ECFSError("TPageFileManager.ReadPage - pData is nil.");
        std::memcpy(page.data, e->data.get(), static_cast<size_t>(length));
      }
      return true;
    }
  }
  TPageCache::THeaderBytes head;
  try {
    if (pageNo < 0) throw ECFSError("negative page number");
    file_->Seek(0, PageOffset(pageNo));
    if (file_->Read(head.data(), kPageHeaderSize) != kPageHeaderSize) {
      lastError_ = kHeaderReadShort;
      return false;
    }
  } catch (const std::exception&) {
    lastError_ = kHeaderReadShort;
    return false;
  }
  page.header = TPageHeader::Decode(head.data());
  if (length > 0) {
    if (!page.data) throw ECFSError("TPageFileManager.ReadPage - pData is nil.");
    try {
      if (file_->Read(page.data, length) != length) {
        lastError_ = kDataReadShort;
        return false;
      }
    } catch (const std::exception&) {
      lastError_ = kDataReadShort;
      return false;
    }
    // The checksum covers the stored (encrypted) bytes, so it is checked before decryption,
    // matching WriteThrough, which computes it after encryption.
    if (page.header.checksumKind <= 1 && PageChecksum(page.header.checksumKind, page.data, length) != page.header.checksum) {
      lastError_ = kChecksumMismatch;
      return false;
    }
    if (!raw && !DecodeBuffer(page.data, length, k, page.header.encryptionType)) {
      lastError_ = kDecryptFailed;
      return false;
    }
    // Only plain reads with keep are cached, so a cached image always holds decrypted data.
    if (!raw && keep) {
      // A page that cannot be cached (a dirty page would not write back) is
      // simply not kept; the read itself succeeded.
      if (TPageCache::Entry* e = cache_->Slot(pageNo, [this](TPageCache::Entry& x) { return WriteBack(x); })) {
        e->key = cache_->KeyNumber(k);
        e->header = head;
        std::memcpy(e->data.get(), page.data, static_cast<size_t>(length));
        e->length = length;
        e->dirty = false;
      }
      lastError_ = kPageOk;
    }
  }
  return true;
}

// Encrypts page.data in place and sets page.header.checksum over the encrypted bytes, so the
// caller's buffer ends up encrypted. It then writes the header and, when there is data, the data.
// Page 0, the container header, is refused.
bool TPageFileManager::WriteThrough(TPageRecord& page, int32_t pageNo, const std::string& k, int32_t length) {
  bool withData = page.data && length > 0;
  if (withData) {
    if (!EncodeBuffer(page.data, length, k, page.header.encryptionType)) {
      lastError_ = kEncryptFailed;
      return false;
    }
    page.header.checksum = PageChecksum(page.header.checksumKind, page.data, length);
  }
  auto head = page.header.Encode();
  try {
    if (pageNo < 1) throw ECFSError("page number below 1");
    file_->Seek(0, PageOffset(pageNo));
    if (file_->Write(head.data(), kPageHeaderSize) != kPageHeaderSize) {
      lastError_ = kHeaderWriteShort;
      return false;
    }
  } catch (const std::exception&) {
    lastError_ = kHeaderWriteShort;
    return false;
  }
  if (withData) {
    try {
      if (file_->Write(page.data, length) != length) {
        lastError_ = kDataWriteShort;
        return false;
      }
    } catch (const std::exception&) {
      lastError_ = kDataWriteShort;
      return false;
    }
  }
  return true;
}

// The image is copied to plain_ before encryption, so the image stays plain. The header it keeps
// carries the checksum computed for the write.
bool TPageFileManager::WriteBack(TPageCache::Entry& e) {
  if (!e.dirty) return true;
  TPageRecord r;
  r.header = TPageHeader::Decode(e.header.data());
  std::memcpy(plain_.data(), e.data.get(), static_cast<size_t>(e.length));
  r.data = plain_.data();
  if (!WriteThrough(r, e.pageNo, cache_->KeyString(e.key), e.length)) return false;
  e.header = r.header.Encode();
  e.dirty = false;
  return true;
}

// Writes dirty images in page order and stops at the first failure; the images after it stay
// dirty.
bool TPageFileManager::WriteBackAll() {
  lastError_ = kPageOk;
  for (TPageCache::Entry* e : cache_->DirtyEntries())
    if (!WriteBack(*e)) return false;
  return true;
}

// Only a writable page whose whole extent lies inside the file's current size may be held. A write
// to any other page goes straight to the file and extends it.
bool TPageFileManager::MayHold(int32_t pageNo) {
  return !readOnly_ && pageNo >= 1 && PageOffset(pageNo) + header_.pageSize <= file_->GetSize();
}

TPageCache::Entry* TPageFileManager::WritableEntry(int32_t pageNo, const std::string& k, uint8_t encryptionType) {
  if (!MayHold(pageNo)) return nullptr;
  // A held write is encrypted only at write-back, so an unknown type raises here the error
  // EncodeBuffer would raise.
  if (encryptionType > 1) throw ECFSError("TPageFileManager.EncodeBuffer - Unknown encryption type");
  TPageCache::Entry* e = cache_->Slot(pageNo, [this](TPageCache::Entry& x) { return WriteBack(x); });
  if (e) e->key = cache_->KeyNumber(k);
  return e;
}

// Data for a page that may be held goes only into its image. A header written alone may be merged
// into a dirty image. Anything else drops the image and goes through to the file.
bool TPageFileManager::WritePage(TPageRecord& page, int32_t pageNo, const std::string* key, int32_t length) {
  lastError_ = kPageOk;
  const std::string& k = key ? *key : containerKey_;
  if (length < 0 || length > DataSize()) length = DataSize();
  if (page.data && length > 0) {
    if (TPageCache::Entry* e = WritableEntry(pageNo, k, page.header.encryptionType)) {
      // A shorter write leaves the rest of the page as the file has it.
      if (e->dirty && e->length > length && !WriteBack(*e)) return false;
      e->header = page.header.Encode();
      std::memcpy(e->data.get(), page.data, static_cast<size_t>(length));
      e->length = length;
      e->dirty = true;
      return true;
    }
  } else if (TPageCache::Entry* e = cache_->Find(pageNo)) {
    // A header written alone over an image not yet written back changes the
    // image's chain and kind; its checksum still describes the image's data,
    // which is how the header was read. Any other header goes to the file
    // after the image.
    const TPageHeader cached = TPageHeader::Decode(e->header.data());
    if (e->dirty && !readOnly_ && page.header.encryptionType == cached.encryptionType &&
        page.header.checksumKind == cached.checksumKind) {
      TPageHeader merged = cached;
      merged.nextPage = page.header.nextPage;
      merged.kind = page.header.kind;
      e->header = merged.Encode();
      return true;
    }
    if (!WriteBack(*e)) return false;
  }
  // The image is dropped before the write-through, so a clean image no longer answers reads with
  // data that is out of date.
  cache_->Erase(pageNo);
  lastError_ = kPageOk;
  return WriteThrough(page, pageNo, k, length);
}

bool TPageFileManager::WriteWholePageThrough(TPageRecord& page, int32_t pageNo, const std::string* key) {
  lastError_ = kPageOk;
  // The whole page replaces whatever image was held, written back or not.
  cache_->Erase(pageNo);
  return WriteThrough(page, pageNo, key ? *key : containerKey_, DataSize());
}

// Patches a held full-length image taken under the same key. It returns false and changes nothing
// when there is no such image, when the range does not fit the data area, or when the page may not
// be held.
bool TPageFileManager::WritePagePart(int32_t pageNo, const std::string* key, const TPageHeader& header, int32_t offset,
                                     const uint8_t* bytes, int32_t count) {
  lastError_ = kPageOk;
  const std::string& k = key ? *key : containerKey_;
  if (offset < 0 || count < 0 || offset + count > DataSize() || header.encryptionType > 1 || !MayHold(pageNo))
    return false;
  TPageCache::Entry* e = cache_->Find(pageNo);
  if (!e || e->key != cache_->KeyNumber(k) || e->length != DataSize()) return false;
  e->header = header.Encode();
  std::memcpy(e->data.get() + offset, bytes, static_cast<size_t>(count));
  e->dirty = true;
  return true;
}

// The pointer stays valid only while the entry is held: eviction, Erase, EraseFrom or Clear reuse
// or wipe it. It is returned only for full-length images taken under the same key.
const uint8_t* TPageFileManager::CachedPage(int32_t pageNo, const std::string* key) {
  const std::string& k = key ? *key : containerKey_;
  TPageCache::Entry* e = cache_->Find(pageNo);
  return e && e->key == cache_->KeyNumber(k) && e->length == DataSize() ? e->data.get() : nullptr;
}

void TPageFileManager::Flush() {
  // With a journal, the commit point writes held pages through the flusher registered in the
  // constructor.
  if (Journal()) CommitPoint();
  else WriteOut();
}

void TPageFileManager::WriteOut() {
  // Unlike WriteBackAll, a failure here throws.
  if (!WriteBackAll()) throw ECFSError("TPageFileManager.Flush - cannot write the pages of " + BaseName(fileName_));
  file_->Flush();
}

void TPageFileManager::CommitPoint() {
  if (journal::TJournal* j = Journal()) {
    try {
      j->CommitPoint();
    } catch (const journal::EJournalError& e) {
      throw ECFSError(e.what());
    }
  }
}

bool TPageFileManager::RolledBack() const {
  journal::TJournal* j = Journal();
  // The journal's epoch changes with each rollback, so a difference means this object holds state
  // from before the rollback.
  return j && j->Epoch() != journalEpoch_;
}

// Drops the held images without writing them, reopens the file and reloads the header from it.
bool TPageFileManager::CatchUpWithJournal() {
  if (!RolledBack()) return false;
  journalEpoch_ = Journal()->Epoch();
  cache_->Clear();
  file_->Reopen();
  if (!LoadHeader()) throw ECFSError("TContainerFileSystem.LoadHeader - Invalid CFS file, header is corrupted.");
  return true;
}

// The count check keeps pageCount + n within 32 bits before the multiplication. Example: pageCount
// 17, n 8 and page size 4096 ask for 25 * 4096 bytes. If the file does not reach that size, false
// is returned and the header is unchanged; if an exception occurs, the old count is restored.
bool TPageFileManager::AddPages(int32_t n) {
  if (n < 0 || static_cast<int64_t>(header_.pageCount) + n > std::numeric_limits<int32_t>::max()) return false;
  int32_t oldCount = header_.pageCount;
  try {
    int64_t want = static_cast<int64_t>(header_.pageCount + n) * header_.pageSize;
    file_->SetSize(want);
    if (file_->GetSize() != want) return false;
    header_.pageCount += n;
    // Images of pages at or past the old end are dropped, so the new pages start with nothing held
    // for them.
    cache_->EraseFrom(oldCount);
    SaveHeader();
    return true;
  } catch (const std::exception&) {
    header_.pageCount = oldCount;
    return false;
  }
}

void TPageFileManager::CutFile(int64_t size) {
  // Pages past the cut are free; their images, written back or not, go.
  cache_->EraseFrom(static_cast<int32_t>(std::min<int64_t>(size / header_.pageSize, std::numeric_limits<int32_t>::max())));
  file_->SetSize(size);
}

}  // namespace gl::edb
