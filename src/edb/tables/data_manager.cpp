// TEdbDataManager: opening, creating, closing and flushing a table, and the
// storage side of record insertion, update and deletion.
//
// Readings taken where the format leaves a choice:
//  - The header layout follows where the version was found (table_header.h).
//  - Tables below 2.2 in layout A are converted to layout B: the records are
//    rewritten at the new DataStart (and with the new NullBytes), never left
//    under a layout-B header.
//  - FlushBuffers writes the log before the headers and the file length, so a
//    pending write of a record that was deleted since cannot leave the data
//    file longer than its records; it also writes the log and the BLOB header
//    file when a BLOB value changed without a record change.
#include "edb/tables/data_manager.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <random>

#include "dataset/errors.h"
#include "edb/crypto/crc32_hash.h"
#include "edb/core/tbl_exception.h"
#include "journal/batch.h"
#include "journal/journal.h"
#include "edb/tables/table_name.h"

namespace gl::edb {
namespace {

// Null means messages go to std::cerr.
TEdbUserNotifier* gNotifier = nullptr;

// Being [[noreturn]], Fail can end a branch, as in CheckName after the index case.
[[noreturn]] void Fail(const std::string& message) { throw EDatabaseError(message); }

std::string Fixed2(double v) { return edbFormatVersion(v); }

// Records above 1 MB are taken as damage: the record cache holds hundreds of
// records per page, so a larger size would make one page take gigabytes.
constexpr int64_t kMaxRecordSize = int64_t{1} << 20;

// Bytes 0 to 32 count as blank, space, tab and carriage return included; bytes from 128 up count
// as printable, since the char is read unsigned.
bool IsControlOrBlank(char c) { return static_cast<unsigned char>(c) <= 32; }

// A name over 253 characters fails before any other check. An empty field name passes, but an
// empty index name fails. Only the first and last characters are tested for blanks, so inner
// spaces are allowed.
void CheckName(const std::string& name, bool isIndex) {
  if (name.size() > 253) {
    if (isIndex) Fail("Index name must have <= 253 chars. Please shorten index name \"" + name + "\"");
    Fail("Field name must have <= 253 chars. Please shorten field name \"" + name + "\"");
  }
  if (isIndex && name.empty()) Fail("Index name cannot be not blank. Please set non-blank index name.");
  const bool bad = name.find_first_of(".[]") != std::string::npos ||
                   (!name.empty() && (IsControlOrBlank(name.front()) || IsControlOrBlank(name.back())));
  if (bad)
    Fail(std::string(isIndex ? "Invalid index name \"" : "Invalid field name \"") + name + "\". " +
         "Make sure that the name doen't contain a period (.)," + "bracket ([]) leading or trailing space, or non-printable " +
         "character such as a carriage return");
}

}  // namespace

void SetEdbUserNotifier(TEdbUserNotifier* notifier) { gNotifier = notifier; }

void edbShowError(const std::string& message) {
  if (gNotifier)
    gNotifier->ShowError(message);
  else
    std::cerr << message << std::endl;
}

// comparer_ holds references to fields_ and rec_, so it follows every later change of the field
// list and record layout without being rebound.
TEdbDataManager::TEdbDataManager(TTableStore& store, std::string tableName, TSystemResources& resources,
                                 const TCollation& collation)
    : store_(store),
      tableName_(std::move(tableName)),
      resources_(resources),
      collation_(collation),
      comparer_(fields_, rec_, collation) {
  CheckTableName(tableName_, "TEdbDataManager");
}

TEdbDataManager::~TEdbDataManager() {
  std::lock_guard lock(mutex_);
  // CloseTable reports failed final writes through edbShowError instead of throwing, so this
  // destructor does not throw from them.
  if (opened_) CloseTable();
}

// --- connection ----------------------------------------------------------------

TEdbOpenStatus TEdbDataManager::ConnectDataset(TEdbDatasetInfo* ds) {
  std::lock_guard lock(mutex_);
  // A table already open only checks the new dataset against it: same memory mode, same temporary
  // mode, and for encrypted datasets the same password. A writable request on a table opened
  // read-only by request reopens the files; if they are forced read-only, the dataset is told so
  // through ds->ReadOnly.
  if (!datasets_.empty() && opened_) {
    if ((storeMode_ == TEdbStoreMode::Memory) != ds->InMemory)
      Fail("TEdbDataManager.ConnectDataset - Cannot open dataset in both InMemory and other modes.");
    if (ds->Temporary && storeMode_ != TEdbStoreMode::Temporary)
      Fail("TEdbDataManager.ConnectDataset - Cannot open dataset in both Temporary and other modes.");
    if (ds->Password != password_ && ds->Encrypted)
      Fail("TEdbDataManager.ConnectDataset - Inavlid password for table \"" + tableName_ + "\"");
    if (!forcedReadOnly_ && !ds->ReadOnly && readOnly_) ReopenWritable();
    if (forcedReadOnly_) ds->ReadOnly = true;
    datasets_.push_back(ds);
    return TEdbOpenStatus::AlreadyOpen;
  }
  // The dataset is added before OpenTable so that the mode scan below includes it; it is removed
  // again on a failed status or an exception.
  datasets_.push_back(ds);
  try {
    // Store mode over all connected datasets.
    bool anyTemp = false, anyOtherThanTemp = false, anyMem = false, allMem = true;
    for (auto* d : datasets_) {
      anyTemp |= d->Temporary;
      anyOtherThanTemp |= !d->Temporary;
      anyMem |= d->InMemory;
      allMem &= d->InMemory;
    }
    if (anyTemp && anyOtherThanTemp)
      Fail("TEdbDataManager.DetectFileStoreMode - more then one dataset was opened in temporary mode!");
    if (anyMem && !allMem)
      Fail("TEdbDataManager.DetectFileStoreMode - Cannot open table in both InMemory and not InMemory modes.");
    // Mixing temporary with other datasets, or InMemory with others, fails above; otherwise any
    // temporary gives Temporary, all InMemory gives Memory, and the rest is Database.
    storeMode_ = anyTemp ? TEdbStoreMode::Temporary : (allMem ? TEdbStoreMode::Memory : TEdbStoreMode::Database);
    // These settings come from the dataset that opens the table; later datasets do not change
    // them.
    cacheHint_ = ds->CacheHint;
    password_ = ds->Password;
    cacheEnabled_ = ds->CacheEnabled;
    readOnly_ = ds->ReadOnly;
    const TEdbOpenStatus status = OpenTable();
    if (status != TEdbOpenStatus::Ok) {
      datasets_.pop_back();
      return status;
    }
    if (forcedReadOnly_) ds->ReadOnly = true;
    return status;
  } catch (...) {
    std::erase(datasets_, ds);
    throw;
  }
}

bool TEdbDataManager::DisconnectDataset(TEdbDatasetInfo* ds) {
  std::lock_guard lock(mutex_);
  std::erase(datasets_, ds);
  // Returns true only when the last dataset has left and the table was closed; otherwise the store
  // mode is worked out again from those that remain.
  if (!datasets_.empty()) {
    bool allMem = true, anyTemp = false;
    for (auto* d : datasets_) {
      allMem &= d->InMemory;
      anyTemp |= d->Temporary;
    }
    storeMode_ = anyTemp ? TEdbStoreMode::Temporary : (allMem ? TEdbStoreMode::Memory : TEdbStoreMode::Database);
    return false;
  }
  CloseTable();
  return true;
}

void TEdbDataManager::CommitFiles() {
  // Flushes each writable file; null entries, such as absent BLOB files, are skipped.
  for (TTableFile* f : Files())
    if (f && !f->ReadOnly()) f->Flush();
}

void TEdbDataManager::CheckUsable() const {
  // failed_ is cleared only by ReleaseAll, so after a failed change every path that calls this
  // refuses until the table is closed and opened again.
  if (failed_)
    Fail("TEdbDataManager - a change of table \"" + tableName_ +
         "\" failed and was rolled back; close the table and open it again");
}

void TEdbDataManager::BeginOperation() {
  std::lock_guard lock(mutex_);
  // Operations nest. While the count is above zero, CheckFlush does nothing, and EndOperation
  // checks the log once when the count falls.
  ++suspendFlush_;
}

void TEdbDataManager::EndOperation() {
  std::lock_guard lock(mutex_);
  if (suspendFlush_ > 0) --suspendFlush_;
  CheckFlush();
}

// --- files and headers ----------------------------------------------------------

TEdbOpenStatus TEdbDataManager::OpenFiles(bool create) {
  // Only the .dat file decides whether the table exists.
  if (!create && !store_.FileExists(FileName(".dat"))) {
    lastOpenError_ = "Table \"" + tableName_ + "\" does not exist";
    return TEdbOpenStatus::TableNotFound;
  }
  // Creating always opens writable; otherwise the table's read-only request applies.
  const bool ro = create ? false : readOnly_;
  auto open = [&](const char* ext, bool mayCreate) -> std::unique_ptr<TTableFile> {
    try {
      return store_.OpenFile(FileName(ext), create, ro, false);
    } catch (const journal::EJournalError&) {
      throw;  // an interrupted change recovery refused: its message says what to do
    } catch (const std::exception&) {
      // A file allowed to be missing, only .idx here, is created when its open failed and the
      // table is writable; if that also fails, the error text below is set.
      if (mayCreate && !ro) {
        try {
          return store_.OpenFile(FileName(ext), true, false, false);
        } catch (const std::exception&) {
        }
      }
      lastOpenError_ = "TEdbDataManager.OpenFiles - can not open file \"" + FileName(ext) +
                       "\", bCreated = " + (create ? "1" : "0") + ", ReadOnly = " + (ro ? "1" : "0");
      return nullptr;
    }
  };
  dataFile_ = open(".dat", false);
  if (!dataFile_) return TEdbOpenStatus::FilesMissingOrLocked;
  indexFile_ = open(".idx", true);
  if (!indexFile_) return TEdbOpenStatus::FilesMissingOrLocked;
  // A store may hand back a read-only file even when writable was asked, and that forces the whole
  // table read-only.
  if (!ro && (dataFile_->ReadOnly() || indexFile_->ReadOnly())) forcedReadOnly_ = true;
  // Headers are read before the BLOB files so that blobFieldCount_ decides whether those files are
  // needed; when creating, the caller has set blobFieldCount_ already.
  if (!create) ReadHeaders();
  if (create || blobFieldCount_ > 0) {
    blobHeaderFile_ = open(".bif", false);
    if (!blobHeaderFile_) return TEdbOpenStatus::FilesMissingOrLocked;
    blobDataFile_ = open(".bdf", false);
    if (!blobDataFile_) return TEdbOpenStatus::FilesMissingOrLocked;
    if (!ro && (blobHeaderFile_->ReadOnly() || blobDataFile_->ReadOnly())) forcedReadOnly_ = true;
  }
  return TEdbOpenStatus::Ok;
}

void TEdbDataManager::ReadHeaders() {
  const std::string where = "Error in TEdbDataManager.OpenTable - table \"" + tableName_ + "\" is corrupted: ";
  const int64_t size = dataFile_->Size();
  uint8_t start[kTableHeaderSizeB] = {};
  // Reads at most kTableHeaderSizeB bytes, fewer for a short file, and lets DetectTableVersion
  // choose the layout from those bytes and the file size.
  const size_t got = dataFile_->ReadAt(0, start, static_cast<size_t>(std::min<int64_t>(size, kTableHeaderSizeB)));
  const TVersionProbe probe = DetectTableVersion(ConstByteSpan(start, got), size);
  layout_ = probe.layout;
  if (static_cast<size_t>(size) < TableHeaderSize(layout_))
    Fail(where + FileName(".dat") + " holds " + std::to_string(size) + " bytes, shorter than its header");
  header_ = DecodeTableHeader(ConstByteSpan(start, TableHeaderSize(layout_)), layout_);
  // The probe's version replaces whatever DecodeTableHeader stored.
  header_.Version = probe.version;
  if (header_.AutoIncName.empty()) header_.AutoIncName = "id";
  if (header_.Version < 1) Fail("Error opening table - invalid version = " + Fixed2(header_.Version));
  if (header_.Version > kInternalCurrentVersion)
    Fail("Error in TEdbDataManager.OpenTable - Invalid db engine version in file " + FileName(".dat") +
         " (version = " + Fixed2(header_.Version) + ", internalCurrentVersion = " + Fixed2(kInternalCurrentVersion) +
         ") !");
  const int64_t headerSize = static_cast<int64_t>(TableHeaderSize(layout_));
  const int64_t fieldSize = static_cast<int64_t>(FieldHeaderSize(layout_));
  // The field count is checked against the file size in 64 bits before the buffer is allocated, so
  // a damaged count cannot request a huge allocation.
  if (header_.FieldCount < 0 || headerSize + fieldSize * header_.FieldCount > size)
    Fail(where + "its " + std::to_string(header_.FieldCount) + " field headers do not fit in " +
         std::to_string(size) + " bytes");
  std::vector<uint8_t> buf(static_cast<size_t>(fieldSize * header_.FieldCount));
  dataFile_->ReadBuffer(headerSize, buf.data(), buf.size());
  fields_.clear();
  blobOrdinals_.clear();
  blobFieldCount_ = 0;
  int64_t dataSize = 0;
  for (int32_t i = 0; i < header_.FieldCount; ++i) {
    TFieldHeader f = DecodeFieldHeader(ConstByteSpan(buf.data() + fieldSize * i, static_cast<size_t>(fieldSize)), layout_);
    if (!ValidStoredFieldSize(f.FieldType, f.Size))
      Fail(where + "field " + std::to_string(i) + " \"" + f.Name + "\" has type " +
           std::to_string(static_cast<int>(f.FieldType)) + " and size " + std::to_string(f.Size));
    dataSize += f.Size;
    // The running sum stops the read at the first field that takes a record past 1 MB.
    if (dataSize > kMaxRecordSize) Fail(where + "its records would be larger than 1 MB");
    // blobOrdinals_ gives each field its place among the BLOB fields, or -1; fields int, blob,
    // int, blob give -1, 0, -1, 1 and blobFieldCount_ 2.
    blobOrdinals_.push_back(IsBlobType(f.FieldType) ? blobFieldCount_++ : -1);
    fields_.push_back(std::move(f));
  }
  rec_ = ComputeRecordLayout(fields_, header_.Version, layout_);
  // Expected length = DataStart + RecordCount × RecordSize; a file shorter than that is reported
  // as corrupted.
  const int64_t expected = rec_.DataStart + static_cast<int64_t>(header_.RecordCount) * rec_.RecordSize;
  if (header_.RecordCount < 0 || expected > size)
    Fail(where + FileName(".dat") + " holds " + std::to_string(size) + " bytes, but " +
         std::to_string(header_.RecordCount) + " records need " + std::to_string(expected));
  // Bytes past the last record are cut off durably when the table is writable; a read-only table
  // leaves them and ignores them.
  if (size > expected && !ReadOnly()) Durably([&] { dataFile_->SetSize(expected); });
  // Without a password no key is made, and PasswordMatches then fails for an encrypted table.
  if (header_.Encrypted && !password_.empty()) key_ = std::make_unique<TRijndaelKey>(password_);
}

void TEdbDataManager::ReopenWritable() {
  // The table was opened read-only by request; a writable dataset needs the
  // files writable. A file that cannot be opened so keeps the table read-only.
  auto reopen = [&](std::unique_ptr<TTableFile>& file, const char* ext) {
    // A file never opened, as the BLOB files of a table without BLOB fields, counts as reopened.
    if (!file) return true;
    try {
      auto w = store_.OpenFile(FileName(ext), false, false, false);
      if (w->ReadOnly()) return false;
      // Assigning destroys the read-only handle; when the open fails or comes back read-only, the
      // old handle stays.
      file = std::move(w);
      return true;
    } catch (const std::exception&) {
      return false;
    }
  };
  // && stops at the first failure, so the files after it keep their read-only handles.
  const bool ok = reopen(dataFile_, ".dat") && reopen(indexFile_, ".idx") && reopen(blobHeaderFile_, ".bif") &&
                  reopen(blobDataFile_, ".bdf");
  // The log holds raw pointers to the data and BLOB data files, which reopening may have replaced,
  // so it is bound again whatever the outcome.
  if (log_) log_->Bind(dataFile_.get(), blobDataFile_.get(), rec_.DataStart, rec_.RecordSize, blobFileHeader_.BlockSize);
  if (ok)
    readOnly_ = false;
  else
    forcedReadOnly_ = true;
}

void TEdbDataManager::SaveTableHeaders() {
  std::lock_guard lock(mutex_);
  const size_t hs = TableHeaderSize(layout_), fs = FieldHeaderSize(layout_);
  std::vector<uint8_t> buf(hs + fs * fields_.size());
  // FieldCount is taken from fields_ so that it always agrees with the field headers written after
  // it.
  header_.FieldCount = static_cast<int32_t>(fields_.size());
  EncodeTableHeader(header_, layout_, ByteSpan(buf.data(), hs));
  for (size_t i = 0; i < fields_.size(); ++i) EncodeFieldHeader(fields_[i], layout_, ByteSpan(buf.data() + hs + fs * i, fs));
  dataFile_->WriteBuffer(0, buf.data(), buf.size());
}

// Steps run in order: files, record cache, BLOB headers, password, write log, indexes, conversion,
// then the BLOB record-count repair. opened_ is set before ReadIndexFile and conversion, which
// need an open table. Any status other than Ok, and any exception, goes through ReleaseAll, so a
// failed open holds nothing.
TEdbOpenStatus TEdbDataManager::OpenTable() {
  std::lock_guard lock(mutex_);
  if (opened_) return TEdbOpenStatus::AlreadyOpen;
  lastOpenError_.clear();
  forcedReadOnly_ = false;
  try {
    const TEdbOpenStatus st = OpenFiles(false);
    if (st != TEdbOpenStatus::Ok) {
      ReleaseAll();
      return st;
    }
    cache_ = std::make_unique<TRecordsArray>(*this, !cacheEnabled_, resources_);
    if (blobFieldCount_ > 0) {
      try {
        LoadBLOBHeaders();
      } catch (const std::exception& e) {
        // Damaged BLOB headers become a status carrying the decoder's message instead of an
        // exception.
        lastOpenError_ = e.what();
        ReleaseAll();
        return TEdbOpenStatus::CorruptedBLOBHeaders;
      }
    }
    // The check runs before the log exists and reads record 0 straight from the file.
    if (header_.Encrypted && !PasswordMatches()) {
      lastOpenError_ = "Invalid password for table \"" + tableName_ + "\"";
      ReleaseAll();
      return TEdbOpenStatus::InvalidPassword;
    }
    log_ = std::make_unique<TBufferLogArray>(resources_);
    log_->Bind(dataFile_.get(), blobDataFile_.get(), rec_.DataStart, rec_.RecordSize, blobFileHeader_.BlockSize);
    opened_ = true;
    ReadIndexFile();
    // An unknown autoinc mode is read as visible.
    if (header_.AutoIncMode != kAutoIncVisible && header_.AutoIncMode != kAutoIncHidden)
      header_.AutoIncMode = kAutoIncVisible;
    // Tables below 2.2 are converted while opening; ConvertNow fails such a table when it is
    // read-only.
    if (header_.Version < 2.2) ConvertToCurrentTable();
    // A BLOB header file whose record count differs from the table's is brought in line and
    // flushed at once; the change counter is bumped so that WriteAllHeld sees a change.
    if (blobFieldCount_ > 0 && header_.RecordCount != blobFileHeader_.RecordCount) {
      Durably([&] {
        SyncBLOBRecordCount();
        BumpChangeCounter();
        FlushBuffers();
      });
    }
    // fullyOpened_ gates the final writes in CloseTable, so a table whose open failed part way is
    // closed without writing.
    fullyOpened_ = true;
    return TEdbOpenStatus::Ok;
  } catch (...) {
    ReleaseAll();
    throw;
  }
}

void TEdbDataManager::ReleaseAll() {
  // The log goes first because it holds raw pointers to the files reset below.
  log_.reset();
  indexes_.clear();
  fields_.clear();
  blobOrdinals_.clear();
  cache_.reset();
  blobHeaders_.clear();
  blobMap_.SetCount(0);
  freeList_.clear();
  blocksInUse_ = 0;
  blobDirty_ = false;
  dataFile_.reset();
  indexFile_.reset();
  blobHeaderFile_.reset();
  blobDataFile_.reset();
  key_.reset();
  opened_ = false;
  fullyOpened_ = false;
  // Clearing failed_ here is what lets the table be opened again after a rolled-back change.
  failed_ = false;
  haveModTick_ = false;
  burstCount_ = 0;
}

bool TEdbDataManager::PasswordMatches() {
  // An empty password never matches; an encrypted table with no records accepts any nonempty
  // password, since there is no record to test.
  if (password_.empty()) return false;
  if (header_.RecordCount == 0) return true;
  std::vector<uint8_t> r(static_cast<size_t>(rec_.RecordSize));
  dataFile_->ReadBuffer(rec_.DataStart, r.data(), r.size());
  // Only the first DataSize bytes of record 0 are decrypted, and its stored CRC text is compared
  // with one computed from them.
  TRijndaelCipher(*key_).DecodeBuffer(r.data(), r.data(), static_cast<size_t>(rec_.DataSize));
  return RecordCrcMatches(r.data());
}

void TEdbDataManager::FlushBuffers() {
  std::lock_guard lock(mutex_);
  // A closed or read-only table makes this a no-op.
  if (!opened_ || ReadOnly()) return;
  CheckUsable();
  Durably([&] { WriteAllHeld(); });
}

void TEdbDataManager::WriteAllHeld() {
  // Pending log entries go first; the headers and file length follow only when the change counter
  // on disk differs from header_'s, then the BLOB header file when anything changed. Because the
  // log is written first, the SetSize below also cuts off a record written to a slot deleted
  // since.
  const bool hadEntries = log_ && log_->Count() > 0;
  if (hadEntries) log_->Flush();
  uint8_t cc[4] = {};
  // The counter is read from disk, not memory, so headers already saved with the current counter
  // are not written again.
  dataFile_->ReadAt(static_cast<int64_t>(ChangeCounterOffset(layout_)), cc, 4);
  const bool changed = GetI32(ConstByteSpan(cc, 4), 0) != header_.ChangeCounter;
  if (changed) {
    SaveTableHeaders();
    dataFile_->SetSize(rec_.DataStart + static_cast<int64_t>(header_.RecordCount) * rec_.RecordSize);
    dataFile_->Flush();
  }
  if (blobFieldCount_ > 0 && (changed || hadEntries || blobDirty_)) {
    SaveBLOBHeaders();
    blobHeaderFile_->Flush();
    blobDataFile_->Flush();
  }
}

void TEdbDataManager::CheckFlush() {
  // Nothing happens while an operation holds flushing back, or when the log does not need it.
  if (suspendFlush_ > 0 || !log_ || !log_->NeedsFlush()) return;
  FlushLog();
}

void TEdbDataManager::FlushLog() {
  // Unlike WriteAllHeld, the headers are written whatever the counter says, and the length is set
  // only when it differs.
  Durably([&] {
    log_->Flush();
    SaveTableHeaders();
    const int64_t len = rec_.DataStart + static_cast<int64_t>(header_.RecordCount) * rec_.RecordSize;
    if (dataFile_->Size() != len) dataFile_->SetSize(len);
    if (blobFieldCount_ > 0) SaveBLOBHeaders();
  });
}

void TEdbDataManager::CloseTable() {
  std::lock_guard lock(mutex_);
  // Final writes are skipped for a table that did not fully open, is read-only, or has failed.
  // When they throw, the message goes through edbShowError and the table is released anyway.
  if (opened_ && fullyOpened_ && !ReadOnly() && !failed_) {
    try {
      Durably([&] {
        // A record-count mismatch between the table and the BLOB header file throws inside Durably
        // and reaches the message below.
        if (blobFieldCount_ > 0 && header_.RecordCount != blobFileHeader_.RecordCount)
          Fail("TEdbDataManager.CloseTable - tableHeader.RecordCount <> blobFileHeader.RecordCount");
        WriteAllHeld();
        // The index file is written only when its change counter differs from the table's.
        if (IndexFileChangeCounter() != header_.ChangeCounter) WriteIndexFile();
        const int64_t len = rec_.DataStart + static_cast<int64_t>(header_.RecordCount) * rec_.RecordSize;
        if (dataFile_->Size() != len) dataFile_->SetSize(len);
      });
    } catch (const std::exception&) {
      // An open batch has failed with it and reports it at its end.
      edbShowError("TEdbDataManager.CloseTable - Cannot flush changes. Probably the table is opened by other application.");
    }
  }
  ReleaseAll();
}

// --- create, delete, rename -------------------------------------------------------

void TEdbDataManager::CreateTable(const std::vector<TEdbFieldDef>& defs, const std::vector<TEdbIndexDefinition>& indexes,
                                  int32_t cacheHint, bool autoIndexes, const TEdbDatasetInfo& creator) {
  std::lock_guard lock(mutex_);
  if (opened_) Fail("Error in TEdbDataManager.CreateTable - table \"" + tableName_ + "\" is open.");
  for (const auto& f : defs) CheckName(f.Name, false);
  for (const auto& ix : indexes) CheckName(ix.Name, true);
  // Names are checked and existing files refused before any member is changed.
  RefuseExistingFiles();

  header_ = TTableHeader();
  header_.Version = kInternalCurrentVersion;
  header_.AutoIncMode = kAutoIncHidden;
  header_.Encrypted = creator.Encrypted ? 1 : 0;
  header_.BLOBCompression = static_cast<uint8_t>(creator.BLOBCompression);
  layout_ = TTableLayout::B;
  cacheHint_ = cacheHint;
  password_ = creator.Password;
  readOnly_ = false;
  forcedReadOnly_ = false;

  bool haveId = false;
  fields_.clear();
  blobOrdinals_.clear();
  blobFieldCount_ = 0;
  for (const auto& d : defs) {
    // Only the first autoinc field becomes the record id, kept in the header instead of as a
    // field; a second autoinc reaches the unsupported-type check below and fails.
    if (d.Type == TFieldType::ftAutoInc && !haveId) {
      haveId = true;
      header_.AutoIncName = d.Name;
      header_.AutoIncMode = kAutoIncVisible;
      continue;
    }
    if (d.Name.empty()) Fail("TEdbDataManager.CreateTable - field name is empty.");
    TFieldHeader f;
    f.Name = d.Name;
    f.FieldType = d.Type;
    f.Required = d.Required;
    if (d.Type == TFieldType::ftString && d.Size <= 0) Fail("Error in TEdbDataManager.CreateTable - illegal string size !");
    if (d.Type == TFieldType::ftWideString && d.Size <= 0)
      Fail("Error in TEdbDataManager.CreateTable - illegal wide string size !");
    if (d.Type == TFieldType::ftBytes && d.Size <= 0) Fail("Error in TEdbDataManager.CreateTable - illegal ftBytes size !");
    f.Size = StoredFieldSize(d.Type, d.Size);
    if (f.Size < 0 || d.Type == TFieldType::ftAutoInc) Fail("Error in TEdbDataManager.CreateTable - Unsupported DB type!");
    blobOrdinals_.push_back(IsBlobType(d.Type) ? blobFieldCount_++ : -1);
    fields_.push_back(std::move(f));
  }
  // Without an autoinc field, the hidden id is named "id" followed by a random number from 0 to
  // 2147483646.
  if (!haveId) {
    std::random_device rd;
    std::mt19937 gen(rd());
    std::uniform_int_distribution<int32_t> dist(0, 2147483646);
    do {
      header_.AutoIncName = "id" + std::to_string(dist(gen));
    } while (InternalGetFieldNo(header_.AutoIncName, false) >= 0);
  }
  header_.FieldCount = static_cast<int32_t>(fields_.size());
  rec_ = ComputeRecordLayout(fields_, header_.Version, layout_);
  // The 1 MB limit is checked here on the finished layout; ReadHeaders applies it to existing
  // tables through the running sum of field sizes.
  if (rec_.RecordSize > kMaxRecordSize) Fail("Error in TEdbDataManager.CreateTable - records would be larger than 1 MB");

  try {
    // All files are written in one Durably block. Any exception releases the state and passes on,
    // and the table ends closed either way, since creating does not open it for use.
    Durably([&] {
      CreateTableFiles(creator, [&] {
        CreateDefaultIndexes(autoIndexes);
        // Index definitions whose name starts with '@' are not created from the list.
        for (const auto& ix : indexes)
          if (ix.Name.empty() || ix.Name[0] != '@')
            InternalAddIndex(ix.Name, ix.Fields, ix.CaseInsensitiveFields, ix.DescendingFields, ix.Options, false);
      });
    });
  } catch (...) {
    ReleaseAll();
    throw;
  }
  ReleaseAll();
}

void TEdbDataManager::CreateTableLike(const TTableHeader& header, TTableLayout layout,
                                      const std::vector<TFieldHeader>& fields, const std::vector<TIndexHeader>& indexes,
                                      const TEdbDatasetInfo& creator) {
  std::lock_guard lock(mutex_);
  if (opened_) Fail("Error in TEdbDataManager.CreateTable - table \"" + tableName_ + "\" is open.");
  RefuseExistingFiles();
  header_ = header;
  // The copy starts empty whatever the source header held; each copied index is then built at once
  // on the empty table, and an empty index list gets the default indexes.
  header_.RecordCount = 0;
  header_.FieldCount = static_cast<int32_t>(fields.size());
  layout_ = layout;
  cacheHint_ = 1000;
  password_ = creator.Password;
  readOnly_ = false;
  forcedReadOnly_ = false;
  fields_ = fields;
  blobOrdinals_.clear();
  blobFieldCount_ = 0;
  for (const auto& f : fields_) blobOrdinals_.push_back(IsBlobType(f.FieldType) ? blobFieldCount_++ : -1);
  rec_ = ComputeRecordLayout(fields_, header_.Version, layout_);
  try {
    Durably([&] {
      CreateTableFiles(creator, [&] {
        if (indexes.empty()) CreateDefaultIndexes(false);
        for (const TIndexHeader& h : indexes) {
          AddIndexHeader(h);
          EnsureIndexBuilt(IndexCount() - 1);
        }
      });
    });
  } catch (...) {
    ReleaseAll();
    throw;
  }
  ReleaseAll();
}

void TEdbDataManager::RefuseExistingFiles() {
  // Creating writes all four files afresh: an existing table, or another
  // file that happens to carry one of the names, is not overwritten.
  for (const char* ext : {".dat", ".idx", ".bif", ".bdf"})
    if (store_.FileExists(FileName(ext)))
      Fail("Error in TEdbDataManager.CreateTable - table \"" + tableName_ + "\" cannot be created: the file " +
           FileName(ext) + " exists already.");
}

void TEdbDataManager::CreateTableFiles(const TEdbDatasetInfo& creator, const std::function<void()>& addIndexes) {
  {
    // opened_ is set before addIndexes runs, so creating indexes sees an open table. A table
    // without BLOB fields removes the .bif and .bdf files that OpenFiles(true) has just created.
    if (OpenFiles(true) != TEdbOpenStatus::Ok) Fail(lastOpenError_);
    SaveTableHeaders();
    // A new data file holds only its headers, so its length is DataStart.
    dataFile_->SetSize(rec_.DataStart);
    if (header_.Encrypted && !password_.empty()) key_ = std::make_unique<TRijndaelKey>(password_);
    blobFileHeader_ = TBLOBFileHeader();
    blobFileHeader_.BlockSize = creator.BLOBBlockSize > 0 ? creator.BLOBBlockSize : 512;
    blobFileHeader_.BLOBFieldCount = blobFieldCount_;
    if (blobFieldCount_ == 0) {
      blobHeaderFile_.reset();
      blobDataFile_.reset();
      store_.DeleteFile(FileName(".bif"));
      store_.DeleteFile(FileName(".bdf"));
    }
    cache_ = std::make_unique<TRecordsArray>(*this, false, resources_);
    log_ = std::make_unique<TBufferLogArray>(resources_);
    log_->Bind(dataFile_.get(), blobDataFile_.get(), rec_.DataStart, rec_.RecordSize, blobFileHeader_.BlockSize);
    opened_ = true;
    if (blobFieldCount_ > 0) SaveBLOBHeaders(true);
    addIndexes();
    WriteIndexFile();
  }
}

void TEdbDataManager::DeleteTable() {
  std::lock_guard lock(mutex_);
  Durably([&] {
    // BLOB files are deleted first and .dat last, so a deletion that stops part way still leaves
    // the file that decides whether the table exists; files already missing are skipped.
    for (const char* ext : {".bdf", ".bif", ".idx", ".dat"}) {
      const std::string name = FileName(ext);
      if (store_.FileExists(name) && !store_.DeleteFile(name))
        Fail("Error in TEdbDataManager.DeleteTable - " + name + " file cannot be deleted.");
    }
  });
}

void TEdbDataManager::RenameTable(const std::string& newName) {
  std::lock_guard lock(mutex_);
  CheckTableName(newName, "Error in TEdbDataManager.RenameTable");
  std::string lower = newName;
  // The new name is lowered with the collation before the extensions are added.
  for (char& c : lower) c = collation_.ToLower(c);
  Durably([&] {
    for (const char* ext : {".dat", ".idx", ".bif", ".bdf"}) {
      const std::string from = FileName(ext), to = lower + ext;
      // Missing files are skipped, and any existing target stops the rename; tableName_ changes
      // only after every rename has succeeded.
      if (!store_.FileExists(from)) continue;
      if (store_.FileExists(to)) Fail("Error in TEdbDataManager.RenameTable - " + to + " file cannot be overwritten");
      if (!store_.RenameFile(from, to)) Fail("Error in TEdbDataManager.RenameTable - " + from + " file cannot be renamed.");
    }
  });
  tableName_ = lower;
}

// --- conversion ----------------------------------------------------------------------

void TEdbDataManager::ConvertToCurrentTable() {
  std::lock_guard lock(mutex_);
  CheckUsable();
  Durably([&] { ConvertNow(); });
}

void TEdbDataManager::ConvertNow() {
  // Steps in order: refuse read-only tables and tables below 1.249 that have BLOB fields; below
  // 2.099, add a case-insensitive "@@" index for each text field and rebuild every index that uses
  // a date-time field; write every BLOB value back when BLOBCompression is 1; move records to
  // layout B; then set the current version and save every header.
  if (ReadOnly()) Fail("Error in TEdbDataManager.ConvertToCurrentTable - table is in ReadOnly mode!");
  if (header_.Version < 1.249 && blobFieldCount_ > 0)
    Fail("Error in TEdbDataManager.ConvertToCurrentTable - this table format is not supported, version = " +
         Fixed2(header_.Version) + "\nPlease ask the maker of this table format to convert the table.");
  if (header_.Version < 2.099) {
    for (const auto& f : std::vector<TFieldHeader>(fields_))
      if (IsTextType(f.FieldType) && FindIndex("@@" + f.Name) < 0)
        InternalAddIndex("@@" + f.Name, f.Name, "", "", ixCaseInsensitive, false);
    for (int32_t i = 0; i < IndexCount(); ++i) {
      for (int32_t fn : indexes_[static_cast<size_t>(i)].header.FieldNumbers) {
        if (fn >= 0 && IsDateTimeType(fields_[static_cast<size_t>(fn)].FieldType)) {
          indexes_[static_cast<size_t>(i)].built = false;
          EnsureIndexBuilt(i);
          break;
        }
      }
    }
  }
  if (blobFieldCount_ > 0 && header_.BLOBCompression == 1) {
    std::vector<uint8_t> value;
    for (int32_t r = 0; r < header_.RecordCount; ++r)
      for (int32_t f = 0; f < static_cast<int32_t>(fields_.size()); ++f)
        if (blobOrdinals_[static_cast<size_t>(f)] >= 0) {
          // Each BLOB value of every record is read and written back through WriteBLOBValue.
          ReadBLOBValue(&value, f, r);
          WriteBLOBValue(value, f, r);
        }
  }
  if (layout_ == TTableLayout::A) ConvertRecordsToLayoutB();
  header_.Version = kInternalCurrentVersion;
  BumpChangeCounter();
  SaveTableHeaders();
  WriteIndexFile();
  if (blobFieldCount_ > 0) SaveBLOBHeaders(true);
}

void TEdbDataManager::ConvertRecordsToLayoutB() {
  if (log_) log_->Flush();
  std::vector<TFieldHeader> newFields = fields_;
  const TRecordLayout oldRec = rec_;
  const TRecordLayout newRec = ComputeRecordLayout(newFields, kInternalCurrentVersion, TTableLayout::B);
  const int32_t count = header_.RecordCount;
  // Records move in chunks of about 1 MB of output. With RecordSize 300, chunk = 1048576 / 300 =
  // 3495, so 10,000 records go as 6505..9999, then 3010..6504, then 0..3009.
  const int32_t chunk = std::max<int32_t>(1, static_cast<int32_t>((int64_t{1} << 20) / newRec.RecordSize));
  std::vector<uint8_t> in, out;
  // New positions never lie before old ones (larger header, records at least
  // as large), so walking from the end never overwrites a record not yet read.
  for (int32_t end = count; end > 0;) {
    const int32_t begin = std::max(0, end - chunk);
    const size_t n = static_cast<size_t>(end - begin);
    in.resize(n * static_cast<size_t>(oldRec.RecordSize));
    out.assign(n * static_cast<size_t>(newRec.RecordSize), 0);
    dataFile_->ReadBuffer(oldRec.DataStart + static_cast<int64_t>(begin) * oldRec.RecordSize, in.data(), in.size());
    for (size_t i = 0; i < n; ++i) {
      const uint8_t* s = in.data() + i * static_cast<size_t>(oldRec.RecordSize);
      uint8_t* d = out.data() + i * static_cast<size_t>(newRec.RecordSize);
      // Each record keeps its data bytes and the 4 bytes after them, then the null bitmap at its
      // new offset (the shorter of the two bitmaps) and the CRC slot; the rest of the new record
      // stays zero.
      std::memcpy(d, s, static_cast<size_t>(oldRec.DataSize) + 4);
      std::memcpy(d + newRec.NullOffset(), s + oldRec.NullOffset(),
                  static_cast<size_t>(std::min(oldRec.NullBytes, newRec.NullBytes)));
      std::memcpy(d + newRec.CrcOffset(), s + oldRec.CrcOffset(), kRecordCrcSize);
    }
    dataFile_->WriteBuffer(newRec.DataStart + static_cast<int64_t>(begin) * newRec.RecordSize, out.data(), out.size());
    end = begin;
  }
  fields_ = std::move(newFields);
  rec_ = newRec;
  layout_ = TTableLayout::B;
  // The file is set to the exact length under layout B, and because RecordSize and DataStart
  // changed, the cache is rebuilt and the log bound again.
  dataFile_->SetSize(rec_.DataStart + static_cast<int64_t>(count) * rec_.RecordSize);
  cache_ = std::make_unique<TRecordsArray>(*this, !cacheEnabled_, resources_);
  log_->Bind(dataFile_.get(), blobDataFile_.get(), rec_.DataStart, rec_.RecordSize, blobFileHeader_.BlockSize);
}

// --- records ---------------------------------------------------------------------------

int32_t TEdbDataManager::InternalGetFieldNo(const std::string& name, bool raise) const {
  std::lock_guard lock(mutex_);
  // The autoinc name answers -1 before any field is searched, so it shadows a field of the same
  // name; an unknown name gives -2, or throws when raise is set.
  if (collation_.CompareText(name, header_.AutoIncName) == 0) return -1;
  for (size_t i = 0; i < fields_.size(); ++i)
    if (collation_.CompareText(name, fields_[i].Name) == 0) return static_cast<int32_t>(i);
  if (raise) Fail("Error in TEdbDataManager.InternalGetFieldNo - field \"" + name + "\" not found!");
  return -2;
}

void TEdbDataManager::InitRecord(uint8_t* record) const {
  std::lock_guard lock(mutex_);
  std::memset(record, 0, static_cast<size_t>(rec_.RecordSize));
  for (int32_t i = 0; i < static_cast<int32_t>(fields_.size()); ++i) SetFieldNull(record, rec_, i, true);
  // Every field starts null, and the id is LastAutoInc + 1 added as unsigned, so a LastAutoInc at
  // INT32_MAX wraps to INT32_MIN.
  SetRecordId(record, rec_, static_cast<int32_t>(static_cast<uint32_t>(header_.LastAutoInc) + 1u));
}

std::string TEdbDataManager::CountBufferCrc(const uint8_t* record) const {
  std::string d = TCrc32Hash::DigestText(ConstByteSpan(record, static_cast<size_t>(rec_.DataSize)));
  // The CRC text covers the first DataSize bytes and is cut to kRecordCrcChars characters.
  if (d.size() > kRecordCrcChars) d.resize(kRecordCrcChars);
  return d;
}

bool TEdbDataManager::RecordCrcMatches(const uint8_t* record) const {
  const uint8_t* crc = record + rec_.CrcOffset();
  // The slot's first byte holds the stored length, capped at kRecordCrcChars; a length of zero
  // never matches, so an all-zero slot fails.
  const size_t stored = std::min<size_t>(crc[0], kRecordCrcChars);
  if (stored == 0) return false;
  const std::string computed = CountBufferCrc(record);
  for (size_t i = 0; i < stored; ++i)
    if (i >= computed.size() || static_cast<char>(crc[1 + i]) != computed[i]) return false;
  return true;
}

void TEdbDataManager::ChangeBufferEncryption(uint8_t* record, bool encode) const {
  if (!key_) {
    Fail(encode ? "Error in TEdbDataManager.ChangeBufferEncryption - encoding error."
                : "Error in TEdbDataManager.ChangeBufferEncryption - decoding error.");
  }
  // Encoding stores the CRC of the plain data in the slot and then encrypts; decoding decrypts and
  // then checks that CRC.
  if (encode) {
    const std::string crc = CountBufferCrc(record);
    uint8_t* slot = record + rec_.CrcOffset();
    std::memset(slot, 0, kRecordCrcSize);
    slot[0] = static_cast<uint8_t>(crc.size());
    std::memcpy(slot + 1, crc.data(), crc.size());
    TRijndaelCipher(*key_).EncodeBuffer(record, record, static_cast<size_t>(rec_.DataSize));
  } else {
    TRijndaelCipher(*key_).DecodeBuffer(record, record, static_cast<size_t>(rec_.DataSize));
    if (!RecordCrcMatches(record)) Fail("Error in TEdbDataManager.ChangeBufferEncryption - crc error, decoding");
  }
}

void TEdbDataManager::ReadRecordImages(int32_t first, int32_t count, uint8_t* dest) {
  const size_t rs = static_cast<size_t>(rec_.RecordSize);
  // One ReadAt covers the whole run, then any pending log image replaces its slot, so a record
  // counts as short only when neither the file nor the log holds it. Decryption comes last,
  // because the file and the log both hold encrypted images.
  const size_t got = dataFile_->ReadAt(rec_.DataStart + static_cast<int64_t>(first) * rec_.RecordSize, dest,
                                       rs * static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    uint8_t* d = dest + rs * static_cast<size_t>(i);
    if (const uint8_t* pending = log_ ? log_->FindRecord(first + i) : nullptr)
      std::memcpy(d, pending, rs);
    else if (got < rs * static_cast<size_t>(i + 1))
      throw EDatabaseError("TAbstractFile.ReadBuffer - Stream read error");
    if (header_.Encrypted) ChangeBufferEncryption(d, false);
  }
}

void TEdbDataManager::ReadRecord(int32_t recNo, uint8_t* dest) {
  std::lock_guard lock(mutex_);
  if (!opened_) throw ETblException::CreateFmt(7, "", {tableName_});
  if (recNo < 0 || recNo >= header_.RecordCount)
    Fail("Error in TEdbDataManager.ReadRecord - invalid record number " + std::to_string(recNo) + " in table \"" +
         tableName_ + "\"");
  // The record is copied from the record cache rather than read from the file.
  std::memcpy(dest, cache_->GetRecordPtr(recNo), static_cast<size_t>(rec_.RecordSize));
}

void TEdbDataManager::QueueRecordWrite(int32_t recNo, const uint8_t* plain) {
  if (header_.Encrypted) {
    // For an encrypted table, the log gets an encrypted copy built in scratch_, and the caller's
    // plain buffer is not changed.
    scratch_.assign(plain, plain + rec_.RecordSize);
    ChangeBufferEncryption(scratch_.data(), true);
    log_->AddRecord(recNo, scratch_.data());
  } else {
    log_->AddRecord(recNo, plain);
  }
}

int32_t TEdbDataManager::edbInsertRecord(const uint8_t* record, int32_t currentIndex) {
  std::lock_guard lock(mutex_);
  CheckUsable();
  if (!opened_) throw ETblException::CreateFmt(7, "", {tableName_});
  if (ReadOnly()) Fail("Error in TEdbDataManager.edbInsertRecord - table \"" + tableName_ + "\" is read only.");
  // Above 10 records, all indexes are built first so each can be kept up to date; smaller tables
  // leave unbuilt indexes unbuilt.
  if (header_.RecordCount > 10) EnsureAllIndexesBuilt();
  const int32_t id = GetRecordId(record, rec_);
  // LastAutoInc only rises; an id below it leaves it unchanged.
  if (id >= header_.LastAutoInc) header_.LastAutoInc = id;
  BumpChangeCounter();
  NoteModification();
  // New records always go at the end, so recNo is the old count.
  const int32_t recNo = header_.RecordCount;
  cache_->AppendRecord(record);
  ++header_.RecordCount;
  int32_t position = -1;
  for (int32_t i = 0; i < IndexCount(); ++i) {
    TIndex& idx = indexes_[static_cast<size_t>(i)];
    if (!idx.built) continue;
    // An index that may not be kept up now is marked unbuilt, to be built again when it is needed.
    if (!MayMaintain(i, currentIndex)) {
      idx.built = false;
      continue;
    }
    // The new record is already counted; search the entries before it.
    const int32_t p = LowerBound(idx, record, TKeyMode{}, idx.array.Count());
    idx.array.Insert(p, recNo);
    if (i == currentIndex) position = p;
  }
  // A current index that was unbuilt is built now, and the new record's position is looked up in
  // it.
  if (currentIndex >= 0 && currentIndex < IndexCount() && !indexes_[static_cast<size_t>(currentIndex)].built) {
    EnsureIndexBuilt(currentIndex);
    position = RecordPosition(currentIndex, recNo);
  }
  QueueRecordWrite(recNo, record);
  CheckFlush();
  return position;
}

int32_t TEdbDataManager::edbUpdateRecord(const uint8_t* record, int32_t currentIndex, int32_t recNo) {
  std::lock_guard lock(mutex_);
  CheckUsable();
  if (!opened_) throw ETblException::CreateFmt(7, "", {tableName_});
  if (ReadOnly()) Fail("Error in TEdbDataManager.edbUpdateRecord - table \"" + tableName_ + "\" is read only.");
  if (recNo < 0 || recNo >= header_.RecordCount)
    Fail("TEdbDataManager.edbUpdateRecord - invalid record Number, recPos = " + std::to_string(recNo));
  if (header_.RecordCount > 10) EnsureAllIndexesBuilt();
  const int32_t id = GetRecordId(record, rec_);
  if (id >= header_.LastAutoInc) header_.LastAutoInc = id;
  BumpChangeCounter();
  NoteModification();
  int32_t position = -1;
  const uint8_t* cached = cache_->GetRecordPtr(recNo);
  // The old image is copied before the cache changes, for the key comparisons below.
  const std::vector<uint8_t> old(cached, cached + rec_.RecordSize);
  // The page stays locked until the new image is in place; the catch unlocks it on any exception.
  cache_->LockRecordPage(recNo);
  try {
    for (int32_t i = 0; i < IndexCount(); ++i) {
      TIndex& idx = indexes_[static_cast<size_t>(i)];
      if (!idx.built) continue;
      if (!MayMaintain(i, currentIndex)) {
        idx.built = false;
        continue;
      }
      const int32_t oldPos = RecordPosition(i, recNo);
      if (oldPos < 0) Fail("TEdbDataManager.edbUpdateRecord - invalid record Number, recPos = " + std::to_string(recNo));
      // The new position is the first entry not before the new key. When the
      // key is unchanged, that is the start of the run of equal keys the
      // record stands in, found from its own position.
      int32_t newPos;
      if (comparer_.Compare(old.data(), record, idx.header, TKeyMode{}) == 0) {
        newPos = oldPos;
        while (newPos > 0 &&
               comparer_.Compare(cache_->GetRecordPtr(idx.array[newPos - 1]), record, idx.header, TKeyMode{}) == 0)
          --newPos;
      } else {
        newPos = LowerBound(idx, record, TKeyMode{}, idx.array.Count());
      }
      // With keys [1, 3, 5] and the record at 0: changed to 9, newPos is 3 = Count, so the entry
      // is deleted and appended; changed to 4, newPos is 2 and the entry moves in front of 5;
      // newPos equal to oldPos or oldPos + 1 needs no move.
      if (newPos == idx.array.Count()) {
        // After the last entry: TIntArray moves only in front of an entry.
        idx.array.Delete(oldPos);
        idx.array.Append(recNo);
      } else if (newPos != oldPos && newPos != oldPos + 1) {
        idx.array.Move(oldPos, newPos);
      }
      if (i == currentIndex) position = newPos;
    }
    // The cache receives the new image only after every index is updated, because the searches
    // above compared against the old cached keys.
    std::memcpy(cache_->GetRecordPtr(recNo), record, static_cast<size_t>(rec_.RecordSize));
    QueueRecordWrite(recNo, record);
  } catch (...) {
    cache_->UnlockRecordPage(recNo);
    throw;
  }
  cache_->UnlockRecordPage(recNo);
  CheckFlush();
  return position;
}

int32_t TEdbDataManager::edbDeleteRecord(int32_t currentIndex, int32_t recNo) {
  std::lock_guard lock(mutex_);
  CheckUsable();
  if (!opened_) throw ETblException::CreateFmt(7, "", {tableName_});
  if (ReadOnly()) Fail("Error in TEdbDataManager.edbDeleteRecord - table \"" + tableName_ + "\" is read only.");
  if (recNo < 0 || recNo >= header_.RecordCount)
    Fail("TEdbDataManager.edbDeleteRecord - invalid record Number, recPos = " + std::to_string(recNo));
  if (header_.RecordCount > 10) EnsureAllIndexesBuilt();
  BumpChangeCounter();
  NoteModification();
  // The last record fills the deleted slot. With 5 records, deleting record 1 renames the index
  // entries for record 4 to 1, removes record 1's old entry, writes record 4's image to slot 1 and
  // leaves a count of 4.
  const int32_t last = header_.RecordCount - 1;
  int32_t position = 0;
  for (int32_t i = 0; i < IndexCount(); ++i) {
    TIndex& idx = indexes_[static_cast<size_t>(i)];
    if (!idx.built) continue;
    if (!MayMaintain(i, currentIndex)) {
      idx.built = false;
      continue;
    }
    const int32_t p = RecordPosition(i, recNo);
    if (p < 0) Fail("TEdbDataManager.edbDeleteRecord - invalid record Number, recPos = " + std::to_string(recNo));
    if (recNo != last) {
      const int32_t q = RecordPosition(i, last);
      if (q < 0) Fail("TEdbDataManager.edbDeleteRecord - invalid record Number, last = " + std::to_string(last));
      idx.array[q] = recNo;
    }
    idx.array.Delete(p);
    if (i == currentIndex) position = p;
  }
  if (recNo != last) {
    // The last image is copied before the count drops and the cache deletes the record.
    const uint8_t* lastImage = cache_->GetRecordPtr(last);
    scratch2_.assign(lastImage, lastImage + rec_.RecordSize);
  }
  --header_.RecordCount;
  if (recNo != last) QueueRecordWrite(recNo, scratch2_.data());
  cache_->DeleteRecord(recNo);
  CheckFlush();
  // The position is clamped to the records that remain; with no records left, or no current index,
  // the result is 0.
  return std::max(0, std::min(position, header_.RecordCount - 1));
}

}  // namespace gl::edb
