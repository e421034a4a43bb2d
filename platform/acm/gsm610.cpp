// GSM 6.10 (format tag 0x31) over libgsm, in the WAV49 layout that WAVE files use: blocks of
// 65 bytes holding two GSM frames (33 and 32 bytes, the bits of both packed end to end), 320
// mono samples per block.
//
// The decoder's filters run across blocks, as the system's codec keeps them: one libgsm
// state per stream, from open to close. START and END change nothing (measured: a stream
// converted with START on every block decodes to the same samples as one without).
#include "driver.h"

#include <gsm.h>

#include <new>

#include <string.h>

namespace acm {

struct CodecState {
    gsm decoder;
};

namespace {

constexpr uint32_t kBlockBytes = 65;
constexpr uint32_t kFramesPerBlock = 320;
constexpr uint32_t kFirstFrameBytes = 33; // the first frame's 32.5 bytes, the half byte included
constexpr uint32_t kDecodedBlockBytes = kFramesPerBlock * 2;

// The system's codec takes exactly this layout: mono, 65-byte blocks of 320 samples, the
// extension naming them, the byte rate that follows from the rate (rounded down), and no
// bits per sample. Any rate, 0 included.
MMRESULT ReadFormat(const WAVEFORMATEX& src, bool forOpen, Config& config) {
    if (src.nChannels != 1 || src.nBlockAlign != kBlockBytes || src.cbSize < 2 ||
        ReadLE16(ExtensionBytes(src)) != kFramesPerBlock)
        return ACMERR_NOTPOSSIBLE;
    if (src.nAvgBytesPerSec != uint64_t(src.nSamplesPerSec) * kBlockBytes / kFramesPerBlock)
        return ACMERR_NOTPOSSIBLE;
    // Suggest lets a bit count through that open refuses.
    if (forOpen && src.wBitsPerSample != 0)
        return ACMERR_NOTPOSSIBLE;
    config.tag = src.wFormatTag;
    config.channels = 1;
    config.rate = src.nSamplesPerSec;
    config.blockAlign = kBlockBytes;
    config.framesPerBlock = kFramesPerBlock;
    return MMSYSERR_NOERROR;
}

bool TakesOutputBits(const Config&, WORD bits) {
    return bits == 16;
}

// Whole blocks only, and never an error below one block (0 bytes then). The system's codec
// wraps answers beyond 32 bits; this one refuses them.
MMRESULT Size(const Config&, DWORD input, bool fromSource, DWORD& output) {
    uint64_t result = fromSource ? uint64_t(input / kBlockBytes) * kDecodedBlockBytes
                                 : uint64_t(input / kDecodedBlockBytes) * kBlockBytes;
    if (result > 0xFFFFFFFFu)
        return ACMERR_NOTPOSSIBLE;
    output = static_cast<DWORD>(result);
    return MMSYSERR_NOERROR;
}

MMRESULT CheckPrepare(const Config&, DWORD) {
    return MMSYSERR_NOERROR;
}

// Every whole block of the source, or nothing at all: a destination too small for all of
// them is refused (a partial block is left for the caller's next conversion).
void Convert(const Config&, Conversion& conversion) {
    const DWORD blocks = conversion.srcLength / kBlockBytes;
    if (static_cast<uint64_t>(blocks) * kDecodedBlockBytes > conversion.dstLength) {
        conversion.result = ACMERR_NOTPOSSIBLE;
        return;
    }
    gsm decoder = conversion.state->decoder;
    const BYTE* src = conversion.src;
    BYTE* dst = conversion.dst;
    gsm_signal samples[kFramesPerBlock];
    for (DWORD block = 0; block < blocks; ++block) {
        // libgsm reads 33 bytes for the first frame of a pair and 32 for the second, and in
        // the WAV49 layout it decodes any bits: no frame is refused.
        gsm_byte frames[kBlockBytes];
        memcpy(frames, src, kBlockBytes);
        gsm_decode(decoder, frames, samples);
        gsm_decode(decoder, frames + kFirstFrameBytes, samples + kFramesPerBlock / 2);
        memcpy(dst, samples, kDecodedBlockBytes);
        src += kBlockBytes;
        dst += kDecodedBlockBytes;
    }
    conversion.srcUsed = blocks * kBlockBytes;
    conversion.dstUsed = blocks * kDecodedBlockBytes;
}

CodecState* NewState(const Config&) {
    gsm decoder = gsm_create();
    if (decoder == nullptr)
        return nullptr;
    int on = 1;
    gsm_option(decoder, GSM_OPT_WAV49, &on);
    CodecState* state = new (std::nothrow) CodecState{decoder};
    if (state == nullptr)
        gsm_destroy(decoder);
    return state;
}

void DeleteState(CodecState* state) {
    gsm_destroy(state->decoder);
    delete state;
}

} // namespace

const Driver kGsmDriver = {WAVE_FORMAT_GSM610, ReadFormat, TakesOutputBits, Size,
                           CheckPrepare,       Convert,    NewState,        DeleteState};

} // namespace acm
