// Rich text in RTF, as the viewer's text controls read and write it.
//
// The reader understands the subset that cheat texts and the rich-text
// controls of the database programs produce: groups, font and colour tables,
// paragraphs, line breaks and tabs, bold, italic, underline, strike-through,
// super- and subscript, font (with its family class and pitch, which choose
// the stand-in for a face that is not installed), size, foreground and
// highlight colour, alignment, indents and paragraph spacing, \'hh bytes in
// the document's code page and \uN characters with their \ucN fallbacks.
// Everything else is skipped. Input is untrusted: malformed RTF is shown as
// well as it can be, group nesting and numbers are bounded, and memory grows
// only with the input.
//
// The writer produces what a rich-text control streams out: code page 1252,
// a font table and a colour table, characters outside Windows-1252 as \uN
// with "?" as the fallback.
#pragma once

#include <QString>
#include <string>

class QTextDocument;

namespace gl::app {

// Replaces the content of `doc` with the text of `cp1252Rtf`. Never throws on
// malformed input.
void LoadRtf(QTextDocument& doc, const std::string& cp1252Rtf);

// The whole document as RTF text (ASCII bytes; every non-ASCII character is
// escaped).
std::string DocumentToRtf(const QTextDocument& doc);

// The text of `cp1252Rtf` without its formatting, as a document loaded by
// LoadRtf gives it with toPlainText(): paragraphs and line breaks end in
// "\n". Never throws on malformed input; needs no GUI application.
QString RtfToPlainText(const std::string& cp1252Rtf);

// True when `text` begins with "{\rtf".
bool LooksLikeRtf(const std::string& text);

}  // namespace gl::app
