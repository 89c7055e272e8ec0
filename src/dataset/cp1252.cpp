/*
 * Converts between single-byte Windows-1252 text and Unicode as code points, UTF-8 and UTF-16.
 * Cp1252ToUnicode and UnicodeToCp1252 map one character at a time, and every string routine goes
 * through them. Both use kHigh for bytes 0x80..0x9F; every other byte equals its code point. The
 * encoders into Windows-1252 stop at the first character with no byte.
 */
#include "dataset/cp1252.h"

#include <array>

namespace gl {
namespace {

// Code points of bytes 0x80..0x9F; the rest of the range equals Latin-1.
constexpr std::array<char16_t, 32> kHigh = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Input comes from Cp1252ToUnicode, so it is at most 0xFFFF and three bytes are the most ever
// written; e.g. 0xE9 gives 0xC3 0xA9.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

char32_t Cp1252ToUnicode(unsigned char c) {
  if (c >= 0x80 && c <= 0x9F) return kHigh[c - 0x80];
  return c;
}

std::optional<unsigned char> UnicodeToCp1252(char32_t cp) {
  // Below 0x100 but outside 0x80..0x9F a code point is its own byte. Anything else maps only
  // through a linear search of the table, whose index is added to 0x80.
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<unsigned char>(cp);
  for (size_t i = 0; i < kHigh.size(); ++i) {
    if (kHigh[i] == cp) return static_cast<unsigned char>(0x80 + i);
  }
  return std::nullopt;
}

std::string Cp1252ToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) AppendUtf8(out, Cp1252ToUnicode(c));
  return out;
}

std::u16string Cp1252ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  // Each byte becomes exactly one UTF-16 unit, so the output is as long as the input.
  for (unsigned char c : text) out += static_cast<char16_t>(Cp1252ToUnicode(c));
  return out;
}

std::optional<std::string> Utf8ToCp1252(std::string_view in, size_t* badOffset) {
  std::string out;
  out.reserve(in.size());
  size_t i = 0;
  auto fail = [&](size_t at) -> std::optional<std::string> {
    if (badOffset) *badOffset = at;
    return std::nullopt;
  };
  // badOffset is where the offending sequence starts: a stray continuation byte, a lead byte
  // without enough continuation bytes, or a code point with no Windows-1252 byte. E.g. C3 A9
  // decodes to 0xE9 and writes that byte.
  while (i < in.size()) {
    const size_t start = i;
    unsigned char c = static_cast<unsigned char>(in[i++]);
    char32_t cp;
    int extra;
    if (c < 0x80) { cp = c; extra = 0; }
    else if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; extra = 1; }
    else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; extra = 2; }
    else if ((c & 0xF8) == 0xF0) { cp = c & 0x07; extra = 3; }
    else return fail(start);
    for (int k = 0; k < extra; ++k) {
      if (i >= in.size()) return fail(start);
      unsigned char d = static_cast<unsigned char>(in[i++]);
      if ((d & 0xC0) != 0x80) return fail(start);
      cp = (cp << 6) | (d & 0x3F);
    }
    auto b = UnicodeToCp1252(cp);
    if (!b) return fail(start);
    out += static_cast<char>(*b);
  }
  return out;
}

std::optional<std::string> Utf16ToCp1252(std::u16string_view in, size_t* badOffset) {
  std::string out;
  out.reserve(in.size());
  // Each UTF-16 unit is mapped on its own, and badOffset counts units, not bytes.
  for (size_t i = 0; i < in.size(); ++i) {
    auto b = UnicodeToCp1252(in[i]);
    if (!b) {
      if (badOffset) *badOffset = i;
      return std::nullopt;
    }
    out += static_cast<char>(*b);
  }
  return out;
}

}  // namespace gl
