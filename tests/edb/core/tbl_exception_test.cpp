/*
 * Tests ETblException, whose text is an optional component name and ": ", then a message chosen by
 * its native error code, then " - Native error: " and the code. Create leaves the message's
 * directives as written, while CreateFmt fills them in through edbFormatMessage. Several codes
 * share one message row, and an unknown code gives "Unknown error". The formatter never throws: a
 * directive that has no matching argument stays in the text.
 */
#include "edb/core/tbl_exception.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace gl::edb {
namespace {

TEST(TblExceptionTest, MessageTextComponentAndCode) {
  struct Case {
    ETblException error;
    int code;
    const char* text;
  };
  const Case cases[] = {
      {ETblException::CreateFmt(7, "Table1", {"Items"}), 7,
       "Table1: Table is not opened, table name = 'Items'. - Native error: 00007"},
      {ETblException::Create(-1), -1, "Unknown error - Native error: 000-1"},
      {ETblException::Create(0), 0, "Unknown error - Native error: 00000"},
      {ETblException::Create(4242, "T"), 4242, "T: Unknown error - Native error: 04242"},
      {ETblException::Create(123456), 123456, "Unknown error - Native error: 123456"},
      {ETblException::Create(-12345), -12345, "Unknown error - Native error: -12345"},
      {ETblException::Create(1076, ""), 1076, "Session name missing - Native error: 01076"},
      {ETblException::CreateFmt(9, {}, {std::string("cheat"), 12}), 9,
       "Invalid field number. Table name = 'cheat', FieldNo = 12 - Native error: 00009"},
      {ETblException::CreateFmt(77, "tabelle1", {"cheat", "TITEL"}), 77,
       "tabelle1: Field not found. Table name = 'cheat', Field name = 'TITEL' - Native error: 00077"},
      {ETblException::CreateFmt(1071, {}, {-3}), 1071,
       "Filter expression should be Boolean. Filter type = -3 - Native error: 01071"},
      {ETblException::CreateFmt(2158, {}, {int64_t{5000000000}}), 2158,
       "AutoInc uniqueness violation. Update or insert of duplicate AutoInc value (5000000000) failed  - Native "
       "error: 02158"},
      // Create leaves the directives of a message unformatted.
      {ETblException::Create(7), 7, "Table is not opened, table name = '%s'. - Native error: 00007"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.NativeError(), c.code);
    EXPECT_EQ(std::string(c.error.what()), c.text);
  }
}

TEST(TblExceptionTest, ThrownAsRuntimeError) {
  try {
    // The exception type is caught through its std::runtime_error base.
    throw ETblException::CreateFmt(1082, "EdbDatabase1", {"gamelore"});
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "EdbDatabase1: Duplicate database name 'gamelore' - Native error: 01082");
    return;
  }
  FAIL() << "not caught as std::runtime_error";
}

TEST(TblExceptionTest, SharedMessageRows) {
  EXPECT_EQ(ETblException::MessageText(8), ETblException::MessageText(18));
  EXPECT_EQ(ETblException::MessageText(8), ETblException::MessageText(19));
  EXPECT_EQ(ETblException::MessageText(13), ETblException::MessageText(77));
  EXPECT_EQ(ETblException::MessageText(54), ETblException::MessageText(1071));
  // 1090 has no row of its own.
  EXPECT_EQ(ETblException::MessageText(1090), "Unknown error");
}

TEST(TblExceptionTest, FormatterNeverFails) {
  EXPECT_EQ(edbFormatMessage("%s and %d", {"a", 1}), "a and 1");
  EXPECT_EQ(edbFormatMessage("100%% of %s", {"x"}), "100% of x");
  // An argument of the wrong kind is still printed, using its own form.
  EXPECT_EQ(edbFormatMessage("%d", {"text"}), "text");  // kind mismatch prints the argument
  EXPECT_EQ(edbFormatMessage("%s and %s", {"only"}), "only and %s");  // missing argument stays as written
  // "%x" is not a known directive and a trailing lone "%" has nothing after it, so both stay as
  // written; an unused extra argument is dropped.
  EXPECT_EQ(edbFormatMessage("%x %", {"unused"}), "%x %");
  EXPECT_EQ(edbFormatMessage("plain", {"extra", 2}), "plain");
}

}  // namespace
}  // namespace gl::edb
