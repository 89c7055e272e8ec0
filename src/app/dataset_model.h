// A table model over any gl::TDataSet, for the browsers' grids.
//
// Row r is the record with the 1-based record number r + 1 in the cursor's
// current order. Rows are read in blocks around the asked position (the
// cursor is moved there with SetRecNo and put back with its bookmark), kept
// in a cache by position and dropped when the dataset reports a change, so
// a repaint of a large table reads only the visible rows once.
#pragma once

#include <QAbstractTableModel>
#include <QHash>
#include <QStringList>
#include <string>
#include <vector>

#include "dataset/dataset.h"

namespace gl::app {

struct TGridColumn {
  std::string field;  // field name in the dataset
  QString title;      // column title
  int width = 64;     // column width in pixels
};

class TDataSetModel : public QAbstractTableModel, public TDataSetObserver {
  Q_OBJECT

 public:
  TDataSetModel(TDataSet& dataset, std::vector<TGridColumn> columns, QObject* parent = nullptr);
  ~TDataSetModel() override;

  TDataSet& DataSet() const { return dataset_; }
  const std::vector<TGridColumn>& Columns() const { return columns_; }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  // Row of the cursor's current record, -1 when there is none.
  int CurrentRow() const;
  // Makes the record of a row current (no-op when it already is).
  void SetCurrentRow(int row);

  // Reports the cursor's position again, for operations after which an
  // engine may not have sent a scroll event (Locate).
  void SyncCursor() { emit currentRowChanged(CurrentRow()); }

  // How many records were read from the dataset so far (for tests).
  int RecordsRead() const { return recordsRead_; }

  void DataEvent(TDataSet& dataset, TDataEvent event) override;

 signals:
  // The cursor moved or the data changed: the current row may differ.
  void currentRowChanged(int row);

 private:
  void Reset();
  void FetchBlock(int row) const;

  static constexpr int kBlock = 64;
  static constexpr int kMaxCachedRows = 4096;

  TDataSet& dataset_;
  std::vector<TGridColumn> columns_;
  int rowCount_ = 0;
  mutable QHash<int, QStringList> cache_;
  mutable bool fetching_ = false;
  mutable int recordsRead_ = 0;
};

}  // namespace gl::app
