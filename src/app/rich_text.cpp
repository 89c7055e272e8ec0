/*
 * Routes field texts to the RTF reader or writer. Text that starts like RTF is parsed with its
 * formatting, and any other text is decoded from Windows-1252 as plain text.
 */
#include "app/rich_text.h"

#include "app/rtf/rtf.h"
#include "app/window_util.h"

namespace gl::app {

bool IsRtfText(const std::string& text) { return LooksLikeRtf(text); }

void LoadFieldText(QTextDocument& doc, const std::string& cp1252Text) {
  if (LooksLikeRtf(cp1252Text)) {
    LoadRtf(doc, cp1252Text);
  } else {
    doc.setPlainText(FromCp1252(cp1252Text));
  }
}

std::string DocumentToRtfText(const QTextDocument& doc) { return DocumentToRtf(doc); }

}  // namespace gl::app
