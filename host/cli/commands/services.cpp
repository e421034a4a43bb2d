// `sondrel trim`, `sondrel meta` and `sondrel timecode`: a file opened through the plug-in as
// an editing host opens it, then the trim, metadata and timecode selectors.
#include "commands/meta_fields.h"
#include "io/chunk_copy.h"
#include "commands.h"
#include "facts/wave_facts.h"

#include <Tamsic/Tamsic.h>
#include <hostsdk/little_endian.h>
#include <hostsdk/records/metadata.h>
#include <hostsdk/records/trim.h>

#include <windows.h>

#include <errno.h>
#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#endif
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace cli {
namespace {

using hostsdk::FromPointer;

// A chunk at most this large is read through the importer in one piece; a larger one is
// copied from the file in pieces (CopyChunkData), so that no command holds a whole chunk of
// gigabytes in memory.
constexpr uint32_t kWholeChunkLimit = 16u << 20;
// `meta set` holds the data in memory to hand it over in one request.
constexpr int64_t kMaxSetBytes = 256ll << 20;

// The media library's answers that our windows.h subset does not name (Win32 values).
constexpr int32_t kErrorNotFound = 1168;
constexpr int32_t kErrorFileTooLarge = 223;
constexpr int32_t kErrorHandleDiskFull = 39;

// A metadata type: exactly four characters, as the RIFF chunk id they name.
bool ParseType(const std::string& text, uint32_t* code) {
    if (text.size() != 4)
        return false;
    // The request holds the characters in order, the first at the lowest address.
    memcpy(code, text.data(), 4);
    return true;
}

} // namespace

// What the media library's Win32 answers mean to someone writing metadata.
std::string MetadataWriteFailure(int32_t code, const Input& in) {
    // The importer refuses every write to a recording never finalized (its audio would grow,
    // or vanish under the new sizes); say so, and what makes it writable.
    if (in.scan.sizeNeverWritten)
        return "the recording was never finalized (its sizes were never written), and a write "
               "would change its audio: 'sondrel trim " +
               in.path + " -o COPY' makes a finished copy that can be written";
    return MetadataWriteFailure(code);
}

std::string MetadataReadFailure(int32_t code) {
    switch (code) {
    case ERROR_ACCESS_DENIED:
        return "Permission denied";
    case ERROR_INVALID_DATA:
        return "the file's chunks are damaged";
    default:
        return "the read failed";
    }
}

std::string MetadataWriteFailure(int32_t code) {
    switch (code) {
    case ERROR_ACCESS_DENIED:
        return "Permission denied";
    case ERROR_INVALID_PARAMETER:
        return "the fmt and data chunks hold the audio and cannot be written";
    case ERROR_INVALID_DATA:
        return "the file's chunks are damaged";
    case kErrorFileTooLarge:
        return "the file would pass the 4 GiB that a RIFF file can hold";
    case ERROR_DISK_FULL:
    case kErrorHandleDiskFull:
        return "No space left on device";
    default:
        return "the write failed";
    }
}

namespace {

// -- trim

// The system's reason for a failed trimmed copy: the importer's answer is only "I/O
// failed". The last error of the failed write where one survives the importer's clean-up;
// else a folder without room for the copy is said as such.
std::string TrimFailureReason(int32_t result, DWORD systemError, const std::string& written,
                              uint64_t copyBytes) {
    if (result == hostsdk::ResultCannotOpen)
        return "the importer cannot open the source or create the copy";
    switch (systemError) {
    case ERROR_ACCESS_DENIED:
    case ERROR_DISK_FULL:
    case kErrorHandleDiskFull:
        return MetadataWriteFailure(int32_t(systemError));
    default:
        break;
    }
#if !defined(_WIN32)
    const size_t slash = written.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : written.substr(0, slash + 1);
    struct statvfs fs;
    if (statvfs(folder.c_str(), &fs) == 0 && uint64_t(fs.f_bavail) * fs.f_frsize < copyBytes)
        return SystemError(ENOSPC);
#else
    (void)written;
    (void)copyBytes;
#endif
    return "the write failed";
}

#if !defined(_WIN32)
// A copy for a FIFO, device or standard output, sent while the importer writes it into the
// staged file: the header first, with the data's size as it will be and the form's size
// 0xFFFFFFFF ("streamed", read to the end by the usual readers), then each pass as it
// lands; what was sent is freed from the staged file where the file system can, so the
// temporary folder holds about one pass. A copy that must seek back for more than the
// sizes (RF64, a fact count) is not streamed: it is sent whole at the end, as staged.
class TrimStream {
public:
    TrimStream(Output* output, uint32_t channelMask, uint64_t frames)
        : output_(output), channelMask_(channelMask), frames_(frames) {}
    ~TrimStream() {
        if (staged_ >= 0)
            close(staged_);
    }
    TrimStream(const TrimStream&) = delete;
    TrimStream& operator=(const TrimStream&) = delete;

    // The chunks (whole, with their headers) sent before the data: those of the copy that a
    // reader of the stream needs before the audio (the time references). The copy's own
    // chunks of those kinds after its data are then not sent again.
    void SetLeadingChunks(std::vector<unsigned char> chunks) { lead_ = std::move(chunks); }
    // Whether a chunk `id` went out, before the data or after it.
    bool Sent(const std::string& id) const {
        for (size_t at = 0; at + 8 <= lead_.size();
             at += 8 + hostsdk::LE32(&lead_[at + 4]) + (hostsdk::LE32(&lead_[at + 4]) & 1))
            if (memcmp(&lead_[at], id.data(), 4) == 0)
                return true;
        return std::find(forwarded_.begin(), forwarded_.end(), id) != forwarded_.end();
    }

    bool Started() const { return started_; }
    bool Failed() const { return error_ != 0; }
    int Error() const { return error_; }
    uint64_t DataBytes() const { return dataBytes_; }

    // Sends what has landed since the last call. `last`: the importer has finished.
    void Forward(bool last) {
        if (refused_ || error_ != 0)
            return;
        if (staged_ < 0 && (staged_ = open(output_->WritePath().c_str(), O_RDWR | O_CLOEXEC)) < 0) {
            refused_ = true; // sent whole at the end, as staged
            return;
        }
        struct stat st;
        if (fstat(staged_, &st) != 0) {
            refused_ = true;
            return;
        }
        const uint64_t end = uint64_t(st.st_size);
        if (!started_ && !Start(end, last))
            return;
        // The data as it lands; the chunks after it once the copy is done.
        const uint64_t dataEnd =
            last ? FinishedDataEnd(end) : std::min(end, dataStart_ + dataBytes_);
        if (!Send(dataEnd))
            return;
        if (last) {
            for (const Span& chunk : TailChunks(dataEnd, end)) {
                sent_ = chunk.begin;
                unsigned char id[4] = {};
                if (pread(staged_, id, 4, off_t(chunk.begin)) == 4)
                    forwarded_.emplace_back(reinterpret_cast<char*>(id), 4);
                if (!Send(chunk.end))
                    return;
            }
            sent_ = end;
        }
        FILE* target = output_->Target();
        if (fflush(target) != 0) {
            error_ = errno != 0 ? errno : EIO;
            return;
        }
#if defined(__linux__)
        // Only whole pages are freed; where the file system refuses, the copy stays staged.
        const uint64_t freed = sent_ & ~uint64_t(4095);
        if (!last && freed > 0)
            fallocate(staged_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, off_t(freed));
#endif
    }

    // The data's size in the finished copy (the header's word at dataStart - 4), or -1.
    int64_t FinalDataBytes() const {
        unsigned char size[4];
        if (staged_ < 0 || pread(staged_, size, 4, off_t(dataStart_ - 4)) != 4)
            return -1;
        return int64_t(hostsdk::LE32(size));
    }

private:
    struct Span {
        uint64_t begin, end;
    };

    // Sends the staged bytes from sent_ to `to`.
    bool Send(uint64_t to) {
        FILE* target = output_->Target();
        while (sent_ < to) {
            const size_t want = size_t(std::min<uint64_t>(to - sent_, piece_.size()));
            const ssize_t got = pread(staged_, piece_.data(), want, off_t(sent_));
            if (got <= 0) {
                error_ = got < 0 ? errno : EIO;
                return false;
            }
            if (fwrite(piece_.data(), 1, size_t(got), target) != size_t(got)) {
                error_ = errno != 0 ? errno : EIO;
                return false;
            }
            sent_ += uint64_t(got);
        }
        return true;
    }

    // Where the finished copy's data chunk ends, its pad byte included.
    uint64_t FinishedDataEnd(uint64_t end) const {
        const int64_t data = FinalDataBytes();
        const uint64_t at = dataStart_ + (data < 0 ? 0 : uint64_t(data) + (uint64_t(data) & 1));
        return std::min(at, end);
    }

    // A chunk's kind: its id, and a list's type after it.
    static std::string KindAt(const unsigned char* header, const unsigned char* listType) {
        std::string kind(reinterpret_cast<const char*>(header), 4);
        if (kind == "LIST" && listType != nullptr)
            kind.append(reinterpret_cast<const char*>(listType), 4);
        return kind;
    }

    // The copy's chunks after its data, those already sent before it left out.
    std::vector<Span> TailChunks(uint64_t from, uint64_t end) const {
        std::vector<std::string> led;
        for (size_t at = 0; at + 8 <= lead_.size();) {
            const uint32_t size = hostsdk::LE32(&lead_[at + 4]);
            led.push_back(KindAt(&lead_[at],
                                 size >= 4 && at + 12 <= lead_.size() ? &lead_[at + 8] : nullptr));
            at += 8 + uint64_t(size) + (size & 1);
        }
        std::vector<Span> tail;
        for (uint64_t at = from; at + 8 <= end;) {
            unsigned char h[12] = {};
            const ssize_t got = pread(staged_, h, at + 12 <= end ? 12 : 8, off_t(at));
            if (got < 8)
                break;
            const uint32_t size = hostsdk::LE32(h + 4);
            const uint64_t next = std::min(end, at + 8 + uint64_t(size) + (size & 1));
            const std::string kind = KindAt(h, size >= 4 && got == 12 ? h + 8 : nullptr);
            if (std::find(led.begin(), led.end(), kind) == led.end())
                tail.push_back({at, next});
            at = next;
        }
        return tail;
    }

    // Sends the header, once it has landed whole: RIFF, fmt, the leading chunks, then data.
    // Sent when the copy is done (`last`), the form's size is the stream's own.
    bool Start(uint64_t end, bool last) {
        std::vector<unsigned char> h(std::min<uint64_t>(end, 12 + 8 + 1024 + 1 + 8));
        if (h.size() < 20 || pread(staged_, h.data(), h.size(), 0) != ssize_t(h.size()) ||
            memcmp(h.data(), "RIFF", 4) != 0 || memcmp(h.data() + 8, "WAVEfmt ", 8) != 0) {
            refused_ = true;
            return false;
        }
        const uint32_t formatSize = hostsdk::LE32(&h[16]);
        const uint64_t dataAt = 20 + uint64_t(formatSize) + (formatSize & 1);
        if (formatSize < 16 || dataAt + 8 > h.size() || memcmp(&h[dataAt], "data", 4) != 0) {
            refused_ = true; // a fact chunk, or a format past what is read here
            return false;
        }
        const uint32_t blockAlign = hostsdk::LE16(&h[32]);
        dataStart_ = dataAt + 8;
        dataBytes_ = frames_ * (blockAlign != 0 ? blockAlign : 1);
        if (dataStart_ + dataBytes_ + 1 > 0xFFFFFFFFull) {
            refused_ = true;
            return false;
        }
        h.resize(dataStart_);
        h.insert(h.begin() + dataAt, lead_.begin(), lead_.end());
        const uint64_t dataSizeAt = dataAt + lead_.size() + 4;
        hostsdk::PutLE32(&h[4], 0xFFFFFFFFu);
        hostsdk::PutLE32(&h[dataSizeAt], uint32_t(dataBytes_));
        if (last) {
            const uint64_t dataEnd = FinishedDataEnd(end);
            uint64_t total = h.size() + (dataEnd - dataStart_);
            for (const Span& chunk : TailChunks(dataEnd, end))
                total += chunk.end - chunk.begin;
            if (FinalDataBytes() >= 0)
                hostsdk::PutLE32(&h[dataSizeAt], uint32_t(FinalDataBytes()));
            if (total - 8 <= 0xFFFFFFFFull)
                hostsdk::PutLE32(&h[4], uint32_t(total - 8));
        }
        // The source's speaker mask, as the staged copy gets it when sent whole.
        if (channelMask_ != 0 && formatSize >= 40 && h[20] == 0xFE && h[21] == 0xFF)
            hostsdk::PutLE32(&h[40], channelMask_);
        FILE* target = output_->Target();
        if (target == nullptr || fwrite(h.data(), 1, h.size(), target) != h.size()) {
            error_ = errno != 0 ? errno : EIO;
            return false;
        }
        output_->MarkStreamed();
        started_ = true;
        sent_ = dataStart_;
        return true;
    }

    Output* output_;
    uint32_t channelMask_;
    uint64_t frames_;
    int staged_ = -1;
    bool started_ = false, refused_ = false;
    int error_ = 0;
    uint64_t dataStart_ = 0, dataBytes_ = 0, sent_ = 0;
    std::vector<unsigned char> lead_;
    std::vector<std::string> forwarded_; // the ids of the chunks sent after the data
    std::vector<unsigned char> piece_ = std::vector<unsigned char>(1 << 20);
};
#else
// Windows: the staged copy is sent whole at the end.
class TrimStream {
public:
    TrimStream(Output*, uint32_t, uint64_t) {}
    void SetLeadingChunks(std::vector<unsigned char>) {}
    bool Sent(const std::string&) const { return false; }
    bool Started() const { return false; }
    bool Failed() const { return false; }
    int Error() const { return 0; }
    uint64_t DataBytes() const { return 0; }
    void Forward(bool) {}
    int64_t FinalDataBytes() const { return -1; }
};
#endif

struct TrimState {
    Progress* progress;
    uint32_t copied;
    TrimStream* stream; // null for a regular file
    uint32_t frames;
};

int32_t TrimProgress(uint32_t copied, uint32_t total, uint32_t context) {
    (void)total;
    TrimState* state = hostsdk::AsPointer<TrimState>(context);
    state->copied = copied;
    state->progress->Update(copied);
    // A copy done in one pass is sent whole at the end, with its exact sizes.
    if (state->stream != nullptr && (state->stream->Started() || copied < state->frames)) {
        state->stream->Forward(false);
        if (state->stream->Failed())
            return 0;
    }
    return InterruptSignal() != 0 ? 0 : 1;
}

} // namespace

// The importer keeps a speaker mask only where it places channels by it (5.1 on six
// channels, stereo) and zeroes it in the format it copies; the trimmed copy gets the mask
// of its source back, so its speaker layout is the source's.
bool RestoreChannelMask(const std::string& copy, uint32_t channelMask) {
    if (channelMask == 0)
        return true;
    std::unique_ptr<FILE, int (*)(FILE*)> f(OpenFileUtf8(copy, "r+b"), fclose);
    if (!f)
        return false;
    // The copy's fmt chunk is found by its chunks: a RIFF copy starts with it, an RF64 copy
    // (past 4 GiB) has its ds64 first.
    const WaveScan copied = ScanWave(copy);
    const WaveChunk* format = nullptr;
    for (const WaveChunk& c : copied.chunks)
        if (c.id == "fmt ") {
            format = &c;
            break;
        }
    if (format == nullptr || !copied.extensible || format->size < 40)
        return true;
    unsigned char mask[4];
    for (int i = 0; i < 4; ++i)
        mask[i] = uint8_t(channelMask >> (8 * i));
    // The mask follows the 16-byte format, its extension size, and the valid bits.
    const int64_t maskAt = format->offset + 8 + 20;
    return SeekTo(f.get(), maskAt) && fwrite(mask, 1, 4, f.get()) == 4 && fclose(f.release()) == 0;
}

namespace {

// Why the importer will not copy a range of the input, from what the header says: its
// answer (ResultCannotTrim) is the same for every cause.
std::string TrimRefusalReason(const Input& in) {
    const WaveScan& s = in.scan;
    const uint16_t tag = s.extensible ? s.subFormatTag : s.formatTag;
    // PCM, float, A-law and mu-law frames are bytes of the file that a copy can cut anywhere.
    const bool bytesPerFrame = tag == 0x0001 || tag == 0x0003 || tag == 0x0006 || tag == 0x0007;
    if (s.haveFormat && !bytesPerFrame)
        return FormatDescription(s) +
               " is coded in blocks (as ADPCM, GSM and MPEG are): its frames cannot be cut out "
               "as bytes";
    if (in.sequentialOnly)
        return "the importer reads this file only in order (sequential only), and a range of "
               "it cannot be copied";
    return "the importer cannot copy a range of this file";
}

} // namespace

namespace {

// Opens the input, resolves the range and asks the importer whether it can copy it. Answers
// -1 to go on, else the exit status after the message.
int OpenTrimInput(hostsdk::Plugin& plugin, const Command& command, const Parsed& p, Input* in,
                  int64_t* start, int64_t* frames) {
    const char* name = command.name;
    int status = OpenInput(name, p.positional[0], hostsdk::HostFile::kReadOnly, false, in);
    if (status != kExitOk)
        return status;
    if ((status = ResolveRange(command, p, *in, start, frames)) >= 0)
        return status;
    if (*start > 0xFFFFFFFFll || *frames > 0xFFFFFFFFll) {
        Error(name, in->path + ": cannot trim: a trimmed copy starts and runs within 4294967295 "
                               "frames");
        return kExitNotSupported;
    }
    unsigned char query[hostsdk::TrimQuery::kSize] = {};
    hostsdk::TrimQuery::Record::Put(query, in->file.Records().front().privateData);
    int32_t result = plugin.Call(hostsdk::kQueryTrim, query, nullptr);
    if (result != hostsdk::ResultNoError) {
        Error(name, in->path + ": cannot trim: " + TrimRefusalReason(*in) + ResultTag(result));
        return kExitNotSupported;
    }
    return -1;
}

// TrimFile of `frames` frames from `start` into `path`, with the progress callback's state.
int32_t CallTrimFile(hostsdk::Plugin& plugin, const Input& in, int64_t start, int64_t frames,
                     const std::string& path, TrimState* state) {
    std::u16string destination = hostsdk::PathToUtf16(path);
    unsigned char request[hostsdk::TrimRequest::kSize] = {};
    hostsdk::TrimRequest::Record::Put(request, in.file.Records().front().privateData);
    hostsdk::TrimRequest::FirstFrame::Put(request, uint32_t(start));
    hostsdk::TrimRequest::FrameCount::Put(request, uint32_t(frames));
    hostsdk::TrimRequest::Destination::Put(request, FromPointer(destination.c_str()));
    if (state != nullptr) {
        hostsdk::TrimRequest::Progress::Put(request,
                                            uint32_t(reinterpret_cast<uintptr_t>(&TrimProgress)));
        hostsdk::TrimRequest::Context::Put(request, FromPointer(state));
    }
    return plugin.Call(hostsdk::kTrimFile, in.file.AccessRecord(), request);
}

// The chunks a streamed copy sends before its data: the bext, iXML, axml and INFO list of a
// copy of no frame from the same start, as the importer fits them (time references moved).
// Cue points, labels and loops depend on the range's length and follow the data.
std::vector<unsigned char> LeadingChunks(hostsdk::Plugin& plugin, const Input& in, int64_t start,
                                         const std::string& beside) {
    const std::string path = beside + ".lead";
    std::vector<unsigned char> lead;
    if (CallTrimFile(plugin, in, start, 0, path, nullptr) == hostsdk::ResultNoError) {
        const WaveScan copy = ScanWave(path);
        std::unique_ptr<FILE, int (*)(FILE*)> f(OpenFileUtf8(path, "rb"), fclose);
        for (const WaveChunk& c : copy.chunks) {
            const bool wanted =
                c.id == "bext" || c.id == "iXML" || c.id == "axml" || c.id == "LIST";
            if (!wanted || !f || c.size > (16u << 20) || !SeekTo(f.get(), c.offset))
                continue;
            std::vector<unsigned char> bytes(size_t(8 + c.size + (c.size & 1)));
            if (fread(bytes.data(), 1, bytes.size(), f.get()) != bytes.size() ||
                (c.id == "LIST" && (c.size < 4 || memcmp(&bytes[8], "INFO", 4) != 0)))
                continue;
            lead.insert(lead.end(), bytes.begin(), bytes.end());
        }
    }
    remove(path.c_str());
    return lead;
}

// A staged copy sent whole into a FIFO, device or standard output, its chunks in the order a
// reader of the stream needs: those before the data as they are, then the bext, iXML, axml
// and INFO list that the importer wrote after it, then the data, then the rest. The sizes do
// not change (the same chunks, the same bytes). An RF64 copy (its sizes in ds64) is left to
// be sent as staged (`*sent` false). False, errno set, when it cannot be sent.
bool SendReordered(const std::string& staged, FILE* target, bool* sent) {
    *sent = false;
    const WaveScan scan = ScanWave(staged);
    if (scan.container != "RIFF")
        return true;
    std::unique_ptr<FILE, int (*)(FILE*)> in(OpenFileUtf8(staged, "rb"), fclose);
    if (!in || target == nullptr)
        return false;
    *sent = true;
    auto copy = [&](int64_t from, uint64_t bytes) {
        std::vector<unsigned char> piece(1 << 20);
        if (!SeekTo(in.get(), from))
            return false;
        for (uint64_t left = bytes; left > 0;) {
            const size_t n = size_t(std::min<uint64_t>(left, piece.size()));
            if (fread(piece.data(), 1, n, in.get()) != n || fwrite(piece.data(), 1, n, target) != n)
                return false;
            left -= n;
        }
        return true;
    };
    auto isLead = [&](const WaveChunk& c) {
        unsigned char type[4] = {};
        return c.id == "bext" || c.id == "iXML" || c.id == "axml" || c.id == "chna" ||
               (c.id == "LIST" && c.size >= 4 && SeekTo(in.get(), c.offset + 8) &&
                fread(type, 1, 4, in.get()) == 4 && memcmp(type, "INFO", 4) == 0);
    };
    auto span = [](const WaveChunk& c) { return 8 + c.size + (c.size & 1); };
    size_t data = 0;
    while (data < scan.chunks.size() && scan.chunks[data].id != "data")
        ++data;
    if (data == scan.chunks.size() || !copy(0, uint64_t(scan.chunks[data].offset)))
        return false;
    // The data's pad byte and everything after it, in the order given.
    std::vector<const WaveChunk*> lead, rest;
    for (size_t i = data + 1; i < scan.chunks.size(); ++i)
        (isLead(scan.chunks[i]) ? lead : rest).push_back(&scan.chunks[i]);
    for (const WaveChunk* c : lead)
        if (!copy(c->offset, span(*c)))
            return false;
    if (!copy(scan.chunks[data].offset, span(scan.chunks[data])))
        return false;
    for (const WaveChunk* c : rest)
        if (!copy(c->offset, span(*c)))
            return false;
    return true;
}

// After the importer's copy: sends or restores it, commits the output, and says what a
// signal or a short copy left. Answers the exit status.
int FinishTrim(const char* name, const std::string& outPath, const Input& in, int64_t frames,
               Output& output, TrimStream& stream, const TrimState& state) {
    const uint64_t frameBytes = in.scan.blockAlign ? in.scan.blockAlign : 1;
    if (state.stream != nullptr) {
        stream.Forward(true);
        if (stream.Failed()) {
            Error(name, outPath + ": cannot write: " + SystemError(stream.Error()));
            return kExitCannotWrite;
        }
    }
    if (!stream.Started() &&
        !RestoreChannelMask(output.WritePath(), in.scan.extensible ? in.scan.channelMask : 0)) {
        Error(name, outPath + ": cannot write: " + SystemError(errno));
        return kExitCannotWrite;
    }
    // Sent whole: the time references before the data too.
    if (!stream.Started() && output.CopiesOut()) {
        errno = 0;
        bool sent = false;
        if (!SendReordered(output.WritePath(), output.Target(), &sent)) {
            Error(name, outPath + ": cannot write: " + SystemError(errno != 0 ? errno : EIO));
            return kExitCannotWrite;
        }
        if (sent)
            output.MarkStreamed();
    }
    // The importer leaves a take's ADM metadata out of a copy whose times it cannot rewrite.
    bool admLeftOut = false;
    for (const WaveChunk& c : in.scan.chunks)
        if (c.id == "axml") {
            bool kept = stream.Sent("axml");
            for (const WaveChunk& copied :
                 stream.Started() ? std::vector<WaveChunk>() : ScanWave(output.WritePath()).chunks)
                kept = kept || copied.id == "axml";
            admLeftOut = !kept;
        }
    int status = output.Commit(name);
    if (status != kExitOk)
        return status;
    if (admLeftOut)
        Warning(name, outPath + ": the copy leaves out the take's ADM metadata (axml and its "
                                "chna): its times could not be moved with the range");
    // The header went out first, with the data's size as planned; a copy that came out
    // shorter (a signal) leaves the reader a header that cannot be mended.
    const int64_t written = stream.Started() ? stream.FinalDataBytes() : -1;
    if (stream.Started() && uint64_t(written) != stream.DataBytes()) {
        const int signal = InterruptSignal();
        Error(name, std::string(signal != 0 ? "interrupted: " : "") + outPath + " holds " +
                        (written < 0 ? std::string("an unknown count of")
                                     : "the first " + std::to_string(written / frameBytes)) +
                        " of " + std::to_string(frames) +
                        " frames, but its header, already sent, says " + std::to_string(frames) +
                        " (on standard output or a FIFO it cannot be mended)");
        return signal != 0 ? kExitInterrupted + signal : kExitCannotWrite;
    }
    if (int signal = InterruptSignal()) {
        Error(name, "interrupted: " + outPath + " holds the first " + std::to_string(state.copied) +
                        " of " + std::to_string(frames) + " frames");
        return kExitInterrupted + signal;
    }
    return kExitOk;
}

} // namespace

int TrimCommand(hostsdk::Plugin& plugin, const Arguments& args) {
    const Command& command = CommandNamed("trim");
    const char* name = command.name;
    Parsed p;
    int status = ParseArguments(command, args,
                                {{"-o", true},
                                 {"--start", true},
                                 {"--frames", true},
                                 {"--fps", true},
                                 {"--past-stated-end", false},
                                 {"--quiet", false},
                                 {"--no-clobber", false}},
                                1, 1, &p);
    if (status >= 0)
        return status;
    if (!p.Has("-o") || p.Value("-o").empty())
        return UsageError(command, "-o OUT is needed (a file, a FIFO, or - for standard output)");
    SetNoClobber(p.Has("--no-clobber"));
    if ((status = CheckRangeOptions(command, p)) >= 0)
        return status;
    const std::string outPath = p.Value("-o");
    Input in(plugin);
    in.readPastStatedEnd = p.Has("--past-stated-end");
    int64_t start = 0, frames = 0;
    if ((status = OpenTrimInput(plugin, command, p, &in, &start, &frames)) >= 0)
        return status;

    Output output;
    // The copy seeks back to write its sizes: it is staged, and a device, FIFO or standard
    // output gets it as it lands (see TrimStream), or whole at the end.
    const uint64_t frameBytes = in.scan.blockAlign ? in.scan.blockAlign : 1;
    const uint64_t copyBytes = uint64_t(frames) * frameBytes + in.scan.formatBytes.size();
#if !defined(_WIN32)
    const uint16_t tag = in.scan.extensible ? in.scan.subFormatTag : in.scan.formatTag;
    const bool streamable = (tag == 1 || tag == 3) && copyBytes < 0xFFFF0000ull;
#else
    const bool streamable = false;
#endif
    // Streamed, the staged file holds the pass being written and the one being sent.
    const uint64_t stagedBytes =
        streamable ? std::min<uint64_t>(copyBytes,
                                        2 * 65536 * frameBytes + in.scan.formatBytes.size() + 65536)
                   : copyBytes;
    status = output.Prepare(name, outPath, in.path, true, stagedBytes);
    if (status != kExitOk)
        return status;
    TrimStream stream(&output, in.scan.extensible ? in.scan.channelMask : 0, uint64_t(frames));
    Progress progress(frames, !p.Has("--quiet"));
    TrimState state = {&progress, 0, output.CopiesOut() && streamable ? &stream : nullptr,
                       uint32_t(frames)};
    if (state.stream != nullptr)
        stream.SetLeadingChunks(LeadingChunks(plugin, in, start, output.WritePath()));

    // A signal asks the copy to stop through its callback; the file written so far is valid.
    CatchInterrupts();
    SetLastError(0);
    const int32_t result = CallTrimFile(plugin, in, start, frames, output.WritePath(), &state);
    const DWORD systemError = GetLastError();
    progress.Finish();
    if (stream.Failed()) {
        Error(name, outPath + ": cannot write: " + SystemError(stream.Error()));
        return kExitCannotWrite;
    }
    if (result != hostsdk::ResultNoError) {
        Error(name, outPath + ": cannot write the trimmed copy: " +
                        TrimFailureReason(result, systemError, output.WritePath(), copyBytes) +
                        ResultTag(result));
        return result == hostsdk::ResultCannotOpen ? kExitCannotOpen : kExitCannotWrite;
    }
    return FinishTrim(name, outPath, in, frames, output, stream, state);
}

// -- meta

namespace {

// After a write that a signal waited for: kExitOk when none came, else says so, with what
// `done` holds, and answers the signal's exit status.
int Interrupted(const char* name, const std::string& done) {
    const int signal = InterruptSignal();
    if (signal == 0)
        return kExitOk;
    Error(name, "interrupted: the write was completed first: " + done);
    return kExitInterrupted + signal;
}

int MetaList(const Command& command, const std::string& path) {
    // Listing is the host's own walk over the file.
    WaveScan s = ScanWave(path);
    if (!s.opened) {
        Error(command.name, path + ": cannot open: " + SystemError(s.openError));
        return kExitCannotOpen;
    }
    if (s.container.empty()) {
        Error(command.name, path + ": cannot read: not a RIFF/WAVE file");
        return kExitNotSupported;
    }
    // Each chunk with its number among those of its type, for meta get --index.
    std::map<std::string, unsigned> copies;
    for (const WaveChunk& c : s.chunks)
        Print("%s %10llu  at %lld  #%u\n", c.id.c_str(), static_cast<unsigned long long>(c.size),
              static_cast<long long>(c.offset), copies[c.id]++);
    for (const std::string& w : s.warnings)
        Warning(command.name, path + ": " + w);
    return kExitOk;
}

int MetaGet(hostsdk::Plugin& plugin, const Command& command, const Parsed& p, uint32_t type) {
    using R = hostsdk::MetadataRequest;
    const char* name = command.name;
    const std::string& typeName = p.positional[2];
    Input in(plugin);
    int status = OpenInput(name, p.positional[1], hostsdk::HostFile::kReadOnly, true, &in);
    if (status != kExitOk)
        return status;
    unsigned char request[R::kSize] = {};
    R::First::Put(request, 1);
    R::Type::Put(request, type);
    R::Size::Put(request, 0); // capacity 0: the size alone
    int32_t result = plugin.Call(hostsdk::kGetMetadata, in.file.FileHandle(), FromPointer(request));
    if (result != 0) {
        Error(name,
              in.path + ": no " + typeName + " metadata" +
                  (result == kErrorNotFound ? ""
                                            : " that can be read: " + MetadataReadFailure(result)));
        return result == kErrorNotFound ? kExitFailure : kExitDamaged;
    }
    const uint32_t size = R::Size::Get(request);
    std::vector<unsigned char> data;
    if (size <= kWholeChunkLimit) {
        data.resize(size);
        R::Size::Put(request, size);
        R::Buffer::Put(request, FromPointer(data.data()));
        if (size > 0)
            result = plugin.Call(hostsdk::kGetMetadata, in.file.FileHandle(), FromPointer(request));
        if (result != 0) {
            Error(name, in.path + ": cannot read the " + typeName +
                            " metadata: " + MetadataReadFailure(result));
            return kExitDamaged;
        }
        data.resize(std::min<size_t>(data.size(), R::Size::Get(request)));
    }

    Output output;
    const std::string outPath = p.Has("-o") ? p.Value("-o") : "-";
    status = output.Prepare(name, outPath, in.path);
    if (status != kExitOk)
        return status;
    FILE* out = output.OpenStream(name);
    if (out == nullptr)
        return kExitCannotWrite;
    bool ok = true;
    if (size <= kWholeChunkLimit) {
        ok = fwrite(data.data(), 1, data.size(), out) == data.size();
    } else {
        // The chunk the importer read the size of: the last one of that type.
        const WaveChunk* chunk = nullptr;
        for (const WaveChunk& c : in.scan.chunks)
            if (memcmp(c.id.data(), &type, 4) == 0)
                chunk = &c;
        std::unique_ptr<FILE, int (*)(FILE*)> source(OpenFileUtf8(in.path, "rb"), fclose);
        const bool seeked = chunk != nullptr && source && SeekTo(source.get(), chunk->offset + 8);
        if (!seeked || chunk->size != size) {
            Error(name, in.path + ": cannot read the " + typeName + " metadata");
            return kExitDamaged;
        }
        status = CopyChunkData(name, source.get(), size, out, in.path, outPath, typeName,
                               !p.Has("--quiet"));
        if (status != kExitOk)
            return status;
    }
    if (!ok) {
        Error(name, outPath + ": cannot write: " + SystemError(errno));
        return kExitCannotWrite;
    }
    return output.Commit(name);
}

// meta set --index N: the importer writes one chunk of the type, the last (a LIST: the last
// of the list type the data carries), or a new one after the others. N must name that one,
// as meta list numbers them; any other is refused, the file as it was. Answers -1 to go on.
int CheckSetIndex(const Command& command, const Parsed& p, const Input& in, const std::string& id,
                  const std::vector<unsigned char>& data) {
    uint64_t wanted = 0;
    if (!ParseUnsigned(p.Value("--index"), 1u << 30, &wanted))
        return UsageError(command,
                          "--index takes a chunk's number among those of its type, from 0");
    const bool byListType = id == "LIST" && data.size() >= 4;
    std::unique_ptr<FILE, int (*)(FILE*)> f(OpenFileUtf8(in.path, "rb"), fclose);
    uint32_t count = 0;
    int64_t target = -1;
    for (const WaveChunk& c : in.scan.chunks) {
        if (c.id != id)
            continue;
        unsigned char listType[4] = {};
        const bool sameType = !byListType || (c.size >= 4 && f && SeekTo(f.get(), c.offset + 8) &&
                                              fread(listType, 1, 4, f.get()) == 4 &&
                                              memcmp(listType, data.data(), 4) == 0);
        if (sameType)
            target = count;
        ++count;
    }
    if (target < 0)
        target = count; // appended after the others
    if (wanted == uint64_t(target))
        return -1;
    Error(command.name, in.path + ": cannot write " + id + " #" + std::to_string(wanted) +
                            ": the importer writes " + id + " #" + std::to_string(target) +
                            (target == int64_t(count) ? " (a new chunk)"
                             : byListType             ? " (the last of its list type)"
                                                      : " (the last of its type)") +
                            " and no other");
    return kExitNotSupported;
}

int MetaSet(hostsdk::Plugin& plugin, const Command& command, const Parsed& p, uint32_t type) {
    using R = hostsdk::MetadataRequest;
    const char* name = command.name;
    const std::string& dataPath = p.positional[3];
    WaveScan dataFile = ScanWave(dataPath); // for its size and whether it opens
    if (!dataFile.opened) {
        Error(name, dataPath + ": cannot open: " + SystemError(dataFile.openError));
        return kExitCannotOpen;
    }
    if (dataFile.fileSize > kMaxSetBytes) {
        Error(name, dataPath + ": cannot read: metadata of more than " +
                        std::to_string(kMaxSetBytes >> 20) + " MiB is not written");
        return kExitUsage;
    }
    std::vector<unsigned char> data;
    {
        std::unique_ptr<FILE, int (*)(FILE*)> f(OpenFileUtf8(dataPath, "rb"), fclose);
        unsigned char chunk[65536];
        size_t n;
        while (f && (n = fread(chunk, 1, sizeof chunk, f.get())) > 0 &&
               int64_t(data.size() + n) <= kMaxSetBytes)
            data.insert(data.end(), chunk, chunk + n);
        if (!f || ferror(f.get())) {
            Error(name, dataPath + ": cannot read: " + SystemError(errno));
            return kExitCannotOpen;
        }
    }
    Input in(plugin);
    int status = OpenInput(name, p.positional[1], hostsdk::HostFile::kReadWrite, true, &in);
    if (status != kExitOk)
        return status;
    if (p.Has("--index") && (status = CheckSetIndex(command, p, in, p.positional[2], data)) >= 0)
        return status;
    unsigned char request[R::kSize] = {};
    R::First::Put(request, 1);
    R::Type::Put(request, type);
    R::Size::Put(request, uint32_t(data.size()));
    R::Buffer::Put(request, FromPointer(data.data()));
    // The chunk is written in place, into the input: a signal waits for the write to end, so
    // that it never stops half-way and leaves the file's sizes disagreeing with its chunks.
    CatchInterrupts();
    int32_t result = plugin.Call(hostsdk::kSetMetadata, in.file.FileHandle(), FromPointer(request));
    if (result != 0) {
        Error(name, in.path + ": cannot write the " + p.positional[2] +
                        " metadata: " + MetadataWriteFailure(result, in));
        return kExitCannotWrite;
    }
    return Interrupted(name, in.path + " holds the new " + p.positional[2] + " chunk");
}

} // namespace

int MetaCommand(hostsdk::Plugin& plugin, const Arguments& args) {
    const Command& command = CommandNamed("meta");
    Parsed p;
    int status = ParseArguments(command, args,
                                {{"-o", true},
                                 {"--quiet", false},
                                 {"--index", true},
                                 {"-r", false},
                                 {"-j", true},
                                 {"--fps", true},
                                 {"--no-clobber", false}},
                                1, SIZE_MAX, &p);
    if (status >= 0)
        return status;
    SetNoClobber(p.Has("--no-clobber"));
    const std::string verb = p.positional[0];
    const size_t wanted = verb == "list" ? 2 : verb == "get" ? 3 : verb == "set" ? 4 : 0;
    if (wanted == 0)
        return UsageError(command, "'" + verb + "' is not get, set or list");
    if (verb != "list" && (p.Has("-r") || p.Has("-j")))
        return UsageError(command, "-r and -j go with meta list only");
    unsigned jobs = 1;
    if (!ParseJobs(command, p, &jobs, &status))
        return status;
    if (verb == "list" ? p.positional.size() < wanted : p.positional.size() != wanted)
        return UsageError(command, p.positional.size() < wanted
                                       ? "missing argument"
                                       : "unexpected argument '" + p.positional[wanted] + "'");
    if (verb != "get" && (p.Has("-o") || p.Has("--quiet")))
        return UsageError(command, "-o and --quiet go with meta get only");
    if (p.Has("--index") && (verb == "list" || (verb == "set" && IsMetadataField(p.positional[2]))))
        return UsageError(command, "--index goes with meta get and meta set FILE TYPE DATAFILE");
    if (verb == "list") {
        const FileList list = ExpandInputs(
            std::vector<std::string>(p.positional.begin() + 1, p.positional.end()), p.Has("-r"));
        return RunEach(command.name, list, jobs, [&](const std::string& path) {
            if (list.many)
                Print("file: %s\n", path.c_str());
            const int one = MetaList(command, path);
            if (list.many)
                Print("\n");
            return one;
        });
    }
    if (verb != "set" && p.Has("--fps"))
        return UsageError(command, "--fps goes with meta set FILE bext.timeReference only");
    if (verb == "set" && IsMetadataField(p.positional[2]))
        return MetaSetField(plugin, command, p);
    uint32_t type = 0;
    if (!ParseType(p.positional[2], &type))
        return UsageError(command, "a metadata type is four characters, such as bext or LIST");
    if (verb == "get" && p.Has("--index"))
        return MetaGetCopy(command, p, p.positional[1], p.positional[2]);
    return verb == "get" ? MetaGet(plugin, command, p, type) : MetaSet(plugin, command, p, type);
}

// -- timecode

namespace {

// The plug-in does not report whether a timecode write reached the file: it is read back and
// compared with the texts of `request` (at `fields`), each up to its limit.
bool TimecodeReadsBack(hostsdk::Plugin& plugin, uint32_t handle, const unsigned char* request,
                       unsigned char* const* fields) {
    unsigned char check[hostsdk::TimecodeRequest::kSize] = {};
    plugin.Call(hostsdk::kGetTimecode, handle, FromPointer(check));
    for (int i = 0; i < 5; ++i)
        if (strncmp(reinterpret_cast<char*>(fields[i]),
                    reinterpret_cast<char*>(check) + (fields[i] - request),
                    hostsdk::kTimecodeTextLimits[i]) != 0)
            return false;
    return true;
}

} // namespace

int TimecodeCommand(hostsdk::Plugin& plugin, const Arguments& args) {
    using T = hostsdk::TimecodeRequest;
    const Command& command = CommandNamed("timecode");
    const char* name = command.name;
    const std::vector<std::string> names = {"--text1", "--text2", "--text3", "--text4", "--text5"};
    Parsed p;
    int status = ParseArguments(command, args,
                                {{"--text1", true},
                                 {"--text2", true},
                                 {"--text3", true},
                                 {"--text4", true},
                                 {"--text5", true}},
                                2, 2, &p);
    if (status >= 0)
        return status;
    const std::string verb = p.positional[0];
    if (verb != "get" && verb != "set")
        return UsageError(command, "'" + verb + "' is not get or set");
    if (verb == "get" && !p.values.empty())
        return UsageError(command, "timecode get takes no --text options");
    unsigned char* fields[5] = {};
    size_t rooms[5] = {T::Text1::kSize, T::Text2::kSize, T::Text3::kSize, T::Text4::kSize,
                       T::Text5::kSize};
    unsigned char request[T::kSize] = {};
    fields[0] = T::Text1::Address(request), fields[1] = T::Text2::Address(request);
    fields[2] = T::Text3::Address(request), fields[3] = T::Text4::Address(request);
    fields[4] = T::Text5::Address(request);

    Input in(plugin);
    status = OpenInput(name, p.positional[1],
                       verb == "set" ? hostsdk::HostFile::kReadWrite : hostsdk::HostFile::kReadOnly,
                       true, &in);
    if (status != kExitOk)
        return status;
    const uint32_t handle = in.file.FileHandle();
    if (verb == "get") {
        if (!in.scan.haveTimecode) {
            Print("%s: no timecode\n", in.path.c_str());
            return kExitOk;
        }
        int32_t result = plugin.Call(hostsdk::kGetTimecode, handle, FromPointer(request));
        if (result != 0) {
            Error(name, in.path + ": cannot read the timecode" + ResultTag(result));
            return kExitDamaged;
        }
        for (int i = 0; i < 5; ++i)
            Print("text%d: %.*s\n", i + 1,
                  int(strnlen(reinterpret_cast<char*>(fields[i]), rooms[i])),
                  reinterpret_cast<char*>(fields[i]));
        return kExitOk;
    }
    // Texts not given keep what the file holds.
    plugin.Call(hostsdk::kGetTimecode, handle, FromPointer(request));
    for (auto& [option, value] : p.values) {
        int i = option[6] - '1';
        size_t n = value.size() < rooms[i] - 1 ? value.size() : rooms[i] - 1;
        memset(fields[i], 0, rooms[i]);
        memcpy(fields[i], value.data(), n);
        if (value.size() > hostsdk::kTimecodeTextLimits[i])
            Warning(name, option + " is cut to its first " +
                              std::to_string(hostsdk::kTimecodeTextLimits[i]) + " characters");
    }
    T::First::Put(request, 1);
    // Written in place, into the input: a signal waits for the write (and its check) to end.
    CatchInterrupts();
    int32_t result = plugin.Call(hostsdk::kSetTimecode, handle, FromPointer(request));
    if (result != 0) {
        Error(name, in.path + ": cannot write the timecode" +
                        (in.scan.sizeNeverWritten ? ": " + MetadataWriteFailure(0, in) : "") +
                        ResultTag(result));
        return kExitCannotWrite;
    }
    if (!TimecodeReadsBack(plugin, handle, request, fields)) {
        Error(name, in.path + ": cannot write the timecode: it did not reach the file");
        return kExitCannotWrite;
    }
    return Interrupted(name, in.path + " holds the new timecode");
}

} // namespace cli
