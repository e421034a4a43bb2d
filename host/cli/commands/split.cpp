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
constexpr size_t kBextHistory = 602; // where the coding history starts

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
    bool asSource = false;    // --pcm: the source's samples as they lie
    bool integer = false;     // they are integer PCM (else float)
    uint32_t sampleBytes = 4; // bytes of one sample of one channel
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
// The coding-history line of a mono of the split: what its samples are now.
std::string MonoHistoryLine(const FloatWaveLayout& mono) {
    return "A=PCM,F=" + std::to_string(mono.sampleRate) + ",W=" + std::to_string(mono.bits) +
           ",M=mono,T=sondrel split" + (mono.integer ? "" : " (IEEE float)") + "\r\n";
}

// The bext's coding history with `line` after its last line (its zero padding dropped).
void AppendHistory(std::vector<unsigned char>* bext, const std::string& line) {
    size_t end = bext->size();
    while (end > kBextHistory && (*bext)[end - 1] == 0)
        --end;
    bext->resize(end);
    if (end > kBextHistory && (*bext)[end - 1] != '\n') {
        bext->push_back('\r');
        bext->push_back('\n');
    }
    bext->insert(bext->end(), line.begin(), line.end());
}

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
        layout.integer = monos->asSource && monos->integer;
        layout.bits = monos->asSource ? monos->sampleBytes * 8 : 32;
        // The history says what the mono holds, not only what the take was.
        if (haveBext && c == 0 && bext.size() >= kBextHistory)
            AppendHistory(&bext, MonoHistoryLine(layout));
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
    int readError = 0; // --pcm: the source could not be read (EIO: it ended early)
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

// --pcm: the source's samples are copied as they lie, so they must be bytes per channel that
// a mono can hold: integer PCM or float, whole bytes a sample, frames of nothing else.
// Answers -1 to go on, else the exit status after the message.
int CheckSourceSamples(const char* name, const Input& in, Monos* monos) {
    const WaveScan& s = in.scan;
    const uint16_t tag = s.extensible ? s.subFormatTag : s.formatTag;
    const uint32_t bytes = s.bitsPerSample / 8;
    if (!s.haveFormat || !s.haveData || (tag != 1 && tag != 3) || s.bitsPerSample % 8 != 0 ||
        bytes == 0 || s.channels != in.channels || s.blockAlign != bytes * s.channels) {
        Error(name, in.path +
                        ": cannot split in the source's format: --pcm copies integer "
                        "PCM and float samples as they lie, and this file holds " +
                        FormatDescription(s));
        return kExitNotSupported;
    }
    monos->asSource = true;
    monos->integer = tag == 1;
    monos->sampleBytes = bytes;
    return -1;
}

// --pcm: the range's frames read from the data chunk, each channel's bytes to its mono.
SplitProgress CopyIntoMonos(const Parsed& p, const Input& in, int64_t start, int64_t frames,
                            const Monos& monos) {
    const uint32_t channels = in.channels, bytes = monos.sampleBytes;
    const uint32_t frameBytes = in.scan.blockAlign;
    SplitProgress s;
    s.position = start;
    std::unique_ptr<FILE, int (*)(FILE*)> source(OpenFileUtf8(in.path, "rb"), fclose);
    if (!source || !SeekTo(source.get(), in.scan.dataOffset + start * int64_t(frameBytes))) {
        s.readError = errno != 0 ? errno : EIO;
        return s;
    }
    const uint32_t pass =
        std::max<uint32_t>(1, std::min<uint32_t>(kPassFrames, (4u << 20) / frameBytes));
    std::vector<unsigned char> frameBuffer(size_t(pass) * frameBytes), mono(size_t(pass) * bytes);
    Progress progress(frames, !p.Has("--quiet"));
    while (s.done < frames && InterruptSignal() == 0) {
        const uint32_t n = uint32_t(std::min<int64_t>(pass, frames - s.done));
        if (fread(frameBuffer.data(), frameBytes, n, source.get()) != n) {
            s.readError = ferror(source.get()) ? errno : EIO;
            break;
        }
        for (uint32_t c = 0; c < channels && s.writeFailed.empty(); ++c) {
            for (uint32_t f = 0; f < n; ++f)
                memcpy(&mono[size_t(f) * bytes], &frameBuffer[size_t(f) * frameBytes + c * bytes],
                       bytes);
            if (fwrite(mono.data(), bytes, n, monos.streams[c]) != n) {
                s.writeError = errno;
                s.writeFailed = monos.paths[c];
            }
        }
        if (!s.writeFailed.empty())
            break;
        s.done += n;
        s.position += n;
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
    if (s.readError != 0) {
        Error(name, in.path + ": cannot read: " + SystemError(s.readError) + " at frame " +
                        std::to_string(s.position));
        return kExitDamaged;
    }
    if (!s.writeFailed.empty()) {
        Error(name, s.writeFailed + ": cannot write: " + SystemError(s.writeError));
        return kExitCannotWrite;
    }
    if (s.done != frames) {
        // Stopped by a signal: a mono that looks finished but holds part of the take would be
        // taken for the take. Nothing is left (the outputs are abandoned by their owners).
        Error(name, "interrupted: no file of the split was written (" + std::to_string(s.done) +
                        " of " + std::to_string(frames) + " frames were decoded)");
        return kExitInterrupted + (signal != 0 ? signal : 0);
    }
    for (uint32_t c = 0; c < channels; ++c) {
        int status = monos.outputs[c]->Commit(name);
        if (status != kExitOk)
            return status;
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
    Monos monos;
    if (p.Has("--pcm") && (status = CheckSourceSamples(name, in, &monos)) >= 0)
        return status;
    const WaveFacts facts = ReadFacts(in.path, in.scan);
    status = OpenMonos(name, folder, in, frames, facts, start, &monos);
    if (status != kExitOk)
        return status;
    CatchInterrupts();
    const SplitProgress progress = monos.asSource ? CopyIntoMonos(p, in, start, frames, monos)
                                                  : DecodeIntoMonos(p, in, start, frames, monos);
    return FinishMonos(name, in, frames, progress, monos);
}

} // namespace cli
