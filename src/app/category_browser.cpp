/*
 * Builds one category page of the main window and keeps its controls in step with the shared
 * dataset. The grid shows rows through a TDataSetModel over the same table the browser moves.
 * Searching, bookmarks and Reset move the table's cursor, and the model's currentRowChanged then
 * refreshes the text view. Save and Print first assemble the view's text plus a footer in a hidden
 * QTextEdit, then export or print that buffer. The save, print and send handlers run inside
 * RunGuarded; the credits handler does not.
 */
#include "app/category_browser.h"

#include <QAction>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPrinter>
#include <QTextEdit>
#include <QVBoxLayout>

#include "app/about_forms.h"
#include "app/app_services.h"
#include "app/db_controls.h"
#include "app/export.h"
#include "app/file_names.h"
#include "app/glyph_button.h"
#include "app/rich_text.h"
#include "app/send_form.h"
#include "app/theme.h"
#include "app/window_util.h"

namespace gl::app {
namespace {

// Every bar button gets the same fixed height of 26 pixels so the bars line up. Its glyph pixmap
// comes from the theme.
TGlyphButton* BarButton(QWidget* parent, const QString& name, const QString& caption, const QString& hint,
                        theme::Glyph glyph) {
  auto* b = new TGlyphButton(name, caption, parent);
  b->SetHint(hint);
  b->SetGlyph(theme::GlyphPixmap(glyph));
  b->setFixedHeight(26);
  return b;
}

}  // namespace

TCategoryBrowser::TCategoryBrowser(TAppServices& services, TDataSet& table, TStatusBar& status, QWidget& page,
                                   TBrowserParts parts)
    : services_(services), table_(table), status_(status), page_(page), parts_(std::move(parts)) {
  auto* layout = new QHBoxLayout(&page);
  layout->setContentsMargins(8, 8, 8, 8);
  layout->setSpacing(8);

  // Left: search row and title grid.
  int gridWidth = 2;
  for (const auto& c : parts_.columns) gridWidth += c.width;
  auto* left = new QVBoxLayout;
  left->setSpacing(6);
  auto* searchRow = new QHBoxLayout;
  auto* searchLabel = new QLabel(QStringLiteral("Search:"), &page);
  // The label's object name carries the category number, e.g. "StaticSearch2" on the walkthrough
  // page, so the three pages' labels stay distinct.
  searchLabel->setObjectName(QStringLiteral("StaticSearch") + QString::number(parts_.category));
  search_ = new QLineEdit(&page);
  search_->setObjectName(parts_.search);
  search_->setPlaceholderText(QStringLiteral("Title..."));
  search_->setClearButtonEnabled(false);
  auto* reset = BarButton(&page, parts_.reset, QStringLiteral("Reset"), QStringLiteral("Reset"), theme::Glyph::Reset);
  reset->setFixedWidth(70);
  searchRow->addWidget(searchLabel);
  searchRow->addWidget(search_, 1);
  searchRow->addWidget(reset);
  left->addLayout(searchRow);

  // The model is parented to this browser, but the destructor deletes it explicitly after
  // detaching the grid.
  model_ = new TDataSetModel(table_, parts_.columns, this);
  grid_ = new TDBGrid(parts_.grid, &page);
  grid_->SetDataModel(model_);
  grid_->setFixedWidth(gridWidth + 14);
  left->addWidget(grid_, 1);
  layout->addLayout(left);

  // Right: button bar and text view.
  auto* right = new QVBoxLayout;
  right->setSpacing(6);
  auto* bar = new QHBoxLayout;
  bar->setSpacing(6);
  auto* save = BarButton(&page, parts_.save, parts_.saveCaption, QStringLiteral("Save as *.Txt"), theme::Glyph::Disk);
  auto* print = BarButton(&page, parts_.print, parts_.printCaption, parts_.printHint, theme::Glyph::Printer);
  auto* send = BarButton(&page, parts_.send, QStringLiteral("-[ Send2friend ]-"), QStringLiteral("Send Cheat"), theme::Glyph::Mail);
  auto* credits = BarButton(&page, parts_.credits, QStringLiteral("-[ Credits ]-"), QString(), theme::Glyph::Star);
  for (auto* b : {save, print, send, credits}) bar->addWidget(b, 1);
  right->addLayout(bar);
  view_ = new TDBRichEdit(parts_.view, &page);
  right->addWidget(view_, 1);
  layout->addLayout(right, 1);

  // The buffer is never shown; FillBuffer writes into it, and Save and Print read from it.
  buffer_ = new QTextEdit(&page);
  buffer_->setObjectName(parts_.buffer);
  buffer_->setAcceptRichText(true);
  // Printed and saved text keeps the face the view shows: code tables lined
  // up with blanks need the monospaced one.
  buffer_->setFont(view_->font());
  buffer_->document()->setDefaultFont(view_->document()->defaultFont());
  buffer_->hide();

  popup_ = new QMenu(&page);
  popup_->setObjectName(parts_.popup);
  QAction* copy = popup_->addAction(QStringLiteral("copy"));
  copy->setObjectName(parts_.copyItem);
  QAction* selectAll = popup_->addAction(QStringLiteral("Select all"));
  selectAll->setObjectName(parts_.selectAllItem);
  connect(copy, &QAction::triggered, view_, &QTextEdit::copy);
  connect(selectAll, &QAction::triggered, view_, &QTextEdit::selectAll);
  // A custom menu policy lets the popup replace the view's own context menu. The position arrives
  // relative to the viewport and is mapped to screen coordinates.
  view_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(view_, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { popup_->popup(view_->viewport()->mapToGlobal(at)); });

  // Search runs on every edit of the field, which gives the incremental search.
  connect(search_, &QLineEdit::textChanged, this, &TCategoryBrowser::Search);
  connect(reset, &QAbstractButton::clicked, this, &TCategoryBrowser::Reset);
  // Save, print and send run through RunGuarded with the services and the page. Credits opens its
  // box directly.
  connect(save, &QAbstractButton::clicked, this, [this] { RunGuarded(services_, &page_, [this] { Save(); }); });
  connect(print, &QAbstractButton::clicked, this, [this] { RunGuarded(services_, &page_, [this] { Print(); }); });
  connect(send, &QAbstractButton::clicked, this, [this] { RunGuarded(services_, &page_, [this] { SendToFriend(); }); });
  connect(credits, &QAbstractButton::clicked, this, [this] { ShowCreditsBox(page_.window()); });
  // A key in the grid passes false, so under a fixed clickSystem text panel 1 keeps its old text.
  // A click passes true.
  connect(grid_, &TDBGrid::keyHandled, this, [this] { UpdateStatus(false); });
  connect(grid_, &QAbstractItemView::clicked, this, [this] { UpdateStatus(true); });
  connect(model_, &TDataSetModel::currentRowChanged, this, &TCategoryBrowser::ShowCurrentText);
  // Fills the view once for whatever record is current when the page is built.
  ShowCurrentText();
}

TCategoryBrowser::~TCategoryBrowser() {
  // The grid outlives this object (it belongs to the page); detach it from
  // the model before the model goes.
  grid_->setModel(nullptr);
  delete model_;
}

void TCategoryBrowser::ShowCurrentText() {
  // An inactive or empty table shows a blank view instead of reading fields.
  if (!table_.Active() || table_.IsEmpty()) {
    view_->clear();
    return;
  }
  TField* text = table_.FindField("Text");
  // A table without a "Text" field gives an empty string and so a cleared view.
  view_->SetFieldText(text ? text->AsString() : std::string());
}

void TCategoryBrowser::Search(const QString& text) {
  if (!table_.Active()) return;
  std::string key;
  // A character Windows-1252 lacks cannot begin any stored title.
  if (!TryToCp1252(text, key)) return;
  // Partial, case-insensitive Locate on TITEL. The grid's cursor is synced only when a record
  // matched; otherwise the current row stays.
  if (table_.Locate("TITEL", TVariant(key), loCaseInsensitive | loPartialKey)) model_->SyncCursor();
}

bool TCategoryBrowser::ShowFound(const TBookmark& bookmark, const search::TQuery& query) {
  // An invalid bookmark returns before any cursor move, so the page is left unchanged.
  if (!table_.Active() || !table_.BookmarkValid(bookmark)) return false;
  table_.GotoBookmark(bookmark);
  model_->SyncCursor();
  ShowCurrentText();
  // The marks are computed on the view's plain text, read as UTF-16 code units. Their begin and
  // end offsets are then handed back to the view as int ranges.
  const QString text = view_->toPlainText();
  std::vector<std::pair<int, int>> ranges;
  for (const search::TMark& m : search::FindMarks(std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()),
                                                                      static_cast<size_t>(text.size())),
                                                  query)) {
    ranges.emplace_back(static_cast<int>(m.begin), static_cast<int>(m.end));
  }
  view_->MarkWords(ranges);
  // Focus goes back to the grid, and the status bar is refreshed as if a cell had been clicked.
  grid_->setFocus();
  UpdateStatus(true);
  return true;
}

void TCategoryBrowser::Reset() {
  // Clearing the field fires textChanged, so Search runs once more with an empty text after the
  // move to the first record.
  if (table_.Active()) table_.First();
  search_->clear();
}

void TCategoryBrowser::UpdateStatus(bool cellClicked) {
  if (!table_.Active()) return;
  TField* selected = table_.FindField(grid_->SelectedFieldName());
  // Panel 2 shows the value of the grid's selected column. It is empty when that field does not
  // exist or is null.
  status_.SetPanelText(2, selected && !selected->IsNull() ? FromCp1252(selected->AsString()) : QString());
  // Panel 0 reads like "Cheat 3 / 120": the record number against the record count.
  status_.SetPanelText(0, QStringLiteral("Cheat %1 / %2").arg(table_.RecNo()).arg(table_.RecordCount()));
  // With no clickSystem text, panel 1 shows the record's System field on keys and clicks alike.
  // Otherwise the fixed text is set only on a click.
  if (parts_.clickSystem.isEmpty()) {
    TField* system = table_.FindField("System");
    status_.SetPanelText(1, QStringLiteral("System: ") + (system ? FromCp1252(system->AsString()) : QString()));
  } else if (cellClicked) {
    status_.SetPanelText(1, parts_.clickSystem);
  }
}

void TCategoryBrowser::FillBuffer() {
  QString text = view_->toPlainText();
  const QString footer = SaveFooterLines(services_.settings.webAddress).join(QLatin1Char('\n'));
  // An empty view yields the footer alone, without a leading newline.
  buffer_->setPlainText(text.isEmpty() ? footer : text + QLatin1Char('\n') + footer);
}

void TCategoryBrowser::Save() {
  // The title as a name inside the dialog's folder.
  QString proposed;
  if (table_.Active() && !table_.IsEmpty()) {
    // Four bytes are held back for the ".txt" suffix added below. The proposal stays empty when
    // there is no record.
    proposed = CleanFileName(FromCp1252(table_.FieldByName("TITEL").AsString()), kMaxFileNameBytes - 4);
  }
  QString fileName = services_.dialogs->SaveFileName(page_.window(), proposed, QStringLiteral("Textfiles (txt) (*.txt)"),
                                                     QStringLiteral("txt"));
  // An empty name means the dialog was cancelled; nothing is written.
  if (fileName.isEmpty()) return;
  // The dialog adds its suffix only to a name without a dot ("Dr. Vex" has
  // one): the file gets ".txt" here whenever it does not end so.
  if (!fileName.endsWith(QLatin1String(".txt"), Qt::CaseInsensitive)) fileName += QLatin1String(".txt");
  FillBuffer();
  // The buffer's document is turned into RTF text by DocumentToRtfText and written in one step.
  // The document is then marked unmodified.
  WriteFileAtomically(fileName, DocumentToRtfText(*buffer_->document()));
  buffer_->document()->setModified(false);
}

void TCategoryBrowser::Print() {
  QPrinter printer;
  // A cancelled print dialog returns before the buffer is filled.
  if (!services_.dialogs->Print(page_.window(), printer)) return;
  FillBuffer();
  printer.setDocName(QString());
  buffer_->document()->print(&printer);
}

void TCategoryBrowser::SendToFriend() {
  // The current category is set before the modal send window opens. exec() blocks until that
  // window closes.
  SetCurrentCategory(parts_.category);
  Tsend window(services_, table_, page_.window());
  window.exec();
}

}  // namespace gl::app
