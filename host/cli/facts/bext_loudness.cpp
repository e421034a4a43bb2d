#include "facts/bext_loudness.h"

#include "measure/loudness.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>

namespace cli {

int16_t BextHundredths(double value) {
    if (!std::isfinite(value))
        return kBextNotMeasured;
    // Rounded as the figures are printed (two decimals), so that what `info` reads back from
    // the chunk is what `loudness` printed, also at a half hundredth.
    char text[64];
    snprintf(text, sizeof text, "%.2f", value);
    const double h = floor(strtod(text, nullptr) * 100.0 + 0.5);
    if (h >= double(kBextNotMeasured))
        return int16_t(kBextNotMeasured - 1);
    if (h < -32768.0)
        return -32768;
    return int16_t(h);
}

std::vector<unsigned char> BextWithLoudness(std::vector<unsigned char> bext,
                                            const LoudnessMeasure& m) {
    if (bext.size() < kBextFixedSize)
        bext.resize(kBextFixedSize, 0);
    auto put = [&](size_t at, uint16_t v) {
        bext[at] = uint8_t(v);
        bext[at + 1] = uint8_t(v >> 8);
    };
    const uint16_t version = uint16_t(bext[kBextVersionAt] | bext[kBextVersionAt + 1] << 8);
    if (version < 2)
        put(kBextVersionAt, 2);
    const double values[5] = {m.integrated, m.range, m.maxTruePeak, m.maxMomentary, m.maxShortTerm};
    for (size_t i = 0; i < 5; ++i)
        put(kBextLoudnessAt + 2 * i, uint16_t(BextHundredths(values[i])));
    return bext;
}

} // namespace cli
