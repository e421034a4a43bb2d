// Timecode as editors cut by it: "hh:mm:ss:ff" at a frame rate (drop-frame written with ';'
// before the frames), turned into sample frames of a file, and back into text for a sample
// position such as a take's time reference. Positions given as "@hh:mm:ss:ff" are times of
// day, counted from the take's start as its bext time reference gives it.
#pragma once

#include <stdint.h>

#include <string>

namespace cli {

// A timecode rate: `num`/`den` frames a second in real time, `nominal` frames counted per
// timecode second (30 for 29.97).
struct FrameRate {
    uint32_t num = 0, den = 1, nominal = 0;
};

// "25", "29.97", "23.976", "30000/1001", "25/1". The decimal NTSC rates are the exact
// x000/1001 ones. False for anything else, or for a rate outside 1 to 1000.
bool ParseFrameRate(const std::string& text, FrameRate* rate);
// "30000/1001" or "25".
std::string FrameRateText(const FrameRate& rate);

struct Timecode {
    uint32_t hours = 0, minutes = 0, seconds = 0, frames = 0;
    bool drop = false;      // ';' before the frames (or anywhere)
    bool timeOfDay = false; // a leading '@'
};

// The syntax alone: "[@]hh:mm:ss:ff" or with ';' separators; minutes and seconds below 60.
bool ParseTimecode(const std::string& text, Timecode* tc);
// Whether `text` is meant as a timecode (four fields, or a leading '@'), so that a bad one is
// reported as a timecode and not as a frame count.
bool LooksLikeTimecode(const std::string& text);

// The timecode's count of frames from 00:00:00:00 at `rate`, or false with `why` (frames
// beyond the rate, a drop-frame number that does not exist, drop-frame at a rate without it).
bool TimecodeFrameCount(const Timecode& tc, const FrameRate& rate, uint64_t* count,
                        std::string* why);
// The frame of sample position `samples` at `rate`, counted from sample 0 (half a sample
// forgiven: a position rounded to the nearest sample stays in its frame); `modulo` nonzero
// answers the count modulo it, for positions whose count passes 64 bits.
uint64_t FrameCountAt(uint64_t samples, uint32_t sampleRate, const FrameRate& rate,
                      uint64_t modulo);
// The timecode text of sample position `samples` at `sampleRate`, at `rate` (';' before the
// frames for drop-frame), hours counted round the clock.
std::string TimecodeText(uint64_t samples, double sampleRate, const FrameRate& rate, bool drop);

// What a range option's position may be measured against.
struct RangeContext {
    double sampleRate = 0;
    int64_t frames = 0;    // the input's length
    bool haveRate = false; // a timecode rate, from --fps or the file's iXML
    FrameRate rate;
    std::string rateSource;     // "--fps" or "the iXML timecode rate"
    bool haveReference = false; // the bext time reference
    uint64_t timeReference = 0;
};

// A position or a length given as frames, a time ("1:02.5", "62.5s"), a timecode or a time of
// day ("@01:00:05:00", from the take's start). A length (`isLength`) given as a time of day
// runs from `start` up to that time. Answers true with the frames, or false with what is
// wrong in words.
bool ResolvePosition(const std::string& text, const RangeContext& context, bool isLength,
                     int64_t start, int64_t* frames, std::string* why);

} // namespace cli
