/*
 * Widens bytes to UTF-16 one for one, without decoding.
 */
#include <quorvcore/quorvcore.h>

namespace quorvcore::utility {

UTF16String AsciiToUTF16(const char* text, size_t length) {
    UTF16String out;
    out.reserve(length);
    // Going through unsigned char, byte 0xE9 becomes 0x00E9, not 0xFFE9.
    for (size_t i = 0; i < length; ++i)
        out.push_back(static_cast<char16_t>(static_cast<unsigned char>(text[i])));
    return out;
}

} // namespace quorvcore::utility
