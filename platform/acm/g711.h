// What the two G.711 drivers (A-law and mu-law) share: one byte per sample, decoded through
// a 256-entry table. There are no blocks, so any byte count converts and nothing is refused.
#pragma once

#include "driver.h"

#include <string.h>

namespace acm::g711 {

inline MMRESULT ReadFormat(const WAVEFORMATEX& src, bool forOpen, Config& config) {
    if (!ChannelsSupported(src.nChannels) || src.wBitsPerSample != 8 ||
        src.nBlockAlign != src.nChannels)
        return ACMERR_NOTPOSSIBLE;
    if (forOpen && src.nSamplesPerSec == 0)
        return ACMERR_NOTPOSSIBLE;
    config.tag = src.wFormatTag;
    config.channels = src.nChannels;
    config.rate = src.nSamplesPerSec;
    config.blockAlign = src.nChannels;
    config.framesPerBlock = 1;
    return MMSYSERR_NOERROR;
}

inline bool TakesOutputBits(const Config&, WORD bits) {
    return bits == 16;
}

// Counted in bytes, not frames: the sizes do not depend on the channel count.
inline MMRESULT Size(const Config&, DWORD input, bool fromSource, DWORD& output) {
    if (fromSource) {
        if (input > 0x7FFFFFFFu) // twice that does not fit in 32 bits
            return ACMERR_NOTPOSSIBLE;
        output = input * 2;
    } else {
        output = input / 2;
    }
    return MMSYSERR_NOERROR;
}

inline MMRESULT CheckPrepare(const Config&, DWORD) {
    return MMSYSERR_NOERROR;
}

// Converts as many samples as both buffers hold; an odd destination byte stays unwritten.
inline void Convert(const int16_t (&table)[256], Conversion& conversion) {
    DWORD count = conversion.srcLength;
    if (conversion.dstLength / 2 < count)
        count = conversion.dstLength / 2;
    const BYTE* src = conversion.src;
    BYTE* dst = conversion.dst;
    for (DWORD i = 0; i < count; ++i)
        memcpy(dst + 2 * i, &table[src[i]], 2);
    conversion.srcUsed = count;
    conversion.dstUsed = count * 2;
}

} // namespace acm::g711
