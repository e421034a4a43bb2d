// The plug-in's private data for one opened file, kept by the host in its private-data slot
// from GetFileInfo until DisposeFile. Owns the stream descriptor and the seek table.
#pragma once

#include "wave/stream_descriptor.h"

#include <windows.h>
#include <mmsystem.h>
#include <mmreg.h>
#include <msacm.h>

#include <stdint.h>

namespace sondrel {

// The fmt chunk's bytes are held in a fixed area; a larger chunk keeps its first bytes.
constexpr uint32_t kFormatAreaBytes = 1024;

// One decoded block of a compressed file: compressed bytes consumed, decoded bytes produced.
// An entry with consumed 0 is unrecorded, and so is every entry after it.
struct SeekEntry {
    uint32_t consumed;
    uint32_t produced;
};
static_assert(sizeof(SeekEntry) == 8, "seek table entries are two 32-bit values");

// The seek table starts with, and grows by, this many entries.
constexpr int32_t kSeekTableGrowth = 60;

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
    uint8_t channelWarning = 0;
    uint32_t warningChannelCount = 0;
};

} // namespace sondrel
