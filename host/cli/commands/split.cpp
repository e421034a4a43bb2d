#include "commands/split.h"

#include "io/float_wave.h"
#include "io/paths.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <memory>

namespace cli {
namespace {

// The bext and iXML chunks of a take are a few KiB; a larger one is not held to be copied.
constexpr uint64_t kMaxCopiedChunk = 16u << 20;
constexpr size_t kMaxNameBytes = 120;
constexpr uint32_t kPassFrames = 65536;

// The file name of `path` without its folder and its last extension.
std::string Stem(const std::string& path) {
    size_t slash = path.find_last_of(
#if defined(_WIN32)
        "/\\"
#else
        "/"
#endif
    );
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0)
        name.resize(dot);
    return name;
}

void AppendChunk(std::vector<unsigned char>* to, const char* id,
                 const std::vector<unsigned char>& data) {
    to->insert(to->end(), id, id + 4);
    const uint32_t size = uint32_t(data.size());
    for (int i = 0; i < 4; ++i)
        to->push_back(uint8_t(size >> (8 * i)));
    to->insert(to->end(), data.begin(), data.end());
    if (size & 1)
        to->push_back(0);
}

std::string XmlEscaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else
            out += c;
    }
    return out;
}

} // namespace

std::string SafeFileName(const std::string& name) {
    std::string out;
    for (unsigned char c : name) {
        // Separators of both systems, what Windows refuses in a name, and control characters.
        if (c < 0x20 || c == 0x7F || strchr("/\\:*?\"<>|", c) != nullptr)
            out += '_';
        else
            out += char(c);
    }
    if (out.size() > kMaxNameBytes) {
        size_t cut = kMaxNameBytes;
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80)
            --cut; // not inside a UTF-8 character
        out.resize(cut);
    }
    // "." and ".." name folders; Windows drops trailing dots and spaces.
    while (!out.empty() && (out[0] == '.' || out[0] == ' '))
        out.erase(0, 1);
    while (!out.empty() && (out.back() == '.' || out.back() == ' '))
        out.pop_back();
    return out;
}

std::vector<std::string> SplitNames(const std::string& stem, const WaveScan& scan,
                                    const WaveFacts& facts, uint32_t channels) {
    const std::vector<std::string> known = ChannelNames(scan, facts, channels);
    std::vector<std::string> names;
    std::vector<std::string> taken;
    const std::string prefix = SafeFileName(stem).empty() ? "channel" : SafeFileName(stem);
    for (uint32_t c = 0; c < channels; ++c) {
        std::string name = SafeFileName(known[c]);
        if (name.empty())
            name = std::to_string(c + 1);
        std::string candidate = prefix + "_" + name;
        for (int n = 2; std::find(taken.begin(), taken.end(), LowerAscii(candidate)) != taken.end();
             ++n)
            candidate = prefix + "_" + name + "_" + std::to_string(n);
        taken.push_back(LowerAscii(candidate));
        names.push_back(candidate);
    }
    return names;
}

std::string IxmlForChannel(const std::string& ixml, const WaveFacts& facts, uint32_t channel) {
    const size_t open = ixml.find("<TRACK_LIST>");
    const size_t close = ixml.find("</TRACK_LIST>");
    if (!facts.haveIxml || open == std::string::npos || close == std::string::npos || close < open)
        return ixml;
    const IxmlTrack* track = IxmlTrackFor(facts.ixml, channel);
    const std::string name = track != nullptr ? track->name : std::string();
    const std::string channelIndex = track != nullptr && !track->channelIndex.empty()
                                         ? track->channelIndex
                                         : std::to_string(channel + 1);
    std::string list = "<TRACK_LIST><TRACK_COUNT>1</TRACK_COUNT><TRACK><CHANNEL_INDEX>" +
                       XmlEscaped(channelIndex) +
                       "</CHANNEL_INDEX><INTERLEAVE_INDEX>1</INTERLEAVE_INDEX><NAME>" +
                       XmlEscaped(name) + "</NAME></TRACK></TRACK_LIST>";
    return ixml.substr(0, open) + list + ixml.substr(close + strlen("</TRACK_LIST>"));
}

int DecodeSplit(const Command& command, const Parsed& p, Input& in, int64_t start, int64_t frames) {
    const char* name = command.name;
    const std::string folder = p.Value("-o");
    if (!IsFolder(folder)) {
        errno = 0;
        std::unique_ptr<FILE, int (*)(FILE*)> probe(OpenFileUtf8(folder, "rb"), fclose);
        Error(name, folder + ": cannot write: " +
                        (probe || errno != ENOENT
                             ? std::string("not a folder (--split writes one file per channel "
                                           "into the folder that -o names)")
                             : SystemError(ENOENT)));
        return kExitCannotWrite;
    }
    const uint32_t channels = in.channels;
    if (channels > kMaxSplitChannels) {
        Error(name, in.path + ": cannot split: " + std::to_string(channels) +
                        " channels would be more than " + std::to_string(kMaxSplitChannels) +
                        " files");
        return kExitNotSupported;
    }
    const WaveFacts facts = ReadFacts(in.path, in.scan);
    std::vector<unsigned char> bext, ixmlBytes;
    const bool haveBext = ReadLastChunk(in.path, in.scan, "bext", kMaxCopiedChunk, &bext);
    const bool haveIxml = ReadLastChunk(in.path, in.scan, "iXML", kMaxCopiedChunk, &ixmlBytes);
    if (haveBext && bext.size() >= 346 && start > 0) {
        // The time reference is the first sample's: a range that starts later moves it on.
        uint64_t reference = 0;
        for (int i = 0; i < 8; ++i)
            reference |= uint64_t(bext[338 + i]) << (8 * i);
        reference += uint64_t(start);
        for (int i = 0; i < 8; ++i)
            bext[338 + i] = uint8_t(reference >> (8 * i));
    }
    const std::string ixml(ixmlBytes.begin(), ixmlBytes.end());
    const std::vector<std::string> names = SplitNames(Stem(in.path), in.scan, facts, channels);
    const std::string separator =
#if defined(_WIN32)
        folder.empty() || folder.back() == '/' || folder.back() == '\\' ? "" : "\\";
#else
        folder.empty() || folder.back() == '/' ? "" : "/";
#endif

    std::vector<std::unique_ptr<Output>> outputs;
    std::vector<FILE*> streams;
    std::vector<FloatWaveLayout> layouts(channels);
    std::vector<std::string> paths;
    for (uint32_t c = 0; c < channels; ++c) {
        FloatWaveLayout& layout = layouts[c];
        layout.channels = 1;
        layout.sampleRate = WholeHertz(in.rate);
        if (haveBext)
            AppendChunk(&layout.chunks, "bext", bext);
        if (haveIxml) {
            const std::string mono = IxmlForChannel(ixml, facts, c);
            AppendChunk(&layout.chunks, "iXML",
                        std::vector<unsigned char>(mono.begin(), mono.end()));
        }
        layout.rf64 = NeedsRf64(layout, uint64_t(frames));
        paths.push_back(folder + separator + names[c] + ".wav");
        outputs.push_back(std::make_unique<Output>());
        int status = outputs.back()->Prepare(name, paths.back(), in.path);
        if (status != kExitOk)
            return status;
        FILE* out = outputs.back()->OpenStream(name);
        if (out == nullptr)
            return kExitCannotWrite;
        streams.push_back(out);
        const std::vector<unsigned char> header = FloatWaveHeader(layout, uint64_t(frames));
        if (fwrite(header.data(), 1, header.size(), out) != header.size()) {
            Error(name, paths.back() + ": cannot write: " + SystemError(errno));
            return kExitCannotWrite;
        }
    }

    // A stream that can only be read in order begins at its start: frames before the range
    // are read and dropped.
    const bool sequential = p.Has("--sequential");
    int64_t skip = sequential || in.sequentialOnly ? start : 0;
    uint64_t request = std::min<uint64_t>(kPassFrames, (4u << 20) / (uint64_t(channels) * 4));
    if (p.Has("--request"))
        ParseUnsigned(p.Value("--request"), UINT32_MAX, &request); // checked by decode
    const uint32_t n0 =
        uint32_t(std::max<int64_t>(1, std::min<int64_t>(int64_t(request), std::max(skip, frames))));
    std::vector<float> planes(size_t(n0) * channels);
    std::vector<std::vector<float*>> pointers;
    {
        uint32_t first = 0;
        for (const auto& r : in.file.Records()) {
            std::vector<float*> each;
            for (uint32_t c = 0; c < r.presentedChannels; ++c)
                each.push_back(&planes[size_t(first + c) * n0]);
            pointers.push_back(each);
            first += r.presentedChannels;
        }
    }
    Progress progress(frames, !p.Has("--quiet"));
    CatchInterrupts();
    int32_t result = sequential ? in.file.ResetSequential() : hostsdk::ResultNoError;
    int64_t position = skip > 0 ? 0 : start, done = 0;
    std::string writeFailed;
    int writeError = 0;
    while (result == hostsdk::ResultNoError && done < frames && InterruptSignal() == 0) {
        uint32_t n = n0;
        if (skip > 0 && int64_t(n) > skip)
            n = uint32_t(skip);
        else if (skip == 0 && int64_t(n) > frames - done)
            n = uint32_t(frames - done);
        const auto& records = in.file.Records();
        for (size_t i = 0; i < records.size() && result == hostsdk::ResultNoError; ++i)
            result = sequential ? in.file.ImportSequential(records[i], n, pointers[i].data())
                                : in.file.Import(records[i], position, n, pointers[i].data());
        if (result != hostsdk::ResultNoError)
            break;
        position += n;
        if (skip > 0) {
            skip -= n;
            continue;
        }
        for (uint32_t c = 0; c < channels && writeFailed.empty(); ++c)
            if (fwrite(&planes[size_t(c) * n0], sizeof(float), n, streams[c]) != n) {
                writeError = errno;
                writeFailed = paths[c];
            }
        if (!writeFailed.empty())
            break;
        done += n;
        progress.Update(done);
    }
    progress.Finish();
    const int signal = InterruptSignal();
    if (result != hostsdk::ResultNoError) {
        // Every output is left as it was: a partial decode is no decode.
        Error(name, in.path + ": cannot decode: the importer failed at frame " +
                        std::to_string(position) + ResultTag(result));
        return kExitDamaged;
    }
    if (!writeFailed.empty()) {
        Error(name, writeFailed + ": cannot write: " + SystemError(writeError));
        return kExitCannotWrite;
    }
    for (uint32_t c = 0; c < channels; ++c) {
        // Stopped by a signal: each file's header says the whole frames it holds.
        if (done != frames && outputs[c]->WritePath() != paths[c] &&
            (fflush(streams[c]) != 0 ||
             !WriteAt(streams[c], 0, FloatWaveHeader(layouts[c], uint64_t(done))))) {
            Error(name, paths[c] + ": cannot write: " + SystemError(errno));
            return kExitCannotWrite;
        }
    }
    for (uint32_t c = 0; c < channels; ++c) {
        int status = outputs[c]->Commit(name);
        if (status != kExitOk)
            return status;
    }
    if (signal != 0) {
        Error(name, "interrupted: the " + std::to_string(channels) + " files hold the first " +
                        std::to_string(done) + " of " + std::to_string(frames) + " frames");
        return kExitInterrupted + signal;
    }
    return kExitOk;
}

} // namespace cli
