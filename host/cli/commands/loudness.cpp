// sondrel loudness: a delivery's programme loudness from the importer's own decode, in one
// pass: integrated loudness, loudness range, maximum momentary and short-term loudness, true
// and sample peaks; --write-bext puts the first five into the file's bext chunk.
#include "commands.h"
#include "facts/bext_loudness.h"
#include "facts/wave_facts.h"
#include "io/strict.h"
#include "measure/loudness.h"
#include "measure/levels.h"
#include "measure/pass.h"

#include <hostsdk/records/metadata.h>
#include <hostsdk/records/selectors.h>

#include <string.h>

#include <cmath>

#include <algorithm>
#include <string>
#include <vector>

namespace cli {
namespace {

using hostsdk::FromPointer;

// A bext chunk larger than this (a coding history of megabytes) is not rewritten: the whole
// chunk goes through the importer in one request.
constexpr uint32_t kBextLimit = 16u << 20;
// The media library's answer for a file without the chunk asked for (Win32 ERROR_NOT_FOUND).
constexpr int32_t kErrorNotFound = 1168;

struct Options {
    bool json = false, quiet = false, writeBext = false, strict = false;
};

// What one file measured to, and what was said about it.
struct Result {
    int status = kExitOk;
    int64_t start = 0, frames = -1; // -1: not known (the file did not open)
    LoudnessMeasure m;
    bool measured = false; // the pass went through
    bool warned = false;
};

// The importer's own warnings of the file (the header's are said by OpenInput). A record of a
// file offered one channel at a time carries the channel count as its warning ("Source image
// contains N channels of audio."): a notice of the layout, not of damage.
bool ImporterWarned(const Input& in) {
    bool warned = false;
    for (const auto& r : in.file.Records())
        if (r.code != hostsdk::ResultMoreChannels && !in.file.Warning(r).empty()) {
            NoteWarning(in.file.Warning(r));
            warned = true;
        }
    return warned;
}

// Measures the range of `in` into `r`, channel names filled from the file's facts.
int MeasureInput(const Command& command, bool quiet, Input& in, Result* r) {
    const uint32_t mask = in.scan.channels == in.channels ? in.scan.channelMask : 0;
    LoudnessMeter meter(in.channels, in.rate, LoudnessWeights(in.channels, mask));
    int status =
        OnePass(command.name, in, quiet, r->start, r->frames,
                [&](const std::vector<const float*>& planes, uint32_t n) { meter.Add(planes, n); });
    r->m = meter.Finish();
    if (status != kExitOk)
        return status;
    const std::vector<std::string> names =
        ChannelNames(in.scan, ReadFacts(in.path, in.scan), in.channels);
    for (size_t c = 0; c < r->m.channels.size() && c < names.size(); ++c)
        r->m.channels[c].name = names[c];
    // Said, and noted for the summary and --strict as every command's warnings are.
    auto warn = [&](const std::string& text) {
        Warning(command.name, in.path + ": " + text);
        NoteWarning(text);
        r->warned = true;
    };
    if (in.rate < kLowestLoudnessRate)
        warn("no loudness at " + std::to_string(int64_t(in.rate)) +
             " Hz: the weighting is defined from " + std::to_string(int(kLowestLoudnessRate)) +
             " Hz up");
    if (r->m.nonFinite > 0)
        warn(std::to_string(r->m.nonFinite) + " samples are NaN or infinite: measured as silence");
    return kExitOk;
}

// The chunk the importer keeps as the file's bext, or none (an empty `data`).
int ReadBext(const char* name, hostsdk::Plugin& plugin, const Input& in,
             std::vector<unsigned char>* data) {
    using R = hostsdk::MetadataRequest;
    unsigned char request[R::kSize] = {};
    uint32_t type;
    memcpy(&type, "bext", 4);
    R::First::Put(request, 1);
    R::Type::Put(request, type);
    R::Size::Put(request, 0); // capacity 0: the size alone
    int32_t result = plugin.Call(hostsdk::kGetMetadata, in.file.FileHandle(), FromPointer(request));
    data->clear();
    if (result == kErrorNotFound)
        return kExitOk;
    // A chunk that is there but cannot be read is not replaced by a new one: its texts would
    // be lost.
    if (result != 0) {
        Error(name, in.path + ": cannot write the loudness: its bext chunk cannot be read: " +
                        MetadataReadFailure(result));
        return kExitDamaged;
    }
    const uint32_t size = R::Size::Get(request);
    if (size > kBextLimit) {
        Error(name, in.path + ": cannot write the loudness: its bext chunk is larger than " +
                        std::to_string(kBextLimit >> 20) + " MiB");
        return kExitCannotWrite;
    }
    data->assign(size, 0);
    R::Buffer::Put(request, FromPointer(data->data()));
    if (size > 0)
        result = plugin.Call(hostsdk::kGetMetadata, in.file.FileHandle(), FromPointer(request));
    if (result != 0) {
        Error(name, in.path + ": cannot write the loudness: its bext chunk cannot be read: " +
                        MetadataReadFailure(result));
        return kExitDamaged;
    }
    data->resize(std::min<size_t>(data->size(), R::Size::Get(request)));
    return kExitOk;
}

// Writes the measure into the file's bext chunk (a new one where there is none) through the
// importer, and reads it back. A refusal leaves the file as it was and says why.
int WriteBext(const char* name, hostsdk::Plugin& plugin, const std::string& path,
              const LoudnessMeasure& m) {
    using R = hostsdk::MetadataRequest;
    Input in(plugin);
    int status = OpenInput(name, path, hostsdk::HostFile::kReadWrite, true, &in);
    if (status != kExitOk)
        return kExitCannotWrite;
    std::vector<unsigned char> bext;
    if ((status = ReadBext(name, plugin, in, &bext)) != kExitOk)
        return status;
    std::vector<unsigned char> data = BextWithLoudness(bext, m);
    unsigned char request[R::kSize] = {};
    uint32_t type;
    memcpy(&type, "bext", 4);
    R::First::Put(request, 1);
    R::Type::Put(request, type);
    R::Size::Put(request, uint32_t(data.size()));
    R::Buffer::Put(request, FromPointer(data.data()));
    // Written in place, into the input: a signal waits for the write to end.
    CatchInterrupts();
    const int32_t result =
        plugin.Call(hostsdk::kSetMetadata, in.file.FileHandle(), FromPointer(request));
    if (result != 0) {
        Error(name, in.path + ": cannot write the loudness into its bext chunk: " +
                        MetadataWriteFailure(result, in));
        return kExitCannotWrite;
    }
    std::vector<unsigned char> back;
    if (ReadBext(name, plugin, in, &back) != kExitOk || back != data) {
        Error(name, in.path + ": cannot write the loudness: the bext chunk read back differs");
        return kExitCannotWrite;
    }
    if (const int signal = InterruptSignal()) {
        Error(name, "interrupted: the write was completed first: " + in.path +
                        " holds the loudness in its bext chunk");
        return kExitInterrupted + signal;
    }
    return kExitOk;
}

std::string Figure(double v, bool json) {
    return DecibelText(v, json);
}

void PrintJson(const std::string& path, const Result& r) {
    const LoudnessMeasure none;
    const LoudnessMeasure& m = r.measured ? r.m : none;
    Print("{\"schema\": \"sondrel-loudness/1\", \"file\": %s, \"exitCode\": %d, "
          "\"frameCount\": %s, \"start\": %s, "
          "\"loudnessValue\": %s, \"loudnessRange\": %s, \"maxTruePeakLevel\": %s, "
          "\"maxMomentaryLoudness\": %s, \"maxShortTermLoudness\": %s, \"samplePeak\": %s, "
          "\"nonFiniteSamples\": %llu, \"channels\": [",
          JsonString(path).c_str(), r.status,
          r.frames >= 0 ? std::to_string(r.frames).c_str() : "null",
          r.frames >= 0 ? std::to_string(r.start).c_str() : "null",
          Figure(m.integrated, true).c_str(), Figure(m.range, true).c_str(),
          Figure(m.maxTruePeak, true).c_str(), Figure(m.maxMomentary, true).c_str(),
          Figure(m.maxShortTerm, true).c_str(), Figure(m.samplePeak, true).c_str(),
          static_cast<unsigned long long>(m.nonFinite));
    for (size_t c = 0; c < m.channels.size(); ++c) {
        const ChannelLoudness& ch = m.channels[c];
        Print("%s{\"channel\": %u, \"name\": %s, \"truePeak\": %s, \"samplePeak\": %s}",
              c ? ", " : "", ch.channel, JsonString(ch.name).c_str(),
              Figure(ch.truePeak, true).c_str(), Figure(ch.samplePeak, true).c_str());
    }
    Print("]}\n");
}

// A figure in words: its value and unit, or "none" where there is no value (silence).
std::string Words(double v, const char* unit) {
    return std::isfinite(v) ? Figure(v, false) + " " + unit : "none";
}

void PrintText(const Result& r) {
    const LoudnessMeasure& m = r.m;
    Print("integrated loudness:  %s\n", Words(m.integrated, "LUFS").c_str());
    Print("loudness range:       %s\n", Words(m.range, "LU").c_str());
    Print("max true peak:        %s\n", Words(m.maxTruePeak, "dBTP").c_str());
    Print("max momentary:        %s\n", Words(m.maxMomentary, "LUFS").c_str());
    Print("max short-term:       %s\n", Words(m.maxShortTerm, "LUFS").c_str());
    Print("sample peak:          %s\n", Words(m.samplePeak, "dBFS").c_str());
    Print("channel  name              true peak dBTP  sample peak dBFS\n");
    for (const ChannelLoudness& ch : m.channels)
        Print("%7u  %-16s %15s %17s\n", ch.channel, ch.name.c_str(),
              std::isfinite(ch.truePeak) ? Figure(ch.truePeak, false).c_str() : "none",
              std::isfinite(ch.samplePeak) ? Figure(ch.samplePeak, false).c_str() : "none");
}

// One file: open, resolve the range, measure, write the bext when asked.
Result LoudnessOne(hostsdk::Plugin& plugin, const Command& command, const Parsed& p,
                   const Options& o, const std::string& path) {
    Result r;
    {
        Input in(plugin);
        if ((r.status = OpenInput(command.name, path, hostsdk::HostFile::kReadOnly, false, &in)) !=
            kExitOk)
            return r;
        int status;
        if ((status = RefuseNoFramesFromAudio(command.name, in)) >= 0 ||
            (status = ResolveRange(command, p, in, &r.start, &r.frames)) >= 0) {
            r.status = status;
            r.frames = -1;
            return r;
        }
        r.warned = !in.scan.warnings.empty() || ImporterWarned(in);
        if ((r.status = MeasureInput(command, o.quiet, in, &r)) != kExitOk)
            return r;
        r.measured = true;
    } // closed before it is opened for writing
    // Under --strict a file that warned fails (the runner says so) and is not written to.
    if (o.writeBext && !(o.strict && r.warned))
        r.status = WriteBext(command.name, plugin, path, r.m);
    return r;
}

} // namespace

int LoudnessCommand(hostsdk::Plugin& plugin, const Arguments& args) {
    const Command& command = CommandNamed("loudness");
    Parsed p;
    int status = ParseArguments(command, args,
                                {{"--json", false},
                                 {"--quiet", false},
                                 {"--cache", true},
                                 {"-r", false},
                                 {"-j", true},
                                 {"--start", true},
                                 {"--frames", true},
                                 {"--fps", true},
                                 {"--write-bext", false},
                                 kStrictOption},
                                1, SIZE_MAX, &p);
    if (status >= 0)
        return status;
    if ((status = CheckRangeOptions(command, p)) >= 0)
        return status;
    Options o;
    o.writeBext = p.Has("--write-bext");
    o.strict = Strict(p);
    o.json = p.Has("--json");
    // The bext fields describe the whole take: a part of it measured is not written there.
    if (o.writeBext && (p.Has("--start") || p.Has("--frames")))
        return UsageError(command, "--write-bext measures the whole file: it goes without "
                                   "--start and --frames");
    if (!ApplyCacheBudget(command, p, &status))
        return status;
    unsigned jobs = 1;
    if (!ParseJobs(command, p, &jobs, &status))
        return status;
    const FileList list = ExpandInputs(p.positional, p.Has("-r"));
    // Several files at once draw no progress bar: one bar cannot say which file it is.
    o.quiet = p.Has("--quiet") || list.many || o.json;
    return RunEach(
        command.name, list, jobs,
        [&](const std::string& path) {
            if (list.many && !o.json)
                Print("file: %s\n", path.c_str());
            const Result r = LoudnessOne(plugin, command, p, o, path);
            if (o.json)
                PrintJson(path, r);
            else if (r.measured)
                PrintText(r);
            if (list.many && !o.json)
                Print("\n");
            return r.status;
        },
        RunOptionsOf(p));
}

} // namespace cli
