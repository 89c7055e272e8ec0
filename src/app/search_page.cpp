/*
 * Runs the search-all UI: each change in the field restarts a single-shot timer, and when it fires
 * Search switches the stacked pages to the results page and Refresh asks the search service for
 * the best hits, filling a three-column model whose title and snippet cells carry ranges that
 * TMarkedTextDelegate paints bold in the accent colour. The service builds its index in another
 * thread and reports through Notifier, which queues StatusChanged onto this object's thread so the
 * status line, progress bar and results update once a build ends. The page shown before searching
 * is kept in pageBefore_ and brought back when the field is emptied; opening a result passes
 * category, bookmark and query to the open callback.
 */
#include "app/search_page.h"

#include <QApplication>
#include <QEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include "app/theme.h"
#include "search/snippet.h"

namespace gl::app {
namespace {

// Most hits Find returns; the status line tells when more were found than listed.
constexpr size_t kListed = 100;
// The list follows the text once typing pauses this long: keys typed while
// a large issue is searched do not wait for a search each.
constexpr int kTypingPauseMs = 80;
constexpr int kMarksRole = Qt::UserRole + 1;  // QVariantList of QPoint(begin, length) in UTF-16 units

// The size is passed explicitly, so the converted text is not cut short at a NUL byte.
QString FromUtf8(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// Byte ranges of UTF-8 text as ranges of its UTF-16 form.
QVariantList Utf16Marks(const std::string& utf8, const std::vector<search::TMark>& marks) {
  QVariantList out;
  for (const search::TMark& m : marks) {
    // Offsets are counted by converting the prefix before the mark, e.g. with "é b" and a mark at
    // byte 3, the 3-byte prefix "é " is 2 UTF-16 units, so begin is 2.
    const auto begin = FromUtf8(utf8.substr(0, m.begin)).size();
    const auto length = FromUtf8(utf8.substr(m.begin, m.end - m.begin)).size();
    out << QPoint(static_cast<int>(begin), static_cast<int>(length));
  }
  return out;
}

// The tooltip shows the whole text, since cells draw one clipped line. Marks are stored only when
// there are some, so unmarked cells take the plain painting path.
QStandardItem* Item(const QString& text, const QVariantList& marks = {}) {
  auto* item = new QStandardItem(text);
  item->setEditable(false);
  item->setToolTip(text);
  if (!marks.isEmpty()) item->setData(marks, kMarksRole);
  return item;
}

// Draws a cell's text with the found words marked in the accent colour.
class TMarkedTextDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  // Lets the style draw the cell's background, focus and selection with no text, then lays the
  // text out once with the mark ranges and draws it over, so marked and unmarked parts share one
  // line.
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const QVariantList marks = index.data(kMarksRole).toList();
    if (marks.isEmpty()) {
      QStyledItemDelegate::paint(painter, option, index);
      return;
    }
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QString text = opt.text;
    // Cleared so the style does not draw the text a second time beneath the laid-out copy.
    opt.text.clear();
    const QWidget* widget = opt.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);

    QList<QTextLayout::FormatRange> ranges;
    for (const QVariant& v : marks) {
      const QPoint m = v.toPoint();
      QTextLayout::FormatRange r;
      r.start = m.x();
      r.length = m.y();
      r.format.setFontWeight(QFont::Bold);
      r.format.setForeground(theme::kAccent);
      ranges << r;
    }
    const QRect rect = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, widget).adjusted(2, 0, -2, 0);
    QTextLayout layout(text, opt.font);
    QTextOption textOption;
    textOption.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(textOption);
    layout.setFormats(ranges);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    // With no wrapping and a very wide line the text stays on one line; the clip rect cuts
    // whatever runs past the cell.
    if (line.isValid()) line.setLineWidth(1e6);
    layout.endLayout();
    painter->save();
    painter->setClipRect(rect);
    const bool selected = opt.state & QStyle::State_Selected;
    // Text outside the marks takes the selected or normal text colour; the marks keep their own
    // accent foreground.
    painter->setPen(opt.palette.color(QPalette::Normal, selected ? QPalette::HighlightedText : QPalette::Text));
    // Centres the single line vertically in the text rect; with no valid line the offset is half
    // the rect height.
    const qreal y = rect.top() + (rect.height() - (line.isValid() ? line.height() : 0)) / 2;
    layout.draw(painter, QPointF(rect.left(), y));
    painter->restore();
  }
};

}  // namespace

TSearchPage::TSearchPage(search::TSearchSettings settings, QWidget& window, QStackedWidget& pages, TOpenFound open)
    : QObject(&window), window_(window), pages_(pages), open_(std::move(open)) {
  field_ = new QLineEdit(&window);
  field_->setObjectName(QStringLiteral("EditSearchAll"));
  field_->setPlaceholderText(QStringLiteral("Search all texts (Ctrl+F)"));
  field_->setClearButtonEnabled(true);
  field_->setToolTip(QStringLiteral(
      "Finds the cheats and walkthroughs whose title or text holds every word.\n"
      "Case and accents do not count; \"words in quotes\" must follow each other."));
  // Lets eventFilter handle Down, Escape and focus-in before the field does.
  field_->installEventFilter(this);

  progress_ = new QProgressBar(&window);
  progress_->setObjectName(QStringLiteral("SearchProgress"));
  progress_->setRange(0, 100);
  progress_->setTextVisible(false);
  progress_->setFixedHeight(5);
  // The bar keeps its space while hidden, so the header does not shift when a build starts or
  // ends.
  QSizePolicy keepRoom = progress_->sizePolicy();
  keepRoom.setRetainSizeWhenHidden(true);
  progress_->setSizePolicy(keepRoom);
  progress_->hide();

  page_ = new QWidget(&pages);
  page_->setObjectName(QStringLiteral("TabSheetSearch"));
  auto* layout = new QVBoxLayout(page_);
  layout->setContentsMargins(8, 8, 8, 8);
  layout->setSpacing(6);
  status_ = new QLabel(page_);
  status_->setObjectName(QStringLiteral("SearchStatus"));
  status_->setWordWrap(true);
  status_->setTextFormat(Qt::PlainText);
  layout->addWidget(status_);
  // The model belongs to this object, not to the page or the view.
  model_ = new QStandardItemModel(0, 3, this);
  model_->setHorizontalHeaderLabels({QStringLiteral("Title"), QStringLiteral("Category"), QStringLiteral("Text")});
  list_ = new QTreeView(page_);
  list_->setObjectName(QStringLiteral("SearchResults"));
  list_->setModel(model_);
  list_->setRootIsDecorated(false);
  list_->setUniformRowHeights(true);
  list_->setAlternatingRowColors(true);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->setItemDelegate(new TMarkedTextDelegate(list_));
  list_->header()->setStretchLastSection(true);
  list_->header()->setFont(theme::GridTitleFont());
  list_->setColumnWidth(0, 230);
  list_->setColumnWidth(1, 120);
  list_->setCursor(Qt::PointingHandCursor);
  layout->addWidget(list_, 1);
  pages.addWidget(page_);

  typing_ = new QTimer(this);
  typing_->setSingleShot(true);
  typing_->setInterval(kTypingPauseMs);
  // Each change restarts the timer, so Search runs only after 80 ms without typing.
  connect(field_, &QLineEdit::textChanged, typing_, qOverload<>(&QTimer::start));
  connect(typing_, &QTimer::timeout, this, &TSearchPage::Search);
  // A pending search runs first so Enter opens a hit for the text as typed; with no current row
  // OpenResult gets -1 and opens the first hit.
  connect(field_, &QLineEdit::returnPressed, this, [this] {
    if (typing_->isActive()) Search();
    const QModelIndex current = list_->currentIndex();
    OpenResult(current.isValid() ? current.row() : -1);
  });
  connect(list_, &QAbstractItemView::activated, this, [this](const QModelIndex& index) { OpenResult(index.row()); });

  // Made after the widgets, since the status updates it triggers read the progress bar, status
  // label and field.
  service_ = std::make_unique<search::TSearchService>(std::move(settings));
  service_->StartUpdate(Notifier());
  ShowStatus();
}

// The returned function may run in the build's thread; invokeMethod with this object as context
// queues StatusChanged to run in this object's thread.
std::function<void()> TSearchPage::Notifier() {
  // Called in the build's thread: the news goes to this object's thread.
  return [this] { QMetaObject::invokeMethod(this, [this] { StatusChanged(); }, Qt::QueuedConnection); };
}

TSearchPage::~TSearchPage() {
  // The build stops before anything it reports to goes.
  service_.reset();
}

bool TSearchPage::Typing() const { return typing_->isActive(); }

// Down flushes a pending search, then moves focus into the list, selecting the first row if none
// is current, and is consumed. Escape in a non-empty field clears it and searches at once, which
// leaves the results. On focus-in the index is updated again when its tables changed and no build
// runs.
bool TSearchPage::eventFilter(QObject* watched, QEvent* event) {
  if (watched == field_ && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Down && typing_->isActive()) Search();
    if (key == Qt::Key_Down && model_->rowCount() > 0) {
      list_->setFocus();
      if (!list_->currentIndex().isValid()) list_->setCurrentIndex(model_->index(0, 0));
      return true;
    }
    if (key == Qt::Key_Escape && !field_->text().isEmpty()) {
      field_->clear();
      Search();
      return true;
    }
  } else if (watched == field_ && event->type() == QEvent::FocusIn) {
    // Tables changed by another program since the index was made.
    if (!service_->Status().building && service_->TablesChanged()) {
      service_->StartUpdate(Notifier());
      ShowStatus();
    }
  }
  return QObject::eventFilter(watched, event);
}

// Each notification updates the status line; only once no build runs is a non-empty query searched
// again so the list reflects the new index.
void TSearchPage::StatusChanged() {
  ShowStatus();
  if (service_->Status().building) return;
  if (!field_->text().trimmed().isEmpty()) Refresh();
}

// Status lines come in order: build progress or the result line, then each problem, then the note.
// The progress tooltip takes the first line.
void TSearchPage::ShowStatus() {
  const search::TSearchStatus status = service_->Status();
  progress_->setVisible(status.building);
  progress_->setValue(status.percent);
  QStringList lines;
  if (status.building) {
    lines << QStringLiteral("The search index is being built: %1 %").arg(status.percent);
  } else if (!resultLine_.isEmpty()) {
    lines << resultLine_;
  }
  for (const std::string& p : status.problems) lines << FromUtf8(p);
  if (!status.note.empty()) lines << FromUtf8(status.note);
  status_->setText(lines.join(QLatin1Char('\n')));
  progress_->setToolTip(lines.value(0));
}

// Stopping the timer keeps a pending timeout from searching the same text again.
void TSearchPage::Search() {
  typing_->stop();
  const QString text = field_->text();
  if (text.trimmed().isEmpty()) {
    // Blank text, spaces included, empties results and list and brings back the page shown before.
    results_ = {};
    model_->removeRows(0, model_->rowCount());
    resultLine_.clear();
    ShowStatus();
    LeaveResults();
    return;
  }
  // The previous page is noted only when switching to the results, so repeated searches keep the
  // page first shown.
  if (pages_.currentWidget() != page_) {
    pageBefore_ = pages_.currentWidget();
    pages_.setCurrentWidget(page_);
  }
  Refresh();
}

void TSearchPage::Refresh() {
  const QString text = field_->text();
  const QByteArray utf8 = text.toUtf8();
  // The view points into utf8, which lives until Refresh returns.
  results_ = service_->Find(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())), kListed);
  model_->removeRows(0, model_->rowCount());
  for (const search::THit& hit : results_.hits) {
    const search::TSnippet line = search::MakeSnippet(hit.body, results_.query);
    QString category = QString::fromLatin1(search::CategoryName(hit.category));
    if (!hit.system.empty()) category += QStringLiteral(" (") + FromUtf8(hit.system) + QLatin1Char(')');
    model_->appendRow({Item(FromUtf8(hit.title), Utf16Marks(hit.title, search::FindMarks(hit.title, results_.query))),
                       Item(category), Item(FromUtf8(line.text), Utf16Marks(line.text, line.marks))});
  }
  // The first row becomes current so Enter and Down have a row to work on.
  if (model_->rowCount() > 0) list_->setCurrentIndex(model_->index(0, 0));
  const search::TSearchStatus status = service_->Status();
  // Branches are checked in order: a search error also starts rebuilding the index; a query
  // without words asks for some; an index not ready leaves the line empty; otherwise counts, e.g.
  // 250 found with 100 listed reads "250 records found; the best 100 are listed."
  if (!results_.error.empty()) {
    resultLine_ = FromUtf8(results_.error);
    service_->StartUpdate(Notifier());
  } else if (results_.query.Empty()) {
    resultLine_ = QStringLiteral("Type the words to look for.");
  } else if (!status.ready) {
    resultLine_.clear();
  } else if (results_.total == 0) {
    resultLine_ = QStringLiteral("No record holds these words.");
  } else if (results_.total > results_.hits.size()) {
    resultLine_ = QStringLiteral("%1 records found; the best %2 are listed.").arg(results_.total).arg(results_.hits.size());
  } else {
    resultLine_ = results_.total == 1 ? QStringLiteral("1 record found.")
                                      : QStringLiteral("%1 records found.").arg(results_.total);
  }
  ShowStatus();
}

// Goes back only when the results page is still shown; the remembered page is dropped either way.
void TSearchPage::LeaveResults() {
  if (pages_.currentWidget() == page_ && pageBefore_) pages_.setCurrentWidget(pageBefore_);
  pageBefore_ = nullptr;
}

// Row -1 becomes the first row; a row past the hits, e.g. with no hits at all, does nothing.
void TSearchPage::OpenResult(int row) {
  if (row < 0) row = 0;
  if (row >= static_cast<int>(results_.hits.size())) return;
  const search::THit& hit = results_.hits[static_cast<size_t>(row)];
  pageBefore_ = nullptr;  // the record's page stays when the field is emptied
  open_(hit.category, hit.bookmark, results_.query);
}

}  // namespace gl::app
