// The header of the WAVE files that `sondrel decode` writes: 32-bit IEEE float (or, for a
// split in the source's format, its PCM or float samples as they lie), the
// source's speaker mask kept (WAVE_FORMAT_EXTENSIBLE) where it has one, and RF64 (a ds64
// chunk with the 64-bit sizes) where the file would pass the 32-bit RIFF size.
#pragma once

#include <stdint.h>

#include <vector>

namespace cli {

struct FloatWaveLayout {
    uint32_t channels = 0;
    uint32_t sampleRate = 0;
    // Integer PCM of `bits` bits (whole bytes) in place of 32-bit float: the source's samples
    // as they lie, for the monos of a split in the source's format.
    bool integer = false;
    uint16_t bits = 32;
    bool extensible = false; // WAVE_FORMAT_EXTENSIBLE with `channelMask`
    uint32_t channelMask = 0;
    bool rf64 = false;
    // Whole chunks (id, size, data and pad byte) placed before the data chunk, such as the
    // source's bext and iXML.
    std::vector<unsigned char> chunks;
};

// Whether a file of `frames` frames in `layout` (rf64 aside) passes the 32-bit RIFF size.
bool NeedsRf64(const FloatWaveLayout& layout, uint64_t frames);
// The header for `frames` frames. Its size depends on the layout alone, so a header written
// with the frames expected can be rewritten in place with the frames written.
std::vector<unsigned char> FloatWaveHeader(const FloatWaveLayout& layout, uint64_t frames);

} // namespace cli
