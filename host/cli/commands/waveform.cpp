// sondrel waveform: every channel's min/max envelope as an SVG, from the importer's own decode
// in one pass, as an editor draws it after import.
#include "commands.h"
#include "facts/wave_facts.h"
#include "measure/levels.h"
#include "measure/pass.h"

#include <errno.h>
#include <math.h>
#include <stdio.h>

#include <algorithm>
#include <cmath>

namespace cli {
namespace {

// Below the channel lanes: the time axis, its ticks and their labels.
constexpr uint64_t kTimeAxisHeight = 24;
constexpr double kGridDecibels[] = {-6, -12, -20};

std::string XmlText(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (static_cast<unsigned char>(c) < 0x20)
            out += ' '; // XML 1.0 holds no control characters
        else
            out += c;
    }
    return out;
}

// The round time between ticks that puts them at least 80 pixels apart.
double TickStep(double seconds, uint64_t width) {
    static const double steps[] = {0.001, 0.002, 0.005, 0.01, 0.02, 0.05,  0.1,   0.2,  0.5,
                                   1,     2,     5,     10,   15,   30,    60,    120,  300,
                                   600,   900,   1800,  3600, 7200, 18000, 36000, 86400};
    if (!(seconds > 0))
        return 0;
    const double most = double(width) / 80;
    for (double s : steps)
        if (seconds / s <= most)
            return s;
    return seconds / most;
}

// "1:05", "0:00.250", "1:00:00": as precise as the step.
std::string TickText(double at, double step) {
    const long long ms = llround(at * 1000);
    char text[48];
    if (ms >= 3600000)
        snprintf(text, sizeof text, "%lld:%02lld:%02lld", ms / 3600000, ms / 60000 % 60,
                 ms / 1000 % 60);
    else if (step >= 1)
        snprintf(text, sizeof text, "%lld:%02lld", ms / 60000, ms / 1000 % 60);
    else
        snprintf(text, sizeof text, "%lld:%02lld.%03lld", ms / 60000, ms / 1000 % 60, ms % 1000);
    return text;
}

} // namespace

int WaveformCommand(hostsdk::Plugin& plugin, const Arguments& args) {
    const Command& command = CommandNamed("waveform");
    const char* name = command.name;
    Parsed p;
    int status = ParseArguments(command, args,
                                {{"-o", true},
                                 {"--width", true},
                                 {"--height", true},
                                 {"--quiet", false},
                                 {"--cache", true},
                                 {"--start", true},
                                 {"--frames", true},
                                 {"--fps", true}},
                                1, 1, &p);
    if (status >= 0)
        return status;
    if (!p.Has("-o") || p.Value("-o").empty())
        return UsageError(command, "-o OUT.svg is needed");
    uint64_t width = 1200, height = 120;
    if ((p.Has("--width") && (!ParseUnsigned(p.Value("--width"), 8192, &width) || width < 16)) ||
        (p.Has("--height") && (!ParseUnsigned(p.Value("--height"), 1024, &height) || height < 16)))
        return UsageError(command, "--width takes 16 to 8192, --height 16 to 1024");
    if ((status = CheckRangeOptions(command, p)) >= 0)
        return status;
    if (!ApplyCacheBudget(command, p, &status))
        return status;
    Input in(plugin);
    status = OpenInput(name, p.positional[0], hostsdk::HostFile::kReadOnly, false, &in);
    if (status != kExitOk)
        return status;
    if ((status = RefuseNoFramesFromAudio(name, in)) >= 0)
        return status;
    int64_t start = 0, frames = 0;
    if ((status = ResolveRange(command, p, in, &start, &frames)) >= 0)
        return status;
    Output output;
    status = output.Prepare(name, p.Value("-o"), in.path);
    if (status != kExitOk)
        return status;

    const uint32_t channels = in.channels;
    const int64_t columnsOf = std::max<int64_t>(frames, 1);
    // Each column holds the lowest and highest sample of its frames; it starts empty (low
    // above high) so that a column of only positive samples does not reach down to zero.
    std::vector<float> low(size_t(width) * channels, HUGE_VALF),
        high(size_t(width) * channels, -HUGE_VALF);
    int64_t position = 0;
    status = OnePass(name, in, p.Has("--quiet"), start, frames,
                     [&](const std::vector<const float*>& planes, uint32_t n) {
                         for (uint32_t k = 0; k < n; ++k) {
                             size_t column = size_t((position + k) * int64_t(width) / columnsOf);
                             for (uint32_t c = 0; c < channels; ++c) {
                                 float v = planes[c][k];
                                 float& lo = low[size_t(c) * width + column];
                                 float& hi = high[size_t(c) * width + column];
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
        for (uint64_t x = 0; x < width; ++x) {
            float& lo = low[c * width + x];
            float& hi = high[c * width + x];
            if (lo <= hi)
                continue;
            lo = x ? low[c * width + x - 1] : 0.f;
            hi = x ? high[c * width + x - 1] : 0.f;
        }
    }
    const WaveFacts facts = ReadFacts(in.path, in.scan);
    const std::vector<std::string> names = ChannelNames(in.scan, facts, channels);

    FILE* out = output.OpenStream(name);
    if (out == nullptr)
        return kExitCannotWrite;
    const uint64_t lanes = height * channels, total = lanes + kTimeAxisHeight;
    fprintf(out,
            "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%llu\" height=\"%llu\" "
            "viewBox=\"0 0 %llu %llu\" font-family=\"sans-serif\" font-size=\"10\">\n"
            "<rect width=\"100%%\" height=\"100%%\" fill=\"#111\"/>\n",
            static_cast<unsigned long long>(width), static_cast<unsigned long long>(total),
            static_cast<unsigned long long>(width), static_cast<unsigned long long>(total));
    for (uint32_t c = 0; c < channels; ++c) {
        const double middle = (c + 0.5) * double(height), half = height / 2.0;
        auto y = [&](float v) {
            // A float file may hold NaN: drawn at the centre line, never as "nan" in the path.
            v = v > 1.f ? 1.f : v < -1.f ? -1.f : v == v ? v : 0.f;
            return middle - v * half;
        };
        // Gridlines at levels an editor reads off, above and below the centre line.
        for (double db : kGridDecibels) {
            const float level = float(pow(10.0, db / 20));
            for (float sign : {1.f, -1.f})
                fprintf(out,
                        "<line x1=\"0\" x2=\"%llu\" y1=\"%.1f\" y2=\"%.1f\" stroke=\"#333\" "
                        "stroke-dasharray=\"2 4\"/>\n",
                        static_cast<unsigned long long>(width), y(sign * level), y(sign * level));
            fprintf(
                out,
                "<text x=\"%llu\" y=\"%.1f\" fill=\"#777\" text-anchor=\"end\">%g dBFS</text>\n",
                static_cast<unsigned long long>(width - 2), y(level) - 2, db);
        }
        fprintf(out, "<path fill=\"#6cf\" stroke=\"#6cf\" stroke-width=\"0.5\" d=\"M0 %.1f", y(0));
        for (uint64_t x = 0; x < width; ++x)
            fprintf(out, " L%llu %.1f", static_cast<unsigned long long>(x), y(high[c * width + x]));
        for (uint64_t x = width; x-- > 0;)
            fprintf(out, " L%llu %.1f", static_cast<unsigned long long>(x), y(low[c * width + x]));
        fprintf(out,
                " Z\"/>\n<line x1=\"0\" x2=\"%llu\" y1=\"%.1f\" y2=\"%.1f\" stroke=\"#444\"/>\n",
                static_cast<unsigned long long>(width), middle, middle);
        if (c > 0)
            fprintf(out, "<line x1=\"0\" x2=\"%llu\" y1=\"%.1f\" y2=\"%.1f\" stroke=\"#666\"/>\n",
                    static_cast<unsigned long long>(width), c * double(height), c * double(height));
        const std::string label =
            std::to_string(c) + (names[c].empty() ? std::string() : " " + names[c]);
        fprintf(out, "<text x=\"3\" y=\"%.1f\" fill=\"#ddd\">%s</text>\n", c * double(height) + 12,
                XmlText(label).c_str());
    }
    // The time axis: ticks at a round step, labelled from the start of the range.
    const double seconds = in.rate > 0 ? double(frames) / in.rate : 0;
    const double step = TickStep(seconds, width);
    fprintf(out, "<line x1=\"0\" x2=\"%llu\" y1=\"%llu.5\" y2=\"%llu.5\" stroke=\"#888\"/>\n",
            static_cast<unsigned long long>(width), static_cast<unsigned long long>(lanes),
            static_cast<unsigned long long>(lanes));
    for (int64_t i = 0; step > 0 && i * step <= seconds + 1e-9 && i < 10000; ++i) {
        const double x = seconds > 0 ? i * step / seconds * double(width) : 0;
        if (x > double(width))
            break;
        fprintf(out,
                "<line x1=\"%.1f\" x2=\"%.1f\" y1=\"%llu\" y2=\"%llu\" stroke=\"#888\"/>\n"
                "<text x=\"%.1f\" y=\"%llu\" fill=\"#aaa\" text-anchor=\"%s\">%s</text>\n",
                x, x, static_cast<unsigned long long>(lanes),
                static_cast<unsigned long long>(lanes + 5), x,
                static_cast<unsigned long long>(lanes + 17),
                i == 0 ? "start" : (x > double(width) - 30 ? "end" : "middle"),
                TickText(i * step, step).c_str());
    }
    fprintf(out, "</svg>\n");
    if (ferror(out)) {
        Error(name, OutputName(p.Value("-o")) + ": cannot write: " + SystemError(errno));
        return kExitCannotWrite;
    }
    return output.Commit(name);
}

} // namespace cli
