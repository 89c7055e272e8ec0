// TForm1: the issue viewer. A header with the issue name, a toolbar of
// eight buttons over seven pages without tabs, and the status bar. Owns the
// issue tables for the life of the process.
#pragma once

#include <QDialog>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dataset/dataset.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QStackedWidget;
class QVBoxLayout;

namespace gl::app {

struct TAppServices;
class TCategoryBrowser;
class TGlyphButton;
class TSearchPage;
class TStatusBar;

class TForm1 : public QDialog {
  Q_OBJECT

 public:
  // Creates the window and its tables, opens Table1, tabelle4 and tabelle5
  // from the issue folder, the current directory at this moment (an open
  // failure propagates), then runs the update's installed-generation display.
  explicit TForm1(TAppServices& services, QWidget* parent = nullptr);
  ~TForm1() override;

  // Table components by name: "Table1", "tabelle1" … "tabelle7".
  TDataSet& Table(const std::string& name) const;
  // The table of a category number (1 Table1, 2 tabelle4, 3 tabelle5).
  TDataSet& CategoryTable(int category) const;
  TCategoryBrowser& Browser(int category) const;
  // The search over all three categories (header field, results page).
  TSearchPage& Search() const { return *search_; }
  // The absolute folder the issue tables are opened from; the update reads
  // the issue there too.
  const QString& IssueFolder() const { return issueFolder_; }

  TStatusBar* StatusBar() const { return statusBar_; }
  QStackedWidget* PageControl() const { return pageControl_; }
  QWidget* CurrentPage() const;
  void ShowPage(const QString& name);

  // One row of the "[ Database installed ] " group.
  struct TGenerationRow {
    int year;
    QLabel* name;
    QLabel* yesNo;
    QLabel* tick;
  };
  const std::vector<TGenerationRow>& GenerationRows() const { return generationRows_; }
  QLabel* SuccessLabel() const { return label28_; }  // " Succsessful "
  QLineEdit* WorkProcessField() const { return edit3_; }
  QProgressBar* ProgressBar() const { return progressBar1_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  QWidget* BuildHeader();
  QWidget* BuildToolbar();
  void BuildUpdatePage(QWidget& page);
  void BuildInfoPage(QWidget& page);
  void BuildNewsPage(QWidget& page);
  void BuildLinksPage(QWidget& page);
  TGlyphButton* WebButton(QWidget* parent, const QString& name, const QString& caption, const QString& hint,
                          const QString* address);
  void OpenAddress(const QString& address);

  TAppServices& services_;
  QString issueFolder_;
  std::map<std::string, std::unique_ptr<TDataSet>> tables_;
  QStackedWidget* pageControl_ = nullptr;
  TStatusBar* statusBar_ = nullptr;
  std::vector<std::unique_ptr<TCategoryBrowser>> browsers_;
  QVBoxLayout* searchBox_ = nullptr;  // in the header
  std::unique_ptr<TSearchPage> search_;  // declared after the tables: its build stops first
  std::vector<TGenerationRow> generationRows_;
  QLabel* label28_ = nullptr;
  QLineEdit* edit3_ = nullptr;
  QProgressBar* progressBar1_ = nullptr;
};

}  // namespace gl::app
