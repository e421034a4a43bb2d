/*
 * Builds wave formats byte by byte, reads and writes small RIFF WAVE files, and runs ACM streams
 * that decode to 16-bit samples. Head lays down the common fields, the codec builders append their
 * extension, and MakeFormat turns the bytes into the Format that StreamHandle::Open passes to the
 * ACM. An open stream then goes to one of two decode loops, which differ in how they feed the
 * source and when they stop. Both loops record a failed conversion as a test failure and return
 * the samples decoded so far. The builders do not check their arguments against each other.
 */
#include "acm_helpers.h"

#include "support/media.h"

#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <fstream>
#include <iterator>

namespace acm_test {

namespace {
// Keeps the low 16 bits, low byte first: 0x1234 is stored as 34 12, the order RIFF files use.
void Put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}
// The fields add up to 18 bytes (2+2+4+4+2+2+2), the packed size of a WAVEFORMATEX. The builders
// that resize to 18 + cbSize rely on this.
std::vector<uint8_t> Head(uint16_t tag, uint16_t channels, uint32_t rate, uint32_t avg,
                          uint16_t blockAlign, uint16_t bits, uint16_t cbSize) {
    std::vector<uint8_t> out;
    Put16(out, tag);
    Put16(out, channels);
    Put32(out, rate);
    Put32(out, avg);
    Put16(out, blockAlign);
    Put16(out, bits);
    Put16(out, cbSize);
    return out;
}
} // namespace

Format MakeFormat(const std::vector<uint8_t>& bytes) {
    Format f;
    f.size = bytes.size();
    // The element count is rounded up and one is added, so it is never 0, even for empty input: 18
    // bytes give 25 / 8 + 1 = 4 elements. The exact byte count stays in f.size.
    f.storage.assign((bytes.size() + 7) / 8 + 1, 0);
    memcpy(f.storage.data(), bytes.data(), bytes.size());
    return f;
}

Format ImaFormat(uint16_t channels, uint32_t rate, uint16_t blockAlign, uint16_t samplesPerBlock) {
    // The product is taken in 64 bits, as it can pass 32. 22050 Hz with 512-byte blocks of 1017
    // samples gives 11289600 / 1017 = 11100, rounded down. A block of 0 samples gives 0 instead of
    // a division by zero.
    uint32_t avg =
        samplesPerBlock ? static_cast<uint32_t>(uint64_t(rate) * blockAlign / samplesPerBlock) : 0;
    auto bytes = Head(0x11, channels, rate, avg, blockAlign, 4, 2);
    Put16(bytes, samplesPerBlock);
    return MakeFormat(bytes);
}

// A negative cbSize is replaced by the extension's real size, 4 + 2 * 14 = 32 for the default
// seven coefficient pairs. A cbSize of 0 leaves the bare 18-byte header. Any positive value is
// declared as given while the whole extension is still written, so the declared and the actual
// size can differ.
Format MsAdpcmFormat(uint16_t channels, uint32_t rate, uint16_t blockAlign,
                     uint16_t samplesPerBlock, std::vector<int16_t> coefficients, int cbSize) {
    if (coefficients.empty())
        coefficients = {256, 0, 512, -256, 0, 0, 192, 64, 240, 0, 460, -208, 392, -232};
    uint32_t avg =
        samplesPerBlock ? static_cast<uint32_t>(uint64_t(rate) * blockAlign / samplesPerBlock) : 0;
    uint16_t size = cbSize >= 0 ? static_cast<uint16_t>(cbSize)
                                : static_cast<uint16_t>(4 + 2 * coefficients.size());
    auto bytes = Head(2, channels, rate, avg, blockAlign, 4, size);
    if (cbSize != 0) {
        Put16(bytes, samplesPerBlock);
        Put16(bytes, static_cast<uint32_t>(coefficients.size() / 2));
        for (int16_t c : coefficients)
            Put16(bytes, static_cast<uint16_t>(c));
    }
    return MakeFormat(bytes);
}

// G.711 stores one byte per sample, so a block is one frame of `channels` bytes.
Format G711Format(uint16_t tag, uint16_t channels, uint32_t rate) {
    return MakeFormat(Head(tag, channels, rate, rate * channels, channels, 8, 0));
}

Format GsmFormat(uint16_t channels, uint32_t rate, uint16_t blockAlign, uint16_t samplesPerBlock,
                 uint16_t cbSize) {
    uint32_t avg = samplesPerBlock ? rate * blockAlign / samplesPerBlock : 0;
    auto bytes = Head(0x31, channels, rate, avg, blockAlign, 0, cbSize);
    if (cbSize >= 2)
        Put16(bytes, samplesPerBlock);
    // The result is as long as cbSize declares: 19 bytes for a cbSize of 1, which has no room for
    // the samples field, and zeros after that field for a cbSize above 2.
    bytes.resize(18 + cbSize, 0);
    return MakeFormat(bytes);
}

Format Mp3Format(uint16_t channels, uint32_t rate, uint32_t bitRate, uint16_t blockAlign,
                 uint16_t cbSize) {
    auto bytes = Head(0x55, channels, rate, bitRate / 8, blockAlign, 0, cbSize);
    // The five fields take 2+4+2+2+2 = 12 bytes. A smaller cbSize omits them all, and the resize
    // below fills the declared length with zeros.
    if (cbSize >= 12) {
        Put16(bytes, 1);          // wID: MPEGLAYER3_ID_MPEG
        Put32(bytes, 2);          // fdwFlags: padding off
        Put16(bytes, blockAlign); // nBlockSize
        Put16(bytes, 1);          // nFramesPerBlock
        Put16(bytes, 1393);       // nCodecDelay
    }
    bytes.resize(18 + cbSize, 0);
    return MakeFormat(bytes);
}

Format MpegFormat(uint16_t channels, uint32_t rate, uint32_t bitRate, uint16_t layerFlag,
                  uint16_t blockAlign, uint16_t cbSize) {
    auto bytes = Head(0x50, channels, rate, bitRate / 8, blockAlign, 0, cbSize);
    // The eight fields take 22 bytes, so the resize below never cuts one off.
    if (cbSize >= 22) {
        Put16(bytes, layerFlag);
        Put32(bytes, bitRate);
        Put16(bytes, channels == 1 ? 8 : 1); // fwHeadMode: single channel or stereo
        Put16(bytes, channels == 1 ? 0 : 1); // fwHeadModeExt
        Put16(bytes, 1);                     // wHeadEmphasis: none
        Put16(bytes, 0x10);                  // fwHeadFlags: MPEG-1
        Put32(bytes, 0);
        Put32(bytes, 0);
    }
    bytes.resize(18 + cbSize, 0);
    return MakeFormat(bytes);
}

Format RawFormat(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t blockAlign, uint16_t bits,
                 uint16_t cbSize) {
    auto bytes = Head(tag, channels, rate, rate * blockAlign, blockAlign, bits, cbSize);
    bytes.resize(bytes.size() + cbSize, 0);
    return MakeFormat(bytes);
}

WAVEFORMATEX Pcm(uint16_t channels, uint32_t rate, uint16_t bits) {
    WAVEFORMATEX f{};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = channels;
    f.nSamplesPerSec = rate;
    // Multiplied before dividing: 2 channels of 16 bits give 32 / 8 = 4 bytes a frame, and at
    // 44100 Hz 176400 bytes a second.
    f.nBlockAlign = static_cast<WORD>(channels * bits / 8);
    f.nAvgBytesPerSec = rate * f.nBlockAlign;
    f.wBitsPerSample = bits;
    return f;
}

// With no driver named, the ACM looks for an installed one that can convert between the two
// formats. The destructor closes only the handle held last, so use one object per open.
MMRESULT StreamHandle::Open(Format& source, WAVEFORMATEX destination) {
    return acmStreamOpen(&handle, nullptr, source.get(), &destination, nullptr, 0, 0,
                         ACM_STREAMOPENF_NONREALTIME);
}

StreamHandle::~StreamHandle() {
    if (handle != nullptr) {
        EXPECT_EQ(acmStreamClose(handle, 0), 0u);
    }
}

// Ignores the size in the RIFF header and walks to the end of the file. When a chunk id repeats,
// the last one wins. `parts` may be partly filled when this returns false.
bool ReadWave(const std::string& path, WaveParts& parts) {
    std::vector<uint8_t> file = testing_support::ReadFile(path);
    if (file.size() < 12 || memcmp(file.data(), "RIFF", 4) != 0 ||
        memcmp(file.data() + 8, "WAVE", 4) != 0)
        return false;
    bool haveFormat = false, haveData = false;
    size_t at = 12;
    while (at + 8 <= file.size()) {
        uint32_t size;
        memcpy(&size, file.data() + at + 4, 4);
        size_t begin = at + 8;
        // Compared with the bytes left rather than by adding first, so a huge declared size cannot
        // wrap. A chunk that runs over is cut at the end of the file.
        size_t end = size > file.size() - begin ? file.size() : begin + size;
        if (memcmp(file.data() + at, "fmt ", 4) == 0) {
            parts.format.assign(file.begin() + begin, file.begin() + end);
            haveFormat = true;
        } else if (memcmp(file.data() + at, "data", 4) == 0) {
            parts.data.assign(file.begin() + begin, file.begin() + end);
            haveData = true;
        }
        // Skips the pad byte of an odd chunk: 5 bytes of data from offset 20 end at 25, and the
        // next header is at 26.
        at = end + (size & 1);
    }
    return haveFormat && haveData;
}

void WriteWave(const std::string& path, const std::vector<uint8_t>& format,
               const std::vector<uint8_t>& data) {
    std::vector<uint8_t> out = {'R', 'I', 'F', 'F'};
    // The RIFF size counts pad bytes, while each chunk's own size does not. An 18-byte format with
    // 3 data bytes gives 4+8+18+0+8+3+1 = 42, in a file of 50 bytes.
    Put32(out, static_cast<uint32_t>(4 + 8 + format.size() + (format.size() & 1) + 8 + data.size() +
                                     (data.size() & 1)));
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    Put32(out, static_cast<uint32_t>(format.size()));
    out.insert(out.end(), format.begin(), format.end());
    if (format.size() & 1)
        out.push_back(0);
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    Put32(out, static_cast<uint32_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    if (data.size() & 1)
        out.push_back(0);
    testing_support::WriteFile(path, out);
}

std::vector<int16_t> DecodeLikePlugin(HACMSTREAM stream, const std::vector<uint8_t>& data,
                                      DWORD blockBytes, DWORD decodedBytes) {
    std::vector<int16_t> out;
    size_t offset = 0;
    while (offset < data.size()) {
        // Buffers of exactly the sizes given, so that a sanitizer sees any access beyond them.
        std::vector<uint8_t> src(blockBytes);
        std::vector<int16_t> dst((decodedBytes + 1) / 2);
        DWORD read = static_cast<DWORD>(std::min<size_t>(blockBytes, data.size() - offset));
        memcpy(src.data(), data.data() + offset, read);
        ACMSTREAMHEADER header{};
        header.cbStruct = sizeof header;
        header.pbSrc = src.data();
        header.cbSrcLength = read;
        header.pbDst = reinterpret_cast<LPBYTE>(dst.data());
        header.cbDstLength = decodedBytes;
        // The header is first offered with the true length of the tail. Only if the driver refuses
        // it is a short tail presented as a whole block. After a first success the second prepare
        // has no effect and answers 0.
        if (acmStreamPrepareHeader(stream, &header, 0) != 0 && read < blockBytes)
            header.cbSrcLength = blockBytes; // the tail is already zero
        MMRESULT result = acmStreamPrepareHeader(stream, &header, 0);
        if (result != 0) {
            ADD_FAILURE() << "prepare answered " << result << " at byte " << offset;
            break;
        }
        result = acmStreamConvert(stream, &header, 0x34);
        EXPECT_EQ(acmStreamUnprepareHeader(stream, &header, 0), 0u);
        if (result != 0) {
            ADD_FAILURE() << "convert answered " << result << " at byte " << offset;
            break;
        }
        // Without source progress the loop would repeat the same block forever. A block that
        // yields no output ends the decoding too, even if source bytes were used.
        if (header.cbSrcLengthUsed == 0 || header.cbDstLengthUsed == 0)
            break;
        out.insert(out.end(), dst.begin(), dst.begin() + header.cbDstLengthUsed / 2);
        offset += header.cbSrcLengthUsed;
    }
    return out;
}

std::vector<int16_t> DecodeAsStream(HACMSTREAM stream, const std::vector<uint8_t>& data,
                                    DWORD pieceBytes, DWORD decodedBytes) {
    std::vector<int16_t> out;
    size_t offset = 0;
    DWORD flags = ACM_STREAMCONVERTF_BLOCKALIGN | ACM_STREAMCONVERTF_START;
    // Bounded: each round either uses source bytes or produces decoded ones, or it ends.
    for (size_t round = 0; round < data.size() + 1000; ++round) {
        // Becomes 0 once the source is used up. The rounds then go on with empty input to collect
        // what the decoder still holds.
        DWORD read = static_cast<DWORD>(std::min<size_t>(pieceBytes, data.size() - offset));
        std::vector<uint8_t> src(data.begin() + offset, data.begin() + offset + read);
        std::vector<int16_t> dst((decodedBytes + 1) / 2);
        ACMSTREAMHEADER header{};
        header.cbStruct = sizeof header;
        header.pbSrc = src.data();
        header.cbSrcLength = read;
        header.pbDst = reinterpret_cast<LPBYTE>(dst.data());
        header.cbDstLength = decodedBytes;
        MMRESULT result = acmStreamPrepareHeader(stream, &header, 0);
        if (result == 0)
            result = acmStreamConvert(stream, &header, flags);
        if (result != 0) {
            ADD_FAILURE() << "convert answered " << result << " at byte " << offset;
            break;
        }
        EXPECT_EQ(acmStreamUnprepareHeader(stream, &header, 0), 0u);
        // Only the first conversion carries the start flag. Repeating it would reset the decoder
        // and lose the state carried between pieces.
        flags = ACM_STREAMCONVERTF_BLOCKALIGN;
        out.insert(out.end(), dst.begin(), dst.begin() + header.cbDstLengthUsed / 2);
        // Block-aligned conversion may leave a partial block unused, so the next piece starts
        // after the bytes used, not after those offered: 512 used of 1000 means it starts 512
        // further on.
        offset += header.cbSrcLengthUsed;
        // Both counts must be 0 to stop: a decoder may take input before it gives output, and give
        // output after its input has ended.
        if (header.cbSrcLengthUsed == 0 && header.cbDstLengthUsed == 0)
            break;
    }
    return out;
}

// Samples are taken in the machine's byte order, and an odd last byte is dropped: 7 bytes give 3
// samples.
std::vector<int16_t> ReadRaw16(const std::string& path) {
    std::vector<uint8_t> bytes = testing_support::ReadFile(path);
    std::vector<int16_t> samples(bytes.size() / 2);
    memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

} // namespace acm_test
