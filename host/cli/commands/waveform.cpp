// sondrel waveform: every channel's min/max envelope as an SVG, from the importer's own decode
// in one pass, as an editor draws it after import. The drawing is measure/waveform_svg's,
// which the report's thumbnails share.
#include "commands.h"
#include "facts/wave_facts.h"
#include "measure/levels.h"
#include "measure/pass.h"
#include "measure/waveform_svg.h"

#include <errno.h>
#include <stdio.h>

namespace cli {
namespace {

// The defaults stand when an option is absent, since the parser writes a field only for an option
// that was given. `height` is the height of one channel's lane, not of the whole drawing.
struct WaveformOptions {
    uint64_t width = 1200, height = 120;
    bool decibels = false;
    std::string output;
};

// The options alone, before any file is opened: -1 when the command goes on.
int ParseWaveformOptions(const Command& command, const Arguments& args, Parsed* p,
                         WaveformOptions* o) {
    // Exactly one positional argument, the input. A status of 0 or more ends the command, and that
    // includes --help, which answers kExitOk after printing; only -1 goes on.
    int status = ParseArguments(command, args,
                                {{"-o", true},
                                 {"--width", true},
                                 {"--height", true},
                                 {"--scale", true},
                                 {"--quiet", false},
                                 {"--cache", true},
                                 {"--start", true},
                                 {"--frames", true},
                                 {"--fps", true},
                                 {"--no-clobber", false}},
                                1, 1, p);
    if (status >= 0)
        return status;
    SetNoClobber(p->Has("--no-clobber"));
    if (!p->Has("-o") || p->Value("-o").empty())
        return UsageError(command, "-o OUT.svg is needed");
    o->output = p->Value("-o");
    // ParseUnsigned refuses what is above the limit, so only the lower bound is tested apart: 9000
    // for --width fails in the parse, while 10 parses and is then refused as below 16.
    if ((p->Has("--width") &&
         (!ParseUnsigned(p->Value("--width"), 8192, &o->width) || o->width < 16)) ||
        (p->Has("--height") &&
         (!ParseUnsigned(p->Value("--height"), 1024, &o->height) || o->height < 16)))
        return UsageError(command, "--width takes 16 to 8192, --height 16 to 1024");
    const std::string scale = p->Has("--scale") ? p->Value("--scale") : "linear";
    if (scale != "linear" && scale != "db")
        return UsageError(command, "--scale takes linear or db");
    o->decibels = scale == "db";
    if ((status = CheckRangeOptions(command, *p)) >= 0)
        return status;
    if (!ApplyCacheBudget(command, *p, &status))
        return status;
    return -1;
}

// Lanes labelled by number from 1 and the channel's track name or speaker; the time axis in
// timecode of the take's time of day where it has a time reference and a timecode rate.
WaveformStyle StyleFor(const Input& in, const WaveformOptions& o, int64_t start, int64_t frames) {
    const WaveFacts facts = ReadFacts(in.path, in.scan);
    const std::vector<std::string> names = ChannelNames(in.scan, facts, in.channels);
    WaveformStyle style;
    style.laneHeight = uint32_t(o.height);
    style.decibels = o.decibels;
    // A channel without a name is labelled by its number alone, "3"; one with a name becomes "3
    // FL", say.
    for (uint32_t c = 0; c < in.channels; ++c)
        style.labels.push_back(std::to_string(c + 1) + (names[c].empty() ? "" : " " + names[c]));
    TimeAxis& axis = style.axis;
    axis.seconds = in.rate > 0 ? double(frames) / in.rate : 0;
    axis.sampleRate = in.rate;
    // The timecode axis needs all of these: a bext for the time reference, an iXML whose rate
    // parses, and a sample rate. Otherwise `timecode` is left as TimeAxis sets it. The reference
    // counts samples from midnight to the take's first sample, so the range's start is added:
    // 172800000 at 48000 Hz is 01:00:00, and a start of 48000 makes the axis begin one second
    // later.
    if (in.scan.haveBext && facts.haveIxml && in.rate > 0 &&
        ParseFrameRate(facts.ixml.timecodeRate, &axis.rate)) {
        axis.timecode = true;
        axis.firstSample = in.scan.bext.timeReference + uint64_t(start);
        axis.drop = facts.ixml.timecodeFlag == "DF";
    }
    return style;
}

int WriteSvg(const char* name, Output& output, const std::string& path, const std::string& svg) {
    FILE* out = output.OpenStream(name);
    if (out == nullptr)
        return kExitCannotWrite;
    // The stream is buffered, so a full disk may show only when Commit closes it; success here
    // does not yet mean that the bytes are written.
    if (fwrite(svg.data(), 1, svg.size(), out) != svg.size() || ferror(out)) {
        Error(name, OutputName(path) + ": cannot write: " + SystemError(errno));
        return kExitCannotWrite;
    }
    return output.Commit(name);
}

} // namespace

// What can be refused cheaply is refused first: options, then input, then range, then output, and
// only then does the decoding pass run. A bad range thus ends the command before Prepare has made
// a temporary file.
int WaveformCommand(hostsdk::Plugin& plugin, const Arguments& args) {
    const Command& command = CommandNamed("waveform");
    const char* name = command.name;
    Parsed p;
    WaveformOptions o;
    int status = ParseWaveformOptions(command, args, &p, &o);
    if (status >= 0)
        return status;
    Input in(plugin);
    if ((status = OpenInput(name, p.positional[0], hostsdk::HostFile::kReadOnly, false, &in)) !=
        kExitOk)
        return status;
    int64_t start = 0, frames = 0;
    if ((status = RefuseNoFramesFromAudio(name, in)) >= 0 ||
        (status = ResolveRange(command, p, in, &start, &frames)) >= 0)
        return status;
    Output output;
    if ((status = output.Prepare(name, o.output, in.path)) != kExitOk)
        return status;
    // The envelope is laid out for the resolved range, not the whole file, so `frames` must be
    // final here. Finish is called only after a pass that succeeded, and before the drawing reads
    // the envelope.
    Envelope envelope(in.channels, uint32_t(o.width), frames,
                      FullScale(in.file.Records().front().sampleType));
    status = OnePass(
        name, in, p.Has("--quiet"), start, frames,
        [&](const std::vector<const float*>& planes, uint32_t n) { envelope.Take(planes, n); });
    if (status != kExitOk)
        return status;
    envelope.Finish();
    return WriteSvg(name, output, o.output, WaveformSvg(envelope, StyleFor(in, o, start, frames)));
}

} // namespace cli
