// G.711 A-law (format tag 6).
#include "g711.h"

namespace acm {

namespace {

struct Table {
    int16_t values[256];
};

// The G.711 expansion: even bits inverted, then a 4-bit mantissa under a 3-bit segment.
constexpr Table MakeTable() {
    Table t{};
    for (int code = 0; code < 256; ++code) {
        int v = code ^ 0x55;
        int mantissa = (v & 0x0F) << 4;
        int segment = (v & 0x70) >> 4;
        int magnitude = segment == 0 ? mantissa + 8 : (mantissa + 0x108) << (segment - 1);
        t.values[code] = static_cast<int16_t>((v & 0x80) ? magnitude : -magnitude);
    }
    return t;
}
constexpr Table kTable = MakeTable();

void Convert(const Config&, Conversion& conversion) {
    g711::Convert(kTable.values, conversion);
}

} // namespace

const Driver kAlawDriver = {WAVE_FORMAT_ALAW,
                            g711::ReadFormat,
                            g711::TakesOutputBits,
                            g711::Size,
                            g711::CheckPrepare,
                            Convert,
                            nullptr,
                            nullptr};

} // namespace acm
