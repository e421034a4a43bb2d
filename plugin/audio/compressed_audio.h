// Compressed audio through the codec manager, one block at a time. The decoding stream is one
// stream from the file's first block on: a block that continues the file continues the
// codec's stream (its state carries across blocks, as MPEG's bit reservoir and a decoder's
// delay need), and going back means a new stream (closed and opened again, then START) from
// block 0. Every block converted is recorded in the seek table, with its position kept
// beside it.
//
// Runs on the host's thread within one audio request; no lock. Moves the file position of
// the file's plainHandle, which nothing relies on between calls.
#pragma once

#include "results.h"
#include "audio/wave_file_record.h"

#include <stdint.h>

namespace sondrel {

class CachedFile;

// The compressed reads' own answer for "no bytes left": never returned to a host, as
// ImportAudio ends the stream there and delivers the rest of the request as silence.
constexpr ResultCode ResultEndOfData = 1000;

// What one conversion made. `samples` points into the record's block buffers and holds
// `produced` bytes until the next block is decoded.
struct DecodedBlock {
    uint32_t consumed = 0;
    uint32_t produced = 0;
    const uint8_t* samples = nullptr;
};

// Opens record->acmStream from `format` to `decodedFormat`; the next conversion starts the
// stream. 0, or the codec manager's error.
ResultCode OpenDecoder(WaveFileRecord* record);

// Reads and converts the block at `location` into the record's block buffers, beginning the
// codec's stream when `startsStream` and ending it when the block reaches the end of the
// data. 0, ResultOutOfMemory, ResultDecoderFailure, ResultIoError (the block's position
// cannot be reached or its read failed: nothing was converted), or ResultEndOfData when no
// byte is left.
ResultCode DecodeBlock(WaveFileRecord* record, HANDLE plainHandle, const BlockLocation& location,
                       bool startsStream, DecodedBlock* out);

// Makes the window hold the decoded block that holds `startFrame`, continuing the decoding
// stream or starting it again at block 0. 0; a failure code (window unchanged; the next
// request tries again); or ResultEndOfData, having set frameCount to `startFrame` and emptied
// the window there.
ResultCode DecodeIntoWindow(WaveFileRecord* record, int64_t startFrame, CachedFile* file);

// Frees the block buffers and the seek table's positions (its entries are freed with the
// record).
void ReleaseBlockBuffers(WaveFileRecord* record);

} // namespace sondrel
