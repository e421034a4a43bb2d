#include "wave/riff_chunk_reader.h"

#include <Tamsic/Tamsic.h>

namespace sondrel {
namespace {

constexpr uint32_t kRiff = FourCC("RIFF");
constexpr uint32_t kList = FourCC("LIST");
constexpr uint32_t kMovi = FourCC("movi");

// Chunk data is padded to an even length. 64-bit: a declared 0xFFFFFFFF pads past 32 bits.
uint64_t Padded(uint64_t size) {
    return size + (size & 1);
}

int64_t CurrentPosition(HANDLE file) {
    int64_t position = 0;
    SetFilePointer64(file, nullptr, &position, 1);
    return position;
}

void SeekTo(HANDLE file, int64_t position) {
    SetFilePointer64(file, &position, nullptr, 0);
}

} // namespace

// Reads one header at the current position. `*formType` is nonzero only for a list that the
// caller is to descend; `*span` is what the chunk occupies in the file, header included.
int RiffChunkReader::ReadChunkHeader(ChunkEntry* entry, uint32_t* formType, uint64_t* span,
                                     bool descend) {
    *entry = ChunkEntry();
    *formType = 0;
    if (int status = CvRead(file_, &entry->id, 4))
        return status;
    if (int status = CvRead(file_, &entry->size, 4))
        return status;
    uint64_t padded = Padded(entry->size);
    *span = 8 + padded;

    // A list too small to hold its form type is kept as an ordinary chunk: subtracting the
    // form type from its size would wrap.
    bool isList = (entry->id == kRiff || entry->id == kList) && entry->size >= 4;
    if (!isList) {
        entry->position = static_cast<uint64_t>(CurrentPosition(file_));
        SeekTo(file_, static_cast<int64_t>(entry->position + padded));
        return 0;
    }

    uint32_t type = 0;
    if (int status = CvRead(file_, &type, 4))
        return status;
    entry->size -= 4;
    int64_t contents = CurrentPosition(file_);
    if (type == kMovi) {
        // Interleaved movie data: one entry stands for the whole list.
        SeekTo(file_, contents + static_cast<int64_t>(padded - 4));
        entry->size += 4;
        entry->id = kMovi;
        entry->position = static_cast<uint64_t>(CurrentPosition(file_));
        return 0;
    }
    entry->position = static_cast<uint64_t>(contents);
    if (!descend) {
        SeekTo(file_, contents + static_cast<int64_t>(padded - 4));
        return 0;
    }
    *formType = type;
    return 0;
}

void RiffChunkReader::Scan(HANDLE file) {
    entries_.clear();
    file_ = file;

    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    LARGE_INTEGER end;
    end.QuadPart = 0;
    SetFilePointerEx(file, zero, &end, FILE_END);
    SetFilePointer(file, 0, nullptr, FILE_BEGIN);

    bool first = true;
    ChunkEntry entry;
    uint32_t formType = 0;
    uint64_t span = 0;
    while (ReadChunkHeader(&entry, &formType, &span, true) == 0 && entry.id == kRiff) {
        // Only the first RIFF chunk is held to the file's size: writers that stream often
        // leave its size unfinished.
        if (first) {
            int64_t available = end.QuadPart - 12;
            if (available >= 0 && available <= 0xFFFFFFFFll &&
                entry.size > static_cast<uint64_t>(available))
                entry.size = static_cast<uint32_t>(available);
            first = false;
        }
        entry.listType = 0;
        entries_.push_back(entry);
        if (formType != 0)
            ScanList(formType, entry.size, 1);
    }
}

// Records the children of one list, given its form type and the bytes left in it; returns
// the bytes its children consumed. Every header read moves the file position forward by at
// least 8 bytes, so the scan ends at the end of the file whatever sizes the file declares.
uint64_t RiffChunkReader::ScanList(uint32_t formType, uint64_t remaining, int depth) {
    uint64_t consumed = 0;
    while (remaining > 0) {
        ChunkEntry entry;
        uint32_t childForm = 0;
        uint64_t span = 0;
        if (ReadChunkHeader(&entry, &childForm, &span, depth < kMaxListDepth) != 0)
            break;
        entry.listType = formType;
        entries_.push_back(entry);
        uint64_t used =
            childForm != 0 ? ScanList(childForm, Padded(entry.size), depth + 1) + 12 : span;
        consumed += used;
        if (used >= remaining)
            break;
        remaining -= used;
    }
    return consumed;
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
    int64_t offset = static_cast<int64_t>(entry.position);
    return CvPRead(file_, buffer, entry.size, &offset) == 0;
}

} // namespace sondrel
