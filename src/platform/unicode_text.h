// Strict UTF-8 / UTF-16 conversion for the registry files.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace gl::platform {

void AppendUtf8(std::string& out, char32_t cp);
// Nothing when the input is malformed (bad sequences, overlongs, surrogates,
// lone surrogates); *badOffset then names the offending unit.
std::optional<std::u16string> Utf8ToUtf16(std::string_view in, size_t* badOffset = nullptr);
std::optional<std::string> Utf16ToUtf8(std::u16string_view in, size_t* badOffset = nullptr);

}  // namespace gl::platform
