// TEdbDataManager: one open .edb table — its files, headers, record cache,
// write log, indexes and BLOB structures, and the storage side of record
// insertion, update and deletion. One manager exists per table and database;
// every dataset on the table shares it. Every public operation runs under the
// manager's re-entrant lock.
//
// Durability: every change the manager makes to its files runs inside
// Durably, one batch of the rollback journal (journal/batch.h) that ends
// with a commit point of the store: a flush of the write log with the table
// headers and BLOB header file after it, FlushBuffers, CloseTable, and each
// change of the table's structure. The table on disk is therefore always as
// it was after one of them. When one fails, its changes are rolled back and
// the manager refuses further changes (its memory no longer matches the
// files); closing it then writes nothing.
//
// The files are reached through TTableStore (table_file.h). On-disk layouts
// live in table_header.h (data file header and field headers),
// record_layout.h (records), index_file.h (index file) and blob_headers.h
// (BLOB files).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "edb/core/collation.h"
#include "edb/core/constants.h"
#include "edb/crypto/rijndael_cipher.h"
#include "edb/tables/blob_headers.h"
#include "edb/tables/index_file.h"
#include "edb/tables/int_arrays.h"
#include "edb/tables/key_compare.h"
#include "edb/tables/record_layout.h"
#include "edb/tables/records_cache.h"
#include "edb/tables/system_resources.h"
#include "edb/tables/table_file.h"
#include "edb/tables/table_header.h"
#include "edb/tables/write_log.h"
#include "journal/batch.h"

namespace gl::edb {

// Results of ConnectDataset / OpenTable, turned into messages by the dataset.
enum class TEdbOpenStatus : int {
  Ok = 0,
  AlreadyOpen = 1,
  TableNotFound = 2,
  FilesMissingOrLocked = 3,
  CorruptedBLOBHeaders = 4,
  InvalidPassword = 5,
};

// Store modes of a table.
enum class TEdbStoreMode : int { Database = 0, Memory = 3, Temporary = 4 };

struct TEdbDatasetInfo;

// Receives index-building progress (the dataset's OnBuildIndexesProgress).
class TEdbProgressHandler {
 public:
  virtual ~TEdbProgressHandler() = default;
  virtual void OnBuildIndexesProgress(TEdbDatasetInfo& sender, double percentDone, bool start, bool finish) = 0;
};

// What the manager needs to know of a connected dataset. The dataset layer
// fills it; the manager may set ReadOnly when the table files are read-only.
struct TEdbDatasetInfo {
  std::string Password;
  bool Encrypted = false;
  bool CacheEnabled = true;
  bool ReadOnly = false;
  bool InMemory = false;
  bool Temporary = false;
  int32_t CacheHint = 1000;
  TCompressionLevel BLOBCompression = TCompressionLevel::clNone;
  int32_t BLOBBlockSize = 512;
  TEdbProgressHandler* Progress = nullptr;
};

// Messages that a GUI shows in a window (the close-failure box). Without a
// handler they go to standard error.
class TEdbUserNotifier {
 public:
  virtual ~TEdbUserNotifier() = default;
  virtual void ShowError(const std::string& message) = 0;
};
void SetEdbUserNotifier(TEdbUserNotifier* notifier);
void edbShowError(const std::string& message);

struct TEdbFieldDef {
  std::string Name;
  TFieldType Type = TFieldType::ftUnknown;
  int32_t Size = 0;  // declared size of ftString, ftWideString, ftBytes
  bool Required = false;
};

struct TEdbIndexDefinition {
  std::string Name;
  std::string Fields;                 // ";" or "," separated
  std::string CaseInsensitiveFields;
  std::string DescendingFields;
  uint8_t Options = 0;                // TIndexOption bits
};

// An index as published to the dataset's IndexDefs.
struct TEdbIndexDef {
  std::string Name;
  std::string Fields;
  uint8_t Options = 0;
  std::string CaseInsensitiveFields;
  std::string DescendingFields;
};

enum class TMatchOperator { Equal, NotEqual, Less, Greater, LessEqual, GreaterEqual, Like, NotLike };

class TEdbDataManager : public TRecordsOwner {
 public:
  TEdbDataManager(TTableStore& store, std::string tableName, TSystemResources& resources = MachineResources(),
                  const TCollation& collation = TCollation::Default());
  ~TEdbDataManager() override;
  TEdbDataManager(const TEdbDataManager&) = delete;
  TEdbDataManager& operator=(const TEdbDataManager&) = delete;

  std::recursive_mutex& Lock() { return mutex_; }

  // --- connection -------------------------------------------------------
  TEdbOpenStatus ConnectDataset(TEdbDatasetInfo* dataset);
  // True when this was the last dataset: the table has been closed.
  bool DisconnectDataset(TEdbDatasetInfo* dataset);
  int32_t DatasetCount() const { return static_cast<int32_t>(datasets_.size()); }
  TEdbStoreMode StoreMode() const { return storeMode_; }
  // The message behind the last failed open status.
  const std::string& LastOpenError() const { return lastOpenError_; }

  // --- table level --------------------------------------------------------
  TEdbOpenStatus OpenTable();
  void CloseTable();
  void FlushBuffers();
  void SaveTableHeaders();
  void ConvertToCurrentTable();
  void CreateTable(const std::vector<TEdbFieldDef>& fields, const std::vector<TEdbIndexDefinition>& indexes,
                   int32_t cacheHint, bool autoIndexes, const TEdbDatasetInfo& creator);
  // An empty table with the structure of another (a repair's rebuild): its
  // header (version, record-id column name and mode, compression,
  // encryption, LastAutoInc, ChangeCounter) in its layout, its field headers
  // and its index headers (none: the default index); BLOB blocks of creator.BLOBBlockSize bytes,
  // enciphered with creator.Password. The table's files must not exist.
  void CreateTableLike(const TTableHeader& header, TTableLayout layout, const std::vector<TFieldHeader>& fields,
                       const std::vector<TIndexHeader>& indexes, const TEdbDatasetInfo& creator);
  void DeleteTable();
  void RenameTable(const std::string& newName);
  // Suspends the write log's automatic flush for one dataset operation; the
  // end checks it once.
  void BeginOperation();
  void EndOperation();

  int32_t InternalGetFieldNo(const std::string& name, bool raise) const;

  // --- records ------------------------------------------------------------
  // Zeroes a record image, marks every field NULL and gives it id
  // LastAutoInc + 1.
  void InitRecord(uint8_t* record) const;
  int32_t edbInsertRecord(const uint8_t* record, int32_t currentIndex);
  int32_t edbUpdateRecord(const uint8_t* record, int32_t currentIndex, int32_t recNo);
  int32_t edbDeleteRecord(int32_t currentIndex, int32_t recNo);
  // Plain image of a record (copied).
  void ReadRecord(int32_t recNo, uint8_t* dest);
  std::string CountBufferCrc(const uint8_t* record) const;
  bool RecordCrcMatches(const uint8_t* record) const;
  void ChangeBufferEncryption(uint8_t* record, bool encode) const;

  // --- indexes ------------------------------------------------------------
  int32_t IndexCount() const { return static_cast<int32_t>(indexes_.size()); }
  const TIndexHeader& IndexHeaderAt(int32_t i) const { return indexes_[static_cast<size_t>(i)].header; }
  const TIntArray& IndexArray(int32_t i) const { return indexes_[static_cast<size_t>(i)].array; }
  bool IndexBuilt(int32_t i) const { return indexes_[static_cast<size_t>(i)].built; }
  int32_t FindIndex(const std::string& name) const;
  void InternalAddIndex(const std::string& name, const std::string& fields, const std::string& caseInsensitiveFields,
                        const std::string& descendingFields, uint8_t options, bool save);
  int32_t DeleteIndex(const std::string& name, bool save);
  void EnsureIndexBuilt(int32_t index);
  void EnsureAllIndexesBuilt();
  void RebuildAllIndexes();
  int32_t RecordPosition(int32_t index, int32_t recNo, int32_t n = -1);
  int32_t InsertPosition(int32_t index, const uint8_t* record);
  int32_t FindKeyPosition(const uint8_t* value, int32_t index, bool exact, bool last, int32_t keyFieldCount,
                          bool partial = false, bool caseInsensitive = false);
  // Where an index served MatchedRecords: the index and, for Equal, the
  // array position of the first match; index -1 when the records were scanned.
  struct TMatchSource {
    int32_t index = -1;
    int32_t first = -1;
  };
  std::vector<int32_t> MatchedRecords(int32_t fieldNo, TMatchOperator op, const uint8_t* value, bool partial,
                                      bool caseInsensitive, TMatchSource* source = nullptr);
  int32_t IndexForFields(const std::string& fieldNames, const std::string& descendingFields, bool caseSensitive) const;
  std::vector<TEdbIndexDef> IndexDefs(bool storedOnly = false) const;
  void WriteIndexFile();
  int32_t IndexFileChangeCounter();

  // --- BLOBs --------------------------------------------------------------
  void ReadBLOBValue(std::vector<uint8_t>* stream, int32_t fieldNo, int32_t recNo);
  // The value stored as `stored` (the StoredSize bytes of its parts as the
  // BLOB data file holds them) under header h: deciphered, decompressed and
  // checked against its CRC, raising ReadBLOBValue's messages. A repair reads
  // the values of a damaged table with it, through a table of its settings.
  void DecodeBLOBValue(std::vector<uint8_t> stored, const TBLOBHeader& h, std::vector<uint8_t>* stream) const;
  void WriteBLOBValue(ConstByteSpan stream, int32_t fieldNo, int32_t recNo);
  void DeleteBLOBValue(int32_t fieldNo, int32_t recNo);
  void edbAddBLOBRecord();
  void edbDeleteBLOBRecord(int32_t recNo);
  void SaveBLOBHeaders(bool force = false);
  // The BLOB header file of a table of `version`: decompressed and decoded,
  // raising the messages of the table's open.
  static TBLOBImage DecodeBLOBHeaderFile(std::vector<uint8_t> file, double version, const std::string& tableName);
  const TBLOBFileHeader& BLOBFileHeader() const { return blobFileHeader_; }
  const TBLOBHeader& BLOBHeaderAt(int32_t recNo, int32_t blobOrdinal) const;
  const TBLOBPartsArray& BLOBFreeList() const { return freeList_; }
  int32_t BLOBBlocksInUse() const { return blocksInUse_; }
  int32_t BLOBOrdinal(int32_t fieldNo) const;

  // --- state --------------------------------------------------------------
  const std::string& TableName() const { return tableName_; }
  bool IsOpen() const { return opened_; }
  bool ReadOnly() const { return readOnly_ || forcedReadOnly_; }
  const TTableHeader& Header() const { return header_; }
  TTableLayout Layout() const { return layout_; }
  const std::vector<TFieldHeader>& Fields() const { return fields_; }
  const TRecordLayout& RecordLayout() const { return rec_; }
  bool HasBLOBFields() const { return blobFieldCount_ > 0; }
  int32_t LastAutoInc() const { return header_.LastAutoInc; }
  const TBufferLogArray* WriteLog() const { return log_.get(); }
  const TKeyComparer& Comparer() const { return comparer_; }
  TTableFile* DataFile() { return dataFile_.get(); }
  TTableFile* IndexFile() { return indexFile_.get(); }
  TTableFile* BLOBHeaderFile() { return blobHeaderFile_.get(); }
  TTableFile* BLOBDataFile() { return blobDataFile_.get(); }

  // TRecordsOwner
  int32_t RecordSize() const override { return rec_.RecordSize; }
  int32_t RecordCount() const override { return header_.RecordCount; }
  int32_t CacheHint() const override { return cacheHint_; }
  void ReadRecordImages(int32_t first, int32_t count, uint8_t* dest) override;

 private:
  struct TIndex {
    TIndexHeader header;
    TIntArray array{0, 10000, 1000};
    bool built = false;
  };

  std::string FileName(const char* ext) const { return tableName_ + ext; }
  TEdbOpenStatus OpenFiles(bool create);
  void ConvertNow();
  void WriteIndexFileNow();
  void RefuseExistingFiles();
  // Writes the files of the table held in memory; addIndexes makes its
  // indexes before the index file is written.
  void CreateTableFiles(const TEdbDatasetInfo& creator, const std::function<void()>& addIndexes);
  void ReadHeaders();
  void ReopenWritable();
  // The counter wraps around like the 32-bit integer it is stored as.
  void BumpChangeCounter() {
    header_.ChangeCounter = static_cast<int32_t>(static_cast<uint32_t>(header_.ChangeCounter) + 1u);
  }
  void ReleaseAll();
  // Runs work as one durable change of the table (see the top of this file).
  template <class Work>
  void Durably(Work&& work);
  // The table's files; null where one is not open.
  std::array<TTableFile*, 4> Files() const {
    return {dataFile_.get(), indexFile_.get(), blobHeaderFile_.get(), blobDataFile_.get()};
  }
  // The commit point of the table's store.
  void CommitFiles();
  // Raises when a failed change left the manager's memory behind its files.
  void CheckUsable() const;
  // FlushBuffers' work, inside a durable change.
  void WriteAllHeld();
  // Writes the log when it is due (see write_log.h).
  void CheckFlush();
  // The held records and values go to the files with the headers that
  // describe them, as one durable change.
  void FlushLog();
  void QueueRecordWrite(int32_t recNo, const uint8_t* plain);
  const uint8_t* CachedRecord(int32_t recNo) { return cache_->GetRecordPtr(recNo); }
  bool PasswordMatches();
  void ConvertRecordsToLayoutB();

  // indexes
  void ReadIndexFile();
  void CreateDefaultIndexes(bool autoIndexes);
  void AddIndexHeader(TIndexHeader header);
  bool MayMaintain(int32_t index, int32_t currentIndex) const;
  void NoteModification();
  void BuildIndex(int32_t index, int32_t progressSlot, int32_t progressCount);
  void SortRange(TIndex& idx, int32_t lo, int32_t hi, int32_t progressSlot, int32_t progressCount);
  void Progress(double percent, bool start, bool finish);
  // images: every record's plain image in record order, or nullptr to read
  // them through the record cache.
  bool IndexInOrder(const TIndex& idx, const uint8_t* images);
  int32_t LowerBound(const TIndex& idx, const uint8_t* rec, const TKeyMode& mode, int32_t n);
  std::vector<std::string> SplitNames(const std::string& list) const;
  TIndexHeader MakeIndexHeader(const std::string& name, const std::string& fields, const std::string& ciFields,
                               const std::string& descFields, uint8_t options) const;
  bool IsKeyType(int32_t fieldNo) const;

  // BLOBs
  void LoadBLOBHeaders();
  void ResetBLOBs();
  TBLOBHeader& HeaderFor(int32_t fieldNo, int32_t recNo, const char* op);
  void AllocateBlocks(TBLOBHeader& h, int32_t blocks);
  void SyncBLOBRecordCount();

  mutable std::recursive_mutex mutex_;
  TTableStore& store_;
  std::string tableName_;
  TSystemResources& resources_;
  const TCollation& collation_;
  std::vector<TEdbDatasetInfo*> datasets_;
  TEdbStoreMode storeMode_ = TEdbStoreMode::Database;
  std::string lastOpenError_;

  bool readOnly_ = false;
  bool forcedReadOnly_ = false;
  bool failed_ = false;
  bool opened_ = false;
  bool fullyOpened_ = false;
  bool cacheEnabled_ = true;
  int32_t cacheHint_ = 1000;
  int32_t suspendFlush_ = 0;
  bool suppressProgress_ = false;
  std::string password_;
  std::unique_ptr<TRijndaelKey> key_;

  TTableHeader header_;
  TTableLayout layout_ = TTableLayout::B;
  std::vector<TFieldHeader> fields_;
  TRecordLayout rec_;
  int32_t blobFieldCount_ = 0;
  std::vector<int32_t> blobOrdinals_;  // per field: ordinal among BLOB fields or -1

  std::unique_ptr<TTableFile> dataFile_, indexFile_, blobHeaderFile_, blobDataFile_;
  std::unique_ptr<TRecordsArray> cache_;
  std::unique_ptr<TBufferLogArray> log_;
  TKeyComparer comparer_;
  std::vector<uint8_t> scratch_, scratch2_;

  std::vector<TIndex> indexes_;
  uint32_t lastModTick_ = 0;
  int32_t burstCount_ = 0;
  bool haveModTick_ = false;

  TBLOBFileHeader blobFileHeader_;
  std::vector<TBLOBHeader> blobHeaders_;
  TIntArray blobMap_{0, 10000, 1000};
  TBLOBPartsArray freeList_;
  int32_t blocksInUse_ = 0;
  bool blobDirty_ = false;
  std::vector<uint8_t> pivot_;
};

template <class Work>
void TEdbDataManager::Durably(Work&& work) {
  journal::TBatch batch;
  try {
    work();
    CommitFiles();
    batch.Commit();
  } catch (...) {
    // A store without a journal keeps what reached it, and a retry writes
    // the rest; a journalled one is back where this change began.
    for (TTableFile* f : Files())
      if (f && f->RollsBack()) failed_ = true;
    throw;
  }
}

}  // namespace gl::edb
