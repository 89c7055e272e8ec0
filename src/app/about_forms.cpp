/*
 * Builds two modal dialogs of fixed size, with every child placed by hand. The about box shows a
 * scaled picture, a read-only centred text made of fixed lines plus the settings' rights line and
 * web address, and a close button. The credits box shows fixed centred text and a close button.
 * Both take a title bar with only a close button, centre themselves on the screen, and close
 * through QDialog::close. The Show functions build one dialog, run it with exec and destroy it
 * when exec returns.
 */
#include "app/about_forms.h"

#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>
#include <memory>

#include "app/app_services.h"
#include "app/glyph_button.h"
#include "app/pictures.h"
#include "app/theme.h"
#include "app/window_util.h"

namespace gl::app {
namespace {

// Title bar with system menu and close button only; the customize hint drops the other default
// buttons.
constexpr Qt::WindowFlags kSystemMenuOnly =
    Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;

// Selects the whole document and merges centre alignment into every block. It only formats the
// blocks present at the call, so the callers run it after setPlainText.
void CenterAllLines(QTextEdit& edit) {
  QTextCursor cursor(edit.document());
  cursor.select(QTextCursor::Document);
  QTextBlockFormat format;
  format.setAlignment(Qt::AlignHCenter);
  cursor.mergeBlockFormat(format);
}

}  // namespace

TForm2::TForm2(const TAppServices& services, QWidget* parent) : QDialog(parent, kSystemMenuOnly) {
  setObjectName(QStringLiteral("Form2"));
  setWindowTitle(QStringLiteral("Gamelore"));
  setFixedSize(296, 288);
  // Child geometry is relative to the group, which fills the 296x288 dialog with a 6/4 pixel
  // margin.
  auto* group = new QGroupBox(QStringLiteral("[ About ]"), this);
  group->setObjectName(QStringLiteral("GroupBox1"));
  group->setGeometry(6, 4, 284, 278);
  auto* logo = new QLabel(group);
  logo->setObjectName(QStringLiteral("Image1"));
  logo->setGeometry(10, 22, 264, 64);
  logo->setPixmap(Picture(QStringLiteral("about.jpg")));
  logo->setScaledContents(true);
  auto* memo = new QTextEdit(group);
  memo->setObjectName(QStringLiteral("Memo1"));
  memo->setGeometry(10, 92, 264, 140);
  memo->setReadOnly(true);
  memo->setFrameShape(QFrame::NoFrame);
  memo->setPlainText(QStringLiteral("Gamelore 12.2023\n\n"
                                    "The monthly issue of the Gamelore\n"
                                    "cheat collection: PC cheats,\n"
                                    "walkthroughs and console cheats.\n\n") +
                     services.settings.rightsLine + QStringLiteral("\n") + services.settings.webAddress);
  CenterAllLines(*memo);
  auto* close = new TGlyphButton(QStringLiteral("CloseButton"), QStringLiteral("Close"), group);
  close->SetHint(QStringLiteral(" Close "));
  close->SetGlyph(theme::GlyphPixmap(theme::Glyph::Close));
  // Child of the group: y 242 + 26 = 268 stays inside the group's height of 278.
  close->setGeometry(92, 242, 100, 26);
  connect(close, &QAbstractButton::clicked, this, &QDialog::close);
  CenterOnScreen(*this);
}

TForm3::TForm3(QWidget* parent) : QDialog(parent, kSystemMenuOnly) {
  setObjectName(QStringLiteral("Form3"));
  setWindowTitle(QStringLiteral(" Credits "));
  setFixedSize(248, 281);
  auto* group = new QGroupBox(QStringLiteral("[ Credits ] "), this);
  group->setObjectName(QStringLiteral("GroupBox1"));
  group->setGeometry(6, 4, 236, 236);
  auto* text = new QTextEdit(group);
  text->setObjectName(QStringLiteral("RichEdit1"));
  text->setGeometry(10, 22, 216, 204);
  text->setReadOnly(true);
  text->setFrameShape(QFrame::NoFrame);
  text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  text->setPlainText(QStringLiteral("\nand much more..."));
  CenterAllLines(*text);
  // Parented to the dialog rather than the group: y 248 lies below the group, which ends at 4 +
  // 236 = 240, and 248 + 26 = 274 fits the height of 281.
  auto* close = new TGlyphButton(QStringLiteral("GlyphButton1"), QStringLiteral("-[ close ]-"), this);
  close->SetGlyph(theme::GlyphPixmap(theme::Glyph::Close));
  close->setGeometry(64, 248, 120, 26);
  connect(close, &QAbstractButton::clicked, this, &QDialog::close);
  CenterOnScreen(*this);
}

void ShowAboutBox(const TAppServices& services, QWidget* parent) {
  // The unique_ptr deletes the dialog when exec returns, and that also removes it from parent's
  // children.
  auto box = std::make_unique<TForm2>(services, parent);
  box->exec();
}

void ShowCreditsBox(QWidget* parent) {
  auto box = std::make_unique<TForm3>(parent);
  box->exec();
}

}  // namespace gl::app
