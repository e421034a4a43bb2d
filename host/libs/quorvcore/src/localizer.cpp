/*
 * Answers lookups from the key itself: the UTF-8 text after its first '=' comes back as UTF-16.
 */
#include <quorvcore/quorvcore.h>

#include <windows.h>

#include <string.h>

namespace quorvcore::config {

Localizer* Localizer::Get() {
    static Localizer localizer;
    return &localizer;
}

UTF16String Localizer::LookupLocalizedString(const char* key) const {
    UTF16String out;
    if (key == nullptr)
        return out;
    const char* equals = strchr(key, '=');
    // "greeting=a=b" gives "a=b"; a key without '=' is used whole.
    const char* text = equals != nullptr ? equals + 1 : key;
    int n = static_cast<int>(strlen(text));
    if (n == 0)
        return out;
    // The explicit length keeps the terminator out of the count and the result.
    int needed = MultiByteToWideChar(CP_UTF8, 0, text, n, nullptr, 0);
    if (needed <= 0)
        return out;
    out.resize(static_cast<size_t>(needed));
    MultiByteToWideChar(CP_UTF8, 0, text, n, reinterpret_cast<LPWSTR>(&out[0]), needed);
    return out;
}

} // namespace quorvcore::config
