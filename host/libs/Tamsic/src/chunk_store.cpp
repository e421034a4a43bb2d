#include "chunk_store.h"

#include <string.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace tamsic {
namespace {

constexpr int64_t kRiffHeaderBytes = 12; // "RIFF", size, form type
constexpr int64_t kChunkHeaderBytes = 8; // id, size
constexpr int64_t kLargestRiffSize = 0xFFFFFFFFll;
constexpr uint32_t kZero = 0;
// RF64 and BW64: a 32-bit size with all bits set takes its value from the ds64 chunk, which
// comes first: RIFF size, data size and sample count (64 bits each), then a table of other
// chunks' 64-bit sizes (id, size: 12 bytes an entry).
constexpr uint32_t kSizeInDs64 = 0xFFFFFFFFu;
constexpr int64_t kDs64Offset = kRiffHeaderBytes;
constexpr uint32_t kDs64FixedBytes = 28;
constexpr int64_t kDs64RiffSize = kDs64Offset + kChunkHeaderBytes; // 64 bits
constexpr uint32_t kDs64EntryBytes = 12;
// Table entries beyond this many are not read: no writer lists more than a few chunks.
constexpr uint32_t kMaxDs64Entries = 256;

int LastError(int fallback) {
    DWORD error = GetLastError();
    return error != 0 ? static_cast<int>(error) : fallback;
}

int Seek(HANDLE file, int64_t offset) {
    LARGE_INTEGER move;
    move.QuadPart = offset;
    if (!SetFilePointerEx(file, move, nullptr, FILE_BEGIN))
        return LastError(ERROR_INVALID_PARAMETER);
    return 0;
}

int ReadAt(HANDLE file, int64_t offset, void* destination, uint32_t count) {
    if (int status = Seek(file, offset))
        return status;
    DWORD got = 0;
    if (!ReadFile(file, destination, count, &got, nullptr))
        return LastError(ERROR_READ_FAULT);
    return got == count ? 0 : ERROR_HANDLE_EOF;
}

// A write that stores fewer bytes than asked counts as failed: the chunk structure must
// never be left with a hole that a later walk would misread.
int WriteAt(HANDLE file, int64_t offset, const void* source, uint32_t count) {
    if (int status = Seek(file, offset))
        return status;
    DWORD put = 0;
    if (!WriteFile(file, source, count, &put, nullptr))
        return LastError(ERROR_WRITE_FAULT);
    return put == count ? 0 : ERROR_DISK_FULL;
}

uint32_t LE32(const unsigned char* bytes) {
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
           uint32_t(bytes[3]) << 24;
}

uint64_t LE64(const unsigned char* bytes) {
    return LE32(bytes) | uint64_t(LE32(bytes + 4)) << 32;
}

void PutLE32(unsigned char* bytes, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<unsigned char>(value >> (8 * i));
}

int64_t Padded(int64_t size) {
    return size + (size & 1);
}

bool SameId(const char* a, ChunkId b) {
    return memcmp(a, b.bytes, 4) == 0;
}

// Puts the handle's position back where the caller had it: other readers of the same handle
// (the importer's chunk reader, sequential compressed reads) rely on their own position.
class PositionKeeper {
public:
    explicit PositionKeeper(HANDLE file) : file_(file) {
        LARGE_INTEGER zero;
        zero.QuadPart = 0;
        saved_.QuadPart = 0;
        valid_ = SetFilePointerEx(file, zero, &saved_, FILE_CURRENT) != 0;
    }
    ~PositionKeeper() {
        if (valid_)
            SetFilePointerEx(file_, saved_, nullptr, FILE_BEGIN);
    }
    PositionKeeper(const PositionKeeper&) = delete;
    PositionKeeper& operator=(const PositionKeeper&) = delete;

private:
    HANDLE file_;
    LARGE_INTEGER saved_;
    bool valid_ = false;
};

// The 64-bit sizes of an RF64 or BW64 file.
struct Ds64 {
    uint64_t riffSize = 0;
    uint64_t dataSize = 0;
    std::vector<std::pair<ChunkId, uint64_t>> table; // taken in order, once each
    std::vector<bool> used;
};

// What one walk over the top-level chunks learns.
struct Layout {
    bool rf64 = false;       // the form is RF64 or BW64: sizes may be in ds64
    uint32_t headerSize = 0; // the 32-bit size at offset 4
    Ds64 ds64;
    int64_t fileSize = 0;
    bool found = false;       // a chunk with the id asked for
    TamsicChunk last = {};    // the last such chunk
    int64_t end = 0;          // the padded end of the last chunk walked
    bool truncated = false;   // the last chunk's data runs past the end of the file
    bool lastIsFound = false; // the last chunk walked is `last`
    // Bytes after the RIFF chunk that are no chunk (an ID3 tag): from here to the file's end.
    int64_t trailerAt = -1;
    // A LIST is wanted only when its list type (its first four data bytes) is this one.
    bool matchListType = false;
    ChunkId listType = {};
};

// Reads the ds64 chunk that an RF64 or BW64 file starts with. A file without a whole one is
// damaged: its sizes cannot be known, so nothing is read or written.
int ReadDs64(HANDLE file, Layout* layout) {
    unsigned char head[kChunkHeaderBytes + kDs64FixedBytes];
    if (layout->fileSize < kDs64Offset + int64_t(sizeof head))
        return ERROR_INVALID_DATA;
    if (int status = ReadAt(file, kDs64Offset, head, sizeof head))
        return status;
    const uint32_t size = LE32(head + 4);
    if (memcmp(head, "ds64", 4) != 0 || size < kDs64FixedBytes ||
        kDs64Offset + kChunkHeaderBytes + int64_t(size) > layout->fileSize)
        return ERROR_INVALID_DATA;
    layout->ds64.riffSize = LE64(head + 8);
    layout->ds64.dataSize = LE64(head + 16);
    uint32_t entries = LE32(head + 32);
    entries = std::min(entries, (size - kDs64FixedBytes) / kDs64EntryBytes);
    entries = std::min(entries, kMaxDs64Entries);
    for (uint32_t i = 0; i < entries; ++i) {
        unsigned char entry[kDs64EntryBytes];
        if (int status = ReadAt(file, kDs64Offset + sizeof head + int64_t(i) * kDs64EntryBytes,
                                entry, sizeof entry))
            return status;
        ChunkId id;
        memcpy(id.bytes, entry, 4);
        layout->ds64.table.emplace_back(id, LE64(entry + 4));
    }
    layout->ds64.used.assign(layout->ds64.table.size(), false);
    return 0;
}

// The size a chunk's data has: its 32-bit size, or in an RF64 file the ds64 value that a
// size with all bits set stands for (the data size, or the table's next entry of its id).
uint64_t SizeInEffect(Layout* layout, const TamsicChunk& chunk) {
    if (!layout->rf64 || chunk.size != kSizeInDs64)
        return chunk.size;
    if (memcmp(chunk.id, "data", 4) == 0)
        return layout->ds64.dataSize;
    for (size_t i = 0; i < layout->ds64.table.size(); ++i) {
        if (!layout->ds64.used[i] && SameId(chunk.id, layout->ds64.table[i].first)) {
            layout->ds64.used[i] = true;
            return layout->ds64.table[i].second;
        }
    }
    return chunk.size;
}

// Whether a "chunk" past the RIFF chunk's end is none, but bytes that other programs add
// after it (an ID3 tag): an id that is no four printable characters, or data that runs past
// the end of the file. A chunk that a writer appended without growing the RIFF size is whole
// and named, and is walked as the others.
bool IsTrailer(const TamsicChunk& chunk, int64_t fileSize) {
    for (char c : chunk.id)
        if (c < 0x20 || c > 0x7E)
            return true;
    // A cut audio or list chunk is never moved: a reader that walks past the RIFF size would
    // take its bytes for the file's own.
    for (const char* structural : {"fmt ", "data", "LIST", "RIFF"})
        if (memcmp(chunk.id, structural, 4) == 0)
            return false;
    return chunk.size64 > uint64_t(fileSize) ||
           chunk.offset + kChunkHeaderBytes + int64_t(chunk.size64) > fileSize;
}

// Walks the chunks from the end of the RIFF header to the end of the file. The file's size,
// not the RIFF size, bounds the walk: writers that lie about the RIFF size are common, and a
// chunk appended after them must still be found. The walk ends where no whole chunk header
// fits, or at a chunk whose data runs past the end of the file.
int Walk(HANDLE file, const ChunkId* wanted, Layout* layout,
         void (*visit)(void* context, const TamsicChunk& chunk) = nullptr,
         void* context = nullptr) {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file, &size))
        return LastError(ERROR_INVALID_HANDLE);
    layout->fileSize = size.QuadPart;
    unsigned char header[kRiffHeaderBytes];
    if (layout->fileSize < kRiffHeaderBytes)
        return ERROR_INVALID_DATA;
    if (int status = ReadAt(file, 0, header, sizeof header))
        return status;
    layout->rf64 = memcmp(header, "RF64", 4) == 0 || memcmp(header, "BW64", 4) == 0;
    if (memcmp(header, "RIFF", 4) != 0 && !layout->rf64)
        return ERROR_INVALID_DATA;
    layout->headerSize = LE32(header + 4);
    if (layout->rf64)
        if (int status = ReadDs64(file, layout))
            return status;

    int64_t at = kRiffHeaderBytes;
    layout->end = at;
    const int64_t riffEnd = kChunkHeaderBytes + int64_t(layout->headerSize);
    while (at + kChunkHeaderBytes <= layout->fileSize) {
        unsigned char bytes[kChunkHeaderBytes];
        if (int status = ReadAt(file, at, bytes, sizeof bytes))
            return status;
        TamsicChunk chunk;
        memcpy(chunk.id, bytes, 4);
        chunk.size = LE32(bytes + 4);
        chunk.offset = at;
        chunk.size64 = SizeInEffect(layout, chunk);
        if (!layout->rf64 && layout->headerSize >= 4 && at >= riffEnd &&
            IsTrailer(chunk, layout->fileSize)) {
            layout->trailerAt = at;
            break;
        }
        if (visit != nullptr)
            visit(context, chunk);
        bool isWanted = wanted != nullptr && SameId(chunk.id, *wanted);
        if (isWanted && layout->matchListType) {
            unsigned char type[4];
            isWanted = chunk.size >= 4 && at + kChunkHeaderBytes + 4 <= layout->fileSize &&
                       ReadAt(file, at + kChunkHeaderBytes, type, 4) == 0 &&
                       memcmp(type, layout->listType.bytes, 4) == 0;
        }
        if (isWanted) {
            layout->found = true;
            layout->last = chunk;
        }
        layout->lastIsFound = isWanted;
        // 64-bit sizes may reach past any offset: compared with the file's size first.
        if (chunk.size64 > uint64_t(layout->fileSize)) {
            layout->truncated = true;
            break;
        }
        int64_t dataEnd = at + kChunkHeaderBytes + int64_t(chunk.size64);
        layout->end = at + kChunkHeaderBytes + Padded(int64_t(chunk.size64));
        if (dataEnd > layout->fileSize) {
            layout->truncated = true;
            break;
        }
        at = layout->end;
    }
    return 0;
}

// The chunk's data lies wholly inside the file.
bool Whole(const Layout& layout, const TamsicChunk& chunk) {
    return chunk.size64 <= uint64_t(layout.fileSize) &&
           chunk.offset + kChunkHeaderBytes + int64_t(chunk.size64) <= layout.fileSize;
}

int Truncate(HANDLE file, int64_t size) {
    if (int status = Seek(file, size))
        return status;
    return SetEndOfFile(file) ? 0 : LastError(ERROR_WRITE_FAULT);
}

// Rewrites the chunk where it lies. The new data, its pad byte and the JUNK chunk that fills
// any room left are written before the header: until the header is rewritten the old size
// still describes the same span, so a write that fails half way leaves a walkable file.
int ReplaceInPlace(HANDLE file, const TamsicChunk& old, int64_t room, ChunkId id, const void* data,
                   uint32_t size) {
    const int64_t dataStart = old.offset + kChunkHeaderBytes;
    const int64_t used = Padded(size);
    unsigned char filler[kChunkHeaderBytes + 1] = {};
    int64_t rest = room - used;
    if (rest >= kChunkHeaderBytes) {
        // The freed room becomes JUNK; its data is zeroed so that no old metadata lingers.
        // A JUNK chunk rewritten smaller is followed by PAD instead: a JUNK after it would be
        // the last of its type, and what a read of JUNK then finds.
        memcpy(filler, memcmp(id.bytes, "JUNK", 4) == 0 ? "PAD " : "JUNK", 4);
        PutLE32(filler + 4, static_cast<uint32_t>(rest - kChunkHeaderBytes));
        unsigned char zeros[4096] = {};
        for (int64_t at = dataStart + used + kChunkHeaderBytes; at < dataStart + room;) {
            int64_t n = dataStart + room - at;
            uint32_t count = n < int64_t(sizeof zeros) ? uint32_t(n) : uint32_t(sizeof zeros);
            if (int status = WriteAt(file, at, zeros, count))
                return status;
            at += count;
        }
        if (int status = WriteAt(file, dataStart + used, filler, kChunkHeaderBytes))
            return status;
    }
    if (size > 0)
        if (int status = WriteAt(file, dataStart, data, size))
            return status;
    if (size & 1)
        if (int status = WriteAt(file, dataStart + size, &kZero, 1))
            return status;
    unsigned char header[kChunkHeaderBytes];
    memcpy(header, id.bytes, 4);
    PutLE32(header + 4, size);
    return WriteAt(file, old.offset, header, sizeof header);
}

// Appends the chunk at the end of the chunk walk; a missing pad byte after the last chunk is
// written first, so the new chunk starts at an even offset. Only then are the RIFF size and
// the old chunk's id changed; when either fails, the file is put back as it was.
int Append(HANDLE file, const Layout& layout, ChunkId id, const void* data, uint32_t size) {
    const bool padMissing = layout.end == layout.fileSize + 1;
    const int64_t start = padMissing ? layout.fileSize : layout.end;
    const int64_t newEnd = layout.end + kChunkHeaderBytes + Padded(size);
    if (!layout.rf64 && newEnd - 8 > kLargestRiffSize)
        return ERROR_FILE_TOO_LARGE;

    unsigned char head[1 + kChunkHeaderBytes] = {};
    unsigned char* header = head + (padMissing ? 1 : 0);
    memcpy(header, id.bytes, 4);
    PutLE32(header + 4, size);
    int status = WriteAt(file, start, head, uint32_t(header - head) + kChunkHeaderBytes);
    if (status != 0) {
        // A read-only handle stored nothing; a write cut short may have stored a part.
        Truncate(file, layout.fileSize);
        return status;
    }
    if (size > 0 && status == 0)
        status = WriteAt(file, layout.end + kChunkHeaderBytes, data, size);
    if ((size & 1) && status == 0)
        status = WriteAt(file, layout.end + kChunkHeaderBytes + size, &kZero, 1);
    // RF64: the 64-bit size in ds64, and the header's own only where it holds a value.
    const int64_t sizeAt = layout.rf64 ? kDs64RiffSize : 4;
    const uint32_t sizeBytes = layout.rf64 ? 8 : 4;
    unsigned char oldRiffSize[8];
    if (status == 0)
        status = ReadAt(file, sizeAt, oldRiffSize, sizeBytes);
    if (status != 0) {
        Truncate(file, layout.fileSize);
        return status;
    }
    unsigned char riffSize[8];
    PutLE32(riffSize, static_cast<uint32_t>(newEnd - 8));
    PutLE32(riffSize + 4, static_cast<uint32_t>(uint64_t(newEnd - 8) >> 32));
    status = WriteAt(file, sizeAt, riffSize, sizeBytes);
    const bool headerToo = layout.rf64 && layout.headerSize != kSizeInDs64;
    if (status == 0 && headerToo) {
        unsigned char header[4];
        PutLE32(header, newEnd - 8 > kLargestRiffSize ? kSizeInDs64 : uint32_t(newEnd - 8));
        status = WriteAt(file, 4, header, 4);
    }
    if (status == 0 && layout.found)
        status = WriteAt(file, layout.last.offset, "JUNK", 4);
    if (status != 0) {
        WriteAt(file, sizeAt, oldRiffSize, sizeBytes);
        if (headerToo) {
            unsigned char header[4];
            PutLE32(header, layout.headerSize);
            WriteAt(file, 4, header, 4);
        }
        Truncate(file, layout.fileSize);
    }
    return status;
}

// Bytes after the RIFF chunk larger than this are not moved: a tag is a few KiB.
constexpr int64_t kMaxTrailerBytes = 16ll << 20;

// Appends the chunk at the end of the RIFF chunk, before the bytes that follow it (an ID3
// tag), which move after the new chunk. They are written at their new place first: until the
// RIFF size changes, the file reads as before, and a failure puts them back where they were.
int AppendBeforeTrailer(HANDLE file, const Layout& layout, ChunkId id, const void* data,
                        uint32_t size) {
    const int64_t trailerBytes = layout.fileSize - layout.trailerAt;
    if (trailerBytes > kMaxTrailerBytes)
        return ERROR_INVALID_DATA;
    std::vector<unsigned char> trailer(static_cast<size_t>(trailerBytes));
    if (int status = ReadAt(file, layout.trailerAt, trailer.data(), uint32_t(trailerBytes)))
        return status;
    const int64_t moved = layout.trailerAt + kChunkHeaderBytes + Padded(size);
    if (moved - 8 > kLargestRiffSize)
        return ERROR_FILE_TOO_LARGE;
    auto putBack = [&] {
        Truncate(file, layout.trailerAt);
        WriteAt(file, layout.trailerAt, trailer.data(), uint32_t(trailerBytes));
    };
    if (int status = WriteAt(file, moved, trailer.data(), uint32_t(trailerBytes))) {
        putBack();
        return status;
    }
    // The chunk goes where the trailer began, as if the file ended there.
    Layout before = layout;
    before.fileSize = layout.trailerAt;
    const int status = Append(file, before, id, data, size);
    if (status != 0)
        putBack(); // Append cut the file at the trailer's old place
    return status;
}

// Lists nested deeper than this are taken to hold audio: no real metadata nests so deep, and
// the walk's depth must not be the file's choice.
constexpr int kMaxListDepth = 16;

bool IsList(const char* id, uint32_t size) {
    return (memcmp(id, "LIST", 4) == 0 || memcmp(id, "RIFF", 4) == 0) && size >= 4;
}

bool IsAudio(const char* id) {
    return memcmp(id, "fmt ", 4) == 0 || memcmp(id, "data", 4) == 0;
}

// Whether the chunks from `at` to `end` of the file hold a fmt or data chunk, lists searched
// through. A list's children are followed to the list's own declared end, also where that
// lies past its parent's: readers that take such a list as it stands find what lies there.
bool HoldsAudio(HANDLE file, int64_t at, int64_t end, int64_t fileSize, int depth) {
    if (depth > kMaxListDepth)
        return true;
    while (at + 4 <= end) {
        unsigned char header[kChunkHeaderBytes] = {};
        const bool whole = at + kChunkHeaderBytes <= end;
        if (ReadAt(file, at, header, whole ? kChunkHeaderBytes : 4) != 0)
            return true; // what cannot be read cannot be shown to be free of audio
        const char* id = reinterpret_cast<const char*>(header);
        // A child's id is enough: the importer reads a header cut by the list's end with its
        // size from the bytes after it.
        if (IsAudio(id))
            return true;
        if (!whole)
            break;
        const uint32_t size = LE32(header + 4);
        const int64_t listEnd = at + kChunkHeaderBytes + Padded(size);
        if (IsList(id, size) &&
            HoldsAudio(file, at + kRiffHeaderBytes, listEnd < fileSize ? listEnd : fileSize,
                       fileSize, depth + 1))
            return true;
        at += kChunkHeaderBytes + Padded(size);
    }
    return false;
}

// The same for the data of a list about to be written, from `at` (after its form type).
bool HoldsAudio(const unsigned char* bytes, int64_t at, int64_t end, int depth) {
    if (depth > kMaxListDepth)
        return true;
    while (at + 4 <= end) {
        const char* id = reinterpret_cast<const char*>(bytes + at);
        if (IsAudio(id))
            return true; // also an id whose size lies past the list: see above
        if (at + kChunkHeaderBytes > end)
            break;
        const uint32_t size = LE32(bytes + at + 4);
        const int64_t listEnd = at + kChunkHeaderBytes + Padded(size);
        if (IsList(id, size) &&
            HoldsAudio(bytes, at + kRiffHeaderBytes, listEnd < end ? listEnd : end, depth + 1))
            return true;
        at += kChunkHeaderBytes + Padded(size);
    }
    return false;
}

// The last chunk of `id`, whose data lies wholly within the file: what both reads serve.
int FindLastWhole(HANDLE file, ChunkId id, Layout* layout) {
    if (int status = Walk(file, &id, layout))
        return status;
    if (!layout->found)
        return ERROR_NOT_FOUND;
    if (!Whole(*layout, layout->last))
        return ERROR_INVALID_DATA;
    return 0;
}

} // namespace

ChunkId IdFromLittleEndian(uint32_t type) {
    ChunkId id;
    for (int i = 0; i < 4; ++i)
        id.bytes[i] = static_cast<char>(type >> (8 * i));
    return id;
}

ChunkId IdFromBigEndian(uint32_t type) {
    ChunkId id;
    for (int i = 0; i < 4; ++i)
        id.bytes[i] = static_cast<char>(type >> (24 - 8 * i));
    return id;
}

ChunkId IdFromText(const char* fourCharacters) {
    ChunkId id;
    memcpy(id.bytes, fourCharacters, 4);
    return id;
}

int GetChunk(HANDLE file, ChunkId id, void* buffer, uint32_t* size) {
    if (size == nullptr)
        return ERROR_INVALID_PARAMETER;
    const uint32_t capacity = *size;
    *size = 0;
    PositionKeeper keeper(file);
    Layout layout;
    if (int status = FindLastWhole(file, id, &layout))
        return status;
    // Data beyond 32 bits (an RF64 chunk sized in ds64) cannot be handed over whole.
    if (layout.last.size64 > 0xFFFFFFFFu)
        return ERROR_FILE_TOO_LARGE;
    const uint32_t chunkSize = uint32_t(layout.last.size64);
    if (buffer == nullptr || capacity == 0) {
        *size = chunkSize;
        return 0;
    }
    if (capacity < chunkSize) {
        *size = chunkSize;
        return ERROR_INSUFFICIENT_BUFFER;
    }
    if (chunkSize > 0)
        if (int status = ReadAt(file, layout.last.offset + kChunkHeaderBytes, buffer, chunkSize))
            return status;
    *size = chunkSize;
    return 0;
}

int GetChunkPrefix(HANDLE file, ChunkId id, void* buffer, uint32_t capacity, uint32_t* got) {
    *got = 0;
    PositionKeeper keeper(file);
    Layout layout;
    if (int status = FindLastWhole(file, id, &layout))
        return status;
    uint32_t count = layout.last.size64 < capacity ? uint32_t(layout.last.size64) : capacity;
    if (count > 0)
        if (int status = ReadAt(file, layout.last.offset + kChunkHeaderBytes, buffer, count))
            return status;
    *got = count;
    return 0;
}

int SetChunk(HANDLE file, ChunkId id, const void* data, uint32_t size) {
    if (data == nullptr && size > 0)
        return ERROR_INVALID_PARAMETER;
    // These two describe the audio: writing them would change what every reader decodes.
    if (SameId("fmt ", id) || SameId("data", id))
        return ERROR_INVALID_PARAMETER;
    // A list that holds them is audio too: replacing or renaming it would take the audio
    // away, and writing one would give readers other audio than the file's.
    if (IsList(id.bytes, size) && HoldsAudio(static_cast<const unsigned char*>(data), 4, size, 1))
        return ERROR_INVALID_PARAMETER;
    PositionKeeper keeper(file);
    Layout layout;
    // A LIST replaces the LIST of its own list type (INFO, adtl), not whatever list came last:
    // a label list must not take the place of the take's INFO.
    if (SameId("LIST", id) && size >= 4) {
        layout.matchListType = true;
        memcpy(layout.listType.bytes, data, 4);
    }
    if (int status = Walk(file, &id, &layout))
        return status;
    // RF64: ds64 holds the file's sizes, and a chunk sized there keeps its size in ds64's
    // table; neither is rewritten here.
    if (layout.rf64 && (SameId("ds64", id) || (layout.found && layout.last.size == kSizeInDs64)))
        return ERROR_INVALID_PARAMETER;
    if (layout.found && IsList(layout.last.id, layout.last.size) &&
        HoldsAudio(file, layout.last.offset + kRiffHeaderBytes,
                   std::min(layout.last.offset + kChunkHeaderBytes + Padded(layout.last.size),
                            layout.fileSize),
                   layout.fileSize, 1))
        return ERROR_INVALID_PARAMETER;
    if (layout.found && Whole(layout, layout.last)) {
        // A last chunk whose pad byte is missing has only its data as room: the file must
        // not grow past the RIFF size without the RIFF size being updated.
        const int64_t dataStart = layout.last.offset + kChunkHeaderBytes;
        int64_t room = Padded(layout.last.size);
        if (dataStart + room > layout.fileSize)
            room = layout.fileSize - dataStart;
        const int64_t used = Padded(size);
        // The room left must be nothing or hold a JUNK header; 2, 4 or 6 bytes cannot.
        if (used == room || used + kChunkHeaderBytes <= room)
            return ReplaceInPlace(file, layout.last, room, id, data, size);
    }
    // Appending after a chunk that runs past the end of the file would put the new chunk
    // inside that chunk's declared span, where no reader would find it; and if that chunk is
    // the audio, readers that stop at the end of the file would take the new bytes for audio.
    if (layout.truncated)
        return ERROR_INVALID_DATA;
    if (layout.trailerAt >= 0)
        return AppendBeforeTrailer(file, layout, id, data, size);
    return Append(file, layout, id, data, size);
}

int VisitChunks(HANDLE file, void (*visit)(void* context, const TamsicChunk& chunk),
                void* context) {
    PositionKeeper keeper(file);
    Layout layout;
    return Walk(file, nullptr, &layout, visit, context);
}

} // namespace tamsic
