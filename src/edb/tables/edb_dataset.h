// TEdbDataset: the record cursor of the .edb engine over the TEdbDataManager
// of one table.
//
// The dataset keeps a visible records list: the physical record numbers it may
// visit, in the order of the current index, restricted by Filter when Filtered
// (and by OnFilterRecord). Beside it the table's ChangeCounter at the time the
// list was built; every operation that reads the list first compares it with
// the table's and rebuilds on a difference, which is how a dataset sees what
// another dataset on the same table did. The current record is anchored by its
// record id, so it stays current while records move underneath it.
//
// Field numbers: TField::FieldNo() - 1 is the table's field number; with the
// record-id column shown (AutoIncMode 0xF0) it is the last field, an ftAutoInc
// that only the engine sets.
//
// Bookmarks are 8 bytes: the record id (little-endian) and four zero bytes.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dataset/dataset.h"
#include "edb/tables/data_manager.h"

namespace gl::edb {

class TSearchParser;

// The process-wide session lock every dataset operation runs under.
std::recursive_mutex& edbSessionMutex();

enum class TBlobStreamMode { bmRead, bmWrite, bmReadWrite };

class TEdbDataset;

// The content of one BLOB field as a stream. Written content goes back to the
// record being edited when the stream is closed (or destroyed).
class TEdbBlobStream {
 public:
  TEdbBlobStream(TEdbDataset& dataset, TField& field, TBlobStreamMode mode);
  ~TEdbBlobStream();
  TEdbBlobStream(const TEdbBlobStream&) = delete;
  TEdbBlobStream& operator=(const TEdbBlobStream&) = delete;

  size_t Read(uint8_t* buf, size_t n);
  void Write(const uint8_t* buf, size_t n);
  void Seek(size_t pos) { pos_ = pos; }
  size_t Position() const { return pos_; }
  size_t Size() const { return data_.size(); }
  void Truncate() { data_.resize(pos_); modified_ = true; }
  const std::vector<uint8_t>& Data() const { return data_; }
  void Close();

 private:
  TEdbDataset& dataset_;
  TField& field_;
  TBlobStreamMode mode_;
  std::vector<uint8_t> data_;
  size_t pos_ = 0;
  bool modified_ = false;
  bool closed_ = false;
};

class TEdbDataset : public TDataSet {
 public:
  TEdbDataset();
  ~TEdbDataset() override;

  // --- index choice -----------------------------------------------------------
  const std::string& IndexName() const { return indexName_; }
  void SetIndexName(const std::string& name);
  const std::string& IndexFieldNames() const { return indexFieldNames_; }
  void SetIndexFieldNames(const std::string& names);
  int32_t CurrentIndex() const { return currentIndex_; }
  std::vector<TEdbIndexDef> IndexDefs();

  bool Locate(const std::string& keyFields, const TVariant& keyValues, TLocateOptions options) override;
  // The result fields (";"-separated) of the first record whose key fields
  // equal the values; null when none. The cursor does not move.
  TVariant Lookup(const std::string& keyFields, const TVariant& keyValues, const std::string& resultFields);

  bool BookmarkValid(const TBookmark& bookmark) override;
  int CompareBookmarks(const TBookmark& a, const TBookmark& b) override;

  // Adds a whole record at once, values in field order (null for none; the
  // record-id column is skipped); the new record becomes current.
  void AppendRecord(const std::vector<TVariant>& values);

  std::unique_ptr<TEdbBlobStream> CreateBlobStream(TField& field, TBlobStreamMode mode);
  // Drops the content cached for a BLOB field of the record being edited.
  void CloseBlob(TField& field);

  TEdbDataManager* DataManager() const { return dm_; }
  TEdbDatasetInfo& Info() { return info_; }
  bool ReadOnly() const { return info_.ReadOnly; }

  // Physical record number of the current record, -1 when none.
  int32_t CurrentPhysRecNo();

  // --- ranges, master-detail link, keys, find --------------------------------
  // Limits the cursor to the records between two keys of the current index,
  // both ends included; each bound gives values for the index's first key
  // fields in order. "Nil", "NIL", "Null", "NULL" and "" leave a key field
  // null. Changing the index drops the range.
  void SetRange(const std::vector<TVariant>& low, const std::vector<TVariant>& high);
  void CancelRange();
  // Master-detail link: the records whose key fields (the current index's
  // first ones) equal the named fields (";"-separated) of the master's current
  // record. Call ApplyMasterLink after the master moves; a null master or an
  // empty field list removes the link.
  void SetMasterLink(TDataSet* master, const std::string& masterFields);
  void ApplyMasterLink();
  // Key search on the current index: SetKey enters the set-key state, in
  // which only fields of the current index may be set; GotoKey leaves it and
  // moves to the first record whose leading key fields equal the set ones.
  void SetKey();
  bool GotoKey();
  // Moves to the first, next, previous or last record that the Filter text
  // matches (whether Filtered is set or not); false leaves the cursor where
  // it is. With BDELikeFilter set and Filtered not, they are plain moves.
  bool FindFirst();
  bool FindNext();
  bool FindPrior();
  bool FindLast();
  bool BDELikeFilter() const { return bdeLikeFilter_; }
  void SetBDELikeFilter(bool v) { bdeLikeFilter_ = v; }

 protected:
  // Attaching to a table manager is the component layer's business
  // (TEdbTable): OpenCursor returns the manager to use, CloseCursor releases it.
  virtual TEdbDataManager* OpenCursor() = 0;
  virtual void CloseCursor() = 0;
  // Asked after a wrong table password; false cancels.
  virtual bool AskTablePassword(std::string& /*password*/) { return false; }

  void InternalOpen() override;
  void InternalClose() override;
  bool InternalFirst() override;
  bool InternalLast() override;
  bool InternalNext() override;
  bool InternalPrior() override;
  int GetRecordCount() override;
  int GetRecNo() override;
  bool InternalSetRecNo(int recNo) override;
  TVariant GetFieldValue(const TField& field) const override;
  void SetFieldValue(const TField& field, const TVariant& value) override;
  void InternalEdit() override;
  void InternalInsert(bool append) override;
  void InternalPost() override;
  void InternalCancel() override;
  void InternalDelete() override;
  bool GetCanModify() override;
  TBookmark InternalGetBookmark() override;
  void InternalGotoBookmark(const TBookmark& bookmark) override;
  void FilterChanged() override;

  // Adds a whole record at once (values by field, null for none).
  void InternalAddRecord(const std::vector<TVariant>& values);

  TEdbDatasetInfo info_;
  TEdbDataManager* dm_ = nullptr;

 private:
  friend class TEdbBlobStream;

  void CheckOpen(const char* op) const;
  void Fresh();
  void Rebuild();
  bool Restricted() const;
  void Load();
  void ClearCurrent();
  int32_t PositionOfPhys(int32_t phys);
  int32_t PhysOfId(int32_t id);
  int32_t PositionOfId(int32_t id);
  void SelectIndex(int32_t index);
  void CompileFilter();
  std::vector<uint8_t> KeyImage(const std::vector<TVariant>& values, bool nilTexts, int32_t* count);
  void ComputeMasterKey();
  std::vector<uint8_t> RestrictionBits();
  bool FindFrom(bool restart, bool forward);
  int32_t KeyLowerBound(const std::vector<int32_t>& order, int32_t n, const uint8_t* key, int32_t count, bool after);

  uint8_t* EditBuffer() { return edit_.data(); }
  const uint8_t* ActiveBuffer() const;
  TVariant ValueFromImage(const TField& field, const uint8_t* image, int32_t phys) const;
  void PutValue(uint8_t* image, const TField& field, const TVariant& value);
  std::vector<uint8_t> BlobContent(const TField& field) const;
  void CheckRequired(const uint8_t* image);
  void CheckUniqueKeys(bool insert, bool renumber, const char* where);
  void StoreBlobs(int32_t phys);
  // What a write did to the current index, for Place: the position an
  // insertion took; the list position an updated record had and the index
  // position edbUpdateRecord gave; whether the list was the index's copy
  // before the write.
  struct TPlaceHint {
    int32_t insertedAt = -1;
    int32_t updatedFrom = -1;
    int32_t updatedTo = -1;
    bool listWasFresh = false;
  };
  // Makes the record just written current.
  void Place(int32_t phys, const TPlaceHint& hint);
  void Place(int32_t phys) { Place(phys, TPlaceHint()); }

  struct TKeyPart {
    int32_t fieldNo;
    bool isText;
  };
  int32_t Search(const std::string& keyFields, const TVariant& keyValues, bool caseInsensitive, bool partial,
                 bool* nullKey, int32_t* position = nullptr);

  std::vector<int32_t> list_;  // visible records: physical numbers in index order
  std::vector<uint8_t> visible_;  // per physical record when restricted: 1 = in the list
  int32_t pos_ = -1;
  int32_t changeCounter_ = 0;
  int32_t currentIndex_ = 0;
  std::string indexName_, indexFieldNames_;
  std::vector<uint8_t> cur_, edit_;
  bool hasCur_ = false;
  int32_t curId_ = 0;
  std::map<int32_t, std::vector<uint8_t>> blobs_;  // field number -> new content
  std::unique_ptr<TSearchParser> filterProgram_;
  bool inFilterHandler_ = false;
  int32_t fieldCount_ = 0;  // stored fields of the table
  bool bdeLikeFilter_ = false;
  // Range bounds and master key: record images holding the first `count`
  // key fields of the current index.
  bool rangeActive_ = false;
  std::vector<uint8_t> rangeLow_, rangeHigh_;
  int32_t rangeLowCount_ = 0, rangeHighCount_ = 0;
  TDataSet* master_ = nullptr;
  std::string masterFields_;
  bool masterActive_ = false;
  std::vector<uint8_t> masterKey_;
  int32_t masterCount_ = 0;
  std::vector<uint8_t> keyBuf_;  // the set-key state's key
  int32_t keyFieldCount_ = 0;     // leading index fields it covers
};

}  // namespace gl::edb
