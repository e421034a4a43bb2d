// The loudness meter against cases built from the definitions (EBU Tech 3341 and 3342 sine
// sequences, a quarter-rate sine between its samples), and against libebur128 on noise,
// speech-like and music-like material; `sondrel loudness` end to end.
#include "measure/loudness.h"

#include <gtest/gtest.h>

#include <math.h>
#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <ebur128.h>
#endif

namespace {

using cli::LoudnessMeasure;
using cli::LoudnessMeter;
using cli::LoudnessWeights;

// A signal as planes of float samples.
struct Signal {
    double rate = 48000;
    std::vector<std::vector<float>> planes;
    size_t Frames() const { return planes.empty() ? 0 : planes[0].size(); }
};

// A step of 1 kHz sines: `seconds` long, each channel at its level in dBFS (NaN: silent).
struct Step {
    double seconds;
    std::vector<double> dbfs;
};

Signal Sines(const std::vector<Step>& steps, double rate = 48000, double hz = 1000) {
    Signal s;
    s.rate = rate;
    s.planes.resize(steps.front().dbfs.size());
    size_t n = 0;
    for (const Step& step : steps) {
        const size_t frames = size_t(llround(step.seconds * rate));
        for (size_t c = 0; c < s.planes.size(); ++c) {
            const double a = std::isnan(step.dbfs[c]) ? 0 : pow(10.0, step.dbfs[c] / 20.0);
            for (size_t i = 0; i < frames; ++i)
                s.planes[c].push_back(float(a * sin(2 * M_PI * hz * double(n + i) / rate)));
        }
        n += frames;
    }
    return s;
}

// Feeds the meter in requests of `chunk` frames (an odd size, so requests straddle the
// meter's batches and 100 ms blocks).
LoudnessMeasure Measure(const Signal& s, uint32_t mask = 0, uint32_t chunk = 4801) {
    const uint32_t channels = uint32_t(s.planes.size());
    LoudnessMeter meter(channels, s.rate, LoudnessWeights(channels, mask));
    for (size_t at = 0; at < s.Frames(); at += chunk) {
        const uint32_t n = uint32_t(std::min<size_t>(chunk, s.Frames() - at));
        std::vector<const float*> planes;
        for (const auto& p : s.planes)
            planes.push_back(p.data() + at);
        meter.Add(planes, n);
    }
    return meter.Finish();
}

const double kSilent = NAN;

TEST(LoudnessMeter, IntegratedLoudnessOfTheReferenceSequences) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
        uint32_t mask;
        double lufs;
    } cases[] = {
        {"stereo -23 dBFS", {{20, {-23, -23}}}, 0, -23},
        {"stereo -33 dBFS", {{20, {-33, -33}}}, 0, -33},
        {"-36/-23/-36", {{10, {-36, -36}}, {60, {-23, -23}}, {10, {-36, -36}}}, 0, -23},
        {"-72/-36/-23/-36/-72",
         {{10, {-72, -72}}, {10, {-36, -36}}, {60, {-23, -23}}, {10, {-36, -36}}, {10, {-72, -72}}},
         0,
         -23},
        {"-26/-20/-26", {{20, {-26, -26}}, {20.1, {-20, -20}}, {20, {-26, -26}}}, 0, -23},
        {"5.1 by mask", {{20, {-28, -28, -24, kSilent, -30, -30}}}, 0x3F, -23},
        {"5.1 side mask", {{20, {-28, -28, -24, kSilent, -30, -30}}}, 0x60F, -23},
        {"5.1 without a mask", {{20, {-28, -28, -24, kSilent, -30, -30}}}, 0, -23},
        // The LFE is left out: a loud LFE changes nothing.
        {"5.1 with a loud LFE", {{20, {-28, -28, -24, -6, -30, -30}}}, 0x3F, -23},
    };
    for (const Case& c : cases) {
        const LoudnessMeasure m = Measure(Sines(c.steps), c.mask);
        EXPECT_NEAR(m.integrated, c.lufs, 0.1) << c.name;
    }
}

TEST(LoudnessMeter, IntegratedLoudnessAtOtherRates) {
    for (double rate : {44100.0, 96000.0, 192000.0, 11025.0}) {
        const LoudnessMeasure m = Measure(Sines({{20, {-23, -23}}}, rate));
        EXPECT_NEAR(m.integrated, -23, 0.1) << rate;
        EXPECT_NEAR(m.maxMomentary, -23, 0.1) << rate;
        EXPECT_NEAR(m.maxShortTerm, -23, 0.1) << rate;
    }
}

TEST(LoudnessMeter, LoudnessRangeOfTheReferenceSteps) {
    struct Case {
        std::vector<double> levels; // 20 s each
        double lu;
    } cases[] = {
        {{-20, -30}, 10},
        {{-20, -15}, 5},
        {{-40, -20}, 20},
        {{-50, -35, -20, -35, -50}, 15},
    };
    for (const Case& c : cases) {
        std::vector<Step> steps;
        for (double l : c.levels)
            steps.push_back({20, {l, l}});
        const LoudnessMeasure m = Measure(Sines(steps));
        EXPECT_NEAR(m.range, c.lu, 1.0) << c.levels.front() << " ... " << c.levels.back();
    }
}

TEST(LoudnessMeter, TruePeakOfAQuarterRateSineBetweenItsSamples) {
    // sin(pi/2 n + pi/4): every sample at 0.707 of the peak, which falls between them.
    for (double rate : {44100.0, 48000.0, 96000.0}) {
        Signal s;
        s.rate = rate;
        s.planes.resize(2);
        const double a = 0.5;
        for (int i = 0; i < int(rate); ++i) {
            s.planes[0].push_back(float(a * sin(M_PI / 2 * i + M_PI / 4)));
            s.planes[1].push_back(float(0.25 * sin(M_PI / 2 * i + M_PI / 4)));
        }
        const LoudnessMeasure m = Measure(s);
        const double peak = 20 * log10(a);
        EXPECT_NEAR(m.samplePeak, peak - 3.0103, 0.001) << rate;
        EXPECT_GE(m.maxTruePeak, peak - 0.4) << rate;
        EXPECT_LE(m.maxTruePeak, peak + 0.2) << rate;
        ASSERT_EQ(m.channels.size(), 2u);
        EXPECT_NEAR(m.channels[1].truePeak, 20 * log10(0.25), 0.4) << rate;
        EXPECT_NEAR(m.channels[1].samplePeak, 20 * log10(0.25) - 3.0103, 0.001) << rate;
        EXPECT_EQ(m.channels[1].channel, 2u);
    }
}

// Inputs that measure to nothing, or to little: silence has no loudness (NaN, not -inf); a
// take shorter than a 400 ms block has peaks but no loudness; a float take's NaN and
// infinities are counted and measured as silence rather than poisoning what follows.
TEST(LoudnessMeter, SilenceShortTakesAndNonFiniteSamples) {
    const LoudnessMeasure silent = Measure(Sines({{5, {kSilent, kSilent}}}));
    EXPECT_TRUE(std::isnan(silent.integrated));
    EXPECT_TRUE(std::isnan(silent.range));
    EXPECT_TRUE(std::isnan(silent.maxMomentary));
    EXPECT_TRUE(std::isnan(silent.maxShortTerm));
    EXPECT_TRUE(std::isnan(silent.maxTruePeak));
    EXPECT_TRUE(std::isnan(silent.samplePeak));
    EXPECT_TRUE(std::isnan(silent.channels[0].truePeak));

    const LoudnessMeasure shortTake = Measure(Sines({{0.3, {-20, -20}}}));
    EXPECT_TRUE(std::isnan(shortTake.integrated));
    EXPECT_TRUE(std::isnan(shortTake.maxMomentary));
    EXPECT_NEAR(shortTake.samplePeak, -20, 0.01);

    Signal one;
    one.planes = {{0.5f}};
    const LoudnessMeasure oneSample = Measure(one);
    EXPECT_TRUE(std::isnan(oneSample.integrated));
    EXPECT_NEAR(oneSample.samplePeak, 20 * log10(0.5), 1e-6);

    // Two seconds: a momentary value but no full 3 s window.
    const LoudnessMeasure twoSeconds = Measure(Sines({{2, {-23, -23}}}));
    EXPECT_NEAR(twoSeconds.integrated, -23, 0.1);
    EXPECT_TRUE(std::isnan(twoSeconds.maxShortTerm));
    EXPECT_TRUE(std::isnan(twoSeconds.range));

    Signal bad = Sines({{20, {-23, -23}}});
    bad.planes[0][1000] = NAN;
    bad.planes[1][2000] = INFINITY;
    bad.planes[1][3000] = -INFINITY;
    const LoudnessMeasure poisoned = Measure(bad);
    EXPECT_EQ(poisoned.nonFinite, 3u);
    EXPECT_NEAR(poisoned.integrated, -23, 0.1);
    EXPECT_NEAR(poisoned.samplePeak, -23, 0.01);
}

TEST(LoudnessMeter, SixtyFourChannels) {
    Signal s;
    s.planes.assign(64, std::vector<float>());
    const Signal one = Sines({{5, {-40}}});
    for (auto& p : s.planes)
        p = one.planes[0];
    const LoudnessMeasure m = Measure(s, 0, 65536);
    ASSERT_EQ(m.channels.size(), 64u);
    // One channel's sine at -40 dBFS is -43 LUFS; 64 channels at 1.0 but for the default
    // LFE (0) and the two surrounds (1.41): the power of 61 + 2 * 1.41 channels.
    EXPECT_NEAR(m.integrated, -40 - 3.01 + 10 * log10(61 + 2 * 1.41), 0.1);
    EXPECT_EQ(m.channels[63].channel, 64u);
}

TEST(LoudnessMeter, WeightsFromTheMaskOrTheCount) {
    struct Case {
        uint32_t channels, mask;
        std::vector<double> weights;
    } cases[] = {
        {1, 0, {1}},
        {2, 0, {1, 1}},
        {4, 0, {1, 1, 1.41, 1.41}},
        {5, 0, {1, 1, 1, 1.41, 1.41}},
        {6, 0, {1, 1, 1, 0, 1.41, 1.41}},
        {8, 0, {1, 1, 1, 0, 1.41, 1.41, 1, 1}},
        {6, 0x3F, {1, 1, 1, 0, 1.41, 1.41}},
        {8, 0x63F, {1, 1, 1, 0, 1.41, 1.41, 1.41, 1.41}},
        {3, 0x10C, {1, 0, 1}},  // C, LFE, back centre
        {3, 0x1, {1, 1, 1}},    // channels past the mask's speakers
        {2, 0x8 | 0x4, {1, 0}}, // C, LFE
        {2, 0x1800, {1, 1}},    // heights
    };
    for (const Case& c : cases)
        EXPECT_EQ(LoudnessWeights(c.channels, c.mask), c.weights)
            << c.channels << " channels, mask 0x" << std::hex << c.mask;
}

TEST(LoudnessMeter, ShortTermHistoryStaysBounded) {
    // An hour and a quarter of a quiet sine at 8 kHz: one second of it, given 4500 times.
    const Signal s = Sines({{1, {-30}}}, 8000, 440);
    LoudnessMeter meter(1, 8000, {1.0});
    for (int i = 0; i < 4500; ++i)
        meter.Add({s.planes[0].data()}, 8000);
    const LoudnessMeasure m = meter.Finish();
    EXPECT_LE(m.shortTermHistory.size(), 4096u);
    EXPECT_GE(m.shortTermHistory.size(), 2048u);
    EXPECT_EQ(m.historyStep, 2.0);
    EXPECT_NEAR(m.shortTermHistory.back(), m.maxShortTerm, 0.05);
}

#if !defined(_WIN32)
// -- libebur128 as the oracle

// Material: noise, a speech-like burst pattern and a music-like chord with an envelope.
Signal Material(const std::string& kind, uint32_t channels, double seconds) {
    Signal s;
    const size_t frames = size_t(seconds * s.rate);
    s.planes.assign(channels, std::vector<float>(frames));
    uint32_t seed = 12345;
    auto noise = [&] {
        seed = seed * 1664525u + 1013904223u;
        return double(int32_t(seed)) / 2147483648.0;
    };
    for (size_t i = 0; i < frames; ++i) {
        const double t = double(i) / s.rate;
        for (uint32_t c = 0; c < channels; ++c) {
            double v;
            if (kind == "noise") {
                v = 0.25 * noise();
            } else if (kind == "speech") {
                // Syllables of 150-300 ms at 4 Hz, pauses between phrases.
                const double syllable = pow(fabs(sin(M_PI * 4 * t)), 3);
                const double phrase = fmod(t, 5.0) < 3.5 ? 1 : 0.02;
                v = 0.5 * syllable * phrase * (0.6 * noise() + 0.4 * sin(2 * M_PI * 180 * t));
            } else {
                const double env = 0.3 + 0.25 * sin(2 * M_PI * t / 7) + 0.1 * sin(2 * M_PI * t);
                v = env * (0.4 * sin(2 * M_PI * 220 * t) + 0.3 * sin(2 * M_PI * 277.2 * t + c) +
                           0.2 * sin(2 * M_PI * 329.6 * t) + 0.05 * noise());
            }
            s.planes[c][i] = float(v * (c == 1 ? 0.7 : 1.0));
        }
    }
    return s;
}

struct Oracle {
    double integrated, range, truePeak;
};

Oracle Ebur128(const Signal& s) {
    const unsigned channels = unsigned(s.planes.size());
    ebur128_state* st = ebur128_init(channels, unsigned(s.rate),
                                     EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK);
    std::vector<float> interleaved(s.Frames() * channels);
    for (size_t i = 0; i < s.Frames(); ++i)
        for (unsigned c = 0; c < channels; ++c)
            interleaved[i * channels + c] = s.planes[c][i];
    ebur128_add_frames_float(st, interleaved.data(), s.Frames());
    Oracle o{};
    ebur128_loudness_global(st, &o.integrated);
    ebur128_loudness_range(st, &o.range);
    double top = 0;
    for (unsigned c = 0; c < channels; ++c) {
        double tp = 0;
        ebur128_true_peak(st, c, &tp);
        top = std::max(top, tp);
    }
    o.truePeak = 20 * log10(top);
    ebur128_destroy(&st);
    return o;
}

TEST(LoudnessMeter, AgreesWithLibebur128OnMaterial) {
    for (const char* kind : {"noise", "speech", "music"}) {
        for (uint32_t channels : {2u, 6u}) {
            const Signal s = Material(kind, channels, 30);
            const LoudnessMeasure m = Measure(s);
            const Oracle o = Ebur128(s);
            const std::string what = std::string(kind) + " x" + std::to_string(channels);
            EXPECT_NEAR(m.integrated, o.integrated, 0.05) << what;
            // libebur128 takes a 3 s window each second, we each 100 ms.
            EXPECT_NEAR(m.range, o.range, 0.5) << what;
            // White noise reaches the Nyquist frequency, where interpolators may differ (BS.1770
            // leaves the filter's band edge open; ours is flat further up): 0.5 dB there.
            EXPECT_NEAR(m.maxTruePeak, o.truePeak, std::string(kind) == "music" ? 0.1 : 0.5)
                << what;
        }
    }
}
#endif

} // namespace
