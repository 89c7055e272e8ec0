// Per-user folders of the program, following the XDG base directory rules.
#pragma once

#include <QString>

namespace gl::platform {

// $XDG_CONFIG_HOME/gamelore (default ~/.config/gamelore); not created.
QString UserConfigDir();
// $XDG_CACHE_HOME/gamelore (default ~/.cache/gamelore); not created.
QString UserCacheDir();

}  // namespace gl::platform
