#include "hostlibs/host_libraries.h"

#include <string.h>

namespace sondrel {

std::string LocalizedText(const char* key) {
    return Vesk::MakeStdString(quorvcore::config::Localizer::Get()->LookupLocalizedString(key));
}

void CopyTextToField(const std::string& text, unsigned char* field, size_t capacity) {
    if (capacity == 0)
        return;
    size_t n = text.size() < capacity - 1 ? text.size() : capacity - 1;
    // Never end inside a UTF-8 sequence: a cut text stays valid 8-bit text.
    if (n < text.size())
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
            --n;
    memcpy(field, text.data(), n);
    field[n] = 0;
}

} // namespace sondrel
