/*
 * Builds the text of the engine's coded exceptions. The code is looked up in a constant message
 * table. CreateFmt fills the found pattern with a small printf-like formatter, while Create uses
 * it as it stands. The text then passes through WithComponentName and gets a fixed-width
 * native-error suffix. Both factories keep the code for NativeError().
 */
#include "edb/core/tbl_exception.h"

#include <array>
#include <cstdio>

#include "dataset/errors.h"

namespace gl::edb {
namespace {

struct MessageRow {
  int code;
  std::string_view text;
};

// Texts shared by several codes are named once. Look-ups scan the table in order and return the
// first row with the code, and a code with no row maps to this text.
constexpr std::string_view kUnknownError = "Unknown error";
constexpr std::string_view kRecordBufferNil = "Record buffer is nil. Table name = '%s'.";
constexpr std::string_view kFieldNotFound = "Field not found. Table name = '%s', Field name = '%s'";
constexpr std::string_view kFilterNotBoolean = "Filter expression should be Boolean. Filter type = %d";
constexpr std::string_view kAutoIncViolation =
    "AutoInc uniqueness violation. Update or insert of duplicate AutoInc value (%d) failed ";

// The codes raised by the storage engine and its components. The SQL layer's
// own parse and type errors are not part of this engine; their codes fall
// back to "Unknown error" with the code.
constexpr std::array<MessageRow, 36> kMessages = {{
    {0, kUnknownError},
    {7, "Table is not opened, table name = '%s'."},
    {8, kRecordBufferNil},
    {9, "Invalid field number. Table name = '%s', FieldNo = %d"},
    {10, "Invalid field. Table name = '%s', FieldNo = %d"},
    {12, "Field header is nil. Table name = '%s', i = %d"},
    {13, kFieldNotFound},
    {18, kRecordBufferNil},
    {19, kRecordBufferNil},
    {32, "Distinct index not created. FTableName = '%s', FDistinctFields = '%s'."},
    {54, kFilterNotBoolean},
    {77, kFieldNotFound},
    {1056, "Circular datalinks are not allowed"},
    {1067, "Cannot add index. Field '%s' not found"},
    {1071, kFilterNotBoolean},
    {1072, "Invalid session name '%s'"},
    {1073, "Cannot perform this operation on an active session"},
    {1074, "Cannot modify SessionName while AutoSessionName is enabled"},
    {1075, "Duplicate session name '%s'"},
    {1076, "Session name missing"},
    {1077, "Database engine is not initialized"},
    {1078, "Cannot enable AutoSessionName property with more than one session on a form or data-module"},
    {1079, "Cannot add a session to the form or data-module while session '%s' has AutoSessionName enabled"},
    {1080, "Cannot perform this operation on an open database"},
    {1081, "Database name missing"},
    {1082, "Duplicate database name '%s'"},
    {1083, "Cannot perform this operation on a closed database"},
    {1084, "Database handle owned by a different session"},
    {1085, "Dataset not in edit or insert mode"},
    {1086, "Field '%s' is not indexed and cannot be modified"},
    {1087, "Database manager handle is nil"},
    {1088, "Error creating cursor handle. Try to use ExecSQL instead of Open method"},
    {1089, "Internal engine error. Cannot create visible records list"},
    {2157, kAutoIncViolation},
    {2158, kAutoIncViolation},
    {2159, kAutoIncViolation},
}};

// Pads the code with "%5d" and turns every blank into '0', so 1056 becomes " 1056" and then
// "01056". A code of six or more characters is printed in full with no padding. The 16-byte buffer
// holds any int.
std::string NativeErrorSuffix(int code) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%5d", code);
  std::string text = " - Native error: ";
  for (const char* p = digits; *p != '\0'; ++p) text += (*p == ' ') ? '0' : *p;
  return text;
}

std::string Compose(int code, std::string_view componentName, const std::string& message) {
  return WithComponentName(std::string(componentName), message) + NativeErrorSuffix(code);
}

}  // namespace

// Walks the pattern once and consumes arguments left to right, whatever kind each directive asks
// for. A lone '%' at the very end is copied, and surplus arguments are ignored. Example: "%d%% of
// %s" with 5 and "x" gives "5% of x".
std::string edbFormatMessage(std::string_view pattern, std::initializer_list<TFormatArg> args) {
  std::string out;
  out.reserve(pattern.size() + 32);
  auto next = args.begin();
  for (size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c != '%' || i + 1 == pattern.size()) {
      out += c;
      continue;
    }
    const char directive = pattern[i + 1];
    if (directive == '%') {
      out += '%';
      ++i;
    } else if ((directive == 's' || directive == 'd') && next != args.end()) {
      out += next->Text();
      ++next;
      ++i;
    } else {
      out += c;  // copied as written; the directive letter follows on the next turn
    }
  }
  return out;
}

// This is a linear scan; a code listed twice would always resolve to its first row.
std::string_view ETblException::MessageText(int code) {
  for (const auto& row : kMessages) {
    if (row.code == code) return row.text;
  }
  return kUnknownError;
}

// The pattern is not formatted here, so any "%s" or "%d" in the code's text appears literally in
// the message.
ETblException ETblException::Create(int code, std::string_view componentName) {
  return ETblException(code, Compose(code, componentName, std::string(MessageText(code))));
}

ETblException ETblException::CreateFmt(int code, std::string_view componentName,
                                       std::initializer_list<TFormatArg> args) {
  return ETblException(code, Compose(code, componentName, edbFormatMessage(MessageText(code), args)));
}

}  // namespace gl::edb
