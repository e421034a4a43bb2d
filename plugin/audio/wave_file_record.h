// The plug-in's private data for one opened file, kept by the host in its private-data slot
// from GetFileInfo until DisposeFile. Owns the stream descriptor and the seek table.
#pragma once

#include "audio/global_buffer.h"
#include "audio/seek_table.h"
#include "wave/format_area.h"
#include "audio/stream_window.h"

#include <windows.h>
#include <mmsystem.h>
#include <mmreg.h>
#include <msacm.h>

#include <stdint.h>

namespace sondrel {

// One block's conversion buffers, from global memory as codec drivers expect of the buffers
// they are handed. Made at the first block and reused for every later one, so that decoding
// a block allocates nothing; released with the record (or early, ReleaseBlockBuffers).
struct BlockBuffers {
    GlobalBuffer compressed;
    GlobalBuffer decoded;
    GlobalBuffer header; // one ACMSTREAMHEADER
    ACMSTREAMHEADER* Header() const { return reinterpret_cast<ACMSTREAMHEADER*>(header.Data()); }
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
    StreamWindow* stream = nullptr;
    int64_t sequentialPosition = 0;
    uint32_t acmSourceBytes = 0;
    uint32_t acmDestBytes = 0;
    WAVEFORMATEX decodedFormat = {};
    HACMSTREAM acmStream = nullptr;
    uint8_t acmStreamIsOpen = 0;
    uint32_t formatSize = 0;               // declared size of the fmt chunk
    uint8_t format[kFormatAreaBytes] = {}; // the fmt chunk's data; bytes beyond it are 0
    SeekTable seekTable;                   // compressed streams only: made by GetFileInfo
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
