// The seek table of a compressed stream: what each decoded block consumed and produced, in
// the order the blocks were decoded, with where each recorded block begins kept beside it so
// that a block is found without walking the table from its start.
//
// Owned by the file's WaveFileRecord (made by GetFileInfo, freed with the record). Touched
// only by the host's calls on that file, one at a time; no lock.
#pragma once

#include <stdint.h>
#include <stdlib.h>

#include <memory>

namespace sondrel {

// One decoded block of a compressed file: compressed bytes consumed, decoded bytes produced.
// An entry with consumed 0 is unrecorded, and so is every entry after it.
struct SeekEntry {
    uint32_t consumed;
    uint32_t produced;
};
static_assert(sizeof(SeekEntry) == 8, "seek table entries are two 32-bit values");

// The seek table starts with, and grows by, this many entries.
constexpr int32_t kSeekTableGrowth = 60;

// Locate's and BlockAt's answer for a block whose position lies past the signed 64-bit
// range of file positions: the compressed data ends there.
constexpr int32_t kBlockOutOfReach = -2;

// Where a block is, and how much to read of it.
struct BlockLocation {
    int32_t block = -1;             // its seek table entry
    uint64_t compressedOffset = 0;  // bytes after dataOffset
    uint32_t bytesToRead = 0;       // its recorded size, or the conversion step for a new block
    uint32_t decodedBufferSize = 0; // always the decoded size of a step
    uint64_t decodedStart = 0;      // decoded byte offset of the block's first byte
    bool recorded = false;          // the block is in the table already
};

class SeekTable {
public:
    SeekTable() = default;
    SeekTable(SeekTable&&) = default;
    SeekTable& operator=(SeekTable&&) = default;

    // Makes the first kSeekTableGrowth entries, all unrecorded. False when no memory is left
    // (the table then stays without entries, and every lookup answers -1).
    bool Make();

    // Block `block`, which is recorded or the first unrecorded one (any other answers -1). A
    // new block reads `stepBytes`; every block decodes into `decodedBytes`. The first
    // unrecorded entry of a full table grows it by kSeekTableGrowth entries. O(1).
    int32_t BlockAt(int32_t block, uint32_t stepBytes, uint32_t decodedBytes,
                    BlockLocation* location);
    // The block that holds decoded byte `decodedOffset` (blocks that decoded to nothing hold
    // no byte), or the first unrecorded block when the recorded ones end at or before it.
    // O(1) for the block of the previous lookup and the one after it, O(log n) otherwise.
    // Answers the block index, -1 (no table, or it cannot grow; the table is then unchanged),
    // or kBlockOutOfReach.
    int32_t Locate(uint64_t decodedOffset, uint32_t stepBytes, uint32_t decodedBytes,
                   BlockLocation* location);
    // Records what block `block` (recorded, or the first unrecorded one) consumed and
    // produced. A recorded block whose counts differ keeps the new ones and forgets every
    // block after it, whose positions no longer hold.
    void Record(int32_t block, uint32_t consumed, uint32_t produced);
    // Frees the positions (made again from the entries at the next lookup); the entries stay.
    void ForgetPositions();

private:
    friend struct SeekTableAccess; // tests (tests/support/seek_table_access.h)

    // Where a recorded block begins: compressed bytes after the data chunk's start, and
    // decoded bytes before it (the sums of the entries before it).
    struct Position {
        uint64_t compressed;
        uint64_t decoded;
    };
    struct Free {
        void operator()(void* p) const { free(p); }
    };

    int32_t Allocated() const { return allocated_ > capacity_ ? allocated_ : capacity_; }
    bool EnsurePositions();
    bool Grow();

    std::unique_ptr<SeekEntry[], Free> entries_;
    int32_t capacity_ = 0;
    // Entries allocated: capacity_ or more. The table grows by kSeekTableGrowth entries, but
    // its storage ahead of that in doubling steps, so that a long file does not copy its
    // whole table every kSeekTableGrowth blocks. Entries past capacity_ are zero. The
    // positions are freed before the entries grow and made again from them after, so that
    // a growth never holds the old and new storage of both at once (a ten-hour IMA file
    // has millions of blocks, in a 32-bit address space).
    int32_t allocated_ = 0;
    // Positions of blocks 0..recorded_ (room for the allocated entries + 1), made from the
    // entries at the first lookup.
    std::unique_ptr<Position[], Free> positions_;
    int32_t recorded_ = 0;
    int32_t hint_ = 0; // the block of the last lookup: forward reading finds it or the next
};

} // namespace sondrel
