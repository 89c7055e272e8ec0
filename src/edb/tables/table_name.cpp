/*
 * Validates table names, rejecting an empty name or one that holds '..', a slash, a backslash or
 * an ASCII control character. When a name fails, it raises EDatabaseError naming the operation.
 */
#include "edb/tables/table_name.h"

#include "dataset/errors.h"

namespace gl::edb {

bool IsValidTableName(const std::string& name) {
  if (name.empty() || name.find("..") != std::string::npos) return false;
  for (char c : name) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || u < 0x20 || u == 0x7F) return false;
  }
  return true;
}

void CheckTableName(const std::string& name, const std::string& operation) {
  if (IsValidTableName(name)) return;
  // The name is shown with its control characters made visible.
  std::string shown;
  for (char c : name) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) {
      static const char kHex[] = "0123456789ABCDEF";
      shown += "\\x";
      shown += kHex[u >> 4];
      // Each control byte is shown as \x followed by two uppercase hex digits, so a tab appears as
      // \x09.
      shown += kHex[u & 15];
    } else {
      shown += c;
    }
  }
  throw EDatabaseError(operation + " - invalid table name \"" + shown +
                       "\": a table name must not be empty nor hold \"/\", \"\\\", \"..\" or control characters.");
}

}  // namespace gl::edb
