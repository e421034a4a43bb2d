// G.711 mu-law (format tag 7).
#include "g711.h"

namespace acm {

namespace {

struct Table {
    int16_t values[256];
};

// The G.711 expansion: all bits inverted, a 4-bit mantissa plus the bias of 132, shifted by
// the 3-bit segment, and the bias taken off again.
constexpr Table MakeTable() {
    Table t{};
    constexpr int kBias = 0x84;
    for (int code = 0; code < 256; ++code) {
        int v = ~code & 0xFF;
        int magnitude = (((v & 0x0F) << 3) + kBias) << ((v & 0x70) >> 4);
        t.values[code] = static_cast<int16_t>((v & 0x80) ? kBias - magnitude : magnitude - kBias);
    }
    return t;
}
constexpr Table kTable = MakeTable();

void Convert(const Config&, Conversion& conversion) {
    g711::Convert(kTable.values, conversion);
}

} // namespace

const Driver kMulawDriver = {WAVE_FORMAT_MULAW,
                             g711::ReadFormat,
                             g711::TakesOutputBits,
                             g711::Size,
                             g711::CheckPrepare,
                             Convert,
                             nullptr,
                             nullptr};

} // namespace acm
