// Formats and buffers chosen at random around the values where codecs break (zero sizes,
// blocks smaller than their headers, extensions shorter than they claim), each in a buffer
// of exactly its size so that the sanitizers see any access beyond it. Whatever the codec
// manager accepts must convert within the buffers; whatever it refuses, it refuses with a code.
#include "acm_helpers.h"

#include <gtest/gtest.h>

#include <string.h>

#include <memory>
#include <random>

using namespace acm_test;

namespace {

template <typename T> T Pick(std::mt19937& random, std::initializer_list<T> values) {
    return *(values.begin() + random() % values.size());
}

bool IsCode(MMRESULT r, std::initializer_list<MMRESULT> allowed) {
    for (MMRESULT a : allowed)
        if (r == a)
            return true;
    return false;
}

TEST(Robustness, RandomFormatsAndBuffersStayInBounds) {
    std::mt19937 random(20261222);
    int opened = 0, converted = 0;
    for (int iteration = 0; iteration < 4000; ++iteration) {
        SCOPED_TRACE(iteration);
        // Each field is mostly what the tag needs and now and then a value that breaks it.
        auto mostly = [&](uint32_t good, std::initializer_list<uint32_t> bad) {
            return random() % 4 != 0 ? good : Pick<uint32_t>(random, bad);
        };
        const uint16_t tag = Pick<uint16_t>(random, {2, 2, 0x11, 0x11, 6, 7, 1, 0x31, 0x1234});
        const bool g711 = tag == 6 || tag == 7;
        const uint16_t channels = static_cast<uint16_t>(mostly(1 + random() % 2, {0, 3, 0xFFFF}));
        const uint32_t rate = mostly(Pick<uint32_t>(random, {8000, 44100}), {0, 0xFFFFFFFF});
        const uint16_t bits = static_cast<uint16_t>(mostly(g711 ? 8 : 4, {0, 3, 16}));
        const uint16_t blockAlign = static_cast<uint16_t>(
            mostly(g711 ? channels
                        : Pick<uint32_t>(random, {7u * channels, 8u * channels + 1, 36, 256, 512,
                                                  0xFFFF, static_cast<uint32_t>(random() % 600)}),
                   {0, 1, 2, 13, 14, 15}));
        const uint16_t cbSize =
            static_cast<uint16_t>(mostly(tag == 0x11 ? 2
                                         : tag == 2  ? Pick<uint32_t>(random, {32, 0})
                                                     : 0,
                                         {1, 3, 4, 8, 1000}));
        std::vector<uint8_t> bytes(18 + cbSize);
        for (uint8_t& b : bytes)
            b = static_cast<uint8_t>(random());
        auto put16 = [&](size_t at, uint32_t v) {
            if (at + 2 <= bytes.size())
                bytes[at] = static_cast<uint8_t>(v), bytes[at + 1] = static_cast<uint8_t>(v >> 8);
        };
        put16(0, tag);
        put16(2, channels);
        memcpy(bytes.data() + 4, &rate, 4);
        put16(12, blockAlign);
        put16(14, bits);
        put16(16, cbSize);
        // Samples per block and coefficient counts near the consistent values.
        const uint32_t ch = channels ? channels : 1;
        uint32_t frames = tag == 0x11
                              ? 1 + (blockAlign > 4 * ch ? (blockAlign - 4 * ch) * 2 / ch : 0)
                              : 2 + (blockAlign > 7 * ch ? (blockAlign - 7 * ch) * 2 / ch : 0);
        put16(18, Pick<uint32_t>(random, {frames, frames, frames - 1, frames + 1, 0, 1, 2}));
        put16(20, Pick<uint32_t>(random, {7, 7, 0, 1, 250, 0xFFFF, (cbSize - 4u) / 4}));

        // Exactly the format's bytes: nothing may be read beyond its cbSize.
        std::unique_ptr<uint8_t[]> format(new uint8_t[bytes.size()]);
        memcpy(format.get(), bytes.data(), bytes.size());
        auto* src = reinterpret_cast<WAVEFORMATEX*>(format.get());
        WAVEFORMATEX pcm{};
        pcm.wFormatTag = WAVE_FORMAT_PCM;
        pcm.wBitsPerSample = 16;
        MMRESULT suggested = acmFormatSuggest(nullptr, src, &pcm, 16, 0x90000);
        ASSERT_TRUE(IsCode(suggested, {0, ACMERR_NOTPOSSIBLE}));
        if (suggested != 0)
            continue;
        HACMSTREAM stream = nullptr;
        MMRESULT open = acmStreamOpen(&stream, nullptr, src, &pcm, nullptr, 0, 0, 4);
        ASSERT_TRUE(IsCode(open, {0, ACMERR_NOTPOSSIBLE}));
        if (open != 0)
            continue;
        ++opened;
        for (int round = 0; round < 4; ++round) {
            DWORD input = Pick<DWORD>(random, {0, 1, blockAlign, 3u * blockAlign + 5, 0xFFFFFFFF,
                                               static_cast<DWORD>(random() % 100000)});
            DWORD output = 0;
            ASSERT_TRUE(IsCode(acmStreamSize(stream, input, &output, random() % 2),
                               {0, ACMERR_NOTPOSSIBLE}));
            DWORD blockOut = 0;
            acmStreamSize(stream, blockAlign, &blockOut, ACM_STREAMSIZEF_SOURCE);
            const DWORD srcLength = random() % (3u * blockAlign + 6);
            const DWORD dstLength = Pick<DWORD>(random, {blockOut, blockOut - 1, 2 * blockOut + 1,
                                                         0, static_cast<DWORD>(random() % 70000)});
            std::unique_ptr<uint8_t[]> in(new uint8_t[srcLength + 1]);
            for (DWORD i = 0; i < srcLength; ++i)
                in[i] = static_cast<uint8_t>(random());
            std::vector<uint8_t> out(dstLength + 16, 0xCD);
            ACMSTREAMHEADER header{};
            header.cbStruct = sizeof header;
            header.pbSrc = in.get();
            header.cbSrcLength = srcLength;
            header.pbDst = out.data();
            header.cbDstLength = dstLength;
            MMRESULT prepared = acmStreamPrepareHeader(stream, &header, 0);
            ASSERT_TRUE(IsCode(prepared, {0, ACMERR_NOTPOSSIBLE, MMSYSERR_INVALPARAM}));
            if (prepared != 0)
                continue;
            ASSERT_EQ(acmStreamConvert(stream, &header, 0x34), 0u);
            ++converted;
            EXPECT_LE(header.cbSrcLengthUsed, srcLength);
            EXPECT_LE(header.cbDstLengthUsed, dstLength);
            for (size_t i = header.cbDstLengthUsed; i < out.size(); ++i)
                ASSERT_EQ(out[i], 0xCD) << "wrote beyond what it reported at " << i;
            ASSERT_EQ(acmStreamUnprepareHeader(stream, &header, 0), 0u);
        }
        ASSERT_EQ(acmStreamClose(stream, 0), 0u);
    }
    // The random formats must reach the decoders often enough to mean something.
    EXPECT_GT(opened, 200);
    EXPECT_GT(converted, 400);
}

} // namespace

namespace {

// A format area holds 1024 bytes whatever cbSize claims: an MS ADPCM table that runs past it
// is read only as far as the area goes.
TEST(Robustness, LongCoefficientTablesAreReadOnlyWithinTheFormatArea) {
    std::unique_ptr<uint8_t[]> area(new uint8_t[1024]);
    memset(area.get(), 0, 1024);
    Format model = MsAdpcmFormat(1, 8000, 256, 500);
    memcpy(area.get(), model.bytes(), model.size);
    auto* src = reinterpret_cast<WAVEFORMATEX*>(area.get());
    src->cbSize = 4 + 4 * 300;
    area[20] = 300 & 0xFF, area[21] = 300 >> 8; // wNumCoef
    WAVEFORMATEX pcm = Pcm(1, 8000);
    EXPECT_EQ(acmFormatSuggest(nullptr, src, &pcm, 16, 0x90000), 0u);
    HACMSTREAM stream = nullptr;
    ASSERT_EQ(acmStreamOpen(&stream, nullptr, src, &pcm, nullptr, 0, 0, 4), 0u);
    EXPECT_EQ(acmStreamClose(stream, 0), 0u);
}

} // namespace
