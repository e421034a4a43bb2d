// The chunk scan of a RIFF file: one walk from the first byte that records every chunk,
// those inside RIFF and LIST lists included, and then finds chunks by id and reads their
// data. It never interprets chunk contents. Lists of any depth are walked with a stack of
// the open lists held in memory, not by recursion: the file cannot choose the call depth.
//
// Lives for one GetFileInfo request on the host's calling thread. It reads through the file
// object's plain handle (not owned, never closed) and moves that handle's file position.
#pragma once

#include "hostlibs/host_libraries.h"

#include <windows.h>

#include <stdint.h>

namespace sondrel {

// A four-character code as the four bytes stored in the file, read little-endian.
constexpr uint32_t FourCC(const char (&code)[5]) {
    return static_cast<uint32_t>(static_cast<uint8_t>(code[0])) |
           static_cast<uint32_t>(static_cast<uint8_t>(code[1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(code[2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(code[3])) << 24;
}

struct ChunkEntry {
    // Offset of the chunk's data: after the 8-byte header, or for a list after its form type.
    uint64_t position = 0;
    uint32_t id = 0;       // as stored, compared byte for byte
    uint32_t size = 0;     // declared size, unpadded; for a list the size after its form type
    uint32_t listType = 0; // form type of the enclosing list; 0 at the top level
};

class RiffChunkReader {
public:
    // Rebuilds the entry list from offset 0 of `file`. Chunks that cannot be read are simply
    // absent; a file that does not begin with RIFF yields no entries.
    void Scan(HANDLE file);
    // The last entry in file order whose id and list type match (0 matches any) goes to
    // `*entry`; false, with `*entry` untouched, when none does.
    bool FindChunk(uint32_t id, uint32_t listType, ChunkEntry* entry) const;
    // Reads `entry.size` bytes at `entry.position` in one positioned read. The buffer must
    // hold `entry.size` bytes.
    bool ReadChunkData(const ChunkEntry& entry, void* buffer) const;

    const HostVector<ChunkEntry>& Entries() const { return entries_; }
    // The file's size as Scan found it.
    uint64_t FileSize() const { return fileSize_; }
    // How many of `entry`'s declared bytes the file holds: a chunk cut short by the end of
    // the file (a recording stopped, a stream's placeholder size) holds fewer.
    uint32_t HeldBytes(const ChunkEntry& entry) const {
        if (entry.position >= fileSize_)
            return 0;
        uint64_t held = fileSize_ - entry.position;
        return held < entry.size ? static_cast<uint32_t>(held) : entry.size;
    }

private:
    int ReadChunkHeader(uint64_t at, bool firstRiff, ChunkEntry* entry, bool* descend,
                        uint32_t* formType, uint64_t* end);

    HANDLE file_ = INVALID_HANDLE_VALUE;
    HostVector<ChunkEntry> entries_;
    uint64_t fileSize_ = 0;
};

} // namespace sondrel
