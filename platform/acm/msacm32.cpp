// The codec manager's API: format suggestion and conversion streams, on top of the drivers.
// Codes and sizes follow what the system's codec manager answers, including its odd corners
// (an unknown tag that suggest accepts and open refuses, ADPCM output of 8 bits for some
// streams); where the system crashes on a malformed format, this one refuses it.
#include "driver.h"
#include "stream_table.h"

#include <platform_testing.h>

#include <atomic>
#include <new>

using acm::Config;
using acm::Driver;
using acm::Stream;

namespace {

constexpr DWORD kSuggestFlags = ACM_FORMATSUGGESTF_WFORMATTAG | ACM_FORMATSUGGESTF_NCHANNELS |
                                ACM_FORMATSUGGESTF_NSAMPLESPERSEC |
                                ACM_FORMATSUGGESTF_WBITSPERSAMPLE;
// Room for the largest format any driver suggests when the caller leaves the tag open
// (an MS ADPCM format with its seven coefficient pairs).
constexpr DWORD kLargestFormatSize = 50;
// Callback kinds of acmStreamOpen's flags; no stream here completes asynchronously.
constexpr DWORD kOpenCallbackMask = 0x00070000;
constexpr DWORD kOpenFlags =
    ACM_STREAMOPENF_QUERY | ACM_STREAMOPENF_ASYNC | ACM_STREAMOPENF_NONREALTIME | kOpenCallbackMask;
constexpr DWORD kConvertFlags =
    ACM_STREAMCONVERTF_BLOCKALIGN | ACM_STREAMCONVERTF_START | ACM_STREAMCONVERTF_END;

std::atomic<PlatformTestConvertFilter> g_convertFilter{nullptr};

// Formats without a driver: the built-in PCM converter takes any tag with 8 or 16 bits when
// a format is suggested (it cannot open a stream for them).
MMRESULT ReadBuiltInFormat(const WAVEFORMATEX& src, Config& config) {
    if (!acm::ChannelsSupported(src.nChannels) ||
        (src.wBitsPerSample != 8 && src.wBitsPerSample != 16))
        return ACMERR_NOTPOSSIBLE;
    config.tag = src.wFormatTag;
    config.channels = src.nChannels;
    config.rate = src.nSamplesPerSec;
    return MMSYSERR_NOERROR;
}

bool BuiltInTakesOutputBits(WORD bits) {
    return bits == 8 || bits == 16;
}

// Whether `bits` of PCM with these channels and rate describes one second in 32 bits.
bool PcmSizesFit(uint32_t channels, uint32_t rate, uint32_t bits) {
    return static_cast<uint64_t>(rate) * channels * (bits / 8) <= 0xFFFFFFFFu;
}

// Checks a header's fixed part before any other field of it is read.
MMRESULT CheckHeader(LPACMSTREAMHEADER header) {
    if (header == nullptr || header->cbStruct < sizeof(ACMSTREAMHEADER))
        return MMSYSERR_INVALPARAM;
    return MMSYSERR_NOERROR;
}

// The record of a header prepared on `stream`, or null. Caller holds stream.lock.
acm::PreparedHeader* FindPrepared(Stream& stream, const ACMSTREAMHEADER* header) {
    if ((header->fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED) == 0)
        return nullptr;
    for (acm::PreparedHeader& record : stream.prepared)
        if (record.header == header)
            return &record;
    return nullptr;
}

// A prepared header may shrink its lengths but not grow them or move its buffers.
bool MatchesPrepared(const acm::PreparedHeader& record, const ACMSTREAMHEADER* header) {
    return header->pbSrc == record.src && header->cbSrcLength <= record.srcLength &&
           header->pbDst == record.dst && header->cbDstLength <= record.dstLength;
}

} // namespace

namespace {
std::atomic<unsigned long> suggestCalls{0};
} // namespace

ACMAPI unsigned long WINAPI PlatformTestAcmFormatSuggestCalls(void) {
    return suggestCalls.load();
}

ACMAPI MMRESULT WINAPI acmFormatSuggest(HACMDRIVER had, LPWAVEFORMATEX pwfxSrc,
                                        LPWAVEFORMATEX pwfxDst, DWORD cbwfxDst, DWORD fdwSuggest) {
    ++suggestCalls;
    if (had != nullptr) // no driver handles are given out
        return MMSYSERR_INVALHANDLE;
    if (pwfxSrc == nullptr || pwfxDst == nullptr)
        return MMSYSERR_INVALPARAM;
    if ((fdwSuggest & ~kSuggestFlags) != 0)
        return MMSYSERR_INVALFLAG;
    if (cbwfxDst < sizeof(PCMWAVEFORMAT))
        return MMSYSERR_INVALPARAM;
    if ((fdwSuggest & ACM_FORMATSUGGESTF_WFORMATTAG) == 0 && cbwfxDst < kLargestFormatSize)
        return MMSYSERR_INVALPARAM;
    if ((fdwSuggest & ACM_FORMATSUGGESTF_WFORMATTAG) && pwfxDst->wFormatTag != WAVE_FORMAT_PCM)
        return ACMERR_NOTPOSSIBLE;

    Config config;
    const Driver* driver = acm::FindDriver(pwfxSrc->wFormatTag);
    MMRESULT result = driver != nullptr ? driver->ReadFormat(*pwfxSrc, false, config)
                                        : ReadBuiltInFormat(*pwfxSrc, config);
    if (result != MMSYSERR_NOERROR)
        return result;

    WORD bits = 16;
    if (fdwSuggest & ACM_FORMATSUGGESTF_WBITSPERSAMPLE) {
        bits = pwfxDst->wBitsPerSample;
        bool takes = driver != nullptr ? driver->TakesOutputBits(config, bits)
                                       : BuiltInTakesOutputBits(bits);
        if (!takes)
            return ACMERR_NOTPOSSIBLE;
    }
    if ((fdwSuggest & ACM_FORMATSUGGESTF_NCHANNELS) && pwfxDst->nChannels != config.channels)
        return ACMERR_NOTPOSSIBLE;
    if ((fdwSuggest & ACM_FORMATSUGGESTF_NSAMPLESPERSEC) && pwfxDst->nSamplesPerSec != config.rate)
        return ACMERR_NOTPOSSIBLE;
    if (!PcmSizesFit(config.channels, config.rate, bits))
        return ACMERR_NOTPOSSIBLE;

    // Only the PCMWAVEFORMAT part is written: cbSize stays the caller's, whatever the size.
    const WORD blockAlign = static_cast<WORD>(config.channels * (bits / 8));
    pwfxDst->wFormatTag = WAVE_FORMAT_PCM;
    pwfxDst->nChannels = config.channels;
    pwfxDst->nSamplesPerSec = config.rate;
    pwfxDst->nAvgBytesPerSec = config.rate * blockAlign;
    pwfxDst->nBlockAlign = blockAlign;
    pwfxDst->wBitsPerSample = bits;
    return MMSYSERR_NOERROR;
}

ACMAPI MMRESULT WINAPI acmStreamOpen(LPHACMSTREAM phas, HACMDRIVER had, LPWAVEFORMATEX pwfxSrc,
                                     LPWAVEFORMATEX pwfxDst, LPWAVEFILTER pwfltr,
                                     DWORD_PTR dwCallback, DWORD_PTR dwInstance, DWORD fdwOpen) {
    (void)dwCallback;
    (void)dwInstance;
    if (phas != nullptr)
        *phas = nullptr;
    if (had != nullptr)
        return MMSYSERR_INVALHANDLE;
    if (pwfxSrc == nullptr || pwfxDst == nullptr)
        return MMSYSERR_INVALPARAM;
    if ((fdwOpen & ~kOpenFlags) != 0)
        return MMSYSERR_INVALFLAG;
    const bool query = (fdwOpen & ACM_STREAMOPENF_QUERY) != 0;
    if (!query && phas == nullptr)
        return MMSYSERR_INVALPARAM;
    if (pwfltr != nullptr || (fdwOpen & (ACM_STREAMOPENF_ASYNC | kOpenCallbackMask)) != 0)
        return ACMERR_NOTPOSSIBLE; // no filters, and every conversion is synchronous

    const Driver* driver = acm::FindDriver(pwfxSrc->wFormatTag);
    if (driver == nullptr)
        return ACMERR_NOTPOSSIBLE;
    Config config;
    MMRESULT result = driver->ReadFormat(*pwfxSrc, true, config);
    if (result != MMSYSERR_NOERROR)
        return result;

    // The destination: PCM of the same channels and rate, with consistent sizes.
    const WAVEFORMATEX& dst = *pwfxDst;
    const uint32_t bits = dst.wBitsPerSample;
    if (dst.wFormatTag != WAVE_FORMAT_PCM || dst.nChannels != config.channels ||
        dst.nSamplesPerSec != config.rate || !driver->TakesOutputBits(config, dst.wBitsPerSample))
        return ACMERR_NOTPOSSIBLE;
    if (dst.nBlockAlign != config.channels * (bits / 8) ||
        static_cast<uint64_t>(dst.nAvgBytesPerSec) !=
            static_cast<uint64_t>(config.rate) * dst.nBlockAlign)
        return ACMERR_NOTPOSSIBLE;
    config.outBytes = bits / 8;
    if (query)
        return MMSYSERR_NOERROR;

    try {
        auto stream = std::make_shared<Stream>();
        stream->driver = driver;
        stream->config = config;
        stream->scratch.resize(static_cast<size_t>(config.framesPerBlock) * config.channels);
        if (driver->NewState != nullptr) {
            stream->state = driver->NewState(stream->config);
            if (stream->state == nullptr)
                return MMSYSERR_NOMEM;
        }
        HACMSTREAM handle = acm::AddStream(std::move(stream));
        if (handle == nullptr)
            return MMSYSERR_NOMEM;
        *phas = handle;
    } catch (const std::bad_alloc&) {
        return MMSYSERR_NOMEM;
    }
    return MMSYSERR_NOERROR;
}

ACMAPI MMRESULT WINAPI acmStreamSize(HACMSTREAM has, DWORD cbInput, LPDWORD pdwOutputBytes,
                                     DWORD fdwSize) {
    std::shared_ptr<Stream> stream = acm::FindStream(has);
    if (!stream)
        return MMSYSERR_INVALHANDLE;
    if (pdwOutputBytes == nullptr)
        return MMSYSERR_INVALPARAM;
    if ((fdwSize & ~ACM_STREAMSIZEF_QUERYMASK) != 0)
        return MMSYSERR_INVALFLAG;
    DWORD query = fdwSize & ACM_STREAMSIZEF_QUERYMASK;
    if (query != ACM_STREAMSIZEF_SOURCE && query != ACM_STREAMSIZEF_DESTINATION)
        return MMSYSERR_INVALFLAG;
    DWORD output = 0;
    MMRESULT result =
        stream->driver->Size(stream->config, cbInput, query == ACM_STREAMSIZEF_SOURCE, output);
    if (result == MMSYSERR_NOERROR)
        *pdwOutputBytes = output;
    return result;
}

ACMAPI MMRESULT WINAPI acmStreamPrepareHeader(HACMSTREAM has, LPACMSTREAMHEADER pash,
                                              DWORD fdwPrepare) {
    std::shared_ptr<Stream> stream = acm::FindStream(has);
    if (!stream)
        return MMSYSERR_INVALHANDLE;
    if (MMRESULT result = CheckHeader(pash))
        return result;
    if (fdwPrepare != 0)
        return MMSYSERR_INVALFLAG;
    std::lock_guard<std::mutex> guard(stream->lock);
    if (FindPrepared(*stream, pash) != nullptr)
        return MMSYSERR_NOERROR; // already prepared on this stream: nothing changes
    if ((pash->pbSrc == nullptr && pash->cbSrcLength != 0) ||
        (pash->pbDst == nullptr && pash->cbDstLength != 0))
        return MMSYSERR_INVALPARAM;
    if (MMRESULT result = stream->driver->CheckPrepare(stream->config, pash->cbSrcLength))
        return result;
    try {
        // A record left by an earlier preparation that the caller's flags no longer show.
        for (auto it = stream->prepared.begin(); it != stream->prepared.end(); ++it) {
            if (it->header == pash) {
                stream->prepared.erase(it);
                break;
            }
        }
        stream->prepared.push_back(
            {pash, pash->pbSrc, pash->cbSrcLength, pash->pbDst, pash->cbDstLength});
    } catch (const std::bad_alloc&) {
        return MMSYSERR_NOMEM;
    }
    pash->fdwStatus = ACMSTREAMHEADER_STATUSF_PREPARED;
    return MMSYSERR_NOERROR;
}

ACMAPI MMRESULT WINAPI acmStreamConvert(HACMSTREAM has, LPACMSTREAMHEADER pash, DWORD fdwConvert) {
    std::shared_ptr<Stream> stream = acm::FindStream(has);
    if (!stream)
        return MMSYSERR_INVALHANDLE;
    if (MMRESULT result = CheckHeader(pash))
        return result;
    if ((fdwConvert & ~kConvertFlags) != 0)
        return MMSYSERR_INVALFLAG;
    std::lock_guard<std::mutex> guard(stream->lock);
    const acm::PreparedHeader* record = FindPrepared(*stream, pash);
    if (record == nullptr)
        return ACMERR_UNPREPARED;
    if (!MatchesPrepared(*record, pash))
        return MMSYSERR_INVALPARAM;
    pash->fdwStatus &= ~ACMSTREAMHEADER_STATUSF_DONE;
    pash->cbSrcLengthUsed = 0;
    pash->cbDstLengthUsed = 0;
    // Block codecs decode each block on its own and ignore the flags; stateful codecs carry
    // their decoder in `state` and read START (and END) themselves.
    acm::Conversion conversion{pash->pbSrc,       pash->cbSrcLength,      pash->pbDst,
                               pash->cbDstLength, stream->scratch.data(), fdwConvert,
                               stream->state};
    stream->driver->Convert(stream->config, conversion);
    if (conversion.result != MMSYSERR_NOERROR)
        return conversion.result;
    pash->cbSrcLengthUsed = conversion.srcUsed;
    pash->cbDstLengthUsed = conversion.dstUsed;
    if (PlatformTestConvertFilter filter = g_convertFilter.load())
        filter(has, pash, fdwConvert);
    pash->fdwStatus |= ACMSTREAMHEADER_STATUSF_DONE;
    return MMSYSERR_NOERROR;
}

ACMAPI void WINAPI PlatformTestSetConvertFilter(PlatformTestConvertFilter filter) {
    g_convertFilter.store(filter);
}

ACMAPI MMRESULT WINAPI acmStreamUnprepareHeader(HACMSTREAM has, LPACMSTREAMHEADER pash,
                                                DWORD fdwUnprepare) {
    std::shared_ptr<Stream> stream = acm::FindStream(has);
    if (!stream)
        return MMSYSERR_INVALHANDLE;
    if (MMRESULT result = CheckHeader(pash))
        return result;
    if (fdwUnprepare != 0)
        return MMSYSERR_INVALFLAG;
    std::lock_guard<std::mutex> guard(stream->lock);
    acm::PreparedHeader* record = FindPrepared(*stream, pash);
    if (record == nullptr)
        return ACMERR_UNPREPARED;
    if (!MatchesPrepared(*record, pash))
        return MMSYSERR_INVALPARAM;
    stream->prepared.erase(stream->prepared.begin() + (record - stream->prepared.data()));
    pash->fdwStatus &= ~ACMSTREAMHEADER_STATUSF_PREPARED;
    return MMSYSERR_NOERROR;
}

ACMAPI MMRESULT WINAPI acmStreamClose(HACMSTREAM has, DWORD fdwClose) {
    if (!acm::FindStream(has))
        return MMSYSERR_INVALHANDLE;
    if (fdwClose != 0)
        return MMSYSERR_INVALFLAG;
    return acm::RemoveStream(has) ? MMSYSERR_NOERROR : MMSYSERR_INVALHANDLE;
}
