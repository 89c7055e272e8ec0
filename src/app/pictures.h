// The program's artwork, shipped as Qt resources under ":/gamelore/".
#pragma once

#include <QPixmap>
#include <QString>

namespace gl::app {

// The picture of that file name; an empty pixmap when it is missing.
QPixmap Picture(const QString& fileName);

}  // namespace gl::app
