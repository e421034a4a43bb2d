// sondrel peaks and sondrel waveform: what an editor shows after import, from the importer's
// own decode in one pass: the level of every channel, and its min/max envelope as an SVG.
#include "commands.h"

#include <errno.h>
#include <math.h>
#include <stdio.h>

#include <algorithm>
#include <functional>

namespace cli {
namespace {

constexpr uint32_t kPassFrames = 65536;

// Reads every frame of `in` once, start to end, handing each request's channel buffers to
// `take`. Answers kExitOk, or the status after saying why.
int OnePass(const char* command, Input& in, bool quiet,
            const std::function<void(const std::vector<const float*>&, uint32_t)>& take) {
    const uint32_t channels = in.channels;
    // A block has at most kPassFrames frames, and fewer when the buffers of all channels together
    // would pass 4 MiB: 2 channels get the full 65536 frames, 64 channels get 4194304 / 256 =
    // 16384. The floor of 256 frames wins over the memory limit for very high channel counts.
    const uint32_t n0 = uint32_t(std::max<uint64_t>(
        256, std::min<uint64_t>(kPassFrames, (4u << 20) / (uint64_t(channels) * 4))));
    // One allocation, split into a run of n0 samples per channel. The pointers gathered below
    // point into it, so it must not be resized during the pass, and the records' presentedChannels
    // must not add up to more than in.channels.
    std::vector<float> planes(size_t(n0) * channels);
    std::vector<std::vector<float*>> pointers;
    std::vector<const float*> all;
    uint32_t first = 0;
    for (const auto& r : in.file.Records()) {
        std::vector<float*> each;
        for (uint32_t c = 0; c < r.presentedChannels; ++c) {
            // Channels are numbered on through the records: after a record of 2 channels, the next
            // record's first channel starts at planes[2 * n0].
            each.push_back(&planes[size_t(first + c) * n0]);
            all.push_back(each.back());
        }
        pointers.push_back(each);
        first += r.presentedChannels;
    }
    Progress progress(in.frames, !quiet);
    CatchInterrupts();
    int64_t position = 0;
    while (position < in.frames && InterruptSignal() == 0) {
        // The last block is usually shorter than n0, so take must go by the count it is given; the
        // rest of each buffer still holds older samples.
        uint32_t n = uint32_t(std::min<int64_t>(n0, in.frames - position));
        const auto& records = in.file.Records();
        // Every record is read at the same position before take runs, so a block holds the same
        // frames of all channels. pointers[i] belongs to records[i].
        for (size_t i = 0; i < records.size(); ++i) {
            int32_t result = in.file.Import(records[i], position, n, pointers[i].data());
            // A failure ends the pass midway, when take may already have had earlier blocks:
            // callers must drop what they gathered on any status but kExitOk.
            if (result != hostsdk::ResultNoError) {
                progress.Finish();
                Error(command, in.path + ": cannot decode: the importer failed at frame " +
                                   std::to_string(position) + ResultTag(result));
                return kExitDamaged;
            }
        }
        take(all, n);
        position += n;
        progress.Update(position);
    }
    progress.Finish();
    // Asked again because the loop ends the same way for a signal and for the last frame. A signal
    // during the last block also counts as an interruption, though every frame was read.
    if (int signal = InterruptSignal()) {
        Error(command, "interrupted");
        return kExitInterrupted + signal;
    }
    return kExitOk;
}

// Full scale, 1.0, is 0 dB and 0.5 is about -6.02 dB. Zero has no logarithm and answers minus
// infinity, which DecibelText puts into words.
double Decibels(double level) {
    return level > 0 ? 20 * log10(level) : -INFINITY;
}

std::string DecibelText(double db, bool json) {
    // JSON has no infinity, so silence is null there and "-inf" in the table.
    if (std::isinf(db))
        return json ? "null" : "-inf";
    char text[32];
    snprintf(text, sizeof text, "%.2f", db);
    return text;
}

} // namespace

namespace {

// The pass gathers each channel's highest magnitude and sum of squares block by block; the levels
// are worked out once it is complete. With JSON, every way out prints exactly one object, a
// failure's with its exit code and an empty channel list.
int PeaksOne(hostsdk::Plugin& plugin, const Command& command, bool json, bool quiet,
             const std::string& path) {
    Input in(plugin);
    int status = OpenInput(command.name, path, hostsdk::HostFile::kReadOnly, false, &in);
    if (status != kExitOk) {
        if (json)
            Print("{\"file\": %s, \"exitCode\": %d, \"frameCount\": null, \"channels\": []}\n",
                  JsonString(path).c_str(), status);
        return status;
    }
    std::vector<double> peak(in.channels, 0.0), squares(in.channels, 0.0);
    status = OnePass(command.name, in, json || quiet,
                     [&](const std::vector<const float*>& planes, uint32_t n) {
                         for (size_t c = 0; c < planes.size(); ++c) {
                             float high = 0;
                             // Summed in double: in a float, the small squares of quiet samples
                             // would be lost against a large running sum.
                             double sum = 0;
                             for (uint32_t k = 0; k < n; ++k) {
                                 float v = fabsf(planes[c][k]);
                                 high = v > high ? v : high;
                                 sum += double(planes[c][k]) * planes[c][k];
                             }
                             peak[c] = std::max(peak[c], double(high));
                             squares[c] += sum;
                         }
                     });
    if (status != kExitOk) {
        if (json)
            Print("{\"file\": %s, \"exitCode\": %d, \"frameCount\": %lld, \"channels\": []}\n",
                  JsonString(path).c_str(), status, static_cast<long long>(in.frames));
        return status;
    }
    // An empty file divides its zero sums by 1, which gives silence instead of 0 / 0. Otherwise
    // RMS is the root of the mean square: samples 0.5 and -0.5 sum to 0.5, the mean is 0.25, the
    // root 0.5, shown as -6.02.
    const double frames = double(in.frames > 0 ? in.frames : 1);
    if (json) {
        Print("{\"file\": %s, \"exitCode\": 0, \"frameCount\": %lld, \"channels\": [",
              JsonString(in.path).c_str(), static_cast<long long>(in.frames));
        // Nine significant digits are enough to give back the exact float sample behind the peak.
        for (uint32_t c = 0; c < in.channels; ++c)
            Print("%s{\"index\": %u, \"peak\": %.9g, \"peakDbfs\": %s, \"rmsDbfs\": %s}",
                  c ? ", " : "", c, peak[c], DecibelText(Decibels(peak[c]), true).c_str(),
                  DecibelText(Decibels(sqrt(squares[c] / frames)), true).c_str());
        Print("]}\n");
        return kExitOk;
    }
    Print("channel   peak dBFS    RMS dBFS\n");
    for (uint32_t c = 0; c < in.channels; ++c)
        Print("%7u %11s %11s\n", c, DecibelText(Decibels(peak[c]), false).c_str(),
              DecibelText(Decibels(sqrt(squares[c] / frames)), false).c_str());
    return kExitOk;
}

} // namespace

int PeaksCommand(hostsdk::Plugin& plugin, const Arguments& args) {
    const Command& command = CommandNamed("peaks");
    Parsed p;
    int status = ParseArguments(
        command, args,
        {{"--json", false}, {"--quiet", false}, {"--cache", true}, {"-r", false}, {"-j", true}}, 1,
        SIZE_MAX, &p);
    // Zero or more is a final exit status; a negative one means that the command goes on.
    if (status >= 0)
        return status;
    if (!ApplyCacheBudget(command, p, &status))
        return status;
    unsigned jobs = 1;
    if (!ParseJobs(command, p, &jobs, &status))
        return status;
    const bool json = p.Has("--json");
    const FileList list = ExpandInputs(p.positional, p.Has("-r"));
    // Several files at once draw no progress bar: one bar cannot say which file it is.
    const bool quiet = p.Has("--quiet") || list.many;
    // The heading, the result and the blank line all go through Print, so where a thread has a
    // capture they stay together in it.
    return RunEach(command.name, list, jobs, [&](const std::string& path) {
        if (list.many && !json)
            Print("file: %s\n", path.c_str());
        const int one = PeaksOne(plugin, command, json, quiet, path);
        if (list.many && !json)
            Print("\n");
        return one;
    });
}

int WaveformCommand(hostsdk::Plugin& plugin, const Arguments& args) {
    const Command& command = CommandNamed("waveform");
    const char* name = command.name;
    Parsed p;
    int status = ParseArguments(command, args,
                                {{"-o", true},
                                 {"--width", true},
                                 {"--height", true},
                                 {"--quiet", false},
                                 {"--cache", true}},
                                1, 1, &p);
    if (status >= 0)
        return status;
    if (!p.Has("-o") || p.Value("-o").empty())
        return UsageError(command, "-o OUT.svg is needed");
    uint64_t width = 1200, height = 120;
    // ParseUnsigned is given only the upper limit, so the lower one is tested here, after it has
    // filled in the value. Without the option the default stands.
    if ((p.Has("--width") && (!ParseUnsigned(p.Value("--width"), 8192, &width) || width < 16)) ||
        (p.Has("--height") && (!ParseUnsigned(p.Value("--height"), 1024, &height) || height < 16)))
        return UsageError(command, "--width takes 16 to 8192, --height 16 to 1024");
    if (!ApplyCacheBudget(command, p, &status))
        return status;
    Input in(plugin);
    status = OpenInput(name, p.positional[0], hostsdk::HostFile::kReadOnly, false, &in);
    if (status != kExitOk)
        return status;
    // Prepared before the decode, so that a refusal comes before the long pass. The stream is
    // opened only after the pass, which a failed or interrupted one never reaches.
    Output output;
    status = output.Prepare(name, p.Value("-o"), in.path);
    if (status != kExitOk)
        return status;

    const uint32_t channels = in.channels;
    const int64_t frames = std::max<int64_t>(in.frames, 1);
    // Each column holds the lowest and highest sample of its frames; it starts empty (low
    // above high) so that a column of only positive samples does not reach down to zero.
    std::vector<float> low(size_t(width) * channels, HUGE_VALF),
        high(size_t(width) * channels, -HUGE_VALF);
    // OnePass does not say where a block starts, so the frames of earlier blocks are counted here.
    // This relies on blocks coming in order and without gaps.
    int64_t position = 0;
    status = OnePass(name, in, p.Has("--quiet"),
                     [&](const std::vector<const float*>& planes, uint32_t n) {
                         for (uint32_t k = 0; k < n; ++k) {
                             // The frame index stays below frames, so the column stays below
                             // width: with 48000 frames and 1200 columns, frame 47999 gives 1199.
                             // The multiplication comes before the division, which would otherwise
                             // round to 0.
                             size_t column = size_t((position + k) * int64_t(width) / frames);
                             for (uint32_t c = 0; c < channels; ++c) {
                                 float v = planes[c][k];
                                 float& lo = low[size_t(c) * width + column];
                                 float& hi = high[size_t(c) * width + column];
                                 // A NaN sample fails both comparisons and leaves the column's
                                 // range as it was.
                                 lo = v < lo ? v : lo;
                                 hi = v > hi ? v : hi;
                             }
                         }
                         position += n;
                     });
    if (status != kExitOk)
        return status;
    // With fewer frames than columns some columns hold none: they repeat the column before
    // (silence before the first frame), so the envelope has no false spikes to zero.
    for (uint32_t c = 0; c < channels; ++c) {
        // Must run left to right, as a repaired column is the source for the next. Two frames over
        // 6 columns land in 0 and 3: columns 1 and 2 copy 0, columns 4 and 5 copy 3. A file
        // without frames becomes a flat line at zero.
        for (uint64_t x = 0; x < width; ++x) {
            float& lo = low[c * width + x];
            float& hi = high[c * width + x];
            if (lo <= hi)
                continue;
            lo = x ? low[c * width + x - 1] : 0.f;
            hi = x ? high[c * width + x - 1] : 0.f;
        }
    }

    FILE* out = output.OpenStream(name);
    if (out == nullptr)
        return kExitCannotWrite;
    const uint64_t total = height * channels;
    fprintf(out,
            "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%llu\" height=\"%llu\" "
            "viewBox=\"0 0 %llu %llu\">\n<rect width=\"100%%\" height=\"100%%\" fill=\"#111\"/>\n",
            static_cast<unsigned long long>(width), static_cast<unsigned long long>(total),
            static_cast<unsigned long long>(width), static_cast<unsigned long long>(total));
    for (uint32_t c = 0; c < channels; ++c) {
        const double middle = (c + 0.5) * double(height), half = height / 2.0;
        // SVG's y grows downwards, so the sample is subtracted. At height 120 the second lane has
        // its middle at 180 and half 60: a sample of 0.5 is drawn at 150. The clamp keeps samples
        // beyond full scale out of the neighbouring lanes.
        auto y = [&](float v) {
            v = v > 1.f ? 1.f : v < -1.f ? -1.f : v;
            return middle - v * half;
        };
        fprintf(out, "<path fill=\"#6cf\" stroke=\"#6cf\" stroke-width=\"0.5\" d=\"M0 %.1f", y(0));
        // The highs go left to right and the lows come back right to left, so that Z closes one
        // filled outline around the wave.
        for (uint64_t x = 0; x < width; ++x)
            fprintf(out, " L%llu %.1f", static_cast<unsigned long long>(x), y(high[c * width + x]));
        // Tests before it decrements: x is unsigned, so a condition of x >= 0 would never end the
        // loop.
        for (uint64_t x = width; x-- > 0;)
            fprintf(out, " L%llu %.1f", static_cast<unsigned long long>(x), y(low[c * width + x]));
        fprintf(out,
                " Z\"/>\n<line x1=\"0\" x2=\"%llu\" y1=\"%.1f\" y2=\"%.1f\" stroke=\"#444\"/>\n",
                static_cast<unsigned long long>(width), middle, middle);
    }
    fprintf(out, "</svg>\n");
    // The stream remembers an error from any fprintf above, so one test before the commit covers
    // them all.
    if (ferror(out)) {
        Error(name, p.Value("-o") + ": cannot write: " + SystemError(errno));
        return kExitCannotWrite;
    }
    return output.Commit(name);
}

} // namespace cli
