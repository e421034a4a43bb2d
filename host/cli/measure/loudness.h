// Programme loudness as a delivery is checked for it: integrated loudness (BS.1770-4, gated),
// loudness range (EBU Tech 3342), the largest momentary (400 ms) and short-term (3 s)
// loudness, and true and sample peaks, measured while the file is decoded, once.
//
// Why our own meter rather than libebur128: the command is also built for Windows, and no
// MinGW build of libebur128 ships with the system; a copy cross-built from a source package
// would tie the Windows build to fetching it. Our meter is the same code on both builds (so
// both print the same figures), runs each channel's filters on a thread of its own behind
// the decode, and keeps its gating in a fine histogram (memory flat in the take's length).
// libebur128 (on Linux) and ffmpeg's ebur128 filter are its oracles in the tests.
#pragma once

#include <math.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

namespace cli {

struct ChannelLoudness {
    uint32_t channel = 0;    // from 1
    std::string name;        // iXML track name, else speaker ("FL", "LFE"), else empty
    double truePeak = NAN;   // dBTP, NaN where no value (silence)
    double samplePeak = NAN; // dBFS
};

struct LoudnessMeasure {
    double integrated = NAN;   // LUFS (BS.1770-4 gated); NaN = no value (silence, too short)
    double range = NAN;        // LU (EBU Tech 3342)
    double maxMomentary = NAN; // LUFS, 400 ms
    double maxShortTerm = NAN; // LUFS, 3 s
    double maxTruePeak = NAN;  // dBTP over all channels
    double samplePeak = NAN;   // dBFS over all channels
    std::vector<ChannelLoudness> channels;
    // Short-term loudness over time for pictures: one value (LUFS, NaN for silence) per
    // `historyStep` seconds from the range's start (at most ~4096 values: the step grows for
    // long takes so the memory stays bounded).
    std::vector<float> shortTermHistory;
    double historyStep = 1.0;
    // Samples that were NaN or an infinity (a float file may hold them): measured as silence,
    // since one would otherwise poison every filter after it. The caller says so.
    uint64_t nonFinite = 0;
};

// Below this rate the weighting's shelf (1.7 kHz) nears the Nyquist frequency and has no
// meaning: such a take gets peaks but no loudness.
constexpr double kLowestLoudnessRate = 8000;

// Channel weights from the speaker mask (BS.1770: L, R, C 1.0; surround 1.41; LFE 0 = left
// out); without a mask, by the channel count in the standard's default order.
std::vector<double> LoudnessWeights(uint32_t channels, uint32_t speakerMask);

class LoudnessMeter {
public:
    LoudnessMeter(uint32_t channels, double rate, std::vector<double> weights);
    ~LoudnessMeter();
    LoudnessMeter(const LoudnessMeter&) = delete;
    LoudnessMeter& operator=(const LoudnessMeter&) = delete;

    // Called from OnePass's sink (measure/pass.h): every channel's plane of n frames. The
    // planes are copied before the call returns; the channels are filtered on worker threads
    // while the caller decodes the next request.
    void Add(const std::vector<const float*>& planes, uint32_t n);
    // Waits for the workers and reads the figures; channel names are the caller's to fill.
    // Call once.
    LoudnessMeasure Finish();

    struct State;

private:
    std::unique_ptr<State> state_;
};

} // namespace cli
