// Windows-1252 text conversion. Both engines keep text as single-byte
// Windows-1252; conversion to and from Unicode happens only at the GUI and
// command-line boundary. The five bytes Windows-1252 leaves undefined
// (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the C1 control code points of the same
// value, as the Windows conversion does, so every byte string round-trips.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace gl {

char32_t Cp1252ToUnicode(unsigned char c);
// The Windows-1252 byte for a code point, or nothing when it has none.
std::optional<unsigned char> UnicodeToCp1252(char32_t cp);

std::string Cp1252ToUtf8(std::string_view text);
std::u16string Cp1252ToUtf16(std::string_view text);

// Converts UTF-8 to Windows-1252. Fails (nothing returned) on malformed UTF-8
// or on a character Windows-1252 lacks; *badOffset then names the byte offset
// in the input where the problem starts.
std::optional<std::string> Utf8ToCp1252(std::string_view utf8, size_t* badOffset = nullptr);
std::optional<std::string> Utf16ToCp1252(std::u16string_view utf16, size_t* badOffset = nullptr);

}  // namespace gl
