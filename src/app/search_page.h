// The search over the texts of all three categories: the search field in the
// main window's header (Ctrl+F), the page that lists what it finds as the
// user types, and the background build of the index with its progress.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "dataset/dataset.h"
#include "search/search_service.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QStandardItemModel;
class QStackedWidget;
class QTimer;
class QTreeView;
class QWidget;

namespace gl::app {

// Opens a found record: its category's browser page with the record current
// and the query's words marked.
using TOpenFound = std::function<void(int category, const TBookmark& bookmark, const search::TQuery& query)>;

class TSearchPage : public QObject {
  Q_OBJECT

 public:
  // Makes the field and the progress bar (for the caller to place), adds the
  // results page "TabSheetSearch" to pages, and starts bringing the index up
  // to date in the background.
  TSearchPage(search::TSearchSettings settings, QWidget& window, QStackedWidget& pages, TOpenFound open);
  ~TSearchPage() override;

  QLineEdit* Field() const { return field_; }
  QProgressBar* Progress() const { return progress_; }
  QWidget* Page() const { return page_; }
  QTreeView* Results() const { return list_; }
  QLabel* StatusLine() const { return status_; }
  search::TSearchService& Service() { return *service_; }

  // Shows the results page listing what the field's text finds (the page
  // shown before comes back when the field is emptied). Typing calls it
  // when it pauses; Enter, Down and Escape at once.
  void Search();
  // Opens the result in row `row` (the first when -1 and nothing is selected).
  void OpenResult(int row = -1);

  // True while the list waits for typing to pause.
  bool Typing() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Refresh();  // the list for the field's text
  void ShowStatus();
  void StatusChanged();
  std::function<void()> Notifier();
  void LeaveResults();

  QWidget& window_;
  QStackedWidget& pages_;
  TOpenFound open_;
  std::unique_ptr<search::TSearchService> service_;
  QLineEdit* field_ = nullptr;
  QTimer* typing_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QWidget* page_ = nullptr;
  QLabel* status_ = nullptr;
  QTreeView* list_ = nullptr;
  QStandardItemModel* model_ = nullptr;
  QWidget* pageBefore_ = nullptr;  // shown again when the field is emptied
  search::TSearchResults results_;
  QString resultLine_;  // what the status line says about the results
};

}  // namespace gl::app
