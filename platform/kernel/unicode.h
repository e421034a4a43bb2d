// UTF-8 <-> UTF-16 inside kernel32 (paths given to CreateFileW, module names).
#pragma once

#include <string>

namespace platform {

// Invalid sequences (lone surrogates, bad UTF-8) become U+FFFD unless `strict`, in which
// case the conversion fails and returns false.
bool Utf16ToUtf8(const char16_t* text, size_t length, std::string& out, bool strict = false);
bool Utf8ToUtf16(const char* text, size_t length, std::u16string& out, bool strict = false);

// A zero-terminated UTF-16 path as the file system's bytes; false when it has none. Lone
// surrogates U+DC80..U+DCFF stand for name bytes that are not UTF-8 (see unicode.cpp).
bool PathToUtf8(const char16_t* path, std::string& out);

} // namespace platform
