/*
 * Builds a WAVE header in memory, chunk by chunk, with the data chunk's id and size last so that
 * samples can follow directly. HeaderSize adds up the chunks that FloatWaveHeader writes, so the
 * two must change together: the RIFF size and the RF64 decision both come from that sum.
 * FloatWaveHeader obeys the layout's rf64 flag without checking it, so NeedsRf64 has to be asked
 * beforehand.
 */
#include "io/float_wave.h"

#include <string.h>

namespace cli {
namespace {

void Put16(std::vector<unsigned char>& h, uint32_t v) {
    h.push_back(uint8_t(v));
    h.push_back(uint8_t(v >> 8));
}
void Put32(std::vector<unsigned char>& h, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        h.push_back(uint8_t(v >> (8 * i)));
}
void Put64(std::vector<unsigned char>& h, uint64_t v) {
    Put32(h, uint32_t(v));
    Put32(h, uint32_t(v >> 32));
}
void PutId(std::vector<unsigned char>& h, const char* id) {
    h.insert(h.end(), id, id + 4);
}

size_t HeaderSize(const FloatWaveLayout& l) {
    // RIFF/WAVE 12, fmt 8 + 18 or 40, fact 12, data 8; ds64 8 + 28 for RF64; the chunks given
    return 12 + 8 + (l.extensible ? 40 : 18) + 12 + 8 + (l.rf64 ? 36 : 0) + l.chunks.size();
}

} // namespace

bool NeedsRf64(const FloatWaveLayout& layout, uint64_t frames) {
    FloatWaveLayout plain = layout;
    // Measured without ds64, whatever the caller's flag says. A stereo 32-bit float header with no
    // extra chunks takes 58 bytes, so 536870905 frames (4294967240 + 50) still fit and one more
    // does not.
    plain.rf64 = false;
    const uint64_t data = frames * layout.channels * (layout.bits / 8);
    // Frames beyond 2^32 also pass the 32-bit count of the fact chunk.
    return frames > 0xFFFFFFFFull || data + HeaderSize(plain) - 8 > 0xFFFFFFFFull;
}

std::vector<unsigned char> FloatWaveHeader(const FloatWaveLayout& l, uint64_t frames) {
    const uint32_t sampleBytes = l.bits / 8;
    const uint64_t data = frames * l.channels * sampleBytes;
    const uint64_t riff = HeaderSize(l) - 8 + data;
    std::vector<unsigned char> h;
    h.reserve(HeaderSize(l));
    PutId(h, l.rf64 ? "RF64" : "RIFF");
    // In RF64 the 32-bit size fields hold all ones, and the real values stand in ds64.
    Put32(h, l.rf64 ? 0xFFFFFFFFu : uint32_t(riff));
    PutId(h, "WAVE");
    if (l.rf64) {
        PutId(h, "ds64");
        Put32(h, 28);
        Put64(h, riff);
        Put64(h, data);
        Put64(h, frames);
        Put32(h, 0); // no table of other chunk sizes
    }
    PutId(h, "fmt ");
    Put32(h, l.extensible ? 40 : 18);
    // 0xFFFE leaves the choice between PCM and float to the GUID below.
    Put16(h, l.extensible ? 0xFFFE : l.integer ? 1 : 3);
    Put16(h, l.channels);
    Put32(h, l.sampleRate);
    Put32(h, l.sampleRate * l.channels * sampleBytes);
    Put16(h, l.channels * sampleBytes);
    Put16(h, l.bits);
    if (l.extensible) {
        Put16(h, 22);
        Put16(h, l.bits);
        Put32(h, l.channelMask);
        // KSDATAFORMAT_SUBTYPE_IEEE_FLOAT (_PCM: 0x01 first)
        unsigned char guid[16] = {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                  0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        guid[0] = l.integer ? 0x01 : 0x03;
        h.insert(h.end(), guid, guid + 16);
    } else {
        // The size of an empty extension; these two bytes make the chunk 18 long, not 16.
        Put16(h, 0);
    }
    PutId(h, "fact");
    Put32(h, 4);
    Put32(h, l.rf64 ? 0xFFFFFFFFu : uint32_t(frames));
    h.insert(h.end(), l.chunks.begin(), l.chunks.end());
    PutId(h, "data");
    Put32(h, l.rf64 ? 0xFFFFFFFFu : uint32_t(data));
    return h;
}

} // namespace cli
