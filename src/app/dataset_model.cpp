/*
 * Presents a TDataSet as a read-only Qt table, one row per record, row r being record number r +
 * 1. Cell texts are read a block at a time by moving the dataset's own cursor and then restoring
 * it, and are kept in a row cache. While that happens fetching_ is set, so dataset events caused
 * by the fetch are ignored. Other events reset the row count and cache where needed, and each
 * handled event emits currentRowChanged for the views.
 */
#include "app/dataset_model.h"

#include <QSize>

#include "app/window_util.h"

namespace gl::app {

TDataSetModel::TDataSetModel(TDataSet& dataset, std::vector<TGridColumn> columns, QObject* parent)
    : QAbstractTableModel(parent), dataset_(dataset), columns_(std::move(columns)) {
  // The model registers as an observer here and deregisters in the destructor, so the dataset
  // stops notifying it before it goes.
  dataset_.AddObserver(this);
  // A negative RecordCount is clamped to 0 rows.
  rowCount_ = dataset_.Active() ? qMax(0, dataset_.RecordCount()) : 0;
}

TDataSetModel::~TDataSetModel() { dataset_.RemoveObserver(this); }

int TDataSetModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rowCount_; }

int TDataSetModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QVariant TDataSetModel::data(const QModelIndex& index, int role) const {
  // Display and tooltip roles return the same cached text.
  if (!index.isValid() || index.row() >= rowCount_ || index.column() >= columnCount()) return {};
  if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
  // On a cache miss the whole block is fetched. If the row is still absent (inactive table, not
  // browsing, read error), an empty string is shown.
  auto it = cache_.constFind(index.row());
  if (it == cache_.constEnd()) {
    FetchBlock(index.row());
    it = cache_.constFind(index.row());
    if (it == cache_.constEnd()) return QString();
  }
  return it->value(index.column());
}

QVariant TDataSetModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= columnCount()) return {};
  if (role == Qt::DisplayRole) return columns_[static_cast<size_t>(section)].title;
  // The header's size hint takes the column's width and a height of 20.
  if (role == Qt::SizeHintRole) return QSize(columns_[static_cast<size_t>(section)].width, 20);
  return {};
}

int TDataSetModel::CurrentRow() const {
  if (!dataset_.Active() || rowCount_ == 0) return -1;
  int recNo = dataset_.RecNo();
  // A record number outside 1..rowCount maps to -1, meaning no current row.
  return recNo >= 1 && recNo <= rowCount_ ? recNo - 1 : -1;
}

void TDataSetModel::SetCurrentRow(int row) {
  // Moving to the row that is already current is skipped, so no cursor move or event is caused.
  if (!dataset_.Active() || row < 0 || row >= rowCount_ || row == CurrentRow()) return;
  dataset_.SetRecNo(row + 1);
}

// Reads kBlock records starting at the block that holds row, then puts the
// cursor back. Scroll events caused by this are not reported as moves.
void TDataSetModel::FetchBlock(int row) const {
  // Reading only happens in browse mode and never re-enters itself.
  if (fetching_ || !dataset_.Active() || dataset_.State() != TDataSetState::dsBrowse) return;
  // Past kMaxCachedRows the cache is dropped as a whole, not trimmed row by row.
  if (cache_.size() > kMaxCachedRows) cache_.clear();
  // For a block size of 50, row 137 gives first 100 and last 149. last is capped at rowCount - 1
  // on the final block.
  int first = row - row % kBlock;
  int last = qMin(rowCount_, first + kBlock) - 1;
  std::vector<TField*> fields;
  for (const auto& c : columns_) fields.push_back(dataset_.FindField(c.field));
  fetching_ = true;
  try {
    TBookmark mark = dataset_.GetBookmark();
    dataset_.SetRecNo(first + 1);
    for (int r = first; r <= last && !dataset_.Eof(); ++r) {
      // If the cursor did not land on the expected record, reading stops and the remaining rows
      // stay uncached.
      if (dataset_.RecNo() != r + 1) break;
      QStringList values;
      for (TField* f : fields) values << (f ? FromCp1252(f->AsString()) : QString());
      cache_.insert(r, values);
      ++recordsRead_;
      // Next is skipped on the last row, so the cursor never steps past the block.
      if (r < last) dataset_.Next();
    }
    // The cursor returns to where it was. With an empty bookmark it stays at the block's end.
    if (!mark.empty()) dataset_.GotoBookmark(mark);
  } catch (const std::exception&) {
    // A read error leaves the rows empty; the cursor stays usable.
  }
  // The flag is cleared after the try block, so an exception does not leave it set.
  fetching_ = false;
}

void TDataSetModel::Reset() {
  beginResetModel();
  cache_.clear();
  rowCount_ = dataset_.Active() ? qMax(0, dataset_.RecordCount()) : 0;
  endResetModel();
}

void TDataSetModel::DataEvent(TDataSet&, TDataEvent event) {
  // Events caused by FetchBlock's own moves are dropped, so they neither reset nor report a row
  // change.
  if (fetching_) return;
  switch (event) {
    case TDataEvent::deDataSetChange:
      Reset();
      break;
    // Record changes and scrolls keep the cache and only report the current row below.
    case TDataEvent::deRecordChange:
      break;
    case TDataEvent::deUpdateState:
      // Back in browse mode after a post or delete: contents may have moved.
      if (dataset_.State() == TDataSetState::dsBrowse || !dataset_.Active()) Reset();
      break;
    case TDataEvent::deDataSetScroll:
      break;
  }
  // Sent after every handled event, including resets; the value is -1 when no row is current.
  emit currentRowChanged(CurrentRow());
}

}  // namespace gl::app
