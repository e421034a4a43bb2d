#include "measure/waveform_svg.h"

#include "commands.h"
#include "io/text.h"

#include <math.h>
#include <stdarg.h>
#include <stdio.h>

#include <algorithm>

namespace cli {

namespace {

constexpr double kLinearGrid[] = {-6, -12, -20};
constexpr double kDecibelGrid[] = {-6, -12, -20, -40};
// The level at the centre line of a lane drawn in decibels.
constexpr double kDecibelFloor = -60;
// A grid label is 10 pixels high: a level closer than this to the one above it is left out.
constexpr double kLabelRoom = 12;

#if defined(_WIN32)
std::string Format(const char* format, ...) __attribute__((format(gnu_printf, 1, 2)));
#else
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
#endif
std::string Format(const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// How far from the centre line, as a fraction of half the lane, a sample's level is drawn.
double Reach(float v, bool decibels) {
    v = v > 1.f ? 1.f : v < -1.f ? -1.f : v == v ? v : 0.f; // NaN at the centre line
    if (!decibels)
        return v;
    const double a = fabs(double(v));
    if (a <= 0)
        return 0;
    const double db = 20 * log10(a);
    const double r = db <= kDecibelFloor ? 0 : (db - kDecibelFloor) / -kDecibelFloor;
    return v < 0 ? -r : r;
}

double LevelReach(double db, bool decibels) {
    return decibels ? (db - kDecibelFloor) / -kDecibelFloor : pow(10.0, db / 20);
}

// A label on a dark backing, readable over the wave it is drawn on.
std::string Label(double x, double y, const std::string& text, const char* anchor,
                  const char* colour) {
    // About 6 pixels a character at 10 pixels: the backing's width from the text's length.
    const double w = 6.0 * double(text.size()) + 4;
    const double left = anchor[0] == 'e' ? x - w + 2 : x - 2;
    return Format("<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"12\" fill=\"#111\" "
                  "fill-opacity=\"0.75\"/>\n",
                  left, y - 10, w) +
           "<text x=\"" + Format("%.1f", x) + "\" y=\"" + Format("%.1f", y) + "\" fill=\"" +
           colour + "\" text-anchor=\"" + anchor + "\">" + XmlText(text) + "</text>\n";
}

// Runs of columns with a clipped sample in a lane: a red tint over the wave (which shows
// through) and solid red bars at the lane's edges, where a clipped wave meets them.
std::string ClipMarks(const std::vector<bool>& clipped, double top, double height) {
    const double bar = std::min(3.0, height / 8);
    std::string out;
    for (size_t x = 0; x < clipped.size();) {
        if (!clipped[x]) {
            ++x;
            continue;
        }
        size_t end = x;
        while (end < clipped.size() && clipped[end])
            ++end;
        const unsigned left = unsigned(x), w = unsigned(end - x);
        out += Format("<rect class=\"clip\" x=\"%u\" y=\"%.1f\" width=\"%u\" height=\"%.1f\" "
                      "fill=\"#f33\" fill-opacity=\"0.25\"/>\n",
                      left, top, w, height);
        for (double y : {top, top + height - bar})
            out += Format("<rect class=\"clip-edge\" x=\"%u\" y=\"%.1f\" width=\"%u\" "
                          "height=\"%.1f\" fill=\"#f33\"/>\n",
                          left, y, w, bar);
        x = end;
    }
    return out;
}

// The envelope of `lows` and `highs` as one closed path: the highs left to right, the lows
// back. `digits` decimals (0 for thumbnails, which must stay small).
std::string EnvelopePath(const std::vector<float>& lows, const std::vector<float>& highs,
                         double middle, double half, bool decibels, int digits,
                         const char* colour) {
    auto y = [&](float v) { return middle - Reach(v, decibels) * half; };
    std::string d = Format("M0 %.*f", digits, y(0));
    for (size_t x = 0; x < highs.size(); ++x)
        d += Format(" L%u %.*f", unsigned(x), digits, y(highs[x]));
    for (size_t x = lows.size(); x-- > 0;)
        d += Format(" L%u %.*f", unsigned(x), digits, y(lows[x]));
    return std::string("<path fill=\"") + colour + "\" stroke=\"" + colour +
           "\" stroke-width=\"0.5\" d=\"" + d + " Z\"/>\n";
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
    if (ms >= 3600000)
        return Format("%lld:%02lld:%02lld", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60);
    if (step >= 1)
        return Format("%lld:%02lld", ms / 60000, ms / 1000 % 60);
    return Format("%lld:%02lld.%03lld", ms / 60000, ms / 1000 % 60, ms % 1000);
}

std::string Tick(double x, uint32_t width, uint32_t top, const std::string& text) {
    return Format("<line x1=\"%.1f\" x2=\"%.1f\" y1=\"%u\" y2=\"%u\" stroke=\"#888\"/>\n"
                  "<text x=\"%.1f\" y=\"%u\" fill=\"#aaa\" text-anchor=\"%s\">",
                  x, x, top, top + 5, x, top + 17,
                  x < 30 ? "start" : (x > double(width) - 30 ? "end" : "middle")) +
           XmlText(text) + "</text>\n";
}

// Timecode ticks fall on whole frames of the take's time of day, a round count of them apart
// (whole timecode seconds from a second up), so that the labels are round timecodes.
std::string TimecodeTicks(const TimeAxis& a, double step, uint32_t width, uint32_t top) {
    const double fps = double(a.rate.num) / a.rate.den;
    const double every =
        step >= 1 ? std::round(step) * a.rate.nominal : std::ceil(step * fps - 1e-9);
    const double origin = double(a.firstSample) * fps / a.sampleRate; // in frames
    std::string out;
    const double first = std::ceil(origin / every - 1e-9) * every;
    for (int64_t i = 0; i < 10000; ++i) {
        const double frame = first + double(i) * every;
        const double x = (frame - origin) / fps / a.seconds * double(width);
        if (x > double(width) + 1e-6)
            break;
        const uint64_t sample = uint64_t(llround(frame / fps * a.sampleRate));
        out += Tick(x, width, top, TimecodeText(sample, a.sampleRate, a.rate, a.drop));
    }
    return out;
}

// Ticks at round steps from the range's start, or at round timecodes of the time of day.
std::string TimeAxisSvg(const TimeAxis& a, uint32_t width, uint32_t top) {
    std::string out = Format("<line x1=\"0\" x2=\"%u\" y1=\"%u.5\" y2=\"%u.5\" stroke=\"#888\"/>\n",
                             width, top, top);
    const double step = TickStep(a.seconds, width);
    if (!(step > 0))
        return out;
    if (a.timecode && a.rate.num != 0 && a.sampleRate > 0)
        return out + TimecodeTicks(a, step, width, top);
    for (int64_t i = 0; i < 10000; ++i) {
        const double x = double(i) * step / a.seconds * double(width);
        if (x > double(width) + 1e-6)
            break;
        out += Tick(x, width, top, TickText(double(i) * step, step));
    }
    return out;
}

} // namespace

Envelope::Envelope(uint32_t channels, uint32_t columns, int64_t frames, float fullScale,
                   bool merged)
    : channels_(merged ? 1 : channels), columns_(columns), taken_(channels),
      frames_(std::max<int64_t>(frames, 1)), fullScale_(fullScale),
      // Each column starts empty (low above high), so that a column of only positive samples
      // does not reach down to zero.
      low_(size_t(columns) * channels_, HUGE_VALF), high_(size_t(columns) * channels_, -HUGE_VALF),
      clipped_(size_t(columns) * channels_, 0) {}

void Envelope::Take(const std::vector<const float*>& planes, uint32_t n) {
    const uint32_t taken = uint32_t(std::min<size_t>(taken_, planes.size()));
    for (uint32_t k = 0; k < n; ++k) {
        const size_t column =
            size_t(std::min<int64_t>((position_ + k) * int64_t(columns_) / frames_, columns_ - 1));
        for (uint32_t c = 0; c < taken; ++c) {
            const float v = planes[c][k];
            const size_t at = size_t(channels_ == 1 ? 0 : c) * columns_ + column;
            low_[at] = v < low_[at] ? v : low_[at];
            high_[at] = v > high_[at] ? v : high_[at];
            clipped_[at] |= (v >= fullScale_ || v <= -1.f) ? 1 : 0;
        }
    }
    position_ += n;
}

void Envelope::Finish() {
    for (uint32_t c = 0; c < channels_; ++c)
        for (uint32_t x = 0; x < columns_; ++x) {
            const size_t at = size_t(c) * columns_ + x;
            if (low_[at] <= high_[at])
                continue;
            low_[at] = x ? low_[at - 1] : 0.f;
            high_[at] = x ? high_[at - 1] : 0.f;
        }
}

std::vector<double> GridLevels(uint32_t laneHeight, bool decibels) {
    const double half = laneHeight / 2.0;
    std::vector<double> kept;
    // The lane's edge (full scale) has no label; the first level's label needs room below it.
    double last = half + 2;
    auto consider = [&](double db) {
        const double from = LevelReach(db, decibels) * half;
        if (last - from >= kLabelRoom && from >= 4) {
            kept.push_back(db);
            last = from;
        }
    };
    if (decibels)
        for (double db : kDecibelGrid)
            consider(db);
    else
        for (double db : kLinearGrid)
            consider(db);
    // The loudest gridline stays whatever the lane: without it the lane has no scale at all.
    if (kept.empty())
        kept.push_back(decibels ? kDecibelGrid[0] : kLinearGrid[0]);
    return kept;
}

std::string WaveformSvg(const Envelope& e, const WaveformStyle& style) {
    const uint32_t width = e.Columns(), height = style.laneHeight;
    const uint64_t lanes = uint64_t(height) * e.Channels(), total = lanes + kTimeAxisHeight;
    std::string out = Format(
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%u\" height=\"%llu\" viewBox=\"0 0 "
        "%u %llu\" font-family=\"sans-serif\" font-size=\"10\">\n<rect width=\"100%%\" "
        "height=\"100%%\" fill=\"#111\"/>\n",
        width, static_cast<unsigned long long>(total), width,
        static_cast<unsigned long long>(total));
    const std::vector<double> grid = GridLevels(height, style.decibels);
    std::vector<float> lows(width), highs(width);
    std::vector<bool> clipped(width);
    for (uint32_t c = 0; c < e.Channels(); ++c) {
        const double top = double(c) * height, middle = top + height / 2.0, half = height / 2.0;
        for (double db : grid)
            for (double sign : {1.0, -1.0}) {
                const double y = middle - sign * LevelReach(db, style.decibels) * half;
                out += Format("<line x1=\"0\" x2=\"%u\" y1=\"%.1f\" y2=\"%.1f\" stroke=\"#333\" "
                              "stroke-dasharray=\"2 4\"/>\n",
                              width, y, y);
            }
        for (uint32_t x = 0; x < width; ++x) {
            lows[x] = e.Low(c, x);
            highs[x] = e.High(c, x);
            clipped[x] = e.Clipped(c, x);
        }
        out += EnvelopePath(lows, highs, middle, half, style.decibels, 1, "#6cf");
        out += ClipMarks(clipped, top, height); // over the wave, which shows through
        out += Format("<line x1=\"0\" x2=\"%u\" y1=\"%.1f\" y2=\"%.1f\" stroke=\"#444\"/>\n", width,
                      middle, middle);
        if (c > 0)
            out += Format("<line x1=\"0\" x2=\"%u\" y1=\"%.1f\" y2=\"%.1f\" stroke=\"#666\"/>\n",
                          width, top, top);
        // Labels last: over the wave, each on its backing.
        for (double db : grid)
            out += Label(width - 2.0, middle - LevelReach(db, style.decibels) * half - 2,
                         Format("%g dBFS", db), "end", "#999");
        const std::string label = c < style.labels.size() ? style.labels[c] : std::to_string(c + 1);
        out += Label(3, top + 12, label, "start", "#ddd");
    }
    out += TimeAxisSvg(style.axis, width, uint32_t(lanes));
    return out + "</svg>\n";
}

std::string ThumbnailSvg(const Envelope& e, uint32_t height) {
    const uint32_t width = e.Columns();
    std::vector<float> lows(width, HUGE_VALF), highs(width, -HUGE_VALF);
    std::vector<bool> clipped(width, false);
    for (uint32_t c = 0; c < e.Channels(); ++c)
        for (uint32_t x = 0; x < width; ++x) {
            lows[x] = std::min(lows[x], e.Low(c, x));
            highs[x] = std::max(highs[x], e.High(c, x));
            clipped[x] = clipped[x] || e.Clipped(c, x);
        }
    if (e.Channels() == 0)
        lows.assign(width, 0.f), highs.assign(width, 0.f);
    std::string out = Format("<svg class=\"wave\" xmlns=\"http://www.w3.org/2000/svg\" "
                             "width=\"%u\" height=\"%u\" viewBox=\"0 0 %u %u\">\n"
                             "<rect width=\"100%%\" height=\"100%%\" fill=\"#111\"/>\n",
                             width, height, width, height);
    // A bar per column from its lowest to its highest sample, in whole pixels: about half the
    // bytes of an outline, which a page of thousands of rows feels. Square caps keep a silent
    // column visible as a dot on the centre line.
    const double half = height / 2.0;
    std::string d;
    for (uint32_t x = 0; x < width; ++x)
        d += Format("M%u.5 %.0fV%.0f", x, half - Reach(highs[x], false) * half,
                    half - Reach(lows[x], false) * half);
    out += "<path stroke=\"#6cf\" stroke-linecap=\"square\" d=\"" + d + "\"/>\n";
    out += ClipMarks(clipped, 0, height);
    return out + "</svg>\n";
}

std::string LoudnessSvg(const std::vector<float>& history, double step, double seconds,
                        double target, uint32_t width, uint32_t height) {
    auto y = [&](double lufs) {
        const double r = std::min(1.0, std::max(0.0, (lufs + 60) / 60));
        return double(height) * (1 - r);
    };
    std::string out = Format("<svg class=\"loudness\" xmlns=\"http://www.w3.org/2000/svg\" "
                             "width=\"%u\" height=\"%u\" viewBox=\"0 0 %u %u\">\n"
                             "<rect width=\"100%%\" height=\"100%%\" fill=\"#111\"/>\n",
                             width, height, width, height);
    // One point per column at most, the loudest value that falls in it; columns without a
    // value are bridged, and silence (NaN) breaks the line.
    std::vector<float> column(width, NAN);
    std::vector<bool> have(width, false), silent(width, false);
    const double span = seconds > 0 ? seconds : double(history.size()) * step;
    for (size_t i = 0; i < history.size() && span > 0 && width > 0; ++i) {
        const float v = history[i];
        const size_t x = std::min<size_t>(width - 1, size_t(double(i) * step / span * width));
        if (v != v) {
            silent[x] = !have[x];
            continue;
        }
        if (!have[x] || v > column[x])
            column[x] = v;
        have[x] = true;
        silent[x] = false;
    }
    std::string points;
    auto flush = [&] {
        if (!points.empty())
            out += "<polyline fill=\"none\" stroke=\"#fc6\" stroke-width=\"1.5\" points=\"" +
                   points + "\"/>\n";
        points.clear();
    };
    for (uint32_t x = 0; x < width; ++x) {
        if (silent[x])
            flush();
        else if (have[x])
            points += Format("%s%u,%.0f", points.empty() ? "" : " ", x, y(column[x]));
    }
    flush();
    if (target == target)
        out += Format("<line class=\"target\" x1=\"0\" x2=\"%u\" y1=\"%.0f\" y2=\"%.0f\" "
                      "stroke=\"#6f6\" stroke-dasharray=\"3 3\"/>\n",
                      width, y(target), y(target));
    return out + "</svg>\n";
}

std::string XmlText(const std::string& text) {
    // Bytes that are not UTF-8 first (a page declared UTF-8 must not hold them), then the
    // escaper every command's XML goes through.
    std::string valid;
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    for (size_t i = 0; i < text.size(); ++i) {
        const size_t n = s[i] < 0x80 ? 1 : Utf8SequenceAt(s + i, text.size() - i);
        if (n == 0) {
            valid += "\xEF\xBF\xBD";
            continue;
        }
        valid.append(text, i, n);
        i += n - 1;
    }
    return XmlEscaped(valid);
}

} // namespace cli
