/*
 * Implements the data-aware widgets of the browsers. TDBGrid and a TDataSetModel keep each other
 * in step: the model's currentRowChanged and modelReset signals move the grid's current row
 * through FollowCursor, and a row the user picks flows back through the selection model to
 * SetCurrentRow, with the following_ flag cutting the loop between the two. TDBRichEdit loads a
 * field's text, marks found words and scrolls to the top or to the first mark, repeating the
 * scroll to the top in showEvent when the view was hidden. TStatusBar holds labels of design
 * widths that FitPanel widens to their text.
 */
#include "app/db_controls.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QScrollBar>
#include <algorithm>

#include "app/dataset_model.h"
#include "app/rich_text.h"
#include "app/theme.h"

namespace gl::app {

TDBGrid::TDBGrid(const QString& name, QWidget* parent) : QTableView(parent) {
  setObjectName(name);
  // One whole row is selected at a time and nothing is edited in place; the grid only picks
  // records.
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setAlternatingRowColors(true);
  setFrameShape(QFrame::NoFrame);
  setShowGrid(true);
  setCursor(Qt::PointingHandCursor);
  setWordWrap(false);
  // Tab and Shift+Tab move the focus to the next or previous control, not
  // the selection to the next or previous record.
  setTabKeyNavigation(false);
  verticalHeader()->setVisible(false);
  verticalHeader()->setDefaultSectionSize(20);
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  horizontalHeader()->setFont(theme::GridTitleFont());
  horizontalHeader()->setHighlightSections(false);
  horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // The last column takes whatever width the design widths set in SetDataModel leave over.
  horizontalHeader()->setStretchLastSection(true);
}

// Expects a non-null model, which is dereferenced at once; view column c gets the width of
// Columns()[c].
void TDBGrid::SetDataModel(TDataSetModel* model) {
  model_ = model;
  setModel(model);
  for (int c = 0; c < model->columnCount(); ++c) setColumnWidth(c, model->Columns()[static_cast<size_t>(c)].width);
  connect(model, &TDataSetModel::currentRowChanged, this, &TDBGrid::FollowCursor);
  // A row the user picks, by click or key, moves the dataset's cursor. A change made by
  // FollowCursor itself, or an invalid index, is ignored, so the cursor is not sent back to where
  // it came from.
  connect(selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& current) {
    if (following_ || !current.isValid()) return;
    model_->SetCurrentRow(current.row());
  });
  // A reset leaves the view without a current index, so the grid looks up the cursor's row again.
  connect(model, &QAbstractItemModel::modelReset, this, [this] { FollowCursor(model_->CurrentRow()); });
  // Shows the cursor's row at once, before any signal has arrived.
  FollowCursor(model->CurrentRow());
}

std::string TDBGrid::SelectedFieldName() const {
  if (!model_) return {};
  // With no current cell the first column counts; a model with no columns gives "".
  int column = currentIndex().isValid() ? currentIndex().column() : 0;
  if (column < 0 || column >= model_->columnCount()) return {};
  return model_->Columns()[static_cast<size_t>(column)].field;
}

// Makes row the grid's current and selected row, keeping the current column; -1 clears the
// selection. Example: current cell (5, 1), cursor on row 9: cell (9, 1) becomes current. The
// following_ flag stops the currentChanged handler from passing this move back to the model, and
// stops a nested call.
void TDBGrid::FollowCursor(int row) {
  if (following_) return;
  following_ = true;
  if (row < 0) {
    selectionModel()->clearSelection();
  } else if (!currentIndex().isValid() || currentIndex().row() != row) {
    int column = currentIndex().isValid() ? currentIndex().column() : 0;
    QModelIndex target = model_->index(row, column);
    selectionModel()->setCurrentIndex(target, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // A hidden grid has no size yet; showEvent scrolls once it has one.
    if (isVisible()) scrollTo(target);
  }
  following_ = false;
}

void TDBGrid::showEvent(QShowEvent* event) {
  QTableView::showEvent(event);
  // A hidden grid skipped scrollTo in FollowCursor; the current row is brought into view now that
  // the grid has a size.
  if (currentIndex().isValid()) scrollTo(currentIndex());
}

void TDBGrid::keyPressEvent(QKeyEvent* event) {
  QTableView::keyPressEvent(event);
  // Emitted after the base class has moved the current index, so the dataset's cursor has already
  // followed it when listeners run.
  emit keyHandled();
}

void TDBGrid::keyReleaseEvent(QKeyEvent* event) {
  QTableView::keyReleaseEvent(event);
  emit keyHandled();
}

TDBRichEdit::TDBRichEdit(const QString& name, QWidget* parent) : QTextEdit(parent) {
  setObjectName(name);
  setReadOnly(true);
  setFrameShape(QFrame::NoFrame);
  setFont(theme::TextViewFont());
  document()->setDefaultFont(theme::TextViewFont());
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setLineWrapMode(QTextEdit::WidgetWidth);
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  document()->setDocumentMargin(8);
}

void TDBRichEdit::SetFieldText(const std::string& cp1252Text) {
  // Mark positions belong to the old text, so they are dropped before the new text loads.
  setExtraSelections({});
  LoadFieldText(*document(), cp1252Text);
  // Loading leaves the text cursor at the end of the new text; the text is
  // shown from its top. A hidden view has not got its final size, so its
  // layout and scroll range change when it is shown: it scrolls up again then.
  moveCursor(QTextCursor::Start);
  verticalScrollBar()->setValue(0);
  scrollUpWhenShown_ = !isVisible();
}

void TDBRichEdit::MarkWords(const std::vector<std::pair<int, int>>& ranges) {
  QList<QTextEdit::ExtraSelection> marks;
  for (const auto& [begin, end] : ranges) {
    QTextEdit::ExtraSelection mark;
    mark.cursor = QTextCursor(document());
    // Anchor at begin, position at end: the cursor selects [begin, end) of the plain text.
    mark.cursor.setPosition(begin);
    mark.cursor.setPosition(end, QTextCursor::KeepAnchor);
    mark.format.setBackground(theme::kMark);
    mark.format.setForeground(theme::kInk);
    marks << mark;
  }
  setExtraSelections(marks);
  // No ranges: the marks are cleared and the view stays where it is.
  if (marks.isEmpty()) return;
  QTextCursor first(document());
  // The text cursor goes to the begin of the first range as given, not the smallest begin, and
  // ensureCursorVisible scrolls it into view.
  first.setPosition(ranges.front().first);
  setTextCursor(first);
  ensureCursorVisible();
  // The view now shows a mark; a later show must not scroll it back to the top.
  scrollUpWhenShown_ = false;
}

void TDBRichEdit::showEvent(QShowEvent* event) {
  QTextEdit::showEvent(event);
  // Set by SetFieldText on a hidden view: the scroll to the top is repeated now that the layout
  // has its final size.
  if (scrollUpWhenShown_) {
    scrollUpWhenShown_ = false;
    verticalScrollBar()->setValue(0);
  }
}

TStatusBar::TStatusBar(const QString& name, std::initializer_list<int> widths, QWidget* parent) : QStatusBar(parent) {
  setObjectName(name);
  setSizeGripEnabled(false);
  int i = 0;
  for (int w : widths) {
    auto* panel = new QLabel(this);
    // Labels are named Panel0, Panel1 and so on, in the order of the widths.
    panel->setObjectName(QStringLiteral("Panel") + QString::number(i++));
    panels_.push_back(panel);
    widths_.push_back(w);
  }
  for (size_t k = 0; k < panels_.size(); ++k) {
    const bool last = k + 1 == panels_.size();
    // Stretch 1 on the last panel only, so it takes the room the others leave.
    addWidget(panels_[k], last ? 1 : 0);
    FitPanel(k);
  }
}

// at() throws std::out_of_range for an index outside the panels.
QString TStatusBar::PanelText(int i) const { return panels_.at(static_cast<size_t>(i))->text(); }

void TStatusBar::SetPanelText(int i, const QString& text) {
  panels_.at(static_cast<size_t>(i))->setText(text);
  FitPanel(static_cast<size_t>(i));
}

void TStatusBar::ClearPanels() {
  for (size_t k = 0; k < panels_.size(); ++k) {
    panels_[k]->clear();
    FitPanel(k);
  }
}

void TStatusBar::FitPanel(size_t i) {
  QLabel* panel = panels_[i];
  if (i + 1 == panels_.size()) {
    // Reaches to the edge already; a longer text ends there.
    panel->setMinimumWidth(widths_[i]);
    return;
  }
  // The size hint counts the style sheet's font, border and padding.
  panel->ensurePolished();
  // Example: design width 100 and a text whose hint is 130 wide give 130; clearing the text gives
  // 100 again.
  panel->setFixedWidth(std::max(widths_[i], panel->text().isEmpty() ? 0 : panel->sizeHint().width()));
}

}  // namespace gl::app
