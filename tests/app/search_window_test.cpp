// The search field of the main window over real .mti tables: typing lists
// the records of every category, Enter or a double-click opens one in its
// browser page with the words marked; the status names a damaged table.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QStackedWidget>
#include <QTest>
#include <QTreeView>

#include "app/app_fixture.h"
#include "app/category_browser.h"
#include "app/controls.h"
#include "app/db_controls.h"
#include "app/main_form.h"
#include "app/search_page.h"
#include "support/test_support.h"

namespace gl::app {
namespace {

using test::Find;

class SearchWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::WriteMtiIssue(dir_.path().string(), test::SamplePcCheats(), test::SampleWalkthroughs(),
                        test::SampleConsoleCheats());
    t_.services.searchIndexFolder = QString::fromStdString(dir_.file("cache"));
  }

  // The main window on the issue in the temporary folder, its index built.
  std::unique_ptr<TForm1> OpenForm() {
    test::TCurrentDir in(dir_.path());
    auto form = std::make_unique<TForm1>(t_.services);
    form->show();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !form->Search().Service().Status().building; }, 30000));
    QCoreApplication::processEvents();
    return form;
  }

  // Types over the field's text and waits for the list to follow.
  static void Type(TForm1& form, QLineEdit& field, const QString& text) {
    field.setFocus();
    field.selectAll();
    QTest::keyClicks(&field, text);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !form.Search().Typing(); }, 10000));
  }

  static QStringList Column(QTreeView& list, int column) {
    QStringList texts;
    for (int r = 0; r < list.model()->rowCount(); ++r) texts << list.model()->index(r, column).data().toString();
    return texts;
  }

  // The texts the view marks.
  static QStringList Marked(TDBRichEdit& view) {
    QStringList marked;
    for (const auto& s : view.extraSelections()) marked << s.cursor.selectedText();
    return marked;
  }

  test::TempDir dir_;
  test::TTestServices t_;
};

TEST_F(SearchWindowTest, TypeListOpen) {
  auto form = OpenForm();
  auto* field = Find<QLineEdit>(*form, "EditSearchAll");
  auto* list = Find<QTreeView>(*form, "SearchResults");
  ASSERT_TRUE(field && list);

  QTest::keyClick(form.get(), Qt::Key_F, Qt::ControlModifier);
  EXPECT_TRUE(field->hasFocus());
  Type(*form, *field, "GOD mo");
  EXPECT_EQ(form->CurrentPage()->objectName(), "TabSheetSearch");
  EXPECT_EQ(Column(*list, 0), (QStringList{"Quake 4", "Doom 3"}));
  EXPECT_EQ(Column(*list, 1), (QStringList{"PC Cheats", "PC Cheats"}));
  EXPECT_EQ(Column(*list, 2)[1], "god - God mode");
  EXPECT_EQ(Find<QLabel>(*form, "SearchStatus")->text(), "2 records found.");

  // Enter opens the first in its page, the words marked in the text view.
  QTest::keyClick(field, Qt::Key_Return);
  EXPECT_EQ(form->CurrentPage()->objectName(), "TabSheet1");
  EXPECT_EQ(form->Table("Table1").FieldByName("Titel").AsString(), "Quake 4");
  EXPECT_EQ(Marked(*form->Browser(1).View()), (QStringList{"god", "God", "mode"}));
  EXPECT_EQ(form->StatusBar()->PanelText(1), "System: PC-Cheat");

  // Other words: the list follows; a double-click opens a console cheat.
  Type(*form, *field, "\"skull\"");
  EXPECT_EQ(form->CurrentPage()->objectName(), "TabSheetSearch");
  ASSERT_EQ(Column(*list, 0), QStringList{"Halo 3"});
  EXPECT_EQ(Column(*list, 1), QStringList{"Console Cheats (Xbox 360)"});
  QCoreApplication::processEvents();  // the page's layout
  const QRect cell = list->visualRect(list->model()->index(0, 0));
  // A double-click: press and release, then the double-click event.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, cell.center());
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, cell.center());
  EXPECT_EQ(form->CurrentPage()->objectName(), "TabSheet8");
  EXPECT_EQ(form->Table("tabelle5").FieldByName("Titel").AsString(), "Halo 3");
  EXPECT_EQ(Marked(*form->Browser(3).View()), (QStringList{"Skulls", "skull"}));
  // Moving to another record takes the marks away.
  form->Table("tabelle5").First();
  EXPECT_TRUE(Marked(*form->Browser(3).View()).isEmpty());

  // Words nothing holds; an emptied field brings back the page it came from.
  form->ShowPage("TabSheet7");
  Type(*form, *field, "zzz");
  EXPECT_TRUE(Column(*list, 0).isEmpty());
  EXPECT_EQ(Find<QLabel>(*form, "SearchStatus")->text(), "No record holds these words.");
  QTest::keyClick(field, Qt::Key_Escape);
  EXPECT_EQ(field->text(), "");
  EXPECT_EQ(form->CurrentPage()->objectName(), "TabSheet7");
}

TEST_F(SearchWindowTest, TheStatusNamesADamagedTable) {
  // The memo of the second console cheat (block 2) continues past the end
  // of the file; the browser shows the first.
  std::vector<uint8_t> memo = test::ReadFileBytes(dir_.path() / "kons.blb");
  memo[1024 + 0] = 0x00;
  memo[1024 + 1] = 0xFF;
  memo[1024 + 2] = 0xFF;
  memo[1024 + 3] = 0x7F;
  test::WriteFileBytes(dir_.path() / "kons.blb", memo);
  auto form = OpenForm();
  auto* field = Find<QLineEdit>(*form, "EditSearchAll");
  Type(*form, *field, "gold");
  const QStringList lines = Find<QLabel>(*form, "SearchStatus")->text().split('\n');
  ASSERT_EQ(lines.size(), 2) << lines.join('|').toStdString();
  EXPECT_EQ(lines[0], "2 records found.");
  EXPECT_TRUE(lines[1].startsWith("kons.mti (Console Cheats) is damaged: ")) << lines[1].toStdString();
}

}  // namespace
}  // namespace gl::app
