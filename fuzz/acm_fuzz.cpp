// The codec drivers through the codec manager's API, as a decoder of compressed WAVE audio
// drives them: a fuzzed format for one of the installed drivers (every driver in the
// manager's table, so a new codec is fuzzed as soon as it is listed), then a stream of
// fuzzed bytes converted piece by piece, each piece sized with acmStreamSize first.
//
// One input:
//   bytes 0-1     the format tag: a driver's tag picks that driver, any other value picks
//                 the driver at (value modulo the table's length)
//   byte 2        bit 0: 8-bit output; bit 1: START on the first piece and END on the last
//                 only (one continuing stream), else both on every piece; bit 2: BLOCKALIGN;
//                 bit 3: the destination built by hand instead of suggested
//   bytes 3-4     source bytes per piece (0: all at once)
//   bytes 5-18    nChannels, nSamplesPerSec, nAvgBytesPerSec, nBlockAlign, wBitsPerSample
//   bytes 19-20   cbSize; that many extension bytes follow (as many as the input holds)
//   the rest      the compressed stream
//
// Invariants (each violation aborts naming it):
//   - no read or write outside the buffers: the format, the source and the destination
//     each end at an inaccessible page (and ASan watches their starts);
//   - a conversion never writes more than acmStreamSize promised for its source, never
//     touches destination bytes past what it reports used, never changes the source, and
//     never reports more used than the header offered;
//   - a stream that stops consuming source also stops producing (no endless output);
//   - sizes agree: the source bytes for a destination size convert to no more than it.
#include "guarded_area.h"

#include <hostsdk/little_endian.h>

#include <windows.h>
#include <mmsystem.h>
#include <mmreg.h>
#include <msacm.h>
#include <platform_testing.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

namespace {

// The largest output placed for one piece; larger promises are met with smaller pieces.
constexpr size_t kMaxOutput = 8u << 20;
constexpr size_t kMaxInput = 1u << 20;
// Conversions in a row that produce output without consuming any source.
constexpr int kMaxProduceWithoutConsume = 16;
constexpr uint8_t kUnwritten = 0xA5;

struct State {
    std::vector<WORD> tags;
    fuzzing::GuardedArea format{64 * 1024};
    fuzzing::GuardedArea source{kMaxInput};
    fuzzing::GuardedArea destination{kMaxOutput};
    std::vector<uint8_t> sourceCopy;

    State() {
        unsigned count = PlatformTestAcmDriverTags(nullptr, 0);
        tags.resize(count);
        PlatformTestAcmDriverTags(tags.data(), count);
        if (tags.empty()) {
            fprintf(stderr, "acm_fuzz: the codec manager lists no driver\n");
            abort();
        }
    }
};

State& TheState() {
    static State state;
    return state;
}

WORD tagInUse;

[[noreturn]] void Violation(const char* invariant, unsigned long a = 0, unsigned long b = 0) {
    fprintf(stderr, "acm_fuzz: invariant violated: %s (driver 0x%04x; %lu, %lu)\n", invariant,
            tagInUse, a, b);
    abort();
}

using hostsdk::LE16;
using hostsdk::LE32;

// One piece: `n` source bytes at `data`. Answers the source bytes consumed; sets `produced`.
DWORD ConvertPiece(State& s, HACMSTREAM stream, const uint8_t* data, DWORD n, DWORD flags,
                   DWORD& produced) {
    produced = 0;
    DWORD promised = 0;
    // A piece too small for a block (or too large to place) has nothing to give.
    while (n > 0 && (acmStreamSize(stream, n, &promised, ACM_STREAMSIZEF_SOURCE) != 0 ||
                     promised > kMaxOutput))
        n = n > 1 ? n / 2 : 0;
    if (n == 0 && acmStreamSize(stream, 0, &promised, ACM_STREAMSIZEF_SOURCE) != 0)
        return 0;

    uint8_t* src = s.source.Place(n);
    memcpy(src, data, n);
    uint8_t* dst = s.destination.Place(promised);
    memset(dst, kUnwritten, promised);

    ACMSTREAMHEADER header = {};
    header.cbStruct = sizeof header;
    header.pbSrc = src;
    header.cbSrcLength = n;
    header.pbDst = dst;
    header.cbDstLength = promised;
    if (acmStreamPrepareHeader(stream, &header, 0) != 0)
        return 0;
    MMRESULT converted = acmStreamConvert(stream, &header, flags);
    if (converted == 0) {
        if (header.cbSrcLengthUsed > n)
            Violation("consumed more source than offered", header.cbSrcLengthUsed, n);
        if (header.cbDstLengthUsed > promised)
            Violation("produced more than acmStreamSize promised", header.cbDstLengthUsed,
                      promised);
        if ((header.fdwStatus & ACMSTREAMHEADER_STATUSF_DONE) == 0)
            Violation("a finished conversion is not marked done", header.fdwStatus);
        for (DWORD i = header.cbDstLengthUsed; i < promised; ++i)
            if (dst[i] != kUnwritten)
                Violation("wrote destination bytes past those it reports", i,
                          header.cbDstLengthUsed);
        if (memcmp(src, data, n) != 0)
            Violation("changed the source bytes", n);
        produced = header.cbDstLengthUsed;
    }
    if (acmStreamUnprepareHeader(stream, &header, 0) != 0)
        Violation("a prepared header cannot be unprepared");
    return converted == 0 ? header.cbSrcLengthUsed : 0;
}

void CheckSizesAgree(HACMSTREAM stream, DWORD destinationBytes) {
    DWORD sourceBytes = 0, back = 0;
    if (acmStreamSize(stream, destinationBytes, &sourceBytes, ACM_STREAMSIZEF_DESTINATION) != 0 ||
        sourceBytes == 0)
        return;
    if (acmStreamSize(stream, sourceBytes, &back, ACM_STREAMSIZEF_SOURCE) == 0 &&
        back > destinationBytes)
        Violation("the source for a destination size converts to more than it", destinationBytes,
                  back);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    TheState();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr size_t kHeader = 21;
    if (size < kHeader || size > kMaxInput)
        return 0;
    State& s = TheState();
    const uint8_t mode = data[2];
    const DWORD pieceBytes = LE16(data + 3);
    const WORD tag = LE16(data);
    tagInUse = s.tags[tag % s.tags.size()];
    for (WORD listed : s.tags)
        if (listed == tag)
            tagInUse = tag;

    const size_t extension = std::min<size_t>(LE16(data + 19), size - kHeader);
    const uint8_t* stream = data + kHeader + extension;
    const size_t streamBytes = size - kHeader - extension;
    // The format as a file holds it: the header and exactly cbSize bytes of extension.
    uint8_t* area = s.format.Place(sizeof(WAVEFORMATEX) + extension);
    WAVEFORMATEX* src = reinterpret_cast<WAVEFORMATEX*>(area);
    src->wFormatTag = tagInUse;
    src->nChannels = LE16(data + 5);
    src->nSamplesPerSec = LE32(data + 7);
    src->nAvgBytesPerSec = LE32(data + 11);
    src->nBlockAlign = LE16(data + 15);
    src->wBitsPerSample = LE16(data + 17);
    src->cbSize = static_cast<WORD>(extension);
    memcpy(area + sizeof(WAVEFORMATEX), data + kHeader, extension);

    const WORD bits = (mode & 1) ? 8 : 16;
    WAVEFORMATEX dst = {};
    dst.wFormatTag = WAVE_FORMAT_PCM;
    dst.wBitsPerSample = bits;
    if (mode & 8) {
        dst.nChannels = src->nChannels;
        dst.nSamplesPerSec = src->nSamplesPerSec;
        dst.nBlockAlign = static_cast<WORD>(dst.nChannels * (bits / 8));
        dst.nAvgBytesPerSec = dst.nSamplesPerSec * dst.nBlockAlign;
    } else if (acmFormatSuggest(nullptr, src, &dst, sizeof dst,
                                ACM_FORMATSUGGESTF_WFORMATTAG |
                                    ACM_FORMATSUGGESTF_WBITSPERSAMPLE) != 0) {
        return 0;
    }
    HACMSTREAM has = nullptr;
    if (acmStreamOpen(&has, nullptr, src, &dst, nullptr, 0, 0, ACM_STREAMOPENF_NONREALTIME) != 0)
        return 0;

    CheckSizesAgree(has, pieceBytes * 7u + 1);
    const DWORD each = pieceBytes != 0 ? pieceBytes : static_cast<DWORD>(streamBytes);
    const bool continuing = (mode & 2) != 0;
    const DWORD align = (mode & 4) ? ACM_STREAMCONVERTF_BLOCKALIGN : 0;
    size_t at = 0;
    int withoutConsuming = 0;
    bool first = true;
    for (;;) {
        const DWORD n = static_cast<DWORD>(std::min<size_t>(each, streamBytes - at));
        const bool last = at + n == streamBytes;
        DWORD flags = align;
        if (!continuing || first)
            flags |= ACM_STREAMCONVERTF_START;
        if (!continuing || last)
            flags |= ACM_STREAMCONVERTF_END;
        DWORD produced = 0;
        const DWORD used = ConvertPiece(s, has, stream + at, n, flags, produced);
        first = false;
        at += used;
        if (used == 0) {
            // Nothing consumed: a decoder may still hand out what it held back, but not forever.
            if (produced == 0)
                break;
            if (++withoutConsuming > kMaxProduceWithoutConsume)
                Violation("produces output without consuming source", produced);
        } else {
            withoutConsuming = 0;
        }
        if (at == streamBytes && used != 0 && !continuing)
            break;
    }
    if (acmStreamClose(has, 0) != 0)
        Violation("an open stream cannot be closed");
    return 0;
}
