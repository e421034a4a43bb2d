#include "ranges/timecode.h"

#include "commands.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>

namespace cli {
namespace {

// Drop-frame timecode skips this many frame numbers at the start of every minute but each
// tenth, and exists only at the NTSC rates of 30 and 60 counted frames.
uint32_t DroppedPerMinute(const FrameRate& rate) {
    if (rate.den != 1001)
        return 0;
    return rate.nominal == 30 ? 2 : rate.nominal == 60 ? 4 : 0;
}

bool Digits(const std::string& text, uint32_t limit, uint32_t* value) {
    uint64_t v = 0;
    if (!ParseUnsigned(text, limit, &v))
        return false;
    *value = uint32_t(v);
    return true;
}

} // namespace

bool ParseFrameRate(const std::string& text, FrameRate* rate) {
    FrameRate r;
    const size_t slash = text.find('/');
    if (slash != std::string::npos) {
        uint32_t num = 0, den = 0;
        if (!Digits(text.substr(0, slash), 1000000, &num) ||
            !Digits(text.substr(slash + 1), 1000000, &den) || den == 0)
            return false;
        r.num = num;
        r.den = den;
    } else {
        if (text.empty() || text[0] < '0' || text[0] > '9')
            return false;
        char* end = nullptr;
        const double v = strtod(text.c_str(), &end);
        if (*end != 0 || !(v > 0) || v > 1000)
            return false;
        const double whole = floor(v + 0.5);
        if (fabs(v - whole) < 1e-9) {
            r.num = uint32_t(whole);
            r.den = 1;
        } else if (fabs(v - whole * 1000 / 1001) < 0.006) {
            // 23.976, 29.97, 59.94: the rates of x000/1001 frames a second
            r.num = uint32_t(whole) * 1000;
            r.den = 1001;
        } else {
            return false;
        }
    }
    const double fps = double(r.num) / r.den;
    if (!(fps >= 1) || fps > 1000)
        return false;
    r.nominal = uint32_t(floor(fps + 0.5));
    *rate = r;
    return true;
}

std::string FrameRateText(const FrameRate& rate) {
    return rate.den == 1 ? std::to_string(rate.num)
                         : std::to_string(rate.num) + "/" + std::to_string(rate.den);
}

bool LooksLikeTimecode(const std::string& text) {
    if (!text.empty() && text[0] == '@')
        return true;
    int separators = 0;
    for (char c : text)
        separators += c == ':' || c == ';';
    return separators == 3 || text.find(';') != std::string::npos;
}

bool ParseTimecode(const std::string& text, Timecode* tc) {
    Timecode t;
    std::string body = text;
    if (!body.empty() && body[0] == '@') {
        t.timeOfDay = true;
        body.erase(0, 1);
    }
    uint32_t fields[4] = {};
    size_t at = 0;
    for (int i = 0; i < 4; ++i) {
        size_t stop = i < 3 ? body.find_first_of(":;", at) : body.size();
        if (stop == std::string::npos)
            return false;
        if (i < 3 && body[stop] == ';')
            t.drop = true;
        const std::string part = body.substr(at, stop - at);
        if (part.empty() || part.size() > 6 || !Digits(part, 999999, &fields[i]))
            return false;
        at = stop + 1;
    }
    t.hours = fields[0];
    t.minutes = fields[1];
    t.seconds = fields[2];
    t.frames = fields[3];
    if (t.minutes > 59 || t.seconds > 59 || (t.timeOfDay && t.hours > 23))
        return false;
    *tc = t;
    return true;
}

bool TimecodeFrameCount(const Timecode& tc, const FrameRate& rate, uint64_t* count,
                        std::string* why) {
    if (tc.frames >= rate.nominal) {
        *why = "frame " + std::to_string(tc.frames) + " does not exist at " + FrameRateText(rate) +
               " frames a second";
        return false;
    }
    const uint32_t dropped = tc.drop ? DroppedPerMinute(rate) : 0;
    if (tc.drop && dropped == 0) {
        *why = "drop-frame timecode (';') exists only at 30000/1001 and 60000/1001 frames a "
               "second, not at " +
               FrameRateText(rate);
        return false;
    }
    if (dropped != 0 && tc.seconds == 0 && tc.frames < dropped && tc.minutes % 10 != 0) {
        *why = "drop-frame timecode skips frames 0 to " + std::to_string(dropped - 1) +
               " at the start of this minute";
        return false;
    }
    const uint64_t minutes = uint64_t(tc.hours) * 60 + tc.minutes;
    *count = (minutes * 60 + tc.seconds) * rate.nominal + tc.frames -
             uint64_t(dropped) * (minutes - minutes / 10);
    return true;
}

namespace {

// (a * b) mod m without overflow for m below 2^32.
uint64_t MulMod(uint64_t a, uint64_t b, uint64_t m) {
    return (a % m) * (b % m) % m;
}

// The frames counted in one timecode day (24 hours of timecode, not of clock time at 29.97).
uint64_t FramesPerTimecodeDay(const FrameRate& rate, uint32_t dropped) {
    return uint64_t(rate.nominal) * 86400 - uint64_t(dropped) * (24 * 60 - 24 * 6);
}

} // namespace

uint64_t FrameCountAt(uint64_t samples, uint32_t sampleRate, const FrameRate& rate,
                      uint64_t modulo) {
    // frames = floor((samples + 1/2) * num / (den * sampleRate)): a recorder writes the time
    // reference rounded to the nearest sample, so half a sample before a frame's first sample
    // is that frame, never the one before. Integers throughout: a reference may lie anywhere
    // in 64 bits. samples = q * d + r splits the product so that nothing overflows.
    const uint64_t d = uint64_t(rate.den) * sampleRate;
    const uint64_t q = samples / d, r = samples % d;
    const uint64_t part = ((2 * r + 1) * rate.num) / (2 * d);
    if (modulo == 0)
        return q * rate.num + part;
    return (MulMod(q, rate.num, modulo) + part % modulo) % modulo;
}

std::string TimecodeText(uint64_t samples, double sampleRate, const FrameRate& rate, bool drop) {
    const uint32_t hertz = WholeHertz(sampleRate);
    if (hertz == 0 || rate.num == 0)
        return std::string();
    const uint32_t dropped = drop ? DroppedPerMinute(rate) : 0;
    // Hours are counted round the clock, so only the count within one timecode day matters.
    uint64_t count = FrameCountAt(samples, hertz, rate, FramesPerTimecodeDay(rate, dropped));
    if (dropped != 0) {
        const uint64_t perMinute = uint64_t(rate.nominal) * 60 - dropped;
        const uint64_t perTen = uint64_t(rate.nominal) * 600 - uint64_t(dropped) * 9;
        const uint64_t tens = count / perTen, rest = count % perTen;
        count += uint64_t(dropped) * 9 * tens;
        if (rest >= dropped)
            count += uint64_t(dropped) * ((rest - dropped) / perMinute);
    }
    const uint64_t n = rate.nominal;
    char text[48];
    snprintf(text, sizeof text, "%02llu:%02llu:%02llu%c%02llu",
             static_cast<unsigned long long>(count / (n * 3600) % 24),
             static_cast<unsigned long long>(count / (n * 60) % 60),
             static_cast<unsigned long long>(count / n % 60), dropped != 0 ? ';' : ':',
             static_cast<unsigned long long>(count % n));
    return text;
}

bool ResolvePosition(const std::string& text, const RangeContext& context, bool isLength,
                     int64_t start, int64_t* frames, std::string* why) {
    if (!LooksLikeTimecode(text)) {
        if (ParsePosition(text, context.sampleRate, frames))
            return true;
        *why = "takes a frame count, a time such as 1:02.5 or a timecode such as 01:00:05:00";
        return false;
    }
    Timecode tc;
    if (!ParseTimecode(text, &tc)) {
        *why = "takes a timecode as hh:mm:ss:ff (hh:mm:ss;ff for drop-frame), @ before it for "
               "a time of day";
        return false;
    }
    if (!context.haveRate) {
        *why = "is a timecode: give its rate with --fps (the file has no iXML timecode rate)";
        return false;
    }
    uint64_t count = 0;
    std::string wrong;
    if (!TimecodeFrameCount(tc, context.rate, &count, &wrong)) {
        *why = "at " + context.rateSource + ": " + wrong;
        return false;
    }
    const long double samples = floorl(
        (long double)count * context.rate.den * context.sampleRate / context.rate.num + 0.5L);
    if (!(samples >= 0) || samples > 9e18L) {
        *why = "lies too far for the file's sample rate";
        return false;
    }
    int64_t position = int64_t(samples);
    if (tc.timeOfDay) {
        if (!context.haveReference) {
            *why = "is a time of day, but the file has no bext time reference to count it from";
            return false;
        }
        // Unsigned throughout: a time reference may be any 64-bit value.
        const uint64_t reference = context.timeReference;
        const uint64_t day = uint64_t(floorl(86400.0L * context.sampleRate + 0.5L));
        uint64_t at = uint64_t(position);
        // A take that runs past midnight: a time of day before its start is the next day's.
        if (at < reference && reference - at <= day &&
            at + day - reference <= uint64_t(context.frames))
            at += day;
        if (at < reference) {
            *why = "lies before the take's start at " +
                   TimecodeText(context.timeReference, context.sampleRate, context.rate, tc.drop) +
                   " (its bext time reference)";
            return false;
        }
        position = int64_t(at - reference);
        if (isLength) {
            if (position < start) {
                *why = "ends before the range's start";
                return false;
            }
            position -= start;
        }
    }
    *frames = position;
    return true;
}

} // namespace cli
