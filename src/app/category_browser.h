// One category page of the main window: search field, reset button and
// title grid on the left; save, print, send and credits buttons and the
// text view on the right; the hidden buffer used to assemble exported text.
#pragma once

#include <QObject>
#include <QString>
#include <vector>

#include "app/dataset_model.h"
#include "dataset/dataset.h"
#include "search/query.h"

class QLineEdit;
class QMenu;
class QTextEdit;
class QWidget;

namespace gl::app {

struct TAppServices;
class TDBGrid;
class TDBRichEdit;
class TGlyphButton;
class TStatusBar;

// Names and texts that differ between the three category pages.
struct TBrowserParts {
  int category;  // 1 PC cheats, 2 walkthroughs, 3 console cheats
  QString grid, view, buffer, search, reset, popup, copyItem, selectAllItem;
  QString save, print, send, credits;
  QString saveCaption, printCaption, printHint;
  std::vector<TGridColumn> columns;
  QString clickSystem;  // panel 1 on a cell click; "" = the record's "System" field, also on keys
};

class TCategoryBrowser : public QObject {
  Q_OBJECT

 public:
  // Builds the page's controls into page.
  TCategoryBrowser(TAppServices& services, TDataSet& table, TStatusBar& status, QWidget& page, TBrowserParts parts);
  ~TCategoryBrowser() override;

  TDataSet& Table() const { return table_; }
  TDataSetModel* Model() const { return model_; }
  TDBGrid* Grid() const { return grid_; }
  TDBRichEdit* View() const { return view_; }
  QLineEdit* SearchField() const { return search_; }
  QWidget& Page() const { return page_; }

  // Incremental search: makes the first title that begins with text (in any
  // case) current; nothing changes when none does.
  void Search(const QString& text);
  void Reset();
  // Makes the bookmarked record current and marks the query's words in the
  // text view; false (and no change) when the record is not there.
  bool ShowFound(const TBookmark& bookmark, const search::TQuery& query);
  void Save();
  void Print();
  void SendToFriend();
  // Status bar texts after a key in the grid or a click on a cell.
  void UpdateStatus(bool cellClicked);
  // The visible text plus the save/print footer, in the hidden buffer.
  void FillBuffer();

 private:
  void ShowCurrentText();

  TAppServices& services_;
  TDataSet& table_;
  TStatusBar& status_;
  QWidget& page_;
  TBrowserParts parts_;
  TDataSetModel* model_ = nullptr;
  TDBGrid* grid_ = nullptr;
  TDBRichEdit* view_ = nullptr;
  QTextEdit* buffer_ = nullptr;
  QLineEdit* search_ = nullptr;
  QMenu* popup_ = nullptr;
};

}  // namespace gl::app
