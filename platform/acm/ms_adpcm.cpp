// MS ADPCM (format tag 2): 4 bits per sample, blocks of nBlockAlign bytes. A block starts
// with, per channel, a predictor index (1 byte), then per channel the initial delta, the
// newer and the older sample (16 bits each); the two header samples are the block's first
// two frames, older first. The nibbles follow, high nibble first, channels alternating.
//
// The predictor pairs come from the format's own table (cbSize 0: the seven standard pairs).
// The prediction is divided by 256 truncating toward zero, which is what makes the output
// equal to ffmpeg's sample for sample.
#include "driver.h"

#include <limits.h>
#include <string.h>

namespace acm {

namespace {

constexpr int16_t kStandardCoef1[7] = {256, 512, 0, 192, 240, 460, 392};
constexpr int16_t kStandardCoef2[7] = {0, -256, 0, 64, 0, -208, -232};
constexpr int32_t kAdaptation[16] = {230, 230, 230, 230, 307, 409, 512, 614,
                                     768, 614, 512, 409, 307, 230, 230, 230};
// Keeps delta x 768 (the largest adaptation step times the largest delta) within 32 bits.
constexpr int32_t kMaxDelta = INT_MAX / 768;

// Header bytes of a block: 7 per channel.
constexpr uint32_t kHeaderBytesPerChannel = 7;

// Frames that a block of `blockAlign` bytes holds: the two header frames plus two nibbles a
// byte after the header. 0 when the block cannot hold its header.
uint32_t FramesInBlock(uint32_t channels, uint32_t blockAlign) {
    if (blockAlign < kHeaderBytesPerChannel * channels)
        return 0;
    return 2 + (blockAlign - kHeaderBytesPerChannel * channels) * 2 / channels;
}

MMRESULT ReadFormat(const WAVEFORMATEX& src, bool forOpen, Config& config) {
    if (!ChannelsSupported(src.nChannels) || src.wBitsPerSample != 4 || src.nBlockAlign == 0)
        return ACMERR_NOTPOSSIBLE;
    if (forOpen && src.nSamplesPerSec == 0)
        return ACMERR_NOTPOSSIBLE;
    const uint32_t capacity = FramesInBlock(src.nChannels, src.nBlockAlign);
    if (capacity == 0)
        return ACMERR_NOTPOSSIBLE;
    uint32_t frames = capacity;
    if (src.cbSize == 0) {
        // A format without its extension: the block size alone defines the block, and the
        // standard predictor table applies.
        config.coefficientPairs = 7;
        memcpy(config.coef1, kStandardCoef1, sizeof kStandardCoef1);
        memcpy(config.coef2, kStandardCoef2, sizeof kStandardCoef2);
    } else {
        if (src.cbSize < 4)
            return ACMERR_NOTPOSSIBLE;
        const BYTE* ext = ExtensionBytes(src);
        frames = ReadLE16(ext);
        const uint32_t pairs = ReadLE16(ext + 2);
        if (frames < 2 || frames > capacity || pairs == 0 || 4 + 4 * pairs > src.cbSize)
            return ACMERR_NOTPOSSIBLE;
        config.coefficientPairs = pairs < kMaxCoefficientPairs ? pairs : kMaxCoefficientPairs;
        for (uint32_t i = 0; i < config.coefficientPairs; ++i) {
            config.coef1[i] = static_cast<int16_t>(ReadLE16(ext + 4 + 4 * i));
            config.coef2[i] = static_cast<int16_t>(ReadLE16(ext + 6 + 4 * i));
        }
    }
    config.tag = src.wFormatTag;
    config.channels = src.nChannels;
    config.rate = src.nSamplesPerSec;
    config.blockAlign = src.nBlockAlign;
    config.framesPerBlock = frames;
    return MMSYSERR_NOERROR;
}

bool TakesOutputBits(const Config&, WORD bits) {
    return bits == 16 || bits == 8;
}

// An empty header is a misuse; a header shorter than one block cannot be converted at all.
MMRESULT CheckPrepare(const Config& config, DWORD srcLength) {
    if (srcLength == 0)
        return MMSYSERR_INVALPARAM;
    if (srcLength < config.blockAlign)
        return ACMERR_NOTPOSSIBLE;
    return MMSYSERR_NOERROR;
}

struct ChannelState {
    int32_t coef1, coef2, delta, sample1, sample2;
};

// One sample. `Sum` computes sample1 x coef1 + sample2 x coef2: each product fits in 32 bits
// (|16-bit x 16-bit| <= 2^30), and so does their sum unless both coefficients are -32768,
// when it can reach 2^31; blocks using such a pair take the 64-bit sum.
template <typename Sum> inline int16_t Expand(ChannelState& c, uint32_t nibble) {
    int32_t predictor = static_cast<int32_t>(Sum::Of(c) / 256);
    int32_t signedNibble = static_cast<int32_t>(nibble ^ 8) - 8;
    predictor += signedNibble * c.delta;
    predictor = predictor > 32767 ? 32767 : predictor < -32768 ? -32768 : predictor;
    c.sample2 = c.sample1;
    c.sample1 = predictor;
    int32_t delta = (kAdaptation[nibble] * c.delta) >> 8;
    c.delta = delta < 16 ? 16 : delta > kMaxDelta ? kMaxDelta : delta;
    return static_cast<int16_t>(predictor);
}

struct Sum32 {
    static int32_t Of(const ChannelState& c) { return c.sample1 * c.coef1 + c.sample2 * c.coef2; }
};
struct Sum64 {
    static int64_t Of(const ChannelState& c) {
        return static_cast<int64_t>(c.sample1) * c.coef1 +
               static_cast<int64_t>(c.sample2) * c.coef2;
    }
};

bool Needs64(const ChannelState& c) {
    return c.coef1 == -32768 && c.coef2 == -32768;
}

// The nibbles after the header. Stereo works on local copies of both channels' state, which
// lets the compiler keep them in registers and run the two channels' chains side by side.
template <typename Sum0, typename Sum1>
void ExpandStereo(ChannelState* state, const BYTE* ip, uint32_t bytes, int16_t* op) {
    ChannelState left = state[0], right = state[1];
    for (const BYTE* end = ip + bytes; ip != end; ++ip, op += 2) {
        const uint32_t byte = *ip;
        op[0] = Expand<Sum0>(left, byte >> 4);
        op[1] = Expand<Sum1>(right, byte & 15);
    }
}

template <typename Sum>
void ExpandMono(ChannelState& state, const BYTE* ip, uint32_t nibbles, int16_t* op) {
    ChannelState c = state;
    for (; nibbles >= 2; nibbles -= 2, ++ip) {
        *op++ = Expand<Sum>(c, *ip >> 4);
        *op++ = Expand<Sum>(c, *ip & 15);
    }
    if (nibbles)
        *op = Expand<Sum>(c, *ip >> 4);
}

void DecodeBlock(const Config& config, const BYTE* block, int16_t* out) {
    const uint32_t channels = config.channels;
    const uint32_t samples = config.framesPerBlock * channels;
    ChannelState state[2] = {};
    for (uint32_t ch = 0; ch < channels; ++ch) {
        uint32_t predictor = block[ch];
        if (predictor >= config.coefficientPairs) {
            // A block naming a predictor that the format does not define cannot be decoded;
            // it becomes silence rather than a guess.
            for (uint32_t i = 0; i < samples; ++i)
                out[i] = 0;
            return;
        }
        state[ch].coef1 = config.coef1[predictor];
        state[ch].coef2 = config.coef2[predictor];
        state[ch].delta = static_cast<int16_t>(ReadLE16(block + channels + 2 * ch));
        state[ch].sample1 = static_cast<int16_t>(ReadLE16(block + 3 * channels + 2 * ch));
        state[ch].sample2 = static_cast<int16_t>(ReadLE16(block + 5 * channels + 2 * ch));
        out[ch] = static_cast<int16_t>(state[ch].sample2);
        out[channels + ch] = static_cast<int16_t>(state[ch].sample1);
    }
    const BYTE* ip = block + kHeaderBytesPerChannel * channels;
    int16_t* op = out + 2 * channels;
    const uint32_t nibbles = samples - 2 * channels;
    if (channels == 2) {
        const bool wide0 = Needs64(state[0]), wide1 = Needs64(state[1]);
        if (!wide0 && !wide1)
            ExpandStereo<Sum32, Sum32>(state, ip, nibbles / 2, op);
        else if (wide0 && wide1)
            ExpandStereo<Sum64, Sum64>(state, ip, nibbles / 2, op);
        else if (wide0)
            ExpandStereo<Sum64, Sum32>(state, ip, nibbles / 2, op);
        else
            ExpandStereo<Sum32, Sum64>(state, ip, nibbles / 2, op);
    } else if (Needs64(state[0])) {
        ExpandMono<Sum64>(state[0], ip, nibbles, op);
    } else {
        ExpandMono<Sum32>(state[0], ip, nibbles, op);
    }
}

void Convert(const Config& config, Conversion& conversion) {
    ConvertBlocks(config, conversion, DecodeBlock);
}

} // namespace

const Driver kMsAdpcmDriver = {WAVE_FORMAT_ADPCM, ReadFormat, TakesOutputBits, BlockCodecSize,
                               CheckPrepare,      Convert,    nullptr,         nullptr};

} // namespace acm
