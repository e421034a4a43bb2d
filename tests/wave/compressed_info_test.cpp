// GetFileInfo on formats decoded through the codec manager: the length, the decoded
// format, the conversion-step sizes, and the refusals that keep bad formats away from it.
#include "file_info_harness.h"
#include "support/seek_table_access.h"

#if !defined(_WIN32)
#include <platform_testing.h>
#endif

#include <string.h>

#include <algorithm>

namespace wave_test {
namespace {

using testing_support::AppendFourCC;
using testing_support::AppendLE16;
using testing_support::AppendLE32;
using testing_support::FormatData;
using testing_support::RiffChunk;
using testing_support::WaveFile;

// A WAVEFORMATEX head with every field given, plus cbSize and `extension`.
Bytes Format(uint16_t tag, uint16_t channels, uint32_t rate, uint32_t avgBytes, uint16_t align,
             uint16_t bits, const Bytes& extension = {}, int cbSize = -1) {
    Bytes out;
    AppendLE16(out, tag);
    AppendLE16(out, channels);
    AppendLE32(out, rate);
    AppendLE32(out, avgBytes);
    AppendLE16(out, align);
    AppendLE16(out, bits);
    AppendLE16(out, cbSize >= 0 ? static_cast<uint32_t>(cbSize)
                                : static_cast<uint32_t>(extension.size()));
    out.insert(out.end(), extension.begin(), extension.end());
    return out;
}

uint32_t FormatAlign(const Bytes& format) {
    return format[12] | format[13] << 8;
}

Bytes WithTrailer(Bytes format, uint32_t length) {
    AppendFourCC(format, "CvMr");
    AppendLE32(format, length);
    return format;
}

Bytes Wave(const Bytes& format, uint32_t dataBytes, int64_t declaredBytes = -1) {
    return WaveFile({RiffChunk::Data("fmt ", format),
                     RiffChunk::Data("data", Bytes(dataBytes, 0x55), declaredBytes)});
}

TEST_F(FileInfoTest, ALawLengthAndConversionSizes) {
    InfoResult r = InfoOf(Wave(Format(6, 1, 8000, 8000, 1, 8), 8000));
    ASSERT_EQ(r.code, hostsdk::ResultNoError);
    const unsigned char* info = r.info->data();
    EXPECT_EQ(info[0], 0);
    EXPECT_EQ(info[1], 1);
    EXPECT_EQ(FileInfoRecord::PresentedChannels::Get(info), 1u);
    EXPECT_EQ(FileInfoRecord::SampleRate::Get(info), 8000.0f);
    EXPECT_EQ(FileInfoRecord::SampleType::Get(info), 12u);
    EXPECT_EQ(FileInfoRecord::FrameCount::Get(info), 8000);
    EXPECT_EQ(FileInfoRecord::AccessFlags::Get(info), 5);
    EXPECT_TRUE(WroteOnlyInfoFields(*r.info, false));

    const sondrel::WaveFileRecord& rec = *r.record;
    EXPECT_EQ(rec.stream->sampleType, 12u);
    EXPECT_EQ(rec.stream->bytesPerSample, 2u);
    EXPECT_EQ(rec.stream->accessFlags, 5);
    EXPECT_EQ(rec.decodedFormat.wFormatTag, 1);
    EXPECT_EQ(rec.decodedFormat.nChannels, 1);
    EXPECT_EQ(rec.decodedFormat.nSamplesPerSec, 8000u);
    EXPECT_EQ(rec.decodedFormat.wBitsPerSample, 16);
    // The step is the length in frames taken as a byte count: 8000 decoded bytes come from
    // 4000 A-law bytes.
    EXPECT_EQ(rec.acmDestBytes, 8000u);
    EXPECT_EQ(rec.acmSourceBytes, 4000u);
    ASSERT_TRUE(sondrel::SeekTableAccess::IsMade(rec.seekTable));
    EXPECT_EQ(sondrel::SeekTableAccess::Capacity(rec.seekTable), 60);
    EXPECT_EQ(rec.stream->frameSource, nullptr); // its window holds decoded blocks
    for (int i = 0; i < 60; ++i)
        EXPECT_EQ(sondrel::SeekTableAccess::Entry(rec.seekTable, i).consumed, 0u);
    EXPECT_EQ(rec.acmStreamIsOpen, 0);
    EXPECT_EQ(rec.acmStream, nullptr);
}

TEST_F(FileInfoTest, CompressedLength) {
    const Bytes ima = {0xF9, 0x01}; // 505 samples in a block of 256 bytes
    // MPEG layer 3: wID 1, flags 2, block size 144, one frame per block, codec delay 1393.
    const Bytes mp3 = {1, 0, 2, 0, 0, 0, 144, 0, 1, 0, 0x71, 0x05};
    struct Case {
        const char* name;
        Bytes format;
        uint32_t dataBytes;
        int64_t frames;
        uint32_t destBytes;
        bool mayBeRefused = false; // one second of the rate does not fit 32 bits
        int64_t declaredBytes = -1;
    } cases[] = {
        // A step is the length in decoded bytes, taken down to whole frames (16-bit mono: 2).
        {"from the byte rate, rounded", Format(7, 1, 8000, 8000, 1, 8), 1001, 1001, 1000},
        {"stored in the trailer", WithTrailer(Format(7, 1, 8000, 8000, 1, 8), 1234), 8000, 1234,
         1234},
        {"trailer after the extension", WithTrailer(Format(7, 1, 8000, 8000, 1, 8, {1, 2}), 77),
         8000, 77, 76},
        {"trailer of 0xFFFFFFFF: from the byte rate",
         WithTrailer(Format(7, 1, 8000, 8000, 1, 8), 0xFFFFFFFF), 500, 500, 500},
        {"trailer beyond 31 bits: from the byte rate",
         WithTrailer(Format(7, 1, 8000, 8000, 1, 8), 0x80000000), 500, 500, 500},
        // A byte rate not true to the blocks gives way to what they decode to, and the step is
        // sized from that length.
        {"no average byte rate: the blocks' length, a step of it", Format(7, 1, 8000, 0, 1, 8), 500,
         500, 500},
        {"byte rate a tenth: the blocks' length", Format(6, 1, 8000, 1000, 1, 8), 2000000, 2000000,
         2000000},
        {"long file: step held to 2 MiB", Format(6, 1, 8000, 8000, 1, 8), 2200000, 2200000,
         2097152},
        // The driver reads a step's size from the byte rate: one that claims far more than
        // the file holds must not size the read buffer (a 1 KiB file asked for 1.9 GB).
        {"byte rate far beyond the file: a step reads what the data holds",
         Format(6, 1, 8000, 0x70000000, 1, 8), 1000, 1000, 1000},
        {"a rate beyond 31 bits: the blocks' length", Format(6, 1, 0x7FFFFFFF, 1, 1, 8), 8, 8, 8,
         true},
        // Within a block of the blocks' length, the byte rate's length stays where it is not
        // larger; it never promises frames that the blocks do not hold.
        {"IMA, byte rate a frame under the blocks: kept", Format(0x11, 1, 8000, 4056, 256, 4, ima),
         2560, 5049, 1010},
        {"IMA, byte rate true to the blocks but a frame over: the blocks' length",
         Format(0x11, 1, 8000, 4055, 256, 4, ima), 2560, 5050, 1010},
        {"IMA, byte rate of bits / 8 within a block: the blocks' length",
         Format(0x11, 1, 8000, 4000, 256, 4, ima), 2560, 5050, 1010},
        {"IMA, byte rate half that: the blocks' length", Format(0x11, 1, 8000, 2000, 256, 4, ima),
         2560, 5050, 1010},
        {"IMA, byte rate twice: the blocks' length", Format(0x11, 1, 8000, 16220, 256, 4, ima),
         2560, 5050, 1010},
        // A last block cut short holds its header's frame and 8 for every 4 bytes after it.
        {"IMA, a partial last block holds what it holds", Format(0x11, 1, 8000, 2000, 256, 4, ima),
         2660, 5050 + 1 + 96 / 4 * 8, 1010},
        // A stored length is the writer's word within what the data decodes to, and held to
        // it beyond (a length of 721,080 over 4,000 bytes of A-law read as silence).
        {"IMA, a stored length within the blocks stays",
         WithTrailer(Format(0x11, 1, 8000, 2000, 256, 4, ima), 4999), 2560, 4999, 1010},
        {"IMA, a stored length beyond the blocks: the blocks' length",
         WithTrailer(Format(0x11, 1, 8000, 2000, 256, 4, ima), 9999), 2560, 5050, 1010},
        {"A-law, a stored length beyond the data: the data's length",
         WithTrailer(Format(6, 1, 8000, 8000, 1, 8), 721080), 4000, 4000, 4000},
        {"MS ADPCM without extension: the block's own layout", Format(2, 1, 8000, 4096, 256, 4),
         2560, 5000, 1000},
        // A step never asks for more decoded bytes than the data makes: one A-law frame at
        // 1.1 GHz is a step of one frame, not a second at that rate (2.2 GB).
        {"A-law, one frame at 1.1 GHz: a step of one frame",
         Format(6, 1, 1100000000, 1100000000, 1, 8), 1, 1, 2, true},
        {"mu-law, one frame at 1.1 GHz: a step of one frame",
         Format(7, 1, 1100000000, 1100000000, 1, 8), 1, 1, 2, true},
        // 48 kHz over a byte rate of 42 makes 2.4e9 frames of 2 MiB: a 64-bit length, as PCM's,
        // taken to the nearest whole frames of 1152 (never cut to 2^31 - 1).
        {"MPEG layer 3, a length beyond 31 bits is whole", Format(0x55, 1, 48000, 42, 1, 0, mp3),
         2 << 20, 2396745216, 2097152, true},
        // The length counts the bytes that the file holds, not the chunk's declared size.
        {"data declared beyond the file", Format(6, 1, 8000, 8000, 1, 8), 500, 500, 500, false,
         0xFFFFFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InfoResult r = InfoOf(Wave(c.format, c.dataBytes, c.declaredBytes));
        if (r.code == hostsdk::ResultDecoderFailure && c.mayBeRefused) {
            // One second of that rate does not fit 32 bits: refused instead, also fine.
            continue;
        }
#if defined(_WIN32)
        // The system's codec manager suggests no PCM format at that rate at all.
        if (r.code == hostsdk::ResultUnsupportedFormat && c.mayBeRefused)
            continue;
#endif
        ASSERT_EQ(r.code, hostsdk::ResultNoError);
        EXPECT_EQ(FileInfoRecord::FrameCount::Get(r.info->data()), c.frames);
        EXPECT_EQ(r.record->stream->frameCount, c.frames);
        EXPECT_EQ(r.record->acmDestBytes, c.destBytes);
        EXPECT_GT(r.record->acmSourceBytes, 0u);
        EXPECT_LE(r.record->acmSourceBytes, std::max<uint32_t>(c.dataBytes, FormatAlign(c.format)));
    }
}

// An MS ADPCM extension: samples per block, then `pairs` coefficient pairs (the standard
// seven first), one of them changed when `changed` is 0 to 6.
Bytes MsAdpcmExtension(uint16_t samplesPerBlock, uint16_t pairs = 7, int changed = -1) {
    const int16_t standard[7][2] = {{256, 0}, {512, -256}, {0, 0},     {192, 64},
                                    {240, 0}, {460, -208}, {392, -232}};
    Bytes out;
    AppendLE16(out, samplesPerBlock);
    AppendLE16(out, pairs);
    for (int i = 0; i < pairs; ++i) {
        AppendLE16(out, uint16_t(i < 7 ? standard[i][0] + (i == changed ? 1 : 0) : 0));
        AppendLE16(out, uint16_t(i < 7 ? standard[i][1] : 0));
    }
    return out;
}

TEST_F(FileInfoTest, CompressedRefusals) {
    struct Case {
        const char* name;
        Bytes format;
        int32_t code;
    } cases[] = {
        // Codec drivers divide by the block alignment.
        {"block alignment 0", Format(2, 1, 8000, 4000, 0, 4, Bytes(32, 0)), 30},
        // The extension the codec manager would read lies beyond the chunk.
        {"cbSize beyond the chunk", Format(2, 1, 8000, 4000, 256, 4, Bytes(4, 0), 60000), 30},
        {"cbSize beyond the chunk, A-law", Format(6, 1, 8000, 8000, 1, 8, {}, 0xFFFF), 30},
        {"cbSize beyond the format area", Format(0x11, 1, 8000, 4000, 256, 4, Bytes(2, 0), 2000),
         30},
        // What the standard ADPCM codecs divide by or index with, refused before any codec
        // manager sees it (a system codec divides by 0 samples per block).
        {"MS ADPCM, 0 samples per block", Format(2, 1, 8000, 4000, 256, 4, MsAdpcmExtension(0)),
         30},
        {"MS ADPCM, more samples than the block holds",
         Format(2, 1, 8000, 4000, 256, 4, MsAdpcmExtension(501)), 30},
        {"MS ADPCM, block smaller than its header",
         Format(2, 2, 8000, 4000, 13, 4, MsAdpcmExtension(2)), 30},
        {"MS ADPCM, 3 channels", Format(2, 3, 8000, 4000, 256, 4, MsAdpcmExtension(2)), 30},
        {"MS ADPCM without extension, block smaller than its header",
         Format(2, 2, 8000, 4000, 13, 4), 30},
        {"MS ADPCM, 6 coefficient pairs",
         Format(2, 1, 8000, 4000, 256, 4, MsAdpcmExtension(500, 6)), 30},
        {"MS ADPCM, 0 coefficient pairs",
         Format(2, 1, 8000, 4000, 256, 4, MsAdpcmExtension(500, 0)), 30},
        {"MS ADPCM, a pair not the standard one",
         Format(2, 1, 8000, 4000, 256, 4, MsAdpcmExtension(500, 7, 5)), 30},
        {"IMA ADPCM, 0 samples per block", Format(0x11, 1, 8000, 4000, 256, 4, {0, 0}), 30},
        {"IMA ADPCM, more samples than the block holds",
         Format(0x11, 1, 8000, 4000, 256, 4, {0xFA, 0x01}), 30},
        {"IMA ADPCM, block smaller than its header", Format(0x11, 2, 8000, 4000, 4, 4, {1, 0}), 30},
        {"IMA ADPCM, block not whole 4-byte groups",
         Format(0x11, 2, 8000, 4000, 260, 4, {0xF9, 0x01}), 30},
        {"IMA ADPCM, no samples per block", Format(0x11, 1, 8000, 4000, 256, 4), 30},
        // Not MPEG layer 3 (0x55): Windows and Wine have a codec for it.
        {"tag no codec knows", Format(0x4243, 2, 44100, 16000, 1, 0), 30},
        // The codec manager already refuses to suggest a PCM format whose byte rate does not
        // fit 32 bits; GetFileInfo's own check (11) stands behind it.
        {"one second of decoded audio beyond 32 bits", Format(6, 2, 0x7FFFFFFF, 2, 2, 8), 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InfoResult r = InfoOf(Wave(c.format, 4096));
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.record, nullptr);
        EXPECT_TRUE(r.info->UntouchedExcept({{178, 4}, {182, 4}, {194, 4}}));
        // Every refusal of a compressed format has told the host its sample type first.
        EXPECT_EQ(FileInfoRecord::SampleType::Get(r.info->data()), 12u);
    }
}

// Block alignment 0 is refused before the codec manager is asked (a system codec divides by
// it), for every kind of codec; ours refuses it too, so only the count of its calls tells.
TEST_F(FileInfoTest, BlockAlignmentZeroNeverReachesTheCodecManager) {
    struct Case {
        const char* name;
        Bytes format;
    } cases[] = {
        {"A-law", Format(6, 1, 8000, 8000, 0, 8, {})},
        {"mu-law", Format(7, 2, 8000, 16000, 0, 8, {})},
        {"GSM 6.10", Format(0x31, 1, 8000, 1625, 0, 0, {0x40, 0x01})},
        {"MPEG layer 3", Format(0x55, 2, 44100, 16000, 0, 0, Bytes(12, 0))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
#if !defined(_WIN32)
        const unsigned long calls = PlatformTestAcmFormatSuggestCalls();
#endif
        InfoResult r = InfoOf(Wave(c.format, 4096));
        EXPECT_EQ(r.code, 30);
        EXPECT_EQ(r.record, nullptr);
#if !defined(_WIN32)
        EXPECT_EQ(PlatformTestAcmFormatSuggestCalls(), calls);
#endif
    }
}

} // namespace
} // namespace wave_test
