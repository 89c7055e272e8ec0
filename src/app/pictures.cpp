#include "app/pictures.h"

#include <QtGlobal>

// Resources of a static library are registered explicitly, outside any
// namespace.
static void InitGameloreResources() { Q_INIT_RESOURCE(gamelore); }

namespace gl::app {

QPixmap Picture(const QString& fileName) {
  static const bool registered = (InitGameloreResources(), true);
  (void)registered;
  return QPixmap(QStringLiteral(":/gamelore/") + fileName);
}

}  // namespace gl::app
