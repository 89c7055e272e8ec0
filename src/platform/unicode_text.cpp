/*
 * Converts strictly between UTF-8 and UTF-16. Decoding rejects malformed, overlong, out-of-range
 * and surrogate input and reports the offset where the bad unit starts. Utf16ToUtf8 uses
 * AppendUtf8 to encode each code point.
 */
#include "platform/unicode_text.h"

namespace gl::platform {

// Expects a valid code point; for example, U+00E9 becomes C3 A9, that is 0xC0|3 followed by
// 0x80|0x29.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::optional<std::u16string> Utf8ToUtf16(std::string_view in, size_t* badOffset) {
  std::u16string out;
  out.reserve(in.size());
  size_t i = 0;
  while (i < in.size()) {
    const size_t start = i;
    const unsigned char c = static_cast<unsigned char>(in[i++]);
    char32_t cp;
    int extra;
    char32_t min;
    if (c < 0x80) { cp = c; extra = 0; min = 0; }
    else if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; extra = 1; min = 0x80; }
    else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; extra = 2; min = 0x800; }
    else if ((c & 0xF8) == 0xF0) { cp = c & 0x07; extra = 3; min = 0x10000; }
    else { extra = -1; cp = 0; min = 0; }
    // A stray continuation byte, or a lead byte of F8 or above, sets extra to -1 and fails here.
    bool ok = extra >= 0;
    for (int k = 0; ok && k < extra; ++k) {
      if (i >= in.size() || (static_cast<unsigned char>(in[i]) & 0xC0) != 0x80) {
        ok = false;
      } else {
        cp = (cp << 6) | (static_cast<unsigned char>(in[i++]) & 0x3F);
      }
    }
    // min rejects overlong forms: C0 80 decodes to 0 but a two-byte form needs at least 0x80. The
    // other bounds reject values past U+10FFFF and encoded surrogates.
    if (!ok || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      if (badOffset) *badOffset = start;
      return std::nullopt;
    }
    // For example, U+1F600 minus 0x10000 is 0xF600, which gives D83D (0xD800+0x3D) and DE00
    // (0xDC00+0x200).
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::optional<std::string> Utf16ToUtf8(std::u16string_view in, size_t* badOffset) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    char32_t cp = in[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (in[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      if (badOffset) *badOffset = i;
      return std::nullopt;
    }
    AppendUtf8(out, cp);
  }
  return out;
}

}  // namespace gl::platform
