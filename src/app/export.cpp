#include "app/export.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QTextBlock>
#include <QTextDocument>
#include <stdexcept>

#include "app/window_util.h"

namespace gl::app {

QStringList SaveFooterLines(const QString& webAddress) {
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

QString MailFileName(const QString& title) {
  QString name = ChangeExtToTxt(title);
  for (QChar& c : name) {
    if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < 0x20 || c.unicode() == 0x7f) c = QLatin1Char('_');
  }
  for (QChar& c : name) {
    if (c != QLatin1Char('.')) break;
    c = QLatin1Char('_');
  }
  // Stay well inside the usual 255-byte limit of a file name.
  constexpr int kMaxBase = 120;
  if (name.size() > kMaxBase + 4) name = name.left(kMaxBase) + QStringLiteral(".txt");
  return name;
}

QStringList DocumentLines(const QTextDocument& doc) {
  QStringList lines;
  for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
    lines << block.text().split(QChar(QChar::LineSeparator));
  }
  return lines;
}

void WriteFileAtomically(const QString& fileName, const std::string& bytes) {
  QSaveFile file(fileName);
  if (!file.open(QIODevice::WriteOnly) ||
      file.write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size()) || !file.commit()) {
    // Messages of the program's errors are Windows-1252 text, as the engines' are.
    throw std::runtime_error(ToCp1252(QStringLiteral("Cannot create file \"%1\". %2").arg(fileName, file.errorString())));
  }
}

void WriteTextLines(const QString& fileName, const QStringList& lines) {
  std::string bytes;
  for (const QString& line : lines) bytes += ToCp1252(line) + "\r\n";
  WriteFileAtomically(fileName, bytes);
}

void RemoveStaleMailFiles(const QString& folder, std::chrono::seconds maxAge) {
  const QDateTime limit = QDateTime::currentDateTimeUtc().addSecs(-maxAge.count());
  QDir dir(folder);
  for (const QFileInfo& info : dir.entryInfoList({QStringLiteral("*.txt")}, QDir::Files | QDir::Hidden)) {
    if (info.lastModified().toUTC() < limit) QFile::remove(info.absoluteFilePath());
  }
}

}  // namespace gl::app
