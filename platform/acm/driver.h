// The codec manager's driver interface. Each codec lives in its own file and publishes one
// `Driver`; the manager (msacm32.cpp) finds it by format tag and never looks inside a codec.
//
// Drivers only decode: every conversion goes from the codec's format to PCM with the same
// channels and rate. A driver checks a source format once, when a stream is suggested or
// opened, and records what it needs in a `Config`; after that its sizing and conversion
// functions rely on the Config alone and never read the caller's format again.
//
// Block codecs (ADPCM, G.711) decode each block on its own. Codecs whose decoder state runs
// from one conversion to the next (GSM 6.10's filters, MPEG's bit reservoir) keep it in a
// `CodecState` that the stream owns from open to close; a conversion sees the caller's
// START/END flags and decides what they mean for that codec.
#pragma once

#include <windows.h>
#include <mmsystem.h>
#include <mmreg.h>
#include <msacm.h>

#include <stdint.h>

namespace acm {

// No driver reads more than this many bytes of a format (header and extension together):
// callers keep a file's format in an area of this size, whatever its cbSize claims.
constexpr uint32_t kMaxFormatBytes = 1024;

// MS ADPCM predictor pairs that are read: as many as fit in kMaxFormatBytes after the
// header, wSamplesPerBlock and wNumCoef. A larger table is accepted; a block naming a pair
// beyond it decodes to silence, as one naming a pair beyond wNumCoef does.
constexpr uint32_t kMaxCoefficientPairs = (kMaxFormatBytes - sizeof(WAVEFORMATEX) - 4) / 4;

// What a driver learned from a source format it accepted.
struct Config {
    uint16_t tag = 0;
    uint16_t channels = 0;
    uint32_t rate = 0;
    uint32_t blockAlign = 0;       // compressed bytes per block (G.711: one byte per channel)
    uint32_t framesPerBlock = 0;   // decoded frames per block (G.711: 1)
    uint32_t outBytes = 2;         // bytes per decoded sample: 2, or 1 where a driver allows 8 bits
    uint32_t avgBytesPerSec = 0;   // MPEG: the format's byte rate, which sizes its frames
    uint32_t coefficientPairs = 0; // MS ADPCM: usable predictor pairs in `coef1`/`coef2`
    int16_t coef1[kMaxCoefficientPairs] = {};
    int16_t coef2[kMaxCoefficientPairs] = {};

    // Decoded bytes of one block. Bounded by 65535 frames x 2 channels x 2 bytes.
    uint32_t DecodedBlockBytes() const { return framesPerBlock * channels * outBytes; }
};

// One conversion: the caller's buffers, already checked against the prepared header.
// `scratch` holds one decoded block of 16-bit samples (framesPerBlock x channels), for
// outputs that a decoder cannot write in place.
// A stateful codec's decoder, defined by that codec's file.
struct CodecState;

struct Conversion {
    const BYTE* src;
    DWORD srcLength;
    BYTE* dst;
    DWORD dstLength;
    int16_t* scratch;
    DWORD flags = 0;             // the caller's ACM_STREAMCONVERTF_* flags
    CodecState* state = nullptr; // the stream's state, for drivers that have one
    DWORD srcUsed = 0;
    DWORD dstUsed = 0;
    MMRESULT result = MMSYSERR_NOERROR; // what acmStreamConvert answers
};

struct Driver {
    WORD tag;
    // Checks `src` (a WAVEFORMATEX followed by cbSize extension bytes) and fills `config`.
    // Suggest passes forOpen = false: a rate of 0 is then let through, as real drivers do.
    // Answers 0 or ACMERR_NOTPOSSIBLE; never reads past the extension that cbSize declares.
    MMRESULT (*ReadFormat)(const WAVEFORMATEX& src, bool forOpen, Config& config);
    // Whether the driver decodes this stream to PCM of `bits` bits per sample.
    bool (*TakesOutputBits)(const Config& config, WORD bits);
    // acmStreamSize for this codec: `fromSource` maps source bytes to decoded bytes.
    MMRESULT (*Size)(const Config& config, DWORD input, bool fromSource, DWORD& output);
    // Driver-specific refusals of a header's source length at prepare time (0 if none).
    MMRESULT (*CheckPrepare)(const Config& config, DWORD srcLength);
    // Decodes what fits in both buffers and sets srcUsed/dstUsed (and `result` when the
    // conversion is refused); never touches a byte beyond srcLength or dstLength.
    void (*Convert)(const Config& config, Conversion& conversion);
    // Stateful codecs only (null for the others): a new decoder for one stream, or null when
    // it cannot be made; and its release.
    CodecState* (*NewState)(const Config& config);
    void (*DeleteState)(CodecState* state);
};

// The driver for a format tag, or null.
const Driver* FindDriver(WORD tag);

extern const Driver kMsAdpcmDriver;
extern const Driver kImaAdpcmDriver;
extern const Driver kAlawDriver;
extern const Driver kMulawDriver;
extern const Driver kGsmDriver;
extern const Driver kMpegDriver;
extern const Driver kMpegLayer3Driver;

// ---- Helpers shared by the drivers ----

// Channel counts that the stock codecs decode.
inline bool ChannelsSupported(uint32_t channels) {
    return channels == 1 || channels == 2;
}

// Reads a little-endian 16-bit value; `at` must lie within the caller's checked bounds.
inline uint16_t ReadLE16(const BYTE* at) {
    return static_cast<uint16_t>(at[0] | (at[1] << 8));
}

// The extension bytes that follow the 18-byte WAVEFORMATEX of a non-PCM format.
inline const BYTE* ExtensionBytes(const WAVEFORMATEX& src) {
    return reinterpret_cast<const BYTE*>(&src) + sizeof(WAVEFORMATEX);
}

// Sizing of block codecs (IMA and MS ADPCM): only whole blocks convert. From the source, a
// partial block counts as a whole one; toward the destination, only whole blocks of decoded
// bytes count. Less than one block either way is not possible, and so is an answer that does
// not fit in 32 bits (rather than wrapping to a wrong size).
MMRESULT BlockCodecSize(const Config& config, DWORD input, bool fromSource, DWORD& output);

// Walks the whole blocks that fit in both buffers and decodes each with `decodeBlock`, which
// writes framesPerBlock x channels 16-bit samples to an aligned buffer.
void ConvertBlocks(const Config& config, Conversion& conversion,
                   void (*decodeBlock)(const Config& config, const BYTE* block, int16_t* out));

} // namespace acm
