// The program's per-user folders by the XDG base directory rules, without
// Qt: $VARIABLE/gamelore when the variable holds an absolute path (the
// rules ignore relative values), otherwise $HOME/FALLBACK/gamelore, HOME
// being the user's home from the password database when it is not set.
// Not created.
#pragma once

#include <filesystem>

namespace gl::platform {

std::filesystem::path XdgUserDir(const char* variable, const char* fallbackBelowHome);

// $XDG_CONFIG_HOME/gamelore (default ~/.config/gamelore).
inline std::filesystem::path UserConfigPath() { return XdgUserDir("XDG_CONFIG_HOME", ".config"); }
// $XDG_CACHE_HOME/gamelore (default ~/.cache/gamelore).
inline std::filesystem::path UserCachePath() { return XdgUserDir("XDG_CACHE_HOME", ".cache"); }

}  // namespace gl::platform
