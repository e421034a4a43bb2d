// The pictures of a take's audio as SVG: the min/max envelope of every channel in lanes (with
// gridlines, clipped columns marked and a time axis), a one-lane thumbnail of all channels
// together, and the short-term loudness over time. `waveform` and the report's thumbnails
// draw with this code.
#pragma once

#include "ranges/timecode.h"

#include <stdint.h>

#include <string>
#include <vector>

namespace cli {

// Each column's lowest and highest sample of every channel over a pass, and whether a sample
// in it reached full scale. Frames are taken in order from the first of the range.
class Envelope {
public:
    // `merged`: every channel folds into one lane (a thumbnail), so that its size does not
    // grow with the channels of the file.
    Envelope(uint32_t channels, uint32_t columns, int64_t frames, float fullScale,
             bool merged = false);
    void Take(const std::vector<const float*>& planes, uint32_t n);
    // Columns that no frame fell in (fewer frames than columns) repeat the column before,
    // silence before the first: the envelope has no false spikes to zero. Call once.
    void Finish();

    uint32_t Channels() const { return channels_; }
    uint32_t Columns() const { return columns_; }
    float Low(uint32_t c, uint32_t x) const { return low_[size_t(c) * columns_ + x]; }
    float High(uint32_t c, uint32_t x) const { return high_[size_t(c) * columns_ + x]; }
    bool Clipped(uint32_t c, uint32_t x) const { return clipped_[size_t(c) * columns_ + x] != 0; }

private:
    uint32_t channels_, columns_; // the lanes kept
    uint32_t taken_;              // the channels folded into them
    int64_t frames_, position_ = 0;
    float fullScale_;
    std::vector<float> low_, high_;
    std::vector<uint8_t> clipped_;
};

// The time axis's labels: from the range's start ("0:00.250"), or as timecode of the take's
// time of day when it has a time reference and a timecode rate.
struct TimeAxis {
    double seconds = 0; // the range's length
    bool timecode = false;
    uint64_t firstSample = 0; // the time of day of the range's first frame, in samples
    double sampleRate = 0;
    FrameRate rate;
    bool drop = false;
};

struct WaveformStyle {
    uint32_t laneHeight = 120;
    bool decibels = false;           // --scale db: the level in dB, -60 dBFS at the centre
    std::vector<std::string> labels; // one per channel: "1 Boom"
    TimeAxis axis;
};

// Below the channel lanes: the time axis, its ticks and their labels.
constexpr uint32_t kTimeAxisHeight = 24;

// The lanes' gridlines at the levels an editor reads off, those that leave room for their
// label on a lane of `laneHeight` (-20 dBFS crowds -12 dBFS on a short linear lane).
std::vector<double> GridLevels(uint32_t laneHeight, bool decibels);

std::string WaveformSvg(const Envelope& envelope, const WaveformStyle& style);
// One lane of `height` pixels: the envelope of all channels together (of every lane of
// `envelope`; one lane when it was merged), clipped columns marked.
std::string ThumbnailSvg(const Envelope& envelope, uint32_t height);
// The short-term loudness (one value per `step` seconds, NaN for silence) as a line over
// `width` x `height` pixels from -60 to 0 LUFS, with the target's line when it is a number.
std::string LoudnessSvg(const std::vector<float>& history, double step, double seconds,
                        double target, uint32_t width, uint32_t height);

// Text for XML and HTML: XmlEscaped's (& < > " ' as entities, control characters as spaces)
// of the text with every byte that is not UTF-8 as U+FFFD, so that a hostile name cannot
// break the page.
std::string XmlText(const std::string& text);

} // namespace cli
