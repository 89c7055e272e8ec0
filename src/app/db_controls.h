// Data-aware controls of the browsers: the title grid, the text view and
// the main window's status bar.
#pragma once

#include <QLabel>
#include <QStatusBar>
#include <QTableView>
#include <QTextEdit>
#include <vector>

namespace gl::app {

class TDataSetModel;

// A grid of titles that follows the cursor of its model's dataset and moves
// it when the user selects a row. Reports handled key presses and releases
// after the grid has moved, so listeners see the new record.
class TDBGrid : public QTableView {
  Q_OBJECT

 public:
  TDBGrid(const QString& name, QWidget* parent = nullptr);
  void SetDataModel(TDataSetModel* model);
  TDataSetModel* DataModel() const { return model_; }
  // Field name of the selected column ("" when none).
  std::string SelectedFieldName() const;

 signals:
  void keyHandled();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void FollowCursor(int row);

  TDataSetModel* model_ = nullptr;
  bool following_ = false;
};

// A read-only rich-text view; field texts in RTF show formatted, others as
// plain text.
class TDBRichEdit : public QTextEdit {
  Q_OBJECT

 public:
  TDBRichEdit(const QString& name, QWidget* parent = nullptr);
  // Also removes the marks.
  void SetFieldText(const std::string& cp1252Text);
  // Marks ranges [begin, end) of the text (positions of toPlainText()) as
  // found words, without changing the text, and scrolls to the first one.
  void MarkWords(const std::vector<std::pair<int, int>>& ranges);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  bool scrollUpWhenShown_ = false;
};

// A status bar of panels with design widths, left to right. The last panel
// reaches to the bar's right edge; another panel whose text needs more than
// its design width widens to fit it.
class TStatusBar : public QStatusBar {
  Q_OBJECT

 public:
  TStatusBar(const QString& name, std::initializer_list<int> widths, QWidget* parent = nullptr);
  int PanelCount() const { return static_cast<int>(panels_.size()); }
  QString PanelText(int i) const;
  void SetPanelText(int i, const QString& text);
  void ClearPanels();
  QLabel* Panel(int i) const { return panels_.at(static_cast<size_t>(i)); }

 private:
  void FitPanel(size_t i);

  std::vector<QLabel*> panels_;
  std::vector<int> widths_;
};

}  // namespace gl::app
