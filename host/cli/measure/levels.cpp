#include "measure/levels.h"

#include <math.h>
#include <stdio.h>

#include <cmath>

namespace cli {

double Decibels(double level) {
    return level > 0 ? 20 * log10(level) : level == level ? -INFINITY : level;
}

std::string DecibelText(double db, bool json) {
    if (!std::isfinite(db))
        // silence, or a float file's infinity or NaN
        return json ? "null" : db != db ? "nan" : db > 0 ? "inf" : "-inf";
    char text[32];
    snprintf(text, sizeof text, "%.2f", db);
    return text;
}

std::string JsonNumber(double v) {
    if (!std::isfinite(v))
        return "null";
    char text[32];
    snprintf(text, sizeof text, "%.9g", v);
    return text;
}

float FullScale(uint32_t sampleType) {
    switch (sampleType) {
    case 2:
        return 127.f / 128;
    case 3:
    case 12: // compressed audio reaches the host as 16-bit
        return 32767.f / 32768;
    case 4:
        return 8388607.f / 8388608;
    case 5:
        return float(2147483647.0 / 2147483648.0);
    default:
        return 1.f;
    }
}

void ChannelLevels::Take(const float* samples, uint32_t n, int64_t first, float fullScale) {
    float high = float(peak);
    int64_t at = -1;
    double s = 0, q = 0;
    uint64_t over = 0;
    for (uint32_t k = 0; k < n; ++k) {
        const float v = samples[k], a = fabsf(v);
        if (a > high) {
            high = a;
            at = first + k;
        }
        s += v;
        q += double(v) * v;
        over += (v >= fullScale || v <= -1.f) ? 1 : 0;
    }
    if (at >= 0) {
        peak = high;
        peakFrame = at;
    }
    sum += s;
    squares += q;
    clipped += over;
}

} // namespace cli
