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

void SeekTo(HANDLE file, uint64_t position) {
    int64_t distance = static_cast<int64_t>(position);
    SetFilePointer64(file, &distance, nullptr, 0);
}

// A list whose children are being recorded: its form type, and the byte after its contents.
struct OpenList {
    uint32_t formType;
    uint64_t end;
};

} // namespace

// Reads the header of the chunk at `at`. `*descend` is set for a list whose children are to
// be recorded (its form type in `*formType`, whatever its value); `*end` is the byte after
// the chunk, padding included. For the file's first RIFF chunk a size of 0 to 3 is a
// streaming writer's placeholder, not a list too small for its form type: it is read as a
// list, and Scan settles its size.
int RiffChunkReader::ReadChunkHeader(uint64_t at, bool firstRiff, ChunkEntry* entry, bool* descend,
                                     uint32_t* formType, uint64_t* end) {
    *entry = ChunkEntry();
    *descend = false;
    *formType = 0;
    SeekTo(file_, at);
    if (int status = CvRead(file_, &entry->id, 4))
        return status;
    if (int status = CvRead(file_, &entry->size, 4))
        return status;
    *end = at + 8 + Padded(entry->size);

    // A list too small to hold its form type is kept as an ordinary chunk: subtracting the
    // form type from its size would wrap.
    bool isList = (entry->id == kRiff || entry->id == kList) &&
                  (entry->size >= 4 || (firstRiff && entry->id == kRiff));
    if (!isList) {
        entry->position = at + 8;
        return 0;
    }
    uint32_t type = 0;
    if (int status = CvRead(file_, &type, 4))
        return status;
    if (entry->size >= 4) {
        entry->size -= 4;
    } else {
        entry->size = 0xFFFFFFFFu; // unknown: as far as the file goes
        *end = at + 12 + Padded(entry->size);
    }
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

// Every header read moves on to a later byte, or closes a list that was opened by an earlier
// one, so the walk ends whatever sizes the file declares. A child never reaches past its
// list: the walk goes on at the list's declared end, so that a child whose size runs over
// hides nothing that follows the list.
void RiffChunkReader::Scan(HANDLE file) {
    entries_.clear();
    file_ = file;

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
            // The top level holds RIFF chunks only; anything else ends the scan.
            if (status != 0 || entry.id != kRiff)
                return;
            if (firstRiff) {
                // Only the first RIFF chunk is held to the file's size: writers that stream
                // often leave its size unfinished, or at a placeholder of 0.
                first = false;
                int64_t available = fileEnd.QuadPart - 12;
                if (available >= 0 && available <= 0xFFFFFFFFll &&
                    entry.size > static_cast<uint64_t>(available)) {
                    entry.size = static_cast<uint32_t>(available);
                    if (descend)
                        end = entry.position + entry.size;
                }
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
    int64_t offset = static_cast<int64_t>(entry.position);
    return CvPRead(file_, buffer, entry.size, &offset) == 0;
}

} // namespace sondrel
