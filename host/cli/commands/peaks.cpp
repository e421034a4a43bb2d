// sondrel peaks: what an editor's meter shows after import, from the importer's own decode in
// one pass: the level of every channel.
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

// One file's levels over the range --start and --frames give (resolved for this file: a
// timecode at its own iXML rate, a time of day from its own time reference).
int PeaksOne(hostsdk::Plugin& plugin, const Command& command, const Parsed& p, bool json,
             bool quiet, const std::string& path) {
    Input in(plugin);
    int status = OpenInput(command.name, path, hostsdk::HostFile::kReadOnly, false, &in);
    if (status != kExitOk) {
        // With --json a failed file still gets its object, so a reader can match results to
        // inputs. The range is null because none has been resolved yet.
        if (json)
            Print("{\"file\": %s, \"exitCode\": %d, \"frameCount\": null, \"start\": null, "
                  "\"channels\": []}\n",
                  JsonString(path).c_str(), status);
        return status;
    }
    int64_t start = 0, frames = 0;
    // Both helpers answer a negative value to go on, otherwise the exit status. The range is
    // resolved only for a file that passed the first check.
    if ((status = RefuseNoFramesFromAudio(command.name, in)) >= 0 ||
        (status = ResolveRange(command, p, in, &start, &frames)) >= 0) {
        if (json)
            Print("{\"file\": %s, \"exitCode\": %d, \"frameCount\": null, \"start\": null, "
                  "\"channels\": []}\n",
                  JsonString(path).c_str(), status);
        return status;
    }
    const float fullScale = FullScale(in.file.Records().front().sampleType);
    // One accumulator per channel, in the order of the planes, kept over the whole pass; no audio
    // is held after its block.
    std::vector<ChannelLevels> levels(in.channels);
    // Counted from the start of the file rather than of the range: from frame 1000 in blocks of
    // 400, Take is given 1000, 1400, 1800.
    int64_t position = start;
    status = OnePass(command.name, in, json || quiet, start, frames,
                     [&](const std::vector<const float*>& planes, uint32_t n) {
                         for (size_t c = 0; c < planes.size(); ++c)
                             levels[c].Take(planes[c], n, position, fullScale);
                         // Advanced once per block, after every channel has taken it; inside the
                         // loop, later channels would be given positions too far on.
                         position += n;
                     });
    if (status != kExitOk) {
        // The range is known by now, so it is reported, but the levels of a pass that broke off
        // are not.
        if (json)
            Print("{\"file\": %s, \"exitCode\": %d, \"frameCount\": %lld, \"start\": %lld, "
                  "\"channels\": []}\n",
                  JsonString(path).c_str(), status, static_cast<long long>(frames),
                  static_cast<long long>(start));
        return status;
    }
    // At least 1, so an empty range does not divide by zero. Both the RMS and the DC offset use
    // it: squares adding up to 12000 over 48000 frames give 0.25, whose root 0.5 is about -6.02
    // dBFS.
    const double count = double(frames > 0 ? frames : 1);
    const std::vector<std::string> names =
        ChannelNames(in.scan, ReadFacts(in.path, in.scan), in.channels);
    if (json) {
        Print("{\"file\": %s, \"exitCode\": 0, \"frameCount\": %lld, \"start\": %lld, "
              "\"channels\": [",
              JsonString(in.path).c_str(), static_cast<long long>(frames),
              static_cast<long long>(start));
        for (uint32_t c = 0; c < in.channels; ++c) {
            const ChannelLevels& l = levels[c];
            // `index` counts from 0 and `channel` from 1. The c_str() pointers belong to
            // temporaries that live until this call ends, so they must not be moved into variables
            // ahead of it. A negative peakFrame means no frame to name and becomes null.
            Print("%s{\"index\": %u, \"channel\": %u, \"name\": %s, \"peak\": %s, "
                  "\"peakDbfs\": %s, \"rmsDbfs\": %s, \"peakFrame\": %s, \"clippedSamples\": "
                  "%llu, \"dcOffset\": %s}",
                  c ? ", " : "", c, c + 1, JsonString(names[c]).c_str(), JsonNumber(l.peak).c_str(),
                  DecibelText(Decibels(l.peak), true).c_str(),
                  DecibelText(Decibels(sqrt(l.squares / count)), true).c_str(),
                  l.peakFrame >= 0 ? std::to_string(l.peakFrame).c_str() : "null",
                  static_cast<unsigned long long>(l.clipped), JsonNumber(l.sum / count).c_str());
        }
        Print("]}\n");
        return kExitOk;
    }
    // The headings are spaced to the widths of the rows below (7, 11, 11, 14, 12, 12); change both
    // together. The name comes last because its length varies.
    Print("channel   peak dBFS    RMS dBFS  peak at frame      clipped    DC offset  name\n");
    for (uint32_t c = 0; c < in.channels; ++c) {
        const ChannelLevels& l = levels[c];
        Print("%7u %11s %11s %14s %12llu %12.3e  %s\n", c + 1,
              DecibelText(Decibels(l.peak), false).c_str(),
              DecibelText(Decibels(sqrt(l.squares / count)), false).c_str(),
              l.peakFrame >= 0 ? std::to_string(l.peakFrame).c_str() : "-",
              static_cast<unsigned long long>(l.clipped), l.sum / count,
              names[c].empty() ? "-" : names[c].c_str());
    }
    return kExitOk;
}

} // namespace

int PeaksCommand(hostsdk::Plugin& plugin, const Arguments& args) {
    const Command& command = CommandNamed("peaks");
    Parsed p;
    // The flag beside each option says whether it takes a value. At least one path is needed, with
    // no upper limit.
    int status = ParseArguments(command, args,
                                {{"--json", false},
                                 {"--quiet", false},
                                 {"--cache", true},
                                 {"-r", false},
                                 {"-j", true},
                                 {"--start", true},
                                 {"--frames", true},
                                 {"--fps", true}},
                                1, SIZE_MAX, &p);
    if (status >= 0)
        return status;
    // The options are checked once, before any file is opened; PeaksOne resolves the range itself
    // for each file.
    if ((status = CheckRangeOptions(command, p)) >= 0)
        return status;
    // This helper and ParseJobs answer false to stop, with the exit status in `status`, unlike the
    // calls above, where a status of 0 or more stops.
    if (!ApplyCacheBudget(command, p, &status))
        return status;
    unsigned jobs = 1;
    if (!ParseJobs(command, p, &jobs, &status))
        return status;
    const bool json = p.Has("--json");
    const FileList list = ExpandInputs(p.positional, p.Has("-r"));
    // Several files at once draw no progress bar: one bar cannot say which file it is.
    const bool quiet = p.Has("--quiet") || list.many;
    return RunEach(command.name, list, jobs, [&](const std::string& path) {
        // Only the text tables need a heading and a blank line between files; each JSON object
        // names its own file.
        if (list.many && !json)
            Print("file: %s\n", path.c_str());
        const int one = PeaksOne(plugin, command, p, json, quiet, path);
        if (list.many && !json)
            Print("\n");
        // The file's own status goes back to RunEach, from which the command's exit status comes.
        return one;
    });
}

} // namespace cli
