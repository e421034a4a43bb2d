// sondrel info FILE [--channel N] [--json]: what the importer tells a host about a file.
// The file is opened and asked about exactly as an editing host does: OpenFile, GetFileInfo
// (once per channel for a file offered one channel at a time), GetFileWarning, and
// DisposeFile for every record handed over.
#include "commands.h"

#include <hostsdk/records/entry.h>
#include <hostsdk/records/file_info.h>

#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

namespace cli {
namespace {

using hostsdk::FileInfoRecord;

// A host asks at most this many channels of a file offered one at a time: the count is
// 16-bit in the format, and a plug-in that never answers "last channel" must not keep a
// host asking forever.
constexpr int32_t kMaxChannelsAsked = 65536;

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

const char* Reason(int32_t code) {
    switch (code) {
    case hostsdk::ResultCannotOpen:
        return "the file cannot be opened";
    case hostsdk::ResultMissingChunk:
        return "no fmt chunk or no data chunk: not a readable WAVE file";
    case hostsdk::ResultUnsupportedFormat:
        return "the audio format cannot be decoded";
    case hostsdk::ResultBadFile:
        return "the fmt chunk cannot be read";
    case hostsdk::ResultBadSampleRate:
        return "the sample rate is 0";
    case hostsdk::ResultDecoderFailure:
        return "the codec manager cannot decode this format";
    case hostsdk::ResultOutOfMemory:
        return "out of memory";
    default:
        return "the importer refused the file";
    }
}

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

struct ChannelAnswer {
    int32_t index;
    int32_t code;
    std::string warning;
};

struct Answer {
    int32_t code = 0;
    float sampleRate = 0;
    uint32_t presentedChannels = 0;
    uint32_t sampleType = 0;
    int64_t frameCount = 0;
    int32_t accessFlags = 0;
    bool oneAtATime = false;
    std::vector<ChannelAnswer> channels;
};

bool ParseIndex(const std::string& text, int32_t* index) {
    char* end = nullptr;
    long value = strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != 0 || value < INT32_MIN || value > INT32_MAX)
        return false;
    *index = static_cast<int32_t>(value);
    return true;
}

int Fail(bool json, int32_t code, const char* reason) {
    const char* name = hostsdk::ResultName(code);
    if (json)
        printf("{\"resultCode\": %d, \"resultName\": %s, \"reason\": %s}\n", code,
               JsonString(name != nullptr ? name : "").c_str(), JsonString(reason).c_str());
    else
        fprintf(stderr, "sondrel: %s: %s\n", DescribeResult(code).c_str(), reason);
    return 1;
}

} // namespace

int InfoCommand(hostsdk::Plugin& plugin, const Arguments& args) {
    std::string path;
    bool json = false;
    bool channelGiven = false;
    int32_t channel = 0;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--json") {
            json = true;
        } else if (args[i] == "--channel" && i + 1 < args.size()) {
            if (!ParseIndex(args[++i], &channel)) {
                fprintf(stderr, "sondrel: --channel wants a whole number, not '%s'\n",
                        args[i].c_str());
                return 2;
            }
            channelGiven = true;
        } else if (path.empty() && args[i].rfind("--", 0) != 0) {
            path = args[i];
        } else {
            fprintf(stderr, "usage: sondrel info FILE [--channel N] [--json]\n");
            return 2;
        }
    }
    if (path.empty()) {
        fprintf(stderr, "usage: sondrel info FILE [--channel N] [--json]\n");
        return 2;
    }

    std::u16string widePath = hostsdk::Utf8ToUtf16(path);
    unsigned char access[hostsdk::FileAccessRecord::kSize] = {};
    hostsdk::FileAccessRecord::Path::Put(access, hostsdk::FromPointer(widePath.c_str()));
    hostsdk::FileAccessRecord::AccessMode::Put(access, 0); // read only
    hostsdk::FileAccessRecord::CacheKey::Put(access, 1);
    uint32_t slot = hostsdk::kClosedFileHandle;
    int32_t opened =
        plugin.Call(hostsdk::kOpenFile, hostsdk::FromPointer(&slot), hostsdk::FromPointer(access));
    if (opened != hostsdk::ResultNoError)
        return Fail(json, opened, Reason(hostsdk::ResultCannotOpen));
    hostsdk::FileAccessRecord::FileHandle::Put(access, slot);

    Answer answer;
    std::vector<uint32_t> records;
    auto ask = [&](int32_t index, unsigned char* info) {
        FileInfoRecord::ChannelIndex::Put(info, index);
        int32_t code = plugin.Call(hostsdk::kGetFileInfo, hostsdk::FromPointer(access),
                                   hostsdk::FromPointer(info));
        bool handedOver = code == hostsdk::ResultNoError || code == hostsdk::ResultMoreChannels ||
                          code == hostsdk::ResultLastChannel || code == hostsdk::ResultOutOfMemory;
        if (handedOver && FileInfoRecord::CompleteMarker::Get(info) == hostsdk::kFileInfoComplete)
            records.push_back(FileInfoRecord::PrivateData::Get(info));
        else
            handedOver = false;
        return std::make_pair(code, handedOver);
    };

    auto warningOf = [&](uint32_t record) {
        char text[hostsdk::kFileWarningTextCapacity] = {};
        unsigned char request[hostsdk::FileWarningRecord::kSize] = {};
        hostsdk::FileWarningRecord::PrivateData::Put(request, record);
        hostsdk::FileWarningRecord::TextBuffer::Put(request, hostsdk::FromPointer(text));
        plugin.Call(hostsdk::kGetFileWarning, 0u, hostsdk::FromPointer(request));
        text[sizeof text - 1] = 0;
        return std::string(text);
    };
    unsigned char info[FileInfoRecord::kSize] = {};
    auto [code, handedOver] = ask(channelGiven ? channel : 0, info);
    answer.code = code;
    if (handedOver) {
        answer.sampleRate = FileInfoRecord::SampleRate::Get(info);
        answer.presentedChannels = FileInfoRecord::PresentedChannels::Get(info);
        answer.sampleType = FileInfoRecord::SampleType::Get(info);
        answer.frameCount = FileInfoRecord::FrameCount::Get(info);
        answer.accessFlags = FileInfoRecord::AccessFlags::Get(info);
        answer.oneAtATime =
            code == hostsdk::ResultMoreChannels || code == hostsdk::ResultLastChannel;
    }

    // A host asks about each channel in turn until the plug-in answers "last channel".
    if (answer.oneAtATime) {
        for (int32_t index = 0; index < kMaxChannelsAsked; ++index) {
            unsigned char each[FileInfoRecord::kSize] = {};
            auto [channelCode, kept] = ask(index, each);
            answer.channels.push_back({index, channelCode, kept ? warningOf(records.back()) : ""});
            if (!kept || channelCode != hostsdk::ResultMoreChannels)
                break;
        }
    }

    // DisposeFile for every record: the first also closes the file; the slot is then closed.
    for (uint32_t record : records)
        plugin.Call(hostsdk::kDisposeFile, hostsdk::FromPointer(&slot), record);
    if (records.empty())
        plugin.Call(hostsdk::kDisposeFile, hostsdk::FromPointer(&slot), 0u);

    if (!handedOver)
        return Fail(json, code, Reason(code));

    uint32_t fileChannels = answer.oneAtATime ? static_cast<uint32_t>(answer.channels.size())
                                              : answer.presentedChannels;
    double seconds = answer.sampleRate > 0 ? answer.frameCount / answer.sampleRate : 0.0;
    const char* name = hostsdk::ResultName(code);
    if (json) {
        printf("{\"resultCode\": %d, \"resultName\": %s, \"sampleRate\": %.17g, "
               "\"fileChannels\": %u, \"presentedChannels\": %u, \"sampleType\": %u, "
               "\"frameCount\": %lld, \"accessFlags\": %d",
               code, JsonString(name != nullptr ? name : "").c_str(),
               static_cast<double>(answer.sampleRate), fileChannels, answer.presentedChannels,
               answer.sampleType, static_cast<long long>(answer.frameCount), answer.accessFlags);
        if (answer.oneAtATime) {
            printf(", \"channels\": [");
            for (size_t i = 0; i < answer.channels.size(); ++i)
                printf("%s{\"index\": %d, \"resultCode\": %d, \"warning\": %s}", i ? ", " : "",
                       answer.channels[i].index, answer.channels[i].code,
                       JsonString(answer.channels[i].warning).c_str());
            printf("]");
        }
        printf("}\n");
        return 0;
    }
    printf("file:               %s\n", path.c_str());
    printf("result:             %s\n", DescribeResult(code).c_str());
    printf("sample rate:        %g Hz\n", static_cast<double>(answer.sampleRate));
    printf("file channels:      %u\n", fileChannels);
    printf("presented channels: %u%s\n", answer.presentedChannels,
           answer.oneAtATime ? " (offered one channel at a time)" : "");
    printf("sample type:        %u (%s)\n", answer.sampleType, SampleTypeName(answer.sampleType));
    printf("frames:             %lld\n", static_cast<long long>(answer.frameCount));
    printf("duration:           %.3f s\n", seconds);
    printf("access flags:       %d%s\n", answer.accessFlags,
           (answer.accessFlags & 1) ? " (sequential only)" : " (random access)");
    for (const ChannelAnswer& c : answer.channels)
        printf("channel %d:          %s%s%s\n", c.index, DescribeResult(c.code).c_str(),
               c.warning.empty() ? "" : ", warning: ", c.warning.c_str());
    return 0;
}

} // namespace cli
