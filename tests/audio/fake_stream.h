// A stream descriptor configured by hand over an in-memory data chunk, with a readFrames
// that counts its calls and can be told to fail: the window and request logic without a file.
#pragma once

#include "wave/stream_descriptor.h"
#include "wave/wave_file_record.h"

#include <string.h>

#include <vector>

namespace fake {

struct DataChunk {
    std::vector<uint8_t> bytes;
    std::vector<int64_t> reads; // first frame of every readFrames call
    sondrel::ResultCode failWith = 0;
    bool deliverNothing = false;
};

// Follows the real callback's contract: the full capacity is always reported, and bytes
// beyond the chunk read as zero.
inline sondrel::ResultCode ReadFrames(sondrel::CachedFile* file, sondrel::StreamDescriptor* stream,
                                      int64_t firstFrame, int32_t framesWanted, void* destination,
                                      uint32_t* framesDelivered) {
    auto* chunk = reinterpret_cast<DataChunk*>(file);
    chunk->reads.push_back(firstFrame);
    *framesDelivered = chunk->deliverNothing ? 0 : uint32_t(framesWanted);
    if (chunk->failWith != 0)
        return chunk->failWith;
    const int64_t frameBytes = int64_t(stream->bytesPerSample) * stream->fileChannels;
    auto* out = static_cast<uint8_t*>(destination);
    for (int64_t i = 0; i < int64_t(framesWanted) * frameBytes; ++i) {
        int64_t at = firstFrame * frameBytes + i;
        out[i] = at >= 0 && at < int64_t(chunk->bytes.size()) ? chunk->bytes[size_t(at)] : 0;
    }
    return 0;
}

inline sondrel::CachedFile* AsFile(DataChunk& chunk) {
    return reinterpret_cast<sondrel::CachedFile*>(&chunk);
}

// 16-bit samples whose value names their frame and channel: frame f, channel c holds
// (f * channels + c) mod 32768, so every delivered float can be traced to its source.
inline std::vector<uint8_t> CountingInt16(uint32_t channels, uint32_t frames) {
    std::vector<uint8_t> bytes;
    for (uint32_t i = 0; i < frames * channels; ++i) {
        uint16_t v = uint16_t(i % 32768);
        bytes.push_back(uint8_t(v));
        bytes.push_back(uint8_t(v >> 8));
    }
    return bytes;
}
inline float CountingValue(uint32_t channels, int64_t frame, uint32_t channel) {
    return float((frame * channels + channel) % 32768) / 32768.0f;
}

// An uncompressed 16-bit descriptor as file information leaves it.
inline void ConfigurePcm16(sondrel::StreamDescriptor& stream, uint32_t channels, int64_t frames) {
    stream.frameCount = frames;
    stream.bytesPerSample = 2;
    stream.sampleType = sondrel::SampleInt16;
    stream.accessFlags = sondrel::kAccessRandom;
    stream.readFrames = ReadFrames;
    stream.dataOffset = 44;
    stream.fileChannels = channels;
    stream.presentedChannels = channels;
    stream.channelMap.assign(channels, -1);
    stream.channelMapInUse = 0;
    stream.SetBufferBytes(32768);
}

} // namespace fake
