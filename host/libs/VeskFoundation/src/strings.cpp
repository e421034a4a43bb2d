/*
 * Converts UTF-16 text to UTF-8, giving an empty string when the conversion fails, and fills
 * numbered placeholders in a single pass over 8-bit text.
 */
#include <VeskFoundation/VeskFoundation.h>

namespace Vesk {

std::string MakeStdString(const quorvcore::UTF16String& text) {
    std::string out;
    if (text.empty())
        return out;
    auto* wide = reinterpret_cast<LPCWSTR>(text.data());
    int n = static_cast<int>(text.size());
    int needed = WideCharToMultiByte(CP_UTF8, 0, wide, n, nullptr, 0, nullptr, nullptr);
    if (needed <= 0)
        return out;
    out.resize(static_cast<size_t>(needed));
    WideCharToMultiByte(CP_UTF8, 0, wide, n, &out[0], needed, nullptr, nullptr);
    return out;
}

int ParseStdString(const std::string& text, const std::vector<std::string>& parameters,
                   std::string& out) {
    std::string result;
    for (size_t i = 0; i < text.size(); ++i) {
        // A '%' at the end or before any other character stays as it is, so "100%" and "%0" pass
        // through.
        if (text[i] == '%' && i + 1 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9') {
            size_t index = static_cast<size_t>(text[i + 1] - '1');
            if (index < parameters.size())
                result += parameters[index];
            ++i;
        } else {
            result += text[i];
        }
    }
    // Assigned last because `out` may be `text` or one of the parameters, which the loop still
    // reads.
    out = result;
    return 0;
}

} // namespace Vesk
