#include "wave/riff_chunk_reader.h"

#include <Tamsic/Tamsic.h>
#include <hostsdk/little_endian.h>

#include <string.h>

namespace sondrel {
namespace {

constexpr uint32_t kRiff = FourCC("RIFF");
constexpr uint32_t kRf64 = FourCC("RF64");
constexpr uint32_t kBw64 = FourCC("BW64");
constexpr uint32_t kList = FourCC("LIST");
constexpr uint32_t kMovi = FourCC("movi");
constexpr uint32_t kDs64 = FourCC("ds64");
constexpr uint32_t kData = FourCC("data");

// A 32-bit size with this value stands for a 64-bit size in the ds64 chunk of an RF64 form.
constexpr uint32_t kSizeInDs64 = 0xFFFFFFFFu;
// The ds64 chunk's fixed part: RIFF size, data size, sample count (64-bit each), table length.
constexpr uint32_t kDs64FixedBytes = 28;
constexpr uint32_t kDs64TableEntryBytes = 12; // chunk id, 64-bit size
// Table entries read at most: real files list one or two chunks; the file cannot make the
// scan allocate or read more than this (48 KiB).
constexpr uint32_t kMaxDs64TableEntries = 4096;
// No position of a file reaches past the signed 64-bit range that seeks and the host use: a
// ds64 size beyond it is no size at all.
constexpr uint64_t kMaxFileBytes = 0x7FFFFFFFFFFFFFFFull;

// Chunk data is padded to an even length. 64-bit: a declared 0xFFFFFFFF pads past 32 bits.
uint64_t Padded(uint64_t size) {
    return size + (size & 1);
}

void SeekTo(HANDLE file, uint64_t position) {
    int64_t distance = static_cast<int64_t>(position);
    SetFilePointer64(file, &distance, nullptr, 0);
}

using hostsdk::LE32;
using hostsdk::LE64;

// A list whose children are being recorded: its form type, and the byte after its contents.
struct OpenList {
    uint32_t formType;
    uint64_t end;
};

} // namespace

int64_t RiffChunkReader::Ds64SampleCount() const {
    return ds64State_ == Ds64State::Sound ? static_cast<int64_t>(ds64_.sampleCount) : -1;
}

// The ds64 chunk must open the form: every 0xFFFFFFFF size of the file, the form's own
// first, is found there. Its table gives the sizes of chunks other than data.
void RiffChunkReader::ReadDs64(uint64_t at) {
    ds64State_ = Ds64State::Missing;
    uint8_t header[8 + kDs64FixedBytes];
    int64_t offset = static_cast<int64_t>(at);
    if (fileSize_ < at + 8 || CvPRead(file_, header, 8, &offset) != 0 || LE32(header) != kDs64)
        return;
    ds64State_ = Ds64State::Short;
    const uint32_t declared = LE32(header + 4);
    offset += 8;
    if (declared < kDs64FixedBytes || fileSize_ - (at + 8) < kDs64FixedBytes ||
        CvPRead(file_, header + 8, kDs64FixedBytes, &offset) != 0)
        return;
    ds64_.riffSize = LE64(header + 8);
    ds64_.dataSize = LE64(header + 16);
    ds64_.sampleCount = LE64(header + 24);
    if (ds64_.riffSize > kMaxFileBytes || ds64_.dataSize > kMaxFileBytes ||
        ds64_.sampleCount > kMaxFileBytes) {
        ds64State_ = Ds64State::Impossible;
        return;
    }
    ds64State_ = Ds64State::Sound;

    // Only the entries that the chunk and the file both hold are read.
    const uint64_t tableStart = at + 8 + kDs64FixedBytes;
    uint64_t count = LE32(header + 32);
    const uint64_t inChunk = (declared - kDs64FixedBytes) / kDs64TableEntryBytes;
    const uint64_t inFile =
        fileSize_ > tableStart ? (fileSize_ - tableStart) / kDs64TableEntryBytes : 0;
    for (uint64_t limit : {inChunk, inFile, uint64_t(kMaxDs64TableEntries)})
        if (count > limit)
            count = limit;
    if (count == 0)
        return;
    HostVector<uint8_t> bytes(static_cast<size_t>(count) * kDs64TableEntryBytes);
    offset = static_cast<int64_t>(tableStart);
    if (CvPRead(file_, bytes.data(), static_cast<uint32_t>(bytes.size()), &offset) != 0)
        return;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* e = bytes.data() + i * kDs64TableEntryBytes;
        if (LE64(e + 4) <= kMaxFileBytes)
            table_.push_back(TableEntry{LE32(e), LE64(e + 4), false});
    }
}

// A size of 0xFFFFFFFF inside an RF64/BW64 form takes its value from ds64: the form's own
// from its RIFF size, the data chunk's from its data size, any other chunk's from the first
// table entry of its id not yet taken. Where ds64 cannot say, the size stays as stored (as
// far as the file goes) and is marked unresolved. True when the size was replaced.
bool RiffChunkReader::ResolveSize(uint32_t id, bool isForm, ChunkEntry* entry) {
    if (container_ != Container::Rf64 && container_ != Container::Bw64)
        return false;
    if (entry->size != kSizeInDs64)
        return false;
    entry->sizeSource = kSizeUnresolved;
    if (ds64State_ != Ds64State::Sound)
        return false;
    if (isForm) {
        entry->size = ds64_.riffSize;
    } else if (id == kData) {
        entry->size = ds64_.dataSize;
    } else {
        TableEntry* found = nullptr;
        for (TableEntry& t : table_) {
            if (t.id == id && !t.used) {
                found = &t;
                break;
            }
        }
        if (found == nullptr)
            return false;
        found->used = true;
        entry->size = found->size;
    }
    entry->sizeSource = kSizeFromDs64;
    return true;
}

// Reads the header of the chunk at `at`. `*descend` is set for a list whose children are to
// be recorded (its form type in `*formType`, whatever its value); `*end` is the byte after
// the chunk, padding included. For the file's first chunk a size of 0 to 3 is a streaming
// writer's placeholder, not a list too small for its form type: it is read as a list, and
// Scan settles its size.
int RiffChunkReader::ReadChunkHeader(uint64_t at, bool firstRiff, ChunkEntry* entry, bool* descend,
                                     uint32_t* formType, uint64_t* end) {
    *entry = ChunkEntry();
    *descend = false;
    *formType = 0;
    // Past the end of the file no header is read: a 64-bit size can put `at` anywhere.
    if (at >= fileSize_ || fileSize_ - at < 8)
        return -1;
    SeekTo(file_, at);
    uint32_t declared = 0;
    if (int status = CvRead(file_, &entry->id, 4))
        return status;
    if (int status = CvRead(file_, &declared, 4))
        return status;
    entry->size = declared;

    const bool isForm =
        firstRiff && (entry->id == kRiff || entry->id == kRf64 || entry->id == kBw64);
    // A list too small to hold its form type is kept as an ordinary chunk: subtracting the
    // form type from its size would wrap.
    const bool isList = isForm || ((entry->id == kRiff || entry->id == kList) && declared >= 4);
    if (!isList) {
        ResolveSize(entry->id, false, entry);
        entry->position = at + 8;
        *end = entry->position + Padded(entry->size);
        return 0;
    }
    uint32_t type = 0;
    if (int status = CvRead(file_, &type, 4))
        return status;
    if (isForm) {
        formDeclaredSize_ = declared;
        container_ = entry->id == kRiff   ? Container::Riff
                     : entry->id == kRf64 ? Container::Rf64
                                          : Container::Bw64;
        if (container_ != Container::Riff)
            ReadDs64(at + 12);
    }
    ResolveSize(entry->id, isForm, entry);
    if (entry->size >= 4) {
        entry->size -= 4;
    } else if (isForm) {
        // Unknown: as far as the file goes (Scan holds the first form to the file).
        entry->size = container_ == Container::Riff ? 0xFFFFFFFFu : kMaxFileBytes;
    } else {
        entry->size = 0; // a table size too small for the form type: no children
    }
    *end = at + 12 + Padded(entry->size);
    if (type == kMovi) {
        // Interleaved movie data: one entry stands for the whole list.
        entry->size += 4;
        entry->id = kMovi;
        entry->position = *end;
        return 0;
    }
    entry->position = at + 12;
    *descend = true;
    *formType = type;
    return 0;
}

// Only the first form is held to the file's size: writers that stream often leave its size
// unfinished, or at a placeholder of 0, which also marks a recording never finalized. A
// RIFF form of 0xFFFFFFFF is a stream's placeholder too (a writer to a pipe cannot come back
// for it): it holds the whole file, past 4 GiB as well.
void RiffChunkReader::SettleFirstForm(ChunkEntry* entry, bool descend, uint64_t* end) const {
    const uint64_t available = fileSize_ >= 12 ? fileSize_ - 12 : 0;
    const bool placeholder = container_ == Container::Riff && formDeclaredSize_ == kSizeInDs64;
    if (fileSize_ >= 12 && (entry->size > available || placeholder)) {
        entry->size = available;
        if (descend)
            *end = entry->position + entry->size;
    }
}

// A data chunk whose size was left at 0 in a form whose size was left at 0 too is a
// recording never finalized, when bytes follow its header that are not another chunk: its
// audio runs to the end of the file. A zero-length data chunk followed by chunks stays so.
bool RiffChunkReader::NeverWritten(const ChunkEntry& entry, size_t depth) const {
    return formSizeNeverWritten_ && depth == 1 && entry.id == kData && entry.size == 0 &&
           entry.position < fileSize_ && !LooksLikeChunkHeader(entry.position);
}

// A RIFF data chunk of 0xFFFFFFFF is what a writer to a pipe leaves (it cannot come back for
// the size); past 4 GiB the audio goes on after the size's end. Where the file goes on after
// it with bytes that are no chunk, the audio runs to the end of the file, as ffmpeg reads it.
bool RiffChunkReader::Streamed(const ChunkEntry& entry, size_t depth) const {
    if (container_ != Container::Riff || depth != 1 || entry.id != kData ||
        entry.size != kSizeInDs64)
        return false;
    const uint64_t declaredEnd = entry.position + Padded(entry.size);
    return declaredEnd < fileSize_ && !LooksLikeChunkHeader(declaredEnd);
}

// Four printable characters and a size that the file holds: what a chunk header looks like,
// and what audio samples hardly ever do.
bool RiffChunkReader::LooksLikeChunkHeader(uint64_t at) const {
    uint8_t header[8];
    int64_t offset = static_cast<int64_t>(at);
    if (fileSize_ - at < 8 || CvPRead(file_, header, 8, &offset) != 0)
        return false;
    for (int i = 0; i < 4; ++i)
        if (header[i] < 0x20 || header[i] > 0x7E)
            return false;
    return LE32(header + 4) <= fileSize_ - at - 8;
}

// Every header read moves on to a later byte, or closes a list that was opened by an earlier
// one, so the walk ends whatever sizes the file declares. A child never reaches past its
// list: the walk goes on at the list's declared end, so that a child whose size runs over
// hides nothing that follows the list.
void RiffChunkReader::Scan(HANDLE file) {
    entries_.clear();
    table_.clear();
    file_ = file;
    container_ = Container::None;
    ds64State_ = Ds64State::NotNeeded;
    ds64_ = Ds64Values();
    formSizeNeverWritten_ = false;
    formDeclaredSize_ = 1;

    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    LARGE_INTEGER fileEnd;
    fileEnd.QuadPart = 0;
    SetFilePointerEx(file, zero, &fileEnd, FILE_END);
    SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    fileSize_ = fileEnd.QuadPart > 0 ? static_cast<uint64_t>(fileEnd.QuadPart) : 0;

    HostVector<OpenList> open; // innermost last
    bool first = true;
    uint64_t at = 0;
    for (;;) {
        // A list header that straddles its parent's end leaves `at` past that end: the walk
        // goes on at the end of what closes, not after the header.
        while (!open.empty() && at >= open.back().end) {
            at = open.back().end;
            open.pop_back();
        }
        ChunkEntry entry;
        bool descend = false;
        uint32_t formType = 0;
        uint64_t end = 0;
        bool firstRiff = first && open.empty();
        int status = ReadChunkHeader(at, firstRiff, &entry, &descend, &formType, &end);

        if (open.empty()) {
            // The top level holds RIFF chunks only, after a first RF64/BW64 form too;
            // anything else ends the scan.
            if (status != 0 ||
                !(entry.id == kRiff || (firstRiff && (entry.id == kRf64 || entry.id == kBw64))))
                return;
            if (firstRiff) {
                first = false;
                SettleFirstForm(&entry, descend, &end);
                formSizeNeverWritten_ = formDeclaredSize_ == 0 ||
                                        (entry.sizeSource == kSizeFromDs64 && ds64_.riffSize == 0);
            }
            entry.listType = 0;
        } else {
            const OpenList& parent = open.back();
            if (status != 0) {
                // What cannot be read ends this list; its parent goes on after it.
                at = parent.end;
                open.pop_back();
                continue;
            }
            entry.listType = parent.formType;
            if (NeverWritten(entry, open.size())) {
                entry.size = fileSize_ - entry.position;
                entry.sizeSource = kSizeNeverWritten;
                end = fileSize_;
            } else if (Streamed(entry, open.size())) {
                entry.size = fileSize_ - entry.position;
                entry.sizeSource = kSizeStreamed;
                end = fileSize_;
            }
            if (end > parent.end)
                end = parent.end;
        }
        entries_.push_back(entry);
        if (descend) {
            open.push_back(OpenList{formType, end});
            at = entry.position;
        } else {
            at = end;
        }
    }
}

bool RiffChunkReader::FindChunk(uint32_t id, uint32_t listType, ChunkEntry* entry) const {
    bool found = false;
    for (const ChunkEntry& e : entries_) {
        if ((id == 0 || e.id == id) && (listType == 0 || e.listType == listType)) {
            *entry = e;
            found = true;
        }
    }
    return found;
}

bool RiffChunkReader::ReadChunkData(const ChunkEntry& entry, void* buffer) const {
    if (entry.size > 0xFFFFFFFFu)
        return false;
    int64_t offset = static_cast<int64_t>(entry.position);
    return CvPRead(file_, buffer, static_cast<uint32_t>(entry.size), &offset) == 0;
}

} // namespace sondrel
