// The levels a meter shows: decibels of full scale and one channel's peak, RMS, DC offset
// and clipped samples over a pass.
#pragma once

#include <stdint.h>

#include <string>

namespace cli {

double Decibels(double level);
// Two decimals; a level without a value (silence, a float file's infinity or NaN) is JSON's
// null, or its name in text.
std::string DecibelText(double db, bool json);
// A level as JSON: a float file may hold infinities and NaN, which JSON has no number for.
std::string JsonNumber(double v);
// The level at which a sample of this type is at full scale: the largest positive code of an
// integer format (a clipped take sits there), 1 for float.
float FullScale(uint32_t sampleType);

// One channel's levels over a pass: its peak and the first frame that reaches it, the sum and
// the sum of squares (RMS and DC offset), and the samples at or past full scale.
struct ChannelLevels {
    double peak = 0, sum = 0, squares = 0;
    int64_t peakFrame = -1;
    uint64_t clipped = 0;
    void Take(const float* samples, uint32_t n, int64_t first, float fullScale);
};

} // namespace cli
