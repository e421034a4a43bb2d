// Compressed audio through the codec manager: one block at a time, each block converted as
// a stream of its own (start and end in one conversion) so that any block recorded in the
// seek table can be decoded again from its recorded position alone.
//
// Runs on the host's thread within one audio request; no lock. Moves the file position of
// the file's plainHandle, which nothing relies on between calls.
#pragma once

#include "entry/results.h"
#include "wave/wave_file_record.h"

#include <stdint.h>

namespace sondrel {

class CachedFile;

// LocateBlock's answer for a block whose position no longer fits the 32-bit offsets of the
// seek table: the compressed data ends there.
constexpr int32_t kBlockOutOfReach = -2;

// Where the block that holds decoded byte `decodedOffset` is, and how much to read of it.
struct BlockLocation {
    uint32_t compressedOffset = 0;  // bytes after dataOffset
    uint32_t bytesToRead = 0;       // its recorded size, or acmSourceBytes for a new block
    uint32_t decodedBufferSize = 0; // always acmDestBytes
    uint64_t decodedStart = 0;      // decoded byte offset of the block's first byte
    bool recorded = false;          // the block is in the table already
};

// Opens record->acmStream from `format` to `decodedFormat`. 0, or the codec manager's error.
ResultCode OpenDecoder(WaveFileRecord* record);

// The block index, or -1 (no table, or it cannot grow; the table is then unchanged), or
// kBlockOutOfReach. A block past the recorded ones gets the first unrecorded entry, growing
// the table by kSeekTableGrowth entries when every entry is recorded.
int32_t LocateBlock(WaveFileRecord* record, uint32_t decodedOffset, BlockLocation* location);

// Reads and converts one block. 0, ResultOutOfMemory, ResultDecoderFailure, ResultIoError
// (the block's position cannot be reached), or ResultEndOfData when no byte is left.
ResultCode DecodeBlock(WaveFileRecord* record, HANDLE plainHandle, uint32_t compressedOffset,
                       HACMSTREAM stream, uint8_t* compressed, uint8_t* decoded,
                       uint32_t bytesToRead, uint32_t decodedBufferSize, uint32_t* consumed,
                       uint32_t* produced);

// Makes the window hold the decoded block that begins at `startFrame`. 0; a failure code
// (window unchanged, nothing recorded); or ResultEndOfData, having set frameCount to
// `startFrame` and emptied the window there.
ResultCode DecodeIntoWindow(WaveFileRecord* record, int64_t startFrame, CachedFile* file);

} // namespace sondrel
