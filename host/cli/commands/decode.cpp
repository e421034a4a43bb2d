// sondrel decode FILE -o OUT: everything the host receives for a run of frames, written as a
// 32-bit float WAVE file (or, with --raw, bare interleaved little-endian float32).
#include "commands.h"
#include "io/float_wave.h"
#include "commands/split.h"

#include <emmintrin.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

namespace cli {
namespace {

// One request's buffers are allocated for the whole run; a larger request is refused
// rather than risking an allocation the size of the file.
constexpr uint64_t kMaxRequestFrames = 1u << 22;
// The request when none is given: large enough that the calls cost little, small enough
// that the buffers (one per channel and one interleaved) stay within 1 MiB, in the
// processor's cache: a file of many channels is read once per channel record, and the
// interleave reads every plane back (8 channels in requests of 64 Ki frames ran 1.5 times
// slower per byte than stereo).
constexpr uint32_t kDefaultRequestFrames = 65536;
constexpr uint64_t kRequestBufferBytes = 1u << 20;

// Four frames a step with SSE2: our builds leave the plain loop scalar.
void InterleaveStereo(const float* l, const float* r, uint32_t n, float* to) {
    uint32_t k = 0;
    for (; k + 4 <= n; k += 4, to += 8) {
        const __m128 a = _mm_loadu_ps(l + k), b = _mm_loadu_ps(r + k);
        _mm_storeu_ps(to, _mm_unpacklo_ps(a, b));
        _mm_storeu_ps(to + 4, _mm_unpackhi_ps(a, b));
    }
    for (; k < n; ++k, to += 2) {
        to[0] = l[k];
        to[1] = r[k];
    }
}

// The options of one decode, checked before the input is opened.
struct DecodeOptions {
    std::string outPath;
    uint64_t request = 0;
    bool raw = false, sequential = false, quiet = false;
};

int ParseDecodeOptions(const Command& command, const Arguments& args, Parsed* p, DecodeOptions* o) {
    int status = ParseArguments(command, args,
                                {{"-o", true},
                                 {"--raw", false},
                                 {"--start", true},
                                 {"--frames", true},
                                 {"--request", true},
                                 {"--sequential", false},
                                 {"--quiet", false},
                                 {"--cache", true},
                                 {"--fps", true},
                                 {"--split", false},
                                 {"--pcm", false},
                                 {"--no-clobber", false},
                                 {"--past-stated-end", false}},
                                1, 1, p);
    if (status >= 0)
        return status;
    if (!p->Has("-o") || p->Value("-o").empty())
        return UsageError(command, "-o OUT is needed (- for standard output)");
    SetNoClobber(p->Has("--no-clobber"));
    if (p->Has("--split") && (p->Has("--raw") || p->Value("-o") == "-"))
        return UsageError(command, "--split writes WAVE files into the folder -o names (not "
                                   "--raw, not standard output)");
    if (p->Has("--pcm") && (!p->Has("--split") || p->Has("--sequential")))
        return UsageError(command, "--pcm goes with --split (and copies the samples as they lie: "
                                   "no --sequential)");
    if ((status = CheckRangeOptions(command, *p)) >= 0)
        return status;
    if (p->Has("--request") &&
        (!ParseUnsigned(p->Value("--request"), kMaxRequestFrames, &o->request) || o->request == 0))
        return UsageError(command,
                          "--request takes 1 to " + std::to_string(kMaxRequestFrames) + " frames");
    if (!ApplyCacheBudget(command, *p, &status))
        return status;
    o->raw = p->Has("--raw");
    o->sequential = p->Has("--sequential");
    o->quiet = p->Has("--quiet");
    o->outPath = p->Value("-o");
    return -1;
}

// The layout of the float copy: the input's channels and whole-hertz rate, and its speaker
// layout where it names one for these channels.
FloatWaveLayout OutputLayout(const Input& in, int64_t frames) {
    FloatWaveLayout layout;
    layout.channels = in.channels;
    layout.sampleRate = WholeHertz(in.rate);
    layout.extensible = in.scan.extensible && in.scan.channels == in.channels;
    layout.channelMask = layout.extensible ? in.scan.channelMask : 0;
    layout.rf64 = NeedsRf64(layout, uint64_t(frames));
    return layout;
}

// One request's buffers: one plane per presented channel of every record, in output channel
// order, and the interleaved frames.
struct DecodeBuffers {
    uint32_t n0 = 0;
    std::vector<float> planes, interleaved;
    std::vector<std::vector<float*>> pointers;
};

void AllocateBuffers(const Input& in, uint64_t request, int64_t skip, int64_t frames,
                     DecodeBuffers* b) {
    const uint32_t channels = in.channels;
    uint32_t n0 = kDefaultRequestFrames;
    if (request != 0) {
        n0 = uint32_t(request);
    } else {
        n0 = uint32_t(std::max<uint64_t>(
            256, std::min<uint64_t>(n0, kRequestBufferBytes / (uint64_t(channels) * 8))));
        // No buffer larger than the run: a short file costs a short allocation.
        const int64_t longest = std::max<int64_t>(1, std::max(skip, frames));
        if (int64_t(n0) > longest)
            n0 = uint32_t(longest);
    }
    b->n0 = n0;
    b->planes.resize(size_t(n0) * channels);
    b->interleaved.resize(size_t(n0) * channels);
    uint32_t first = 0;
    for (const auto& r : in.file.Records()) {
        std::vector<float*> each;
        for (uint32_t c = 0; c < r.presentedChannels; ++c)
            each.push_back(&b->planes[size_t(first + c) * n0]);
        b->pointers.push_back(each);
        first += r.presentedChannels;
    }
}

// Four channels of four frames a step, transposed in registers: planes c0 to c0 + 3 into
// their places of frames [0, n); the frames left over one by one.
void InterleaveFour(const float* const* from, uint32_t channels, uint32_t c0, uint32_t n,
                    float* to) {
    uint32_t k = 0;
    for (; k + 4 <= n; k += 4) {
        __m128 a = _mm_loadu_ps(from[0] + k), b = _mm_loadu_ps(from[1] + k),
               c = _mm_loadu_ps(from[2] + k), d = _mm_loadu_ps(from[3] + k);
        _MM_TRANSPOSE4_PS(a, b, c, d);
        float* frame = to + size_t(k) * channels + c0;
        _mm_storeu_ps(frame, a);
        _mm_storeu_ps(frame + channels, b);
        _mm_storeu_ps(frame + 2 * size_t(channels), c);
        _mm_storeu_ps(frame + 3 * size_t(channels), d);
    }
    for (; k < n; ++k)
        for (uint32_t i = 0; i < 4; ++i)
            to[size_t(k) * channels + c0 + i] = from[i][k];
}

void Interleave(const DecodeBuffers& b, uint32_t channels, uint32_t n, float* to) {
    if (channels == 2) {
        InterleaveStereo(&b.planes[0], &b.planes[b.n0], n, to);
        return;
    }
    if (channels == 1) {
        memcpy(to, b.planes.data(), size_t(n) * sizeof(float));
        return;
    }
    uint32_t c = 0;
    for (; c + 4 <= channels; c += 4) {
        const float* four[4] = {&b.planes[size_t(c) * b.n0], &b.planes[size_t(c + 1) * b.n0],
                                &b.planes[size_t(c + 2) * b.n0], &b.planes[size_t(c + 3) * b.n0]};
        InterleaveFour(four, channels, c, n, to);
    }
    for (; c < channels; ++c) {
        const float* from = &b.planes[size_t(c) * b.n0];
        for (uint32_t k = 0; k < n; ++k)
            to[size_t(k) * channels + c] = from[k];
    }
}

// Where the import loop stopped, and why.
struct DecodeRun {
    int32_t result = hostsdk::ResultNoError;
    int64_t position = 0, done = 0;
    bool writeFailed = false;
    int errorNumber = 0;
    int signal = 0;
};

// Imports `frames` frames from `start` and writes them interleaved to `out`, until the end,
// the importer fails, a write fails or a signal arrives.
DecodeRun RunDecode(Input& in, const DecodeOptions& o, int64_t start, int64_t frames, FILE* out) {
    // A sequential run, and a stream that can only be read in order (compressed audio),
    // begin at the stream's start: frames before --start are read and dropped.
    int64_t skip = o.sequential || in.sequentialOnly ? start : 0;
    DecodeBuffers b;
    AllocateBuffers(in, o.request, skip, frames, &b);
    const uint32_t channels = in.channels;
    Progress progress(frames, !o.quiet);
    CatchInterrupts();

    DecodeRun run;
    if (o.sequential)
        run.result = in.file.ResetSequential();
    run.position = skip > 0 ? 0 : start;
    while (run.result == hostsdk::ResultNoError && run.done < frames && InterruptSignal() == 0) {
        uint32_t n = b.n0;
        if (skip > 0 && int64_t(n) > skip)
            n = uint32_t(skip);
        else if (skip == 0 && int64_t(n) > frames - run.done)
            n = uint32_t(frames - run.done);
        const auto& records = in.file.Records();
        for (size_t i = 0; i < records.size() && run.result == hostsdk::ResultNoError; ++i)
            run.result = o.sequential
                             ? in.file.ImportSequential(records[i], n, b.pointers[i].data())
                             : in.file.Import(records[i], run.position, n, b.pointers[i].data());
        if (run.result != hostsdk::ResultNoError)
            break;
        if (skip > 0) {
            skip -= n;
            run.position += n;
            continue;
        }
        Interleave(b, channels, n, b.interleaved.data());
        // Little-endian float32 is the machine's own layout on x86. A short write leaves
        // whole frames only: what was written of the last one is cut off below.
        size_t written = fwrite(b.interleaved.data(), sizeof(float) * channels, n, out);
        run.done += int64_t(written);
        run.position += int64_t(written);
        if (written != n) {
            run.writeFailed = true;
            break;
        }
        progress.Update(run.done);
    }
    progress.Finish();
    run.errorNumber = errno;
    run.signal = InterruptSignal();
    return run;
}

} // namespace

int DecodeCommand(hostsdk::Plugin& plugin, const Arguments& args) {
    const Command& command = CommandNamed("decode");
    const char* name = command.name;
    Parsed p;
    DecodeOptions o;
    int status = ParseDecodeOptions(command, args, &p, &o);
    if (status >= 0)
        return status;
    const std::string& outPath = o.outPath;

    Input in(plugin);
    in.readPastStatedEnd = p.Has("--past-stated-end");
    status = OpenInput(name, p.positional[0], hostsdk::HostFile::kReadOnly, false, &in);
    if (status != kExitOk)
        return status;
    if (in.channels == 0) {
        Error(name, in.path + ": cannot decode: the file has no channels");
        return kExitNotSupported;
    }
    if ((status = RefuseNoFramesFromAudio(name, in)) >= 0)
        return status;
    int64_t start = 0, frames = 0;
    if ((status = ResolveRange(command, p, in, &start, &frames)) >= 0)
        return status;
    if (p.Has("--split"))
        return DecodeSplit(command, p, in, start, frames);

    Output output;
    status = output.Prepare(name, outPath, in.path);
    if (status != kExitOk)
        return status;
    FILE* out = output.OpenStream(name);
    if (out == nullptr)
        return kExitCannotWrite;

    const FloatWaveLayout layout = OutputLayout(in, frames);
    if (!o.raw) {
        std::vector<unsigned char> header = FloatWaveHeader(layout, uint64_t(frames));
        if (fwrite(header.data(), 1, header.size(), out) != header.size()) {
            Error(name, OutputName(outPath) + ": cannot write: " + SystemError(errno));
            return kExitCannotWrite;
        }
    }

    const DecodeRun run = RunDecode(in, o, start, frames, out);
    if (run.result != hostsdk::ResultNoError) {
        // The output is left as it was: a partial decode is no decode.
        Error(name, in.path + ": cannot decode: the importer failed at frame " +
                        std::to_string(run.position) + ResultTag(run.result));
        return kExitDamaged;
    }
    if (run.writeFailed && run.signal == 0) {
        Error(name, OutputName(outPath) + ": cannot write: " + SystemError(run.errorNumber));
        return kExitCannotWrite;
    }
    if (!o.raw && run.done != frames && !output.IsStdout() && output.WritePath() != outPath) {
        // A file of our own: its header says what it holds, and it holds whole frames.
        if (fflush(out) != 0 || !WriteAt(out, 0, FloatWaveHeader(layout, uint64_t(run.done)))) {
            Error(name, OutputName(outPath) + ": cannot write: " + SystemError(errno));
            return kExitCannotWrite;
        }
    }
    status = output.Commit(name);
    if (status != kExitOk)
        return status;
    if (run.signal != 0) {
        Error(name, "interrupted: " + OutputName(outPath) + " holds the first " +
                        std::to_string(run.done) + " of " + std::to_string(frames) + " frames");
        return kExitInterrupted + run.signal;
    }
    return kExitOk;
}

} // namespace cli
