// Texts and files of saving, printing and sending a record's text.
#pragma once

#include <QString>
#include <QStringList>
#include <chrono>
#include <string>

class QTextDocument;

namespace gl::app {

// Six lines appended to saved and printed texts.
QStringList SaveFooterLines(const QString& webAddress);
// Six lines appended to the text file attached to a mail.
QStringList MailFooterLines(const QString& webAddress);
// The note text of the mail to a friend: five lines joined by line feeds.
QString MailBody(const QString& webAddress);

// The title with its extension changed to ".txt": everything from the last
// "." on is replaced, a title without "." gets ".txt" appended.
QString ChangeExtToTxt(const QString& title);
// The name of the text file attached to a mail: ChangeExtToTxt of the
// title, the part before ".txt" made a clean file name (CleanFileName; "_"
// when nothing is left of it). A copy number above 1 tells files of one
// title apart: "Mr (2).txt". At most kMaxFileNameBytes bytes in all.
QString MailFileName(const QString& title, int copy = 1);

// The text lines of a document, as a rich-text control lists them.
QStringList DocumentLines(const QTextDocument& doc);

// Writes lines, each ended by CR LF, as Windows-1252 text into a new file
// in folder, named MailFileName(title, copy) with the lowest copy number
// whose file does not exist yet, so no other mail's file is replaced; the
// file's full name. Raises std::runtime_error naming the file on failure,
// leaving no file behind.
QString WriteMailFile(const QString& folder, const QString& title, const QStringList& lines);
// Writes bytes to fileName atomically; std::runtime_error on failure.
void WriteFileAtomically(const QString& fileName, const std::string& bytes);

// Removes the mail files (*.txt) in folder older than maxAge.
void RemoveStaleMailFiles(const QString& folder, std::chrono::seconds maxAge);

}  // namespace gl::app
