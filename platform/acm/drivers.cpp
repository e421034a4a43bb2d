// The table of installed drivers and the code that the block codecs share.
#include "driver.h"

#include <platform_testing.h>

#include <string.h>

namespace acm {

namespace {
// Adding a codec: one file with its Driver, and one line here.
const Driver* const kDrivers[] = {&kMsAdpcmDriver,   &kImaAdpcmDriver, &kAlawDriver,
                                  &kMulawDriver,     &kGsmDriver,      &kMpegDriver,
                                  &kMpegLayer3Driver};
} // namespace

const Driver* FindDriver(WORD tag) {
    for (const Driver* driver : kDrivers)
        if (driver->tag == tag)
            return driver;
    return nullptr;
}

} // namespace acm

ACMAPI unsigned WINAPI PlatformTestAcmDriverTags(WORD* tags, unsigned capacity) {
    const unsigned count = sizeof acm::kDrivers / sizeof *acm::kDrivers;
    for (unsigned i = 0; i < count && i < capacity; ++i)
        tags[i] = acm::kDrivers[i]->tag;
    return count;
}

namespace acm {

MMRESULT BlockCodecSize(const Config& config, DWORD input, bool fromSource, DWORD& output) {
    const uint64_t blockBytes = config.blockAlign;
    const uint64_t decodedBytes = config.DecodedBlockBytes();
    if (blockBytes == 0 || decodedBytes == 0) // ReadFormat refuses these; never divide by 0
        return ACMERR_NOTPOSSIBLE;
    uint64_t result;
    if (fromSource) {
        if (input < blockBytes)
            return ACMERR_NOTPOSSIBLE;
        result = (input + blockBytes - 1) / blockBytes * decodedBytes;
    } else {
        if (input < decodedBytes)
            return ACMERR_NOTPOSSIBLE;
        result = input / decodedBytes * blockBytes;
    }
    if (result > 0xFFFFFFFFu)
        return ACMERR_NOTPOSSIBLE;
    output = static_cast<DWORD>(result);
    return MMSYSERR_NOERROR;
}

void ConvertBlocks(const Config& config, Conversion& conversion,
                   void (*decodeBlock)(const Config& config, const BYTE* block, int16_t* out)) {
    const DWORD blockBytes = config.blockAlign;
    const DWORD decodedBytes = config.DecodedBlockBytes();
    const DWORD samples = config.framesPerBlock * config.channels;
    DWORD blocks = conversion.srcLength / blockBytes;
    if (conversion.dstLength / decodedBytes < blocks)
        blocks = conversion.dstLength / decodedBytes;
    const BYTE* src = conversion.src;
    BYTE* dst = conversion.dst;
    // 16-bit output is decoded straight into the caller's buffer when it is aligned for it.
    const bool inPlace =
        config.outBytes == 2 && (reinterpret_cast<uintptr_t>(dst) & (alignof(int16_t) - 1)) == 0;
    for (DWORD block = 0; block < blocks; ++block) {
        if (inPlace) {
            decodeBlock(config, src, reinterpret_cast<int16_t*>(dst));
        } else {
            decodeBlock(config, src, conversion.scratch);
            if (config.outBytes == 2) {
                memcpy(dst, conversion.scratch, decodedBytes);
            } else {
                // 8-bit PCM is unsigned: the high byte of the 16-bit sample, offset by 128.
                for (DWORD i = 0; i < samples; ++i)
                    dst[i] = static_cast<BYTE>((conversion.scratch[i] >> 8) + 128);
            }
        }
        src += blockBytes;
        dst += decodedBytes;
    }
    conversion.srcUsed = blocks * blockBytes;
    conversion.dstUsed = blocks * decodedBytes;
}

} // namespace acm
