// sondrel decode FILE -o OUT: everything the host receives for a run of frames, written as a
// 32-bit float WAVE file (or, with --raw, bare interleaved little-endian float32).
#include "commands.h"
#include "float_wave.h"
#include "split.h"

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
// that the buffers (one per channel and one interleaved) stay within a few MiB.
constexpr uint32_t kDefaultRequestFrames = 65536;
constexpr uint64_t kRequestBufferBytes = 4u << 20;

// The output header's rate in whole hertz: the nearest that its 32 bits hold. A file may
// declare 2^32 - 1 Hz, which rounds past them.
uint32_t WholeHertz(double rate) {
    if (!(rate > 0))
        return 0;
    if (rate >= 4294967295.0)
        return UINT32_MAX;
    return static_cast<uint32_t>(rate + 0.5);
}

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

bool WriteAt(FILE* f, int64_t offset, const std::vector<unsigned char>& bytes) {
#if defined(_WIN32)
    if (_fseeki64(f, offset, SEEK_SET) != 0)
        return false;
#else
    if (fseeko(f, offset, SEEK_SET) != 0)
        return false;
#endif
    return fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
}

} // namespace

int DecodeCommand(hostsdk::Plugin& plugin, const Arguments& args) {
    const Command& command = CommandNamed("decode");
    const char* name = command.name;
    Parsed p;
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
                                 {"--split", false}},
                                1, 1, &p);
    if (status >= 0)
        return status;
    if (!p.Has("-o") || p.Value("-o").empty())
        return UsageError(command, "-o OUT is needed (- for standard output)");
    if (p.Has("--split") && (p.Has("--raw") || p.Value("-o") == "-"))
        return UsageError(command, "--split writes WAVE files into the folder -o names (not "
                                   "--raw, not standard output)");
    if ((status = CheckRangeOptions(command, p)) >= 0)
        return status;
    uint64_t request = 0;
    if (p.Has("--request") &&
        (!ParseUnsigned(p.Value("--request"), kMaxRequestFrames, &request) || request == 0))
        return UsageError(command,
                          "--request takes 1 to " + std::to_string(kMaxRequestFrames) + " frames");
    if (!ApplyCacheBudget(command, p, &status))
        return status;
    const bool raw = p.Has("--raw"), sequential = p.Has("--sequential");
    const std::string outPath = p.Value("-o");

    Input in(plugin);
    status = OpenInput(name, p.positional[0], hostsdk::HostFile::kReadOnly, false, &in);
    if (status != kExitOk)
        return status;
    if (in.channels == 0) {
        Error(name, in.path + ": cannot decode: the file has no channels");
        return kExitNotSupported;
    }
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

    const uint32_t channels = in.channels;
    FloatWaveLayout layout;
    layout.channels = channels;
    layout.sampleRate = WholeHertz(in.rate);
    // The speaker layout goes with the samples where the source names one for these channels.
    layout.extensible = in.scan.extensible && in.scan.channels == channels;
    layout.channelMask = layout.extensible ? in.scan.channelMask : 0;
    layout.rf64 = NeedsRf64(layout, uint64_t(frames));
    std::vector<unsigned char> header;
    if (!raw) {
        header = FloatWaveHeader(layout, uint64_t(frames));
        if (fwrite(header.data(), 1, header.size(), out) != header.size()) {
            Error(name, outPath + ": cannot write: " + SystemError(errno));
            return kExitCannotWrite;
        }
    }

    // A sequential run, and a stream that can only be read in order (compressed audio),
    // begin at the stream's start: frames before --start are read and dropped.
    int64_t skip = sequential || in.sequentialOnly ? start : 0;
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
    // One buffer per presented channel of every record, in output channel order.
    std::vector<float> planes(size_t(n0) * channels);
    std::vector<float> interleaved(size_t(n0) * channels);
    std::vector<std::vector<float*>> pointers;
    {
        uint32_t first = 0;
        for (const auto& r : in.file.Records()) {
            std::vector<float*> each;
            for (uint32_t c = 0; c < r.presentedChannels; ++c)
                each.push_back(&planes[size_t(first + c) * n0]);
            pointers.push_back(each);
            first += r.presentedChannels;
        }
    }
    Progress progress(frames, !p.Has("--quiet"));
    CatchInterrupts();

    int32_t result = hostsdk::ResultNoError;
    if (sequential)
        result = in.file.ResetSequential();
    int64_t position = skip > 0 ? 0 : start, done = 0;
    bool writeFailed = false;
    while (result == hostsdk::ResultNoError && done < frames && InterruptSignal() == 0) {
        uint32_t n = n0;
        if (skip > 0 && int64_t(n) > skip)
            n = uint32_t(skip);
        else if (skip == 0 && int64_t(n) > frames - done)
            n = uint32_t(frames - done);
        const auto& records = in.file.Records();
        for (size_t i = 0; i < records.size() && result == hostsdk::ResultNoError; ++i)
            result = sequential ? in.file.ImportSequential(records[i], n, pointers[i].data())
                                : in.file.Import(records[i], position, n, pointers[i].data());
        if (result != hostsdk::ResultNoError)
            break;
        if (skip > 0) {
            skip -= n;
            position += n;
            continue;
        }
        float* to = interleaved.data();
        if (channels == 2) {
            InterleaveStereo(&planes[0], &planes[n0], n, to);
        } else {
            for (uint32_t c = 0; c < channels; ++c) {
                const float* from = &planes[size_t(c) * n0];
                for (uint32_t k = 0; k < n; ++k)
                    to[size_t(k) * channels + c] = from[k];
            }
        }
        // Little-endian float32 is the machine's own layout on x86. A short write leaves
        // whole frames only: what was written of the last one is cut off below.
        size_t written = fwrite(interleaved.data(), sizeof(float) * channels, n, out);
        done += int64_t(written);
        position += int64_t(written);
        if (written != n) {
            writeFailed = true;
            break;
        }
        progress.Update(done);
    }
    progress.Finish();
    const int errorNumber = errno;
    const int signal = InterruptSignal();

    if (result != hostsdk::ResultNoError) {
        // The output is left as it was: a partial decode is no decode.
        Error(name, in.path + ": cannot decode: the importer failed at frame " +
                        std::to_string(position) + ResultTag(result));
        return kExitDamaged;
    }
    if (writeFailed && signal == 0) {
        Error(name, outPath + ": cannot write: " + SystemError(errorNumber));
        return kExitCannotWrite;
    }
    if (!raw && done != frames && !output.IsStdout() && output.WritePath() != outPath) {
        // A file of our own: its header says what it holds, and it holds whole frames.
        if (fflush(out) != 0 || !WriteAt(out, 0, FloatWaveHeader(layout, uint64_t(done)))) {
            Error(name, outPath + ": cannot write: " + SystemError(errno));
            return kExitCannotWrite;
        }
    }
    status = output.Commit(name);
    if (status != kExitOk)
        return status;
    if (signal != 0) {
        Error(name, "interrupted: " + outPath + " holds the first " + std::to_string(done) +
                        " of " + std::to_string(frames) + " frames");
        return kExitInterrupted + signal;
    }
    return kExitOk;
}

} // namespace cli
