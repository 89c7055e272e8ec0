// Single-byte code pages of RTF text (\ansicpg, \fcharset, \cpg).
#pragma once

#include <array>

namespace gl::app::rtf {

using ByteTable = std::array<char16_t, 256>;

// The code point of every byte of a single-byte Windows code page, or null
// when the code page is unknown or not single-byte. Tables are built once
// per code page and live until the process ends.
const ByteTable* CodePageTable(int codePage);

// The Windows code page of an RTF \fcharset value, or 0 when the character set
// has no code page of its own (ANSI, default, symbol): the document's then
// applies.
int CharsetCodePage(int charset);

}  // namespace gl::app::rtf
