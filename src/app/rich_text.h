// Field texts as rich text: a field holding Rich Text Format is shown
// formatted, any other text as plain text; documents are written out as
// RTF the way a rich-text control streams its content.
#pragma once

#include <QTextDocument>
#include <string>

namespace gl::app {

// True when the Windows-1252 text starts with "{\rtf".
bool IsRtfText(const std::string& text);

// Replaces the document's content by the field text.
void LoadFieldText(QTextDocument& doc, const std::string& cp1252Text);

// The document as an RTF document (Windows-1252, \u escapes beyond it).
std::string DocumentToRtfText(const QTextDocument& doc);

}  // namespace gl::app
