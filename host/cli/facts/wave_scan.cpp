#include "facts/wave_scan.h"

#include "commands.h"
#include "io/paths.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <hostsdk/little_endian.h>

#include <algorithm>
#include <memory>

namespace cli {
namespace {

// A file of pathological little chunks is listed this far and no further.
constexpr size_t kMaxChunks = 10000;
// The first bytes of a file are read at once and kept (WaveScan::head): a take's fmt, bext,
// iXML and lists before its audio are a few KiB; a larger head costs every file its copy.
constexpr size_t kHeldHead = 16384;
// The most of a LIST or bext chunk that is read for its texts.
constexpr uint64_t kMaxTextChunk = 1u << 20;

using hostsdk::LE16;
using hostsdk::LE32;
using hostsdk::LE64;

// Reads the file through its first bytes, held once: the header of a take (fmt, bext, iXML
// and the lists before its audio) is one read, not a seek and a read a chunk.
class Reader {
public:
    Reader(FILE* f, std::vector<unsigned char>* head) : f_(f), head_(head) {
        // Unbuffered: each read goes to the system at once, and none reads ahead what the
        // held head already holds.
        setvbuf(f_, nullptr, _IONBF, 0);
    }
    // The bytes read at `offset` (fewer at the end of the file).
    size_t ReadAt(int64_t offset, void* buffer, size_t n) {
        const uint64_t held = head_->size();
        // All of a small file is held: what lies beyond it is the end of the file.
        const bool whole = int64_t(held) == size_;
        if (offset >= 0 && (uint64_t(offset) + n <= held || whole)) {
            const size_t got =
                uint64_t(offset) >= held ? 0 : size_t(std::min<uint64_t>(n, held - offset));
            if (got != 0) // an empty file holds no head to copy from
                memcpy(buffer, head_->data() + offset, got);
            return got;
        }
        if (!SeekTo(f_, offset))
            return 0;
        return fread(buffer, 1, n, f_);
    }
    // The file's size, and its first kHeldHead bytes read.
    int64_t Open() {
        int64_t size = 0;
        bool atStart = true; // a stream just opened
#if defined(_WIN32)
        if (_fseeki64(f_, 0, SEEK_END) != 0)
            return 0;
        size = _ftelli64(f_);
        atStart = false;
#else
        struct stat st;
        if (fstat(fileno(f_), &st) != 0)
            return 0;
        size = int64_t(st.st_size);
#endif
        const size_t wanted = size_t(size < int64_t(kHeldHead) ? size : int64_t(kHeldHead));
        head_->resize(wanted);
        if (wanted != 0 && (atStart || SeekTo(f_, 0)))
            head_->resize(fread(head_->data(), 1, wanted, f_));
        size_ = size;
        return size;
    }

private:
    FILE* f_;
    std::vector<unsigned char>* head_;
    int64_t size_ = -1;
};

std::string ChunkId(const unsigned char* p) {
    std::string id;
    for (int i = 0; i < 4; ++i)
        id += (p[i] >= 32 && p[i] < 127) ? char(p[i]) : '?';
    return id;
}

// A text field of fixed room: up to its first zero byte, trailing spaces dropped.
std::string FixedText(const unsigned char* p, size_t room) {
    size_t n = 0;
    while (n < room && p[n] != 0)
        ++n;
    std::string text(reinterpret_cast<const char*>(p), n);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\r' || text.back() == '\n'))
        text.pop_back();
    return text;
}

void ReadFormat(const std::vector<unsigned char>& f, WaveScan* s) {
    if (f.size() < 14) {
        s->warnings.push_back("the fmt chunk is " + std::to_string(f.size()) +
                              " bytes, too short for a format");
        return;
    }
    s->haveFormat = true;
    s->formatBytes = f;
    s->formatTag = LE16(&f[0]);
    s->channels = LE16(&f[2]);
    s->sampleRate = LE32(&f[4]);
    s->byteRate = LE32(&f[8]);
    s->blockAlign = LE16(&f[12]);
    s->bitsPerSample = f.size() >= 16 ? LE16(&f[14]) : 0;
    if (s->formatTag == 0xFFFE && f.size() >= 40) {
        s->extensible = true;
        s->validBits = LE16(&f[18]);
        s->channelMask = LE32(&f[20]);
        s->subFormatTag = LE16(&f[24]);
    }
}

void ReadBext(const std::vector<unsigned char>& b, WaveScan* s) {
    if (b.size() < 348) {
        s->warnings.push_back("the bext chunk is " + std::to_string(b.size()) +
                              " bytes, shorter than its 602-byte fields");
        return;
    }
    s->haveBext = true;
    BextFields& x = s->bext;
    x.description = FixedText(&b[0], 256);
    x.originator = FixedText(&b[256], 32);
    x.originatorReference = FixedText(&b[288], 32);
    x.originationDate = FixedText(&b[320], 10);
    x.originationTime = FixedText(&b[330], 8);
    x.timeReference = LE64(&b[338]);
    x.version = LE16(&b[346]);
    if (x.version >= 1 && b.size() >= 412) {
        bool any = false;
        for (size_t i = 348; i < 412; ++i)
            any = any || b[i] != 0;
        static const char hex[] = "0123456789abcdef";
        for (size_t i = 348; any && i < 412; ++i) {
            x.umid += hex[b[i] >> 4];
            x.umid += hex[b[i] & 15];
        }
    }
}

void ReadInfo(const std::vector<unsigned char>& l, WaveScan* s) {
    if (l.size() < 4 || memcmp(l.data(), "INFO", 4) != 0)
        return;
    for (size_t at = 4; at + 8 <= l.size();) {
        uint32_t size = LE32(&l[at + 4]);
        size_t room = l.size() - (at + 8);
        s->infoTexts.emplace_back(ChunkId(&l[at]),
                                  FixedText(&l[at + 8], size < room ? size : room));
        if (size >= room)
            break;
        at += 8 + size + (size & 1);
    }
}

// What a chunk header looks like, as the importer judges it: four printable characters and
// a size that the file holds. Audio samples hardly ever do.
bool LooksLikeChunkHeader(Reader& r, int64_t at, int64_t fileSize) {
    unsigned char h[8];
    if (fileSize - at < 8 || r.ReadAt(at, h, 8) < 8)
        return false;
    for (int i = 0; i < 4; ++i)
        if (h[i] < 0x20 || h[i] > 0x7E)
            return false;
    return LE32(h + 4) <= uint64_t(fileSize - at - 8);
}

// The ds64 chunk as the importer takes it: the form's first chunk, at least its three
// sizes, each within the signed 64-bit range of file positions.
void ReadDs64(Reader& r, WaveScan* s) {
    constexpr uint64_t kFixed = 28; // RIFF size, data size, sample count, table length
    constexpr uint64_t kMaxPosition = 0x7FFFFFFFFFFFFFFFull;
    unsigned char d[8 + kFixed];
    const size_t got = s->fileSize > 12 ? r.ReadAt(12, d, sizeof d) : 0;
    if (got < 8 || memcmp(d, "ds64", 4) != 0) {
        s->ds64Damage = "the " + s->container + " file has no ds64 chunk (it must come first)";
        return;
    }
    const uint32_t declared = LE32(d + 4);
    if (declared < kFixed) {
        s->ds64Damage = "the ds64 chunk is " + std::to_string(declared) +
                        " bytes, too short for its 64-bit sizes (28 bytes)";
        return;
    }
    if (got < sizeof d) {
        s->ds64Damage = "the ds64 chunk is cut short by the end of the file";
        return;
    }
    const uint64_t riff = LE64(d + 8), data = LE64(d + 16), samples = LE64(d + 24);
    if (riff > kMaxPosition || data > kMaxPosition || samples > kMaxPosition) {
        s->ds64Damage = "the ds64 chunk declares a size larger than any file";
        return;
    }
    s->haveDs64 = true;
    s->ds64RiffSize = riff;
    s->ds64DataSize = data;
    s->ds64SampleCount = samples;
}

// Opens the file for the scan: a folder, or a file that cannot be opened, gives the reason.
std::unique_ptr<FILE, int (*)(FILE*)> OpenForScan(const std::string& path, WaveScan* s) {
    std::unique_ptr<FILE, int (*)(FILE*)> none(nullptr, fclose);
    s->isDirectory = IsFolder(path);
    if (s->isDirectory) {
        s->openError = EISDIR;
        return none;
    }
    errno = 0;
    std::unique_ptr<FILE, int (*)(FILE*)> file(OpenFileUtf8(path, "rb"), fclose);
    if (!file) {
        s->openError = errno != 0 ? errno : EIO;
        return none;
    }
    s->opened = true;
    return file;
}

// The form's header and, for RF64 and BW64, its ds64 chunk. False when the file is no WAVE
// file. `*walkEnd` is the byte after the form, where the chunk walk stops.
bool ReadForm(Reader& r, WaveScan* s, int64_t* walkEnd) {
    unsigned char head[12];
    // Wave64 opens with the GUID whose first bytes spell "riff" in lower case.
    static const unsigned char kWave64[8] = {'r', 'i', 'f', 'f', 0x2E, 0x91, 0xCF, 0x11};
    s->wave64 = r.ReadAt(0, head, 12) >= 8 && memcmp(head, kWave64, 8) == 0;
    if (r.ReadAt(0, head, 12) < 12 ||
        (memcmp(head, "RIFF", 4) != 0 && memcmp(head, "RF64", 4) != 0 &&
         memcmp(head, "BW64", 4) != 0) ||
        memcmp(head + 8, "WAVE", 4) != 0)
        return false;
    s->container = std::string(reinterpret_cast<const char*>(head), 4);
    s->riffSize = LE32(head + 4);
    if (s->container != "RIFF")
        ReadDs64(r, s);
    // A size of 0 (never written), 0xFFFFFFFF (a stream's placeholder, or one that ds64
    // cannot give) or one past the file holds the whole file, as the importer takes it.
    uint64_t formSize = s->riffSize;
    if (formSize == 0xFFFFFFFFu && s->container != "RIFF")
        formSize = s->haveDs64 ? s->ds64RiffSize : 0;
    *walkEnd = s->fileSize;
    if (formSize != 0 && formSize != 0xFFFFFFFFu && formSize + 8 < uint64_t(s->fileSize))
        *walkEnd = int64_t(formSize + 8);
    return true;
}

// An empty data chunk followed by bytes that are no chunk: the audio of a recording never
// finalized (read to the end, as the importer does), or audio whose sizes were otherwise
// lost. A RIFF data chunk of 0xFFFFFFFF that the file goes on past with bytes that are no
// chunk is a stream past 4 GiB: its audio runs to the end of the file, as the importer reads
// it.
void SettleDataSize(Reader& r, WaveScan* s, bool formNeverWritten, WaveChunk* c) {
    const int64_t body = c->offset + 8;
    if (c->id == "data" && s->container != "RIFF" && c->size == 0xFFFFFFFFu) {
        s->dataSizeInDs64 = true;
        if (s->haveDs64)
            c->size = s->ds64DataSize;
    }
    if (c->id != "data" || s->haveData)
        return;
    if (c->size == 0 && body < s->fileSize && !LooksLikeChunkHeader(r, body, s->fileSize)) {
        if (formNeverWritten) {
            c->size = uint64_t(s->fileSize - body);
            c->sizeNeverWritten = true;
            s->sizeNeverWritten = true;
        } else if (uint64_t(s->fileSize - body) >=
                   (s->haveFormat && s->blockAlign > 0 ? s->blockAlign : 1u)) {
            // A few stray bytes are no audio; a frame's worth may be.
            s->bytesAfterEmptyData = uint64_t(s->fileSize - body);
        }
    }
    if (s->container != "RIFF" || c->size != 0xFFFFFFFFu)
        return;
    s->dataSizeStreamed = true;
    const int64_t declaredEnd = body + int64_t(0x100000000ll);
    if (declaredEnd < s->fileSize && !LooksLikeChunkHeader(r, declaredEnd, s->fileSize))
        c->size = uint64_t(s->fileSize - body);
}

// What the scan keeps of one chunk's data: the format, the data's place, the texts.
void ReadChunkBody(Reader& r, const WaveChunk& c, uint64_t present, WaveScan* s) {
    const int64_t body = c.offset + 8;
    auto readBody = [&](uint64_t limit) {
        std::vector<unsigned char> bytes(size_t(present < limit ? present : limit));
        bytes.resize(r.ReadAt(body, bytes.data(), bytes.size()));
        return bytes;
    };
    if (c.id == "fmt " && !s->haveFormat) {
        ReadFormat(readBody(1024), s);
    } else if (c.id == "data" && !s->haveData) {
        s->haveData = true;
        s->dataOffset = body;
        s->dataDeclared = c.size;
        s->dataPresent = present;
    } else if (c.id == "bext") {
        ReadBext(readBody(kMaxTextChunk), s);
    } else if (c.id == "LIST") {
        ReadInfo(readBody(kMaxTextChunk), s);
    } else if (c.id == "tmsc") {
        s->haveTimecode = true;
    }
}

// The chunks inside the form, up to its end: `*stop` is where the walk ended.
void WalkChunks(Reader& r, WaveScan* s, int64_t walkEnd, int64_t* stop) {
    // A recorder that lost power leaves the form's size at 0 (in ds64 for RF64 and BW64).
    const bool formNeverWritten =
        s->riffSize == 0 || (s->haveDs64 && s->riffSize == 0xFFFFFFFFu && s->ds64RiffSize == 0);
    int64_t at = 12;
    while (at + 8 <= walkEnd) {
        if (s->chunks.size() == kMaxChunks) {
            s->warnings.push_back("more than " + std::to_string(kMaxChunks) +
                                  " chunks: the rest are not listed");
            break;
        }
        unsigned char h[8];
        if (r.ReadAt(at, h, 8) < 8)
            break;
        WaveChunk c;
        c.id = ChunkId(h);
        c.size = LE32(h + 4);
        c.offset = at;
        SettleDataSize(r, s, formNeverWritten, &c);
        const int64_t body = at + 8;
        const uint64_t room = uint64_t(s->fileSize - body);
        const uint64_t present = c.size < room ? c.size : room;
        s->chunks.push_back(c);
        ReadChunkBody(r, c, present, s);
        if (c.size > room) {
            if (c.id != "data")
                s->warnings.push_back("the " + c.id + " chunk at " + std::to_string(at) +
                                      " declares " + std::to_string(c.size) +
                                      " bytes but the file ends after " + std::to_string(room));
            at = s->fileSize;
            break;
        }
        at = body + int64_t(c.size) + int64_t(c.size & 1);
    }
    *stop = at;
}

// Bytes after the form's end are no chunk of it: the importer never reads them. An ID3 tag
// is named as one. Whole frames right after a data chunk that ends the form are most likely
// audio that a header last updated before the recording stopped does not count (a stale
// header): how many, and how long.
void ReportAfterForm(Reader& r, int64_t from, WaveScan* s) {
    if (from >= s->fileSize || s->chunks.empty())
        return;
    const uint64_t after = uint64_t(s->fileSize - from);
    unsigned char head[3] = {0, 0, 0};
    r.ReadAt(from, head, sizeof head);
    const bool id3 = memcmp(head, "ID3", 3) == 0 || (memcmp(head, "TAG", 3) == 0 && after == 128);
    const WaveChunk& last = s->chunks.back();
    const uint64_t dataEnd = uint64_t(s->dataOffset) + s->dataDeclared;
    const bool dataEndsForm = s->haveData && last.id == "data" &&
                              s->dataPresent == s->dataDeclared &&
                              dataEnd + (dataEnd & 1) == uint64_t(from);
    if (!id3 && dataEndsForm && s->haveFormat && s->blockAlign > 0 && s->sampleRate > 0 &&
        after >= s->blockAlign && !LooksLikeChunkHeader(r, from, s->fileSize)) {
        s->framesPastStatedEnd = after / s->blockAlign;
        char seconds[32];
        snprintf(seconds, sizeof seconds, "%.3f", double(s->framesPastStatedEnd) / s->sampleRate);
        s->warnings.push_back("stale header: " + std::to_string(s->framesPastStatedEnd) +
                              " frames (" + seconds +
                              " s) follow the data chunk's stated end, not read (decode and "
                              "trim read them with --past-stated-end)");
        return;
    }
    s->warnings.push_back(std::to_string(after) + " bytes after the RIFF chunk, not read" +
                          (id3 ? " (an ID3 tag)" : ""));
}

// The size warnings, one at most: what the importer makes of the sizes.
void SizeWarnings(WaveScan& s) {
    const bool wide64 = s.container != "RIFF";
    if (wide64 && s.haveDs64 && s.riffSize == 0xFFFFFFFFu)
        s.riffSize = s.ds64RiffSize;
    if (!s.ds64Damage.empty()) {
        s.sizeWarning =
            s.ds64Damage + (s.dataSizeInDs64 ? ": the data chunk's size (0xFFFFFFFF) cannot be read"
                                             : ": the audio is read by the sizes of its chunks");
        s.warnings.push_back(s.sizeWarning);
    }
    const uint64_t frameBytes = s.haveFormat && s.blockAlign > 0 ? s.blockAlign : 1;
    // A writer that streams (to a pipe) cannot come back for the sizes and leaves them at
    // their largest: the length is what the file holds, and nothing is missing from it.
    const bool streamed = !wide64 && s.haveData && s.dataSizeStreamed;
    if (s.sizeNeverWritten) {
        s.sizeWarning = "never written: the " +
                        std::string(wide64 ? "ds64 RIFF and data sizes" : "RIFF and data sizes") +
                        " are 0 (a recording not finished); the audio runs to the end of the "
                        "file, " +
                        std::to_string(s.dataPresent / frameBytes) + " frames";
        s.warnings.push_back(s.sizeWarning);
    } else if (s.bytesAfterEmptyData > 0) {
        s.warnings.push_back("the data chunk declares 0 bytes, but " +
                             std::to_string(s.bytesAfterEmptyData) +
                             " bytes that are no chunk follow it: its size may have been lost");
    } else if (s.dataSizeInDs64 && !s.haveDs64) {
        // Said above: without ds64 the data chunk has no size to check against.
    } else if (streamed) {
        s.streamed = true;
        s.warnings.push_back("streamed: the data chunk's size was never written (0xFFFFFFFF); "
                             "its length is what the file holds");
    } else if (s.haveData && s.dataPresent < s.dataDeclared) {
        s.warnings.push_back(
            "truncated: the data chunk declares " + std::to_string(s.dataDeclared / frameBytes) +
            " frames but the file holds " + std::to_string(s.dataPresent / frameBytes) +
            "; its length is what it holds");
    } else if (s.riffSize + 8 > uint64_t(s.fileSize) && !s.chunks.empty() &&
               !(s.riffSize == 0xFFFFFFFFu && (!wide64 || !s.haveDs64))) {
        s.warnings.push_back("the RIFF size says " + std::to_string(s.riffSize + 8) +
                             " bytes but the file holds " + std::to_string(s.fileSize));
    }
}

// A format whose fields disagree with one another.
void FormatWarnings(WaveScan& s) {
    if (!s.haveFormat)
        return;
    const bool plain = s.formatTag == 1 || s.formatTag == 3 ||
                       (s.extensible && (s.subFormatTag == 1 || s.subFormatTag == 3));
    if (plain && s.blockAlign != uint32_t(s.channels) * ((s.bitsPerSample + 7) / 8))
        s.warnings.push_back("the block align is " + std::to_string(s.blockAlign) + ", not " +
                             std::to_string(s.channels * ((s.bitsPerSample + 7) / 8)) +
                             " as the channels and bits per sample make it");
    if (plain && uint64_t(s.byteRate) != uint64_t(s.sampleRate) * s.blockAlign)
        s.warnings.push_back("the byte rate is " + std::to_string(s.byteRate) + ", not " +
                             std::to_string(uint64_t(s.sampleRate) * s.blockAlign) +
                             " as the sample rate and block align make it");
    // ADPCM blocks fix the byte rate too: a block of blockAlign bytes every samplesPerBlock
    // frames (the count that follows the extension size).
    const bool adpcm = s.formatTag == 0x0002 || s.formatTag == 0x0011;
    if (adpcm && s.formatBytes.size() >= 20 && s.blockAlign > 0) {
        const uint32_t perBlock = LE16(&s.formatBytes[18]);
        const uint64_t expected =
            perBlock > 0 ? uint64_t(s.sampleRate) * s.blockAlign / perBlock : 0;
        if (perBlock > 0 && s.byteRate != expected)
            s.warnings.push_back("the byte rate is " + std::to_string(s.byteRate) + ", not " +
                                 std::to_string(expected) +
                                 " as the sample rate, block align and samples per block "
                                 "make it");
    }
    if (s.extensible && s.channelMask != 0) {
        int speakers = 0;
        for (uint32_t m = s.channelMask; m != 0; m &= m - 1)
            ++speakers;
        if (speakers != s.channels)
            s.warnings.push_back("the channel mask names " + std::to_string(speakers) +
                                 " speakers for " + std::to_string(s.channels) + " channels");
    }
}

} // namespace

WaveScan ScanWave(const std::string& path) {
    WaveScan s;
    std::unique_ptr<FILE, int (*)(FILE*)> file = OpenForScan(path, &s);
    if (!file)
        return s;
    Reader r(file.get(), &s.head);
    s.fileSize = r.Open();
    s.leadSize = r.ReadAt(0, s.lead, sizeof s.lead);
    int64_t walkEnd = 0;
    if (!ReadForm(r, &s, &walkEnd))
        return s;
    int64_t stop = 0;
    WalkChunks(r, &s, walkEnd, &stop);
    SizeWarnings(s);
    ReportAfterForm(r, stop > walkEnd ? stop : walkEnd, &s);
    FormatWarnings(s);
    return s;
}

std::string WhatBytesAre(const WaveScan& s) {
    const unsigned char* b = s.lead;
    const size_t n = s.leadSize;
    auto is = [&](size_t at, const char* magic) {
        const size_t len = strlen(magic);
        return n >= at + len && memcmp(b + at, magic, len) == 0;
    };
    if (s.fileSize == 0)
        return "empty (0 bytes)";
    static const unsigned char kWave64Guid[4] = {0x2E, 0x91, 0xCF, 0x11};
    if (is(0, "riff") && n >= 8 && memcmp(b + 4, kWave64Guid, 4) == 0)
        return "a Wave64 (W64) file";
    if (is(0, "ID3"))
        return "an MPEG audio stream (ID3 tag)";
    // An MPEG audio frame's 11-bit sync; layer bits 00 with it are an AAC ADTS header.
    if (n >= 2 && b[0] == 0xFF && (b[1] & 0xE0) == 0xE0)
        return (b[1] & 0x06) == 0 ? "an AAC stream (ADTS)" : "an MPEG audio stream";
    if ((is(0, "RIFF") || is(0, "RIFX") || is(0, "RF64") || is(0, "BW64")) && n >= 12) {
        std::string form(reinterpret_cast<const char*>(b + 8), 4);
        for (char& c : form)
            c = c >= 0x20 && c < 0x7F ? c : '?';
        return "a RIFF file of form '" + form + "'";
    }
    if (is(0, "FORM") && (is(8, "AIFF") || is(8, "AIFC")))
        return is(8, "AIFF") ? "an AIFF file" : "an AIFF-C file";
    static const struct {
        size_t at;
        const char* magic;
        const char* what;
    } kinds[] = {{0, "fLaC", "a FLAC file"},         {0, "OggS", "an Ogg file"},
                 {0, "caff", "a CAF file"},          {0, ".snd", "an AU file"},
                 {4, "ftyp", "an MP4 file"},         {0, "MThd", "a MIDI file"},
                 {0, "PK\x03\x04", "a ZIP archive"}, {0, "%PDF", "a PDF document"}};
    for (const auto& k : kinds)
        if (is(k.at, k.magic))
            return k.what;
    if (n == sizeof s.lead && std::all_of(b, b + n, [](unsigned char c) { return c == 0; }))
        return "zeros where the header should be";
    if (s.fileSize < 12)
        return "too short for a header (" + std::to_string(s.fileSize) + " bytes)";
    return "";
}

std::string FormatTagName(uint16_t tag) {
    switch (tag) {
    case 0x0001:
        return "PCM";
    case 0x0002:
        return "MS ADPCM";
    case 0x0003:
        return "IEEE float";
    case 0x0006:
        return "A-law";
    case 0x0007:
        return "mu-law";
    case 0x0011:
        return "IMA ADPCM";
    case 0x0031:
        return "GSM 6.10";
    case 0x0050:
        return "MPEG layer 1/2";
    case 0x0055:
        return "MPEG layer 3";
    case 0xFFFE:
        return "extensible";
    default:
        return "unknown";
    }
}

std::string ChannelLayoutName(uint32_t mask) {
    static const char* const names[] = {"FL", "FR", "FC", "LFE", "BL",  "BR",  "FLC", "FRC", "BC",
                                        "SL", "SR", "TC", "TFL", "TFC", "TFR", "TBL", "TBC", "TBR"};
    std::string out;
    for (int bit = 0; bit < 32; ++bit) {
        if ((mask & (1u << bit)) == 0)
            continue;
        if (!out.empty())
            out += '+';
        out += bit < 18 ? std::string(names[bit]) : "bit" + std::to_string(bit);
    }
    return out;
}

std::string FormatDescription(const WaveScan& scan) {
    char tag[16];
    snprintf(tag, sizeof tag, "0x%04X", scan.formatTag);
    if (scan.extensible)
        return "extensible, " + FormatTagName(scan.subFormatTag) + " (tag " + tag + ")";
    return FormatTagName(scan.formatTag) + " (tag " + tag + ")";
}

} // namespace cli
