// The ranges --start, --frames and --fps give (decode, trim, peaks, waveform): frame counts,
// times and timecodes, resolved against one file.
#include "commands.h"
#include "facts/wave_facts.h"
#include "ranges/timecode.h"

#include <math.h>
#include <stdlib.h>

#include <algorithm>

namespace cli {

bool ParsePosition(const std::string& text, double rate, int64_t* frames) {
    const bool time = text.find_first_of(":.s") != std::string::npos;
    if (!time) {
        uint64_t v = 0;
        if (!ParseUnsigned(text, uint64_t(INT64_MAX), &v))
            return false;
        *frames = int64_t(v);
        return true;
    }
    // [[h:]m:]s[.fraction][s]
    std::string body = text;
    if (!body.empty() && body.back() == 's')
        body.pop_back();
    double seconds = 0;
    size_t at = 0;
    int fields = 0;
    while (true) {
        size_t colon = body.find(':', at);
        std::string part = body.substr(at, colon == std::string::npos ? colon : colon - at);
        if (part.empty() || part[0] < '0' || part[0] > '9')
            return false;
        char* end = nullptr;
        double v = strtod(part.c_str(), &end);
        if (*end != 0 || !(v >= 0) || (colon != std::string::npos && part.find('.') != part.npos))
            return false;
        seconds = seconds * 60 + v;
        if (++fields > 3)
            return false;
        if (colon == std::string::npos)
            break;
        at = colon + 1;
    }
    double f = floor(seconds * rate + 0.5);
    if (!(f >= 0) || f > 9e18)
        return false;
    *frames = int64_t(f);
    return true;
}

int CheckRangeOptions(const Command& command, const Parsed& p) {
    FrameRate rate;
    if (p.Has("--fps") && !ParseFrameRate(p.Value("--fps"), &rate))
        return UsageError(command, "--fps takes a timecode rate such as 25, 29.97 or 30000/1001");
    for (const char* option : {"--start", "--frames"}) {
        if (!p.Has(option))
            continue;
        // The syntax alone: a timecode's rate and reference come with the input.
        const std::string text = p.Value(option);
        Timecode tc;
        int64_t check = 0;
        if (LooksLikeTimecode(text) ? ParseTimecode(text, &tc) : ParsePosition(text, 1, &check))
            continue;
        std::string why;
        ResolvePosition(text, RangeContext(), false, 0, &check, &why);
        return UsageError(command, std::string(option) + " " + why);
    }
    return -1;
}

int ResolveRange(const Command& command, const Parsed& p, const Input& in, int64_t* start,
                 int64_t* frames) {
    *start = 0;
    *frames = in.frames;
    RangeContext context;
    context.sampleRate = in.rate;
    context.frames = in.frames;
    context.haveReference = in.scan.haveBext;
    context.timeReference = in.scan.bext.timeReference;
    if (p.Has("--fps")) {
        context.haveRate = ParseFrameRate(p.Value("--fps"), &context.rate);
        context.rateSource = "--fps " + p.Value("--fps");
    } else if (LooksLikeTimecode(p.Value("--start")) || LooksLikeTimecode(p.Value("--frames"))) {
        const WaveFacts facts = ReadFacts(in.path, in.scan);
        context.haveRate = facts.haveIxml && ParseFrameRate(facts.ixml.timecodeRate, &context.rate);
        context.rateSource = "the iXML timecode rate";
    }
    std::string why;
    if (p.Has("--start") && !ResolvePosition(p.Value("--start"), context, false, 0, start, &why))
        return UsageError(command, "--start " + p.Value("--start") + " " + why);
    if (*start > in.frames)
        return UsageError(command, "--start " + p.Value("--start") + " lies beyond the end (" +
                                       std::to_string(in.frames) + " frames)");
    if (p.Has("--frames") &&
        !ResolvePosition(p.Value("--frames"), context, true, *start, frames, &why))
        return UsageError(command, "--frames " + p.Value("--frames") + " " + why);
    *frames = std::min(*frames, in.frames - *start);
    return -1;
}

} // namespace cli
