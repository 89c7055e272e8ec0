/*
 * Helpers for the windows: centring a window on its screen, and converting between Qt's Unicode
 * text and the engines' Windows-1252 byte strings, either lossily or all-or-nothing.
 */
#include "app/window_util.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include "dataset/cp1252.h"

namespace gl::app {

void CenterOnScreen(QWidget& window) {
  // Falls back to the primary screen for a window not yet on a screen, and does nothing when there
  // is no screen at all.
  QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  QRect area = screen->availableGeometry();
  QSize size = window.frameGeometry().size();
  // Example: on a 1920x1080 area at (0,0), an 800x600 frame moves to (559,239), since
  // QRect::center gives (959,539).
  window.move(area.center() - QPoint(size.width() / 2, size.height() / 2));
}

QString FromCp1252(const std::string& text) { return QString::fromStdU16String(Cp1252ToUtf16(text)); }

std::string ToCp1252(const QString& text) {
  std::string out;
  // The UTF-16 length is never smaller than the count of code points, so this reserve always
  // covers the output.
  out.reserve(static_cast<size_t>(text.size()));
  for (char32_t cp : text.toUcs4()) {
    auto b = UnicodeToCp1252(cp);
    out.push_back(b ? static_cast<char>(*b) : '?');
  }
  return out;
}

bool TryToCp1252(const QString& text, std::string& out) {
  auto converted = Utf16ToCp1252(text.toStdU16String());
  // On failure, out is left unchanged.
  if (!converted) return false;
  out = std::move(*converted);
  return true;
}

}  // namespace gl::app
