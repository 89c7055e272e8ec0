// Whole files through the file seam, for the repairs of both engines: a new
// file written and made durable at once, and a work folder removed with its
// files. Everything goes through Fs(), so the fault layer of the tests sees
// it like every other write.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace gl::journal {

// Creates `path` (which must not exist), writes `bytes` and syncs it; 0 or a
// negative errno. A file left half written by a failure stays for the caller
// to remove. The folder is not synced.
int WriteNewFile(const std::string& path, const std::vector<uint8_t>& bytes);

// Removes the regular files of `folder`, makes that durable, and removes the
// folder when it is then empty; a folder that does not exist is fine.
void RemoveWorkFolder(const std::string& folder);

}  // namespace gl::journal
