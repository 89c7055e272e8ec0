// File names made from record titles: the name the save dialog proposes and
// the name of the text file attached to a mail.
#pragma once

#include <QString>
#include <climits>

namespace gl::app {

// The longest file name, in bytes, that the file systems take.
inline constexpr int kMaxFileNameBytes = NAME_MAX;

// Bytes of a file name as the file system stores it (UTF-8).
int FileNameBytes(const QString& name);

// A title made into one file name that stays inside its folder: "/", "\"
// and control characters become "_", and so do leading dots (no hidden
// file, no "." or ".."); then the name is shortened, at a character
// boundary, to at most maxBytes bytes. "" stays "".
QString CleanFileName(const QString& title, int maxBytes = kMaxFileNameBytes);

}  // namespace gl::app
