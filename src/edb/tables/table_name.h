// The rule for table names. A table's files are named by its name plus
// ".dat", ".idx", ".bif" and ".bdf" inside the database's store: a folder, a
// container's root directory, memory or the temporary folder. A name that
// could reach outside that place, or names no file, is refused.
#pragma once

#include <string>

namespace gl::edb {

// True for a name that is not empty and holds no "/", "\", ".." and no
// control character (NUL included).
bool IsValidTableName(const std::string& name);

// Raises EDatabaseError "<operation> - invalid table name ..." for a name
// IsValidTableName refuses.
void CheckTableName(const std::string& name, const std::string& operation);

}  // namespace gl::edb
