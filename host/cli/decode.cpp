// sondrel decode FILE -o OUT: everything the host receives for a run of frames, written as a
// 32-bit float WAVE file (or, with --raw, bare interleaved little-endian float32).
#include "commands.h"
#include "open_file.h"

#include <hostsdk/records/audio.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#if defined(_WIN32)
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

#include <memory>

namespace cli {
namespace {

// One request's buffers are allocated for the whole run; a larger request is refused
// rather than risking an allocation the size of the file.
constexpr uint32_t kMaxRequestFrames = 1u << 22;
// Files shorter than this many seconds decode too quickly for a progress bar to help.
constexpr double kProgressSeconds = 30.0;
// Access flag bit 0: the stream only continues or starts again from its first frame.
constexpr int32_t kSequentialOnly = 1 << 0;

struct Options {
    std::string input, output;
    bool raw = false, sequential = false;
    int64_t start = 0;
    int64_t frames = -1; // -1: to the end of the stream
    uint32_t request = 4096;
};

bool ParseCount(const std::string& text, int64_t limit, int64_t* out) {
    if (text.empty() || text[0] == '-')
        return false;
    char* end = nullptr;
    unsigned long long v = strtoull(text.c_str(), &end, 10);
    if (*end != 0 || v > static_cast<unsigned long long>(limit))
        return false;
    *out = static_cast<int64_t>(v);
    return true;
}

bool Parse(const Arguments& args, Options* o) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&](int64_t limit, int64_t* out) {
            if (i + 1 >= args.size() || !ParseCount(args[++i], limit, out)) {
                fprintf(stderr, "sondrel decode: %s needs a count\n", a.c_str());
                return false;
            }
            return true;
        };
        int64_t n = 0;
        if (a == "-o" && i + 1 < args.size()) {
            o->output = args[++i];
        } else if (a == "--raw") {
            o->raw = true;
        } else if (a == "--sequential") {
            o->sequential = true;
        } else if (a == "--start") {
            if (!value(INT64_MAX, &o->start))
                return false;
        } else if (a == "--frames") {
            if (!value(INT64_MAX, &o->frames))
                return false;
        } else if (a == "--request") {
            if (!value(kMaxRequestFrames, &n) || n == 0) {
                fprintf(stderr, "sondrel decode: --request takes 1 to %u frames\n",
                        kMaxRequestFrames);
                return false;
            }
            o->request = static_cast<uint32_t>(n);
        } else if (!a.empty() && a[0] == '-') {
            fprintf(stderr, "sondrel decode: unknown option %s\n", a.c_str());
            return false;
        } else if (o->input.empty()) {
            o->input = a;
        } else {
            fprintf(stderr, "sondrel decode: one input file only\n");
            return false;
        }
    }
    if (o->input.empty() || o->output.empty()) {
        fprintf(stderr, "usage: sondrel decode FILE -o OUT [--raw] [--start N] [--frames N] "
                        "[--request N] [--sequential]\n");
        return false;
    }
    return true;
}

void PutLE16(unsigned char* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void PutLE32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

// RIFF header, fmt (IEEE float, 32 bits), fact and the data chunk's header: 58 bytes.
constexpr size_t kFloatWaveHeader = 58;
void FloatWaveHeader(unsigned char* h, uint32_t channels, uint32_t rate, uint64_t frames) {
    const uint64_t dataBytes64 = frames * channels * 4;
    const uint32_t dataBytes = dataBytes64 > 0xFFFFFFFFu - kFloatWaveHeader
                                   ? 0xFFFFFFFFu - kFloatWaveHeader
                                   : uint32_t(dataBytes64);
    memcpy(h, "RIFF", 4);
    PutLE32(h + 4, uint32_t(kFloatWaveHeader - 8) + dataBytes);
    memcpy(h + 8, "WAVEfmt ", 8);
    PutLE32(h + 16, 18);
    PutLE16(h + 20, 3); // IEEE float
    PutLE16(h + 22, channels);
    PutLE32(h + 24, rate);
    PutLE32(h + 28, rate * channels * 4);
    PutLE16(h + 32, channels * 4);
    PutLE16(h + 34, 32);
    PutLE16(h + 36, 0);
    memcpy(h + 38, "fact", 4);
    PutLE32(h + 42, 4);
    PutLE32(h + 46, frames > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(frames));
    memcpy(h + 50, "data", 4);
    PutLE32(h + 54, dataBytes);
}

class Progress {
public:
    Progress(int64_t total, bool enabled) : total_(total), enabled_(enabled && total > 0) {}
    void Update(int64_t done) {
        if (!enabled_)
            return;
        int percent = int(done * 100 / total_);
        if (percent == shown_)
            return;
        shown_ = percent;
        char bar[41];
        int filled = percent * 40 / 100;
        for (int i = 0; i < 40; ++i)
            bar[i] = i < filled ? '#' : '.';
        bar[40] = 0;
        fprintf(stderr, "\r[%s] %3d%%", bar, percent);
        fflush(stderr);
    }
    ~Progress() {
        if (enabled_ && shown_ >= 0)
            fprintf(stderr, "\n");
    }

private:
    int64_t total_;
    bool enabled_;
    int shown_ = -1;
};

} // namespace

int DecodeCommand(hostsdk::Plugin& plugin, const Arguments& args) {
    Options o;
    if (!Parse(args, &o))
        return 2;

    HostFile file(plugin);
    std::string error;
    if (!file.Open(o.input, &error)) {
        fprintf(stderr, "sondrel decode: %s: %s\n", o.input.c_str(), error.c_str());
        return 1;
    }
    const std::vector<HostFile::Stream>& streams = file.Streams();
    uint32_t channels = 0;
    for (const HostFile::Stream& s : streams)
        channels += s.channels;
    if (channels == 0) {
        fprintf(stderr, "sondrel decode: %s has no channels\n", o.input.c_str());
        return 1;
    }
    const int64_t length = streams.front().frames;
    const uint32_t rate = static_cast<uint32_t>(streams.front().sampleRate + 0.5f);
    if (o.start > length) {
        fprintf(stderr, "sondrel decode: --start %lld lies beyond the end (%lld frames)\n",
                static_cast<long long>(o.start), static_cast<long long>(length));
        return 1;
    }
    if (o.frames < 0)
        o.frames = length - o.start;

    FILE* out = o.output == "-" ? stdout : fopen(o.output.c_str(), "wb");
    if (out == nullptr) {
        fprintf(stderr, "sondrel decode: cannot write %s\n", o.output.c_str());
        return 1;
    }
    std::unique_ptr<FILE, int (*)(FILE*)> closer(out == stdout ? nullptr : out, fclose);
    unsigned char header[kFloatWaveHeader];
    if (!o.raw) {
        FloatWaveHeader(header, channels, rate, uint64_t(o.frames));
        fwrite(header, 1, sizeof header, out);
    }

    // One buffer per presented channel of every stream, in output channel order.
    std::vector<std::vector<float>> buffers(channels, std::vector<float>(o.request));
    std::vector<float> interleaved(size_t(o.request) * channels);
    const bool toTerminal = out != stdout || isatty(fileno(stdout));
    Progress progress(o.frames, isatty(fileno(stderr)) && toTerminal &&
                                    double(o.frames) >= kProgressSeconds * rate);

    int32_t result = hostsdk::ResultNoError;
    if (o.sequential)
        result = file.ResetSequential();
    // A sequential run, and a stream that can only be read in order (compressed audio),
    // begin at the stream's start: frames before --start are read and dropped.
    bool inOrderOnly = false;
    for (const HostFile::Stream& s : streams)
        inOrderOnly = inOrderOnly || (s.accessFlags & kSequentialOnly) != 0;
    int64_t skip = o.sequential || inOrderOnly ? o.start : 0;
    int64_t position = skip > 0 ? 0 : o.start, done = 0;
    while (result == hostsdk::ResultNoError && done < o.frames) {
        uint32_t n = o.request;
        if (skip > 0 && int64_t(n) > skip)
            n = uint32_t(skip);
        else if (skip == 0 && int64_t(n) > o.frames - done)
            n = uint32_t(o.frames - done);
        uint32_t first = 0;
        for (const HostFile::Stream& s : streams) {
            std::vector<float*> pointers;
            for (uint32_t c = 0; c < s.channels; ++c)
                pointers.push_back(buffers[first + c].data());
            result = o.sequential ? file.ImportSequential(s, n, pointers.data())
                                  : file.Import(s, position, n, pointers.data());
            if (result != hostsdk::ResultNoError)
                break;
            first += s.channels;
        }
        if (result != hostsdk::ResultNoError)
            break;
        if (skip > 0) {
            skip -= n;
            position += n;
            continue;
        }
        for (uint32_t k = 0; k < n; ++k)
            for (uint32_t c = 0; c < channels; ++c)
                interleaved[size_t(k) * channels + c] = buffers[c][k];
        // Little-endian float32 is the machine's own layout on x86.
        if (fwrite(interleaved.data(), sizeof(float) * channels, n, out) != n) {
            fprintf(stderr, "sondrel decode: cannot write %s\n", o.output.c_str());
            return 1;
        }
        position += n;
        done += n;
        progress.Update(done);
    }
    if (result != hostsdk::ResultNoError) {
        fprintf(stderr, "sondrel decode: ImportAudio answered %s at frame %lld\n",
                DescribeResult(result).c_str(), static_cast<long long>(position));
        // A partial file whose header promises every frame would be mistaken for a whole one.
        if (out != stdout) {
            closer.reset();
            remove(o.output.c_str());
        }
        return 1;
    }
    if (fflush(out) != 0) {
        fprintf(stderr, "sondrel decode: cannot write %s\n", o.output.c_str());
        return 1;
    }
    return 0;
}

} // namespace cli
