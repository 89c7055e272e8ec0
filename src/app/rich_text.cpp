#include "app/rich_text.h"

#include <QTextBlock>

#include "app/window_util.h"
#include "dataset/cp1252.h"

namespace gl::app {

bool IsRtfText(const std::string& text) { return text.rfind("{\\rtf", 0) == 0; }

// Until the RTF reader is linked in, RTF fields show their plain source.
void LoadFieldText(QTextDocument& doc, const std::string& cp1252Text) { doc.setPlainText(FromCp1252(cp1252Text)); }

// A minimal RTF writer for plain paragraphs: one font, one size, every
// paragraph ended by \par; bytes above 127 as \'hh, characters outside
// Windows-1252 as \uN? escapes.
std::string DocumentToRtfText(const QTextDocument& doc) {
  std::string out = "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fmodern\\fcharset0 Courier New;}}\r\n\\viewkind4\\uc1\\pard\\f0\\fs18 ";
  static const char* hex = "0123456789abcdef";
  for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
    for (char32_t cp : block.text().toUcs4()) {
      if (cp == '\\' || cp == '{' || cp == '}') {
        out += '\\';
        out += static_cast<char>(cp);
      } else if (cp == 0x2028) {
        out += "\\line ";
      } else if (cp == '\t') {
        out += "\\tab ";
      } else if (cp >= 0x20 && cp < 0x80) {
        out += static_cast<char>(cp);
      } else if (auto b = UnicodeToCp1252(cp); b && cp >= 0x80) {
        out += "\\'";
        out += hex[*b >> 4];
        out += hex[*b & 15];
      } else if (cp >= 0x20) {
        // RTF's \u takes a signed 16-bit number; characters beyond the BMP go as surrogate pairs.
        std::u16string units = QString::fromUcs4(&cp, 1).toStdU16String();
        for (char16_t u : units) out += "\\u" + std::to_string(static_cast<int16_t>(u)) + "?";
      }
    }
    if (block.next().isValid()) out += "\\par\r\n";
  }
  out += "\\par\r\n}\r\n";
  return out;
}

}  // namespace gl::app
