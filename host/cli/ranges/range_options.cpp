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

namespace {

// Where a timecode's rate comes from: --fps, else the file's iXML. Says so when --fps
// overrides a different rate the file carries.
RangeContext RangeContextOf(const Command& command, const Parsed& p, const Input& in,
                            const WaveFacts& facts, bool timecodes) {
    RangeContext context;
    context.sampleRate = in.rate;
    context.frames = in.frames;
    context.haveReference = in.scan.haveBext;
    context.timeReference = in.scan.bext.timeReference;
    FrameRate own;
    const bool haveOwn = facts.haveIxml && ParseFrameRate(facts.ixml.timecodeRate, &own);
    if (p.Has("--fps")) {
        context.haveRate = ParseFrameRate(p.Value("--fps"), &context.rate);
        context.rateSource = "--fps " + p.Value("--fps");
        if (timecodes && haveOwn && (own.num != context.rate.num || own.den != context.rate.den))
            Warning(command.name, "--fps " + p.Value("--fps") +
                                      " overrides the file's iXML timecode rate " +
                                      FrameRateText(own));
    } else if (timecodes) {
        context.haveRate = haveOwn;
        context.rate = own;
        context.rateSource = "the iXML timecode rate";
    }
    return context;
}

// A timecode written with ':' before its frames on a take whose timecode is drop-frame is
// read as non-drop-frame, as written; the user is told, since the take counts otherwise.
void NoteDropFrame(const Command& command, const std::string& text, const WaveFacts& facts,
                   const RangeContext& context) {
    if (!LooksLikeTimecode(text) || text.find(';') != std::string::npos ||
        context.rateSource != "the iXML timecode rate" || facts.ixml.timecodeFlag != "DF")
        return;
    std::string drop = text;
    drop[drop.rfind(':')] = ';';
    Warning(command.name, text +
                              " is read as non-drop-frame timecode, but the take's timecode is "
                              "drop-frame: write " +
                              drop + " for its drop-frame count");
}

// A plain timecode past the end that names a time of day inside the take: the user most
// likely meant the time of day, written with '@'.
std::string TimeOfDayHint(const std::string& text, const RangeContext& context) {
    if (!LooksLikeTimecode(text) || text[0] == '@' || !context.haveReference || !context.haveRate)
        return std::string();
    int64_t at = 0;
    std::string why;
    if (!ResolvePosition("@" + text, context, false, 0, &at, &why) || at >= context.frames)
        return std::string();
    const bool drop = text.find(';') != std::string::npos;
    const uint64_t end = context.timeReference + uint64_t(context.frames);
    return "; as a time of day it lies inside the take: use @" + text + " (the take runs from @" +
           TimecodeText(context.timeReference, context.sampleRate, context.rate, drop) + " to @" +
           TimecodeText(end, context.sampleRate, context.rate, drop) + ")";
}

} // namespace

int ResolveRange(const Command& command, const Parsed& p, const Input& in, int64_t* start,
                 int64_t* frames) {
    *start = 0;
    *frames = in.frames;
    const std::string startText = p.Value("--start"), framesText = p.Value("--frames");
    const bool timecodes = LooksLikeTimecode(startText) || LooksLikeTimecode(framesText);
    const WaveFacts facts = timecodes ? ReadFacts(in.path, in.scan) : WaveFacts();
    const RangeContext context = RangeContextOf(command, p, in, facts, timecodes);
    std::string why;
    if (p.Has("--start")) {
        if (!ResolvePosition(startText, context, false, 0, start, &why))
            return UsageError(command, "--start " + startText + " " + why);
        NoteDropFrame(command, startText, facts, context);
    }
    if (*start > in.frames)
        return UsageError(command, "--start " + startText + " lies beyond the end (" +
                                       std::to_string(in.frames) + " frames)" +
                                       TimeOfDayHint(startText, context));
    if (p.Has("--frames")) {
        if (!ResolvePosition(framesText, context, true, *start, frames, &why))
            return UsageError(command, "--frames " + framesText + " " + why);
        NoteDropFrame(command, framesText, facts, context);
    }
    *frames = std::min(*frames, in.frames - *start);
    return -1;
}

} // namespace cli
