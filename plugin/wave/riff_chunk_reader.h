// The chunk scan of a RIFF file: one walk from the first byte that records every chunk,
// those inside RIFF and LIST lists included, and then finds chunks by id and reads their
// data. It never interprets chunk contents. Lists of any depth are walked with a stack of
// the open lists held in memory, not by recursion: the file cannot choose the call depth.
//
// Files over 4 GiB use the RF64 and BW64 forms: the same chunks, where a 32-bit size of
// 0xFFFFFFFF stands for a 64-bit size held in the ds64 chunk that opens the form. Positions
// and sizes are 64-bit throughout, so a RIFF file reads exactly as it would in 32 bits.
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

// How a chunk's size was found, beyond its 32-bit field (ChunkEntry::sizeSource).
enum ChunkSizeSource : uint8_t {
    kSizeDeclared = 0,     // the 32-bit size as stored
    kSizeFromDs64 = 1,     // 0xFFFFFFFF, replaced by the ds64 chunk's 64-bit size
    kSizeUnresolved = 2,   // 0xFFFFFFFF in an RF64/BW64 form whose ds64 cannot say more
    kSizeNeverWritten = 3, // a data chunk of size 0 in a file never finalized: the file's rest
    kSizeStreamed = 4,     // a RIFF data chunk of 0xFFFFFFFF with audio past it: the file's rest
};

struct ChunkEntry {
    // Offset of the chunk's data: after the 8-byte header, or for a list after its form type.
    uint64_t position = 0;
    uint32_t id = 0;       // as stored, compared byte for byte
    uint64_t size = 0;     // declared size, unpadded; for a list the size after its form type
    uint32_t listType = 0; // form type of the enclosing list; 0 at the top level
    uint8_t sizeSource = kSizeDeclared;
};

// The form of the file's first top-level chunk.
enum class Container : uint8_t { None, Riff, Rf64, Bw64 };

// The ds64 chunk of an RF64/BW64 form, as the scan found it.
enum class Ds64State : uint8_t {
    NotNeeded, // a RIFF form (or no file): sizes are 32-bit
    Sound,     // the form's first chunk, with at least its three sizes
    Missing,   // the form's first chunk is something else
    Short,     // shorter than its three sizes, or cut by the end of the file
    Impossible // a size no file can have (past the signed 64-bit range of positions)
};

class RiffChunkReader {
public:
    // Rebuilds the entry list from offset 0 of `file`. Chunks that cannot be read are simply
    // absent; a file that does not begin with RIFF, RF64 or BW64 yields no entries.
    void Scan(HANDLE file);
    // The last entry in file order whose id and list type match (0 matches any) goes to
    // `*entry`; false, with `*entry` untouched, when none does.
    bool FindChunk(uint32_t id, uint32_t listType, ChunkEntry* entry) const;
    // Reads `entry.size` bytes at `entry.position` in one positioned read. The buffer must
    // hold `entry.size` bytes; a size beyond 32 bits is refused (false) unread.
    bool ReadChunkData(const ChunkEntry& entry, void* buffer) const;

    const HostVector<ChunkEntry>& Entries() const { return entries_; }
    // The file's size as Scan found it.
    uint64_t FileSize() const { return fileSize_; }
    // How many of `entry`'s declared bytes the file holds: a chunk cut short by the end of
    // the file (a recording stopped, a stream's placeholder size) holds fewer.
    uint64_t HeldBytes(const ChunkEntry& entry) const {
        if (entry.position >= fileSize_)
            return 0;
        uint64_t held = fileSize_ - entry.position;
        return held < entry.size ? held : entry.size;
    }
    Container Form() const { return container_; }
    Ds64State Ds64() const { return ds64State_; }
    // The ds64 chunk's sample count; -1 without a sound ds64.
    int64_t Ds64SampleCount() const;

private:
    struct Ds64Values {
        uint64_t riffSize = 0, dataSize = 0, sampleCount = 0;
    };
    struct TableEntry {
        uint32_t id;
        uint64_t size;
        bool used;
    };

    int ReadChunkHeader(uint64_t at, bool firstRiff, ChunkEntry* entry, bool* descend,
                        uint32_t* formType, uint64_t* end);
    void ReadDs64(uint64_t at);
    bool ResolveSize(uint32_t id, bool isForm, ChunkEntry* entry);
    void SettleFirstForm(ChunkEntry* entry, bool descend, uint64_t* end) const;
    bool NeverWritten(const ChunkEntry& entry, size_t depth) const;
    bool Streamed(const ChunkEntry& entry, size_t depth) const;
    bool LooksLikeChunkHeader(uint64_t at) const;

    HANDLE file_ = INVALID_HANDLE_VALUE;
    HostVector<ChunkEntry> entries_;
    uint64_t fileSize_ = 0;
    Container container_ = Container::None;
    Ds64State ds64State_ = Ds64State::NotNeeded;
    Ds64Values ds64_;
    HostVector<TableEntry> table_;
    // The first form's size was left at 0 (in RIFF, or in ds64): a recording never finalized.
    bool formSizeNeverWritten_ = false;
    uint32_t formDeclaredSize_ = 1; // the first form's 32-bit size as stored
};

} // namespace sondrel
