/*
 * Builds the footer and mail texts, the names of mail attachment files, and writes text files.
 * MailFileName cuts a title down with CleanFileName to fit the byte limit with its copy suffix;
 * WriteMailFile tries copy numbers upwards until it can create a new file, and
 * RemoveStaleMailFiles deletes old *.txt files from such a folder. WriteFileAtomically replaces a
 * file's content in one step.
 */
#include "app/export.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QTextBlock>
#include <QTextDocument>
#include <stdexcept>

#include "app/file_names.h"
#include "app/window_util.h"

namespace gl::app {

QStringList SaveFooterLines(const QString& webAddress) {
  // Rules of 27 underscores frame the two text lines.
  const QString rule(27, QLatin1Char('_'));
  return {QStringLiteral(" "), rule, QStringLiteral(" "), QStringLiteral("Taken from Gamelore"), webAddress, rule};
}

QStringList MailFooterLines(const QString& webAddress) {
  const QString rule(34, QLatin1Char('_'));
  return {QStringLiteral(" "), rule, QStringLiteral(" "), QStringLiteral("Taken from Gamelore-DataBase 2022"), webAddress, rule};
}

QString MailBody(const QString& webAddress) {
  return QStringList{QStringLiteral("Hi i found this Cheat"), QStringLiteral("on Gamelore-DataBase 2022"), webAddress,
                     QStringLiteral("   "), QStringLiteral("   ")}
      .join(QLatin1Char('\n'));
}

QString ChangeExtToTxt(const QString& title) {
  int dot = title.lastIndexOf(QLatin1Char('.'));
  return (dot < 0 ? title : title.left(dot)) + QStringLiteral(".txt");
}

QString MailFileName(const QString& title, int copy) {
  const QString extension = QStringLiteral(".txt");
  const QString suffix = copy > 1 ? QStringLiteral(" (%1)").arg(copy) : QString();
  // Example: title "Mr.rtf", copy 2: ChangeExtToTxt gives "Mr.txt", the base is "Mr", the suffix "
  // (2)", the result "Mr (2).txt". The base gets only the bytes left after suffix and extension,
  // so the whole name fits kMaxFileNameBytes.
  const QString base = ChangeExtToTxt(title).chopped(extension.size());
  QString name = CleanFileName(base, kMaxFileNameBytes - FileNameBytes(suffix + extension));
  // An empty title, or one cleaned down to nothing, yields "_.txt".
  if (name.isEmpty()) name = QStringLiteral("_");
  return name + suffix + extension;
}

QStringList DocumentLines(const QTextDocument& doc) {
  QStringList lines;
  for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
    // A block may hold line separators (soft line breaks); each part becomes a line of its own.
    lines << block.text().split(QChar(QChar::LineSeparator));
  }
  return lines;
}

void WriteFileAtomically(const QString& fileName, const std::string& bytes) {
  QSaveFile file(fileName);
  // QSaveFile writes to a temporary file and replaces fileName only on commit, so a failed write
  // leaves the old file untouched.
  if (!file.open(QIODevice::WriteOnly) ||
      file.write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size()) || !file.commit()) {
    // Messages of the program's errors are Windows-1252 text, as the engines' are.
    throw std::runtime_error(ToCp1252(QStringLiteral("Cannot create file \"%1\". %2").arg(fileName, file.errorString())));
  }
}

QString WriteMailFile(const QString& folder, const QString& title, const QStringList& lines) {
  std::string bytes;
  // The content is built once; every attempt writes the same bytes.
  for (const QString& line : lines) bytes += ToCp1252(line) + "\r\n";
  // Enough copies for any number of mails a day brings.
  constexpr int kMaxCopies = 1000;
  QString path;
  for (int copy = 1; copy <= kMaxCopies; ++copy) {
    path = QDir(folder).filePath(MailFileName(title, copy));
    QFile file(path);
    // NewOnly fails when the name is taken, so an existing file is never overwritten.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
      const QFileInfo info(path);
      // A taken name, including a symbolic link whose target is missing, moves on to the next copy
      // number; any other failure ends the attempts.
      if (info.exists() || info.isSymLink()) continue;
      throw std::runtime_error(ToCp1252(QStringLiteral("Cannot create file \"%1\". %2").arg(path, file.errorString())));
    }
    const bool written = file.write(bytes.data(), static_cast<qint64>(bytes.size())) == static_cast<qint64>(bytes.size()) &&
                         file.flush();
    if (!written) {
      const QString error = file.errorString();
      // The partly written file is removed before the error is raised.
      file.remove();
      throw std::runtime_error(ToCp1252(QStringLiteral("Cannot write file \"%1\". %2").arg(path, error)));
    }
    return path;
  }
  // Every copy number was taken; path names the last one tried.
  throw std::runtime_error(ToCp1252(QStringLiteral("Cannot create file \"%1\". Too many files of that name.").arg(path)));
}

void RemoveStaleMailFiles(const QString& folder, std::chrono::seconds maxAge) {
  // Both sides are compared in UTC, so a change of time zone does not shift the limit.
  const QDateTime limit = QDateTime::currentDateTimeUtc().addSecs(-maxAge.count());
  QDir dir(folder);
  // Hidden files count too; only regular files match.
  for (const QFileInfo& info : dir.entryInfoList({QStringLiteral("*.txt")}, QDir::Files | QDir::Hidden)) {
    if (info.lastModified().toUTC() < limit) QFile::remove(info.absoluteFilePath());
  }
}

}  // namespace gl::app
