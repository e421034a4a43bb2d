// The loudness meter against libebur128 in one process, on the same planes of float samples:
// integrated loudness, loudness range and true peak over every channel (what `sondrel
// loudness` asks of either), the decode left out. Medians of the runs.
//   build/bin/meter_bench [SECONDS [CHANNELS [RUNS]]]   (defaults 600, 8, 3)
#include "measure/loudness.h"

#include <ebur128.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

constexpr uint32_t kRate = 48000;
constexpr uint32_t kRequest = 65536; // as the one pass hands frames over

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// One second of noise under a slow swell for each channel, given again for every second:
// the meters see the same frames either way.
std::vector<std::vector<float>> OneSecond(uint32_t channels) {
    std::vector<std::vector<float>> planes(channels, std::vector<float>(kRate));
    uint32_t seed = 1;
    for (uint32_t c = 0; c < channels; ++c)
        for (uint32_t i = 0; i < kRate; ++i) {
            seed = seed * 1664525u + 1013904223u;
            planes[c][i] = float(0.2 * (double(int32_t(seed)) / 2147483648.0) *
                                 (0.6 + 0.4 * sin(6.283185307179586 * i / kRate)));
        }
    return planes;
}

double Ours(const std::vector<std::vector<float>>& second, uint32_t seconds, double* lufs) {
    const uint32_t channels = uint32_t(second.size());
    const auto start = std::chrono::steady_clock::now();
    cli::LoudnessMeter meter(channels, kRate, cli::LoudnessWeights(channels, 0));
    std::vector<const float*> planes(channels);
    for (uint64_t at = 0, end = uint64_t(seconds) * kRate; at < end;) {
        const uint32_t offset = uint32_t(at % kRate);
        const uint32_t n = std::min<uint32_t>(kRequest, kRate - offset);
        for (uint32_t c = 0; c < channels; ++c)
            planes[c] = second[c].data() + offset;
        meter.Add(planes, n);
        at += n;
    }
    *lufs = meter.Finish().integrated;
    return Seconds(start);
}

double Theirs(const std::vector<std::vector<float>>& second, uint32_t seconds, double* lufs) {
    const uint32_t channels = uint32_t(second.size());
    // libebur128 takes interleaved frames: the interleaving is part of its cost to a host
    // that receives planes, as ours receives them.
    std::vector<float> frames(size_t(kRequest) * channels);
    const auto start = std::chrono::steady_clock::now();
    ebur128_state* st =
        ebur128_init(channels, kRate, EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK);
    // Our weights (libebur128 leaves the channels past the sixth out by default).
    const std::vector<double> weights = cli::LoudnessWeights(channels, 0);
    for (uint32_t c = 0; c < channels; ++c)
        ebur128_set_channel(st, c,
                            weights[c] == 0  ? EBUR128_UNUSED
                            : weights[c] > 1 ? EBUR128_LEFT_SURROUND
                                             : EBUR128_CENTER);
    for (uint64_t at = 0, end = uint64_t(seconds) * kRate; at < end;) {
        const uint32_t offset = uint32_t(at % kRate);
        const uint32_t n = std::min<uint32_t>(kRequest, kRate - offset);
        for (uint32_t i = 0; i < n; ++i)
            for (uint32_t c = 0; c < channels; ++c)
                frames[size_t(i) * channels + c] = second[c][offset + i];
        ebur128_add_frames_float(st, frames.data(), n);
        at += n;
    }
    ebur128_loudness_global(st, lufs);
    double range = 0, peak = 0;
    ebur128_loudness_range(st, &range);
    for (uint32_t c = 0; c < channels; ++c)
        ebur128_true_peak(st, c, &peak);
    ebur128_destroy(&st);
    return Seconds(start);
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    const uint32_t seconds = argc > 1 ? uint32_t(atoi(argv[1])) : 600;
    const uint32_t channels = argc > 2 ? uint32_t(atoi(argv[2])) : 8;
    const int runs = argc > 3 ? atoi(argv[3]) : 3;
    const auto second = OneSecond(channels);
    std::vector<double> ours, theirs;
    double a = 0, b = 0;
    for (int r = 0; r < runs; ++r) {
        ours.push_back(Ours(second, seconds, &a));
        theirs.push_back(Theirs(second, seconds, &b));
    }
    printf("%u s of %u channels at %u Hz, median of %d: meter %.3f s, libebur128 %.3f s, "
           "ratio %.2fx (integrated %.2f and %.2f LUFS)\n",
           seconds, channels, kRate, runs, Median(ours), Median(theirs),
           Median(theirs) / Median(ours), a, b);
    return 0;
}
