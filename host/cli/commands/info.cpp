// sondrel info FILE [--channel N] [--json]: what the importer tells a host about a file (its
// GetFileInfo answers, one per channel for a file offered one channel at a time, and its
// warnings), beside what the header says: the format as written, the chunk list, the bext
// and INFO texts, and the header's inconsistencies.
#include "commands.h"
#include "facts/wave_facts.h"

#include <math.h>
#include <stdio.h>

#include <algorithm>

#include <string>
#include <vector>

namespace cli {
namespace {

const char* SampleTypeName(uint32_t type) {
    switch (type) {
    case 2:
        return "SampleInt8Unsigned";
    case 3:
        return "SampleInt16";
    case 4:
        return "SampleInt24";
    case 5:
        return "SampleInt32";
    case 6:
        return "SampleFloat32";
    case 7:
        return "SampleFloat64";
    case 12:
        return "SampleCompressed";
    case 14:
        return "SampleOther";
    default:
        return "unknown";
    }
}

std::string Number(bool present, uint64_t value) {
    return present ? std::to_string(value) : "null";
}

std::string Text(bool present, const std::string& value) {
    return present ? JsonString(value) : "null";
}

// h:mm:ss.mmm of a sample count, in integers: a time reference may be any 64-bit value, and
// one past what a double holds exactly is still shown as what it is.
std::string TimeReferenceText(uint64_t samples, uint32_t rate) {
    if (rate == 0)
        return std::string();
    uint64_t seconds = samples / rate;
    uint64_t ms = ((samples % rate) * 2000 + rate) / (2 * uint64_t(rate));
    if (ms == 1000) {
        ms = 0;
        ++seconds;
    }
    char text[64];
    snprintf(text, sizeof text, "%llu:%02llu:%02llu.%03llu",
             static_cast<unsigned long long>(seconds / 3600),
             static_cast<unsigned long long>(seconds / 60 % 60),
             static_cast<unsigned long long>(seconds % 60), static_cast<unsigned long long>(ms));
    return text;
}

std::string SampleTypeWords(uint32_t type, const WaveScan& s);

// What info shows of one described file: the record shown and what the file says around it.
struct InfoView {
    const std::string& path;
    const Input& in;
    const WaveScan& s;
    const std::vector<hostsdk::HostFile::Record>& records;
    const hostsdk::HostFile::Record& shown;
    bool oneAtATime;
    uint32_t fileChannels;
    double seconds;
    std::vector<std::string> warnings;
    const char* resultName;
    bool mask;
    bool verbose;
    WaveFacts facts;         // cue points, loops, PEAK, the rest of bext, iXML
    std::string sizeWarning; // the importer's about the file's sizes, or ""
};

// The version of the JSON documents `info` writes: a reader can tell a later layout.
constexpr const char* kInfoSchema = "sondrel-info/2";

void PrintOpenFailureJson(const std::string& path, const Input& in, int status) {
    Print("{\"schema\": \"%s\", \"file\": %s, \"exitCode\": %d, \"resultCode\": %d, "
          "\"resultName\": %s}\n",
          kInfoSchema, JsonString(path).c_str(), status, in.describeCode,
          Text(hostsdk::ResultName(in.describeCode) != nullptr,
               hostsdk::ResultName(in.describeCode) ? hostsdk::ResultName(in.describeCode) : "")
              .c_str());
}

void PrintContainerJson(const InfoView& v) {
    const WaveScan& s = v.s;
    Print("{\"schema\": \"%s\", \"file\": %s, \"exitCode\": 0, \"fileSize\": %lld, "
          "\"container\": %s, \"resultCode\": %d, \"resultName\": %s, ",
          kInfoSchema, JsonString(v.path).c_str(), static_cast<long long>(s.fileSize),
          Text(!s.container.empty(), s.container).c_str(), v.shown.code,
          Text(v.resultName != nullptr, v.resultName ? v.resultName : "").c_str());
    if (s.haveDs64)
        Print("\"ds64\": {\"riffSize\": %llu, \"dataSize\": %llu, \"sampleCount\": %llu}, ",
              static_cast<unsigned long long>(s.ds64RiffSize),
              static_cast<unsigned long long>(s.ds64DataSize),
              static_cast<unsigned long long>(s.ds64SampleCount));
    else
        Print("\"ds64\": null, ");
    Print("\"streamed\": %s, \"sizeNeverWritten\": %s, ", s.streamed ? "true" : "false",
          s.sizeNeverWritten ? "true" : "false");
}

void PrintFormatJson(const InfoView& v) {
    const WaveScan& s = v.s;
    const auto& shown = v.shown;
    Print("\"formatTag\": %s, \"formatName\": %s, \"subFormatTag\": %s, "
          "\"subFormatName\": %s, ",
          Number(s.haveFormat, s.formatTag).c_str(),
          Text(s.haveFormat, FormatTagName(s.formatTag)).c_str(),
          Number(s.extensible, s.subFormatTag).c_str(),
          Text(s.extensible, FormatTagName(s.subFormatTag)).c_str());
    Print("\"sampleRate\": %.17g, \"fileChannels\": %u, \"presentedChannels\": %u, "
          "\"channelMask\": %s, \"channelLayout\": %s, \"sampleType\": %u, "
          "\"sampleTypeName\": %s, \"sampleTypeText\": %s, ",
          double(shown.sampleRate), v.fileChannels, shown.presentedChannels,
          Number(s.extensible, s.channelMask).c_str(),
          Text(v.mask, ChannelLayoutName(s.channelMask)).c_str(), shown.sampleType,
          JsonString(SampleTypeName(shown.sampleType)).c_str(),
          JsonString(SampleTypeWords(shown.sampleType, s)).c_str());
    Print("\"bitsPerSample\": %s, \"validBitsPerSample\": %s, \"blockAlign\": %s, "
          "\"byteRate\": %s, ",
          Number(s.haveFormat, s.bitsPerSample).c_str(), Number(s.extensible, s.validBits).c_str(),
          Number(s.haveFormat, s.blockAlign).c_str(), Number(s.haveFormat, s.byteRate).c_str());
    Print("\"frameCount\": %lld, \"duration\": %.6f, \"durationText\": %s, "
          "\"accessFlags\": %d, \"sequentialOnly\": %s, ",
          static_cast<long long>(shown.frameCount), v.seconds,
          JsonString(DurationText(v.seconds)).c_str(), shown.accessFlags,
          shown.SequentialOnly() ? "true" : "false");
}

void PrintChunksJson(const InfoView& v) {
    const WaveScan& s = v.s;
    Print("\"chunks\": [");
    for (size_t i = 0; i < s.chunks.size(); ++i)
        Print("%s{\"id\": %s, \"size\": %llu, \"offset\": %lld}", i ? ", " : "",
              JsonString(s.chunks[i].id).c_str(), static_cast<unsigned long long>(s.chunks[i].size),
              static_cast<long long>(s.chunks[i].offset));
    Print("], \"info\": [");
    for (size_t i = 0; i < s.infoTexts.size(); ++i)
        Print("%s{\"id\": %s, \"text\": %s}", i ? ", " : "",
              JsonString(s.infoTexts[i].first).c_str(), JsonString(s.infoTexts[i].second).c_str());
    Print("], \"bext\": ");
    if (s.haveBext) {
        const BextFields& b = s.bext;
        Print("{\"description\": %s, \"originator\": %s, \"originatorReference\": %s, "
              "\"originationDate\": %s, \"originationTime\": %s, \"timeReference\": %llu, "
              "\"timeReferenceText\": %s, \"version\": %u, \"umid\": %s, %s}",
              JsonString(b.description).c_str(), JsonString(b.originator).c_str(),
              JsonString(b.originatorReference).c_str(), JsonString(b.originationDate).c_str(),
              JsonString(b.originationTime).c_str(),
              static_cast<unsigned long long>(b.timeReference),
              Text(s.sampleRate > 0, TimeReferenceText(b.timeReference, s.sampleRate)).c_str(),
              b.version, Text(!b.umid.empty(), b.umid).c_str(),
              BextExtraJsonMembers(v.facts, s).c_str());
    } else {
        Print("null");
    }
}

void PrintWarningsJson(const InfoView& v) {
    Print(", \"warnings\": [");
    for (size_t i = 0; i < v.warnings.size(); ++i)
        Print("%s%s", i ? ", " : "", JsonString(v.warnings[i]).c_str());
    Print("], \"channels\": ");
    if (v.oneAtATime) {
        Print("[");
        for (size_t i = 0; i < v.records.size(); ++i)
            Print("%s{\"index\": %d, \"resultCode\": %d, \"warning\": %s}", i ? ", " : "",
                  v.records[i].channelIndex, v.records[i].code,
                  JsonString(v.in.file.Warning(v.records[i])).c_str());
        Print("]");
    } else {
        Print("null");
    }
}

void PrintInfoJson(const InfoView& v) {
    PrintContainerJson(v);
    PrintFormatJson(v);
    PrintChunksJson(v);
    Print(", %s", FactsJsonMembers(v.facts).c_str());
    PrintWarningsJson(v);
    Print("}\n");
}

// The sample type in words. The importer's type says "other" for what it has no type for
// (64-bit floats among them): the header says what that is.
std::string SampleTypeWords(uint32_t type, const WaveScan& s) {
    switch (type) {
    case 2:
        return "8-bit unsigned integer";
    case 3:
        return "16-bit integer";
    case 4:
        return "24-bit integer";
    case 5:
        return "32-bit integer";
    case 6:
        return "32-bit float";
    case 7:
        return "64-bit float";
    default:
        break;
    }
    const uint16_t tag = s.extensible ? s.subFormatTag : s.formatTag;
    if (s.haveFormat && (tag == 1 || tag == 3))
        return std::to_string(s.bitsPerSample) + (tag == 3 ? "-bit float" : "-bit integer");
    if (type == 12)
        return "compressed";
    return "other";
}

// A rate in whole hertz where it is whole (they nearly always are), else to the millihertz.
std::string RateText(double rate) {
    char text[48];
    if (rate == floor(rate) && rate < 1e15)
        snprintf(text, sizeof text, "%.0f", rate);
    else
        snprintf(text, sizeof text, "%.3f", rate);
    return text;
}

// The text form, one section a function, in the order printed. The host's result codes and
// access flags appear with --verbose only.
void PrintIdentityText(const InfoView& v) {
    const WaveScan& s = v.s;
    Print("file:               %s\n", v.path.c_str());
    if (s.haveDs64)
        Print("container:          %s (ds64: RIFF size %llu, data size %llu, sample count "
              "%llu)\n",
              s.container.c_str(), static_cast<unsigned long long>(s.ds64RiffSize),
              static_cast<unsigned long long>(s.ds64DataSize),
              static_cast<unsigned long long>(s.ds64SampleCount));
    else
        Print("container:          %s\n", s.container.c_str());
    Print("file size:          %lld bytes\n", static_cast<long long>(s.fileSize));
    if (v.verbose)
        Print("result:             %s\n", DescribeResult(v.shown.code).c_str());
}

void PrintFormatText(const InfoView& v) {
    const WaveScan& s = v.s;
    const auto& shown = v.shown;
    if (s.haveFormat)
        Print("format:             %s\n", FormatDescription(s).c_str());
    Print("sample rate:        %s Hz\n", RateText(shown.sampleRate).c_str());
    Print("file channels:      %u\n", v.fileChannels);
    if (v.oneAtATime)
        Print("presented channels: %u, offered one channel at a time (%u channels, %s)\n",
              shown.presentedChannels, v.fileChannels,
              v.mask ? ChannelLayoutName(s.channelMask).c_str() : "no speaker layout");
    else
        Print("presented channels: %u\n", shown.presentedChannels);
    if (v.mask)
        Print("channel layout:     %s (mask 0x%X)\n", ChannelLayoutName(s.channelMask).c_str(),
              s.channelMask);
    if (v.verbose)
        Print("sample type:        %s (%s, %u)\n", SampleTypeWords(shown.sampleType, s).c_str(),
              SampleTypeName(shown.sampleType), shown.sampleType);
    else
        Print("sample type:        %s\n", SampleTypeWords(shown.sampleType, s).c_str());
    if (s.haveFormat) {
        if (s.extensible)
            Print("bits per sample:    %u (%u valid)\n", s.bitsPerSample, s.validBits);
        else
            Print("bits per sample:    %u\n", s.bitsPerSample);
        Print("block align:        %u bytes\n", s.blockAlign);
        Print("byte rate:          %u bytes/s\n", s.byteRate);
    }
}

void PrintLengthText(const InfoView& v) {
    const auto& shown = v.shown;
    Print("frames:             %lld\n", static_cast<long long>(shown.frameCount));
    Print("duration:           %s (%.3f s)\n", DurationText(v.seconds).c_str(), v.seconds);
    const char* access = shown.SequentialOnly() ? "sequential only" : "random access";
    if (v.verbose)
        Print("access flags:       %d (%s)\n", shown.accessFlags, access);
    else
        Print("access:             %s\n", access);
}

// A text of several lines under its label: the lines after the first start below the value.
std::string Indented(const std::string& text) {
    std::string out;
    for (size_t at = 0; at < text.size(); ++at) {
        if (text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n')
            continue;
        out += text[at];
        if ((text[at] == '\n' || text[at] == '\r') && at + 1 < text.size())
            out.replace(out.size() - 1, 1, "\n                    ");
    }
    return out;
}

void PrintBextText(const InfoView& v) {
    const WaveScan& s = v.s;
    if (!s.haveBext)
        return;
    const BextFields& b = s.bext;
    Print("bext description:   %s\n", Indented(b.description).c_str());
    Print("bext originator:    %s\n", b.originator.c_str());
    Print("bext reference:     %s\n", b.originatorReference.c_str());
    Print("bext origination:   %s %s\n", b.originationDate.c_str(), b.originationTime.c_str());
    Print("bext time ref:      %llu samples (%s)\n",
          static_cast<unsigned long long>(b.timeReference),
          TimeReferenceText(b.timeReference, s.sampleRate).c_str());
    if (!b.umid.empty())
        Print("bext UMID:          %s\n", b.umid.c_str());
}

void PrintChunksText(const InfoView& v) {
    for (const auto& [id, text] : v.s.infoTexts)
        Print("INFO %s:          %s\n", id.c_str(), text.c_str());
    Print("chunks:\n");
    for (const WaveChunk& c : v.s.chunks)
        Print("  %s %12llu  at %lld%s\n", c.id.c_str(), static_cast<unsigned long long>(c.size),
              static_cast<long long>(c.offset),
              c.sizeNeverWritten ? " (size never written: to the end of the file)" : "");
}

void PrintWarningsText(const InfoView& v) {
    std::vector<std::string> said = v.warnings, notes;
    // A file offered one channel at a time has the importer's message about its channels on
    // every channel but the last: a note (the file is fine), said once, unless --verbose lists
    // the channels.
    if (v.oneAtATime && !v.verbose)
        for (const auto& r : v.records) {
            std::string w = v.in.file.Warning(r);
            // The size warning that follows a channel warning is said on its own already.
            const std::string tail = " " + v.sizeWarning;
            if (!v.sizeWarning.empty() && w.size() > tail.size() &&
                w.compare(w.size() - tail.size(), tail.size(), tail) == 0)
                w.resize(w.size() - tail.size());
            if (!w.empty() && std::find(said.begin(), said.end(), w) == said.end() &&
                std::find(notes.begin(), notes.end(), w) == notes.end())
                notes.push_back(w);
        }
    for (const std::string& n : notes)
        Print("note:               %s\n", n.c_str());
    for (const std::string& w : said)
        Print("warning:            %s\n", w.c_str());
    if (v.oneAtATime && v.verbose)
        for (const auto& r : v.records) {
            std::string w = v.in.file.Warning(r);
            Print("channel %d:          %s%s%s\n", r.channelIndex, DescribeResult(r.code).c_str(),
                  w.empty() ? "" : ", warning: ", w.c_str());
        }
}

void PrintInfoText(const InfoView& v) {
    PrintIdentityText(v);
    PrintFormatText(v);
    PrintLengthText(v);
    PrintBextText(v);
    PrintFacts(v.facts, v.s);
    PrintChunksText(v);
    PrintWarningsText(v);
    // Damage is also said where it is seen by someone reading only stderr.
    for (const std::string& w : v.s.warnings)
        Warning("info", v.path + ": " + w);
}

int InfoOne(hostsdk::Plugin& plugin, const Command& command, const Parsed& p, uint64_t channel,
            const std::string& path) {
    const bool json = p.Has("--json");
    Input in(plugin);
    int status = OpenInput("info", path, hostsdk::HostFile::kReadOnly, true, &in);
    if (status != kExitOk) {
        if (json)
            PrintOpenFailureJson(path, in, status);
        return status;
    }
    const auto& records = in.file.Records();
    const auto& first = records.front();
    const bool oneAtATime =
        first.code == hostsdk::ResultMoreChannels || first.code == hostsdk::ResultLastChannel;
    if (channel >= records.size())
        return UsageError(command, "--channel " + p.Value("--channel") + ": " + path + " has " +
                                       std::to_string(oneAtATime ? records.size() : 1) + " record" +
                                       (records.size() == 1 ? "" : "s"));
    const auto& shown = records[size_t(channel)];
    const WaveScan& s = in.scan;
    InfoView view{path, in, s, records, shown, oneAtATime,
                  oneAtATime ? uint32_t(records.size()) : first.presentedChannels,
                  shown.sampleRate > 0 ? double(shown.frameCount) / shown.sampleRate : 0,
                  s.warnings, hostsdk::ResultName(shown.code), s.extensible && s.channelMask != 0,
                  p.Has("--verbose"), ReadFacts(path, s),
                  // The last record of a file offered one channel at a time warns of the
                  // file's sizes alone; every other record's warning is about its channels.
                  in.file.Warning(oneAtATime ? records.back() : shown)};
    view.warnings.insert(view.warnings.end(), view.facts.warnings.begin(),
                         view.facts.warnings.end());
    if (!view.sizeWarning.empty()) {
        // The header scan's words for the same fact give way to the importer's.
        view.warnings.erase(std::remove(view.warnings.begin(), view.warnings.end(), s.sizeWarning),
                            view.warnings.end());
        view.warnings.push_back(view.sizeWarning);
    }
    if (json)
        PrintInfoJson(view);
    else
        PrintInfoText(view);
    return kExitOk;
}

} // namespace

int InfoCommand(hostsdk::Plugin& plugin, const Arguments& args) {
    const Command& command = CommandNamed("info");
    Parsed p;
    int status = ParseArguments(
        command, args,
        {{"--json", false}, {"--verbose", false}, {"--channel", true}, {"-r", false}, {"-j", true}},
        1, SIZE_MAX, &p);
    if (status >= 0)
        return status;
    uint64_t channel = 0;
    if (p.Has("--channel") && !ParseUnsigned(p.Value("--channel"), 65535, &channel))
        return UsageError(command, "--channel takes a channel index, 0 to 65535");
    unsigned jobs = 1;
    if (!ParseJobs(command, p, &jobs, &status))
        return status;
    const FileList list = ExpandInputs(p.positional, p.Has("-r"));
    // Text blocks of several files are set apart by a blank line; JSON is a line a file.
    const bool separate = list.many && !p.Has("--json");
    return RunEach(command.name, list, jobs, [&](const std::string& path) {
        const int one = InfoOne(plugin, command, p, channel, path);
        if (separate && one == kExitOk)
            Print("\n");
        return one;
    });
}

} // namespace cli
