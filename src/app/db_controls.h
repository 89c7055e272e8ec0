// Data-aware controls of the browsers: the title grid, the text view and
// the main window's status bar.
#pragma once

#include <QLabel>
#include <QStatusBar>
#include <QTableView>
#include <QTextEdit>
#include <array>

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
  void SetFieldText(const std::string& cp1252Text);
};

// StatusBar1: three panels of fixed widths.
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
  std::vector<QLabel*> panels_;
};

}  // namespace gl::app
