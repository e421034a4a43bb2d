// Raw samples to floats: every rule at its extremes, exhaustively where the domain is small,
// and the bounds that keep a mismatched descriptor inside its raw bytes.
#include "audio/sample_conversion.h"
#include "audio/stream_window.h"

#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <random>
#include <vector>

using namespace sondrel;

namespace {

uint32_t Bits(float f) {
    uint32_t u;
    memcpy(&u, &f, 4);
    return u;
}

std::vector<float> Convert(uint32_t type, uint32_t bytesPerSample, const std::vector<uint8_t>& raw,
                           size_t count) {
    std::vector<float> out(count, -7.0f);
    ConvertSamples(type, bytesPerSample, raw.data(), raw.size(), out.data(), count);
    return out;
}

TEST(SampleConversion, EveryEightBitValue) {
    std::vector<uint8_t> raw(256);
    for (int b = 0; b < 256; ++b)
        raw[b] = uint8_t(b);
    std::vector<float> out = Convert(SampleInt8Unsigned, 1, raw, 256);
    for (int b = 0; b < 256; ++b)
        EXPECT_EQ(out[b], float(b - 128) / 128.0f) << "byte " << b;
    EXPECT_EQ(out[0], -1.0f);
    EXPECT_EQ(out[128], 0.0f);
    EXPECT_EQ(out[255], 0.9921875f);
}

TEST(SampleConversion, EverySixteenBitValue) {
    std::vector<uint8_t> raw;
    for (int s = -32768; s < 32768; ++s) {
        raw.push_back(uint8_t(s & 0xFF));
        raw.push_back(uint8_t((s >> 8) & 0xFF));
    }
    std::vector<float> out = Convert(SampleInt16, 2, raw, 65536);
    for (int s = -32768; s < 32768; ++s)
        ASSERT_EQ(out[s + 32768], float(s) / 32768.0f) << "sample " << s;
    EXPECT_EQ(out[0], -1.0f);
    EXPECT_EQ(out[65535], 0.999969482421875f);
    // Decoded compressed audio takes the same rule.
    std::vector<float> decoded(65536);
    ConvertInt16Samples(raw.data(), decoded.data(), 65536);
    EXPECT_EQ(0, memcmp(decoded.data(), out.data(), 65536 * 4));
}

TEST(SampleConversion, TwentyFourBitExtremesAndEveryPosition) {
    struct Case {
        uint8_t b0, b1, b2;
        float expected;
    };
    const Case cases[] = {
        {0x00, 0x00, 0x80, -1.0f},
        {0xFF, 0xFF, 0x7F, 0.99999988079071044921875f},
        {0x00, 0x01, 0x00, 1.0f / 32768.0f},
        {0x01, 0x00, 0x00, ldexpf(1.0f, -23)},
        {0xFF, 0xFF, 0xFF, -ldexpf(1.0f, -23)},
        {0x00, 0x00, 0x00, 0.0f},
    };
    // Each case at the first, a middle and the last position: the last sample is read
    // without the four-byte load the others use.
    std::vector<uint8_t> raw;
    for (int copy = 0; copy < 3; ++copy)
        for (const Case& c : cases)
            raw.insert(raw.end(), {c.b0, c.b1, c.b2});
    std::vector<float> out = Convert(SampleInt24, 3, raw, raw.size() / 3);
    for (size_t i = 0; i < out.size(); ++i) {
        const Case& c = cases[i % 6];
        EXPECT_EQ(out[i], c.expected)
            << "bytes " << int(c.b0) << " " << int(c.b1) << " " << int(c.b2) << " at " << i;
    }
    // Random values against the plain formula: 24-bit value x 2^-23.
    std::mt19937 random(24);
    std::vector<uint8_t> noise(3 * 1001);
    for (uint8_t& b : noise)
        b = uint8_t(random());
    std::vector<float> converted = Convert(SampleInt24, 3, noise, 1001);
    for (size_t i = 0; i < 1001; ++i) {
        int32_t v = noise[3 * i] | (noise[3 * i + 1] << 8) | (noise[3 * i + 2] << 16);
        if (v & 0x800000)
            v -= 0x1000000;
        ASSERT_EQ(converted[i], ldexpf(float(v), -23)) << i;
    }
}

TEST(SampleConversion, ThirtyTwoBitIntegersRoundToNearest) {
    struct Case {
        int32_t s;
        float expected;
    };
    const Case cases[] = {
        {2147483647, 1.0f}, // rounds up to 2^31 before scaling
        {-2147483647 - 1, -1.0f},
        {0, 0.0f},
        {1, ldexpf(1.0f, -31)},
        {16777217, ldexpf(16777216.0f, -31)}, // 2^24 + 1: halfway, to even
        {16777219, ldexpf(16777220.0f, -31)}, // 2^24 + 3: halfway, to even (up)
        {-16777217, ldexpf(-16777216.0f, -31)},
    };
    std::vector<uint8_t> raw;
    for (const Case& c : cases) {
        uint8_t b[4];
        memcpy(b, &c.s, 4);
        raw.insert(raw.end(), b, b + 4);
    }
    std::vector<float> out = Convert(SampleInt32, 4, raw, std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(out[i], cases[i].expected) << cases[i].s;
}

TEST(SampleConversion, FloatSamplesPassBitForBit) {
    const uint32_t patterns[] = {
        Bits(1.5f),
        Bits(-3.0f),
        0x7F800000u /* +inf */,
        0xFF800000u /* -inf */,
        0x7FC00000u /* quiet NaN */,
        0x7F800001u /* signalling NaN */,
        0xFFBFFFFFu,
        0x80000000u /* -0 */,
        0x00000001u /* smallest denormal */,
        0x7F7FFFFFu,
    };
    std::vector<uint8_t> raw(sizeof patterns);
    memcpy(raw.data(), patterns, sizeof patterns);
    std::vector<float> out = Convert(SampleFloat32, 4, raw, std::size(patterns));
    for (size_t i = 0; i < std::size(patterns); ++i)
        EXPECT_EQ(Bits(out[i]), patterns[i]) << std::hex << patterns[i];
}

TEST(SampleConversion, DoublesRoundToNearestFloat) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double d;
        uint32_t expectedBits;
    };
    const Case cases[] = {
        {0.5, Bits(0.5f)},
        {-1.0, Bits(-1.0f)},
        {1e300, 0x7F800000u}, // beyond the float range: infinity
        {-1e300, 0xFF800000u},
        {std::numeric_limits<double>::infinity(), 0x7F800000u},
        {1.0 + ldexp(1.0, -24), Bits(1.0f)},                       // halfway: to even
        {1.0 + ldexp(1.0, -24) + ldexp(1.0, -40), Bits(1.0f) + 1}, // above halfway: up
        {1.0 + 3 * ldexp(1.0, -24), Bits(1.0f) + 2},               // halfway: to even (up)
        {-0.0, 0x80000000u},
    };
    std::vector<uint8_t> raw;
    for (const Case& c : cases) {
        uint8_t b[8];
        memcpy(b, &c.d, 8);
        raw.insert(raw.end(), b, b + 8);
    }
    uint8_t b[8];
    memcpy(b, &nan, 8);
    raw.insert(raw.end(), b, b + 8);
    std::vector<float> out = Convert(SampleFloat64, 8, raw, std::size(cases) + 1);
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(Bits(out[i]), cases[i].expectedBits) << cases[i].d;
    EXPECT_TRUE(std::isnan(out[std::size(cases)]));
}

TEST(SampleConversion, NeverReadsPastTheRawBytes) {
    // Exactly sized buffers: AddressSanitizer sees any read beyond them. Samples that do not
    // fit convert to silence.
    for (uint32_t type : {2u, 3u, 4u, 5u, 6u, 7u}) {
        const uint32_t width = SampleRuleWidth(type);
        std::vector<uint8_t> raw(width * 5 + width - 1, 0x40);
        std::vector<float> out = Convert(type, width, raw, 9);
        for (size_t i = 5; i < 9; ++i)
            EXPECT_EQ(Bits(out[i]), 0u) << "type " << type << " sample " << i;
        EXPECT_NE(Bits(out[4]), 0u) << "type " << type;
    }
}

TEST(SampleConversion, MismatchedSampleWidths) {
    // 40-bit PCM keeps the 16-bit rule: each 5-byte sample gives its top 16 bits.
    std::vector<uint8_t> wide = {0x11, 0x22, 0x33, 0x00, 0x80, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F};
    std::vector<float> out = Convert(SampleInt16, 5, wide, 2);
    EXPECT_EQ(out[0], -1.0f);
    EXPECT_EQ(out[1], 0.999969482421875f);
    // Samples narrower than their rule (one byte each, the 16-bit rule): silence, and no read
    // past the bytes there are.
    std::vector<uint8_t> narrow(7, 0x7F);
    out = Convert(SampleInt16, 1, narrow, 7);
    for (float f : out)
        EXPECT_EQ(Bits(f), 0u);
    // A type without a rule converts to silence.
    out = Convert(SampleOther, 2, narrow, 3);
    for (float f : out)
        EXPECT_EQ(Bits(f), 0u);
}

TEST(SampleConversion, StereoInOnePassMatchesConvertingThenSeparating) {
    // Random bytes (NaN payloads, extremes, every byte position of a 24-bit sample) at every
    // alignment and every length around the vector steps; raw and outputs exactly sized, so
    // AddressSanitizer sees a read past the last frame or a write past the last slot.
    std::mt19937 random(12);
    for (uint32_t type : {2u, 3u, 4u, 5u, 6u, 7u, 12u}) {
        const uint32_t width = SampleRuleWidth(type);
        for (size_t frames : {0, 1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 255, 256, 257, 1000}) {
            for (size_t offset = 0; offset < 4; ++offset) {
                std::vector<uint8_t> storage(offset + frames * 2 * width);
                for (uint8_t& b : storage)
                    b = uint8_t(random());
                const uint8_t none = 0; // no frames: still a valid address
                const uint8_t* raw = storage.empty() ? &none : storage.data() + offset;
                std::vector<float> interleaved(2 * frames + 1), expectedLeft(frames + 1),
                    expectedRight(frames + 1);
                ConvertSamples(type, width, raw, frames * 2 * width, interleaved.data(),
                               2 * frames);
                DeinterleaveStereo(interleaved.data(), expectedLeft.data(), expectedRight.data(),
                                   frames);
                std::vector<float> left(frames), right(frames);
                ConvertStereo(type, raw, left.data(), right.data(), frames);
                for (size_t k = 0; k < frames; ++k) {
                    ASSERT_EQ(Bits(left[k]), Bits(expectedLeft[k]))
                        << "type " << type << " frames " << frames << " frame " << k;
                    ASSERT_EQ(Bits(right[k]), Bits(expectedRight[k]))
                        << "type " << type << " frames " << frames << " frame " << k;
                }
            }
        }
    }
}

TEST(SampleConversion, StridedCopy) {
    std::vector<float> interleaved(6 * 37);
    for (size_t i = 0; i < interleaved.size(); ++i)
        interleaved[i] = float(i);
    for (uint32_t stride : {1u, 2u, 3u, 6u}) {
        std::vector<float> out(37, -1.0f);
        size_t n = interleaved.size() / stride < 37 ? interleaved.size() / stride : 37;
        CopyStrided(interleaved.data() + (stride - 1), stride, out.data(), n);
        for (size_t k = 0; k < n; ++k)
            ASSERT_EQ(out[k], float(k * stride + stride - 1)) << "stride " << stride;
    }
}

} // namespace
