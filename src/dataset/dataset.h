// src/dataset: the ground both engines and the windows stand on: the record
// cursor (dataset, field), variants, date-time values, Windows-1252 text and
// the little-endian coding helpers (coding.h). Uses nothing else of ours.
//
// TDataSet: the record cursor every table is read and written through.
//
// The public behaviour (states, the browse-mode check, Bof/Eof, field lookup,
// the modified rule, error texts) lives here once; an engine plugs in through
// the protected Internal*/Get*/Set* operations. The engine owns the current
// record and its edit buffer; the base owns the state machine.
//
// Errors are EDatabaseError; messages raised here carry the component name
// prefix "Name: " when the cursor has a name (see WithComponentName).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dataset/errors.h"
#include "dataset/field.h"
#include "dataset/variant.h"

namespace gl {

enum class TDataSetState {
  dsInactive,
  dsBrowse,
  dsEdit,
  dsInsert,
  dsSetKey,      // engine-internal: building a search key
  dsCalcFields,  // engine-internal
  dsFilter,      // engine-internal: evaluating a filter
  dsNewValue,    // engine-internal
};

// Locate options; the values are those the application passes.
enum TLocateOption : unsigned { loCaseInsensitive = 1, loPartialKey = 2 };
using TLocateOptions = unsigned;

enum TFilterOption : unsigned { foCaseInsensitive = 1, foNoPartialCompare = 2 };
using TFilterOptions = unsigned;

// A stable identity of a record for list views; empty means none.
using TBookmark = std::vector<uint8_t>;

enum class TDataEvent {
  deDataSetChange,  // opened, closed, posted, cancelled, refreshed: reread everything
  deDataSetScroll,  // the current record moved
  deRecordChange,   // a field of the current record changed
  deUpdateState,    // the state changed
};

// Data-aware controls and models listen to a cursor through this.
class TDataSetObserver {
 public:
  virtual ~TDataSetObserver() = default;
  virtual void DataEvent(TDataSet& dataset, TDataEvent event) = 0;
};

class TDataSet {
 public:
  TDataSet();
  virtual ~TDataSet();
  TDataSet(const TDataSet&) = delete;
  TDataSet& operator=(const TDataSet&) = delete;

  // Component name, used as the prefix of error messages ("" for none).
  const std::string& Name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }

  const std::string& TableName() const { return tableName_; }
  void SetTableName(const std::string& name);

  TDataSetState State() const { return state_; }
  bool Active() const { return state_ != TDataSetState::dsInactive; }
  void SetActive(bool active);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }

  void First();
  void Next();
  void Prior();
  void Last();
  bool Eof() const { return eof_; }
  bool Bof() const { return bof_; }
  bool IsEmpty();

  int RecordCount();
  int RecNo();
  void SetRecNo(int recNo);

  const std::vector<std::unique_ptr<TField>>& Fields() const { return fields_; }
  int FieldCount() const { return static_cast<int>(fields_.size()); }
  TField* FindField(const std::string& name) const;  // case-insensitive, nullptr when absent
  TField& FieldByName(const std::string& name) const;
  TVariant FieldValues(const std::string& name) const;
  void SetFieldValues(const std::string& name, const TVariant& value);

  // keyFields: names separated by ";"; keyValues: one value, or an array with
  // one value per named field.
  virtual bool Locate(const std::string& keyFields, const TVariant& keyValues, TLocateOptions options) = 0;

  void Append();
  void Insert();
  void Edit();
  void Post();
  void Cancel();
  void Delete();
  void CheckBrowseMode();
  bool Modified() const { return modified_; }
  bool CanModify() { return Active() && GetCanModify(); }

  TBookmark GetBookmark();
  void GotoBookmark(const TBookmark& bookmark);
  virtual bool BookmarkValid(const TBookmark& bookmark);
  virtual int CompareBookmarks(const TBookmark& a, const TBookmark& b);

  const std::string& Filter() const { return filter_; }
  void SetFilter(const std::string& text);
  bool Filtered() const { return filtered_; }
  void SetFiltered(bool on);
  TFilterOptions FilterOptions() const { return filterOptions_; }
  void SetFilterOptions(TFilterOptions options);
  using TFilterRecordEvent = std::function<bool(TDataSet&)>;
  const TFilterRecordEvent& OnFilterRecord() const { return onFilterRecord_; }
  void SetOnFilterRecord(TFilterRecordEvent handler);

  void AddObserver(TDataSetObserver* observer);
  void RemoveObserver(TDataSetObserver* observer);
  void DisableControls() { ++disableCount_; }
  void EnableControls();
  bool ControlsDisabled() const { return disableCount_ > 0; }

  // Raises EDatabaseError with the component-name prefix.
  [[noreturn]] void DatabaseError(const std::string& message) const;

  // Field value access for TField; the engine's record buffer behind it.
  TVariant ReadFieldValue(const TField& field) const { return GetFieldValue(field); }
  void WriteFieldValue(TField& field, const TVariant& value);

 protected:
  // Opening: open the table and call AddField for every column, in order.
  // The cursor must then stand on the first record (if any).
  virtual void InternalOpen() = 0;
  virtual void InternalClose() = 0;
  // Position on the first/last record of the current order; false when there
  // is none.
  virtual bool InternalFirst() = 0;
  virtual bool InternalLast() = 0;
  // Move one record; false (and no move) when there is no further record.
  virtual bool InternalNext() = 0;
  virtual bool InternalPrior() = 0;
  virtual int GetRecordCount() = 0;
  virtual int GetRecNo() = 0;
  // Makes record recNo (1-based, in the current order) current; false when
  // there is no such record.
  virtual bool InternalSetRecNo(int recNo) = 0;

  // Value of a field of the current record, or of the record being edited.
  virtual TVariant GetFieldValue(const TField& field) const = 0;
  // Store a value already converted to the field's canonical kind.
  virtual void SetFieldValue(const TField& field, const TVariant& value) = 0;

  virtual void InternalEdit() = 0;
  // A new record carrying the table's defaults; append tells Append from Insert.
  virtual void InternalInsert(bool append) = 0;
  // Write the record being edited or inserted (State() tells which); the
  // written record becomes current. On failure nothing is written and the
  // state stays.
  virtual void InternalPost() = 0;
  virtual void InternalCancel() = 0;
  virtual void InternalDelete() = 0;
  virtual bool GetCanModify() = 0;

  virtual TBookmark InternalGetBookmark() = 0;
  virtual void InternalGotoBookmark(const TBookmark& bookmark) = 0;
  // Called when Filter, Filtered, FilterOptions or OnFilterRecord change on an
  // active cursor.
  virtual void FilterChanged() {}

  TField& AddField(const TFieldDef& def);
  void ClearFields() { fields_.clear(); }
  void SetState(TDataSetState state);
  void SetBofEof(bool bof, bool eof) { bof_ = bof; eof_ = eof; }
  void NotifyObservers(TDataEvent event);
  void CheckActive() const;
  void CheckInactive() const;
  // Splits a ";"-separated field list and resolves every name.
  std::vector<TField*> ResolveFieldList(const std::string& names) const;

 private:
  void BeginInsertAppend(bool append);

  std::string name_;
  std::string tableName_;
  TDataSetState state_ = TDataSetState::dsInactive;
  bool bof_ = true;
  bool eof_ = true;
  bool modified_ = false;
  std::vector<std::unique_ptr<TField>> fields_;
  std::string filter_;
  bool filtered_ = false;
  TFilterOptions filterOptions_ = 0;
  TFilterRecordEvent onFilterRecord_;
  std::vector<TDataSetObserver*> observers_;
  int disableCount_ = 0;
};

}  // namespace gl
