// The plug-in's private data for one opened file, kept by the host in its private-data slot
// from GetFileInfo until DisposeFile. Owns the stream descriptor and the seek table.
#pragma once

#include "wave/format_area.h"
#include "wave/stream_descriptor.h"

#include <windows.h>
#include <mmsystem.h>
#include <mmreg.h>
#include <msacm.h>

#include <stdint.h>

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

// Where a recorded block begins: compressed bytes after the data chunk's start, and decoded
// bytes before it (the sums of the entries before it). Kept beside the seek table so that a
// block is located without walking the table from its start.
struct SeekPosition {
    uint64_t compressed;
    uint64_t decoded;
};

// One block's conversion buffers, from global memory as codec drivers expect of the buffers
// they are handed. Made at the first block and reused for every later one, so that decoding
// a block allocates nothing; released with the record (ReleaseBlockBuffers).
struct BlockBuffers {
    uint8_t* compressed = nullptr;
    uint32_t compressedBytes = 0;
    uint8_t* decoded = nullptr;
    uint32_t decodedBytes = 0;
    ACMSTREAMHEADER* header = nullptr;
};

// What the decoding stream holds: nothing yet (opened, nothing converted since), what the
// blocks before decoderNextBlock left, or nothing known (a conversion failed).
enum DecoderState : uint8_t { kDecoderFresh = 0, kDecoderRunning = 1, kDecoderUnknown = 2 };

// What GetFileWarning says of the file's sizes, beside the channel warning.
enum SizeWarning : uint8_t {
    kSizeWarningNone = 0,
    kSizeWarningNeverWritten = 1, // the data chunk's size was never written: read to the end
    kSizeWarningDs64Damaged = 2,  // an RF64/BW64 file without a sound ds64, read by its own sizes
};

struct WaveFileRecord {
    StreamDescriptor* stream = nullptr;
    int64_t sequentialPosition = 0;
    uint32_t acmSourceBytes = 0;
    uint32_t acmDestBytes = 0;
    WAVEFORMATEX decodedFormat = {};
    HACMSTREAM acmStream = nullptr;
    uint8_t acmStreamIsOpen = 0;
    uint32_t formatSize = 0;               // declared size of the fmt chunk
    uint8_t format[kFormatAreaBytes] = {}; // the fmt chunk's data; bytes beyond it are 0
    SeekEntry* seekTable = nullptr;        // calloc/malloc, released with free
    int32_t seekTableCapacity = 0;
    // Entries allocated in seekTable: seekTableCapacity or more. The table grows by
    // kSeekTableGrowth entries, but its storage ahead of that in doubling steps, so that a
    // long file does not copy its whole table every kSeekTableGrowth blocks. 0: as many as
    // seekTableCapacity. Entries past seekTableCapacity are zero.
    int32_t seekTableAllocated = 0;
    // Made from the table at the first lookup and kept with it: positions of blocks
    // 0..recordedBlocks (room for the allocated entries + 1; malloc, released with free).
    SeekPosition* seekPositions = nullptr;
    int32_t recordedBlocks = 0; // the table's recorded entries, all before its first unrecorded
    int32_t locateHint = 0; // the block of the last lookup: forward reading finds it or the next
    // The decoding stream carries state from block to block (an MPEG bit reservoir, a
    // decoder's delay, GSM's filters): it goes on only with the block after the one it
    // converted last (decoderNextBlock); any other block is reached from a new stream.
    int32_t decoderNextBlock = 0;
    uint8_t decoderState = kDecoderFresh;
    BlockBuffers blockBuffers;
    uint8_t channelWarning = 0;
    uint32_t warningChannelCount = 0;
    uint8_t sizeWarning = kSizeWarningNone;
};

} // namespace sondrel
