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
// A file name for the temporary mail file of a title that stays inside its
// folder: path separators and control characters become "_", as do leading
// dots; overlong names are shortened, keeping ".txt".
QString MailFileName(const QString& title);

// The text lines of a document, as a rich-text control lists them.
QStringList DocumentLines(const QTextDocument& doc);

// Writes lines, each ended by CR LF, as Windows-1252 text; atomically.
// Raises std::runtime_error naming the file on failure.
void WriteTextLines(const QString& fileName, const QStringList& lines);
// Writes bytes to fileName atomically; std::runtime_error on failure.
void WriteFileAtomically(const QString& fileName, const std::string& bytes);

// Removes the mail files (*.txt) in folder older than maxAge.
void RemoveStaleMailFiles(const QString& folder, std::chrono::seconds maxAge);

}  // namespace gl::app
