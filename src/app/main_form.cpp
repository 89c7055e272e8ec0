/*
 * Builds the program's main window and ties it to the issue tables. The constructor creates the
 * tables, then the header, toolbar, stacked pages and status bar, then three TCategoryBrowser
 * objects over the three category tables and the four static pages, opens those tables and finally
 * creates the search page, whose widgets go into the header's search box. The order counts: the
 * status bar and pages must exist before the browsers take references to them, and BuildHeader
 * creates searchBox_ before the search page adds to it. Toolbar buttons switch pages by object
 * name through ShowPage; web buttons open addresses held in the services' settings.
 */
#include "app/main_form.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGridLayout>
#include <QGuiApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QShortcut>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <stdexcept>

#include "app/app_services.h"
#include "app/category_browser.h"
#include "app/db_controls.h"
#include "app/glyph_button.h"
#include "app/issue_tables.h"
#include "app/page_texts.h"
#include "app/pictures.h"
#include "app/search_page.h"
#include "app/theme.h"
#include "app/window_util.h"
#include "platform/x11_display.h"

namespace gl::app {
namespace {

QGroupBox* Group(QWidget* parent, const QString& name, const QString& title) {
  auto* g = new QGroupBox(title, parent);
  g->setObjectName(name);
  return g;
}

QLabel* Caption(QWidget* parent, const QString& name, const QString& text) {
  auto* l = new QLabel(text, parent);
  l->setObjectName(name);
  return l;
}

// Read-only, frameless text with a scroll bar only when the text is longer than the view.
QPlainTextEdit* Memo(QWidget* parent, const QString& name, const QString& text) {
  auto* m = new QPlainTextEdit(text, parent);
  m->setObjectName(name);
  m->setReadOnly(true);
  m->setFrameShape(QFrame::NoFrame);
  m->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  return m;
}

// The picture is scaled once, keeping its aspect ratio, and centred in a label of the given fixed
// size.
QLabel* PictureLabel(QWidget* parent, const QString& name, const QString& file, QSize size) {
  auto* l = new QLabel(parent);
  l->setObjectName(name);
  l->setFixedSize(size);
  l->setPixmap(Picture(file).scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation));
  l->setAlignment(Qt::AlignCenter);
  return l;
}

// One toolbar button and the page it shows: page and button are object names, hint is the tooltip.
struct TPageDef {
  const char* page;
  const char* button;
  const char* caption;
  const char* hint;
  theme::Glyph glyph;
};

// Toolbar order, left to right; the Exit button follows.
const TPageDef kPages[] = {
    {"TabSheet1", "GlyphButton8", "-[ PC Cheats ]-", "PC-Cheats", theme::Glyph::Cheat},
    {"TabSheet7", "GlyphButton55", "-[ PC Walk ]-", "PC Walkthroughs", theme::Glyph::Walk},
    {"TabSheet8", "GlyphButton12", "-[ Console ]-", "Console Cheats", theme::Glyph::Console},
    {"TabSheet2", "GlyphButton7", "-[ Update ]-", "Update your DataBase", theme::Glyph::Update},
    {"TabSheet3", "GlyphButton4", "-[ Info ]-", "Info", theme::Glyph::Info},
    {"TabSheet4", "GlyphButton6", "-[ News ]-", "News", theme::Glyph::News},
    {"TabSheet5", "GlyphButton5", "-[ Links ]-", "Links", theme::Glyph::Link},
};

// Page order inside PageControl1.
const char* const kPageOrder[] = {"TabSheet1", "TabSheet2", "TabSheet3", "TabSheet4", "TabSheet5", "TabSheet7", "TabSheet8"};

// One row of the installed list: the year and the object names of its name label, yes/no label and
// tick image.
struct TGenerationRowDef {
  int year;
  const char* name;
  const char* yesNo;
  const char* tick;
};

// Years rise from 2003 to 2023, 21 rows; BuildUpdatePage puts the first fifteen, up to 2017, in
// the left half and the rest in the right.
const TGenerationRowDef kGenerationRows[] = {
    {2003, "Label33", "Label34", "Image13"}, {2004, "Label37", "Label36", "Image14"}, {2005, "Label39", "Label40", "Image15"},
    {2006, "Label42", "Label43", "Image16"}, {2007, "Label45", "Label46", "Image18"}, {2008, "Label48", "Label49", "Image19"},
    {2009, "Label51", "Label52", "Image20"}, {2010, "Label55", "Label54", "Image21"}, {2011, "Label57", "Label58", "Image22"},
    {2012, "Label7", "Label25", "Image9"},   {2013, "Label27", "Label30", "Image10"}, {2014, "Label60", "Label61", "Image11"},
    {2015, "Label63", "Label64", "Image23"}, {2016, "Label66", "Label67", "Image24"}, {2017, "Label69", "Label70", "Image25"},
    {2018, "Label72", "Label73", "Image26"}, {2019, "Label75", "Label76", "Image27"}, {2020, "Label78", "Label79", "Image28"},
    {2021, "Label17", "Label18", "Image29"}, {2022, "Label20", "Label19", "Image30"}, {2023, "Label21", "Label22", "Image31"},
};

// Latest trainers, top to bottom; the link-list buttons use the same order.
const std::pair<const char*, const char*> kTrainers[] = {
    {"GlyphButton10", "Battlefield 4"},       {"GlyphButton11", "Splinter Cell - Blacklist"},
    {"GlyphButton37", "Saints Row IV"},       {"GlyphButton41", "Batman: Arkham Origins"},
    {"GlyphButton42", "Rogue Legacy"},        {"GlyphButton43", "StarCraft II"},
    {"GlyphButton44", "Shadowrun Returns"},   {"GlyphButton45", "Mercenary Kings"},
    {"GlyphButton46", "Far Fry 3"},           {"GlyphButton47", "Citadels"},
    {"GlyphButton48", "Max Payne 3"},         {"GlyphButton56", "Painkiller Hell"},
    {"GlyphButton51", "Deadpool"},            {"GlyphButton49", "Company of Heroes 2"},
    {"GlyphButton62", "Crysis 3"},
};

// Eleven buttons: the first six go to the first links group, the other five to the second.
const char* const kLinkList[] = {"GlyphButton20", "GlyphButton21", "GlyphButton22", "GlyphButton23",
                                 "GlyphButton24", "GlyphButton25", "GlyphButton26", "GlyphButton27",
                                 "GlyphButton38", "GlyphButton39", "GlyphButton40"};

// Two blanks on each side of a caption; TGlyphButton keeps them.
QString Padded(const QString& caption) { return QStringLiteral("  ") + caption + QStringLiteral("  "); }

}  // namespace

TForm1::TForm1(TAppServices& services, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), services_(services) {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QStringLiteral(" Gamelore 12.2023"));
  setFixedSize(927, 568);

  // The issue tables are looked up in the current directory at start; the
  // browsers and the update use that folder from then on.
  issueFolder_ = QDir::currentPath();
  // Paths are absolute, inside the issue folder, and encoded in the file system's encoding for the
  // engine's std::string names.
  const auto issueTable = [this](const char* file) {
    return QFile::encodeName(QDir(issueFolder_).filePath(QString::fromLatin1(file))).toStdString();
  };
  // The keys are the table components' names; Table and CategoryTable look tables up by them.
  tables_["Table1"] = NewIssueTable("Table1", issueTable("News.mti"));
  tables_["tabelle4"] = NewIssueTable("tabelle4", issueTable("walks.mti"));
  tables_["tabelle5"] = NewIssueTable("tabelle5", issueTable("kons.mti"));
  // Tables of the update; named when it runs.
  for (const char* name : {"tabelle1", "tabelle2", "tabelle3", "tabelle6", "tabelle7"}) tables_[name] = NewIssueTable(name, "");

  // Top to bottom: header, toolbar, pages, status bar; only the pages take extra height (stretch
  // 1).
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);
  // BuildHeader also creates searchBox_, which the end of the constructor fills.
  root->addWidget(BuildHeader());
  root->addWidget(BuildToolbar());

  pageControl_ = new QStackedWidget(this);
  pageControl_->setObjectName(QStringLiteral("PageControl1"));
  // Pages by object name, for handing each to the browser or builder that fills it.
  std::map<QString, QWidget*> pages;
  // Stack index follows kPageOrder, so index 0 is the PC cheats page.
  for (const char* name : kPageOrder) {
    auto* page = new QWidget(pageControl_);
    page->setObjectName(QString::fromLatin1(name));
    pageControl_->addWidget(page);
    pages[page->objectName()] = page;
  }
  root->addWidget(pageControl_, 1);

  // Three panels of design widths 100, 140 and 300; the last reaches to the right edge.
  statusBar_ = new TStatusBar(QStringLiteral("StatusBar1"), {100, 140, 300}, this);
  root->addWidget(statusBar_);

  // Browsers are stored in category order, 1 to 3, so Browser(category) finds category n at index
  // n - 1.
  browsers_.push_back(std::make_unique<TCategoryBrowser>(
      services_, *tables_["Table1"], *statusBar_, *pages["TabSheet1"],
      TBrowserParts{1, "DBGrid1", "DBRichEdit1", "DBRichEdit4", "Edit1", "GlyphButton1", "PopupMenu", "copy1", "Selectall1",
                   "GlyphButton2", "GlyphButton3", "GlyphButton16", "GlyphButton36", "-[  Save Cheat ]-",
                   "-[ Print Cheat ]-", "Print Cheat", {{"Titel", "PC Cheat Title", 242}}, "System: PC-Cheat"}));
  browsers_.push_back(std::make_unique<TCategoryBrowser>(
      services_, *tables_["tabelle4"], *statusBar_, *pages["TabSheet7"],
      TBrowserParts{2, "DBGrid2", "DBRichEdit2", "DBRichEdit3", "Edit2", "GlyphButton54", "PopupMenu1", "MenuItem1",
                   "MenuItem2", "Button10", "Button11", "GlyphButton52", "GlyphButton53", "-[  Save Walk ]-",
                   "-[ Print Walk ]-", "Print Walkthrough", {{"Titel", "PC WalkthroughsTitle", 243}}, "System: PC-Walk"}));
  // The console browser's grid has two columns, title and system, and its last text is empty.
  browsers_.push_back(std::make_unique<TCategoryBrowser>(
      services_, *tables_["tabelle5"], *statusBar_, *pages["TabSheet8"],
      TBrowserParts{3, "DBGrid3", "DBRichEdit5", "DBRichEdit6", "Edit4", "GlyphButton57", "PopupMenu2", "MenuItem3",
                   "MenuItem4", "GlyphButton58", "GlyphButton59", "GlyphButton60", "GlyphButton61", "-[  Save Cheat ]-",
                   "-[ Print Cheat ]-", "Print Cheat", {{"Titel", "Console Title", 171}, {"System", "System", 96}}, ""}));

  BuildUpdatePage(*pages["TabSheet2"]);
  BuildInfoPage(*pages["TabSheet3"]);
  BuildNewsPage(*pages["TabSheet4"]);
  BuildLinksPage(*pages["TabSheet5"]);

  // Entering any page but the PC cheats clears the status panels.
  connect(pageControl_, &QStackedWidget::currentChanged, this, [this] {
    if (CurrentPage()->objectName() != QLatin1String("TabSheet1")) statusBar_->ClearPanels();
  });
  // Starts on the first page of the stack, the PC cheats.
  pageControl_->setCurrentIndex(0);

  // The three category tables open only after their browsers exist; the update's tables stay
  // closed.
  tables_["Table1"]->Open();
  tables_["tabelle4"]->Open();
  tables_["tabelle5"]->Open();

  // The search reads the issue through cursors of its own, in the
  // background, once the window's tables are open.
  search::TSearchSettings searchSettings{QFile::encodeName(issueFolder_).toStdString(),
                                         QFile::encodeName(services_.searchIndexFolder).toStdString(),
                                         [](const std::string& path) { return NewIssueTable("", path); }};
  search_ = std::make_unique<TSearchPage>(
      std::move(searchSettings), *this, *pageControl_,
      [this](int category, const TBookmark& bookmark, const search::TQuery& query) {
        // A found record is shown by switching to its category's page first and then letting the
        // browser go to the bookmark and mark the query.
        TCategoryBrowser& browser = Browser(category);
        pageControl_->setCurrentWidget(&browser.Page());
        browser.ShowFound(bookmark, query);
      });
  searchBox_->addWidget(search_->Field());
  searchBox_->addWidget(search_->Progress());
  // The standard Find key puts the focus in the search field with its text selected, whatever page
  // is shown.
  auto* find = new QShortcut(QKeySequence::Find, this);
  connect(find, &QShortcut::activated, this, [this] {
    search_->Field()->setFocus(Qt::ShortcutFocusReason);
    search_->Field()->selectAll();
  });

  // Only with an updater: the installed generations are shown before the window appears.
  if (services_.updater) services_.updater->ShowInstalledGenerations(*this);
  CenterOnScreen(*this);
}

TForm1::~TForm1() = default;

void TForm1::showEvent(QShowEvent* event) {
  // Runs on every show; winId() creates the native window when there is none yet, so the frame
  // request has a window to reach.
  QDialog::showEvent(event);
  // The flags ask for a title bar without buttons, but under X11 Qt passes
  // that on as functions only and leaves the decorations to the window
  // manager, and many then draw minimise, maximise and close. The frame is
  // asked for outright before the window is mapped; the Exit button and the
  // keyboard close the window.
  if (QGuiApplication::platformName() == QLatin1String("xcb")) platform::SetTitleOnlyFrame("", winId());
}

// Throws std::out_of_range for a name the constructor did not create.
TDataSet& TForm1::Table(const std::string& name) const {
  auto it = tables_.find(name);
  if (it == tables_.end()) throw std::out_of_range("no table component " + name);
  return *it->second;
}

// Category 2 is the walkthroughs table, 3 the console table; any other number, not only 1, gives
// Table1.
TDataSet& TForm1::CategoryTable(int category) const {
  switch (category) {
    case 2:
      return Table("tabelle4");
    case 3:
      return Table("tabelle5");
    default:
      return Table("Table1");
  }
}

// Categories start at 1; a number outside 1 to 3 throws std::out_of_range from at().
TCategoryBrowser& TForm1::Browser(int category) const { return *browsers_.at(static_cast<size_t>(category - 1)); }

QWidget* TForm1::CurrentPage() const { return pageControl_->currentWidget(); }

void TForm1::ShowPage(const QString& name) {
  // Only direct children of the stack are searched; an unknown name leaves the page unchanged.
  if (auto* page = pageControl_->findChild<QWidget*>(name, Qt::FindDirectChildrenOnly)) pageControl_->setCurrentWidget(page);
}

void TForm1::keyPressEvent(QKeyEvent* event) {
  // The window has no close box; Escape does not close it either.
  if (event->key() == Qt::Key_Escape) {
    // The key is ignored and not handed to QDialog, which would reject, and so close, the window
    // on Escape.
    event->ignore();
    return;
  }
  QDialog::keyPressEvent(event);
}

void TForm1::OpenAddress(const QString& address) { app::OpenAddress(services_, this, address); }

// With an address the button gets the globe glyph and opens it on click; the lambda keeps the
// pointer, so the string must live as long as the button. Without one the button does nothing when
// clicked.
TGlyphButton* TForm1::WebButton(QWidget* parent, const QString& name, const QString& caption, const QString& hint,
                                const QString* address) {
  auto* b = new TGlyphButton(name, caption, parent);
  b->SetHint(hint);
  b->setMinimumHeight(24);
  if (address) {
    b->SetGlyph(theme::GlyphPixmap(theme::Glyph::Globe));
    connect(b, &QAbstractButton::clicked, this, [this, address] { OpenAddress(*address); });
  }
  return b;
}

// Returns the header label; the caller adds it to the root layout.
QWidget* TForm1::BuildHeader() {
  auto* header = new QLabel(this);
  header->setObjectName(QStringLiteral("Image2"));
  header->setFixedHeight(64);
  header->setPixmap(Picture(QStringLiteral("header.jpg")));
  // The header picture is stretched to the label's size; title, tagline and search panel sit on
  // top of it in the label's own layout.
  header->setScaledContents(true);
  auto* layout = new QHBoxLayout(header);
  layout->setContentsMargins(18, 0, 18, 0);
  auto* title = Caption(header, QStringLiteral("Label16"), QStringLiteral("Gamelore 12/2023"));
  QFont f = title->font();
  f.setPointSize(20);
  f.setBold(true);
  title->setFont(f);
  title->setStyleSheet(QStringLiteral("color: #ffffff;"));
  auto* tagline = Caption(header, QStringLiteral("StaticTagline"), QStringLiteral("PC cheats · walkthroughs · console cheats"));
  tagline->setStyleSheet(QStringLiteral("color: #f2a53a; font-weight: bold;"));
  layout->addWidget(title);
  layout->addStretch(1);
  layout->addWidget(tagline);
  layout->addSpacing(14);
  // The search field and its progress bar (TSearchPage) come here.
  auto* searchPanel = new QWidget(header);
  searchPanel->setFixedWidth(250);
  searchBox_ = new QVBoxLayout(searchPanel);
  searchBox_->setContentsMargins(0, 0, 0, 0);
  searchBox_->setSpacing(2);
  layout->addWidget(searchPanel);
  return header;
}

QWidget* TForm1::BuildToolbar() {
  auto* panel = new QFrame(this);
  panel->setObjectName(QStringLiteral("Panel6"));
  panel->setFixedHeight(33);
  // The selector limits the style to the panel itself, not its buttons.
  panel->setStyleSheet(QStringLiteral("#Panel6 { background: #101720; border-bottom: 1px solid #2a3a50; }"));
  auto* layout = new QHBoxLayout(panel);
  layout->setContentsMargins(6, 3, 6, 3);
  layout->setSpacing(5);
  for (const TPageDef& def : kPages) {
    // Object names, captions and hints come from kPages; the page name is captured by value for
    // ShowPage.
    auto* b = new TGlyphButton(QString::fromLatin1(def.button), QString::fromLatin1(def.caption), panel);
    b->SetHint(QString::fromLatin1(def.hint));
    b->SetGlyph(theme::GlyphPixmap(def.glyph));
    b->SetColors(theme::kNavFace, theme::kButtonHot, theme::kButtonText);
    const QString page = QString::fromLatin1(def.page);
    connect(b, &QAbstractButton::clicked, this, [this, page] { ShowPage(page); });
    // Every page button and the Exit button get stretch 1, so they share the toolbar's width
    // equally.
    layout->addWidget(b, 1);
  }
  auto* exit = new TGlyphButton(QStringLiteral("GlyphButton17"), QStringLiteral("-[ Exit ]-"), panel);
  exit->SetHint(QStringLiteral("Exit"));
  exit->SetGlyph(theme::GlyphPixmap(theme::Glyph::Exit));
  exit->SetColors(QColor(0x7a, 0x2e, 0x2e), QColor(0xa8, 0x3f, 0x3f), theme::kButtonText);
  // Exit accepts the dialog, ending its exec or hiding it.
  connect(exit, &QAbstractButton::clicked, this, &QDialog::accept);
  layout->addWidget(exit, 1);
  return panel;
}

void TForm1::BuildUpdatePage(QWidget& page) {
  // The settings hold the addresses; web buttons keep pointers into them.
  const auto& s = services_.settings;
  auto* grid = new QGridLayout(&page);
  grid->setContentsMargins(8, 8, 8, 8);
  grid->setSpacing(8);

  auto* info = Group(&page, QStringLiteral("GroupBox4"), QStringLiteral("[ Gamelore Information ]"));
  auto* infoLayout = new QVBoxLayout(info);
  infoLayout->addWidget(PictureLabel(info, QStringLiteral("Image5"), QStringLiteral("update.jpg"), {160, 80}));
  int n = 0;
  for (const char* text : {" Gamelore-Database Update ", " Download ", " Work Process ", " Update "}) {
    auto* l = Caption(info, QStringLiteral("StaticUpdateInfo") + QString::number(++n), QString::fromLatin1(text));
    l->setStyleSheet(QStringLiteral("color: #f2a53a; font-weight: bold;"));
    infoLayout->addWidget(l);
  }
  infoLayout->addStretch(1);
  info->setFixedWidth(218);
  // Page grid: information spans rows 0-1 of column 0 and work process rows 2-3; column 1 holds
  // the about text, update and download boxes; the installed list spans all rows of column 2.
  grid->addWidget(info, 0, 0, 2, 1);

  auto* about = Group(&page, QStringLiteral("GroupBox5"), QStringLiteral("[ Gamelore Database Update ]"));
  auto* aboutLayout = new QVBoxLayout(about);
  aboutLayout->addWidget(Memo(about, QStringLiteral("Memo2"), UpdateMemoText()));
  // The about box is at most 120 pixels high.
  about->setMaximumHeight(120);
  grid->addWidget(about, 0, 1);

  auto* download = Group(&page, QStringLiteral("GroupBox6"), QStringLiteral("[ Download ]"));
  auto* downloadLayout = new QGridLayout(download);
  auto* downloadText =
      Caption(download, QStringLiteral("StaticDownload"), QStringLiteral(" Here you can download the free software Gamelore-DataBase 2023"));
  downloadText->setWordWrap(true);
  downloadLayout->addWidget(downloadText, 0, 0, 1, 2);
  downloadLayout->addWidget(
      WebButton(download, QStringLiteral("GlyphButton13"), QStringLiteral("-[ Server 1 ]-"), QStringLiteral("Download from Server 1"), &s.downloadPage),
      1, 0);
  downloadLayout->addWidget(WebButton(download, QStringLiteral("GlyphButton14"), QStringLiteral("-[ Server 2 ]-"),
                                      QStringLiteral("Download from Server 2"), &s.sisterDownloadPage),
                            1, 1);
  grid->addWidget(download, 3, 1);

  auto* update = Group(&page, QStringLiteral("GroupBox7"), QStringLiteral("[ Update ]"));
  auto* updateLayout = new QVBoxLayout(update);
  updateLayout->addWidget(Caption(update, QStringLiteral("StaticUpdate1"),
                                  QStringLiteral("If you already have installed the Gamelore-DataBase, you will be able to download the issue of ")));
  updateLayout->addWidget(Caption(update, QStringLiteral("StaticUpdate2"),
                                  QStringLiteral("the gamelore by pushing the Update button to update your Database.")));
  // Runs before the stretch and the button are added, so every item is one of the two captions and
  // the cast meets only labels.
  for (int i = 0; i < updateLayout->count(); ++i) static_cast<QLabel*>(updateLayout->itemAt(i)->widget())->setWordWrap(true);
  updateLayout->addStretch(1);
  auto* run = new TGlyphButton(QStringLiteral("GlyphButton15"), QStringLiteral("-[ Update ]-"), update);
  run->SetHint(QStringLiteral("Update your Base"));
  run->SetGlyph(theme::GlyphPixmap(theme::Glyph::Update));
  run->setMinimumHeight(26);
  connect(run, &QAbstractButton::clicked, this, [this] {
    // Nothing happens without an updater; the update itself runs inside RunGuarded with this
    // window.
    if (services_.updater) RunGuarded(services_, this, [this] { services_.updater->RunMain(*this); });
  });
  updateLayout->addWidget(run);
  grid->addWidget(update, 1, 1);

  auto* work = Group(&page, QStringLiteral("GroupBox8"), QStringLiteral("[ Work Process ]"));
  auto* workLayout = new QVBoxLayout(work);
  // Kept in members; the line edit is disabled so the user cannot type into it.
  edit3_ = new QLineEdit(work);
  edit3_->setObjectName(QStringLiteral("Edit3"));
  edit3_->setEnabled(false);
  progressBar1_ = new QProgressBar(work);
  progressBar1_->setObjectName(QStringLiteral("ProgressBar1"));
  // Percent range 0 to 100, with no text on the bar.
  progressBar1_->setRange(0, 100);
  progressBar1_->setValue(0);
  progressBar1_->setTextVisible(false);
  workLayout->addWidget(edit3_);
  workLayout->addWidget(progressBar1_);
  workLayout->addStretch(1);
  grid->addWidget(work, 2, 0, 2, 1);

  auto* installed = Group(&page, QStringLiteral("GroupBox9"), QStringLiteral("[ Database installed ] "));
  // Row labels use an 8-point, non-bold copy of the group's font.
  QFont rowFont = installed->font();
  rowFont.setPointSize(8);
  rowFont.setBold(false);
  auto* rows = new QGridLayout(installed);
  rows->setVerticalSpacing(1);
  rows->setHorizontalSpacing(4);
  int index = 0;
  for (const TGenerationRowDef& def : kGenerationRows) {
    // Years up to 2017, index 0 to 14, fill rows 0 to 14 of columns 0-2; later years fill columns
    // 4-6 from row 0: 2018 has index 15, row 0; 2023 index 20, row 5.
    int column = def.year <= 2017 ? 0 : 4;
    int row = def.year <= 2017 ? index : index - 15;
    ++index;
    auto* name = Caption(installed, QString::fromLatin1(def.name), QStringLiteral(" Gamelore-Database ") + QString::number(def.year));
    name->setFont(rowFont);
    auto* yesNo = Caption(installed, QString::fromLatin1(def.yesNo), QStringLiteral("Yes"));
    yesNo->setStyleSheet(QStringLiteral("color: #f2a53a; font-weight: bold;"));
    auto* tick = new QLabel(installed);
    tick->setObjectName(QString::fromLatin1(def.tick));
    tick->setPixmap(Picture(QStringLiteral("tick.gif")));
    tick->setFixedSize(16, 16);
    // A hidden tick keeps its room, so that ticks shown after an update move
    // nothing: the names keep their whole texts and the page its columns.
    QSizePolicy keepRoom = tick->sizePolicy();
    keepRoom.setRetainSizeWhenHidden(true);
    tick->setSizePolicy(keepRoom);
    tick->hide();
    rows->addWidget(name, row, column);
    rows->addWidget(yesNo, row, column + 1);
    rows->addWidget(tick, row, column + 2);
    // generationRows_ keeps each row's year, labels and tick.
    generationRows_.push_back({def.year, name, yesNo, tick});
  }
  // Column 3 stays empty as a gap of at least 6 pixels between the two halves.
  rows->setColumnMinimumWidth(3, 6);
  label28_ = Caption(installed, QStringLiteral("Label28"), QStringLiteral(" Succsessful "));
  label28_->setStyleSheet(QStringLiteral("color: #7fd37f; font-weight: bold;"));
  QSizePolicy keepRoom = label28_->sizePolicy();
  keepRoom.setRetainSizeWhenHidden(true);
  label28_->setSizePolicy(keepRoom);
  label28_->hide();
  // The success label sits on row 8 of the right half, spanning its three columns, and keeps its
  // room while hidden, like the ticks.
  rows->addWidget(label28_, 8, 4, 1, 3);
  // Row 15, below the last left-hand row 14, takes the extra height, so the rows stay at the top.
  rows->setRowStretch(15, 1);
  grid->addWidget(installed, 0, 2, 4, 1);
  grid->setColumnStretch(1, 1);
  grid->setColumnMinimumWidth(2, 390);
}

void TForm1::BuildInfoPage(QWidget& page) {
  const auto& s = services_.settings;
  auto* grid = new QGridLayout(&page);
  grid->setContentsMargins(8, 8, 8, 8);
  grid->setSpacing(8);

  auto* submit = Group(&page, QStringLiteral("GroupBox10"), QStringLiteral("[ Submit Cheat or other Information ]"));
  auto* submitLayout = new QGridLayout(submit);
  // The invitation text spans all three columns above the caption, combo box and button.
  submitLayout->addWidget(Memo(submit, QStringLiteral("Memo3"), SubmitInvitationText()), 0, 0, 1, 3);
  submitLayout->addWidget(Caption(submit, QStringLiteral("StaticChoice"), QStringLiteral("Your Choice")), 1, 0);
  auto* combo = new QComboBox(submit);
  combo->setObjectName(QStringLiteral("ComboBox1"));
  combo->addItems({QStringLiteral("Submit a Cheat"), QStringLiteral("Submit a Hint"), QStringLiteral("Submit Tips"),
                   QStringLiteral("Submit a HexCheat"), QStringLiteral("Submit a Solution"),
                   QStringLiteral("New Feature for DataBase"), QStringLiteral("Proposol for...")});
  // No item is chosen at first; submitting then sends an empty subject.
  combo->setCurrentIndex(-1);
  submitLayout->addWidget(combo, 1, 1);
  // No address: WebButton adds no click handler and no globe, so the mail glyph and handler are
  // set here.
  auto* submitButton = WebButton(submit, QStringLiteral("GlyphButton32"), QStringLiteral("-[ Submit ]-"), QStringLiteral("Submit Infos"), nullptr);
  submitButton->SetGlyph(theme::GlyphPixmap(theme::Glyph::Mail));
  // The subject is the chosen item as it stands; the desktop's mail handler
  // receives it in a mailto address.
  connect(submitButton, &QAbstractButton::clicked, this, [this, combo] {
    OpenAddress(QStringLiteral("mailto:") + services_.settings.submitAddress + QStringLiteral("?subject=") + combo->currentText());
  });
  submitLayout->addWidget(submitButton, 1, 2);
  submitLayout->setColumnStretch(1, 1);
  // The submit box spans columns 0 and 1 above the newsletter and forum boxes.
  grid->addWidget(submit, 0, 0, 1, 2);

  auto* newsletter = Group(&page, QStringLiteral("GroupBox11"), QStringLiteral("[ Gamelore-Newsletter ]"));
  auto* newsletterLayout = new QVBoxLayout(newsletter);
  newsletterLayout->addWidget(Memo(newsletter, QStringLiteral("Memo4"), NewsletterText()));
  newsletterLayout->addWidget(
      WebButton(newsletter, QStringLiteral("GlyphButton33"), QStringLiteral("Subscribe"), QStringLiteral("Subscribe to Newsletter"), &s.newsletterPage));
  grid->addWidget(newsletter, 1, 0);

  auto* forum = Group(&page, QStringLiteral("GroupBox12"), QStringLiteral("[ Gamelore-Forum ]"));
  auto* forumLayout = new QVBoxLayout(forum);
  forumLayout->addWidget(Memo(forum, QStringLiteral("Memo5"), ForumText()));
  forumLayout->addWidget(WebButton(forum, QStringLiteral("GlyphButton34"), QStringLiteral("Forum"), QStringLiteral("CheatsForum"), &s.forumPage));
  grid->addWidget(forum, 1, 1);

  auto* info = Group(&page, QStringLiteral("GroupBox13"), QStringLiteral("[ Gamelore Information ]"));
  auto* infoLayout = new QVBoxLayout(info);
  infoLayout->addWidget(PictureLabel(info, QStringLiteral("Image6"), QStringLiteral("community.jpg"), {220, 150}));
  int n = 0;
  for (const char* text : {" Submit your cheats ", " Read the newsletter ", " Meet us in the forum "}) {
    auto* l = Caption(info, QStringLiteral("StaticInfo") + QString::number(++n), QString::fromLatin1(text));
    l->setStyleSheet(QStringLiteral("color: #f2a53a; font-weight: bold;"));
    infoLayout->addWidget(l);
  }
  infoLayout->addStretch(1);
  grid->addWidget(info, 0, 2, 2, 1);
  grid->setColumnStretch(0, 1);
  grid->setColumnStretch(1, 1);
}

void TForm1::BuildNewsPage(QWidget& page) {
  const auto& s = services_.settings;
  auto* grid = new QGridLayout(&page);
  grid->setContentsMargins(8, 8, 8, 8);
  grid->setSpacing(8);

  auto* news = Group(&page, QStringLiteral("GroupBox14"), QStringLiteral("[ Gamelore news ]"));
  auto* newsLayout = new QVBoxLayout(news);
  auto* version = Caption(news, QStringLiteral("StaticVersion"), QStringLiteral(" Gamelore Database 2023  version 1.0 "));
  version->setStyleSheet(QStringLiteral("color: #f2a53a; font-size: 9pt; font-weight: bold;"));
  newsLayout->addWidget(version);
  grid->addWidget(news, 0, 0);

  auto* product = Group(&page, QStringLiteral("GroupBox15"), QStringLiteral("[ Gamelore-Database 2023 ]"));
  auto* productLayout = new QVBoxLayout(product);
  productLayout->addWidget(PictureLabel(product, QStringLiteral("Image7"), QStringLiteral("product.jpg"), {220, 254}), 0, Qt::AlignCenter);
  grid->addWidget(product, 1, 0);
  // The left column is as wide as its widest content, the version line, and
  // 270 pixels at least.
  grid->setColumnMinimumWidth(0, 270);

  auto* info = Group(&page, QStringLiteral("GroupBox16"), QStringLiteral("[ Info ]"));
  auto* infoLayout = new QVBoxLayout(info);
  auto* memo = Memo(info, QStringLiteral("Memo6"), ProductText());
  // Always shows the scroll bar, unlike the other memos.
  memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  infoLayout->addWidget(memo);
  grid->addWidget(info, 0, 1, 2, 1);

  auto* download = Group(&page, QStringLiteral("GroupBox17"), QStringLiteral("[ Download ]"));
  auto* downloadLayout = new QVBoxLayout(download);
  downloadLayout->addWidget(PictureLabel(download, QStringLiteral("Image8"), QStringLiteral("download1.gif"), {180, 70}), 0, Qt::AlignCenter);
  downloadLayout->addWidget(PictureLabel(download, QStringLiteral("Image12"), QStringLiteral("download2.gif"), {180, 70}), 0, Qt::AlignCenter);
  downloadLayout->addWidget(PictureLabel(download, QStringLiteral("Image17"), QStringLiteral("download3.gif"), {180, 70}), 0, Qt::AlignCenter);
  downloadLayout->addStretch(1);
  downloadLayout->addWidget(WebButton(download, QStringLiteral("GlyphButton9"), QStringLiteral("-[ Download Gamelore-Database 2023 ]-"),
                                      QStringLiteral("Download"), &s.downloadPage));
  download->setMaximumWidth(290);
  grid->addWidget(download, 0, 2, 2, 1);
  // Column 1, the info text, takes the extra width; row 1 takes the extra height.
  grid->setColumnStretch(1, 2);
  grid->setRowStretch(1, 1);
}

void TForm1::BuildLinksPage(QWidget& page) {
  const auto& s = services_.settings;
  auto* grid = new QGridLayout(&page);
  grid->setContentsMargins(8, 8, 8, 8);
  grid->setSpacing(8);

  auto* info = Group(&page, QStringLiteral("GroupBox18"), QStringLiteral("[ Gamelore Information ]"));
  auto* infoLayout = new QVBoxLayout(info);
  infoLayout->addWidget(PictureLabel(info, QStringLiteral("Image32"), QStringLiteral("links.jpg"), {180, 150}), 0, Qt::AlignCenter);
  int n = 0;
  for (const char* text : {" Our network ", " Free software ", " Download portals ", " Friends of Gamelore ", " New trainers "}) {
    auto* l = Caption(info, QStringLiteral("StaticLinks") + QString::number(++n), QString::fromLatin1(text));
    l->setStyleSheet(QStringLiteral("color: #f2a53a; font-weight: bold;"));
    infoLayout->addWidget(l);
  }
  infoLayout->addStretch(1);
  // The information box spans all three rows of column 0.
  grid->addWidget(info, 0, 0, 3, 1);

  auto* network = Group(&page, QStringLiteral("GroupBox19"), QStringLiteral("[ Gamelore Network ]"));
  auto* networkLayout = new QVBoxLayout(network);
  // Captions of the sister sites come from the settings; all link buttons on this page have an
  // empty hint.
  networkLayout->addWidget(WebButton(network, QStringLiteral("GlyphButton29"), Padded(QStringLiteral("Gamelore")), QString(), &s.homePage));
  networkLayout->addWidget(WebButton(network, QStringLiteral("GlyphButton30"), Padded(s.sister1Name), QString(), &s.sister1Page));
  networkLayout->addWidget(WebButton(network, QStringLiteral("GlyphButton31"), Padded(s.sister2Name), QString(), &s.sister2Page));
  networkLayout->addWidget(WebButton(network, QStringLiteral("GlyphButton35"), QStringLiteral("Gamelore-Forum"), QString(), &s.forumPage));
  grid->addWidget(network, 0, 1);

  auto* freeware = Group(&page, QStringLiteral("GroupBox20"), QStringLiteral("[ Freeware Files ]"));
  auto* freewareLayout = new QVBoxLayout(freeware);
  // No address: the button is shown but does nothing when clicked.
  freewareLayout->addWidget(WebButton(freeware, QStringLiteral("GlyphButton18"), QStringLiteral("Freeware Files"), QString(), nullptr));
  grid->addWidget(freeware, 1, 1);

  auto* portal = Group(&page, QStringLiteral("GroupBox21"), QStringLiteral("[ Download Portal ]"));
  auto* portalLayout = new QVBoxLayout(portal);
  portalLayout->addWidget(WebButton(portal, QStringLiteral("GlyphButton19"), Padded(s.portalName), QString(), &s.portalPage));
  portalLayout->addWidget(WebButton(portal, QStringLiteral("GlyphButton28"), QStringLiteral("Submit a link "), QString(), &s.submitLinkPage));
  portalLayout->addStretch(1);
  grid->addWidget(portal, 2, 1);

  // Link i takes caption i of linkCaptions and address i of trainerPages, the same address as
  // trainer i; a missing caption gives an empty text and a missing address a button without glyph
  // or action.
  auto linkButton = [&](QWidget* parent, int i) {
    const QString caption = i < s.linkCaptions.size() ? s.linkCaptions[i] : QString();
    const QString* address = i < s.trainerPages.size() ? &s.trainerPages[i] : nullptr;
    return WebButton(parent, QString::fromLatin1(kLinkList[i]), caption, QString(), address);
  };
  auto* links1 = Group(&page, QStringLiteral("GroupBox22"), QStringLiteral("[ Links ]"));
  auto* links1Layout = new QVBoxLayout(links1);
  // Buttons 0 to 5 go to the first group and 6 to 10 to the second, covering all eleven names of
  // kLinkList.
  for (int i = 0; i < 6; ++i) links1Layout->addWidget(linkButton(links1, i));
  links1Layout->addStretch(1);
  grid->addWidget(links1, 0, 2, 2, 1);
  auto* links2 = Group(&page, QStringLiteral("GroupBox23"), QStringLiteral("[ Links ]"));
  auto* links2Layout = new QVBoxLayout(links2);
  for (int i = 6; i < 11; ++i) links2Layout->addWidget(linkButton(links2, i));
  links2Layout->addStretch(1);
  grid->addWidget(links2, 2, 2);

  auto* trainers = Group(&page, QStringLiteral("GroupBox24"), QStringLiteral("[ Latest Trainer ]"));
  auto* trainersLayout = new QVBoxLayout(trainers);
  trainersLayout->setSpacing(3);
  int i = 0;
  for (const auto& [name, title] : kTrainers) {
    // Trainer i opens trainerPages[i] when the settings hold that many addresses.
    const QString* address = i < s.trainerPages.size() ? &s.trainerPages[i] : nullptr;
    auto* b = WebButton(trainers, QString::fromLatin1(name), Padded(QString::fromLatin1(title)), QString(), address);
    // Overrides WebButton's minimum height of 24 with a fixed 22.
    b->setMinimumHeight(22);
    b->setMaximumHeight(22);
    // Titles start at the left edge instead of being centred.
    b->SetAlignment(Qt::AlignLeft);
    trainersLayout->addWidget(b);
    ++i;
  }
  grid->addWidget(trainers, 0, 3, 3, 1);
  // Columns 1 to 3 share the extra width equally; the information column keeps its natural width.
  grid->setColumnStretch(1, 1);
  grid->setColumnStretch(2, 1);
  grid->setColumnStretch(3, 1);
}

}  // namespace gl::app
