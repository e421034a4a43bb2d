// One channel's levels, measured four samples a step, against their definition one sample at
// a time: the same peak and the first frame reaching it, the same clipped count, and sums that
// are the same to the last bit for integer samples (a float run's within a rounding).
#include "measure/levels.h"

#include <gtest/gtest.h>

#include <math.h>

#include <vector>

namespace {

struct Serial {
    double peak = 0, sum = 0, squares = 0;
    int64_t peakFrame = -1;
    uint64_t clipped = 0;
    void Take(const float* samples, uint32_t n, int64_t first, float fullScale) {
        for (uint32_t k = 0; k < n; ++k) {
            const float v = samples[k], a = fabsf(v);
            if (a > float(peak)) {
                peak = a;
                peakFrame = first + k;
            }
            sum += v;
            squares += double(v) * v;
            clipped += (v >= fullScale || v <= -1.f) ? 1 : 0;
        }
    }
};

// 16-bit values from a simple generator, so that every run differs.
std::vector<float> Samples16(size_t n, uint32_t seed) {
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        v[i] = float(int16_t(seed >> 16)) / 32768.0f;
    }
    return v;
}

TEST(ChannelLevels, MatchTheirDefinitionSampleBySample) {
    const float kFull16 = cli::FullScale(3);
    struct Case {
        const char* what;
        std::vector<float> samples;
        std::vector<uint32_t> runs; // the requests' lengths, in turn
        bool exact;                 // integer samples: sums to the last bit
    };
    std::vector<float> ties(37, 0.25f);
    ties[5] = -0.5f, ties[22] = 0.5f, ties[30] = -0.5f; // the first of equal peaks counts
    std::vector<float> special = Samples16(41, 7);
    special[3] = NAN, special[17] = -1.0f, special[18] = kFull16, special[40] = 1.5f;
    std::vector<float> rising(1000);
    for (size_t i = 0; i < rising.size(); ++i)
        rising[i] = (i % 2 ? -1.f : 1.f) * float(i) / 1024.0f;
    std::vector<float> floats(999);
    for (size_t i = 0; i < floats.size(); ++i)
        floats[i] = float(sin(double(i) * 0.1) * 0.3 + 1e-3);
    std::vector<float> infinite = Samples16(64, 9);
    infinite[10] = -INFINITY;
    const Case cases[] = {
        {"noise in uneven runs", Samples16(100003, 1), {65536, 1, 3, 34463}, true},
        {"shorter than a step", Samples16(3, 2), {3}, true},
        {"ties: the first frame of the peak", ties, {4, 33}, true},
        {"NaN passed by, full scale and below -1 clipped", special, {41}, true},
        {"a peak that rises every run", rising, {7, 100, 893}, true},
        {"float samples", floats, {500, 499}, false},
        {"an infinity", infinite, {64}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cli::ChannelLevels got;
        Serial want;
        size_t at = 0;
        for (uint32_t n : c.runs) {
            got.Take(c.samples.data() + at, n, int64_t(at), kFull16);
            want.Take(c.samples.data() + at, n, int64_t(at), kFull16);
            at += n;
        }
        ASSERT_EQ(at, c.samples.size());
        EXPECT_EQ(got.peak, want.peak);
        EXPECT_EQ(got.peakFrame, want.peakFrame);
        EXPECT_EQ(got.clipped, want.clipped);
        // NaN, where a sample was one, on both sides.
        auto same = [](double a, double b) { return (a != a && b != b) || a == b; };
        if (c.exact) {
            EXPECT_TRUE(same(got.sum, want.sum)) << got.sum << " against " << want.sum;
            EXPECT_TRUE(same(got.squares, want.squares))
                << got.squares << " against " << want.squares;
        } else {
            EXPECT_NEAR(got.sum, want.sum, 1e-12 * c.samples.size());
            EXPECT_NEAR(got.squares, want.squares, 1e-12 * c.samples.size());
        }
    }
}

} // namespace
