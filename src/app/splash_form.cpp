/*
 * Builds the splash window shown before the main form: a picture, the record counts of the three
 * categories and buttons to enter, show the About box, run the direct update and open the
 * new-version page. Whether any database generation is installed is checked once at construction
 * and chooses between the Direct Update button and the "not installed" note. Every showing refills
 * the counts from the main form's tables; Enter hides the splash, runs the main form modally and
 * closes the splash afterwards, and an accepted close emits closed().
 */
#include "app/splash_form.h"

#include <QCloseEvent>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>

#include "app/about_forms.h"
#include "app/app_services.h"
#include "app/glyph_button.h"
#include "app/main_form.h"
#include "app/pictures.h"
#include "app/theme.h"
#include "app/window_util.h"

namespace gl::app {
namespace {

// Count labels are amber, bold and right-aligned; caption labels are light and left-aligned.
QLabel* CountLabel(QWidget* parent, const QString& name, const QString& text, QRect geometry, bool count) {
  auto* l = new QLabel(text, parent);
  l->setObjectName(name);
  l->setGeometry(geometry);
  l->setStyleSheet(count ? QStringLiteral("color: #f2a53a; font-weight: bold;") : QStringLiteral("color: #e6ecf3;"));
  if (count) l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  return l;
}

}  // namespace

TForm4::TForm4(TAppServices& services, TForm1& mainForm, QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      services_(services),
      mainForm_(mainForm) {
  setObjectName(QStringLiteral("Form4"));
  setWindowTitle(QStringLiteral(" Gamelore 12.2023"));
  setFixedSize(394, 277);
  // Needed so the #Form4 background from the stylesheet is painted on a plain QWidget.
  setAttribute(Qt::WA_StyledBackground);
  setStyleSheet(QStringLiteral("#Form4 { background: #171f2b; }"));

  auto* frame = new QGroupBox(QStringLiteral("[ ") + services_.settings.webAddress + QStringLiteral(" ]"), this);
  frame->setObjectName(QStringLiteral("GroupBox1"));
  frame->setGeometry(4, 2, 386, 271);

  auto* image = new QLabel(frame);
  image->setObjectName(QStringLiteral("Image1"));
  image->setGeometry(8, 18, 370, 100);
  image->setPixmap(Picture(QStringLiteral("splash.jpg")));
  image->setScaledContents(true);

  CountLabel(frame, QStringLiteral("Label4"), QStringLiteral("PC-Cheats"), {16, 126, 100, 18}, false);
  CountLabel(frame, QStringLiteral("Label8"), QStringLiteral("Walkthroughs"), {16, 144, 100, 18}, false);
  CountLabel(frame, QStringLiteral("Label9"), QStringLiteral("Console Cheats"), {16, 162, 100, 18}, false);
  // Blank until ShowCounts fills them.
  label5_ = CountLabel(frame, QStringLiteral("Label5"), QString(), {116, 126, 56, 18}, true);
  label6_ = CountLabel(frame, QStringLiteral("Label6"), QString(), {116, 144, 56, 18}, true);
  label7_ = CountLabel(frame, QStringLiteral("Label7"), QString(), {116, 162, 56, 18}, true);

  memo1_ = new QPlainTextEdit(frame);
  memo1_->setObjectName(QStringLiteral("Memo1"));
  memo1_->setReadOnly(true);
  memo1_->setFrameShape(QFrame::NoFrame);
  memo1_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  memo1_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  memo1_->setPlainText(QStringLiteral("\n           Gamelore-DataBase  \n  was not installed on your System."));
  // No wrapping, so the leading spaces in the note keep its lines in place.
  memo1_->setLineWrapMode(QPlainTextEdit::NoWrap);
  QFont memoFont = memo1_->font();
  memoFont.setPointSizeF(7.5);
  memo1_->setFont(memoFont);
  memo1_->setGeometry(178, 122, 202, 58);
  memo1_->setStyleSheet(QStringLiteral("background: #222e3f; color: #9dadc2;"));

  auto* enter = new TGlyphButton(QStringLiteral("speedButton1"), QStringLiteral("-[ Enter Gamelore ]-"), frame);
  enter->SetGlyph(theme::GlyphPixmap(theme::Glyph::Enter));
  enter->setGeometry(8, 188, 180, 28);
  auto* about = new TGlyphButton(QStringLiteral("GlyphButton1"), QStringLiteral("       -[ About ]-         "), frame);
  about->SetGlyph(theme::GlyphPixmap(theme::Glyph::Info));
  about->setGeometry(196, 188, 182, 28);
  speedbutton2_ = new TGlyphButton(QStringLiteral("speedbutton2"), QStringLiteral("-[ Direct Update ]-   "), frame);
  speedbutton2_->SetGlyph(theme::GlyphPixmap(theme::Glyph::Update));
  speedbutton2_->setGeometry(196, 140, 182, 28);

  progressBar1_ = new QProgressBar(frame);
  progressBar1_->setObjectName(QStringLiteral("ProgressBar1"));
  progressBar1_->setRange(0, 100);
  progressBar1_->setTextVisible(false);
  progressBar1_->setGeometry(8, 222, 370, 8);
  progressBar1_->hide();

  auto* newVersion = new TGlyphButton(QStringLiteral("GlyphButton2"),
                                      QStringLiteral("       -[ New version of Gamelore-DataBase 2023 ]-             "), frame);
  newVersion->SetGlyph(theme::GlyphPixmap(theme::Glyph::Globe));
  newVersion->SetColors(QColor(0x8a, 0x5a, 0x16), QColor(0xb8, 0x78, 0x1e), theme::kButtonText);
  newVersion->setGeometry(8, 234, 370, 28);

  // All four buttons share the button font.
  for (auto* b : {enter, about, speedbutton2_, newVersion}) b->setFont(theme::ButtonFont());

  // The probe pass of the installed databases decides between the Direct
  // Update button and the "not installed" note.
  bool installed = services_.updater && services_.updater->AnyGenerationInstalled();
  speedbutton2_->setVisible(installed);
  memo1_->setVisible(!installed);

  connect(enter, &QAbstractButton::clicked, this, &TForm4::Enter);
  connect(about, &QAbstractButton::clicked, this, [this] { ShowAboutBox(services_, this); });
  connect(speedbutton2_, &QAbstractButton::clicked, this, [this] {
    // The updater is checked again at click time, so a missing one makes the click do nothing.
    if (services_.updater) RunGuarded(services_, this, [this] { services_.updater->RunDirect(*this, mainForm_); });
  });
  connect(newVersion, &QAbstractButton::clicked, this,
          [this] { OpenAddress(services_, this, services_.settings.newVersionPage); });
  CenterOnScreen(*this);
}

void TForm4::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Counting goes through RunGuarded, since opening tables may fail.
  RunGuarded(services_, this, [this] { ShowCounts(); });
}

void TForm4::ShowCounts() {
  // Only these two tables are opened here; Table1 is counted as it stands.
  for (const char* name : {"tabelle4", "tabelle5"}) {
    TDataSet& table = mainForm_.Table(name);
    if (!table.Active()) table.Open();
  }
  label5_->setText(QString::number(mainForm_.Table("Table1").RecordCount()));
  label6_->setText(QString::number(mainForm_.Table("tabelle4").RecordCount()));
  label7_->setText(QString::number(mainForm_.Table("tabelle5").RecordCount()));
}

void TForm4::Enter() {
  hide();
  // exec returns only when the main form ends, so the splash closes, and emits closed, after the
  // program's main window is gone.
  mainForm_.exec();
  close();
}

void TForm4::closeEvent(QCloseEvent* event) {
  // closed is emitted only when the event is still accepted after the base handling.
  QWidget::closeEvent(event);
  if (event->isAccepted()) emit closed();
}

}  // namespace gl::app
