// The loudness meter against cases built from the definitions (EBU Tech 3341 and 3342 sine
// sequences, a quarter-rate sine between its samples), and against libebur128 on noise,
// speech-like and music-like material; `sondrel loudness` end to end.
#include "support/media.h"
#include "support/plugin_fixture.h"

#include "facts/bext_loudness.h"
#include "measure/loudness.h"

#include <gtest/gtest.h>

#include <math.h>
#include <string.h>
#include <stdint.h>

#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <ebur128.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace testing_support;

namespace {

// Our own: MinGW's math.h names no M_PI in strict C++.
constexpr double kPi = 3.14159265358979323846;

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
                s.planes[c].push_back(float(a * sin(2 * kPi * hz * double(n + i) / rate)));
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
            s.planes[0].push_back(float(a * sin(kPi / 2 * i + kPi / 4)));
            s.planes[1].push_back(float(0.25 * sin(kPi / 2 * i + kPi / 4)));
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
                const double syllable = pow(fabs(sin(kPi * 4 * t)), 3);
                const double phrase = fmod(t, 5.0) < 3.5 ? 1 : 0.02;
                v = 0.5 * syllable * phrase * (0.6 * noise() + 0.4 * sin(2 * kPi * 180 * t));
            } else {
                const double env = 0.3 + 0.25 * sin(2 * kPi * t / 7) + 0.1 * sin(2 * kPi * t);
                v = env * (0.4 * sin(2 * kPi * 220 * t) + 0.3 * sin(2 * kPi * 277.2 * t + c) +
                           0.2 * sin(2 * kPi * 329.6 * t) + 0.05 * noise());
            }
            s.planes[c][i] = float(v * (c == 1 ? 0.7 : 1.0));
        }
    }
    return s;
}

// The figures do not depend on how the frames arrive: small requests gathered into batches,
// large ones handed to the workers as they are, and the two mixed.
TEST(LoudnessMeter, RequestSizesDoNotChangeTheFigures) {
    const Signal s = Material("music", 3, 20);
    const LoudnessMeasure first = Measure(s, 0, 997);
    for (uint32_t chunk : {8192u, 65536u, 100000u, 9000u}) {
        const LoudnessMeasure m = Measure(s, 0, chunk);
        EXPECT_EQ(m.integrated, first.integrated) << chunk;
        EXPECT_EQ(m.range, first.range) << chunk;
        EXPECT_EQ(m.maxMomentary, first.maxMomentary) << chunk;
        EXPECT_EQ(m.maxShortTerm, first.maxShortTerm) << chunk;
        EXPECT_EQ(m.maxTruePeak, first.maxTruePeak) << chunk;
        EXPECT_EQ(m.shortTermHistory, first.shortTermHistory) << chunk;
    }
    // Mixed: gathered, then direct, then gathered again.
    LoudnessMeter meter(3, s.rate, LoudnessWeights(3, 0));
    size_t at = 0;
    for (uint32_t n : {3000u, 70000u, 5000u, 20000u, 400u}) {
        std::vector<const float*> planes;
        for (const auto& p : s.planes)
            planes.push_back(p.data() + at);
        meter.Add(planes, n);
        at += n;
    }
    std::vector<const float*> planes;
    for (const auto& p : s.planes)
        planes.push_back(p.data() + at);
    meter.Add(planes, uint32_t(s.Frames() - at));
    const LoudnessMeasure mixed = meter.Finish();
    EXPECT_EQ(mixed.integrated, first.integrated);
    EXPECT_EQ(mixed.maxTruePeak, first.maxTruePeak);
    EXPECT_EQ(mixed.maxShortTerm, first.maxShortTerm);
}

// Meters measuring at once share the cores: once other meters hold them all, a meter runs its
// channels on the caller's thread, to the same figures.
TEST(LoudnessMeter, MetersAtOnceShareTheCores) {
    const Signal s = Sines({{10, {-23, -23}}});
    const LoudnessMeasure alone = Measure(s);
    std::vector<std::unique_ptr<LoudnessMeter>> others;
    for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i)
        others.push_back(std::make_unique<LoudnessMeter>(1, 48000, std::vector<double>{1.0}));
    const LoudnessMeasure crowded = Measure(s);
    EXPECT_EQ(crowded.integrated, alone.integrated);
    EXPECT_EQ(crowded.maxTruePeak, alone.maxTruePeak);
    EXPECT_EQ(crowded.maxShortTerm, alone.maxShortTerm);
    EXPECT_NEAR(crowded.integrated, -23, 0.1);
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
            // libebur128 interpolates with BS.1770's example filter, which rolls off from about
            // 0.35 of the rate: on material that reaches the top of the band (the noise, the
            // speech's hiss) it reads the peaks there lower than ours (flat to 0.42 of the
            // rate), never higher; ffmpeg is the oracle for those (CliLoudness below).
            if (std::string(kind) == "music")
                EXPECT_NEAR(m.maxTruePeak, o.truePeak, 0.1) << what;
            else
                EXPECT_GE(m.maxTruePeak, o.truePeak - 0.05) << what;
        }
    }
}
#endif

// A figure in a bext field: hundredths, kept inside the field, "not measured" for none.
TEST(BextLoudness, FieldsHoldHundredthsWithinTheirRange) {
    struct Case {
        double value;
        int16_t field;
    } cases[] = {
        {-23.0, -2300},  {-22.996, -2300}, {-0.004, 0},         {1.5, 150},
        {327.66, 32766}, {327.67, 32766},  {1e6, 32766},        {-327.68, -32768},
        {-1e6, -32768},  {NAN, 0x7FFF},    {-INFINITY, 0x7FFF},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cli::BextHundredths(c.value), c.field) << c.value;
}

// The chunk around the fields: its other bytes kept, filled out to its fixed fields when short
// (or absent), its version raised to 2 and never lowered.
TEST(BextLoudness, TheChunkKeepsItsBytesAndGrowsOnlyToItsFixedFields) {
    LoudnessMeasure m;
    m.integrated = -23.5;
    m.range = 7.25;
    struct Case {
        const char* name;
        size_t size;
        uint16_t version, wantVersion;
    } cases[] = {
        {"none", 0, 0, 2},        {"version 0, cut short", 400, 0, 2},
        {"version 1", 602, 1, 2}, {"with a history", 700, 1, 2},
        {"version 3", 602, 3, 3},
    };
    for (const Case& c : cases) {
        Bytes bext(c.size);
        for (size_t i = 0; i < bext.size(); ++i)
            bext[i] = uint8_t(i * 7 + 1);
        if (c.size >= 348)
            bext[346] = uint8_t(c.version), bext[347] = 0;
        const Bytes out = cli::BextWithLoudness(bext, m);
        ASSERT_EQ(out.size(), std::max<size_t>(c.size, 602)) << c.name;
        EXPECT_EQ(At16(out, 346), c.wantVersion) << c.name;
        EXPECT_EQ(int16_t(At16(out, 412)), -2350) << c.name;
        EXPECT_EQ(At16(out, 414), 725u) << c.name;
        EXPECT_EQ(At16(out, 416), 0x7FFFu) << c.name;
        for (size_t i = 0; i < out.size(); ++i) {
            if ((i >= 346 && i < 348) || (i >= 412 && i < 422))
                continue;
            ASSERT_EQ(out[i], i < c.size ? bext[i] : 0) << c.name << " byte " << i;
        }
    }
}

// -- sondrel loudness end to end

std::string Cli() {
    return std::string("'") + SONDREL_CLI_PATH + "'";
}

// The scalars of `sondrel loudness --json FILE ARGS` as "key=value" ("channels.0.truePeak"),
// read by Python's JSON reader; `status` gets the exit status.
std::map<std::string, std::string> Json(const std::string& file, const std::string& args = "",
                                        int* status = nullptr) {
    const std::string flatten =
        "python3 -c 'import json,sys\n"
        "def w(p,v):\n"
        " if isinstance(v,dict): [w(p+[k],x) for k,x in v.items()]\n"
        " elif isinstance(v,list): [w(p+[str(i)],x) for i,x in enumerate(v)]\n"
        " else: print(\".\".join(p)+\"=\"+(v if isinstance(v,str) else json.dumps(v)))\n"
        "w([],json.load(sys.stdin))'";
    std::string text;
    const std::string out = TempDir() + "/loudness.json";
    const int rc = Run(Cli() + " loudness --json " + args + " '" + file + "' > '" + out + "'");
    if (status)
        *status = rc;
    EXPECT_EQ(RunWithOutput(flatten + " < '" + out + "'", &text), 0) << file << ": no JSON";
    std::map<std::string, std::string> values;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos)
            values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

double Number(const std::map<std::string, std::string>& json, const std::string& key) {
    auto it = json.find(key);
    if (it == json.end() || it->second == "null")
        return NAN;
    return strtod(it->second.c_str(), nullptr);
}

// ffmpeg's ebur128 filter: its last integrated loudness and its true peak, in full precision.
void Ffmpeg(const std::string& file, double* integrated, double* truePeak) {
    const std::string log = TempDir() + "/ffmpeg-r128.txt";
    ASSERT_EQ(testing_support::Run(
                  "ffmpeg -nostdin -v error -i '" + file +
                  "' -af 'ebur128=metadata=1:peak=true,ametadata=mode=print:file=" + log +
                  "' -f null -"),
              0);
    std::string text;
    ASSERT_EQ(RunWithOutput("grep -E '^lavfi.r128.(I|true_peak)=' '" + log + "' | tail -2", &text),
              0);
    *integrated = strtod(text.substr(text.find("I=") + 2).c_str(), nullptr);
    *truePeak = 20 * log10(strtod(text.substr(text.find("true_peak=") + 10).c_str(), nullptr));
}

TEST(CliLoudness, AgreesWithFfmpegOnMaterial) {
    ASSERT_TRUE(RequireTool("sox") && RequireTool("ffmpeg"));
    struct Case {
        const char* name;
        const char* recipe;
    } cases[] = {
        {"noise", "sox -R -D -n -r 48000 -b 24 -c 2 {out} synth 20 pinknoise gain -20"},
        // Flat to the top of the band, where the interpolators' band edges show.
        {"white noise", "sox -R -D -n -r 48000 -b 24 -c 2 {out} synth 10 whitenoise gain -10"},
        {"speech-like",
         "sox -R -D -n -r 44100 -b 16 -c 1 {out} synth 3 pinknoise band 700 600 tremolo 4 95 "
         "pad 0 1.2 repeat 4"},
        {"music-like",
         "sox -D -n -r 48000 -b 24 -c 2 {out} synth 25 pluck A3 pluck E4 tremolo 0.3 70 "
         "fade 2 25 5"},
        {"5.1 music-like",
         "ffmpeg -v error -y -f lavfi -i 'sine=f=220:r=48000:d=20' -f lavfi -i "
         "'anoisesrc=r=48000:d=20:a=0.1:s=7' -filter_complex "
         "'[0][1]amix=inputs=2,pan=5.1|c0=c0|c1=0.8*c0|c2=0.5*c0|c3=c0|c4=0.3*c0|c5=0.2*c0' "
         "-c:a pcm_s24le {out}"},
        // Offered one channel at a time by the importer: one programme all the same.
        {"7.1 one channel at a time",
         "ffmpeg -v error -y -f lavfi -i 'anoisesrc=r=48000:d=15:a=0.2:c=pink:s=7' -af "
         "'pan=7.1|c0=c0|c1=0.7*c0|c2=0.5*c0|c3=c0|c4=0.4*c0|c5=0.3*c0|c6=0.6*c0|c7=0.2*c0' "
         "-c:a pcm_s24le {out}"},
        {"96 kHz float", "sox -R -D -n -r 96000 -e float -b 32 -c 2 {out} synth 15 pinknoise "
                         "tremolo 0.5 80 gain -12"},
    };
    for (const Case& c : cases) {
        const std::string file = ToolFile(std::string("loudness-") + c.name + ".wav", c.recipe);
        double integrated = NAN, truePeak = NAN;
        Ffmpeg(file, &integrated, &truePeak);
        const auto json = Json(file);
        EXPECT_NEAR(Number(json, "loudnessValue"), integrated, 0.1) << c.name;
        EXPECT_NEAR(Number(json, "maxTruePeakLevel"), truePeak, 0.15) << c.name;
        EXPECT_EQ(json.at("exitCode"), "0") << c.name;
    }
}

// A float file of `frames` stereo frames of a 1 kHz sine at -20 dBFS, with `bad` samples
// (NaN, infinities) at the given sample positions.
Bytes FloatSine(uint32_t frames, const std::vector<std::pair<size_t, float>>& bad = {}) {
    std::vector<float> samples(size_t(frames) * 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = float(0.1 * sin(2 * kPi * 1000 * double(i / 2) / 48000));
    for (const auto& b : bad)
        samples[b.first] = b.second;
    Bytes data(samples.size() * 4);
    memcpy(data.data(), samples.data(), data.size());
    return WaveFile(
        {RiffChunk::Data("fmt ", FormatData(3, 2, 48000, 32)), RiffChunk::Data("data", data)});
}

// What has no value is null (never -inf); what is odd is said, and never a crash.
TEST(CliLoudness, SilenceTinyTakesManyChannelsAndNonFiniteSamples) {
    const std::string dir = TempDir();
    struct Case {
        const char* name;
        Bytes file;
        std::map<std::string, std::string> expected; // a number, "null", or "set" for any
    } cases[] = {
        {"silence",
         PcmWave(2, 48000, 16, 0),
         {{"schema", "sondrel-loudness/1"},
          {"exitCode", "0"},
          {"loudnessValue", "null"},
          {"maxTruePeakLevel", "null"}}},
        {"one sample",
         PcmWave(1, 48000, 16, 1),
         {{"exitCode", "0"},
          {"loudnessValue", "null"},
          {"maxMomentaryLoudness", "null"},
          {"channels.0.channel", "1"}}},
        {"300 ms",
         FloatSine(14400),
         {{"loudnessValue", "null"}, {"maxMomentaryLoudness", "null"}, {"samplePeak", "-20.00"}}},
        {"2 s",
         FloatSine(96000),
         {{"loudnessValue", "-20.00"},
          {"maxShortTermLoudness", "null"},
          {"loudnessRange", "null"}}},
        {"NaN and infinities",
         FloatSine(96000, {{1001, NAN}, {5000, INFINITY}, {7000, -INFINITY}}),
         {{"exitCode", "0"},
          {"nonFiniteSamples", "3"},
          {"loudnessValue", "-20.00"},
          {"samplePeak", "-20.00"}}},
        // Below 8 kHz the weighting is not defined: peaks, but no loudness.
        {"4 kHz",
         PcmWave(1, 4000, 16, 8000),
         {{"exitCode", "0"}, {"loudnessValue", "null"}, {"samplePeak", "set"}}},
        {"64 channels",
         PcmWave(64, 48000, 16, 24000),
         {{"exitCode", "0"}, {"channels.63.channel", "64"}, {"loudnessValue", "set"}}},
    };
    for (Case& c : cases) {
        // The silent file: a take of zeros, not of no frames.
        if (std::string(c.name) == "silence")
            c.file = WaveFile({RiffChunk::Data("fmt ", FormatData(1, 2, 48000, 16)),
                               RiffChunk::Data("data", Bytes(48000 * 4, 0))});
        const std::string path = dir + "/loudness-" + c.name + ".wav";
        WriteFile(path, c.file);
        const auto json = Json(path);
        for (const auto& [key, value] : c.expected) {
            ASSERT_TRUE(json.count(key)) << c.name << ": no " << key;
            if (value == "set")
                EXPECT_TRUE(std::isfinite(Number(json, key))) << c.name << ": " << key;
            else if (value == "null" || value.find('/') != std::string::npos)
                EXPECT_EQ(json.at(key), value) << c.name << ": " << key;
            else // a figure of two decimals, read back by Python
                EXPECT_NEAR(Number(json, key), strtod(value.c_str(), nullptr), 0.015)
                    << c.name << ": " << key;
        }
    }
    std::string err;
    RunWithOutput(Cli() + " loudness '" + dir + "/loudness-NaN and infinities.wav' 2>&1 >/dev/null",
                  &err);
    EXPECT_NE(err.find("3 samples are NaN or infinite: measured as silence"), std::string::npos)
        << err;
    int status = 0;
    Json(dir + "/loudness-NaN and infinities.wav", "--strict", &status);
    EXPECT_EQ(status, 5);
}

// The bytes of the first chunk `id` of a RIFF file, or none.
Bytes ChunkOf(const Bytes& file, const char* id) {
    for (size_t at = 12; at + 8 <= file.size();) {
        const uint32_t size = LittleEndian(&file[at + 4], 4);
        if (memcmp(&file[at], id, 4) == 0 && at + 8 + size <= file.size())
            return Bytes(file.begin() + std::ptrdiff_t(at + 8),
                         file.begin() + std::ptrdiff_t(at + 8 + size));
        at += 8 + size + (size & 1);
    }
    return {};
}

TEST(CliLoudness, WriteBextKeepsTheChunkAndTheAudio) {
    ASSERT_TRUE(RequireTool("ffmpeg") && RequireTool("sox"));
    const std::string dir = TempDir();
    const std::string withBext = dir + "/bext-v1.wav", without = dir + "/bext-none.wav";
    ASSERT_EQ(testing_support::Run(
                  "ffmpeg -v error -y -f lavfi -i 'sine=f=1000:r=48000:d=10' -af volume=-17dB "
                  "-ac 2 -c:a pcm_s24le -write_bext 1 -metadata description='take one' '" +
                  withBext + "'"),
              0);
    ASSERT_EQ(testing_support::Run("sox -D -n -r 48000 -b 16 -c 2 '" + without +
                                   "' synth 10 sine 1000 gain -23"),
              0);
    for (const std::string& path : {withBext, without}) {
        const Bytes before = ReadFile(path);
        const auto measured = Json(path);
        int status = -1;
        Json(path, "--write-bext", &status);
        ASSERT_EQ(status, 0) << path;
        const Bytes after = ReadFile(path);
        EXPECT_EQ(ChunkOf(after, "data"), ChunkOf(before, "data")) << path;
        const Bytes old = ChunkOf(before, "bext"), now = ChunkOf(after, "bext");
        ASSERT_EQ(now.size(), old.empty() ? 602u : old.size()) << path;
        EXPECT_EQ(At16(now, 346), 2u);
        // Every byte but the version and the five values stays.
        for (size_t i = 0; i < old.size(); ++i) {
            if (!(i >= 346 && i < 348) && !(i >= 412 && i < 422)) {
                ASSERT_EQ(now[i], old[i]) << path << " byte " << i;
            }
        }
        // What info reads back is what was measured, in hundredths.
        std::string info;
        ASSERT_EQ(RunWithOutput(Cli() + " info --json '" + path + "'", &info), 0);
        for (const char* key : {"loudnessValue", "loudnessRange", "maxTruePeakLevel",
                                "maxMomentaryLoudness", "maxShortTermLoudness"}) {
            const std::string want = "\"" + std::string(key) + "\": " + measured.at(key);
            EXPECT_NE(info.find(want), std::string::npos) << path << ": " << want;
        }
    }
    EXPECT_NE(ChunkOf(ReadFile(withBext), "bext").size(), 0u);
    std::string text(reinterpret_cast<const char*>(ChunkOf(ReadFile(withBext), "bext").data()), 8);
    EXPECT_EQ(text, "take one");
}

TEST(CliLoudness, WriteBextRefusalsLeaveTheFileAsItWas) {
    const std::string dir = TempDir();
    // Silence writes "not measured" (0x7FFF) into all five.
    const std::string silent = dir + "/silent.wav";
    WriteFile(silent, WaveFile({RiffChunk::Data("fmt ", FormatData(1, 1, 48000, 16)),
                                RiffChunk::Data("data", Bytes(48000 * 2, 0))}));
    int status = -1;
    Json(silent, "--write-bext", &status);
    ASSERT_EQ(status, 0);
    const Bytes bext = ChunkOf(ReadFile(silent), "bext");
    ASSERT_EQ(bext.size(), 602u);
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(At16(bext, 412 + 2 * i), 0x7FFFu) << i;

    // A chunk that runs past the end of the file: the importer will not append after it.
    Bytes damaged = PcmWave(1, 48000, 16, 48000);
    AppendFourCC(damaged, "junk");
    AppendLE32(damaged, 1000);
    damaged.insert(damaged.end(), {1, 2, 3});
    const uint32_t riff = uint32_t(damaged.size() - 8); // the chunk is inside the form
    memcpy(&damaged[4], &riff, 4);
    const std::string path = dir + "/damaged.wav";
    WriteFile(path, damaged);
    std::string err;
    EXPECT_EQ(RunWithOutput(Cli() + " loudness --write-bext '" + path + "' 2>&1 >/dev/null", &err),
              6);
    EXPECT_NE(err.find("cannot write the loudness into its bext chunk: the file's chunks are "
                       "damaged"),
              std::string::npos)
        << err;
    EXPECT_EQ(ReadFile(path), damaged);
    // A part of the take is not written as the whole take's loudness.
    EXPECT_EQ(testing_support::Run(Cli() + " loudness --write-bext --start 1s '" + silent +
                                   "' 2>/dev/null"),
              2);
}

// Many files at once: one object a line in the order given, a failed file's object among them
// (its figures null, no channels), and the highest status.
TEST(CliLoudness, ManyFilesInTheirOrder) {
    const std::string dir = TempDir() + "/many";
    ASSERT_EQ(testing_support::Run("mkdir -p '" + dir + "'"), 0);
    WriteFile(dir + "/a.wav", FloatSine(48000));
    WriteFile(dir + "/b.wav", Bytes{'n', 'o', 't', ' ', 'w', 'a', 'v', 'e'});
    Bytes subframe = WaveFile({RiffChunk::Data("fmt ", FormatData(1, 2, 48000, 16)),
                               RiffChunk::Data("data", Bytes{1, 2, 3})});
    WriteFile(dir + "/c.wav", subframe);
    std::string out, err;
    const int status = RunWithOutput(Cli() + " loudness --json -j 3 '" + dir + "/a.wav' '" + dir +
                                         "/c.wav' '" + dir + "/a.wav' 2>'" + dir + "/err'",
                                     &out);
    EXPECT_EQ(status, 5) << out;
    std::istringstream lines(out);
    std::vector<std::string> objects;
    for (std::string line; std::getline(lines, line);)
        objects.push_back(line);
    ASSERT_EQ(objects.size(), 3u) << out;
    EXPECT_NE(objects[0].find("a.wav\", \"exitCode\": 0"), std::string::npos) << objects[0];
    EXPECT_NE(objects[1].find("c.wav\", \"exitCode\": 5, \"frameCount\": null"), std::string::npos)
        << objects[1];
    EXPECT_NE(objects[1].find("\"loudnessValue\": null"), std::string::npos) << objects[1];
    EXPECT_NE(objects[1].find("\"channels\": []"), std::string::npos) << objects[1];
    EXPECT_EQ(objects[2].substr(objects[2].find("\"exitCode\"")),
              objects[0].substr(objects[0].find("\"exitCode\"")));
    RunWithOutput("cat '" + dir + "/err'", &err);
    EXPECT_NE(err.find("less than one 4-byte frame"), std::string::npos) << err;
    EXPECT_NE(err.find("3 files, 1 failed"), std::string::npos) << err;
}

#if !defined(_WIN32)
// A signal stops the pass: nothing of a part measured reaches the bext chunk.
TEST(CliLoudness, AnInterruptedWriteBextWritesNothing) {
    const std::string path = TempDir() + "/long.wav";
    // Three hours of 8-channel float silence in RF64, held sparse: long enough to be stopped
    // on any machine.
    const uint64_t frames = 48000ull * 3600 * 3, bytes = frames * 8 * 4;
    const Bytes head = Rf64File(
        {RiffChunk::Data("fmt ", FormatData(3, 8, 48000, 32)), RiffChunk::Data("data", {})}, "RF64",
        int64_t(bytes), frames);
    WriteFile(path, head);
    ASSERT_EQ(truncate(path.c_str(), off_t(head.size() + bytes)), 0);
    const int status =
        testing_support::Run("sh -c \"" + Cli() + " loudness --write-bext '" + path +
                             "' >/dev/null 2>&1 & p=\\$!; sleep 0.5; kill -TERM \\$p; wait \\$p\"");
    EXPECT_EQ(status, 143);
    // The header as it was, and nothing after the audio.
    Bytes start(head.size());
    FILE* f = fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(fread(start.data(), 1, start.size(), f), start.size());
    fclose(f);
    EXPECT_EQ(start, head);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(uint64_t(st.st_size), head.size() + bytes);
}
#endif

} // namespace
