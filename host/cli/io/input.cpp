// Loading the plug-in, files by UTF-8 path, and the input: opened and described through the
// importer as an editing host does.
#include "commands.h"
#include "io/strict.h"

#include <hostsdk/little_endian.h>

#include <sys/stat.h>

#include <errno.h>
#include <stdio.h>

#include <memory>
#include <vector>

namespace cli {

// -- the plug-in and files

bool StartPlugin(hostsdk::Plugin& plugin) {
    std::string error;
    if (!plugin.Load(hostsdk::DefaultPluginPath(), &error)) {
        fprintf(stderr, "sondrel: cannot load the importer: %s\n", error.c_str());
        return false;
    }
    unsigned char startup[hostsdk::StartupRecord::kSize] = {};
    plugin.Call(hostsdk::kStartup, startup, nullptr);
    return true;
}

FILE* OpenFileUtf8(const std::string& path, const char* mode) {
#if defined(_WIN32)
    std::u16string widePath = hostsdk::Utf8ToUtf16(path);
    std::u16string wideMode = hostsdk::Utf8ToUtf16(mode);
    return _wfopen(reinterpret_cast<const wchar_t*>(widePath.c_str()),
                   reinterpret_cast<const wchar_t*>(wideMode.c_str()));
#else
    return fopen(path.c_str(), mode);
#endif
}

bool RemoveFileUtf8(const std::string& path) {
#if defined(_WIN32)
    std::u16string wide = hostsdk::Utf8ToUtf16(path);
    return _wremove(reinterpret_cast<const wchar_t*>(wide.c_str())) == 0;
#else
    return remove(path.c_str()) == 0;
#endif
}

namespace {

// The importer reads frames of at most this many bytes (and refuses larger ones).
constexpr uint64_t kImporterMaxFrameBytes = 1048576;
// Above this many channels, a file must hold one whole frame to be described.
constexpr uint32_t kImporterMaxChannelsWithoutAudio = 256;

// Why the importer refused a format, in words, from what the header says: its answer
// (ResultUnsupportedFormat) is the same for every cause.
std::string RefusalReason(const WaveScan& s) {
    if (!s.haveFormat)
        return "the importer does not support it";
    const uint16_t tag = s.extensible ? s.subFormatTag : s.formatTag;
    const bool plain = tag == 1 || tag == 3;
    const uint32_t sampleBytes = (s.bitsPerSample + 7u) / 8u;
    if (s.channels == 0)
        return "the format declares no channels";
    // The extensible A-law and mu-law are read as the plain ones.
    if (s.extensible && !plain && tag != 0x0006 && tag != 0x0007)
        return "an extensible format whose sub-format is neither PCM nor IEEE float";
    if (plain && s.bitsPerSample < 8)
        return std::to_string(s.bitsPerSample) + "-bit samples (fewer than 8) are not supported";
    if (plain && uint64_t(sampleBytes) * s.channels > kImporterMaxFrameBytes)
        return "frames of " + std::to_string(uint64_t(sampleBytes) * s.channels) + " bytes (" +
               std::to_string(s.channels) + " channels) are larger than the " +
               std::to_string(kImporterMaxFrameBytes) + " bytes the importer reads";
    if (plain && s.channels > kImporterMaxChannelsWithoutAudio &&
        s.dataPresent < uint64_t(sampleBytes) * s.channels)
        return std::to_string(s.channels) + " channels and not one whole frame of audio";
    if (tag == 3 && sampleBytes != 4 && sampleBytes != 8)
        return std::to_string(s.bitsPerSample) +
               "-bit floats are not supported (32 and 64 bits are)";
    if (plain && s.dataOffset > 0xFFFFFFFFll)
        return "the audio starts beyond 4 GiB";
    if (plain)
        return "the importer does not support this layout";
    if (s.blockAlign == 0)
        return "its block align is 0";
    switch (tag) {
    case 0x0002: // the codec manager's own drivers
    case 0x0006:
    case 0x0007:
    case 0x0011:
    case 0x0031:
    case 0x0050:
    case 0x0055:
        return "its block layout (block align, extension, samples per block) cannot be decoded";
    default:
        return "no decoder installed";
    }
}

// "not a RIFF/WAVE file: an MPEG audio stream (ID3 tag)": a file named as a take that holds
// something else is said to be what it is. `tag` is the importer's answer, when it gave one.
int RefuseNotWave(const char* command, const Input& in, const std::string& tag) {
    if (in.scan.wave64) {
        Error(command, in.path + ": cannot read: a Wave64 (W64) file, not a RIFF/WAVE file" + tag);
        return kExitNotSupported;
    }
    const std::string what = WhatBytesAre(in.scan);
    Error(command, in.path + ": cannot read: not a RIFF/WAVE file" +
                       (what.empty() ? std::string() : ": " + what) + tag);
    return kExitNotSupported;
}

int DescribeFailure(const char* command, const Input& in, int32_t code) {
    const std::string& path = in.path;
    const WaveScan& s = in.scan;
    const std::string tag = ResultTag(code);
    // Whatever the importer answered of bytes that are not WAVE, what they are is the reason.
    if (s.container.empty() && code != hostsdk::ResultOutOfMemory)
        return RefuseNotWave(command, in, tag);
    switch (code) {
    case hostsdk::ResultMissingChunk:
        Error(command,
              path + ": cannot read: " + (s.haveFormat ? "no data chunk" : "no fmt chunk") + tag);
        return s.haveFormat ? kExitNotSupported : kExitDamaged;
    case hostsdk::ResultUnsupportedFormat:
    case hostsdk::ResultDecoderFailure:
        Error(command, path + ": cannot decode: " +
                           (s.haveFormat ? FormatDescription(s) : std::string("the format")) +
                           ": " +
                           (code == hostsdk::ResultUnsupportedFormat
                                ? RefusalReason(s)
                                : std::string("the codec manager cannot decode it")) +
                           tag);
        return kExitNotSupported;
    case hostsdk::ResultBadFile:
        // The importer's one answer for two damages: a data size that only a damaged ds64
        // could give, and a fmt chunk it cannot read.
        if (s.dataSizeInDs64 && !s.ds64Damage.empty())
            Error(command, path + ": cannot read: " + s.ds64Damage +
                               ", and the data chunk's size is kept there (0xFFFFFFFF)" + tag);
        else
            Error(command, path + ": cannot read: the fmt chunk is damaged" + tag);
        return kExitDamaged;
    case hostsdk::ResultBadSampleRate:
        Error(command, path + ": cannot read: the sample rate is 0" + tag);
        return kExitDamaged;
    case hostsdk::ResultOutOfMemory:
        Error(command, path + ": cannot read: out of memory" + tag);
        return kExitFailure;
    default:
        Error(command, path + ": cannot read: the importer refused the file" + tag);
        return kExitNotSupported;
    }
}

// Copies `count` bytes of `from` at `at` to the end of `to`. False on any failure.
bool CopyBytes(FILE* from, int64_t at, uint64_t count, FILE* to) {
    std::vector<unsigned char> buffer(1 << 20);
    if (!SeekTo(from, at))
        return false;
    while (count > 0) {
        const size_t n = size_t(count < buffer.size() ? count : buffer.size());
        if (fread(buffer.data(), 1, n, from) != n || fwrite(buffer.data(), 1, n, to) != n)
            return false;
        count -= n;
    }
    return true;
}

// A take whose header was last updated before the recording stopped, copied whole into a
// staged file whose RIFF and data sizes count the whole frames after the stated end: the
// importer then reads them as it reads any take. The header is the file's own up to the
// data; nothing after the frames is copied. "" (with `*why`) when it cannot be made.
std::string StageWholeTake(const std::string& path, const WaveScan& s, std::string* why) {
    const uint64_t dataBytes = s.dataDeclared + s.framesPastStatedEnd * s.blockAlign;
    if (s.container != "RIFF" || uint64_t(s.dataOffset) - 8 + dataBytes > 0xFFFFFFFFu) {
        *why = "the whole take does not fit a RIFF file's 32-bit sizes";
        return "";
    }
    const std::string staged = CreateStagingFile(path);
    if (staged.empty()) {
        *why = "no staging file: " + SystemError(errno);
        return "";
    }
    std::unique_ptr<FILE, int (*)(FILE*)> from(OpenFileUtf8(path, "rb"), fclose);
    std::unique_ptr<FILE, int (*)(FILE*)> to(OpenFileUtf8(staged, "wb"), fclose);
    std::vector<unsigned char> header(size_t(s.dataOffset));
    bool done = from && to && fread(header.data(), 1, header.size(), from.get()) == header.size();
    if (done) {
        hostsdk::PutLE32(&header[4], uint32_t(s.dataOffset - 8 + dataBytes + (dataBytes & 1)));
        hostsdk::PutLE32(&header[header.size() - 4], uint32_t(dataBytes));
        done = fwrite(header.data(), 1, header.size(), to.get()) == header.size() &&
               CopyBytes(from.get(), s.dataOffset, dataBytes, to.get()) &&
               ((dataBytes & 1) == 0 || fputc(0, to.get()) == 0);
    }
    done = to && fclose(to.release()) == 0 && done;
    if (!done) {
        *why = "the staging copy could not be written (" + staged + ")";
        RemoveFileUtf8(staged);
        return "";
    }
    return staged;
}

} // namespace

// Decoded to an empty output, or measured as silence, such a file would look like a silent
// take: its audio would be lost without a word.
int RefuseNoFramesFromAudio(const char* name, const Input& in) {
    if (in.frames != 0)
        return -1;
    const WaveScan& s = in.scan;
    const uint64_t held = s.dataPresent > 0 ? s.dataPresent : s.bytesAfterEmptyData;
    if (held == 0)
        return -1;
    const uint16_t tag = s.extensible ? s.subFormatTag : s.formatTag;
    const bool plain = tag == 0x0001 || tag == 0x0003;
    std::string why;
    if (s.dataPresent == 0)
        why = "the data chunk declares 0 bytes, and the " + std::to_string(held) +
              " bytes after it are no chunk (its size may have been lost)";
    else if (s.haveFormat && s.blockAlign > 0 && held < s.blockAlign)
        why = "the data chunk holds " + std::to_string(held) + " bytes, less than one " +
              std::to_string(s.blockAlign) + "-byte " + (plain ? "frame" : "block");
    else
        why = "the data chunk holds " + std::to_string(held) +
              " bytes, but the importer reads no frame from them";
    Error(name, in.path + ": cannot decode: " + why);
    return kExitDamaged;
}

namespace {

// Standard input, a FIFO or a device cannot be read by the importer, which seeks in its file
// (chunks after the data, blocks on request): said before anything reads from it.
bool RefuseUnseekable(const char* command, const std::string& path) {
    std::string what;
    if (path == "-") {
        what = "standard input";
    } else {
#if !defined(_WIN32)
        struct stat st;
        if (stat(path.c_str(), &st) == 0 &&
            (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISSOCK(st.st_mode)))
            what = path + " (" +
                   (S_ISFIFO(st.st_mode)  ? "a FIFO"
                    : S_ISCHR(st.st_mode) ? "a device"
                                          : "a socket") +
                   ")";
#endif
    }
    if (what.empty())
        return false;
    Error(command, what + ": cannot open: the importer needs a seekable file (save the stream to "
                          "a file first)");
    return true;
}

} // namespace

int OpenInput(const char* command, const std::string& path, int32_t accessMode, bool quiet,
              Input* in) {
    in->path = path;
    if (RefuseUnseekable(command, path)) {
        in->describeCode = hostsdk::ResultCannotOpen;
        return kExitCannotOpen;
    }
    in->scan = ScanWave(path);
    if (!in->scan.opened) {
        in->describeCode = hostsdk::ResultCannotOpen;
        Error(command, path + ": cannot open: " + SystemError(in->scan.openError));
        return kExitCannotOpen;
    }
    std::string openPath = path;
    if (in->readPastStatedEnd && in->scan.framesPastStatedEnd > 0) {
        std::string why;
        in->staged.path = StageWholeTake(path, in->scan, &why);
        if (in->staged.path.empty()) {
            Error(command, path + ": cannot read past the stated end: " + why);
            return kExitFailure;
        }
        const uint64_t frames = in->scan.framesPastStatedEnd;
        in->scan = ScanWave(in->staged.path);
        in->scan.warnings.push_back("stale header: the " + std::to_string(frames) +
                                    " frames after the data chunk's stated end are read "
                                    "(--past-stated-end)");
        openPath = in->staged.path;
    }
    int32_t code = in->file.Open(openPath, accessMode);
    // An importer that cannot even open a file of no WAVE bytes (an empty one) is not the
    // reason it fails: the bytes are.
    if (code != hostsdk::ResultNoError && in->scan.container.empty() &&
        accessMode == hostsdk::HostFile::kReadOnly) {
        in->describeCode = code;
        return RefuseNotWave(command, *in, ResultTag(code));
    }
    if (code != hostsdk::ResultNoError) {
        in->describeCode = code;
        Error(command, path + ": cannot open: " +
                           (accessMode == hostsdk::HostFile::kReadWrite
                                ? "the file cannot be opened for writing (it may be read-only or "
                                  "in use)"
                                : "the importer cannot open it") +
                           ResultTag(code));
        return kExitCannotOpen;
    }
    in->describeCode = in->file.Describe();
    if (in->describeCode != hostsdk::ResultNoError || in->file.Records().empty())
        return DescribeFailure(command, *in,
                               in->describeCode == hostsdk::ResultNoError
                                   ? hostsdk::ResultCannotServe
                                   : in->describeCode);
    const auto& records = in->file.Records();
    in->frames = records.front().frameCount;
    in->rate = records.front().sampleRate;
    for (const auto& r : records) {
        in->channels += r.presentedChannels;
        in->sequentialOnly = in->sequentialOnly || r.SequentialOnly();
    }
    for (const std::string& w : in->scan.warnings) {
        NoteWarning(w);
        if (!quiet)
            Warning(command, path + ": " + w);
    }
    return kExitOk;
}
} // namespace cli
