#include <windows.h>

#include "unicode.h"

#include <string.h>

namespace platform {

// Expects a valid code point; the callers' checks ensure that. The lead byte carries the top bits
// and each later byte six more: U+20AC becomes E2 82 AC.
static void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// On a strict failure, out keeps what was converted before the bad unit, so callers must not use
// it.
bool Utf16ToUtf8(const char16_t* text, size_t length, std::string& out, bool strict) {
    out.clear();
    for (size_t i = 0; i < length; ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            // Each half of a pair carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
            // U+1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            if (strict)
                return false;
            c = 0xFFFD;
        }
        AppendUtf8(out, c);
    }
    return true;
}

bool Utf8ToUtf16(const char* text, size_t length, std::u16string& out, bool strict) {
    out.clear();
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    size_t i = 0;
    while (i < length) {
        unsigned char b = s[i];
        char32_t c;
        size_t extra;
        // The smallest code point that needs this many bytes; anything lower is an overlong form
        // and is refused below.
        char32_t minimum;
        if (b < 0x80) {
            c = b, extra = 0, minimum = 0;
        } else if ((b & 0xE0) == 0xC0) {
            c = b & 0x1F, extra = 1, minimum = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            c = b & 0x0F, extra = 2, minimum = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            c = b & 0x07, extra = 3, minimum = 0x10000;
        } else {
            if (strict)
                return false;
            out += u'\xFFFD';
            ++i;
            continue;
        }
        // A sequence cut off by the end of the input fails before any byte past it is read.
        bool ok = i + extra < length;
        size_t k = 1;
        for (; ok && k <= extra; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            c = (c << 6) | (s[i + k] & 0x3F);
        }
        // Refuses overlong forms such as C0 80, which would decode to 0, values above U+10FFFF,
        // and surrogates encoded as UTF-8.
        if (!ok || c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            if (strict)
                return false;
            out += u'\xFFFD';
            // Skips the lead byte and the continuation bytes accepted so far, but not the byte
            // that broke the sequence: E2 82 41 gives one U+FFFD, then the letter A. Always moving
            // at least one byte keeps the loop finite.
            i += (k > 1 ? k : 1);
            continue;
        }
        if (c >= 0x10000) {
            // The reverse of the pairing above: U+1F600 leaves 0xF600, whose top bits give D83D
            // and low ten bits DE00.
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
        i += extra + 1;
    }
    return true;
}

// File names on POSIX are bytes, not always UTF-8. A name byte that is not part of valid
// UTF-8 travels through a UTF-16 path as the lone surrogate U+DC00 + byte (U+DC80..U+DCFF),
// the host side's PathToUtf16; back here each such surrogate is that byte again. A path is
// taken only when it maps back to exactly the UTF-16 it came as: surrogates that would join
// into valid UTF-8 (and so alias another name) are refused.
bool PathToUtf8(const char16_t* path, std::string& out) {
    if (path == nullptr)
        return false;
    size_t n = 0;
    while (path[n] != 0)
        ++n;
    if (n == 0)
        return false;
    out.clear();
    bool escaped = false;
    for (size_t i = 0; i < n; ++i) {
        const char16_t c = path[i];
        if (c >= 0xDC80 && c <= 0xDCFF &&
            (i == 0 || path[i - 1] < 0xD800 || path[i - 1] > 0xDBFF)) {
            out += static_cast<char>(c - 0xDC00);
            escaped = true;
            continue;
        }
        std::string piece;
        size_t len = c >= 0xD800 && c <= 0xDBFF && i + 1 < n ? 2 : 1;
        if (!Utf16ToUtf8(path + i, len, piece, true))
            return false;
        out += piece;
        i += len - 1;
    }
    if (!escaped)
        return true;
    // The round trip: the bytes decoded as the host side encodes them.
    std::u16string back;
    const auto* s = reinterpret_cast<const unsigned char*>(out.data());
    for (size_t i = 0; i < out.size();) {
        std::u16string piece;
        size_t extra = s[i] < 0x80             ? 0
                       : (s[i] & 0xE0) == 0xC0 ? 1
                       : (s[i] & 0xF0) == 0xE0 ? 2
                       : (s[i] & 0xF8) == 0xF0 ? 3
                                               : 9;
        if (extra != 9 && i + extra < out.size() + (extra == 0 ? 1 : 0) &&
            Utf8ToUtf16(out.data() + i, extra + 1, piece, true)) {
            back += piece;
            i += extra + 1;
        } else {
            back += static_cast<char16_t>(0xDC00 + s[i]);
            ++i;
        }
    }
    return back == std::u16string(path, n);
}

} // namespace platform

// Both conversions follow the Windows contract: a length of -1 means zero-terminated (and the
// terminator is converted too); a destination size of 0 asks only for the size needed; a
// destination that is too small fails with ERROR_INSUFFICIENT_BUFFER.
WINBASEAPI int WINAPI MultiByteToWideChar(UINT, DWORD dwFlags, LPCSTR src, int cbSrc, LPWSTR dst,
                                          int cchDst) {
    if (src == nullptr || cbSrc == 0 || cchDst < 0 || (dst == nullptr && cchDst != 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // With an explicit length, no terminator is looked for or added, so the result ends in one
    // only if the source did.
    size_t length = cbSrc < 0 ? strlen(src) + 1 : static_cast<size_t>(cbSrc);
    std::u16string wide;
    if (!platform::Utf8ToUtf16(src, length, wide, (dwFlags & MB_ERR_INVALID_CHARS) != 0)) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
    }
    if (cchDst == 0)
        return static_cast<int>(wide.size());
    if (wide.size() > static_cast<size_t>(cchDst)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    memcpy(dst, wide.data(), wide.size() * sizeof(WCHAR));
    return static_cast<int>(wide.size());
}

WINBASEAPI int WINAPI WideCharToMultiByte(UINT, DWORD dwFlags, LPCWSTR src, int cchSrc, LPSTR dst,
                                          int cbDst, LPCSTR, BOOL* usedDefault) {
    if (src == nullptr || cchSrc == 0 || cbDst < 0 || (dst == nullptr && cbDst != 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    size_t length = 0;
    if (cchSrc < 0) {
        while (src[length] != 0)
            ++length;
        ++length;
    } else {
        length = static_cast<size_t>(cchSrc);
    }
    // UTF-8 can encode every code point, so no default character is used; this stays FALSE even
    // when a lone surrogate becomes U+FFFD.
    if (usedDefault != nullptr)
        *usedDefault = FALSE;
    std::string narrow;
    if (!platform::Utf16ToUtf8(src, length, narrow, (dwFlags & WC_ERR_INVALID_CHARS) != 0)) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
    }
    // The size is in bytes and includes the terminator when cchSrc was negative.
    if (cbDst == 0)
        return static_cast<int>(narrow.size());
    if (narrow.size() > static_cast<size_t>(cbDst)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    memcpy(dst, narrow.data(), narrow.size());
    return static_cast<int>(narrow.size());
}
