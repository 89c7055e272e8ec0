// Save, print, copy and send to a friend.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QTextDocument>
#include <QTimer>

#include "app/app_fixture.h"
#include "app/category_browser.h"
#include "app/db_controls.h"
#include "app/export.h"
#include "app/file_names.h"
#include "app/main_form.h"
#include "app/rich_text.h"
#include "app/send_form.h"
#include "app/window_util.h"
#include "support/test_support.h"

namespace gl::app {
namespace {

// Returns empty bytes when the file can't be opened, so a missing file fails the comparisons
// instead of aborting the test.
QByteArray ReadAll(const QString& file) {
  QFile f(file);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString Str(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

class ExportTest : public ::testing::Test {
 protected:
  // The mail folder is set before the form is built from the services.
  ExportTest() {
    t_.services.mailFolder = Str(dir_.path() / "cache");
    form_ = std::make_unique<TForm1>(t_.services);
  }
  // Finds a record the way the user does: typing its title in the search field.
  void Select(int category, const std::string& title) {
    // Searching moves the category's table to the matching record; the ASSERT makes sure that
    // record is current, because the buttons pressed later act on the current record.
    form_->Browser(category).Search(QString::fromStdString(title));
    ASSERT_EQ(form_->CategoryTable(category).FieldByName("Titel").AsString(), title);
  }

  // Members are built in declaration order (folder, tables, services) and destroyed in reverse,
  // after form_, so the form goes before its tables and the folder goes last.
  test::TempDir dir_;
  test::TIssueTables tables_;
  test::TTestServices t_;
  std::unique_ptr<TForm1> form_;
};

TEST_F(ExportTest, SaveWritesTheTextAndFooterAsRtf) {
  Select(1, "Doom 3");
  // The save dialog returns this path; GlyphButton2 saves the current record of category 1.
  t_.dialogs.saveAnswer = Str(dir_.path() / "Doom 3.txt");
  form_->findChild<QAbstractButton*>("GlyphButton2")->click();

  // One proposal, the bare title without extension; the dialog adds the ".txt".
  EXPECT_EQ(t_.dialogs.proposed, QStringList{"Doom 3"});
  EXPECT_EQ(t_.dialogs.lastFilter, "Textfiles (txt) (*.txt)");
  EXPECT_EQ(t_.dialogs.lastSuffix, "txt");
  QByteArray rtf = ReadAll(t_.dialogs.saveAnswer);
  EXPECT_TRUE(rtf.startsWith("{\\rtf1"));
  // Read back, the file holds the shown text and the six footer lines.
  QTextDocument saved;
  LoadFieldText(saved, rtf.toStdString());
  // A 27-underscore rule opens and closes the footer.
  const QString rule(27, '_');
  const QStringList expected = QStringList{form_->findChild<QTextEdit*>("DBRichEdit1")->toPlainText()} +
                               QStringList{" ", rule, " ", "Taken from Gamelore", t_.services.settings.webAddress, rule};
  // Both sides are joined and split again, so a multi-line shown text breaks into lines the same
  // way on each side.
  EXPECT_EQ(saved.toPlainText().split('\n'), expected.join('\n').split('\n'));
  // The three spaces survive the RTF round trip.
  EXPECT_TRUE(saved.toPlainText().contains("give all   - all weapons"));
  EXPECT_TRUE(t_.dialogs.messages.empty());
}

TEST_F(ExportTest, CancellingSaveOrPrintWritesNothing) {
  // An empty answer means the save dialog was cancelled.
  t_.dialogs.saveAnswer.clear();
  form_->findChild<QAbstractButton*>("Button10")->click();
  form_->findChild<QAbstractButton*>("GlyphButton59")->click();
  // Only Button10 asked for a file name, and GlyphButton59 opened the print dialog exactly once.
  EXPECT_EQ(t_.dialogs.proposed.size(), 1);
  EXPECT_EQ(t_.dialogs.printDialogs, 1);
  EXPECT_TRUE(QDir(Str(dir_.path())).entryList(QDir::Files).isEmpty());
  EXPECT_TRUE(form_->findChild<QTextEdit*>("DBRichEdit3")->toPlainText().isEmpty());
}

TEST_F(ExportTest, SaveFailureIsReportedInAnErrorBox) {
  // The folder does not exist, so opening the file for writing fails.
  t_.dialogs.saveAnswer = Str(dir_.path() / "missing-folder" / "x.txt");
  form_->findChild<QAbstractButton*>("GlyphButton58")->click();
  ASSERT_EQ(t_.dialogs.messages.size(), 1u);
  EXPECT_EQ(t_.dialogs.messages[0].icon, QMessageBox::Critical);
  // The error text names the file that could not be written.
  EXPECT_TRUE(t_.dialogs.messages[0].text.contains("x.txt"));
}

TEST_F(ExportTest, PrintsTextAndFooterToThePrinter) {
  Select(2, "Elden Ring");
  // The print is expected to land in this PDF file, which is then read back as text.
  t_.dialogs.pdfFile = Str(dir_.path() / "walk.pdf");
  form_->findChild<QAbstractButton*>("Button11")->click();
  ASSERT_TRUE(QFile::exists(t_.dialogs.pdfFile));
  QProcess pdftotext;
  // pdftotext with "-" writes the extracted text to standard output; the test needs the tool
  // installed and waits up to 20 s.
  pdftotext.start("pdftotext", {t_.dialogs.pdfFile, "-"});
  ASSERT_TRUE(pdftotext.waitForFinished(20000));
  const QString text = QString::fromUtf8(pdftotext.readAllStandardOutput());
  EXPECT_TRUE(text.contains("Rest at the Church of Elleh")) << text.toStdString();
  EXPECT_TRUE(text.contains("Taken from Gamelore"));
  EXPECT_TRUE(text.contains(t_.services.settings.webAddress));
  QProcess pdfinfo;
  pdfinfo.start("pdfinfo", {t_.dialogs.pdfFile});
  ASSERT_TRUE(pdfinfo.waitForFinished(20000));
  const QString info = QString::fromUtf8(pdfinfo.readAllStandardOutput());
  // pdfinfo prints "Title:" followed by padding; mid(6) drops the label and trimmed drops the
  // padding. A PDF without a Title line also passes.
  for (const QString& line : info.split('\n')) {
    if (line.startsWith("Title:")) {
      EXPECT_EQ(line.mid(6).trimmed(), "") << "the document title is empty";
    }
  }
}

TEST_F(ExportTest, PopupMenuSelectsAllAndCopies) {
  Select(3, "Halo 3");
  // Select all comes before copy, so the clipboard gets the whole text of DBRichEdit5.
  form_->findChild<QAction*>("MenuItem4")->trigger();
  form_->findChild<QAction*>("MenuItem3")->trigger();
  EXPECT_EQ(QApplication::clipboard()->text(), form_->findChild<QTextEdit*>("DBRichEdit5")->toPlainText());
  EXPECT_TRUE(QApplication::clipboard()->text().contains("Iron skull"));
}

TEST_F(ExportTest, SendWithoutRecipientOnlyComplains) {
  Select(1, "Mr. Robot");
  // Tsend reads the table's current record, which Select made "Mr. Robot".
  Tsend send(t_.services, form_->Table("Table1"));
  send.show();
  EXPECT_EQ(send.findChild<QLineEdit*>("Edit3")->text(), "Mr. Robot");
  EXPECT_EQ(send.findChild<QLineEdit*>("Edit2")->text(), "New Cheat from Gamelore");
  // The idle panel holds one space; with Edit1 empty, the send click only writes " No Email!".
  EXPECT_EQ(send.findChild<TStatusBar*>("StatusBar1")->PanelText(0), " ");
  send.findChild<QAbstractButton*>("SpeedButton2")->click();
  EXPECT_EQ(send.findChild<TStatusBar*>("StatusBar1")->PanelText(0), " No Email!");
  EXPECT_TRUE(send.isVisible());
  EXPECT_TRUE(t_.mailer.requests.empty());
  // Passes whether the mail folder is missing or empty: no file was written.
  EXPECT_FALSE(QDir(t_.services.mailFolder).exists() && !QDir(t_.services.mailFolder).isEmpty());
}

TEST_F(ExportTest, SendWritesTheMailFileAndHandsOverTheMail) {
  Select(1, "Mr. Robot");
  Tsend send(t_.services, form_->Table("Table1"));
  send.show();
  send.findChild<QLineEdit*>("Edit1")->setText("friend@example.org");
  send.findChild<QAbstractButton*>("SpeedButton2")->click();

  const QString file = QDir(t_.services.mailFolder).filePath("Mr.txt");
  EXPECT_EQ(send.LastMailFile(), file);
  const QString web = t_.services.settings.webAddress;
  // The file uses CRLF line ends, a 34-underscore rule and Latin-1 bytes for the web address.
  const QByteArray expected = "Hidden terminal: type fsociety at the title screen.\r\n\r\n \r\n" + QByteArray(34, '_') +
                              "\r\n \r\nTaken from Gamelore-DataBase 2022\r\n" + web.toLatin1() + "\r\n" + QByteArray(34, '_') + "\r\n";
  EXPECT_EQ(ReadAll(file), expected);

  ASSERT_EQ(t_.mailer.requests.size(), 1u);
  const auto& r = t_.mailer.requests[0];
  EXPECT_EQ(r.Value("to"), "friend@example.org");
  EXPECT_EQ(r.Value("subject"), "New Cheat from Gamelore");
  // Unlike the file, the mail body uses bare LF line ends and ends in two three-space lines.
  EXPECT_EQ(r.Value("body"), "Hi i found this Cheat\non Gamelore-DataBase 2022\n" + web + "\n   \n   ");
  EXPECT_EQ(r.Attachments(), QStringList{file});
  // After a successful hand-off the recipient field is cleared and the window hides.
  EXPECT_TRUE(send.findChild<QLineEdit*>("Edit1")->text().isEmpty());
  EXPECT_FALSE(send.isVisible());
  EXPECT_TRUE(t_.dialogs.messages.empty());

  // The file stays while the mail client may read it, and goes once the
  // mailer sees the client done with it.
  EXPECT_TRUE(QFile::exists(file));
  // released is the callback the send hands to the mailer; calling it removes the mail file.
  ASSERT_TRUE(t_.mailer.released);
  t_.mailer.released();
  EXPECT_FALSE(QFile::exists(file));
}

TEST_F(ExportTest, FailedHandOffShowsTheMailErrorAndStillCloses) {
  // With result false, the mailer reports the hand-off as failed.
  t_.mailer.result = false;
  Tsend send(t_.services, form_->Table("tabelle5"));
  send.show();
  send.findChild<QLineEdit*>("Edit1")->setText("friend@example.org");
  send.findChild<QAbstractButton*>("SpeedButton2")->click();
  ASSERT_EQ(t_.dialogs.messages.size(), 1u);
  EXPECT_EQ(t_.dialogs.messages[0].caption, "Error");
  EXPECT_EQ(t_.dialogs.messages[0].text, "Error while trying to send email");
  EXPECT_EQ(t_.dialogs.messages[0].icon, QMessageBox::Critical);
  EXPECT_FALSE(send.isVisible());
  // No mail client holds the file: it is deleted at once.
  EXPECT_FALSE(send.LastMailFile().isEmpty());
  EXPECT_FALSE(QFile::exists(send.LastMailFile()));
  EXPECT_TRUE(QDir(t_.services.mailFolder).isEmpty());
}

// Titles that give one file name get files of their own: a mail client may
// still read the first when the second is sent.
TEST_F(ExportTest, MailFilesOfOneNameAreKeptApart) {
  // The titles "", "." and ".." all clean to "_", so the three mails compete for one name.
  auto table = test::MakeIssueTable({{"", "first", ""}, {".", "second", ""}, {"..", "third", ""}}, false);
  table->Open();
  QStringList files;
  // Each Tsend is destroyed at the end of its pass, but no release callback is called, so its file
  // stays and blocks the name.
  for (table->First(); !table->Eof(); table->Next()) {
    Tsend send(t_.services, *table);
    send.show();
    send.findChild<QLineEdit*>("Edit1")->setText("friend@example.org");
    send.findChild<QAbstractButton*>("SpeedButton2")->click();
    files << send.LastMailFile();
  }
  const QDir folder(t_.services.mailFolder);
  // The second and third files get " (2)" and " (3)" before the extension.
  EXPECT_EQ(files, (QStringList{folder.filePath("_.txt"), folder.filePath("_ (2).txt"), folder.filePath("_ (3).txt")}));
  const QByteArray texts[] = {"first", "second", "third"};
  // Each file starts with its own record text followed by CRLF, so none was overwritten.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(ReadAll(files[i]).startsWith(texts[i] + "\r\n")) << files[i].toStdString();
}

TEST_F(ExportTest, SendButtonOpensTheSendWindowForItsCategory) {
  Select(2, "Cyberpunk 2077");
  QString shownTitle;
  // The timer fires inside the modal loop that GlyphButton52 starts. If the modal widget is a
  // Tsend, it reads the shown title and presses SpeedButton10, which lets the click return.
  QTimer::singleShot(0, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (auto* send = qobject_cast<Tsend*>(modal)) {
      shownTitle = send->findChild<QLineEdit*>("Edit3")->text();
      send->findChild<QAbstractButton*>("SpeedButton10")->click();
    }
  });
  form_->findChild<QAbstractButton*>("GlyphButton52")->click();
  // The send button of page 2 leaves category 2 as the current one.
  EXPECT_EQ(CurrentCategory(), 2);
  EXPECT_EQ(shownTitle, "Cyberpunk 2077");
}

TEST_F(ExportTest, OldMailFilesAreRemovedAtTheNextSend) {
  // The folder is made by hand because the two files are written before any send.
  QDir().mkpath(t_.services.mailFolder);
  const QString old = QDir(t_.services.mailFolder).filePath("Old.txt");
  const QString fresh = QDir(t_.services.mailFolder).filePath("Fresh.txt");
  // Opening WriteOnly creates each file empty.
  for (const QString& f : {old, fresh}) {
    QFile file(f);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  {
    QFile file(old);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // The file is back-dated by two days while the other keeps the current time.
    ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addDays(-2), QFileDevice::FileModificationTime));
  }
  Tsend send(t_.services, form_->Table("Table1"));
  send.show();
  send.findChild<QLineEdit*>("Edit1")->setText("friend@example.org");
  send.findChild<QAbstractButton*>("SpeedButton2")->click();
  // The send removed the back-dated file and kept the fresh one.
  EXPECT_FALSE(QFile::exists(old));
  EXPECT_TRUE(QFile::exists(fresh));
}

TEST(MailFileName, StaysInsideTheFolderAndKeepsItsExtension) {
  // Slashes, backslashes and line breaks become "_", and everything from the last dot is dropped.
  // Leading dots then become "_", and an empty result becomes "_". For example, "../../.bashrc"
  // becomes ".._.._" after the first two steps and "___.._" after the third.
  const std::pair<QString, QString> cases[] = {
      {"Mr. Robot", "Mr.txt"},
      {"Doom 3", "Doom 3.txt"},
      {"Half-Life 2.v1.1", "Half-Life 2.v1.txt"},
      {"../../.bashrc", "___.._.txt"},
      {"/etc/passwd", "_etc_passwd.txt"},
      {"a/b\\c", "a_b_c.txt"},
      {"Line\nbreak", "Line_break.txt"},
      {"", "_.txt"},
      {".", "_.txt"},
      {"..", "_.txt"},
      {"...", "__.txt"},
      {".hidden", "_.txt"},
  };
  for (const auto& [title, name] : cases) EXPECT_EQ(MailFileName(title), name) << title.toStdString();
  EXPECT_EQ(ChangeExtToTxt("Mr. Robot"), "Mr.txt");
  // A copy number goes before the extension as " (n)".
  EXPECT_EQ(MailFileName("Mr. Robot", 2), "Mr (2).txt");
}

// The limit counts bytes of UTF-8, the extension and the copy number
// included, and never cuts a character in two.
TEST(MailFileName, LongTitlesFitTheFileSystem) {
  // The euro sign is 3 bytes in UTF-8, the emoji 4.
  const QString euro(QChar(0x20ac));
  const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
  // 83 euros take 249 bytes, plus 4 for ".txt" gives 253; 84 euros would reach 256. With 300 'x':
  // 251 + 4 = 255. With copy 12: 246 + 9 = 255. With emoji: 62 * 4 + 4 = 252. All of these fit
  // within 255 bytes.
  EXPECT_EQ(MailFileName(euro.repeated(300)), euro.repeated(83) + ".txt");
  EXPECT_EQ(MailFileName(QString(300, 'x')), QString(251, 'x') + ".txt");
  EXPECT_EQ(MailFileName(QString(300, 'x'), 12), QString(246, 'x') + " (12).txt");
  EXPECT_EQ(MailFileName(emoji.repeated(100)), emoji.repeated(62) + ".txt");
  // The save dialog's proposal leaves room for the ".txt" the dialog adds.
  EXPECT_EQ(CleanFileName(euro.repeated(300), kMaxFileNameBytes - 4), euro.repeated(83));

  // Two mails of the same long title: both files can be made.
  test::TempDir dir;
  const QString folder = QString::fromStdString(dir.path().string());
  // WriteMailFile writes each line with CRLF and returns the path it chose.
  const QString first = WriteMailFile(folder, euro.repeated(300), {"one"});
  const QString second = WriteMailFile(folder, euro.repeated(300), {"two"});
  // The second file gets a copy number and is shortened further so it still fits.
  EXPECT_NE(first, second);
  EXPECT_EQ(ReadAll(first), "one\r\n");
  EXPECT_EQ(ReadAll(second), "two\r\n");
  // The copy-numbered name still fits the byte limit.
  EXPECT_LE(FileNameBytes(QFileInfo(second).fileName()), kMaxFileNameBytes);
}

// A name chosen in the save dialog gets ".txt" when it does not end so,
// also when it holds a dot of its own.
TEST_F(ExportTest, SavedFilesEndInTxt) {
  // "shout.TXT" is kept as it stands, so the ending test ignores case. Names with inner or leading
  // dots still get ".txt".
  const std::pair<std::string, std::string> cases[] = {
      {"Dr. Vex and the Clockwork City", "Dr. Vex and the Clockwork City.txt"},
      {"...evil", "...evil.txt"},
      {"Doom 3", "Doom 3.txt"},
      {"shout.TXT", "shout.TXT"},
      {"kept.txt", "kept.txt"},
  };
  for (const auto& [answer, file] : cases) {
    t_.dialogs.saveAnswer = Str(dir_.path() / answer);
    form_->findChild<QAbstractButton*>("GlyphButton2")->click();
    EXPECT_TRUE(QFile::exists(Str(dir_.path() / file))) << answer;
  }
  // Hidden is included because "...evil.txt" starts with a dot; exactly five files proves no other
  // file was written.
  const QStringList files = QDir(Str(dir_.path())).entryList(QDir::Files | QDir::Hidden);
  EXPECT_EQ(files.size(), 5) << files.join(", ").toStdString();
  EXPECT_TRUE(t_.dialogs.messages.empty());
}

// The save dialog proposes the title made into a name inside the dialog's
// folder.
TEST(SaveDialog, ProposesTheCleanedTitle) {
  const std::pair<QString, QString> cases[] = {
      {"Doom 3", "Doom 3"},
      {"Mr. Robot", "Mr. Robot"},
      {"../../evil", "___.._evil"},
      {"/etc/cron.d/evil", "_etc_cron.d_evil"},
      {".bashrc", "_bashrc"},
  };
  std::vector<test::TSampleRecord> records;
  // Titles go into the table as Windows-1252 bytes.
  for (const auto& c : cases) records.push_back({ToCp1252(c.first), "text", ""});
  test::TIssueTables tables(records, {}, {});
  test::TTestServices t;
  TForm1 form(t.services);
  TDataSet& table = form.Table("Table1");
  // One save click per record; only the proposed names are compared.
  for (table.First(); !table.Eof(); table.Next()) form.findChild<QAbstractButton*>("GlyphButton2")->click();
  std::vector<std::string> proposed, expected;
  for (const QString& name : t.dialogs.proposed) proposed.push_back(name.toStdString());
  for (const auto& c : cases) expected.push_back(c.second.toStdString());
  EXPECT_EQ(proposed, expected);
}

// The real dialog stays in its folder with an absolute title, and so does
// the next one.
TEST(SaveDialog, AnAbsoluteTitleDoesNotMoveTheDialog) {
  test::TempDir dir;
  // An absolute path used as a record title.
  const std::string absolute = (dir.path() / "evil").string();
  test::TIssueTables tables({{absolute, "text", ""}, {"Doom 3", "text", ""}}, {}, {});
  test::TTestServices t;
  // A real TDialogProvider replaces the recorded dialogs, so a real QFileDialog opens.
  TDialogProvider dialogs;
  t.services.dialogs = &dialogs;
  TForm1 form(t.services);
  TDataSet& table = form.Table("Table1");
  QStringList folders, selected;
  for (table.First(); !table.Eof(); table.Next()) {
    // The timer fires inside the dialog's modal loop. It records the folder and the first selected
    // file, then rejects, so the click returns without saving.
    QTimer::singleShot(0, [&] {
      if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
        folders << dialog->directory().absolutePath();
        selected << dialog->selectedFiles().value(0);
        dialog->reject();
      }
    });
    form.findChild<QAbstractButton*>("GlyphButton2")->click();
  }
  ASSERT_EQ(folders.size(), 2);
  EXPECT_EQ(folders[0], folders[1]);
  // The dialog did not move into the folder named by the title.
  EXPECT_NE(folders[0], QString::fromStdString(dir.path().string()));
  EXPECT_EQ(QFileInfo(selected[0]).absolutePath(), folders[0]);
  // The title's slashes became "_", so the proposed name holds "_evil" inside the dialog's own
  // folder.
  EXPECT_TRUE(QFileInfo(selected[0]).fileName().contains("_evil")) << selected[0].toStdString();
}

TEST(RichText, ShowsRtfFormattedAndOtherTextAsItIs) {
  QTextDocument doc;
  // Text without the RTF marker is read as Windows-1252, with braces and backslashes kept as
  // literal characters.
  LoadFieldText(doc, "A {brace} \\ back\nCaf\xe9 \x80");
  EXPECT_EQ(doc.toPlainText(), QString::fromUtf8("A {brace} \\ back\nCaf\u00e9 \u20ac"));
  // Converting to RTF and loading again yields the same plain text.
  LoadFieldText(doc, DocumentToRtfText(doc));
  EXPECT_EQ(doc.toPlainText(), QString::fromUtf8("A {brace} \\ back\nCaf\u00e9 \u20ac")) << "round trip through RTF";
  LoadFieldText(doc, "{\\rtf1\\ansi {\\b Codes}\\par god}");
  // \par becomes a line break, and the bold group leaves only its text.
  EXPECT_EQ(doc.toPlainText(), "Codes\ngod");
  EXPECT_TRUE(IsRtfText("{\\rtf1 x}"));
  // The marker must be at the very first byte; a leading space makes the text plain.
  EXPECT_FALSE(IsRtfText(" {\\rtf1 x}"));
}

}  // namespace
}  // namespace gl::app
