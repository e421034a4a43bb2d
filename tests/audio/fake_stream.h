// A stream descriptor configured by hand over an in-memory data chunk, a frame source that
// counts its reads and can be told to fail: the window and request logic without a file.
#pragma once

#include "audio/stream_window.h"
#include "audio/wave_file_record.h"

#include <string.h>

#include <vector>

namespace fake {

// An in-memory data chunk as a frame source: it hands its bytes over in pieces that end at
// multiples of `pieceBytes` (as the block cache's blocks do, so a frame may be cut between
// two pieces), and bytes beyond the chunk as zeros. The window runs the same fill and
// delivery code on it as on a file.
struct DataChunk final : sondrel::FrameSource {
    std::vector<uint8_t> bytes;
    mutable std::vector<int64_t> reads; // first frame of every fill
    sondrel::ResultCode failWith = 0;   // answered after the bytes are handed over
    bool deliverNothing = false;        // hands no byte over, and answers 0
    uint32_t pieceBytes = 1001;         // cuts samples and frames of every width
    // The file's size: by default far beyond the data, so that every frame is read.
    int64_t fileBytes = int64_t(1) << 50;

    sondrel::ResultCode VisitFrames(sondrel::CachedFile*, sondrel::StreamWindow* stream,
                                    int64_t firstFrame, int32_t frames,
                                    sondrel::BlockBytesFunction use, void* context) const override {
        reads.push_back(firstFrame);
        if (failWith != 0)
            return failWith;
        if (deliverNothing)
            return 0;
        const int64_t frameBytes = int64_t(stream->bytesPerSample) * stream->fileChannels;
        int64_t at = firstFrame * frameBytes;
        const int64_t end = at + int64_t(frames) * frameBytes;
        std::vector<uint8_t> piece;
        while (at < end) {
            int64_t next = (at / pieceBytes + 1) * pieceBytes;
            if (next > end)
                next = end;
            piece.clear();
            for (int64_t b = at; b < next; ++b)
                piece.push_back(b >= 0 && b < int64_t(bytes.size()) ? bytes[size_t(b)] : 0);
            use(context, piece.data(), int32_t(piece.size()));
            at = next;
        }
        return 0;
    }
    int64_t FileBytes(sondrel::CachedFile*) const override { return fileBytes; }
};

// The open file a request names: a stand-in address that the fake source never reads.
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

// An uncompressed 16-bit descriptor as file information leaves it, reading `source`.
inline void ConfigurePcm16(sondrel::StreamWindow& stream, uint32_t channels, int64_t frames,
                           const sondrel::FrameSource* source) {
    stream.frameCount = frames;
    stream.bytesPerSample = 2;
    stream.sampleType = sondrel::SampleInt16;
    stream.accessFlags = sondrel::kAccessRandom;
    stream.frameSource = source;
    stream.dataOffset = 44;
    stream.fileChannels = channels;
    stream.presentedChannels = channels;
    stream.channelMap.assign(channels, -1);
    stream.channelMapInUse = 0;
    stream.SetBufferBytes(32768);
}

} // namespace fake
