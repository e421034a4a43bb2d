#include "measure/loudness.h"

#include <emmintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace cli {
namespace {

// Our own: MinGW's math.h names no M_PI in strict C++.
constexpr double kPi = 3.14159265358979323846;

// -- K-weighting: a high shelf (the head's effect) and a high pass (RLB), designed for any rate
// from their analogue prototypes, so 44.1 kHz and 96 kHz files are weighted as 48 kHz ones.

struct Biquad {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
};

Biquad HighShelf(double rate) {
    const double f0 = 1681.974450955533, gain = 3.999843853973347, q = 0.7071752369554196;
    const double k = tan(kPi * f0 / rate);
    const double vh = pow(10.0, gain / 20.0), vb = pow(vh, 0.4996667741545416);
    const double a0 = 1.0 + k / q + k * k;
    Biquad f;
    f.b0 = (vh + vb * k / q + k * k) / a0;
    f.b1 = 2.0 * (k * k - vh) / a0;
    f.b2 = (vh - vb * k / q + k * k) / a0;
    f.a1 = 2.0 * (k * k - 1.0) / a0;
    f.a2 = (1.0 - k / q + k * k) / a0;
    return f;
}

Biquad HighPass(double rate) {
    const double f0 = 38.13547087602444, q = 0.5003270373238773;
    const double k = tan(kPi * f0 / rate);
    const double a0 = 1.0 + k / q + k * k;
    Biquad f;
    f.b0 = 1.0;
    f.b1 = -2.0;
    f.b2 = 1.0;
    f.a1 = 2.0 * (k * k - 1.0) / a0;
    f.a2 = (1.0 - k / q + k * k) / a0;
    return f;
}

// -- true peak: a polyphase interpolator (a Kaiser-windowed sinc whose zeros fall on the
// samples, so the phase on the samples is the samples themselves and is not computed).

// Taps per phase: every phase within 0.001 dB of flat up to 0.42 of the rate (20 kHz at
// 48 kHz), 0.6 dB down at 0.45 of it. BS.1770's example filter (12 taps a phase) rolls off
// from about 0.35, and on material that reaches the top of the band (noise, cymbals) it
// reads peaks that fall there up to half a decibel low.
constexpr int kPhaseTaps = 32;
constexpr double kKaiserBeta = 8.0;

double BesselI0(double x) {
    double sum = 1, term = 1;
    for (int k = 1; k < 40; ++k) {
        term *= (x / (2 * k)) * (x / (2 * k));
        sum += term;
    }
    return sum;
}

// Taps of phase p of `factor`: the value at p/factor past sample i is the sum over q of
// taps[q] * x[i - kPhaseTaps / 2 + 1 + q]. Each phase is scaled to a gain of one at DC.
std::vector<float> PhaseTaps(int factor, int p) {
    std::vector<double> taps(kPhaseTaps);
    double sum = 0;
    for (int q = 0; q < kPhaseTaps; ++q) {
        const double d = q - kPhaseTaps / 2 + 1 - double(p) / factor; // from the point, in samples
        const double x = kPi * d;
        const double sinc = d == 0 ? 1 : sin(x) / x;
        const double r = d / (kPhaseTaps / 2.0);
        const double window = fabs(r) >= 1 ? 0 : BesselI0(kKaiserBeta * sqrt(1 - r * r));
        taps[q] = sinc * window / BesselI0(kKaiserBeta);
        sum += taps[q];
    }
    std::vector<float> out(kPhaseTaps);
    for (int q = 0; q < kPhaseTaps; ++q)
        out[size_t(q)] = float(taps[q] / sum);
    return out;
}

// The oversampling BS.1770's true peak asks for: four times at 48 kHz, less where the rate
// already holds the inter-sample peaks.
int OversamplingFactor(double rate) {
    return rate < 96000 ? 4 : rate < 192000 ? 2 : 1;
}

// -- the gating: each 400 ms block's (or 3 s window's) loudness in a histogram of 0.01 LU
// bins above the absolute gate, each bin holding its blocks' count and summed power, so that
// the means and percentiles come out within 0.01 LU in a memory that does not grow.

constexpr double kAbsoluteGate = -70.0;
// Louder blocks (a float file far past full scale) share the top bin.
constexpr double kTopLoudness = 70.0;
constexpr double kBinsPerLu = 100.0;
constexpr size_t kBins = size_t((kTopLoudness - kAbsoluteGate) * kBinsPerLu);

double Lufs(double power) {
    return power > 0 ? -0.691 + 10.0 * log10(power) : -INFINITY;
}

class Histogram {
public:
    Histogram() : count_(kBins), power_(kBins) {}
    void Take(double power) {
        const double l = Lufs(power);
        if (!(l > kAbsoluteGate))
            return;
        // Compared as a double first: a conversion of a value past size_t is undefined.
        const double at = (l - kAbsoluteGate) * kBinsPerLu;
        const size_t bin = at >= double(kBins - 1) ? kBins - 1 : size_t(at);
        ++count_[bin];
        power_[bin] += power;
    }
    uint64_t CountFrom(size_t first) const {
        uint64_t n = 0;
        for (size_t b = first; b < kBins; ++b)
            n += count_[b];
        return n;
    }
    // The mean power of the blocks in bins from `first`, 0 where there are none.
    double MeanFrom(size_t first) const {
        double sum = 0;
        uint64_t n = 0;
        for (size_t b = first; b < kBins; ++b) {
            sum += power_[b];
            n += count_[b];
        }
        return n ? sum / double(n) : 0;
    }
    // The first bin whose blocks lie above `lufs`.
    static size_t BinAbove(double lufs) {
        if (!(lufs > kAbsoluteGate))
            return 0;
        return std::min(kBins, size_t(ceil((lufs - kAbsoluteGate) * kBinsPerLu)));
    }
    // The loudness at the sorted position `fraction` of the blocks from bin `first`.
    double Percentile(size_t first, double fraction) const {
        const uint64_t n = CountFrom(first);
        const uint64_t target = uint64_t(floor(double(n - 1) * fraction + 0.5));
        uint64_t seen = 0;
        for (size_t b = first; b < kBins; ++b) {
            seen += count_[b];
            if (seen > target)
                return kAbsoluteGate + (double(b) + 0.5) / kBinsPerLu;
        }
        return NAN;
    }

private:
    std::vector<uint64_t> count_;
    std::vector<double> power_;
};

double Decibel(double level) {
    return level > 0 ? 20.0 * log10(level) : NAN;
}

} // namespace

// -- one channel's filters, run on a worker thread over each batch of its samples

// One interpolator tap in the four lanes of a vector (a struct: a vector of __m128 loses the
// type's alignment attribute in a template argument).
struct Taps {
    __m128 lanes;
};

struct ChannelMeter {
    double weight = 1;
    Biquad shelf, pass;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0, o1 = 0, o2 = 0; // the filters' last inputs, outputs
    double partial = 0;       // squares of the sub-block not yet complete
    std::vector<double> sums; // this batch's complete sub-blocks
    float peak = 0, truePeak = 0;
    uint64_t nonFinite = 0;
    float tail[kPhaseTaps - 1] = {}; // the samples before the batch, for the interpolator

    // `x` has room for kPhaseTaps - 1 samples before it.
    void Run(float* x, uint32_t n, const std::vector<uint32_t>& ends,
             const std::vector<Taps>& phases, size_t phaseCount);
    void Clean(float* x, uint32_t n);
    void Weight(const float* x, uint32_t n, const std::vector<uint32_t>& ends);
    double WeightSpan(const float* x, uint32_t n, double acc);
    template <int kPhases> void Oversample(const float* x, uint32_t n, const Taps* taps);
};

// NaN and infinities become 0 (counted); the sample peak on the way.
void ChannelMeter::Clean(float* x, uint32_t n) {
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    __m128 top = _mm_set1_ps(peak);
    uint32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        __m128 v = _mm_loadu_ps(x + i);
        const __m128 d = _mm_sub_ps(v, v); // NaN where v is NaN or infinite
        if (_mm_movemask_ps(_mm_cmpunord_ps(d, d)) != 0) {
            for (uint32_t k = i; k < i + 4; ++k)
                if (!std::isfinite(x[k]))
                    x[k] = 0, ++nonFinite;
            v = _mm_loadu_ps(x + i);
        }
        top = _mm_max_ps(top, _mm_and_ps(v, magnitude));
    }
    float lanes[4];
    _mm_storeu_ps(lanes, top);
    float m = std::max(std::max(lanes[0], lanes[1]), std::max(lanes[2], lanes[3]));
    for (; i < n; ++i) {
        if (!std::isfinite(x[i]))
            x[i] = 0, ++nonFinite;
        m = std::max(m, std::fabs(x[i]));
    }
    peak = m;
}

// Both filters in direct form I over samples with no sub-block end among them: the term of
// the last output is added last, so that each output waits on one multiply and one add.
double ChannelMeter::WeightSpan(const float* x, uint32_t n, double acc) {
    const Biquad a = shelf, b = pass;
    double px1 = x1, px2 = x2, py1 = y1, py2 = y2, po1 = o1, po2 = o2;
    for (uint32_t i = 0; i < n; ++i) {
        const double in = x[i];
        const double y = (a.b0 * in + a.b1 * px1 + a.b2 * px2 - a.a2 * py2) - a.a1 * py1;
        const double o = (b.b0 * y + b.b1 * py1 + b.b2 * py2 - b.a2 * po2) - b.a1 * po1;
        px2 = px1, px1 = in, py2 = py1, py1 = y, po2 = po1, po1 = o;
        acc += o * o;
    }
    x1 = px1, x2 = px2, y1 = py1, y2 = py2, o1 = po1, o2 = po2;
    return acc;
}

void ChannelMeter::Weight(const float* x, uint32_t n, const std::vector<uint32_t>& ends) {
    sums.clear();
    uint32_t from = 0;
    for (uint32_t end : ends) {
        sums.push_back(WeightSpan(x + from, end - from, partial));
        partial = 0;
        from = end;
    }
    partial = WeightSpan(x + from, n - from, partial);
}

// The interpolated values between the samples, four outputs at a time: output i of phase p
// is the sum over q of taps[p][q] * x[i - kPhaseTaps + 1 + q], added as two chains (even and
// odd q) so that no add waits on the one before it for long.
template <int kPhases> void ChannelMeter::Oversample(const float* x, uint32_t n, const Taps* taps) {
    static_assert(kPhases == 1 || kPhases == 3, "two or four times");
    static_assert(kPhaseTaps % 2 == 0, "two chains");
    const float* h = x - (kPhaseTaps - 1);
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    __m128 top = _mm_setzero_ps();
    uint32_t i = 0;
    // Six accumulators and one sample vector, the taps read from memory: 32-bit x86 has
    // eight vector registers.
    for (; i + 4 <= n; i += 4) {
        __m128 e0 = _mm_setzero_ps(), e1 = e0, e2 = e0, o0 = e0, o1 = e0, o2 = e0;
#pragma GCC unroll 16
        for (int q = 0; q < kPhaseTaps; q += 2) {
            __m128 v = _mm_loadu_ps(h + i + q);
            e0 = _mm_add_ps(e0, _mm_mul_ps(taps[q].lanes, v));
            if (kPhases == 3) {
                e1 = _mm_add_ps(e1, _mm_mul_ps(taps[kPhaseTaps + q].lanes, v));
                e2 = _mm_add_ps(e2, _mm_mul_ps(taps[2 * kPhaseTaps + q].lanes, v));
            }
            v = _mm_loadu_ps(h + i + q + 1);
            o0 = _mm_add_ps(o0, _mm_mul_ps(taps[q + 1].lanes, v));
            if (kPhases == 3) {
                o1 = _mm_add_ps(o1, _mm_mul_ps(taps[kPhaseTaps + q + 1].lanes, v));
                o2 = _mm_add_ps(o2, _mm_mul_ps(taps[2 * kPhaseTaps + q + 1].lanes, v));
            }
        }
        top = _mm_max_ps(top, _mm_and_ps(_mm_add_ps(e0, o0), magnitude));
        if (kPhases == 3) {
            top = _mm_max_ps(top, _mm_and_ps(_mm_add_ps(e1, o1), magnitude));
            top = _mm_max_ps(top, _mm_and_ps(_mm_add_ps(e2, o2), magnitude));
        }
    }
    float lanes[4];
    _mm_storeu_ps(lanes, top);
    float m = std::max(std::max(lanes[0], lanes[1]), std::max(lanes[2], lanes[3]));
    // The last few outputs one at a time, adding in the same order as the lanes do, so that
    // how the frames were batched never changes the figure.
    for (; i < n; ++i)
        for (int p = 0; p < kPhases; ++p) {
            float even = 0, odd = 0;
            for (int q = 0; q < kPhaseTaps; q += 2) {
                even += _mm_cvtss_f32(taps[p * kPhaseTaps + q].lanes) * h[i + q];
                odd += _mm_cvtss_f32(taps[p * kPhaseTaps + q + 1].lanes) * h[i + q + 1];
            }
            m = std::max(m, std::fabs(even + odd));
        }
    truePeak = std::max(truePeak, m);
}

void ChannelMeter::Run(float* x, uint32_t n, const std::vector<uint32_t>& ends,
                       const std::vector<Taps>& phases, size_t phaseCount) {
    Clean(x, n);
    if (weight > 0)
        Weight(x, n, ends);
    std::copy(tail, tail + (kPhaseTaps - 1), x - (kPhaseTaps - 1));
    if (phaseCount == 3)
        Oversample<3>(x, n, phases.data());
    else if (phaseCount == 1)
        Oversample<1>(x, n, phases.data());
    // The last samples, for the next batch (fewer than a tail's: the older ones move up).
    const uint32_t keep = std::min<uint32_t>(n, kPhaseTaps - 1);
    std::copy(tail + keep, tail + (kPhaseTaps - 1), tail);
    std::copy(x + n - keep, x + n, tail + (kPhaseTaps - 1 - keep));
}

// -- the meter: batches of planes copied in, filtered per channel on workers, gated here

struct LoudnessMeter::State {
    uint32_t channels = 0;
    double rate = 0;
    bool loudness = true; // false at rates the weighting has no meaning for
    std::vector<ChannelMeter> meters;
    std::vector<Taps> phases; // the interpolator's taps past the sample, each in four lanes
    size_t phaseCount = 0;

    // Batches: the one being filled, and the one the workers run. A request of at least
    // kDirectFrames is not gathered: the workers copy their channels of it into the running
    // batch themselves, and the caller waits only for the copies.
    static constexpr uint32_t kBatchFrames = 65536, kDirectFrames = 8192;
    // Each channel's plane has room before it for the interpolator's last samples.
    static constexpr size_t kLead = kPhaseTaps, kStride = kLead + kBatchFrames;
    std::vector<float> filling, running;
    uint32_t filled = 0;
    uint32_t runningFrames = 0;
    std::vector<uint32_t> runningEnds; // sub-block ends within the running batch, from 1
    int64_t framesIn = 0;              // frames handed to the workers so far
    int64_t subBlocks = 0;             // sub-blocks ended so far (counted when handed over)
    bool pending = false;              // a batch was handed over and not yet gated
    std::vector<const float*> source;  // the caller's planes, while the workers copy them

    // Workers.
    std::vector<std::thread> workers;
    unsigned workerCount = 0; // set before the first starts: each takes every workerCount-th
    std::mutex lock;
    std::condition_variable wake, done;
    uint64_t generation = 0;
    unsigned busy = 0, copying = 0; // workers still at the batch, still copying the planes
    bool stop = false;

    // Gating, on the caller's thread.
    std::vector<double> recent; // the last 30 sub-blocks' power (a ring)
    int64_t gated = 0;          // sub-blocks gated so far
    Histogram blocks, windows;
    double maxMomentary = 0, maxShortTerm = 0;
    bool anyMomentary = false, anyShortTerm = false;
    std::vector<float> history;
    int64_t historyEvery = 10; // sub-blocks per history value
    double historyStep = 1.0;

    int64_t SubBlockEnd(int64_t k) const { return int64_t(floor(double(k) * rate / 10.0 + 0.5)); }
    void StartWorkers();
    void WorkerLoop(unsigned index);
    void HandOver(const float* const* planes, uint32_t frames);
    void CopyIn(uint32_t c);
    void WaitAndGate();
    void Gate(double power);
    void Remember(double shortTerm);
};

// Worker threads of every meter in the process: files measured at once (-j) share the cores
// rather than each taking them all (a 32-bit process has no room for thousands of stacks).
namespace {
std::atomic<unsigned> liveWorkers{0};
} // namespace

// As many workers as channels, within the cores that other meters leave; none (the channels
// run on the caller's thread) when there are none left or a thread cannot be made.
void LoudnessMeter::State::StartWorkers() {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const unsigned others = liveWorkers.load();
    const unsigned room = cores > others ? cores - others : 0;
    const unsigned wanted = std::min<unsigned>(channels, std::min(room, 16u));
    for (unsigned w = 0; w < wanted; ++w) {
        try {
            workers.emplace_back([this, w] { WorkerLoop(w); });
        } catch (const std::system_error&) {
            break;
        }
    }
    liveWorkers += unsigned(workers.size());
    // The workers read the count only once woken, under the lock.
    std::lock_guard<std::mutex> hold(lock);
    workerCount = unsigned(workers.size());
}

void LoudnessMeter::State::WorkerLoop(unsigned index) {
    uint64_t seen = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> hold(lock);
            wake.wait(hold, [&] { return stop || generation != seen; });
            if (stop)
                return;
            seen = generation;
        }
        if (!source.empty()) {
            for (uint32_t c = index; c < channels; c += workerCount)
                CopyIn(c);
            std::lock_guard<std::mutex> hold(lock);
            if (--copying == 0)
                done.notify_all();
        }
        for (uint32_t c = index; c < channels; c += workerCount)
            meters[c].Run(running.data() + size_t(c) * kStride + kLead, runningFrames, runningEnds,
                          phases, phaseCount);
        std::lock_guard<std::mutex> hold(lock);
        if (--busy == 0)
            done.notify_all();
    }
}

// Channel c of the caller's planes into the running batch (silence for a plane not given).
void LoudnessMeter::State::CopyIn(uint32_t c) {
    float* to = running.data() + size_t(c) * kStride + kLead;
    if (c < source.size())
        std::copy(source[c], source[c] + runningFrames, to);
    else
        std::fill(to, to + runningFrames, 0.0f);
}

// Hands a batch to the workers once the previous one is gated: the caller's `planes` of
// `frames` frames, which the workers copy before this returns, or else the filled batch.
void LoudnessMeter::State::HandOver(const float* const* planes, uint32_t frames) {
    WaitAndGate();
    if (planes != nullptr) {
        source.assign(planes, planes + channels);
        runningFrames = frames;
    } else {
        std::swap(filling, running);
        runningFrames = filled;
        filled = 0;
    }
    runningEnds.clear();
    const int64_t end = framesIn + runningFrames;
    if (loudness)
        for (int64_t next = SubBlockEnd(subBlocks + 1); next <= end;
             next = SubBlockEnd(++subBlocks + 1))
            runningEnds.push_back(uint32_t(next - framesIn));
    framesIn = end;
    pending = true;
    if (workerCount == 0) {
        for (uint32_t c = 0; c < channels; ++c) {
            if (!source.empty())
                CopyIn(c);
            meters[c].Run(running.data() + size_t(c) * kStride + kLead, runningFrames, runningEnds,
                          phases, phaseCount);
        }
        source.clear();
        return;
    }
    std::unique_lock<std::mutex> hold(lock);
    busy = workerCount;
    copying = source.empty() ? 0 : workerCount;
    ++generation;
    wake.notify_all();
    // The caller's planes are its own again once every worker has its copy.
    done.wait(hold, [&] { return copying == 0; });
    source.clear();
}

void LoudnessMeter::State::WaitAndGate() {
    if (!pending)
        return;
    {
        std::unique_lock<std::mutex> hold(lock);
        done.wait(hold, [&] { return busy == 0; });
    }
    pending = false;
    for (size_t j = 0; j < runningEnds.size(); ++j) {
        const int64_t k = gated + 1; // this sub-block's number, from 1
        const double length = double(SubBlockEnd(k) - SubBlockEnd(k - 1));
        double power = 0;
        for (const ChannelMeter& m : meters)
            if (m.weight > 0)
                power += m.weight * m.sums[j];
        Gate(length > 0 ? power / length : 0);
    }
}

// One more sub-block of 100 ms: the 400 ms block and the 3 s window ending with it.
void LoudnessMeter::State::Gate(double power) {
    recent[size_t(gated % 30)] = power;
    ++gated;
    auto mean = [&](int64_t count) {
        double sum = 0;
        for (int64_t i = 0; i < count; ++i)
            sum += recent[size_t((gated - 1 - i) % 30)];
        return sum / double(count);
    };
    if (gated >= 4) {
        const double m = mean(4);
        blocks.Take(m);
        maxMomentary = anyMomentary ? std::max(maxMomentary, m) : m;
        anyMomentary = true;
    }
    if (gated >= 30) {
        const double s = mean(30);
        windows.Take(s);
        maxShortTerm = anyShortTerm ? std::max(maxShortTerm, s) : s;
        anyShortTerm = true;
    }
    if (gated % historyEvery == 0)
        Remember(mean(std::min<int64_t>(gated, 30)));
}

// A value for the picture; past 4096 of them every other one goes and the step doubles.
void LoudnessMeter::State::Remember(double shortTerm) {
    const double l = Lufs(shortTerm);
    history.push_back(std::isfinite(l) ? float(l) : NAN);
    if (history.size() < 4096)
        return;
    for (size_t i = 1; i < history.size(); i += 2)
        history[i / 2] = history[i];
    history.resize(history.size() / 2);
    historyEvery *= 2;
    historyStep *= 2;
}

LoudnessMeter::LoudnessMeter(uint32_t channels, double rate, std::vector<double> weights)
    : state_(new State) {
    State& s = *state_;
    s.channels = channels;
    s.rate = rate;
    s.loudness = rate >= kLowestLoudnessRate;
    s.meters.resize(channels);
    for (uint32_t c = 0; c < channels; ++c) {
        ChannelMeter& m = s.meters[c];
        m.weight = s.loudness && c < weights.size() ? weights[c] : 0;
        m.shelf = HighShelf(rate);
        m.pass = HighPass(rate);
        // Room made here for a batch's sub-block ends (800 frames each at the lowest rate
        // measured): a worker never allocates, so it has no allocation to fail.
        if (m.weight > 0)
            m.sums.reserve(State::kBatchFrames / 800 + 2);
    }
    const int factor = OversamplingFactor(rate);
    for (int p = 1; p < factor; ++p)
        for (float tap : PhaseTaps(factor, p))
            s.phases.push_back({_mm_set1_ps(tap)});
    s.phaseCount = size_t(factor - 1);
    s.filling.resize(size_t(channels) * State::kStride);
    s.running.resize(s.filling.size());
    s.recent.assign(30, 0.0);
    s.StartWorkers();
}

LoudnessMeter::~LoudnessMeter() {
    State& s = *state_;
    {
        std::lock_guard<std::mutex> hold(s.lock);
        s.stop = true;
        s.wake.notify_all();
    }
    for (std::thread& t : s.workers)
        t.join();
    liveWorkers -= unsigned(s.workers.size());
}

void LoudnessMeter::Add(const std::vector<const float*>& planes, uint32_t n) {
    State& s = *state_;
    std::vector<const float*> at(s.channels, nullptr);
    uint32_t done = 0;
    while (done < n) {
        const uint32_t left = n - done;
        if (s.filled == 0 && left >= State::kDirectFrames && planes.size() >= s.channels) {
            const uint32_t take = std::min(left, State::kBatchFrames);
            for (uint32_t c = 0; c < s.channels; ++c)
                at[c] = planes[c] + done;
            s.HandOver(at.data(), take);
            done += take;
            continue;
        }
        const uint32_t take = std::min(left, State::kBatchFrames - s.filled);
        for (uint32_t c = 0; c < s.channels; ++c) {
            float* to = s.filling.data() + size_t(c) * State::kStride + State::kLead + s.filled;
            if (c < planes.size())
                std::copy(planes[c] + done, planes[c] + done + take, to);
            else
                std::fill(to, to + take, 0.0f);
        }
        s.filled += take;
        done += take;
        if (s.filled == State::kBatchFrames)
            s.HandOver(nullptr, 0);
    }
}

LoudnessMeasure LoudnessMeter::Finish() {
    State& s = *state_;
    if (s.filled > 0)
        s.HandOver(nullptr, 0);
    s.WaitAndGate();
    LoudnessMeasure r;
    const double blocksMean = s.blocks.MeanFrom(0);
    if (blocksMean > 0) {
        const size_t first = Histogram::BinAbove(Lufs(blocksMean) - 10.0);
        const double gatedMean = s.blocks.MeanFrom(first);
        r.integrated = gatedMean > 0 ? Lufs(gatedMean) : NAN;
    }
    const double windowsMean = s.windows.MeanFrom(0);
    if (windowsMean > 0) {
        const size_t first = Histogram::BinAbove(Lufs(windowsMean) - 20.0);
        if (s.windows.CountFrom(first) > 0)
            r.range = s.windows.Percentile(first, 0.95) - s.windows.Percentile(first, 0.10);
    }
    if (s.anyMomentary && s.maxMomentary > 0)
        r.maxMomentary = Lufs(s.maxMomentary);
    if (s.anyShortTerm && s.maxShortTerm > 0)
        r.maxShortTerm = Lufs(s.maxShortTerm);
    float peak = 0, truePeak = 0;
    for (uint32_t c = 0; c < s.channels; ++c) {
        const ChannelMeter& m = s.meters[c];
        ChannelLoudness ch;
        ch.channel = c + 1;
        ch.samplePeak = Decibel(m.peak);
        ch.truePeak = Decibel(std::max(m.peak, m.truePeak));
        peak = std::max(peak, m.peak);
        truePeak = std::max(truePeak, std::max(m.peak, m.truePeak));
        r.nonFinite += m.nonFinite;
        r.channels.push_back(ch);
    }
    r.samplePeak = Decibel(peak);
    r.maxTruePeak = Decibel(truePeak);
    r.shortTermHistory = s.history;
    r.historyStep = s.historyStep;
    return r;
}

// BS.1770: L, R and C at 1.0, the surround channels at 1.41 (+1.5 dB), the LFE left out.
// Side and back pairs are the surround channels of 5.1 and 7.1 masks; back centre and the
// height channels count as 1.0.
std::vector<double> LoudnessWeights(uint32_t channels, uint32_t speakerMask) {
    constexpr double kSurround = 1.41;
    std::vector<double> w(channels, 1.0);
    if (speakerMask != 0) {
        uint32_t c = 0;
        for (uint32_t bit = 0; bit < 32 && c < channels; ++bit) {
            const uint32_t b = 1u << bit;
            if (!(speakerMask & b))
                continue;
            if (b == 0x8) // LFE
                w[c] = 0;
            else if (b == 0x10 || b == 0x20 || b == 0x200 || b == 0x400) // BL BR SL SR
                w[c] = kSurround;
            ++c;
        }
        return w;
    }
    // No mask: L R, L R C, L R Ls Rs, L R C Ls Rs, then L R C LFE Ls Rs and the rest at 1.0.
    if (channels == 4) {
        w[2] = w[3] = kSurround;
    } else if (channels == 5) {
        w[3] = w[4] = kSurround;
    } else if (channels >= 6) {
        w[3] = 0;
        w[4] = w[5] = kSurround;
    }
    return w;
}

} // namespace cli
