/*
 * Makes file names from titles by replacing unwanted characters and cutting the result to a byte
 * budget counted in UTF-8.
 */
#include "app/file_names.h"

namespace gl::app {

int FileNameBytes(const QString& name) { return static_cast<int>(name.toUtf8().size()); }

QString CleanFileName(const QString& title, int maxBytes) {
  QString name = title;
  for (QChar& c : name) {
    if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < 0x20 || c.unicode() == 0x7f) c = QLatin1Char('_');
  }
  for (QChar& c : name) {
    // Only the leading run of dots is replaced; a dot after any other character stays.
    if (c != QLatin1Char('.')) break;
    c = QLatin1Char('_');
  }
  // Whole characters only: a surrogate pair counts as one.
  int bytes = 0;
  int end = 0;
  while (end < name.size()) {
    const int length = name.at(end).isHighSurrogate() && end + 1 < name.size() && name.at(end + 1).isLowSurrogate() ? 2 : 1;
    const int size = FileNameBytes(name.mid(end, length));
    // Example: maxBytes 3 and "éé": each é takes two bytes, so the second does not fit and the
    // result is "é".
    if (bytes + size > maxBytes) break;
    bytes += size;
    end += length;
  }
  name.truncate(end);
  return name;
}

}  // namespace gl::app
