// IMA ADPCM (format tag 0x11): 4 bits per sample, blocks of nBlockAlign bytes holding
// wSamplesPerBlock frames. Each channel's block starts with a 4-byte header (first sample,
// step index, a reserved byte); then the channels take turns with 4-byte groups of 8
// nibbles, low nibble first.
//
// The reconstruction adds step, step/2, step/4 and step/8 by shifts (the table form of the
// standard, not a multiply), which is what makes the output equal to sox's sample for sample.
#include "driver.h"

namespace acm {

namespace {

constexpr int kStepCount = 89;
constexpr int kStepSizes[kStepCount] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,   21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,   73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,  253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,  876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749, 3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493, 10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
constexpr int kIndexAdjust[8] = {-1, -1, -1, -1, 2, 4, 6, 8};

// Per (step index, nibble): the signed difference to add and the next step index, so that
// the inner loop is two table loads, an add and a clamp.
struct Tables {
    int32_t delta[kStepCount * 16];
    uint8_t next[kStepCount * 16];
};

constexpr Tables MakeTables() {
    Tables t{};
    for (int state = 0; state < kStepCount; ++state) {
        for (int nibble = 0; nibble < 16; ++nibble) {
            int step = kStepSizes[state];
            int magnitude = nibble & 7;
            int dp = step >> 3;
            if (magnitude & 4)
                dp += step;
            if (magnitude & 2)
                dp += step >> 1;
            if (magnitude & 1)
                dp += step >> 2;
            int next = state + kIndexAdjust[magnitude];
            next = next < 0 ? 0 : next > kStepCount - 1 ? kStepCount - 1 : next;
            t.delta[state * 16 + nibble] = (nibble & 8) ? -dp : dp;
            t.next[state * 16 + nibble] = static_cast<uint8_t>(next);
        }
    }
    return t;
}
constexpr Tables kTables = MakeTables();

// Compressed bytes that one block of `frames` frames needs. Stereo interleaves whole groups,
// so only 1 + 8k frames fit a stereo block; a mono block may end inside a group.
uint32_t BytesForFrames(uint32_t channels, uint32_t frames) {
    uint32_t after = frames - 1;
    if (channels == 1)
        return 4 + (after + 1) / 2;
    return channels * (4 + (after + 7) / 8 * 4);
}

MMRESULT ReadFormat(const WAVEFORMATEX& src, bool forOpen, Config& config) {
    if (!ChannelsSupported(src.nChannels) || src.wBitsPerSample != 4 || src.nBlockAlign == 0)
        return ACMERR_NOTPOSSIBLE;
    if (forOpen && src.nSamplesPerSec == 0)
        return ACMERR_NOTPOSSIBLE;
    if (src.cbSize < 2) // wSamplesPerBlock is part of the format
        return ACMERR_NOTPOSSIBLE;
    uint32_t frames = ReadLE16(ExtensionBytes(src));
    if (frames == 0)
        return ACMERR_NOTPOSSIBLE;
    if (src.nChannels == 2 && (frames - 1) % 8 != 0)
        return ACMERR_NOTPOSSIBLE;
    if (BytesForFrames(src.nChannels, frames) > src.nBlockAlign)
        return ACMERR_NOTPOSSIBLE;
    config.tag = src.wFormatTag;
    config.channels = src.nChannels;
    config.rate = src.nSamplesPerSec;
    config.blockAlign = src.nBlockAlign;
    config.framesPerBlock = frames;
    return MMSYSERR_NOERROR;
}

bool TakesOutputBits(const Config& config, WORD bits) {
    return bits == 16 || (bits == 8 && config.channels == 1);
}

MMRESULT CheckPrepare(const Config&, DWORD) {
    return MMSYSERR_NOERROR;
}

void DecodeBlock(const Config& config, const BYTE* block, int16_t* out) {
    const uint32_t channels = config.channels;
    const uint32_t groupStride = 4 * channels;
    for (uint32_t channel = 0; channel < channels; ++channel) {
        const BYTE* head = block + 4 * channel;
        int32_t value = static_cast<int16_t>(ReadLE16(head));
        uint32_t state = head[2];
        if (state >=
            static_cast<uint32_t>(kStepCount)) // as sox: an index out of range restarts at 0
            state = 0;
        int16_t* op = out + channel;
        *op = static_cast<int16_t>(value);
        op += channels;
        const BYTE* ip = block + groupStride + 4 * channel;
        uint32_t remaining = config.framesPerBlock - 1;
        while (remaining > 0) {
            uint32_t take = remaining < 8 ? remaining : 8;
            for (uint32_t k = 0; k < take; ++k) {
                uint32_t nibble = (ip[k >> 1] >> ((k & 1) * 4)) & 15;
                uint32_t entry = state * 16 + nibble;
                value += kTables.delta[entry];
                state = kTables.next[entry];
                value = value > 32767 ? 32767 : value < -32768 ? -32768 : value;
                *op = static_cast<int16_t>(value);
                op += channels;
            }
            ip += groupStride;
            remaining -= take;
        }
    }
}

void Convert(const Config& config, Conversion& conversion) {
    ConvertBlocks(config, conversion, DecodeBlock);
}

} // namespace

const Driver kImaAdpcmDriver = {WAVE_FORMAT_IMA_ADPCM, ReadFormat, TakesOutputBits, BlockCodecSize,
                                CheckPrepare,          Convert,    nullptr,         nullptr};

} // namespace acm
