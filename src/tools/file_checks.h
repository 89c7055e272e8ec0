// Checks of the files a gltool command names, made before an engine opens
// them, so that the message says what is wrong with the file instead of what
// the engine concluded from it (a folder taken for a damaged table, a
// read-only container for a damaged header). Each raises std::runtime_error
// naming the file.
#pragma once

#include <string>

namespace gl::tool {

// `path` is an existing file (not a folder) that can be read; `what` names
// its kind in messages ("table", "container").
void CheckFileToRead(const std::string& path, const std::string& what);
// As CheckFileToRead, and the file and its folder, where the rollback
// journal goes, can be written.
void CheckFileToWrite(const std::string& path, const std::string& what);

}  // namespace gl::tool
