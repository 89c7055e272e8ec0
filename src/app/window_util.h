// Small helpers shared by the windows.
#pragma once

#include <QString>
#include <string>

class QWidget;

namespace gl::app {

// Moves a top-level window to the centre of its screen.
void CenterOnScreen(QWidget& window);

// Windows-1252 text of the engines to Qt text and back; characters that
// Windows-1252 lacks become "?".
QString FromCp1252(const std::string& text);
std::string ToCp1252(const QString& text);
// As above, but nothing (false) when a character has no Windows-1252 byte.
bool TryToCp1252(const QString& text, std::string& out);

}  // namespace gl::app
