// sondrel info FILE [--channel N] [--json]: what the importer tells a host about a file (its
// GetFileInfo answers, one per channel for a file offered one channel at a time, and its
// warnings), beside what the header says: the format as written, the chunk list, the bext
// and INFO texts, and the header's inconsistencies.
#include "commands.h"
#include "wave_facts.h"

#include <stdio.h>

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

// Answers a bare JSON token, so callers print it with %s and add no quotes. Presence is passed
// apart from the value to keep a stored zero distinct from a missing field: a fmt chunk with a
// block align of 0 gives 0, a file without a fmt chunk gives null.
std::string Number(bool present, uint64_t value) {
    return present ? std::to_string(value) : "null";
}

// As with Number, an empty string that is present stays a string and only an absent one becomes
// null. The value is built even when `present` is false, so a caller holding a pointer that may be
// null has to swap in "" first.
std::string Text(bool present, const std::string& value) {
    return present ? JsonString(value) : "null";
}

// 172800000 samples at 48000 Hz are 3600 seconds. A rate of 0 gives empty text instead of a
// division by zero; the JSON output turns that case into null, and the text output shows empty
// parentheses.
std::string TimeReferenceText(uint64_t samples, uint32_t rate) {
    return rate > 0 ? DurationText(double(samples) / rate) : std::string();
}

// What info shows of one described file: the record shown and what the file says around it.
struct InfoView {
    // The reference members own nothing: they point at locals of InfoCommand, or into them, and
    // the view must not outlive those.
    const std::string& path;
    const Input& in;
    const WaveScan& s;
    const std::vector<hostsdk::HostFile::Record>& records;
    // One element of `records`, the one picked by --channel; it supplies the code, rate, frame
    // count and sample type that are printed.
    const hostsdk::HostFile::Record& shown;
    bool oneAtATime;
    // The number of records when the file is offered one channel at a time, otherwise what the
    // first record presents.
    uint32_t fileChannels;
    double seconds;
    // A copy, not a reference, because InfoCommand appends to it while the scan's own list has to
    // stay as it was for PrintInfoText.
    std::vector<std::string> warnings;
    // Null when the shown code has no name, so it must be tested before a string is made of it.
    const char* resultName;
    // True only for an extensible format with a nonzero speaker mask; it decides whether a channel
    // layout is shown.
    bool mask;
    WaveFacts facts; // cue points, loops, PEAK, the rest of bext, iXML
};

// Used when there are no records to describe. The object is a short one, with an exitCode member
// that the full object of PrintInfoJson does not have.
void PrintOpenFailureJson(const std::string& path, const Input& in, int status) {
    printf("{\"file\": %s, \"exitCode\": %d, \"resultCode\": %d, \"resultName\": %s}\n",
           JsonString(path).c_str(), status, in.describeCode,
           Text(hostsdk::ResultName(in.describeCode) != nullptr,
                hostsdk::ResultName(in.describeCode) ? hostsdk::ResultName(in.describeCode) : "")
               .c_str());
}

// Prints one object on one line, piece by piece. The separators lie in the format strings, most
// pieces ending in a comma or an opening bracket for the next, so a member added or moved must
// keep that chain intact for the JSON to parse.
void PrintInfoJson(const InfoView& v) {
    const std::string& path = v.path;
    const Input& in = v.in;
    const WaveScan& s = v.s;
    const auto& records = v.records;
    const auto& shown = v.shown;
    const bool oneAtATime = v.oneAtATime;
    const uint32_t fileChannels = v.fileChannels;
    const double seconds = v.seconds;
    const std::vector<std::string>& warnings = v.warnings;
    const char* resultName = v.resultName;
    const bool mask = v.mask;
    printf("{\"file\": %s, \"fileSize\": %lld, \"container\": %s, \"resultCode\": %d, "
           "\"resultName\": %s, ",
           JsonString(path).c_str(), static_cast<long long>(s.fileSize),
           Text(!s.container.empty(), s.container).c_str(), shown.code,
           Text(resultName != nullptr, resultName ? resultName : "").c_str());
    printf("\"formatTag\": %s, \"formatName\": %s, \"subFormatTag\": %s, "
           "\"subFormatName\": %s, ",
           Number(s.haveFormat, s.formatTag).c_str(),
           Text(s.haveFormat, FormatTagName(s.formatTag)).c_str(),
           Number(s.extensible, s.subFormatTag).c_str(),
           Text(s.extensible, FormatTagName(s.subFormatTag)).c_str());
    // 17 significant digits bring any double back exactly, and a whole rate such as 44100 still
    // prints as 44100. An extensible file whose mask is 0 gets channelMask 0 but channelLayout
    // null.
    printf("\"sampleRate\": %.17g, \"fileChannels\": %u, \"presentedChannels\": %u, "
           "\"channelMask\": %s, \"channelLayout\": %s, \"sampleType\": %u, "
           "\"sampleTypeName\": %s, ",
           double(shown.sampleRate), fileChannels, shown.presentedChannels,
           Number(s.extensible, s.channelMask).c_str(),
           Text(mask, ChannelLayoutName(s.channelMask)).c_str(), shown.sampleType,
           JsonString(SampleTypeName(shown.sampleType)).c_str());
    printf("\"bitsPerSample\": %s, \"validBitsPerSample\": %s, \"blockAlign\": %s, "
           "\"byteRate\": %s, ",
           Number(s.haveFormat, s.bitsPerSample).c_str(), Number(s.extensible, s.validBits).c_str(),
           Number(s.haveFormat, s.blockAlign).c_str(), Number(s.haveFormat, s.byteRate).c_str());
    printf("\"frameCount\": %lld, \"duration\": %.6f, \"durationText\": %s, "
           "\"accessFlags\": %d, \"sequentialOnly\": %s, ",
           static_cast<long long>(shown.frameCount), seconds,
           JsonString(DurationText(seconds)).c_str(), shown.accessFlags,
           shown.SequentialOnly() ? "true" : "false");
    printf("\"chunks\": [");
    for (size_t i = 0; i < s.chunks.size(); ++i)
        printf("%s{\"id\": %s, \"size\": %llu, \"offset\": %lld}", i ? ", " : "",
               JsonString(s.chunks[i].id).c_str(),
               static_cast<unsigned long long>(s.chunks[i].size),
               static_cast<long long>(s.chunks[i].offset));
    printf("], \"info\": [");
    for (size_t i = 0; i < s.infoTexts.size(); ++i)
        printf("%s{\"id\": %s, \"text\": %s}", i ? ", " : "",
               JsonString(s.infoTexts[i].first).c_str(), JsonString(s.infoTexts[i].second).c_str());
    printf("], \"bext\": ");
    if (s.haveBext) {
        const BextFields& b = s.bext;
        // The time text is worked out with the header's sample rate, not the importer's. The last
        // %s follows a comma and precedes the closing brace, so BextExtraJsonMembers must supply
        // at least one member, with no comma at either end.
        printf("{\"description\": %s, \"originator\": %s, \"originatorReference\": %s, "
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
        printf("null");
    }
    // The facts are spliced straight into the outer object, under the same rule: one or more
    // members, no comma before or after.
    printf(", %s", FactsJsonMembers(v.facts).c_str());
    printf(", \"warnings\": [");
    for (size_t i = 0; i < warnings.size(); ++i)
        printf("%s%s", i ? ", " : "", JsonString(warnings[i]).c_str());
    printf("], \"channels\": ");
    // Lists all records, whichever one the members above describe. The importer's warnings for
    // such a file appear only here, since InfoCommand keeps them out of the general list.
    if (oneAtATime) {
        printf("[");
        for (size_t i = 0; i < records.size(); ++i)
            printf("%s{\"index\": %d, \"resultCode\": %d, \"warning\": %s}", i ? ", " : "",
                   records[i].channelIndex, records[i].code,
                   JsonString(in.file.Warning(records[i])).c_str());
        printf("]");
    } else {
        printf("null");
    }
    printf("}\n");
}

// Shows the same view as PrintInfoJson, but what is absent mostly loses its line instead of being
// printed as null. Values start in the same column, so a new label needs the same padding.
void PrintInfoText(const InfoView& v) {
    const std::string& path = v.path;
    const Input& in = v.in;
    const WaveScan& s = v.s;
    const auto& records = v.records;
    const auto& shown = v.shown;
    const bool oneAtATime = v.oneAtATime;
    const uint32_t fileChannels = v.fileChannels;
    const double seconds = v.seconds;
    const std::vector<std::string>& warnings = v.warnings;
    const bool mask = v.mask;
    printf("file:               %s\n", path.c_str());
    printf("file size:          %lld bytes\n", static_cast<long long>(s.fileSize));
    printf("result:             %s\n", DescribeResult(shown.code).c_str());
    if (s.haveFormat)
        printf("format:             %s\n", FormatDescription(s).c_str());
    printf("sample rate:        %g Hz\n", static_cast<double>(shown.sampleRate));
    printf("file channels:      %u\n", fileChannels);
    printf("presented channels: %u%s\n", shown.presentedChannels,
           oneAtATime ? " (offered one channel at a time)" : "");
    if (mask)
        printf("channel layout:     %s (mask 0x%X)\n", ChannelLayoutName(s.channelMask).c_str(),
               s.channelMask);
    printf("sample type:        %u (%s)\n", shown.sampleType, SampleTypeName(shown.sampleType));
    if (s.haveFormat) {
        // Samples of 24 bits held in 32 read "32 (24 valid)"; without the extensible form there is
        // no separate count of valid bits to show.
        if (s.extensible)
            printf("bits per sample:    %u (%u valid)\n", s.bitsPerSample, s.validBits);
        else
            printf("bits per sample:    %u\n", s.bitsPerSample);
        printf("block align:        %u bytes\n", s.blockAlign);
        printf("byte rate:          %u bytes/s\n", s.byteRate);
    }
    printf("frames:             %lld\n", static_cast<long long>(shown.frameCount));
    printf("duration:           %s (%.3f s)\n", DurationText(seconds).c_str(), seconds);
    printf("access flags:       %d%s\n", shown.accessFlags,
           shown.SequentialOnly() ? " (sequential only)" : " (random access)");
    if (s.haveBext) {
        const BextFields& b = s.bext;
        printf("bext description:   %s\n", b.description.c_str());
        printf("bext originator:    %s\n", b.originator.c_str());
        printf("bext reference:     %s\n", b.originatorReference.c_str());
        printf("bext origination:   %s %s\n", b.originationDate.c_str(), b.originationTime.c_str());
        printf("bext time ref:      %llu samples (%s)\n",
               static_cast<unsigned long long>(b.timeReference),
               TimeReferenceText(b.timeReference, s.sampleRate).c_str());
        if (!b.umid.empty())
            printf("bext UMID:          %s\n", b.umid.c_str());
    }
    PrintFacts(stdout, v.facts, s);
    for (const auto& [id, text] : s.infoTexts)
        printf("INFO %s:          %s\n", id.c_str(), text.c_str());
    printf("chunks:\n");
    for (const WaveChunk& c : s.chunks)
        printf("  %s %12llu  at %lld\n", c.id.c_str(), static_cast<unsigned long long>(c.size),
               static_cast<long long>(c.offset));
    for (const std::string& w : warnings)
        printf("warning:            %s\n", w.c_str());
    // These warnings are not in the list printed above, so each is put on its own channel's line.
    if (oneAtATime)
        for (const auto& r : records) {
            std::string w = in.file.Warning(r);
            printf("channel %d:          %s%s%s\n", r.channelIndex, DescribeResult(r.code).c_str(),
                   w.empty() ? "" : ", warning: ", w.c_str());
        }
    // Damage is also said where it is seen by someone reading only stderr.
    for (const std::string& w : s.warnings)
        Warning("info", path + ": " + w);
}

} // namespace

// Settles the arguments before the file is opened, then picks a record, gathers the view and hands
// it to one of the two printers.
int InfoCommand(hostsdk::Plugin& plugin, const Arguments& args) {
    const Command& command = CommandNamed("info");
    Parsed p;
    // A status of 0 or more is final and ends the command; a negative one means that parsing
    // succeeded and the work goes on.
    int status = ParseArguments(command, args, {{"--json", false}, {"--channel", true}}, 1, 1, &p);
    if (status >= 0)
        return status;
    // Stays 0 without --channel, so the first record is the one shown.
    uint64_t channel = 0;
    if (p.Has("--channel") && !ParseUnsigned(p.Value("--channel"), 65535, &channel))
        return UsageError(command, "--channel takes a channel index, 0 to 65535");
    const bool json = p.Has("--json");
    const std::string& path = p.positional[0];

    Input in(plugin);
    status = OpenInput("info", path, hostsdk::HostFile::kReadOnly, true, &in);
    if (status != kExitOk) {
        // With --json a failure to open still leaves an object on standard output, and the exit
        // status is the same either way. `in` is read even though opening failed, for its
        // describeCode.
        if (json)
            PrintOpenFailureJson(path, in, status);
        return status;
    }
    const auto& records = in.file.Records();
    // Needs at least one record, which a successful OpenInput has to have left.
    const auto& first = records.front();
    // Both codes are tested because a file with a single channel may carry the last-channel code
    // on its very first record.
    const bool oneAtATime =
        first.code == hostsdk::ResultMoreChannels || first.code == hostsdk::ResultLastChannel;
    // The option is a position in `records`, not a match on channelIndex: with two records 0 and 1
    // pass and 2 is refused. The check has to come before the indexing below.
    if (channel >= records.size())
        return UsageError(command, "--channel " + p.Value("--channel") + ": the file has " +
                                       std::to_string(oneAtATime ? records.size() : 1) + " record" +
                                       (records.size() == 1 ? "" : "s"));
    const auto& shown = records[size_t(channel)];
    const WaveScan& s = in.scan;
    // The values follow the order in which InfoView declares its fields, so a field inserted there
    // needs its value at the same place here. 480000 frames at 48000 Hz give 10 seconds; a rate of
    // 0 gives a duration of 0, not a division by zero.
    InfoView view{path,
                  in,
                  s,
                  records,
                  shown,
                  oneAtATime,
                  oneAtATime ? uint32_t(records.size()) : first.presentedChannels,
                  shown.sampleRate > 0 ? double(shown.frameCount) / shown.sampleRate : 0,
                  s.warnings,
                  hostsdk::ResultName(shown.code),
                  s.extensible && s.channelMask != 0,
                  ReadFacts(path, s)};
    // Keeps a fixed order: the scan's warnings, then those of the facts, then the importer's.
    view.warnings.insert(view.warnings.end(), view.facts.warnings.begin(),
                         view.facts.warnings.end());
    std::string importerWarning = in.file.Warning(shown);
    // When channels are offered singly, both printers show each record's warning beside its
    // channel, and adding it here would print it twice.
    if (!oneAtATime && !importerWarning.empty())
        view.warnings.push_back(importerWarning);
    if (json)
        PrintInfoJson(view);
    else
        PrintInfoText(view);
    // The command succeeds once the file has been described, whatever the shown record's code or
    // the warnings say.
    return kExitOk;
}

} // namespace cli
