// Internals of the metadata, timecode and trim handlers that tests reach directly.
#pragma once

#include "entry/results.h"

#include <hostsdk/records/metadata.h>

#include <stdint.h>

namespace sondrel {

struct WaveFileRecord;

// The 392-byte block for the media library: zero but for the request's five texts, each cut
// at its limit (17, 17, 39, 39, 255 characters) and followed by a zero.
void BuildTimeDataBlock(Ref<TimecodeRequest> timecodeRequest, unsigned char* block);

// The frames per pass of a trimmed copy: 65,536, fewer for frames so large that the copy
// buffer would pass kTrimBufferLimit.
constexpr uint32_t kTrimFramesPerPass = 65536;
constexpr uint32_t kTrimBufferLimit = 16u << 20;

// What a trim of `record` writes before the samples.
struct TrimLayout {
    uint32_t formatSize;  // F: 16; extensible: cbSize + 18, from 40 to the bytes held (1024)
    uint32_t formatPad;   // 1 when F is odd: RIFF pads every chunk to an even length
    uint32_t dataStart;   // where the first sample byte lands: 28 + F + formatPad
    uint32_t frameSize;   // bytes per source frame
    uint32_t frames;      // the frames of the range that the source's data chunk holds
    uint64_t sampleBytes; // frames * frameSize
};
TrimLayout PlanTrim(const WaveFileRecord& record, uint32_t firstFrame, uint32_t frameCount);

} // namespace sondrel
