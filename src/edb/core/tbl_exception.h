// ETblException: the .edb engine's coded exception. Its text is the message
// of its code, formatted with the arguments, prefixed with "Name: " when a
// named component raised it, and ending in " - Native error: " and the code
// as five characters ("%5d" with blanks turned into "0": 7 gives "00007",
// -1 gives "000-1").
#pragma once

#include <concepts>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>

namespace gl::edb {

// One argument of a message: text for "%s", an integer for "%d".
class TFormatArg {
 public:
  TFormatArg(std::string_view text) : text_(text) {}
  TFormatArg(const char* text) : text_(text) {}
  TFormatArg(const std::string& text) : text_(text) {}
  template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>)
  TFormatArg(T value) : text_(std::to_string(value)), isInteger_(true) {}

  const std::string& Text() const { return text_; }
  bool IsInteger() const { return isInteger_; }

 private:
  std::string text_;
  bool isInteger_ = false;
};

// Formats `pattern` with "%s" and "%d" directives and "%%" for a percent sign.
// A directive whose argument has the other kind still prints that argument's
// text; a directive without an argument stays as written, and any other "%x"
// is copied unchanged, so building a message never fails.
std::string edbFormatMessage(std::string_view pattern, std::initializer_list<TFormatArg> args);

class ETblException : public std::runtime_error {
 public:
  // An empty component name means no component (or one without a name).
  static ETblException Create(int code, std::string_view componentName = {});
  static ETblException CreateFmt(int code, std::string_view componentName, std::initializer_list<TFormatArg> args);

  // The code the exception was raised with.
  int NativeError() const noexcept { return nativeError_; }

  // The message table entry of a code; "Unknown error" for a code without one.
  static std::string_view MessageText(int code);

 private:
  ETblException(int code, const std::string& text) : std::runtime_error(text), nativeError_(code) {}

  int nativeError_;
};

}  // namespace gl::edb
