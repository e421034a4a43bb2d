#include "measure/levels.h"

#include <emmintrin.h>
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

namespace {

// The sums of a run of samples in four double lanes (two for the sum, two for the squares),
// the largest magnitude, and the count at or past full scale, four samples a step with SSE2:
// a serial pair of double additions waits on itself every sample. Each lane adds its own
// quarter of the samples; the lanes meet once per run, and the run's sums once the total.
// Integer samples sum exactly in double whatever the order (their values are multiples of a
// power of two, far from the precision's end), so their figures are the same to the last
// bit; a float file's may differ in the last bits of a double, far below any digit shown.
struct RunSums {
    double sum = 0, squares = 0;
    float high = 0; // NaN never counts, as `a > high` never holds for it
    uint64_t clipped = 0;
    uint32_t vectorSamples = 0; // samples the vector steps took: the rest, one by one
};

// Two loops over the run (it is in the processor's cache): each keeps its accumulators in
// registers, where one loop doing both would not (i386 has eight vector registers).
RunSums SumRun(const float* samples, uint32_t n, float fullScale) {
    RunSums r;
    const uint32_t steps = n / 8 * 8;
    __m128d s0 = _mm_setzero_pd(), s1 = _mm_setzero_pd();
    __m128d q0 = _mm_setzero_pd(), q1 = _mm_setzero_pd();
    // Eight samples a step, added in pairs before they meet the accumulators: each of the four
    // waits on its last addition once per eight samples.
    for (uint32_t k = 0; k < steps; k += 8) {
        const __m128 va = _mm_loadu_ps(samples + k), vb = _mm_loadu_ps(samples + k + 4);
        __m128d a = _mm_cvtps_pd(va), b = _mm_cvtps_pd(vb);
        s0 = _mm_add_pd(s0, _mm_add_pd(a, b));
        q0 = _mm_add_pd(q0, _mm_add_pd(_mm_mul_pd(a, a), _mm_mul_pd(b, b)));
        a = _mm_cvtps_pd(_mm_movehl_ps(va, va));
        b = _mm_cvtps_pd(_mm_movehl_ps(vb, vb));
        s1 = _mm_add_pd(s1, _mm_add_pd(a, b));
        q1 = _mm_add_pd(q1, _mm_add_pd(_mm_mul_pd(a, a), _mm_mul_pd(b, b)));
    }
    double lanes[2];
    _mm_storeu_pd(lanes, _mm_add_pd(s0, s1));
    r.sum = lanes[0] + lanes[1];
    _mm_storeu_pd(lanes, _mm_add_pd(q0, q1));
    r.squares = lanes[0] + lanes[1];

    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    const __m128 top = _mm_set1_ps(fullScale), bottom = _mm_set1_ps(-1.f);
    __m128 high = _mm_setzero_ps();
    __m128i over = _mm_setzero_si128(); // each lane counts at most n / 4 < 2^30
    for (uint32_t k = 0; k < steps; k += 4) {
        const __m128 v = _mm_loadu_ps(samples + k);
        // maxps answers its second operand where either is NaN: a NaN sample is passed by.
        high = _mm_max_ps(_mm_and_ps(v, magnitude), high);
        const __m128 clip = _mm_or_ps(_mm_cmpge_ps(v, top), _mm_cmple_ps(v, bottom));
        over = _mm_sub_epi32(over, _mm_castps_si128(clip));
    }
    float highs[4];
    _mm_storeu_ps(highs, high);
    uint32_t counts[4];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(counts), over);
    for (int i = 0; i < 4; ++i) {
        r.high = highs[i] > r.high ? highs[i] : r.high;
        r.clipped += counts[i];
    }
    r.vectorSamples = steps;
    return r;
}

} // namespace

void ChannelLevels::Take(const float* samples, uint32_t n, int64_t first, float fullScale) {
    RunSums r = SumRun(samples, n, fullScale);
    for (uint32_t k = r.vectorSamples; k < n; ++k) {
        const float v = samples[k], a = fabsf(v);
        r.high = a > r.high ? a : r.high;
        r.sum += v;
        r.squares += double(v) * v;
        r.clipped += (v >= fullScale || v <= -1.f) ? 1 : 0;
    }
    // A new peak: the first sample of the run that reaches it is where it is.
    if (r.high > float(peak)) {
        for (uint32_t k = 0; k < n; ++k)
            if (fabsf(samples[k]) == r.high) {
                peak = r.high;
                peakFrame = first + k;
                break;
            }
    }
    sum += r.sum;
    squares += r.squares;
    clipped += r.clipped;
}

} // namespace cli
