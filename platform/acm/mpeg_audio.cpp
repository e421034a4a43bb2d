// MPEG audio layers 1, 2 and 3 (format tags 0x50 and 0x55) over libmpg123 in feed mode.
//
// A conversion hands all of its source bytes to the decoder and takes out as much decoded
// audio as the destination holds; whatever does not fit stays in the decoder for the next
// conversion, as do the bytes of a frame not yet complete. So the decoder's state (the bit
// reservoir of layer 3, the filter bank, a frame split across two conversions) runs from one
// conversion to the next, and BLOCKALIGN changes nothing. START begins a new stream: the
// decoder forgets all it holds. END changes nothing either. These are the system's codec's
// answers, measured; so is a first frame that comes out only once the next frame's header
// has arrived (the decoder checks it before it trusts the stream).
//
// Frames of another rate than the format's are decoded at their own rate, as the system's
// codec does. Frames of another channel count are mixed down or doubled to the format's
// count, where the system's codec writes them unchanged and so hands a mono stream stereo
// frames: the output always has the layout the stream was opened for.
#include "driver.h"

#include <mpg123.h>

#include <cstring>
#include <mutex>
#include <new>

namespace acm {

struct CodecState {
    mpg123_handle* decoder = nullptr;
    bool open = false; // a feed is open: false after a reset that failed
};

namespace {

// The sample rates of MPEG-1, MPEG-2 and MPEG-2.5; the system's codec refuses any other.
constexpr uint32_t kRates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
// What the size query counts per frame, whatever the layer: 1152 frames of PCM, and the
// compressed bytes of a frame at the format's byte rate.
constexpr uint32_t kFramesPerFrame = 1152;
// The extension that an MPEG layer 3 format must carry to be opened: wID, fdwFlags,
// nBlockSize, nFramesPerBlock and nCodecDelay, with wID = MPEGLAYER3_ID_MPEG.
constexpr uint16_t kLayer3ExtensionBytes = 12;
constexpr uint16_t kLayer3IdMpeg = 1;
// Decoder calls that make no progress before a conversion gives up (a decoder that keeps
// answering "new format" without output would otherwise be asked forever).
constexpr int kMaxIdleReads = 16;

bool RateSupported(uint32_t rate) {
    for (uint32_t r : kRates)
        if (r == rate)
            return true;
    return false;
}

MMRESULT ReadFormat(const WAVEFORMATEX& src, bool forOpen, Config& config) {
    if (!ChannelsSupported(src.nChannels) || !RateSupported(src.nSamplesPerSec))
        return ACMERR_NOTPOSSIBLE;
    // Suggest takes a layer 3 format without its extension; open does not. The layer 1/2
    // format's extension (layer, bit rate, mode) is never read: the frames say it all.
    if (forOpen && src.wFormatTag == WAVE_FORMAT_MPEGLAYER3 &&
        (src.cbSize < kLayer3ExtensionBytes || ReadLE16(ExtensionBytes(src)) != kLayer3IdMpeg))
        return ACMERR_NOTPOSSIBLE;
    config.tag = src.wFormatTag;
    config.channels = src.nChannels;
    config.rate = src.nSamplesPerSec;
    config.avgBytesPerSec = src.nAvgBytesPerSec;
    return MMSYSERR_NOERROR;
}

bool TakesOutputBits(const Config&, WORD bits) {
    return bits == 16;
}

// Sizes as the system's codec gives them: a frame is floor(1152 x byte rate / rate) bytes
// and decodes to 1152 PCM frames. From the source, any part of a frame counts as a whole
// one (0 bytes is not possible); toward the destination, only whole frames of PCM count.
// A byte rate too small for one byte per frame (0 included, on which the system's codec
// divides by zero) and answers beyond 32 bits (which it wraps) are not possible here.
MMRESULT Size(const Config& config, DWORD input, bool fromSource, DWORD& output) {
    if (config.rate == 0)
        return ACMERR_NOTPOSSIBLE;
    const uint64_t frameBytes = uint64_t(kFramesPerFrame) * config.avgBytesPerSec / config.rate;
    const uint64_t decodedBytes = uint64_t(kFramesPerFrame) * config.channels * config.outBytes;
    if (frameBytes == 0)
        return ACMERR_NOTPOSSIBLE;
    uint64_t result;
    if (fromSource) {
        if (input == 0)
            return ACMERR_NOTPOSSIBLE;
        result = (input + frameBytes - 1) / frameBytes * decodedBytes;
    } else {
        if (input < decodedBytes)
            return ACMERR_NOTPOSSIBLE;
        result = input / decodedBytes * frameBytes;
    }
    if (result > 0xFFFFFFFFu)
        return ACMERR_NOTPOSSIBLE;
    output = static_cast<DWORD>(result);
    return MMSYSERR_NOERROR;
}

MMRESULT CheckPrepare(const Config&, DWORD) {
    return MMSYSERR_NOERROR;
}

// Opens a new feed on the decoder: everything it held is forgotten.
bool OpenFeed(CodecState& state) {
    mpg123_close(state.decoder);
    state.open = mpg123_open_feed(state.decoder) == MPG123_OK;
    return state.open;
}

void Convert(const Config&, Conversion& conversion) {
    CodecState& state = *conversion.state;
    if ((conversion.flags & ACM_STREAMCONVERTF_START) != 0 || !state.open) {
        if (!OpenFeed(state)) {
            conversion.result = MMSYSERR_NOMEM;
            return;
        }
    }
    // The decoder copies what it is fed; the source is not touched after this call.
    if (conversion.srcLength != 0 &&
        mpg123_feed(state.decoder, conversion.src, conversion.srcLength) != MPG123_OK) {
        conversion.result = MMSYSERR_NOMEM;
        return;
    }
    conversion.srcUsed = conversion.srcLength;
    DWORD produced = 0;
    int idle = 0;
    while (produced < conversion.dstLength && idle < kMaxIdleReads) {
        size_t done = 0;
        int code = mpg123_read(state.decoder, conversion.dst + produced,
                               conversion.dstLength - produced, &done);
        produced += static_cast<DWORD>(done);
        idle = done == 0 ? idle + 1 : 0;
        // NEED_MORE: all it holds is decoded. ERR, DONE and the rest: bytes that cannot be
        // decoded; the decoder looks for the next frame when it is fed again.
        if (code != MPG123_OK && code != MPG123_NEW_FORMAT)
            break;
    }
    conversion.dstUsed = produced;
}

// The fastest of the library's decoders that this processor runs, by name, so that a build
// whose automatic choice differs still gets it; null (the library's choice) when it has none
// of them. Measured on i386, 16-bit output, 10 minutes of 128 kbit/s stereo: SSE 0.60 s,
// SSE_vintage 0.74, MMX 0.84, i386 1.27, generic 1.30, i586 1.41.
const char* FastestDecoder() {
    static const char* const chosen = [] {
        for (const char* wanted : {"SSE", "MMX"})
            for (const char** d = mpg123_supported_decoders(); d != nullptr && *d != nullptr; ++d)
                if (std::strcmp(*d, wanted) == 0)
                    return wanted;
        return static_cast<const char*>(nullptr);
    }();
    return chosen;
}

// Output: 16-bit samples at any MPEG rate, in the stream's channel count (mpg123 mixes or
// doubles channels to reach it).
CodecState* NewState(const Config& config) {
#if MPG123_API_VERSION < 46
    static std::once_flag initialized;
    std::call_once(initialized, [] { mpg123_init(); });
#endif
    CodecState* state = new (std::nothrow) CodecState;
    if (state == nullptr)
        return nullptr;
    int error = MPG123_OK;
    state->decoder = mpg123_new(FastestDecoder(), &error);
    if (state->decoder == nullptr)
        state->decoder = mpg123_new(nullptr, &error);
    bool ready = state->decoder != nullptr &&
                 mpg123_param(state->decoder, MPG123_ADD_FLAGS, MPG123_QUIET, 0) == MPG123_OK &&
                 mpg123_format_none(state->decoder) == MPG123_OK;
    const int channels = config.channels == 1 ? MPG123_MONO : MPG123_STEREO;
    for (uint32_t rate : kRates)
        ready = ready && mpg123_format(state->decoder, static_cast<long>(rate), channels,
                                       MPG123_ENC_SIGNED_16) == MPG123_OK;
    if (!ready || !OpenFeed(*state)) {
        if (state->decoder != nullptr)
            mpg123_delete(state->decoder);
        delete state;
        return nullptr;
    }
    return state;
}

void DeleteState(CodecState* state) {
    mpg123_delete(state->decoder);
    delete state;
}

} // namespace

const Driver kMpegDriver = {WAVE_FORMAT_MPEG, ReadFormat, TakesOutputBits, Size,
                            CheckPrepare,     Convert,    NewState,        DeleteState};
const Driver kMpegLayer3Driver = {WAVE_FORMAT_MPEGLAYER3, ReadFormat, TakesOutputBits, Size,
                                  CheckPrepare,           Convert,    NewState,        DeleteState};

} // namespace acm
