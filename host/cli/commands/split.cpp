#include "commands/split.h"

#include "facts/ixml_edit.h"
#include "io/float_wave.h"
#include "io/text.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#if defined(_WIN32)
#include <windows.h>
#endif

#include <algorithm>
#include <memory>

namespace cli {
namespace {

// The bext and iXML chunks of a take are a few KiB; a larger one is not held to be copied.
constexpr uint64_t kMaxCopiedChunk = 16u << 20;
constexpr size_t kMaxNameBytes = 120;
constexpr uint32_t kPassFrames = 65536;

bool IsFolder(const std::string& path) {
#if defined(_WIN32)
    std::u16string wide = hostsdk::Utf8ToUtf16(path);
    DWORD attributes = GetFileAttributesW(reinterpret_cast<LPCWSTR>(wide.c_str()));
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
#else
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
#endif
}

std::string Lower(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        c = c >= 'A' && c <= 'Z' ? char(c + 32) : c;
    return out;
}

// The file name of `path` without its folder and its last extension.
std::string Stem(const std::string& path) {
    std::string name = FileNameOf(path);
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
        for (int n = 2; std::find(taken.begin(), taken.end(), Lower(candidate)) != taken.end(); ++n)
            candidate = prefix + "_" + name + "_" + std::to_string(n);
        taken.push_back(Lower(candidate));
        names.push_back(candidate);
    }
    return names;
}

std::string IxmlForChannel(const std::string& ixml, const WaveFacts& facts, uint32_t channel) {
    // The track list found as the facts reader finds it (the names from it), so that each
    // file's document names the track its file is named for.
    XmlSpan list;
    if (!facts.haveIxml || !FindXmlElement(ixml, nullptr, "TRACK_LIST", &list))
        return ixml;
    const IxmlTrack* track = IxmlTrackFor(facts.ixml, channel);
    const std::string name = track != nullptr ? track->name : std::string();
    const std::string channelIndex = track != nullptr && !track->channelIndex.empty()
                                         ? track->channelIndex
                                         : std::to_string(channel + 1);
    std::string mono = "<TRACK_LIST><TRACK_COUNT>1</TRACK_COUNT><TRACK><CHANNEL_INDEX>" +
                       XmlEscaped(channelIndex) +
                       "</CHANNEL_INDEX><INTERLEAVE_INDEX>1</INTERLEAVE_INDEX><NAME>" +
                       XmlEscaped(name) + "</NAME></TRACK></TRACK_LIST>";
    return ixml.substr(0, list.begin) + mono + ixml.substr(list.end);
}

namespace {

// The mono files of one split, each with its path, layout and open stream.
struct Monos {
    std::vector<std::unique_ptr<Output>> outputs;
    std::vector<FILE*> streams;
    std::vector<FloatWaveLayout> layouts;
    std::vector<std::string> paths;
};

// Whether the split can be written: a folder that exists, and not too many channels.
// Answers -1 to go on, else the exit status after the message.
int CheckSplitTarget(const char* name, const std::string& folder, const Input& in) {
    if (!IsFolder(folder)) {
        errno = 0;
        std::unique_ptr<FILE, int (*)(FILE*)> probe(OpenFileUtf8(folder, "rb"), fclose);
        Error(name, folder + ": cannot write: " +
                        (probe || errno != ENOENT
                             ? std::string("not a folder (--split writes one file per channel "
                                           "into the folder that -o names)")
                             : SystemError(ENOENT) +
                                   " (no such folder: --split writes into a folder that "
                                   "exists; make it first)"));
        return kExitCannotWrite;
    }
    if (in.channels > kMaxSplitChannels) {
        Error(name, in.path + ": cannot split: " + std::to_string(in.channels) +
                        " channels would be more than " + std::to_string(kMaxSplitChannels) +
                        " files");
        return kExitNotSupported;
    }
    return -1;
}

// The take's bext and iXML as each mono carries them: the time references moved to the
// range's first frame, the iXML read as the facts reader reads it.
void TakeChunks(const Input& in, int64_t start, bool* haveBext, std::vector<unsigned char>* bext,
                bool* haveIxml, std::string* ixml) {
    std::vector<unsigned char> ixmlBytes;
    *haveBext = ReadLastChunk(in.path, in.scan, "bext", kMaxCopiedChunk, bext);
    *haveIxml = ReadLastChunk(in.path, in.scan, "iXML", kMaxCopiedChunk, &ixmlBytes);
    if (*haveBext && bext->size() >= 346 && start > 0) {
        // The time reference is the first sample's: a range that starts later moves it on.
        uint64_t reference = 0;
        for (int i = 0; i < 8; ++i)
            reference |= uint64_t((*bext)[338 + i]) << (8 * i);
        reference += uint64_t(start);
        for (int i = 0; i < 8; ++i)
            (*bext)[338 + i] = uint8_t(reference >> (8 * i));
    }
    *ixml = IxmlDocument(std::string(ixmlBytes.begin(), ixmlBytes.end()));
    if (start > 0)
        MoveIxmlTimestamp(ixml, start, WholeHertz(in.rate));
}

// Prepares every mono file and writes its header. Answers kExitOk or the exit status.
int OpenMonos(const char* name, const std::string& folder, const Input& in, int64_t frames,
              const WaveFacts& facts, int64_t start, Monos* monos) {
    bool haveBext = false, haveIxml = false;
    std::vector<unsigned char> bext;
    std::string ixml;
    TakeChunks(in, start, &haveBext, &bext, &haveIxml, &ixml);
    const uint32_t channels = in.channels;
    const std::vector<std::string> names = SplitNames(Stem(in.path), in.scan, facts, channels);
    monos->layouts.resize(channels);
    for (uint32_t c = 0; c < channels; ++c) {
        FloatWaveLayout& layout = monos->layouts[c];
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
        monos->paths.push_back(InFolder(folder, names[c] + ".wav"));
        monos->outputs.push_back(std::make_unique<Output>());
        int status = monos->outputs.back()->Prepare(name, monos->paths.back(), in.path);
        if (status != kExitOk)
            return status;
        FILE* out = monos->outputs.back()->OpenStream(name);
        if (out == nullptr)
            return kExitCannotWrite;
        monos->streams.push_back(out);
        const std::vector<unsigned char> header = FloatWaveHeader(layout, uint64_t(frames));
        if (fwrite(header.data(), 1, header.size(), out) != header.size()) {
            Error(name, monos->paths.back() + ": cannot write: " + SystemError(errno));
            return kExitCannotWrite;
        }
    }
    return kExitOk;
}

// Where the decoding loop stands.
struct SplitProgress {
    int32_t result = hostsdk::ResultNoError;
    int64_t position = 0, done = 0;
    std::string writeFailed;
    int writeError = 0;
};

// Decodes the range pass by pass into the planes and writes each channel to its mono.
SplitProgress DecodeIntoMonos(const Parsed& p, Input& in, int64_t start, int64_t frames,
                              const Monos& monos) {
    const uint32_t channels = in.channels;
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
    uint32_t firstChannel = 0;
    for (const auto& r : in.file.Records()) {
        std::vector<float*> each;
        for (uint32_t c = 0; c < r.presentedChannels; ++c)
            each.push_back(&planes[size_t(firstChannel + c) * n0]);
        pointers.push_back(each);
        firstChannel += r.presentedChannels;
    }
    Progress progress(frames, !p.Has("--quiet"));
    SplitProgress s;
    s.result = sequential ? in.file.ResetSequential() : hostsdk::ResultNoError;
    s.position = skip > 0 ? 0 : start;
    while (s.result == hostsdk::ResultNoError && s.done < frames && InterruptSignal() == 0) {
        uint32_t n = n0;
        if (skip > 0 && int64_t(n) > skip)
            n = uint32_t(skip);
        else if (skip == 0 && int64_t(n) > frames - s.done)
            n = uint32_t(frames - s.done);
        const auto& records = in.file.Records();
        for (size_t i = 0; i < records.size() && s.result == hostsdk::ResultNoError; ++i)
            s.result = sequential ? in.file.ImportSequential(records[i], n, pointers[i].data())
                                  : in.file.Import(records[i], s.position, n, pointers[i].data());
        if (s.result != hostsdk::ResultNoError)
            break;
        s.position += n;
        if (skip > 0) {
            skip -= n;
            continue;
        }
        for (uint32_t c = 0; c < channels && s.writeFailed.empty(); ++c)
            if (fwrite(&planes[size_t(c) * n0], sizeof(float), n, monos.streams[c]) != n) {
                s.writeError = errno;
                s.writeFailed = monos.paths[c];
            }
        if (!s.writeFailed.empty())
            break;
        s.done += n;
        progress.Update(s.done);
    }
    progress.Finish();
    return s;
}

// After the loop: a failure leaves every output as it was; a signal leaves whole files of the
// frames done; otherwise every mono is committed.
int FinishMonos(const char* name, const Input& in, int64_t frames, const SplitProgress& s,
                Monos& monos) {
    const uint32_t channels = in.channels;
    const int signal = InterruptSignal();
    if (s.result != hostsdk::ResultNoError) {
        Error(name, in.path + ": cannot decode: the importer failed at frame " +
                        std::to_string(s.position) + ResultTag(s.result));
        return kExitDamaged;
    }
    if (!s.writeFailed.empty()) {
        Error(name, s.writeFailed + ": cannot write: " + SystemError(s.writeError));
        return kExitCannotWrite;
    }
    for (uint32_t c = 0; c < channels; ++c) {
        // Stopped by a signal: each file's header says the whole frames it holds.
        if (s.done != frames && monos.outputs[c]->WritePath() != monos.paths[c] &&
            (fflush(monos.streams[c]) != 0 ||
             !WriteAt(monos.streams[c], 0, FloatWaveHeader(monos.layouts[c], uint64_t(s.done))))) {
            Error(name, monos.paths[c] + ": cannot write: " + SystemError(errno));
            return kExitCannotWrite;
        }
    }
    for (uint32_t c = 0; c < channels; ++c) {
        int status = monos.outputs[c]->Commit(name);
        if (status != kExitOk)
            return status;
    }
    if (signal != 0) {
        Error(name, "interrupted: the " + std::to_string(channels) + " files hold the first " +
                        std::to_string(s.done) + " of " + std::to_string(frames) + " frames");
        return kExitInterrupted + signal;
    }
    return kExitOk;
}

} // namespace

int DecodeSplit(const Command& command, const Parsed& p, Input& in, int64_t start, int64_t frames) {
    const char* name = command.name;
    const std::string folder = p.Value("-o");
    int status = CheckSplitTarget(name, folder, in);
    if (status >= 0)
        return status;
    const WaveFacts facts = ReadFacts(in.path, in.scan);
    Monos monos;
    status = OpenMonos(name, folder, in, frames, facts, start, &monos);
    if (status != kExitOk)
        return status;
    CatchInterrupts();
    const SplitProgress progress = DecodeIntoMonos(p, in, start, frames, monos);
    return FinishMonos(name, in, frames, progress, monos);
}

} // namespace cli
